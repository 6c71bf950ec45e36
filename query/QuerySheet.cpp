/*
 * Loads a report's template into the sheet and fills it with one unit's rows or with sums over
 * several units. A TcbData record from the list or the single read goes to LoadSelectedReport,
 * which sets the connection, report id, table and formats that RunReportSheetQuery depends on and
 * so has to run first. The query then either loads stored rows through the inherited LoadUnitData
 * or sums a fixed-row report in fillFixedSums, narrowed by unitFilter. UnitTreeSQL stands apart
 * from the sheet and builds the statement for choosing units.
 */
#include "query/QuerySheet.h"

#include "core/Database.h"
#include "core/FieldTypes.h"
#include "core/Reference.h"
#include "entry/Summary.h"
#include "platform/AppError.h"
#include "platform/sheet/TCell5.h"
#include "templates/Render.h"
#include "templates/Tags.h"

#include <QHash>

namespace
{

// Expects the query to stand on a record. The code-like texts are trimmed because they are later
// compared whole, as AdaptScope is with "0".
TcbData reportFromRow(const TAdoQuery &q)
{
    TcbData r;
    r.Id = q.AsString("Id");
    r.RepType = q.AsString("RepType").trimmed();
    r.ShowStr = q.AsString("ShowStr");
    r.RepNum = q.AsString("RepNum");
    r.UnitType = q.AsString("UnitType").trimmed();
    r.TotalType = q.AsString("TotalType").trimmed();
    r.TableName = q.AsString("TableName");
    r.TotalShowCol = q.FieldByName("TotalShowCol").toInt();
    r.MoneyUnit = q.FieldByName("MoneyUnit").toInt();
    r.StartRow = q.FieldByName("StartRow").toInt();
    r.TailRow = q.FieldByName("TailRow").toInt();
    r.AdaptScope = q.AsString("AdaptScope").trimmed();
    return r;
}

} // namespace

QList<TcbData> LoadReportList(TConnection db, int yearId, int budgetType, const QString &unitType)
{
    QString sql = QStringLiteral("select * from ReportM where YearId=? and BudgetType=? and RepType<>2 and "
                                 "IsApply<>0");
    QVariantList params{yearId, budgetType};
    // Budget types other than 1 see only part of the reports. This condition has no placeholder,
    // so the parameter list stays in step.
    if (budgetType != 1)
        sql += QStringLiteral(" and (AdaptScope=1 or PageNum>10)");
    // An empty type or "0" means no restriction. With a given type, reports marked '0' stay in the
    // list beside those of that type.
    if (!unitType.isEmpty() && unitType != QStringLiteral("0")) {
        sql += QStringLiteral(" and (UnitType='0' or UnitType=?)");
        params << unitType;
    }
    sql += QStringLiteral(" order by RepNum");
    TAdoQuery q(db);
    q.Open(sql, params);
    QList<TcbData> reports;
    for (; !q.Eof(); q.Next())
        reports << reportFromRow(q);
    return reports;
}

// Looks up by Id alone, without the filters of LoadReportList, so it also finds reports that the
// list leaves out. Text that is not a number becomes Id 0.
std::optional<TcbData> ReadQueryReport(TConnection db, const QString &reportId)
{
    TAdoQuery q(db);
    q.Open(QStringLiteral("select * from ReportM where Id=?"), {reportId.toLongLong()});
    if (q.IsEmpty())
        return std::nullopt;
    return reportFromRow(q);
}

TQuerySheet::TQuerySheet(TCell5 &cell, const TSession &session) : TEntrySheet(cell, session) {}

// Takes over the report's data, then loads the template and reads the columns from it. The
// decimals depend on the money unit and the float format on the decimals, so these assignments
// keep their order.
void TQuerySheet::LoadSelectedReport(const TcbData &report, TConnection db, int budgetType)
{
    Report = report;
    FDb = db;
    FBudgetType = BudgetTypeFromStored(budgetType);
    FReportId = report.Id.toInt();
    FRepType = report.RepType.toInt();
    FTableName = report.TableName;
    FMoneyUnit = report.MoneyUnit;
    FTotalType = report.TotalType;
    FTotalShowCol = report.TotalShowCol;
    FDecimals = GetDecimalPlaces(FMoneyUnit);
    FFloatFormat = MakeFloatFormat(FDecimals);
    FResultRows = 0;
    int first = 1;
    try {
        // A false return is turned into an exception inside the try block, so both kinds of
        // failure reach the handler.
        if (!LoadReportToCell(Cell, FReportId, false, first, FStartRow, FTailRow, nullptr, FYear, FBudgetType,
                              FDb, Cell.GetCurrentSheet()))
            throw AppError(QStringLiteral("报表信息错误！请稍后再试。"));
    } catch (const AppError &) {
        // Empties the workbook so that no partly loaded template stays on screen, then passes the
        // error on to the caller.
        Cell.ResetWorkbook();
        throw;
    }
    FFirstDataRow = FStartRow;
    // The tail row itself is not data: start row 5 and tail row 20 make 19 the last data row.
    // Other reports begin with a single data row until a query supplies more.
    FLastDataRow = FRepType == kFixedReport ? FTailRow - 1 : FStartRow;
    readColumns();
    prepareSheet();
}

