/*
 * Audits the rows of a unit and its subordinates and then writes them to a pack file.
 * CheckBeforePack loads the applied reports, runs the checks into an error listing and returns an
 * outcome that either stops the run or leaves a decision to the user. PackData takes a report list
 * and writes those rows with the unit records, the ancestors and the duty list, then sets OutFlag
 * on what was packed. That flag is what the next CheckBeforePack reads to tell whether the unit
 * was reported before. A subtree is selected throughout by unit code prefix, through prefixFilter
 * and prefixValues.
 */
#include "exchange/DataPack.h"

#include "core/Database.h"
#include "core/Public.h"
#include "core/ReportKind.h"
#include "entry/IdCard.h"
#include "exchange/PackContainer.h"
#include "platform/AppError.h"
#include "platform/Paths.h"

#include <QFile>

#include <cmath>

// "+CurYear" keeps lookups of one unit on the unit code's index rather than
// the year's, which would scan every unit of the year.

namespace
{
// Holds two placeholders, length then code, to be bound by prefixValues in that order. The column
// is inserted as it stands, so pass only fixed names.
QString prefixFilter(const QString &column = QStringLiteral("UnitCode"))
{
    // A code prefix by its length, never LIKE with a code from outside.
    return QStringLiteral("substr(%1,1,?)=?").arg(column);
}

QVariantList prefixValues(const QString &code)
{
    // "0102" binds 4 and "0102", which selects 0102 itself and 010203 but not 0103.
    return {int(code.size()), code};
}

QString beneluxForFile(const QString &benelux)
{
    // A slash in the name would be read as a folder separator in the file names built from it.
    return QString(benelux).replace(u'/', u'-');
}

bool contactInfoComplete(TConnection systemDb, const QString &code, int year)
{
    TAdoQuery q(systemDb);
    q.Open(
        QStringLiteral("SELECT Address, LinkPerson, LinkPhone, Principal, HndlePrincipal, PersonnelPrincipal "
                       "FROM Unit WHERE UnitCode=? AND +CurYear=?"),
        {code, year});
    // A unit without a record for the year counts as incomplete.
    if (q.Eof())
        return false;
    for (int i = 0; i < q.FieldCount(); ++i)
        if (q.Fields(i).toString().isEmpty())
            return false;
    return true;
}

// Row 19 of attachment one: column 9 must equal column 8 plus column 4.
QString attachmentOneProblem(const TRpt &report, const QString &code, TConnection conn)
{
    if (!report.TableName.contains(QLatin1String("fujianone"), Qt::CaseInsensitive))
        return {};
    TAdoQuery q(conn);
    q.Open(
        QStringLiteral("SELECT unitcode, dwzfggzchj, czapzfgqzzch, zfgqzzch FROM %1 WHERE xuhao='19' AND %2")
            .arg(QuoteIdentifier(report.TableName), prefixFilter(QStringLiteral("unitcode"))),
        prefixValues(code));
    for (; !q.Eof(); q.Next()) {
        // Checks field 3 = field 1 + field 2, in the order of the SELECT; a null counts as 0. With
        // 12.5, 10 and 2.5 the difference is 0.
        const double difference = (q.Fields(3).toDouble() - q.Fields(2).toDouble()) - q.Fields(1).toDouble();
        // The tolerance absorbs the rounding of doubles: 0.001 off passes, 0.002 is reported. The
        // first unit that fails ends the check.
        if (std::fabs(difference) > 0.0015)
            return q.Fields(0).toString() + QStringLiteral("单位附件一不符合校验规则9列=8列+4列，请检查");
    }
    return {};
}
} // namespace

QList<TRpt> AppliedInputReports(const TSession &session)
{
    QList<TRpt> reports;
    TAdoQuery q(session.YearDb());
    q.Open(QStringLiteral(
               "SELECT Id, TableName, RepNum || ' ' || ShowStr, UnitType, MoneyUnit, RepType, StartRow "
               "FROM ReportM WHERE YearId=? AND BudgetType=? AND IsApply<>0 AND AdaptScope=0"),
           {session.YearId, session.StoredBudgetType()});
    for (; !q.Eof(); q.Next()) {
        TRpt r;
        r.Id = q.Fields(0).toInt();
        r.TableName = q.Fields(1).toString();
        r.Title = q.Fields(2).toString();
        r.UnitType = q.Fields(3).toString();
        r.MoneyUnit = q.Fields(4).toInt();
        r.RepType = q.Fields(5).toInt();
        r.StartRow = q.Fields(6).toInt();
        // A table name cannot be bound as a parameter and goes into the text of later statements,
        // so one bad name fails the whole list instead of being skipped.
        if (!IsValidIdentifier(r.TableName))
            throw AppError(QStringLiteral("报表数据表名不合法：") + r.TableName);
        reports << r;
    }
    return reports;
}

