#include "units/UnitMaintenance.h"

#include "core/Database.h"
#include "core/Public.h"
#include "platform/AppError.h"
#include "units/CodeRule.h"
#include "units/UnitStore.h"

namespace units
{

namespace
{

const QString kCapitalProCode = QStringLiteral("110000");

// Data tables of the year's applied reports in one yearly file, as reached
// on the transaction's connection; tables that are missing are passed over.
QStringList AppliedTables(const TCrossFileTransaction &transaction, TBudgetType file, int yearId,
                          bool appliedOnly)
{
    TAdoQuery reports(transaction.Db());
    reports.Open(QStringLiteral("select TableName from %1 where YearId=?%2")
                     .arg(transaction.YearTable(file, QStringLiteral("ReportM")),
                          appliedOnly ? QStringLiteral(" and IsApply<>0") : QString()),
                 {yearId});
    QStringList tables;
    for (reports.First(); !reports.Eof(); reports.Next()) {
        const QString table = reports.AsString("TableName").trimmed();
        if (IsValidIdentifier(table) && !tables.contains(table, Qt::CaseInsensitive) &&
            transaction.HasYearTable(file, table))
            tables << table;
    }
    return tables;
}

int CountOn(TConnection db, const QString &sql, const QVariantList &params)
{
    return db->Value(sql, params).toInt();
}

bool UnitExists(TConnection db, const QString &code, int year)
{
    return CountOn(db, QStringLiteral("select count(*) from Unit where CurYear=? and UnitCode=?"),
                   {year, code}) > 0;
}

// A department's subtree can hold most of the rows of every report of the
// year, millions of rows in each yearly file. For the time of such work the
// yearly files get a page cache that holds what the transaction changes, so
// changed pages are not spilled and read back before the commit. The files'
// own cache sizes come back after.
class BulkWork
{
public:
    explicit BulkWork(const TCrossFileTransaction &transaction) : db(transaction.Db())
    {
        for (const TBudgetType file : transaction.YearTypes()) {
            const QString schema = transaction.YearSchema(file);
            TAdoQuery size(db);
            size.Open(QStringLiteral("pragma %1.cache_size").arg(schema));
            previous.append({schema, size.Fields(0).toInt()});
            db->Exec(QStringLiteral("pragma %1.cache_size=%2").arg(schema).arg(kCacheKiB));
        }
    }
    ~BulkWork()
    {
        // The yearly files' caches are shared with the program's other
        // connections to them, so they go back to what they were. A size
        // that does not go back only costs memory until the files close.
        for (const auto &[schema, size] : previous) {
            try {
                db->Exec(QStringLiteral("pragma %1.cache_size=%2").arg(schema).arg(size));
            } catch (const AppError &) {
            }
        }
    }
    BulkWork(const BulkWork &) = delete;
    BulkWork &operator=(const BulkWork &) = delete;

private:
    static constexpr int kCacheKiB = -256 * 1024; // negative: KiB rather than pages
    TConnection db;
    QList<std::pair<QString, int>> previous;
};

enum class RangeChange { Recode, Delete };

// The stored definition of an index (as SQLite keeps it: "CREATE [UNIQUE]
// INDEX name ON table ...", without a schema) made to create it in schema,
// where its table is; empty for a text of any other shape, whose index is
// then left in place.
QString QualifiedIndexDdl(const QString &sql, const QString &schema)
{
    for (const QLatin1String prefix : {QLatin1String("CREATE INDEX "), QLatin1String("CREATE UNIQUE INDEX ")})
        if (sql.startsWith(prefix) && !sql.contains(QLatin1Char(';')))
            return prefix + schema + QLatin1Char('.') + sql.mid(prefix.size());
    return QString();
}

// Re-codes (UnitCode := newCode || the rest of the old code) or deletes the
// rows of one report table whose UnitCode lies in range. Moving index
// entries one by one costs far more than writing the index again in order
// once the rows are a large part of the table, so then the indexes that the
// change touches are dropped and built again from their own definitions,
// inside the same transaction. A table whose rows all go is emptied whole.
void ChangeRange(const TCrossFileTransaction &transaction, TBudgetType file, const QString &table,
                 const CodeRange &range, RangeChange change, const QString &newCode = QString(), int tail = 0)
{
    const TConnection db = transaction.Db();
    const QString name = transaction.YearTable(file, table);
    const QVariantList bounds{range.low, range.high};
    const int inRange = CountOn(
        db, QStringLiteral("select count(*) from %1 where UnitCode>=? and UnitCode<?").arg(name), bounds);
    if (inRange == 0)
        return;
    const int total = CountOn(db, QStringLiteral("select count(*) from %1").arg(name), {});
    if (change == RangeChange::Delete && inRange == total) {
        db->Exec(QStringLiteral("delete from %1").arg(name));
        return;
    }
    QStringList rebuild;
    if (inRange * 3 >= total) {
        const QString schema = transaction.YearSchema(file);
        TAdoQuery indexes(db);
        indexes.Open(QStringLiteral("select name, sql from %1.sqlite_master where type='index' and "
                                    "tbl_name=? collate nocase and sql is not null")
                         .arg(schema),
                     {table});
        for (indexes.First(); !indexes.Eof(); indexes.Next()) {
            const QString sql = indexes.AsString("sql");
            if (change == RangeChange::Recode &&
                !sql.contains(QLatin1String("UnitCode"), Qt::CaseInsensitive))
                continue; // an index the re-coding leaves alone
            const QString create = QualifiedIndexDdl(sql, schema);
            if (create.isEmpty())
                continue;
            db->Exec(
                QStringLiteral("drop index %1.\"%2\"")
                    .arg(schema, indexes.AsString("name").replace(QLatin1Char('"'), QLatin1String("\"\""))));
            rebuild << create;
        }
    }
    if (change == RangeChange::Delete)
        db->Exec(QStringLiteral("delete from %1 where UnitCode>=? and UnitCode<?").arg(name), bounds);
    else
        db->Exec(
            QStringLiteral("update %1 set UnitCode=?||substr(UnitCode,?) where UnitCode>=? and UnitCode<?")
                .arg(name),
            {newCode, tail, range.low, range.high});
    for (const QString &create : rebuild)
        db->Exec(create);
}

} // namespace

void ClearSubtreeData(const TCrossFileTransaction &transaction, int yearId, const QString &code,
                      bool appliedOnly)
{
    if (code.isEmpty())
        throw AppError(QStringLiteral("单位编码为空！"));
    const CodeRange range = CodePrefixRange(code);
    for (const TBudgetType file : transaction.YearTypes())
        for (const QString &table : AppliedTables(transaction, file, yearId, appliedOnly))
            ChangeRange(transaction, file, table, range, RangeChange::Delete);
}

void ClearUnitSubtree(const TSession &session, const QString &code)
{
    TCrossFileTransaction transaction(session);
    BulkWork bulk(transaction);
    ClearSubtreeData(transaction, session.YearId, code, true);
    transaction.Commit();
}

void ForceDeleteUnit(const TSession &session, const QString &code)
{
    const int year = session.Year;
    const std::optional<UnitRecord> unit = ReadUnitByCode(session.SystemDb, code, year);
    if (!unit)
        throw AppError(QStringLiteral("单位不存在：") + code);
    TCrossFileTransaction transaction(session);
    BulkWork bulk(transaction);
    const TConnection db = transaction.Db();
    // Rows of units that no longer exist would hang on nothing, so every
    // report's table loses them, applied or not.
    ClearSubtreeData(transaction, session.YearId, code, false);
    const CodeRange range = CodePrefixRange(code);
    db->Exec(QStringLiteral("delete from Unit where CurYear=? and UnitCode>=? and UnitCode<?"),
             {year, range.low, range.high});
    if (unit->idClass > 1 && !unit->parenCode.isEmpty()) {
        const CodeRange parent = CodePrefixRange(unit->parenCode);
        const int left = CountOn(
            db, QStringLiteral("select count(*) from Unit where CurYear=? and UnitCode>=? and UnitCode<?"),
            {year, parent.low, parent.high});
        if (left == 1)
            db->Exec(QStringLiteral("update Unit set IsLeaf=1 where UnitCode=? and CurYear=?"),
                     {unit->parenCode, year});
    }
    transaction.Commit();
}

ForceModifyUnit ReadForceModifyUnit(TConnection db, const QString &code, int year)
{
    const std::optional<UnitRecord> row = ReadUnitByCode(db, code, year);
    if (!row)
        throw AppError(QStringLiteral("单位不存在：") + code);
    ForceModifyUnit unit;
    unit.unitId = row->id;
    unit.oldCode = row->unitCode;
    unit.oldName = row->name;
    unit.oldParenCode = row->parenCode;
    unit.oldBenelux = row->benelux.trimmed();
    unit.oldLevel = row->idClass;
    unit.oldIsLeaf = row->isLeaf;
    unit.isDept = row->isDept;
    unit.isAtBJ = row->isAtBJ;
    return unit;
}

namespace
{

// New codes of the units below the unit (the unit itself left out) with the
// level each would get.
struct MovedCode {
    QString newCode;
    int newLevel;
};
QList<MovedCode> MovedSubUnits(TConnection db, int year, const ForceModifyUnit &unit, const QString &newCode,
                               int delta)
{
    const CodeRange range = CodePrefixRange(unit.oldCode);
    TAdoQuery below(db);
    below.Open(
        QStringLiteral(
            "select UnitCode, IDClass from Unit where CurYear=? and UnitCode>=? and UnitCode<? and ID<>?"),
        {year, range.low, range.high, unit.unitId});
    QList<MovedCode> moved;
    for (below.First(); !below.Eof(); below.Next())
        moved.append({newCode + below.AsString("UnitCode").mid(unit.oldCode.size()),
                      below.FieldByName("IDClass").toInt() + delta});
    return moved;
}

} // namespace

std::optional<ForceModifyProblem> CheckForceModify(TConnection db, const QString &rule, int year,
                                                   const ForceModifyUnit &unit, const ForceModifyEntry &entry)
{
    using F = ForceModifyField;
    auto problem = [](const char *text, F focus) {
        return std::optional<ForceModifyProblem>(ForceModifyProblem{QString::fromUtf8(text), focus});
    };
    const QString dept = entry.deptCode.trimmed();
    const QString rest = entry.unitCode.trimmed();
    if (dept.isEmpty())
        return problem("部委编码不能为空，请输入！", F::DeptCode);
    if (!IsDigitsOnly(dept))
        return problem("部委编码只能为数字，请重新输入！", F::DeptCode);
    if (dept.size() != LevelWidth(rule, 1))
        return problem("你所输入的部委编码与预算单位编码规则不符,请修改！", F::DeptCode);
    if (!unit.isDept && rest.isEmpty())
        return problem("单位编码不能为空，请输入！", F::UnitCode);
    if (!IsDigitsOnly(rest))
        return problem("单位编码只能为数字，请重新输入！", F::UnitCode);
    const QString newCode = dept + rest;
    const int newLevel = CodeLevel(rule, newCode);
    // A department stays a department and a sub-unit stays a sub-unit.
    if (newLevel == 0 || (newLevel == 1) != unit.isDept)
        return problem("你所输入的单位编码与预算单位编码规则不符,请修改！", F::UnitCode);
    if (dept != unit.oldCode.left(LevelWidth(rule, 1)) &&
        CountOn(db, QStringLiteral("select count(*) from Dept where dept_code=?"), {dept}) == 0)
        return problem("该单位的部委不存在，请修改！", F::DeptCode);
    // Below itself the unit would be its own ancestor.
    if (newCode != unit.oldCode && newCode.startsWith(unit.oldCode))
        return problem("不能把单位移到它自己的下级单位之下，请修改！", F::UnitCode);
    const QString newParent = newLevel >= 2 ? LevelPrefix(rule, newCode, newLevel - 1) : QString();
    if (newLevel >= 2 &&
        CountOn(db,
                QStringLiteral("select count(*) from Unit where CurYear=? and UnitCode=? and UnitCode<>?"),
                {year, newParent, unit.oldCode}) == 0)
        return problem("上级单位不存在，请先取消，增加上级单位！", F::UnitCode);
    if (CountOn(db, QStringLiteral("select count(*) from Unit where CurYear=? and UnitCode=? and ID<>?"),
                {year, newCode, unit.unitId}) > 0)
        return problem("预算单位编码出现了重复记录,请修改！", unit.isDept ? F::DeptCode : F::UnitCode);
    const QString name = entry.name.trimmed();
    if (name.isEmpty())
        return problem("单位名称不能为空，请输入！", F::UnitName);
    if (entry.provinceVisible) {
        const QString province = entry.proName.trimmed();
        if (province.isEmpty())
            return problem("省份（直辖市）不能为空，请输入！", F::Province);
        if (province == kCapitalProvinceName && !unit.isAtBJ)
            return problem("本单位存在业务数据，省份（直辖市）不能选北京市！", F::Province);
        if (province != kCapitalProvinceName && unit.isAtBJ)
            return problem("本单位存在业务数据，省份（直辖市）不能修改！", F::Province);
    }
    if (!unit.oldIsLeaf) {
        // Every unit below must land on a level of the rule that its new code fits.
        const int delta = newLevel - unit.oldLevel;
        for (const MovedCode &moved : MovedSubUnits(db, year, unit, newCode, delta))
            if (moved.newLevel > LevelCount(rule) || CodeLevel(rule, moved.newCode) != moved.newLevel)
                return problem("当前操作将导致下级单位编码不符合编码规则，请调整！", F::UnitName);
    }
    switch (CheckUnitNameText(name)) {
    case NameProblem::ForbiddenCharacter:
        return ForceModifyProblem{ForbiddenNameCharactersMessage(), F::UnitName};
    case NameProblem::TooLong:
        return problem("单位名称长度不能超过100个字，请修改！", F::UnitName);
    default:
        break;
    }
    // Names are unique among siblings, so a new parent is checked as well as a new name.
    if ((name != unit.oldName.trimmed() || newParent != unit.oldParenCode) &&
        CountSiblingsNamed(db, name, newLevel, newParent, unit.unitId, year) != 0)
        return problem("同级单位名称不能重复,请修改单位名称！", F::UnitName);
    return std::nullopt;
}

QString AncestorHoldingData(const TSession &session, const QString &rule, const QString &newCode)
{
    for (QString parent = ParentCodeOf(rule, newCode); CodeLevel(rule, parent) >= 2;
         parent = ParentCodeOf(rule, parent))
        if (UnitDataPresence(session, parent, false) != DataPresence::None)
            return parent;
    return QString();
}

void CarryOutForceModify(const TSession &session, const QString &rule, const ForceModifyUnit &unit,
                         const ForceModifyEntry &entry)
{
    const int year = session.Year;
    const QString dept = entry.deptCode.trimmed();
    const QString newCode = entry.NewCode();
    const QString name = entry.name.trimmed();
    const int newLevel = CodeLevel(rule, newCode);
    if (newLevel == 0)
        throw AppError(QStringLiteral("你所输入的单位编码与预算单位编码规则不符,请修改！"));
    const int delta = newLevel - unit.oldLevel;
    const QString newParent = newLevel >= 2 ? LevelPrefix(rule, newCode, newLevel - 1) : QString();

    TCrossFileTransaction transaction(session);
    BulkWork bulk(transaction);
    const TConnection db = transaction.Db();
    QString newBenelux = name;
    if (!newParent.isEmpty()) {
        TAdoQuery parent(db);
        parent.Open(QStringLiteral("select Benelux from Unit where UnitCode=? and CurYear=?"),
                    {newParent, year});
        if (!parent.IsEmpty())
            newBenelux = parent.AsString("Benelux") + QLatin1Char('/') + name;
    }
    TAdoQuery deptRow(db);
    deptRow.Open(QStringLiteral("select ID, Dept_Name from Dept where Dept_Code=?"), {dept});
    const QVariant deptId = deptRow.IsEmpty() ? QVariant() : deptRow.FieldByName("ID");
    const QString deptName = deptRow.IsEmpty() ? QString() : deptRow.AsString("Dept_Name");

    QString sql =
        QStringLiteral("update Unit set Dept_id=?, Dept_Code=?, Dept_Name=?, UnitCode=?, ParenCode=?, "
                       "IDClass=?, Name=?, Benelux=?");
    // A department is its own parent in table Unit.
    QVariantList params{deptId,   dept, deptName,  newCode, newLevel >= 2 ? newParent : newCode,
                        newLevel, name, newBenelux};
    if (entry.provinceVisible) {
        sql += QStringLiteral(", ProCode=?");
        params << entry.proCode;
    }
    sql += QStringLiteral(" where ID=?");
    params << unit.unitId;
    db->Exec(sql, params);

    if (!newParent.isEmpty()) {
        db->Exec(QStringLiteral("update Unit set IsLeaf=0 where UnitCode=? and CurYear=?"),
                 {newParent, year});
        // The new parent stops being a leaf, so its own rows go.
        DeleteReportRows(transaction, session.YearId, newParent, false);
    }
    if (!unit.oldParenCode.isEmpty() && unit.oldParenCode != unit.oldCode) {
        const int left = CountOn(
            db, QStringLiteral("select count(*) from Unit where ParenCode=? and UnitCode<>? and CurYear=?"),
            {unit.oldParenCode, unit.oldParenCode, year});
        db->Exec(QStringLiteral("update Unit set IsLeaf=? where UnitCode=? and CurYear=?"),
                 {left > 0 ? 0 : 1, unit.oldParenCode, year});
    }
    const CodeRange range = CodePrefixRange(unit.oldCode);
    const int tail = int(unit.oldCode.size()) + 1;
    if (!unit.oldIsLeaf) {
        db->Exec(QStringLiteral(
                     "update Unit set Dept_id=?, Dept_Code=?, Dept_Name=?, UnitCode=?||substr(UnitCode,?), "
                     "ParenCode=?||substr(ParenCode,?), IDClass=IDClass+?, "
                     "Benelux=case when instr(Benelux,?)>0 then substr(Benelux,1,instr(Benelux,?)-1)||?||"
                     "substr(Benelux,instr(Benelux,?)+length(?)) else Benelux end "
                     "where CurYear=? and UnitCode>=? and UnitCode<? and ID<>?"),
                 {deptId, dept, deptName, newCode, tail, newCode, tail, delta, unit.oldBenelux,
                  unit.oldBenelux, newBenelux, unit.oldBenelux, unit.oldBenelux, year, range.low, range.high,
                  unit.unitId});
    }
    // The report rows follow their units in both yearly files.
    for (const TBudgetType file : transaction.YearTypes())
        for (const QString &table : AppliedTables(transaction, file, session.YearId, false))
            ChangeRange(transaction, file, table, range, RangeChange::Recode, newCode, tail);
    transaction.Commit();
}

QList<int> OtherYearsWithUnits(TConnection db, int year)
{
    TAdoQuery years(db);
    years.Open(QStringLiteral("select distinct CurYear from Unit where CurYear<>?"), {year});
    QList<int> out;
    for (years.First(); !years.Eof(); years.Next())
        out << years.Fields(0).toInt();
    return out;
}

int LatestOtherYearWithUnits(TConnection db, int year)
{
    TAdoQuery years(db);
    years.Open(QStringLiteral("select CurYear from Unit where CurYear<>? order by CurYear desc limit 1"),
               {year});
    return years.IsEmpty() ? 0 : years.Fields(0).toInt();
}

namespace
{

// Codes on the way up from code that year lacks, code first.
QStringList MissingCodes(TConnection db, const QString &rule, const QString &code, int year)
{
    QStringList missing{code};
    for (QString parent = ParentCodeOf(rule, code); !parent.isEmpty() && !UnitExists(db, parent, year);
         parent = ParentCodeOf(rule, parent))
        missing << parent;
    return missing;
}

// Whether a copy would share its name with a unit under the same parent in
// year, which the registry never allows.
bool CopyClashesWithSibling(TConnection db, const QString &rule, const QStringList &missing, int fromYear,
                            int year)
{
    for (const QString &target : missing) {
        TAdoQuery source(db);
        source.Open(QStringLiteral("select Name from Unit where CurYear=? and UnitCode=?"),
                    {fromYear, target});
        if (source.IsEmpty())
            continue; // the copy itself reports the missing row
        const int level = CodeLevel(rule, target);
        if (CountSiblingsNamed(db, source.AsString("Name").trimmed(), level, ParentCodeOf(rule, target), 0,
                               year) != 0)
            return true;
    }
    return false;
}

} // namespace

QString CheckImportUnit(const TSession &session, const QString &rule, const QString &code, int fromYear)
{
    const int year = session.Year;
    const TConnection db = session.SystemDb;
    if (code.size() > LevelCodeLength(rule, LevelCount(rule)))
        return QStringLiteral("当前单位编码长度大于系统单位编码级次的最大长度！");
    if (CodeLevel(rule, code) == 0)
        return QStringLiteral("该单位编码与本年度的单位编码规则不符，不能导入！");
    if (UnitExists(db, code, year))
        return QStringLiteral("该单位已经存在！");
    // The nearest ancestor the year already has would become a parent: a leaf
    // holding data may not.
    QString parent = ParentCodeOf(rule, code);
    while (!parent.isEmpty() && !UnitExists(db, parent, year))
        parent = ParentCodeOf(rule, parent);
    if (!parent.isEmpty()) {
        const std::optional<UnitRecord> row = ReadUnitByCode(db, parent, year);
        if (row && row->isLeaf && UnitDataPresence(session, parent, false) != DataPresence::None)
            return QStringLiteral("该单位已经使用，不能增加下级单位！");
    }
    if (CopyClashesWithSibling(db, rule, MissingCodes(db, rule, code, year), fromYear, year))
        return kSiblingNameTaken;
    return QString();
}

void ImportUnit(const TSession &session, const QString &rule, const QString &code, int fromYear)
{
    const int year = session.Year;
    TTransaction transaction(session.SystemDb);
    const TConnection db = transaction.Db();
    const QStringList missing = MissingCodes(db, rule, code, year);
    if (CopyClashesWithSibling(db, rule, missing, fromYear, year))
        throw AppError(kSiblingNameTaken);
    // The nearest ancestor the year has becomes a parent and gives the full
    // name above the copies.
    const QString parent = ParentCodeOf(rule, missing.last());
    QString topBenelux;
    if (!parent.isEmpty()) {
        db->Exec(QStringLiteral("update Unit set IsLeaf=0 where CurYear=? and UnitCode=?"), {year, parent});
        TAdoQuery row(db);
        row.Open(QStringLiteral("select Benelux from Unit where CurYear=? and UnitCode=?"), {year, parent});
        topBenelux = row.AsString("Benelux");
    }
    // Full names are built from the top down, so the copies fit the tree they
    // land in even where an ancestor was renamed since.
    QList<QString> fullNames;
    QString above = topBenelux;
    for (qsizetype i = missing.size() - 1; i >= 0; --i) {
        TAdoQuery source(db);
        source.Open(QStringLiteral("select Name from Unit where CurYear=? and UnitCode=?"),
                    {fromYear, missing[i]});
        if (source.IsEmpty())
            throw AppError(QStringLiteral("%1年度没有单位%2！").arg(fromYear).arg(missing[i]));
        const QString name = source.AsString("Name");
        above = above.isEmpty() ? name : above + QLatin1Char('/') + name;
        fullNames.prepend(above);
    }
    // Ancestors from the nearest upward, the unit itself last.
    for (qsizetype step = 1; step <= missing.size(); ++step) {
        const qsizetype at = step % missing.size();
        const QString &target = missing[at];
        const bool isUnit = at == 0;
        db->Exec(
            QStringLiteral(
                "insert into Unit(CurYear, Dept_id, Dept_Code, Dept_Name, UnitTypeCode, UnitTypeName, "
                "UnitCode, "
                "ParenCode, IsDept, IsLeaf, IDClass, Name, Benelux, Address, LinkPerson, LinkPhone, "
                "Principal, "
                "HndlePrincipal, PersonnelPrincipal, IsAtBJ, Remark, ProCode) "
                "select ?, Dept_id, Dept_Code, Dept_Name, UnitTypeCode, UnitTypeName, UnitCode, ?, ?, ?, ?, "
                "Name, ?, "
                "Address, LinkPerson, LinkPhone, Principal, HndlePrincipal, PersonnelPrincipal, IsAtBJ, "
                "Remark, "
                "case when IsAtBJ<>0 then ? else ProCode end from Unit where CurYear=? and UnitCode=?"),
            {year, CodeLevel(rule, target) == 1 ? target : ParentCodeOf(rule, target),
             CodeLevel(rule, target) == 1 ? 1 : 0, isUnit ? 1 : 0, CodeLevel(rule, target), fullNames[at],
             kCapitalProCode, fromYear, target});
    }
    transaction.Commit();
}

} // namespace units