// Called after the template is loaded and again after each query, since fillFixedSums loads the
// template anew and the settings have to be applied to that sheet too.
void TQuerySheet::prepareSheet()
{
    Cell.SetSheetEditMode(Cell.GetCurrentSheet(), 2);
    SetBrowseLayout();
}

void TQuerySheet::RunReportSheetQuery(const TQueryTarget &target, int year)
{
    // Both are emptied first so that nothing of the previously shown unit remains when the root is
    // queried.
    FUnitRecord.clear();
    FUnitIds.clear();
    if (!target.UnitId.isEmpty())
        FUnitIds << target.UnitId.toLongLong();
    if (!target.UnitId.isEmpty()) {
        ReadUnitRecord();
        // A head or tail cell bound to the unit's name shows its code too.
        FUnitRecord.insert(QStringLiteral("name"), UnitFieldText(QStringLiteral("UnitCode")) + u' ' +
                                                       UnitFieldText(QStringLiteral("Name")));
        FUnitCodes = QStringList{UnitFieldText(QStringLiteral("UnitCode"))};
        FUnitAtBJ = UnitFieldText(QStringLiteral("IsAtBJ"));
    } else {
        // The root stands for every first-level unit chosen.
        TAdoQuery units(FSystemDb);
        QStringList names;
        for (const QString &code : target.Codes) {
            units.Open(QStringLiteral("select Name from Unit where CurYear=? and UnitCode=?"), {year, code});
            // A code without a unit record in that year still appears, followed by a blank and no
            // name. The entries are joined with commas, as in "001 North,002 South".
            names << code + u' ' + (units.IsEmpty() ? QString() : units.Fields(0).toString());
        }
        FUnitRecord.insert(QStringLiteral("name"), names.join(u','));
        FUnitRecord.insert(QStringLiteral("unitcode"), target.Codes.join(u','));
    }

    // Lower case makes the table prefix tests below independent of how the name is stored.
    const QString table = FTableName.toLower();
    if (FRepType == kListReport) {
        // A list report needs one selected unit. Stopping here also means that the branches below
        // can use the unit record read above.
        if (target.UnitId.isEmpty())
            throw AppError(QStringLiteral("请选择叶节点！"));
        if (FBudgetType == TBudgetType::FinalAccounts && Report.AdaptScope != QStringLiteral("0") &&
            (table.startsWith(QStringLiteral("fujiantwo")) ||
             table.startsWith(QStringLiteral("fujianthree")))) {
            // The second and third attachments of the final accounts show one summed row per unit.
            FUnitCodes = target.Codes;
            // Set together with the unit codes before the statement is built, because
            // ListSummaryStatement receives this sheet and not the target.
            FHeadTailText = UnitFieldText(QStringLiteral("name"));
            const TSqlPart statement = ListSummaryStatement(*this);
            LoadUnitData(statement.Sql, statement.Params);
        } else {
            LoadUnitData();
        }
        FResultRows = FRowCount;
    } else if (target.UnitIsLeaf && target.Conditions.isEmpty() && target.Provinces.isEmpty() &&
               !(FBudgetType == TBudgetType::FinalAccounts &&
                 table.startsWith(QStringLiteral("fujianone")))) {
        // Stored rows are shown directly only for a leaf with no condition or province to apply.
        // Final accounts tables of the first attachment are left to the summing branch, which
        // draws on two tables.
        LoadUnitData();
        FResultRows = FRowCount;
    } else {
        fillFixedSums(target, year);
    }
    prepareSheet();
}