QString DataPackFileName(int year, int budgetType, const TPackUnit &unit)
{
    return QString::number(year) +
           (budgetType == 1 ? QStringLiteral("住房改革支出预算报表[")
                            : QStringLiteral("住房改革支出决算报表[")) +
           unit.Code + u' ' + beneluxForFile(unit.Benelux) + QStringLiteral("].RAR");
}

QString PackErrorListingName(const TPackUnit &unit)
{
    return u'[' + unit.Code + beneluxForFile(unit.Benelux) + QStringLiteral("]错误的上报数据.txt");
}

TPackAudit CheckBeforePack(const TPackUnit &unit, const TSession &session,
                           const std::function<void(const QString &)> &progress)
{
    const int budgetType = session.StoredBudgetType();
    TPackAudit audit;
    audit.Reports = AppliedInputReports(session);
    if (audit.Reports.isEmpty()) {
        audit.Refusal = budgetType == 1 ? QStringLiteral("预算表样不存在,请首先导入表样!")
                                        : QStringLiteral("决算表样不存在,请首先导入表样!");
        return audit;
    }
    // Only a department packing budget data needs complete contact details; final accounts and
    // other units skip this.
    if (budgetType == 1 && unit.IsDept && !contactInfoComplete(session.SystemDb, unit.Code, session.Year)) {
        audit.Refusal = QStringLiteral("请将部委的辅助信息录完全！");
        return audit;
    }
    audit.Listing = StartErrorListing(PackErrorListingName(unit));
    try {
        // Declared inside the try, so the listing object is already gone when the handler deletes
        // its file.
        TErrorListing listing(audit.Listing);
        TAdoQuery leaves(session.SystemDb);
        leaves.Open(
            QStringLiteral("SELECT * FROM Unit WHERE IsLeaf<>0 AND %1 AND CurYear=? ORDER BY UnitCode")
                .arg(prefixFilter()),
            prefixValues(unit.Code) + QVariantList{session.Year});
        TDataAudit reportsAudit(audit.Reports, session.YearDb(), session.Year, listing, false);
        for (const TRpt &report : std::as_const(audit.Reports)) {
            // A mismatch here ends the audit at once through ErrorText, while the findings of the
            // audits below are collected over all reports before Failed is acted on.
            const QString problem = attachmentOneProblem(report, unit.Code, session.YearDb());
            if (!problem.isEmpty()) {
                audit.ErrorText = problem;
                return audit;
            }
            // One query of the leaf units serves every report, so it is rewound before each audit.
            leaves.First();
            if (!reportsAudit.Audit(report, leaves, progress))
                audit.Failed = true;
        }
        if (progress)
            progress(QStringLiteral("正在审核重复身份证..."));
        // PossibleSame is filled in by the call and does not set Failed: it is a question for the
        // user, not a finding.
        if (!CheckDuplicateIdCards(session.YearDb(), session.Year, session.YearId, {}, unit.Code, listing,
                                   audit.PossibleSame, false))
            audit.Failed = true;
        // Closed within the try, so that an AppError at this point also discards the listing.
        listing.Close();
    } catch (const AppError &) {
        // A listing cut short lists nothing true.
        DeleteFileIfExists(audit.Listing);
        // An empty name keeps the caller from offering a file that no longer exists.
        audit.Listing.clear();
        audit.ErrorText = QStringLiteral("数据上报失败！");
        return audit;
    }
    // Either result alone keeps the listing, since the user needs it to correct the rows or to
    // judge the duplicates.
    if (!audit.Failed && !audit.PossibleSame) {
        DeleteFileIfExists(audit.Listing);
        audit.Listing.clear();
    }
    int marked = 0;
    for (const TRpt &report : std::as_const(audit.Reports)) {
        // Unread, the question whether to report again would be skipped.
        try {
            // LIMIT 1 stops at the first marked row of a table; only whether the sum is above zero
            // matters, not how many rows were reported.
            marked +=
                session.YearDb()->Count(QStringLiteral("SELECT 1 FROM %1 WHERE OutFlag=1 AND %2 LIMIT 1")
                                            .arg(QuoteIdentifier(report.TableName), prefixFilter()),
                                        prefixValues(unit.Code));
        } catch (const AppError &) {
            audit.ErrorText = QStringLiteral("数据上报失败！");
            return audit;
        }
    }
    audit.ReportedBefore = marked > 0;
    return audit;
}

