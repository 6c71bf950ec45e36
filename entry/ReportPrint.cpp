/*
 * Hands page setup on to the template renderer and works out the names for an Excel export.
 * ExcelExportBaseName proposes a name without a suffix, and ExcelExportFile settles the suffix of
 * the path finally chosen.
 */
#include "entry/ReportPrint.h"

#include "templates/Render.h"

#include <QFileInfo>

void ApplyPageSetup(TCell5 &cell, const ReportTemplate &report, int sheet)
{
    SetSheetPageSetup(cell, report, sheet);
}

QString ExcelExportBaseName(int year, TBudgetType budgetType, int sumMode, bool editing,
                            const QString &reportText)
{
    if (editing)
        return reportText;
    const bool budget = budgetType == TBudgetType::Budget;
    const bool summary = sumMode == 1;
    return QString::number(year) +
           (budget ? (summary ? QStringLiteral("年预算汇总报表") : QStringLiteral("年预算报表"))
                   : (summary ? QStringLiteral("年决算汇总报表") : QStringLiteral("年决算报表")));
}

QString ExcelExportFile(const QString &chosen)
{
    // An empty choice stays empty instead of turning into a file called ".xlsx".
    if (chosen.isEmpty())
        return chosen;
    const QString suffix = QFileInfo(chosen).suffix();
    if (suffix.compare(QStringLiteral("xlsx"), Qt::CaseInsensitive) == 0)
        return chosen;
    if (suffix.compare(QStringLiteral("xls"), Qt::CaseInsensitive) == 0)
        return chosen + u'x';
    // An unknown suffix is kept as part of the name: "report.v2" becomes "report.v2.xlsx".
    return chosen + QStringLiteral(".xlsx");
}