// Builds a condition whose parameters stand in the order of their placeholders. It starts with "1"
// so that every part can be added with "and", and is still valid when no part is.
TSqlFragment TQuerySheet::unitFilter(const TQueryTarget &target, int year) const
{
    TSqlFragment where{QStringLiteral("1"), {}};
    if (!target.Provinces.isEmpty()) {
        where.Sql +=
            QStringLiteral(" and UnitCode in (select UnitCode from Unit where CurYear=? and ProCode in "
                           "(select ProCode from Province where ProName in (%1)))")
                .arg(QStringList(target.Provinces.size(), QStringLiteral("?")).join(u','));
        where.Params << year;
        for (const QString &p : target.Provinces)
            where.Params << p;
    }
    const TMatchingUnits matching =
        MatchingUnitCodes(FDb, target.Conditions, FReportId, FRepType, FTableName);
    // No conditions and no matching unit are different cases: the first leaves the filter open,
    // the second adds "and 0" so that no row is summed.
    if (matching.HasConditions) {
        if (matching.Codes.isEmpty()) {
            where.Sql += QStringLiteral(" and 0");
        } else {
            where.Sql += QStringLiteral(" and trim(UnitCode) in (%1)")
                             .arg(QStringList(matching.Codes.size(), QStringLiteral("?")).join(u','));
            for (const QString &code : matching.Codes)
                where.Params << code;
        }
    }
    return where;
}

// Reloads the template, sums the amounts per row in one statement and writes the results cell by
// cell. The select list is RowNum, then captions, then sums, and the reading code below relies on
// exactly that order.
void TQuerySheet::fillFixedSums(const TQueryTarget &target, int year)
{
    // The fresh template removes values and cell settings written by an earlier query.
    int first = 1;
    if (!LoadReportToCell(Cell, FReportId, false, first, FStartRow, FTailRow, nullptr, FYear, FBudgetType,
                          FDb, Cell.GetCurrentSheet()))
        throw AppError(QStringLiteral("报表信息错误！请稍后再试。"));
    readColumns();
    FillUnitFields();
    FRowCount = FResultRows = FTailRow - FStartRow;
    FFirstDataRow = FStartRow;
    FLastDataRow = FTailRow - 1;

    // Amounts are summed; caption columns show the units' caption of the row.
    QStringList select{QStringLiteral("RowNum")};
    QVector<int> summed, captions;
    // Sheet columns count from 1 and FColumns from 0, hence c - 1 throughout. Columns without a
    // field name cannot be selected, and those neither fixed nor numeric are not read from the
    // table.
    for (int c = 1; c <= FColumns.size(); ++c) {
        const TColumnInfo &info = FColumns[c - 1];
        if (info.FName.isEmpty())
            continue;
        if (info.IsFiexedCol)
            captions << c;
        else if (isNumberType(info.FieldType))
            summed << c;
    }
    for (int c : captions)
        select << QStringLiteral("max(%1)").arg(QuoteIdentifier(FColumns[c - 1].FName));
    // SQLite's total() gives 0.0 for a group with only nulls, where sum() would give null.
    for (int c : summed)
        select << QStringLiteral("total(%1)").arg(QuoteIdentifier(FColumns[c - 1].FName));
    // A table name cannot be bound as a parameter and becomes part of the SQL text, so a malformed
    // one stops the query here.
    if (!IsValidIdentifier(FTableName))
        throw AppError(QStringLiteral("报表数据表名不正确：") + FTableName);
    // The chosen subtrees of the report's table, or of both tables of the
    // first attachment of the final accounts.
    FUnitCodes = target.Codes;
    // The inner select must supply RowNum and UnitCode as well as the values, since the outer
    // statement groups by the one and filters by the other.
    QStringList branch{QStringLiteral("RowNum"), QStringLiteral("UnitCode")};
    for (int c : captions + summed)
        branch << QuoteIdentifier(FColumns[c - 1].FName);
    const TSqlPart source = SummarySource(*this, true, branch);
    const TSqlFragment where = unitFilter(target, year);
    TAdoQuery sums(FDb);
    // The source's parameters come first because its placeholders precede those of the filter. The
    // multi-argument arg() replaces all markers in one pass, so a "%1" inside an inserted text is
    // left alone.
    sums.Open(QStringLiteral("select %1 from (%2) where %3 group by RowNum")
                  .arg(select.join(u','), source.Sql, where.Sql),
              source.Params + where.Params);
    QHash<int, QVariantList> byRow;
    for (; !sums.Eof(); sums.Next())
        byRow.insert(sums.Fields(0).toInt(), sums.Row());

    // A leaf shows what its edit conditions let it enter; a parent shows every sum but those of
    // cells nobody enters or calculates.
    const bool leaf = target.UnitIsLeaf && !target.UnitId.isEmpty();
    for (int row = FStartRow; row < FTailRow; ++row) {
        const auto found = byRow.constFind(row);
        for (int c = 1; c <= FColumns.size(); ++c) {
            const TColumnInfo &info = FColumns[c - 1];
            // Text columns that are not fixed show a running number: row 7 with start row 5 shows
            // 3.
            if (!info.FName.isEmpty() && !info.IsFiexedCol && info.FieldType == kFieldText)
                Cell.SetCellString(c, row, -1, QString::number(row - FStartRow + 1));
        }
        for (int i = 0; found != byRow.constEnd() && i < captions.size(); ++i) {
            const QString caption = found.value().value(1 + i).toString();
            // An empty caption is not written, so the template's own text stays in the cell.
            if (!caption.isEmpty())
                Cell.SetCellString(captions[i], row, -1, caption);
        }
        for (int i = 0; i < summed.size(); ++i) {
            const int c = summed[i];
            // Done before the tag is read below. The root has no single unit to apply conditions
            // for, so its cells are judged by the tag as loaded.
            if (!target.UnitId.isEmpty())
                ApplyEditCondition(c, row);
            const TagItems items(Cell.GetCellTag(c, row));
            const QString editType = items.Item(kTagEditType).trimmed();
            bool show = false;
            if (leaf) {
                const QString editable = items.Item(kTagEditable);
                show = editType.isEmpty() || editable == kTrue ||
                       (editable == kFalse && items.Item(kTagIsCanculate) == kTrue) ||
                       editType == QStringLiteral("3") || editType == QStringLiteral("4") ||
                       editType == QStringLiteral("5");
            } else {
                show = editType != QStringLiteral("0");
            }
            if (!show)
                continue;
            // A row without any source record is blanked, which keeps it distinct from a row whose
            // sum is 0.
            if (found == byRow.constEnd()) {
                Cell.SetCellString(c, row, -1, QString());
                continue;
            }
            // Skips RowNum and the captions: with two captions the second sum is at index 1 + 2 +
            // 1 = 4.
            const double value = found.value().value(1 + captions.size() + i).toDouble();
            if (FColumns[c - 1].FieldType == kFieldInteger) {
                Cell.SetCellDecimals(c, row, -1, 0);
                // The sum arrives as a double even for an integer column, so it is rounded to a
                // whole number, halves away from zero.
                Cell.SetCellDouble(c, row, -1, double(qRound64(value)));
            } else {
                Cell.SetCellDataType(c, row, -1, sheet::DataNumber);
                Cell.SetCellDecimals(c, row, -1, FDecimals);
                Cell.SetCellDouble(c, row, -1, FormatFloat(value));
            }
            // Sums over units are not entries of one unit, so the cell is locked against typing.
            Cell.SetCellInputMode(c, row, -1, sheet::InputLocked);
            Cell.SetCellAlign(c, row, -1, 2);
        }
    }
    Cell.RedrawAll();
}

