/*
 * Holds the constant tables that describe tree queries, pick lists, query operators and
 * identity-card checks, plus two small lookups over them. The tables are function-local statics:
 * they are built on the first call and handed out by const reference, so they can be used during
 * start-up and callers share one copy that stays valid while the program runs. Several tables are
 * tied together by position or by column name, not by a type, so a change to one often needs the
 * same change in its partner.
 */
#include "core/Vocabulary.h"

// KeyField, CaptionField and LevelField name result columns, so an alias in the SQL must change
// together with them. For kind 4, three departments and two years give six pairs; the left join
// keeps a pair that matches no unit, and coalesce then falls back to the department's code and
// name.
const std::array<TTreeKindSpec, 5> &TreeKindSpecs()
{
    // Kind 1 carries the placeholder [years.CurYear], replaced by the current
    // year when the tree is built. Kind 4 lists every department of every
    // year with its units; a department without units gives one level-1 row.
    static const std::array<TTreeKindSpec, 5> specs = {{
        {QStringLiteral("select * from years "), "CurYear", "CurYear", QStringLiteral("年"), ""},
        {QStringLiteral("select reportm.Id,reportm.YearId,reportm.Caption,reportm.ShowStr,reportm.RepNum,"
                        "reportm.RepType,reportm.BudgetType,reportm.TableName,reportm.Unittype,"
                        "[years.CurYear],reportm.IsPack,reportm.IsApply,reportm.RowNum,reportm.ColNum,"
                        "reportm.StartRow,reportm.MoneyUnit,reportm.TotalType,reportm.TotalShowCol,"
                        "reportm.TailRow,AdaptScope from reportm "),
         "RepNum", "ShowStr", "", ""},
        {QStringLiteral("select * from unit "), "UnitCode", "Name", "", "IDClass"},
        {QStringLiteral("select etp.En_Code,etp.Name,etp.Level+1 as ELevel from Enterprise etp"), "En_Code",
         "Name", "", "ELevel"},
        {QStringLiteral(
             "SELECT coalesce(ss.UnitCode,ss.dept_code) AS UCode, coalesce(ss.Name,ss.dept_name) AS UName,"
             " coalesce(ss.IDClass,1) AS theLevel, ss.CYear as CurYear, ss.* FROM ("
             "SELECT q.Id as id, c.dept_code, c.dept_name, q.Id AS UnitId, c.d_year as CYear,"
             " q.UnitTypeCode, q.UnitCode, q.Name, q.UnitTypeName, q.ParenCode, q.Benelux, q.IsDept,"
             " q.IDClass FROM (SELECT d.*, y.curyear as d_year FROM dept AS d, Years AS y) AS c"
             " left join Unit as q on c.id=q.Dept_id and c.d_year=q.curyear) AS ss"),
         "UCode", "UName", "", "theLevel"},
    }};
    return specs;
}

// The position is the tree kind, as in TreeKindSpecs, and the names include aliases made there,
// such as ELevel for kind 3 and UCode for kind 4.
const std::array<QString, 5> &TreeNodeFields()
{
    static const std::array<QString, 5> fields = {
        QStringLiteral("Id|CurYear"),
        QStringLiteral(
            "Id|YearId|CurYear|RepNum|ShowStr|RepType|Caption|IsApply|IsPack|RowNum|ColNum|StartRow|"
            "MoneyUnit|TotalType|TotalShowCol|TableName|TailRow|BudgetType"),
        QStringLiteral(
            "Id|CurYear|UnitTypeCode|UnitCode|Name|UnitTypeName|Dept_Code|ParenCode|Benelux|IsDept|"
            "IDClass|IsAtBJ|ProCode"),
        QStringLiteral("En_Code|Name|ELevel"),
        QStringLiteral("Id|CurYear|UnitTypeCode|UCode|UName|UnitTypeName|Dept_Code|ParenCode|Benelux|IsDept|"
                       "theLevel"),
    };
    return fields;
}

