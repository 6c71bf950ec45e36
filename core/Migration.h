#pragma once

#include "core/Outcome.h"

#include <QString>

// Turns the single database of the earlier release (already renamed to
// "2006J_Querrin.mdb") into the current layout: its shared tables move into
// the system database and it becomes the final-accounts database of 2006
// with links to them. The copy and the removal of the legacy tables are one
// transaction; when the copy fails nothing is dropped, the file gets its old
// name back (so the next start tries again) and the outcome carries the
// error for the error box. Ok when the data moved.
TOutcome MigrateLegacyDb();

// A duty name the legacy data entry produced by mistake: empty, x/X and a
// digit, a leading "-", or four leading characters that read as a number.
bool IsJunkDutyName(const QString &name);