// Without a type or province filter one statement gives the subtree and the units above it. With a
// filter the leaves are chosen first and passed to UnitsWithAncestors, because type and province
// are tested on leaves only.
TSqlFragment UnitTreeSQL(const QString &unitCode, const QString &unitType, const QStringList &provinces,
                         int year)
{
    const QString code = unitCode.trimmed();
    TSqlFragment subtree;
    if (!code.isEmpty()) {
        const TSqlPart range = UnitCodeCondition({code});
        subtree = {range.Sql, range.Params};
    } else {
        subtree.Sql = QStringLiteral("1");
    }
    const bool oneType = !unitType.isEmpty() && unitType != QStringLiteral("0");
    TSqlFragment tree;
    if (!oneType && provinces.isEmpty()) {
        // instr(?, UnitCode)=1 finds units whose code is a prefix of the given one: for "001002"
        // it adds the parent "001". The code is bound twice, after the subtree's own parameters.
        tree.Sql = QStringLiteral("select * from Unit where CurYear=? and (%1 or (IsLeaf=0 and ?<>'' and "
                                  "instr(?, UnitCode)=1)) order by UnitCode")
                       .arg(subtree.Sql);
        tree.Params = QVariantList{year} + subtree.Params + QVariantList{code, code};
        return tree;
    }
    QString leaves =
        QStringLiteral("select UnitCode from Unit where CurYear=? and %1 and IsLeaf<>0").arg(subtree.Sql);
    QVariantList params = QVariantList{year} + subtree.Params;
    if (oneType) {
        leaves += QStringLiteral(" and UnitTypeCode=?");
        params << unitType;
    }
    if (!provinces.isEmpty()) {
        leaves += QStringLiteral(" and ProCode in (select ProCode from Province where ProName in (%1))")
                      .arg(QStringList(provinces.size(), QStringLiteral("?")).join(u','));
        for (const QString &p : provinces)
            params << p;
    }
    return UnitsWithAncestors(leaves, params, year);
}