QStringList TreeNodeFieldList(int kind)
{
    // A kind outside 0 to 4 gives an empty list instead of reading past the array.
    if (kind < 0 || kind >= int(TreeNodeFields().size()))
        return {};
    // Kind 3 gives En_Code, Name, ELevel at positions 0, 1 and 2.
    return TreeNodeFields()[kind].split('|');
}

bool IsYesNoNodeField(const QString &field)
{
    static const QStringList yesNo = {"IsApply", "IsPack", "IsDept", "IsAtBJ", "IsLeaf"};
    // The whole name must match, whatever its case: "isdept" does, "Dept" does not.
    return yesNo.contains(field, Qt::CaseInsensitive);
}

const std::vector<TCaptionField> &UnitInfoFields()
{
    static const std::vector<TCaptionField> fields = {
        {QStringLiteral("部委编码"), "Dept_Code"},
        {QStringLiteral("部委名称"), "dept_name"},
        {QStringLiteral("单位类型编码"), "UnitTypeCode"},
        {QStringLiteral("单位类型名称"), "UnitTypeName"},
        {QStringLiteral("单位编码"), "UnitCode"},
        {QStringLiteral("单位名称"), "Name"},
        {QStringLiteral("单位地址"), "Address"},
        {QStringLiteral("联系人"), "LinkPerson"},
        {QStringLiteral("单位负责人"), "Principal"},
        {QStringLiteral("单位经办负责人"), "HndlePrincipal"},
        {QStringLiteral("单位人事负责人"), "PersonnelPrincipal"},
        {QStringLiteral("是否在京"), "IsAtBJ"},
    };
    return fields;
}

const std::vector<TCaptionField> &EnumTables()
{
    static const std::vector<TCaptionField> tables = {
        {QStringLiteral("标准职务"), "StandardDuty"},
        {QStringLiteral("职务"), "Duty"},
    };
    return tables;
}

// Runs parallel to EnumTables: entry 0 belongs to StandardDuty and entry 1 to Duty, so both lists
// must grow in the same order. Within an entry, captions and fields pair up by position too.
const std::vector<TCaptionField> &EnumFields()
{
    static const std::vector<TCaptionField> fields = {
        {QStringLiteral("sd编码|sd名称"), "SD_Code|SD_Name"},
        {QStringLiteral("d名称"), "D_Name"},
    };
    return fields;
}

// The index is the level number: 0 is the base level, 3 gives 三级.
const std::array<QString, 11> &LevelNames()
{
    static const std::array<QString, 11> names = {
        QStringLiteral("基层"), QStringLiteral("一级"), QStringLiteral("二级"), QStringLiteral("三级"),
        QStringLiteral("四级"), QStringLiteral("五级"), QStringLiteral("六级"), QStringLiteral("七级"),
        QStringLiteral("八级"), QStringLiteral("九级"), QStringLiteral("十级"),
    };
    return names;
}

const std::vector<TCaptionField> &RelationOps()
{
    // "Not less than" is stored as >= and "not greater than" as <=.
    static const std::vector<TCaptionField> ops = {
        {QStringLiteral("等于"), "="},      {QStringLiteral("不等于"), "<>"},
        {QStringLiteral("小于"), "<"},      {QStringLiteral("大于"), ">"},
        {QStringLiteral("不小于"), ">="},   {QStringLiteral("不大于"), "<="},
        {QStringLiteral("类似于"), "LIKE"},
    };
    return ops;
}

const std::vector<TCaptionField> &ConnectOps()
{
    static const std::vector<TCaptionField> ops = {
        {QStringLiteral("并且"), "AND"},
        {QStringLiteral("或者"), "OR"},
    };
    return ops;
}

// Weight i is 2^(17-i) modulo 11, the last being for the check character itself.
const std::array<int, 18> &IdCardWeights()
{
    static const std::array<int, 18> weights = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2, 1};
    return weights;
}

// Indexed by the weighted sum of the first 17 digits modulo 11: remainder 0 gives 1, remainder 2
// gives x. The x is lower case, so a number typed with X needs a comparison that ignores case.
const QString &IdCardCheckChars()
{
    static const QString chars = QStringLiteral("10x98765432");
    return chars;
}
