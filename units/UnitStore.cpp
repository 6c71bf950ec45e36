#include "units/UnitStore.h"

#include "core/AppSvr.h"
#include "core/Public.h"
#include "core/ReferenceData.h"
#include "platform/AppError.h"
#include "units/CodeRule.h"

namespace units
{

namespace
{

bool IsTrue(const QVariant &value)
{
    return ParseYesNo(value.toString());
}

UnitRecord RecordOf(const TAdoQuery &q)
{
    UnitRecord r;
    r.id = q.FieldByName("ID").toInt();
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

std::optional<UnitRecord> ReadOne(const QString &sql, const QVariantList &params)
{
    TAdoQuery q(kSysConn);
    AppSvr.OpenQuery(sql, params, q);
    if (!q.Active() || q.IsEmpty())
        return std::nullopt;
    return RecordOf(q);
}

// "UnitCode" condition for one code or for every code beginning with it.
QString CodeCondition(const QString &column, const QString &code, bool subtree, QVariantList &params)
{
    if (!subtree) {
        params << code;
        return column + QStringLiteral("=?");
    }
    const CodeRange range = CodePrefixRange(code);
    params << range.low << range.high;
    return QStringLiteral("%1>=? and %1<?").arg(column);
}

} // namespace

std::optional<UnitRecord> ReadUnit(int id)
{
    return ReadOne("select * from Unit where ID=?", {id});
}

std::optional<UnitRecord> ReadUnitByCode(const QString &code, int year)
{
    return ReadOne("select * from Unit where UnitCode=? and CurYear=?", {code, year});
}

QString StoredLevelPrefix(int level, const QString &code)
{
    const QString rule = ReadCodeRule();
    if (rule.isEmpty())
        return QString();
    return LevelPrefix(rule, code, level);
}

UnitFilter UnitsAroundRoot(const QString &rootCode, int year, int maxLevel)
{
    QStringList terms;
    UnitFilter filter;
    for (int level = 1; level <= maxLevel - 2; ++level) {
        terms << QStringLiteral("(CurYear=? and UnitCode=?)");
        filter.params << year << StoredLevelPrefix(level, rootCode);
    }
    const CodeRange range = CodePrefixRange(rootCode);
    terms << QStringLiteral("(CurYear=? and UnitCode>=? and UnitCode<? and IDClass<=?)");
    filter.params << year << range.low << range.high << maxLevel;
    filter.where = terms.join(QStringLiteral(" or "));
    return filter;
}

QStringList NonLeafCodesBelow(const QString &code, int year)
{
    TAdoQuery below(kSysConn);
    const CodeRange range = CodePrefixRange(code);
    AppSvr.OpenQuery("select UnitCode from Unit where CurYear=? and UnitCode>? and UnitCode<? and IsLeaf=0",
                     {year, code, range.high}, below);
    QStringList codes;
    for (below.First(); !below.Eof(); below.Next())
        codes << below.AsString("UnitCode");
    return codes;
}

int LatestEarlierYearWithSubUnits(const QString &parentCode, int year)
{
    TAdoQuery years(kSysConn);
    AppSvr.OpenQuery(
        "SELECT a.CurYear AS TmpYear, Count(*) AS TmpCount FROM Years AS a, Unit AS b WHERE "
        "a.CurYear=b.CurYear And a.CurYear<? and b.ParenCode=? and b.IsDept=0 GROUP BY a.CurYear "
        "ORDER BY a.CurYear DESC",
        {year, parentCode}, years);
    for (years.First(); years.Active() && !years.Eof(); years.Next())
        if (years.FieldByName("TmpCount").toInt() != 0)
            return years.FieldByName("TmpYear").toInt();
    return 0;
}

namespace
{
QList<CodeChoice> Choices(const QString &sql, const char *codeField, const char *nameField,
                          const char *idField)
{
    TAdoQuery q(kSysConn);
    AppSvr.OpenQuery(sql, q);
    QList<CodeChoice> choices;
    for (q.First(); q.Active() && !q.Eof(); q.Next())
        choices << CodeChoice{q.AsString(codeField), q.AsString(nameField),
                              idField ? q.FieldByName(idField) : QVariant()};
    return choices;
}
} // namespace

QList<CodeChoice> Departments()
{
    return Choices("select ID,dept_code,dept_name from Dept order by dept_code", "dept_code", "dept_name",
                   "ID");
}

QList<CodeChoice> UnitTypes()
{
    return Choices("select UT_Code,UT_Name from UnitType", "UT_Code", "UT_Name", nullptr);
}

QList<CodeChoice> Provinces()
{
    return Choices("select ProCode,ProName from Province order by ProCode", "ProCode", "ProName", nullptr);
}

QString DeptNameOfCode(const QString &deptCode)
{
    return AppSvr.GetValue("select dept_name from Dept where dept_code=?", {deptCode}, kSysConn).toString();
}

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

std::optional<QString> CheckUnitCode(const QString &rule, const QString &code, int year, int &level)
{
    const std::optional<QString> fit = FindCodeLevel(rule, code, level);
    if (fit && !fit->isEmpty())
        return fit;
    if (fit || !IsDigitsOnly(code))
        return QStringLiteral("你所输入的单位编码与预算单位编码规则不符,请修改！");
    const int used =
        AppSvr.OpenCount("select ID from Unit where UnitCode=? and CurYear=?", {code, year}, kSysConn);
    if (used < 0)
        return QString();
    if (used > 0)
        return QStringLiteral("预算单位编码出现了重复记录,请修改！");
    if (level >= 2) {
        const QString parent = code.left(LevelCodeLength(rule, level - 1));
        const int parents =
            AppSvr.OpenCount("select ID from Unit where UnitCode=? and CurYear=?", {parent, year}, kSysConn);
        if (parents < 0)
            return QString();
        if (parents == 0)
            return QStringLiteral("上级单位编码不存在，请先输入上级单位编码！");
    }
    return std::nullopt;
}

int CountSiblingsNamed(const QString &name, int level, const QString &parentCode, int excludeId, int year)
{
    QString sql = QStringLiteral("select ID from Unit where Name=? and IDClass=? and CurYear=? and ID<>?");
    QVariantList params{name, level, year, excludeId};
    if (level >= 2) {
        const CodeRange range = CodePrefixRange(parentCode);
        sql += QStringLiteral(" and UnitCode>=? and UnitCode<?");
        params << range.low << range.high;
    }
    return AppSvr.OpenCount(sql, params, kSysConn);
}

int CountUnitsUnder(const QString &code, int year, int index)
{
    const CodeRange range = CodePrefixRange(code);
    return AppSvr.OpenCount("select ID from Unit where CurYear=? and UnitCode>=? and UnitCode<?",
                            {year, range.low, range.high}, index);
}

int CountUnitsOfYear(int year)
{
    return AppSvr.OpenCount("select ID from Unit where CurYear=?", QVariantList{year}, kSysConn);
}

QList<TConnection> YearDatabases(const TSession &session)
{
    QList<TConnection> result;
    if (!session.BudgetDbPath.isEmpty() && AppSvr.ADOConn_Yu.Connected())
        result << session.BudgetDb;
    if (!session.FinalDbPath.isEmpty() && AppSvr.ADOConn_Jue.Connected())
        result << session.FinalDb;
    return result;
}

DataPresence DataPresenceOn(const TSession &session, TConnection yearDb, const QString &code, bool subtree)
{
    const int connIndex = yearDb.Index();
    TAdoConnection *conn = AppSvr.Connection(connIndex);
    if (!conn || !conn->Connected() || code.isEmpty())
        return DataPresence::None;
    TAdoQuery reports(connIndex);
    AppSvr.OpenQuery("select Id, RepType, TableName, UnitType from ReportM where YearId=? and " +
                         YesNoSql(QStringLiteral("IsApply")),
                     {session.YearId}, reports);
    if (!reports.Active())
        return DataPresence::Failed;

    for (reports.First(); !reports.Eof(); reports.Next()) {
        const QString table = reports.AsString("TableName").trimmed();
        // A template whose data table is missing has no rows to lose.
        if (!IsValidIdentifier(table) || !conn->HasTable(table))
            continue;
        QString condition;
        const int repType = reports.FieldByName("RepType").toInt();
        if (repType == 0) {
            try {
                condition = FixedRowDataCondition(reports.FieldByName("Id"), connIndex, false, "d");
            } catch (const AppError &error) {
                AppSvr.ReportSqlFailure(error.message());
                return DataPresence::Failed;
            }
        } else if (repType == 1) {
            condition = QStringLiteral("1");
        }
        if (condition.isEmpty())
            continue;

        QVariantList params{session.Year};
        QString units = QStringLiteral("select UnitCode from Unit where CurYear=? and IsLeaf=1 and ") +
                        CodeCondition(QStringLiteral("UnitCode"), code, subtree, params);
        const QString unitType = reports.AsString("UnitType").trimmed();
        if (unitType != QLatin1String("0")) {
            units += QStringLiteral(" and UnitTypeCode=?");
            params << unitType;
        }
        const QString sql = QStringLiteral("select 1 from %1 d where d.UnitCode in (%2) and (%3) limit 1")
                                .arg(QuoteIdentifier(table), units, condition);
        const int count = AppSvr.OpenCount(sql, params, connIndex);
        if (count < 0)
            return DataPresence::Failed;
        if (count > 0)
            return DataPresence::Present;
    }
    return DataPresence::None;
}

DataPresence UnitDataPresence(const TSession &session, const QString &code, bool subtree)
{
    for (TConnection conn : YearDatabases(session)) {
        const DataPresence presence = DataPresenceOn(session, conn, code, subtree);
        if (presence != DataPresence::None)
            return presence;
    }
    return DataPresence::None;
}

void DeleteReportRows(const TCrossFileTransaction &transaction, int yearId, const QString &code, bool subtree)
{
    if (code.isEmpty())
        return;
    const int db = transaction.Index();
    for (int file : transaction.YearFiles()) {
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
            AppSvr.Exec(sql, params, db);
        }
    }
}

bool RegistryAllowed(const TSessionUser &user)
{
    return user.Identity.trimmed().compare(QLatin1String("USER"), Qt::CaseInsensitive) == 0;
}

QString RegistryRefusedMessage()
{
    return QStringLiteral("当前用户无权维护预算单位！");
}

TOutcome CheckUnitReadyForEntry(TBudgetType budgetType, int unitId, bool isDept)
{
    if (isDept)
        return TOutcome::Info(QStringLiteral("一级部委不能做为基层单位录入数据！"), false);
    TAdoQuery q(kSysConn);
    AppSvr.OpenQuery(
        "select Principal,PersonnelPrincipal,HndlePrincipal,LinkPerson,LinkPhone,Address,ProCode "
        "from Unit where ID=?",
        {unitId}, q);
    if (!q.Active())
        return TOutcome::Failed();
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
