/*
 * Adds, changes and deletes single units of the session's year in table Unit, along with the
 * report rows that hang on them. SaveUnit branches to AddUnit or ModifyUnit: the typed texts
 * become a DerivedUnit, the code checks fix its level, the level gives the parent code, and only
 * then is the row written. Deleting takes two calls: PlanDelete settles a refusal or a question to
 * ask, and CarryOutDelete acts on that plan. SaveUnit does not call CheckInput, so the checks for
 * empty or malformed entries happen only when the caller runs it first.
 */
#include "units/UnitRegistry.h"

#include "core/Database.h"
#include "core/Public.h"
#include "platform/AppError.h"
#include "units/CodeRule.h"

namespace units
{

namespace
{

const QString kCodeDoesNotFit = QStringLiteral("你所输入的单位编码与预算单位编码规则不符,请修改！");

EntryProblem Problem(const QString &message, EntryPage page, EntryField focus = EntryField::None)
{
    return EntryProblem{message, page, focus};
}

// An id of 0 means that no row of Dept matched the code.
struct DeptInfo {
    qint64 id = 0;
    QString name;
};

// When no department has the code, the name the user typed is kept with id 0, and both are then
// stored in the unit's row.
DeptInfo ReadDept(TConnection db, const QString &deptCode, const QString &fallbackName)
{
    DeptInfo info{0, fallbackName};
    TAdoQuery q(db);
    q.Open("select ID, dept_name from Dept where dept_code=?", {deptCode});
    if (!q.IsEmpty()) {
        info.id = q.FieldByName("ID").toLongLong();
        info.name = q.AsString("dept_name");
    }
    return info;
}

// Values that saving derives from the entries.
struct DerivedUnit {
    QString code;
    QString name;
    QString deptCode;
    // Derive sets this only for a department, which is its own parent. For other units it stays
    // empty until TakeParentCode runs, because the level must be known first.
    QString parenCode;
    bool isDept = false;
    DeptInfo dept;
};

// With a first level three digits wide, parent text 101001 and unit text 002 give the code
// 101001002 and the department code 101. For a department the department code is the unit text
// itself.
DerivedUnit Derive(TConnection db, const UnitEntry &entry)
{
    DerivedUnit d;
    d.code = (entry.deptCodeText.trimmed() + entry.unitCodeText.trimmed()).trimmed();
    d.name = entry.nameText.trimmed();
    if (entry.isFirst) {
        d.deptCode = entry.unitCodeText.trimmed();
        d.isDept = true;
        d.parenCode = d.deptCode;
    } else {
        d.deptCode = entry.deptCodeText.trimmed().left(LevelWidth(entry.rule, 1));
    }
    d.dept = ReadDept(db, d.deptCode, entry.deptText.trimmed());
    return d;
}

// A department sits at level 1 and any other unit directly below the unit
// its code was typed under.
bool LevelMatchesEntry(const UnitEntry &entry, const DerivedUnit &d, int level)
{
    if (entry.isFirst)
        return level == 1;
    // With levels of three digits each, 001002 typed under 101 makes 101001002, a level 3 code
    // whose parent part is 101001. That differs from 101, so an entry cannot skip a level.
    return level >= 2 && d.code.left(LevelCodeLength(entry.rule, level - 1)) == entry.deptCodeText.trimmed();
}

// Throws AppError when the parent's name cannot be read: a full name stored
// without it would be wrong for good.
QString FullNameOf(TConnection db, int year, const DerivedUnit &d)
{
    // A department starts the chain of names, so it has nothing in front of its own.
    if (d.isDept)
        return d.name;
    TAdoQuery parent(db);
    parent.Open("select Benelux from Unit where UnitCode=? and CurYear=?", {d.parenCode, year});
    const QString parentName = parent.IsEmpty() ? QString() : parent.Fields(0).toString();
    // Parent A/B and name C give A/B/C; an empty name leaves no trailing slash.
    return d.name.isEmpty() ? parentName : parentName + QLatin1Char('/') + d.name;
}

QVariant ProvinceValue(const UnitEntry &entry)
{
    return entry.hasProvince ? QVariant(entry.provinceCode) : QVariant(QString());
}

// The last value is false here and true in Failed, which lets the caller tell an entry turned down
// by a rule from an operation that did not work.
UnitOutcome Refused(const QString &message)
{
    return UnitOutcome{false, message, false};
}

UnitOutcome Failed(const QString &message, const QString &reason = QString())
{
    // The reason, when there is one, goes on a line of its own below the message.
    return UnitOutcome{false, reason.isEmpty() ? message : message + QLatin1Char('\n') + reason, true};
}

// Nothing when no sibling bears the name; else the refusal.
std::optional<UnitOutcome> SiblingNameProblem(TConnection db, int year, const DerivedUnit &d, int level,
                                              qint64 excludeId)
{
    // AddUnit passes 0 as excludeId because its unit has no row yet; ModifyUnit passes the unit's
    // own ID so that the unit is not counted as its own sibling.
    if (CountSiblingsNamed(db, d.name, level, d.parenCode, excludeId, year) > 0)
        return Refused(kSiblingNameTaken);
    return std::nullopt;
}

// Each change of table Unit together with the report rows that hang on it
// runs in one cross-file transaction: the system file and both yearly files
// commit together or not at all. Failures throw AppError with SQLite's text.
void InsertUnit(const TSession &session, const UnitEntry &entry, const DerivedUnit &d, int level)
{
    // read before the transaction holds table Unit
    const QString benelux = FullNameOf(session.SystemDb, session.Year, d);
    TCrossFileTransaction transaction(session);
    const TConnection db = transaction.Db();
    // A new sub-unit ends its parent's time as a leaf. A department has no unit above it, and its
    // parenCode is its own code, so it skips this.
    if (level >= 2)
        db->Exec("update Unit set IsLeaf=0 where UnitCode=? and CurYear=?", {d.parenCode, session.Year});
    QString columns = QStringLiteral("CurYear,Dept_id,Dept_Code,Dept_Name,UnitTypeCode,UnitTypeName,UnitCode,"
                                     "ParenCode,IsDept,IsLeaf,IDClass,"
                                     "Name,Benelux,Address,LinkPerson,LinkPhone,Principal,HndlePrincipal,"
                                     "PersonnelPrincipal,IsAtBJ,Remark");
    // The values follow the order of the column list above, and a column added to one must be
    // added at the same place in the other. The literal true is IsLeaf: a new unit has nothing
    // below it.
    QVariantList values{session.Year,
                        d.dept.id,
                        d.deptCode,
                        d.dept.name,
                        entry.typeCode,
                        entry.typeName,
                        d.code,
                        d.parenCode,
                        d.isDept,
                        true,
                        level,
                        d.name,
                        benelux,
                        entry.address,
                        entry.linkPerson,
                        entry.linkPhone,
                        entry.principal,
                        entry.hndlePrincipal,
                        entry.personnel,
                        entry.isCapital,
                        entry.remark};
    // Column and value are appended together, so the two lists stay the same length; when the
    // province is not shown, ProCode is left out of the statement.
    if (entry.provinceVisible) {
        columns += QStringLiteral(",ProCode");
        values << ProvinceValue(entry);
    }
    // One question mark is made per value: 21 without ProCode, 22 with it.
    const QString placeholders = QStringList(values.size(), QStringLiteral("?")).join(QLatin1Char(','));
    db->Exec(QStringLiteral("insert into Unit(%1) values(%2)").arg(columns, placeholders), values);
    // A unit with sub-units holds no data of its own.
    DeleteReportRows(transaction, session.YearId, entry.node.unitCode.trimmed(), false);
    transaction.Commit();
}

void UpdateUnit(const TSession &session, const UnitEntry &entry, const DerivedUnit &d, const UnitRecord &old,
                bool codeChanged)
{
    // read before the transaction holds table Unit
    const QString benelux = FullNameOf(session.SystemDb, session.Year, d);
    TCrossFileTransaction transaction(session);
    const TConnection db = transaction.Db();
    QString sql = QStringLiteral("update Unit set ");
    QVariantList values;
    // IDClass is not written even for a new code, because ModifyUnit refuses a code of another
    // length and the level therefore stays the same.
    if (codeChanged) {
        sql += QStringLiteral("Dept_id=?,Dept_Code=?,Dept_Name=?,ParenCode=?,");
        values << d.dept.id << d.deptCode << d.dept.name << d.parenCode;
    }
    sql += QStringLiteral("UnitTypeCode=?,UnitTypeName=?,UnitCode=?,Name=?,Benelux=?,Address=?,LinkPerson=?,"
                          "LinkPhone=?,Principal=?,HndlePrincipal=?,PersonnelPrincipal=?,IsAtBJ=?,Remark=?");
    values << entry.typeCode << entry.typeName << d.code << d.name << benelux << entry.address
           << entry.linkPerson << entry.linkPhone << entry.principal << entry.hndlePrincipal
           << entry.personnel << entry.isCapital << entry.remark;
    if (entry.provinceVisible) {
        sql += QStringLiteral(",ProCode=?");
        values << ProvinceValue(entry);
    }
    // The row is found by ID because UnitCode may itself be changing in this statement. The ID
    // goes last to match the last placeholder.
    sql += QStringLiteral(" where ID=?");
    values << old.id;
    db->Exec(sql, values);
    // Full names below follow a renamed unit.
    if (!codeChanged && benelux != old.benelux) {
        const CodeRange subtree = CodePrefixRange(old.unitCode);
        // The old full name at the front of each lower unit's name is swapped for the new one: A/B
        // renamed to A/D turns A/B/C into A/D/C, as substr starts at 3+1. SQLite counts characters
        // while QString counts UTF-16 units, so the length is taken from toUcs4. The strict lower
        // bound leaves out the unit itself, which the update above has already written.
        db->Exec("update Unit set Benelux=? || substr(Benelux, ?) where CurYear=? and UnitCode>? and "
                 "UnitCode<?",
                 {benelux, int(old.benelux.toUcs4().size()) + 1, session.Year, old.unitCode, subtree.high});
    }
    // The unit's report rows under the old code are deleted, not moved to the new one;
    // CarryOutForceModify is the path that re-codes them.
    if (codeChanged)
        DeleteReportRows(transaction, session.YearId, old.unitCode, false);
    transaction.Commit();
}

// The checks of a code about to be given to the unit.
std::optional<UnitOutcome> NewCodeProblem(TConnection db, int year, const UnitEntry &entry,
                                          const DerivedUnit &d, int &level)
{
    // CheckUnitCode also fills level, which the next check and the callers rely on, so it has to
    // come first.
    if (const std::optional<QString> problem = CheckUnitCode(db, entry.rule, d.code, year, level))
        return Refused(*problem);
    if (!LevelMatchesEntry(entry, d, level))
        return Refused(kCodeDoesNotFit);
    return std::nullopt;
}

void TakeParentCode(const UnitEntry &entry, DerivedUnit &d, int level)
{
    // With levels of three digits, 101002 at level 2 gets the parent 101. At level 1 the value set
    // by Derive stays.
    if (level >= 2)
        d.parenCode = d.code.left(LevelCodeLength(entry.rule, level - 1));
}

UnitOutcome AddUnit(const TSession &session, const UnitEntry &entry)
{
    const TConnection db = session.SystemDb;
    DerivedUnit d = Derive(db, entry);
    int level = 0;
    if (const auto problem = NewCodeProblem(db, session.Year, entry, d, level))
        return *problem;
    // Both checks that follow read d.parenCode, so it must be filled before them.
    TakeParentCode(entry, d, level);
    // A leaf holding data takes no sub-unit: its rows would be lost.
    if (level >= 2) {
        if (const std::optional<QString> refusal = SubUnitRefusal(session, d.parenCode))
            return Refused(*refusal);
    }
    if (const auto problem = SiblingNameProblem(db, session.Year, d, level, 0))
        return *problem;
    // Only errors of the write are turned into an outcome; an AppError raised by the reads and
    // checks above goes on to the caller.
    try {
        InsertUnit(session, entry, d, level);
    } catch (const AppError &error) {
        return Failed(QStringLiteral("单位增加失败！请稍后再试。"), error.message());
    }
    return UnitOutcome{true, QStringLiteral("单位增加成功！"), false};
}

UnitOutcome ModifyUnit(const TSession &session, const UnitEntry &entry)
{
    const TConnection db = session.SystemDb;
    // The stored row is read again by ID, so the comparisons below use what the table holds now
    // and a unit that is gone is noticed.
    const std::optional<UnitRecord> old = ReadUnit(db, entry.node.id);
    if (!old)
        return Failed(QStringLiteral("单位修改失败！请稍后再试。"));
    DerivedUnit d = Derive(db, entry);
    // An unchanged code skips NewCodeProblem, so the stored level is what TakeParentCode then
    // works with.
    int level = old->idClass;
    // Equal length keeps the unit on its level: 101001 may become 101002 but not 101001001.
    if (d.code.size() != old->unitCode.size())
        return Refused(QStringLiteral("单位编码修改前后的位数不一致,请修改！"));
    const bool codeChanged = d.code != old->unitCode;
    if (codeChanged) {
        if (const auto problem = NewCodeProblem(db, session.Year, entry, d, level))
            return *problem;
    }
    TakeParentCode(entry, d, level);
    if (d.name != old->name) {
        if (const auto problem = SiblingNameProblem(db, session.Year, d, level, old->id))
            return *problem;
    }
    try {
        UpdateUnit(session, entry, d, *old, codeChanged);
    } catch (const AppError &error) {
        return Failed(QStringLiteral("单位修改失败！请稍后再试。"), error.message());
    }
    return UnitOutcome{true, QStringLiteral("单位修改成功！"), false};
}

void RemoveUnits(const TSession &session, const UnitNode &node, bool withSubUnits)
{
    const QString code = node.unitCode.trimmed();
    const QString parent = node.parenCode.trimmed();
    TCrossFileTransaction transaction(session);
    const TConnection db = transaction.Db();
    if (withSubUnits) {
        const CodeRange range = CodePrefixRange(code);
        db->Exec("delete from Unit where UnitCode>=? and UnitCode<? and CurYear=?",
                 {range.low, range.high, session.Year});
    } else {
        db->Exec("delete from Unit where UnitCode=? and CurYear=?", {code, session.Year});
    }
    DeleteReportRows(transaction, session.YearId, code, withSubUnits);
    // The count includes the parent itself, so 1 means that no sub-unit is left and the parent is
    // a leaf again. It must run after the delete and on the transaction's connection to see the
    // rows gone. Departments have no parent to update.
    if (node.idClass > 1 && CountUnitsUnder(db, parent, session.Year) == 1)
        db->Exec("update Unit set IsLeaf=1 where UnitCode=? and CurYear=?", {parent, session.Year});
    transaction.Commit();
}

} // namespace

// Joins names as FullNameOf does for a sub-unit, but needs only the parent's code and no
// DerivedUnit.
QString FullNameBelow(TConnection db, int year, const QString &parentCode, const QString &name)
{
    const QVariant parent =
        db->Value("select Benelux from Unit where UnitCode=? and CurYear=?", {parentCode, year});
    const QString parentName = parent.toString();
    return name.isEmpty() ? parentName : parentName + QLatin1Char('/') + name;
}

// Returns the first problem found, with the page and, where one is given, the field to go to. The
// checks that need only the entry come before the one that looks for report data.
std::optional<EntryProblem> CheckInput(const TSession &session, const UnitEntry &entry)
{
    const QString dept = entry.deptText.trimmed();
    if (dept.isEmpty())
        return Problem(QStringLiteral("部委名称不能为空，请输入或选择！"), EntryPage::Main, EntryField::Dept);
    if (!entry.deptNames.contains(dept))
        return Problem(QStringLiteral("部委名称错误，请重新输入或选择！"), EntryPage::Main, EntryField::Dept);
    if (entry.unitCodeText.trimmed().isEmpty())
        return Problem(QStringLiteral("单位编码不能为空，请输入！"), EntryPage::Main, EntryField::UnitCode);
    if (!IsDigitsOnly(entry.unitCodeText))
        return Problem(QStringLiteral("单位编码只能为数字，请重新输入！"), EntryPage::Main,
                       EntryField::UnitCode);
    switch (CheckUnitNameText(entry.nameText)) {
    case NameProblem::Empty:
        return Problem(QStringLiteral("单位名称不能为空，请输入！"), EntryPage::Main, EntryField::UnitName);
    case NameProblem::ForbiddenCharacter:
        return Problem(ForbiddenNameCharactersMessage(), EntryPage::Main, EntryField::UnitName);
    case NameProblem::TooLong:
        return Problem(QStringLiteral("单位名称长度不能超过100个字，请修改！"), EntryPage::Main,
                       EntryField::UnitName);
    case NameProblem::None:
        break;
    }
    if (!entry.hasType)
        return Problem(QStringLiteral("单位性质不能为空，请选择！"), EntryPage::Main, EntryField::UnitType);
    if (entry.provinceVisible && !entry.hasProvince)
        return Problem(QStringLiteral("省份（直辖市）不能为空，请选择！"), EntryPage::Main);
    // The phone number may stay empty here; it becomes compulsory below once the unit holds data.
    if (!entry.linkPhone.trimmed().isEmpty() && !IsPhoneText(entry.linkPhone))
        return Problem(PhoneCharactersMessage(), EntryPage::Auxiliary, EntryField::LinkPhone);
    // The remaining checks protect data the unit already has, and a unit being added has none yet.
    if (entry.mode == EditMode::Add)
        return std::nullopt;

    if (UnitDataPresence(session, entry.node.unitCode.trimmed(), false) == DataPresence::None)
        return std::nullopt;
    const bool wasCapital = entry.node.isAtBJ;
    if (entry.provinceVisible) {
        // Once data exists, a unit may move neither into the capital nor out of it, while a change
        // between two other provinces passes.
        const bool capital = entry.provinceName.trimmed() == kCapitalProvinceName;
        if (capital && !wasCapital)
            return Problem(QStringLiteral("本单位存在业务数据，省份（直辖市）不能选北京市！"),
                           EntryPage::Main);
        if (!capital && wasCapital)
            return Problem(QStringLiteral("本单位存在业务数据，省份（直辖市）不能修改！"), EntryPage::Main);
    }
    // A unit with data needs all six of these entries filled, though a unit without data may leave
    // them blank.
    for (const QString &field : {entry.principal, entry.personnel, entry.hndlePrincipal, entry.linkPerson,
                                 entry.linkPhone, entry.address})
        if (field.trimmed().isEmpty())
            return Problem(QStringLiteral("本单位存在业务数据，辅助信息请填写完整！"), EntryPage::Auxiliary);
    return std::nullopt;
}

std::optional<QString> SubUnitRefusal(const TSession &session, const QString &parentCode)
{
    // Only the parent's own rows count here, not those of units below it, and every answer other
    // than None refuses.
    if (UnitDataPresence(session, parentCode, false) == DataPresence::None)
        return std::nullopt;
    return QStringLiteral("该单位已经使用，不能增加下级单位！");
}

UnitOutcome SaveUnit(const TSession &session, const UnitEntry &entry)
{
    if (entry.mode == EditMode::Add)
        return AddUnit(session, entry);
    if (entry.mode == EditMode::Modify)
        return ModifyUnit(session, entry);
    // Any other mode changes nothing and returns a default outcome.
    return UnitOutcome{};
}

DeletePlan PlanDelete(const TSession &session, const UnitNode &node)
{
    DeletePlan plan;
    plan.node = node;
    if (!node.IsUnit()) {
        plan.refusal = Refused(QStringLiteral("请选择单位！"));
        return plan;
    }
    const QString code = node.unitCode.trimmed();
    // Here the units below count too, because they would be deleted along with this one.
    if (UnitDataPresence(session, code, true) == DataPresence::Present) {
        plan.refusal = Refused(QStringLiteral("该单位或者下级单位已经使用，不允许删除！"));
        return plan;
    }
    const int units = CountUnitsUnder(session.SystemDb, code, session.Year);
    // The count includes the unit itself, so 1 means it stands alone and 2 or more means it has
    // sub-units. The flag picks the question and later decides whether RemoveUnits takes the whole
    // subtree.
    plan.withSubUnits = units >= 2;
    plan.question = plan.withSubUnits ? QStringLiteral("该单位已经有下级单位，是否一起删除?")
                                      : QStringLiteral("确认要删除该单位吗？");
    return plan;
}

UnitOutcome CarryOutDelete(const TSession &session, const DeletePlan &plan)
{
    // A refused plan hands back its refusal and deletes nothing, even if the caller carries it out
    // regardless.
    if (plan.refusal)
        return *plan.refusal;
    try {
        RemoveUnits(session, plan.node, plan.withSubUnits);
    } catch (const AppError &error) {
        return Failed(QStringLiteral("单位删除失败！请稍后再试。"), error.message());
    }
    return UnitOutcome{true, QStringLiteral("单位删除成功！"), false};
}

} // namespace units
