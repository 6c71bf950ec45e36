/*
 * Deletes a year's units, templates or report data as one cross-file transaction. The templates of
 * each yearly file are listed first, and that list then drives which dependent rows go and which
 * data tables are emptied or dropped. Removing templates takes precedence over clearing data,
 * since dropping a table removes its rows as well.
 */
#include "core/Initial.h"

#include "core/Database.h"
#include "platform/AppError.h"

#include <QStringList>

namespace
{

struct Template {
    QVariant id;
    QString table;
    bool applied;
};

// Copies the rows into a list, so the caller can delete from ReportM without reading from it at
// the same time.
QList<Template> TemplatesOfYear(const TCrossFileTransaction &transaction, TBudgetType file, int yearId)
{
    TAdoQuery reports(transaction.Db());
    reports.Open(QStringLiteral("select ID, TableName, IsApply from %1 where YearId=?")
                     .arg(transaction.YearTable(file, QStringLiteral("ReportM"))),
                 {yearId});
    QList<Template> out;
    for (reports.First(); !reports.Eof(); reports.Next())
        out.append({reports.FieldByName("ID"), reports.AsString("TableName").trimmed(),
                    reports.FieldByName("IsApply").toInt() != 0});
    return out;
}

} // namespace

void InitialiseYear(const TSession &session, const InitialChoice &choice)
{
    TCrossFileTransaction transaction(session);
    const TConnection db = transaction.Db();
    // Units are keyed by the year number itself, whereas ReportM below is keyed by YearId.
    if (choice.units)
        db->Exec(QStringLiteral("delete from Unit where CurYear=?"), {session.Year});
    for (TBudgetType file : transaction.YearTypes()) {
        const QList<Template> templates = TemplatesOfYear(transaction, file, session.YearId);
        if (choice.templates) {
            static const char *const byReport[] = {"ReportRowCol", "ReportHiddenField", "ReportHeadTail",
                                                   "ReportCol",    "ReportQuate",       "ReportFiexedRow",
                                                   "ReportForm",   "ColCanculate"};
            for (const Template &t : templates) {
                for (const char *table : byReport)
                    db->Exec(QStringLiteral("delete from %1 where ReportId=?")
                                 .arg(transaction.YearTable(file, QLatin1String(table))),
                             {t.id});
                db->Exec(QStringLiteral("delete from %1 where CurReportId=?")
                             .arg(transaction.YearTable(file, QStringLiteral("FormCanculate"))),
                         {t.id});
                // A table name cannot be a bound parameter and goes into the SQL as text, so it
                // must pass as an identifier first. A template whose table is absent is skipped,
                // because a failing drop would abort the whole run.
                if (t.applied && IsValidIdentifier(t.table) && transaction.HasYearTable(file, t.table))
                    db->Exec(QStringLiteral("drop table %1").arg(transaction.YearTable(file, t.table)));
            }
            db->Exec(QStringLiteral("delete from %1 where YearId=?")
                         .arg(transaction.YearTable(file, QStringLiteral("ReportM"))),
                     {session.YearId});
        } else if (choice.data) {
            // Rows go, but the tables and the template definitions stay.
            for (const Template &t : templates)
                if (t.applied && IsValidIdentifier(t.table) && transaction.HasYearTable(file, t.table))
                    db->Exec(QStringLiteral("delete from %1").arg(transaction.YearTable(file, t.table)));
        }
    }
    transaction.Commit();
}
