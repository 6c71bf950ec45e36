/*
 * Reads and checks budget units, looks for report rows that hang on them and deletes those rows.
 * Single units come back as UnitRecord through one row reader, while the tree functions select
 * whole branches by a half-open range of codes. Presence checks and deletion both walk the report
 * templates in ReportM to learn which data tables to touch, one through the open yearly
 * connections, the other through a cross-file transaction. The functions keep no state between
 * calls: connection, year and code rule come in as arguments or are read afresh. Refusals are
 * returned as texts or outcomes.
 */
#include "units/UnitStore.h"

#include "core/Database.h"
#include "core/Public.h"
#include "core/ReferenceData.h"
#include "core/ReportKind.h"
#include "platform/AppError.h"
#include "units/CodeRule.h"

namespace units
{

namespace
{

// Goes through the same ParseYesNo that UnitNode applies to tree values, so a flag reads alike
// from a row and from a node.
bool IsTrue(const QVariant &value)
{
    return ParseYesNo(value.toString());
}

// Copies the row the query stands on and does not move it, so the caller must have made sure there
// is one. The query has to deliver every column named here, which is why the callers select *.
UnitRecord RecordOf(const TAdoQuery &q)
{
    UnitRecord r;
    r.id = q.FieldByName("ID").toLongLong();
    r.curYear = q.FieldByName("CurYear").toInt();
    r.deptId = q.FieldByName("Dept_id").toInt();
    r.deptCode = q.AsString("Dept_Code");
    r.deptName = q.AsString("Dept_Name");
    r.unitTypeCode = q.AsString("UnitTypeCode");
    r.unitTypeName = q.AsString("UnitTypeName");
    r.unitCode = q.AsString("UnitCode");
    r.parenCode = q.AsString("ParenCode");
    r.isDept = IsTrue(q.FieldByName("IsDept"));
    r.isLeaf = IsTrue(q.FieldByName("IsLeaf"));
    r.idClass = q.FieldByName("IDClass").toInt();
    r.name = q.AsString("Name");
    r.benelux = q.AsString("Benelux");
    r.address = q.AsString("Address");
    r.linkPerson = q.AsString("LinkPerson");
    r.linkPhone = q.AsString("LinkPhone");
    r.principal = q.AsString("Principal");
    r.hndlePrincipal = q.AsString("HndlePrincipal");
    r.personnelPrincipal = q.AsString("PersonnelPrincipal");
    r.isAtBJ = IsTrue(q.FieldByName("IsAtBJ"));
    r.remark = q.AsString("Remark");
    r.proCode = q.AsString("ProCode");
    return r;
}

// Takes the first row only; the statement has to be narrow enough that further rows do not matter.
std::optional<UnitRecord> ReadOne(TConnection db, const QString &sql, const QVariantList &params)
{
    TAdoQuery q(db);
    q.Open(sql, params);
    if (q.IsEmpty())
        return std::nullopt;
    return RecordOf(q);
}

// "UnitCode" condition for one code or for every code beginning with it.
QString CodeCondition(const QString &column, const QString &code, bool subtree, QVariantList &params)
{
    // The values are appended to params as the text is built, one for a single code and two for a
    // subtree. The caller must therefore have added the values of all earlier placeholders before
    // calling, and add those of later ones afterwards.
    if (!subtree) {
        params << code;
        return column + QStringLiteral("=?");
    }
    const CodeRange range = CodePrefixRange(code);
    params << range.low << range.high;
    return QStringLiteral("%1>=? and %1<?").arg(column);
}

} // namespace

// QStringList::value gives an empty string for a missing index, and that converts to 0, so an
// empty or short list is accepted. Without an id text the id stays 0 and IsUnit() answers false.
UnitNode::UnitNode(const QStringList &values)
    : id(values.value(kNodeId).toLongLong()), curYear(values.value(kNodeCurYear).toInt()),
      unitTypeCode(values.value(kNodeUnitTypeCode)), unitCode(values.value(kNodeUnitCode)),
      name(values.value(kNodeName)), unitTypeName(values.value(kNodeUnitTypeName)),
      deptCode(values.value(kNodeDeptCode)), parenCode(values.value(kNodeParenCode)),
      benelux(values.value(kNodeBenelux)), isDept(ParseYesNo(values.value(kNodeIsDept))),
      idClass(values.value(kNodeIDClass).toInt()), isAtBJ(ParseYesNo(values.value(kNodeIsAtBJ))),
      proCode(values.value(kNodeProCode))
{
}

std::optional<UnitRecord> ReadUnit(TConnection db, qint64 id)
{
    return ReadOne(db, "select * from Unit where ID=?", {id});
}

std::optional<UnitRecord> ReadUnitByCode(TConnection db, const QString &code, int year)
{
    return ReadOne(db, "select * from Unit where UnitCode=? and CurYear=?", {code, year});
}

// Reads the rule from the database on each call, so a rule changed in the meantime takes effect at
// once.
QString StoredLevelPrefix(TConnection db, int level, const QString &code)
{
    const QString rule = ReadCodeRule(db);
    if (rule.isEmpty())
        return QString();
    return LevelPrefix(rule, code, level);
}

// Builds one "or" term for each ancestor level and a last one for the branch. With maxLevel 4 the
// loop adds levels 1 and 2 with two values each, then the branch adds year, low, high and 4, eight
// values in all. With maxLevel 2 or less only the branch term remains. The terms are joined
// without outer brackets, so a caller adding an "and" condition must bracket where.
UnitFilter UnitsAroundRoot(TConnection db, const QString &rootCode, int year, int maxLevel)
{
    QStringList terms;
    UnitFilter filter;
    for (int level = 1; level <= maxLevel - 2; ++level) {
        terms << QStringLiteral("(CurYear=? and UnitCode=?)");
        filter.params << year << StoredLevelPrefix(db, level, rootCode);
    }
    const CodeRange range = CodePrefixRange(rootCode);
    terms << QStringLiteral("(CurYear=? and UnitCode>=? and UnitCode<? and IDClass<=?)");
    filter.params << year << range.low << range.high << maxLevel;
    filter.where = terms.join(QStringLiteral(" or "));
    return filter;
}

QStringList NonLeafCodesBelow(TConnection db, const QString &code, int year)
{
    TAdoQuery below(db);
    const CodeRange range = CodePrefixRange(code);
    // The lower bound is the code itself with a strict >, which keeps the unit itself out of the
    // list.
    below.Open("select UnitCode from Unit where CurYear=? and UnitCode>? and UnitCode<? and IsLeaf=0",
               {year, code, range.high});
    QStringList codes;
    for (below.First(); !below.Eof(); below.Next())
        codes << below.AsString("UnitCode");
    return codes;
}

// Groups the matching units by year, newest first, and returns the first year with a count. With
// sub-units in 2021 and 2023, asking for 2024 gives 2023. A year counts only if it also has a row
// in Years, because the two tables are joined.
int LatestEarlierYearWithSubUnits(TConnection db, const QString &parentCode, int year)
{
    TAdoQuery years(db);
    years.Open("SELECT a.CurYear AS TmpYear, Count(*) AS TmpCount FROM Years AS a, Unit AS b WHERE "
               "a.CurYear=b.CurYear And a.CurYear<? and b.ParenCode=? and b.IsDept=0 GROUP BY a.CurYear "
               "ORDER BY a.CurYear DESC",
               {year, parentCode});
    for (years.First(); !years.Eof(); years.Next())
        if (years.FieldByName("TmpCount").toInt() != 0)
            return years.FieldByName("TmpYear").toInt();
    return 0;
}

namespace
{
// A null idField marks a table without a row ID; its choices then carry an invalid QVariant as id.
QList<CodeChoice> Choices(TConnection db, const QString &sql, const char *codeField, const char *nameField,
                          const char *idField)
{
    TAdoQuery q(db);
    q.Open(sql);
    QList<CodeChoice> choices;
    for (q.First(); !q.Eof(); q.Next())
        choices << CodeChoice{q.AsString(codeField), q.AsString(nameField),
                              idField ? q.FieldByName(idField) : QVariant()};
    return choices;
}
} // namespace

QList<CodeChoice> Departments(TConnection db)
{
    return Choices(db, "select ID,dept_code,dept_name from Dept order by dept_code", "dept_code", "dept_name",
                   "ID");
}

QList<CodeChoice> UnitTypes(TConnection db)
{
    return Choices(db, "select UT_Code,UT_Name from UnitType", "UT_Code", "UT_Name", nullptr);
}

QList<CodeChoice> Provinces(TConnection db)
{
    return Choices(db, "select ProCode,ProName from Province order by ProCode", "ProCode", "ProName",
                   nullptr);
}

QString DeptNameOfCode(TConnection db, const QString &deptCode)
{
    return db->Value("select dept_name from Dept where dept_code=?", {deptCode}).toString();
}

// The result has three meanings: nothing for a fit, a message for an empty rule, and an empty text
// for a code of no level. Test the optional before the text, since an empty text is still a
// refusal. level is 0 when the rule is empty.
std::optional<QString> FindCodeLevel(const QString &rule, const QString &code, int &level)
{
    level = 0;
    if (rule.isEmpty())
        return QStringLiteral("预算单位编码规则为空，请先设置预算单位的编码规则！");
    level = CodeLevel(rule, code);
    if (level > 0)
        return std::nullopt;
    return QString();
}

// Turns the empty text of FindCodeLevel into a message of its own, so each refusal from here can
// be shown as it is. The format checks come first and need no query.
std::optional<QString> CheckUnitCode(TConnection db, const QString &rule, const QString &code, int year,
                                     int &level)
{
    const std::optional<QString> fit = FindCodeLevel(rule, code, level);
    if (fit && !fit->isEmpty())
        return fit;
    if (fit || !IsDigitsOnly(code))
        return QStringLiteral("你所输入的单位编码与预算单位编码规则不符,请修改！");
    // No row is left out of this count, so the unchanged code of a stored unit would be found as
    // its own duplicate. Call this only for a code that is about to be newly given.
    const int used = db->Count("select ID from Unit where UnitCode=? and CurYear=?", {code, year});
    if (used > 0)
        return QStringLiteral("预算单位编码出现了重复记录,请修改！");
    if (level >= 2) {
        // The parent's code is the leading part up to the end of the level above. If level 1 ends
        // after 3 digits, 00102 at level 2 needs a unit 001 in the same year. Level 1 codes have
        // no parent to look for.
        const QString parent = code.left(LevelCodeLength(rule, level - 1));
        const int parents = db->Count("select ID from Unit where UnitCode=? and CurYear=?", {parent, year});
        if (parents == 0)
            return QStringLiteral("上级单位编码不存在，请先输入上级单位编码！");
    }
    return std::nullopt;
}

// At level 1 the name is compared across the whole year; from level 2 on only below parentCode.
// Under parent 001 a unit 00102 of the same name counts, 00202 does not. excludeId lets a unit
// being changed keep its own name.
int CountSiblingsNamed(TConnection db, const QString &name, int level, const QString &parentCode,
                       qint64 excludeId, int year)
{
    QString sql = QStringLiteral("select ID from Unit where Name=? and IDClass=? and CurYear=? and ID<>?");
    QVariantList params{name, level, year, excludeId};
    if (level >= 2) {
        const CodeRange range = CodePrefixRange(parentCode);
        sql += QStringLiteral(" and UnitCode>=? and UnitCode<?");
        params << range.low << range.high;
    }
    return db->Count(sql, params);
}

// Since the unit itself is counted, a stored unit without sub-units gives 1, not 0. With 001,
// 00101 and 00102 stored, 001 gives 3.
int CountUnitsUnder(TConnection db, const QString &code, int year)
{
    const CodeRange range = CodePrefixRange(code);
    return db->Count("select ID from Unit where CurYear=? and UnitCode>=? and UnitCode<?",
                     {year, range.low, range.high});
}

int CountUnitsOfYear(TConnection db, int year)
{
    return db->Count("select ID from Unit where CurYear=?", QVariantList{year});
}

// A database is listed only when the session has its path and its connection is open. The order,
// budget before final accounts, is the order in which UnitDataPresence searches.
QList<TConnection> YearDatabases(const TSession &session)
{
    QList<TConnection> result;
    if (!session.BudgetDbPath.isEmpty() && !session.BudgetDb.IsNull() && session.BudgetDb->Connected())
        result << session.BudgetDb;
    if (!session.FinalDbPath.isEmpty() && !session.FinalDb.IsNull() && session.FinalDb->Connected())
        result << session.FinalDb;
    return result;
}

// Tests the data table of each applied template in turn and stops at the first row that counts as
// data. The subquery names Unit without a database, so yearDb must be able to reach that table.
DataPresence DataPresenceOn(const TSession &session, TConnection yearDb, const QString &code, bool subtree)
{
    if (yearDb.IsNull() || !yearDb->Connected() || code.isEmpty())
        return DataPresence::None;
    TAdoQuery reports(yearDb);
    reports.Open("select Id, RepType, TableName, UnitType from ReportM where YearId=? and " +
                     YesNoSql(QStringLiteral("IsApply")),
                 {session.YearId});

    for (reports.First(); !reports.Eof(); reports.Next()) {
        const QString table = reports.AsString("TableName").trimmed();
        // A template whose data table is missing has no rows to lose.
        if (!IsValidIdentifier(table) || !yearDb->HasTable(table))
            continue;
        // The condition stays empty for any other kind of report, and such a template is then
        // passed over.
        QString condition;
        const int repType = reports.FieldByName("RepType").toInt();
        if (repType == kFixedReport) {
            condition = FixedRowDataCondition(reports.FieldByName("Id"), yearDb, false, "d");
        } else if (repType == kListReport) {
            condition = QStringLiteral("1");
        }
        if (condition.isEmpty())
            continue;

        // Values follow the placeholders: year, then one or two code values, then the unit type if
        // it is asked for. Only leaves are selected, so a non-leaf unit examined without its
        // subtree has no codes to match and comes out as None.
        QVariantList params{session.Year};
        QString units = QStringLiteral("select UnitCode from Unit where CurYear=? and IsLeaf=1 and ") +
                        CodeCondition(QStringLiteral("UnitCode"), code, subtree, params);
        const QString unitType = reports.AsString("UnitType").trimmed();
        // Type "0" sets no limit on the unit type; with any other value only units of that type
        // are searched for this report.
        if (unitType != QLatin1String("0")) {
            units += QStringLiteral(" and UnitTypeCode=?");
            params << unitType;
        }
        // The table name cannot be bound as a parameter, so it is checked above and quoted here.
        // One row is enough for the answer, hence the limit.
        const QString sql = QStringLiteral("select 1 from %1 d where d.UnitCode in (%2) and (%3) limit 1")
                                .arg(QuoteIdentifier(table), units, condition);
        if (yearDb->Count(sql, params) > 0)
            return DataPresence::Present;
    }
    return DataPresence::None;
}

// Ends at the first database that holds data. An exception from a read passes through, so a failed
// look is not reported as None.
DataPresence UnitDataPresence(const TSession &session, const QString &code, bool subtree)
{
    for (TConnection conn : YearDatabases(session)) {
        const DataPresence presence = DataPresenceOn(session, conn, code, subtree);
        if (presence != DataPresence::None)
            return presence;
    }
    return DataPresence::None;
}

// Runs inside the caller's transaction and leaves committing to it. Unlike DataPresenceOn it does
// not ask whether a template is applied, nor for leaf or unit type, so it also clears rows which
// that check would not count. An empty code deletes nothing.
void DeleteReportRows(const TCrossFileTransaction &transaction, int yearId, const QString &code, bool subtree)
{
    if (code.isEmpty())
        return;
    const TConnection db = transaction.Db();
    // One connection serves all yearly files; YearTable gives the name under which a file's table
    // is reached, so the deletes in each file belong to the same transaction.
    for (const TBudgetType file : transaction.YearTypes()) {
        TAdoQuery reports(db);
        reports.Open(QStringLiteral("select TableName from %1 where YearId=?")
                         .arg(transaction.YearTable(file, QStringLiteral("ReportM"))),
                     {yearId});
        for (reports.First(); !reports.Eof(); reports.Next()) {
            const QString table = reports.AsString("TableName").trimmed();
            if (!IsValidIdentifier(table) || !transaction.HasYearTable(file, table))
                continue;
            QVariantList params;
            const QString sql =
                QStringLiteral("delete from %1 where ").arg(transaction.YearTable(file, table)) +
                CodeCondition(QStringLiteral("UnitCode"), code, subtree, params);
            db->Exec(sql, params);
        }
    }
}

// Surrounding blanks and letter case do not matter: " user " passes as well as "USER".
bool RegistryAllowed(const TSessionUser &user)
{
    return user.Identity.trimmed().compare(QLatin1String("USER"), Qt::CaseInsensitive) == 0;
}

QString RegistryRefusedMessage()
{
    return QStringLiteral("当前用户无权维护预算单位！");
}

// The refusals go from general to particular: department, province, contact fields. A department
// is turned away before any read. Only the first reason found is returned.
TOutcome CheckUnitReadyForEntry(TConnection db, TBudgetType budgetType, qint64 unitId, bool isDept)
{
    if (isDept)
        return TOutcome::Info(QStringLiteral("一级部委不能做为基层单位录入数据！"), false);
    TAdoQuery q(db);
    // A failed read becomes an error outcome here instead of an exception, unlike in the other
    // reads, so the caller can show it like any refusal.
    try {
        q.Open("select Principal,PersonnelPrincipal,HndlePrincipal,LinkPerson,LinkPhone,Address,ProCode "
               "from Unit where ID=?",
               {unitId});
    } catch (const AppError &error) {
        return TOutcome::Error(QStringLiteral("sql执行失败！\n") + error.message());
    }
    // The province matters for final accounts alone; a budget entry goes on without it. A field
    // holding only blanks counts as empty, here and in the loop below.
    if (budgetType == TBudgetType::FinalAccounts && q.AsString("ProCode").trimmed().isEmpty())
        return TOutcome::Info(QStringLiteral("请将单位省份（直辖市）录入后，再进行数据录入！"), false);
    for (const char *field :
         {"Principal", "PersonnelPrincipal", "HndlePrincipal", "LinkPerson", "LinkPhone", "Address"}) {
        if (q.AsString(field).trimmed().isEmpty())
            return TOutcome::Info(QStringLiteral("请将单位辅助信息录入完整，再进行数据录入！"), false);
    }
    return {};
}

} // namespace units
