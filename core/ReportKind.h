#pragma once

// The kinds of report a template makes, as ReportM.RepType stores them.
enum ReportKind : int { kFixedReport = 0, kListReport = 1, kCoverReport = 2 };

// The kind a stored RepType names. A number of no kind (damaged data) stays
// that number and equals none of the kinds, as the stored number did.
constexpr ReportKind ReportKindFromStored(int stored)
{
    return static_cast<ReportKind>(stored);
}