// Packs first and marks second. If writing the pack throws, no row has been marked yet; if the
// marking throws, the pack is removed again.
void PackData(const TPackUnit &unit, const QList<TRpt> &reports, const TSession &session,
              const QString &packPath)
{
    const TConnection conn = session.YearDb();
    QList<TPackTable> tables;
    for (const TRpt &report : reports) {
        TPackTable t;
        t.Name = report.TableName;
        t.Db = conn;
        // Row order matters to the receiver, which can read a table as it lies when its rows
        // already come in Id order and must sort it otherwise.
        t.Select = QStringLiteral("SELECT * FROM %1 WHERE %2 ORDER BY _rowid_")
                       .arg(QuoteIdentifier(report.TableName), prefixFilter());
        t.Params = prefixValues(unit.Code);
        tables << t;
    }

    TPackTable units;
    units.Name = QStringLiteral("Unit");
    units.Db = session.SystemDb;
    units.Select =
        QStringLiteral("SELECT * FROM Unit WHERE %1 AND CurYear=? ORDER BY UnitCode").arg(prefixFilter());
    // The year comes last because its placeholder follows the two of the prefix filter.
    units.Params = prefixValues(unit.Code) + QVariantList{session.Year};
    // One line per ancestor, parent first, so the installation above can
    // place a unit it does not know yet.
    QString code = unit.Code;
    // A unit of IDClass 3 takes two steps, its parent and then its grandparent; one of IDClass 1
    // takes none.
    for (int level = unit.IDClass - 1; level > 0; --level) {
        // Throws when unread: a pack with a wrong ancestor line would place
        // the units wrongly above.
        TAdoQuery parentRow(session.SystemDb);
        parentRow.Open(QStringLiteral("SELECT ParenCode FROM Unit WHERE UnitCode=? AND +CurYear=?"),
                       {code, session.Year});
        const QVariant parent = parentRow.Fields(0);
        // The code moves up one level here, so the next round looks for the parent of this
        // ancestor.
        if (!parent.toString().isEmpty())
            code = parent.toString();
        TAdoQuery row(session.SystemDb);
        // Selects the same columns as units.Select, so the extra rows line up with the rows of
        // that query.
        row.Open(QStringLiteral("SELECT * FROM Unit WHERE UnitCode=? AND +CurYear=?"), {code, session.Year});
        if (!row.Eof())
            units.ExtraRows << row.Row();
    }
    tables << units;

    TPackTable duties;
    duties.Name = QStringLiteral("Duty");
    duties.Db = session.SystemDb;
    // The duty list goes in whole, whatever the unit; the receiving side adds only the names it
    // lacks.
    duties.Select = QStringLiteral("SELECT * FROM Duty ORDER BY _rowid_");
    tables << duties;

    // The receiver's ReadDataHeader compares these values with its own session and refuses the
    // pack when the type, budget type or year differs or the unit code is blank.
    TPackSection section;
    section.IsDept = unit.IsDept;
    section.UnitCode = unit.Code;
    section.Years = session.Year;
    section.BudgetType = session.StoredBudgetType();
    section.Type = QStringLiteral("Report");
    WritePack(packPath, tables, section, TPackKind::Data);

    try {
        // One transaction covers all reports, so they are marked together or not at all.
        TTransaction transaction(conn);
        for (const TRpt &report : reports)
            if (report.RepType != kCoverReport)
                transaction.Db()->Exec(QStringLiteral("UPDATE %1 SET OutFlag=1 WHERE %2")
                                           .arg(QuoteIdentifier(report.TableName), prefixFilter()),
                                       prefixValues(unit.Code));
        transaction.Commit();
    } catch (const AppError &e) {
        // Leaving the file would allow a pack to be handed on whose rows still look unreported
        // here.
        QFile::remove(NormalizePath(packPath));
        throw AppError(kDataMarkFailed + e.message());
    }
}
