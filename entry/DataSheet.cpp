/*
 * Fills a report's sheet from its template and from the stored rows of one unit, or of a summary
 * statement, and then unlocks, extends and recalculates it for entry. SelectReport and SelectUnit
 * only set fields; LoadUnitData does the work: it places the template, fills the unit's own
 * fields, parses the column tags into FColumns, writes the rows and stores the result per sheet in
 * FSheets. Nearly every other method relies on the row bounds and FColumns of that load, so it
 * must come first. Cell tags carry the state between steps: row 0 describes columns, column 0
 * holds record Ids, and the cells of a fixed report hold their edit rules and formula.
 */
#include "entry/DataSheet.h"

#include "core/FieldTypes.h"
#include "core/Public.h"
#include "core/Reference.h"
#include "core/Session.h"
#include "core/TreeBuilder.h"
#include "entry/FormulaEngine.h"
#include "platform/AppError.h"
#include "platform/sheet/TCell5.h"
#include "templates/Render.h"
#include "templates/Tags.h"

#include <QHash>
#include <QRegularExpression>
#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
// fillListRow and FillFixedRows write these two texts into yes/no cells, and the choice list below
// offers the same two, so a loaded value is one of its own cell's choices.
const QString kYes = QStringLiteral("是");
const QString kNo = QStringLiteral("否");
// Each choice ends with a line break, the last one too, which is the form LoadChoiceList builds
// for quoted tables.
const QString kYesNoChoices = QStringLiteral("是\r\n否\r\n");

// Items of a cell tag as a list of at least `count` entries.
QStringList TagList(const QString &tag, int count)
{
    // An empty tag gives an empty list, where split alone would give one empty item.
    // ApplyEditCondition asks for a count of 0 and relies on this to tell an untagged cell.
    QStringList items = tag.isEmpty() ? QStringList() : tag.split(u'|');
    while (items.size() < count)
        items << QString();
    return items;
}

// The index counts from 1, as the kTag constants do. An item beyond the end of a short tag reads
// as empty text instead of failing.
QString Item(const QStringList &items, int index)
{
    return items.value(index - 1);
}

// Counts the characters after the first point of a number mask: "0.00" has size 4 and its point at
// 1, so 4 - 1 - 1 = 2. A mask without a point means whole numbers.
int FloatFormatDecimals(const QString &format)
{
    const int point = format.indexOf(u'.');
    return point < 0 ? 0 : int(format.size()) - point - 1;
}

// The terms of a formula of cell names joined by "+" and "-".
QStringList FormulaTerms(const QString &formula)
{
    // Splitting drops the signs, so "b5 + C5-D5" becomes B5, C5, D5. That is enough to ask which
    // cells a formula names; EvalSumFormula does its own scan because it needs the signs.
    static const QRegularExpression separators(QStringLiteral("[+\\-]"));
    QStringList terms = formula.trimmed().split(separators);
    for (QString &t : terms)
        t = t.trimmed().toUpper();
    return terms;
}
} // namespace

// Leaves the databases and the budget type for the caller to set. RefreshQuotedCells builds such
// an instance to recalculate a sheet other than the current one.
TEntrySheet::TEntrySheet(TCell5 &cell, int year, int yearId) : Cell(cell), FYear(year), FYearId(yearId) {}
TEntrySheet::TEntrySheet(TCell5 &cell, const TSession &session)
    : Cell(cell), FBudgetType(session.BudgetType), FDb(session.YearDb()), FSystemDb(session.SystemDb),
      FYear(session.Year), FYearId(session.YearId)
{
}
TEntrySheet::~TEntrySheet() = default;

double TEntrySheet::FormatFloat(double value) const
{
    // The mask's places, rounded like every other amount of the program, so
    // what the sheet shows is what a save stores and what the formulas
    // compute from the same value (1.005 is 1.00 everywhere: the double
    // nearest it lies below).
    return RoundFloat(value, FloatFormatDecimals(FFloatFormat));
}

// Compares whole terms, so a change of B5 does not count as a change of B50. Terms are already in
// capitals, hence the same for the name.
bool TEntrySheet::FormulaRefersTo(const QString &formula, const QString &name)
{
    return FormulaTerms(formula).contains(name.toUpper());
}

QString TEntrySheet::ZeroReference(const QString &formula, const QString &name)
{
    // A reference is the whole name: B5 inside B50 or AB5 is not one.
    const QRegularExpression whole(
        QStringLiteral("(?<![A-Za-z0-9])%1(?![0-9])").arg(QRegularExpression::escape(name)),
        QRegularExpression::CaseInsensitiveOption);
    QString result = formula;
    // A zero in place of the name keeps the formula well formed: "B5+C5" without B5 becomes
    // "0+C5", and EvalSumFormula passes over a term of "0".
    result.replace(whole, QStringLiteral("0"));
    return result;
}

// Takes the report's settings from its tree node without touching the sheet. The start row set
// here is replaced by the one the template load reports.
void TEntrySheet::SelectReport(const TNodeData &node)
{
    FReportId = node.Value(kRepNodeId).toInt();
    FRepType = node.Value(kRepNodeRepType).trimmed().toInt();
    FRepYear = node.Value(kRepNodeCurYear);
    FRepCaption = node.Value(kRepNodeCaption);
    FTableName = node.Value(kRepNodeTableName);
    FMoneyUnit = node.Value(kRepNodeMoneyUnit).toInt();
    FTotalType = node.Value(kRepNodeTotalType).trimmed();
    FTotalShowCol = node.Value(kRepNodeTotalShowCol).toInt();
    // The decimals follow from the money unit and the mask from the decimals, so these lines keep
    // their order after FMoneyUnit. FormatFloat rounds by this mask.
    FDecimals = GetDecimalPlaces(FMoneyUnit);
    FFloatFormat = MakeFloatFormat(FDecimals);
    FStartRow = node.Value(kRepNodeStartRow).toInt();
    // Row bounds of the report selected before would point into the wrong rows, so they stay zero
    // until a load or RestoreSheetState sets them.
    FRowCount = FFirstDataRow = FLastDataRow = FEditFirst = FEditLast = 0;
}

// Makes the selection a single unit, or none when its Id is empty: both lists are cleared first,
// so nothing of an earlier selection remains.
void TEntrySheet::SelectUnit(const TEntryUnit &unit)
{
    FUnitIds.clear();
    if (!unit.Id.isEmpty())
        FUnitIds << unit.Id.toLongLong();
    FUnitCodes.clear();
    if (!unit.Code.isEmpty())
        FUnitCodes << unit.Code;
    FUnitName = unit.Name;
    FUnitType = unit.TypeCode;
    FUnitAtBJ = unit.AtBJ;
    // LoadUnitData reads the unit's record only when this is empty. Without the clear, the next
    // load would show the previous unit's fields and judge edit conditions by them.
    FUnitRecord.clear();
}

// Keeps the whole Unit row under lower-case field names, since UnitFieldText and the edit
// conditions look names up in lower case. A unit that is no longer stored raises an error.
void TEntrySheet::ReadUnitRecord()
{
    FUnitRecord.clear();
    TAdoQuery unit(FSystemDb);
    unit.Open(QStringLiteral("SELECT * FROM Unit WHERE ID=?"), {UnitId()});
    if (unit.Eof())
        throw AppError(QStringLiteral("单位不存在！"));
    const QStringList &names = unit.FieldNames();
    for (int i = 0; i < names.size(); ++i)
        FUnitRecord.insert(names[i].toLower(), NodeValueText(names[i], unit.Fields(i)));
    // Replaces the entry the loop made for this field through NodeValueText, so the department
    // name is kept as its plain stored text. It must follow the loop, which would otherwise
    // overwrite it.
    FUnitRecord.insert(QStringLiteral("dept_name"), unit.FieldByName(QStringLiteral("Dept_Name")).toString());
}

// An unknown field gives empty text here. ApplyEditCondition looks into FUnitRecord itself,
// because it has to tell an unknown field from an empty one.
QString TEntrySheet::UnitFieldText(const QString &field) const
{
    return FUnitRecord.value(field.trimmed().toLower()).toString();
}

// Gives a unit its rows in the tables of the year's applied fixed reports. A table that already
// has even one row of the unit is passed over, so a partly filled report is not completed here;
// FillFixedRows shows its absent rows as empty.
void TEntrySheet::CreateMissingFixedRows(TConnection db, int yearId, qint64 unitId, const QString &unitCode)
{
    TAdoQuery reports(db);
    reports.Open(
        QStringLiteral("SELECT Id, TableName FROM ReportM WHERE YearId=? AND IsApply<>0 AND RepType=0 "
                       "ORDER BY Id"),
        {yearId});
    if (reports.IsEmpty())
        return;
    // One transaction spans all the tables and is committed after the last one, so the unit does
    // not end up with rows for only some of its reports.
    TTransaction transaction(db);
    for (reports.First(); !reports.Eof(); reports.Next()) {
        const QString table = reports.Fields(1).toString();
        // This only asks whether a row exists, so LIMIT 1 lets the search stop at the first hit.
        if (db->Count(QStringLiteral("SELECT 1 FROM %1 WHERE UnitId=? LIMIT 1").arg(QuoteIdentifier(table)),
                      {unitId}) != 0)
            continue;
        InsertMissingFixedRows(db, reports.Fields(0).toInt(), table, unitId, unitCode);
    }
    transaction.Commit();
}

// ---- loading ---------------------------------------------------------------

void TEntrySheet::readColumns()
{
    // Column c of the sheet is entry c - 1. A column without a tag keeps a default entry instead
    // of being left out, which holds the indexes in step; its empty FName is what the filling
    // loops test to skip it.
    FColumns.clear();
    const int colCount = Cell.GetColCount();
    FColumns.resize(std::max(colCount - 1, 0));
    for (int c = 1; c < colCount; ++c) {
        const QString tag = Cell.GetCellTag(c, 0);
        if (tag.trimmed().isEmpty())
            continue;
        const ReportColumn rc = ParseColumnTag(tag);
        TColumnInfo &info = FColumns[c - 1];
        info.FName = rc.FName;
        info.EditType = rc.EditType;
        info.FieldType = rc.FieldType;
        info.ColNum = QString::number(rc.ColNum);
        info.Caption = rc.Caption;
        info.QuoteTable = rc.QuateTable;
        info.QuoteField = rc.QuateField;
        const TagItems items(tag);
        info.Font = items.Item(kColFont);
        info.FontStyle = items.Item(kColFontStyle);
        info.FontSize = items.Item(kColFontSize);
        info.Align = items.Item(kColAlign);
        info.SizeNum = rc.SizeNum;
        // Tests the tag item itself, because a blank one must give the default style 24 rather
        // than whatever number the parsed tag holds for it.
        info.DateStyle = items.Item(kColDateStyle).trimmed().isEmpty() ? 24 : rc.DateStyle;
        info.IsCheckOnce = rc.IsCheckOnce;
        info.IsFiexedCol = rc.IsFiexedCol;
        info.IsCanculate = rc.IsCanculate;
        info.IsQuate = rc.IsQuate;
        info.IsTotal = rc.IsTotal;
        // The formula is written with the names of the first data row, and the filling methods
        // later swap in their own row number. FStartRow must therefore be set before this method
        // runs.
        if (info.IsCanculate)
            info.Formula = GetColumnFormula(rc.Id, FStartRow).trimmed();
        // The choices are read once per load and kept with the column, so filling or adding rows
        // needs no further query. A quoted table other than Duty goes into StdDutyList, the same
        // split that StdDutyColumn makes.
        if (info.IsQuate && !info.QuoteTable.trimmed().isEmpty()) {
            const QString list = LoadChoiceList(FDb, info.QuoteTable, info.QuoteField);
            if (info.QuoteTable.compare(QStringLiteral("Duty"), Qt::CaseInsensitive) == 0)
                info.DutyList = list;
            else
                info.StdDutyList = list;
        }
    }
}

// Finds the column that quotes a table other than Duty, or 0. When several do, the last one wins;
// OpenListRows sorts by it, and the callers of the row fillers use it to decide how serial numbers
// are shown.
int TEntrySheet::StdDutyColumn() const
{
    int found = 0;
    for (int c = 1; c <= FColumns.size(); ++c) {
        const TColumnInfo &info = FColumns[c - 1];
        if (info.IsQuate && !info.QuoteTable.isEmpty() &&
            info.QuoteTable.compare(QStringLiteral("Duty"), Qt::CaseInsensitive) != 0)
            found = c;
    }
    return found;
}

// Takes the last automatic number column, which OpenListRows sorts by; FirstAutoNumberColumn takes
// the first. The two differ only for a report with more than one. Both return 0 for none, as sheet
// columns with data start at 1.
int TEntrySheet::AutoNumberColumn() const
{
    int found = 0;
    for (int c = 1; c <= FColumns.size(); ++c)
        if (FColumns[c - 1].FieldType == kFieldAutoNumber && !FColumns[c - 1].FName.isEmpty())
            found = c;
    return found;
}

int TEntrySheet::FirstAutoNumberColumn() const
{
    for (int c = 1; c <= FColumns.size(); ++c)
        if (FColumns[c - 1].FieldType == kFieldAutoNumber && !FColumns[c - 1].FName.isEmpty())
            return c;
    return 0;
}

// Reads the selected unit's rows in the order the sheet shows them: by standard duty code if the
// report has such a column, then by stored serial number, then by Id. With ids given, only those
// rows are read.
void TEntrySheet::OpenListRows(TAdoQuery &query, const QStringList &ids) const
{
    const QString table = QuoteIdentifier(FTableName);
    const int stdCol = StdDutyColumn();
    const int autoCol = AutoNumberColumn();
    // The values must follow the order of the question marks in the statement: the unit first,
    // then the ids.
    QVariantList params{UnitId()};
    QString where = QStringLiteral("t.UnitId=?");
    // Builds one placeholder per id, so three ids give "IN (?,?,?)" and the ids themselves travel
    // as parameters.
    if (!ids.isEmpty()) {
        where +=
            QStringLiteral(" AND t.Id IN (%1)").arg(QStringList(ids.size(), QStringLiteral("?")).join(u','));
        for (const QString &id : ids)
            params << id.toLongLong();
    }
    QStringList order;
    QString select = QStringLiteral("t.*");
    if (stdCol > 0) {
        // Rows whose duty names no standard duty sort with the empty ones
        // instead of vanishing: they are stored and the audit counts them.
        select +=
            QStringLiteral(", coalesce((SELECT min(s.SD_Code) FROM StandardDuty s WHERE s.SD_Name=t.%1), "
                           "99) AS PmStdCode")
                .arg(QuoteIdentifier(FColumns[stdCol - 1].FName));
        order << QStringLiteral("PmStdCode");
    }
    if (autoCol > 0)
        order << QStringLiteral("t.") + QuoteIdentifier(FColumns[autoCol - 1].FName);
    // Id comes last to settle ties, so rows with equal codes and numbers keep the same order from
    // one load to the next.
    order << QStringLiteral("t.Id");
    query = TAdoQuery(FDb);
    query.Open(QStringLiteral("SELECT %1 FROM %2 t WHERE %3 ORDER BY %4")
                   .arg(select, table, where, order.join(u',')),
               params);
}

// An empty sql loads the selected unit's own rows. A given one is a summary statement for a list
// report: its rows are streamed, and a total row is added whatever the report's total type says.
void TEntrySheet::LoadUnitData(const QString &sql, const QVariantList &params)
{
    int first = 1, startRow = 0, tailRow = 0;
    const int sheet = Cell.GetCurrentSheet();
    if (!LoadReportToCell(Cell, FReportId, false, first, startRow, tailRow, nullptr, FYear, FBudgetType, FDb,
                          sheet))
        throw AppError(QStringLiteral("报表信息错误！请稍后再试。"));
    FFirstCol = first;
    FStartRow = startRow;
    FTailRow = tailRow;
    // The record stays valid while the unit does, so loading several sheets of one unit reads it
    // once.
    if (FUnitRecord.isEmpty())
        ReadUnitRecord();
    // Runs while FTailRow is still the template's own. After the data rows go in, the foot lies
    // lower and the row ranges used there would no longer fit.
    FillUnitFields();
    if (FRepType != kCoverReport)
        readColumns();
    else
        FColumns.clear();
    // Cells are filled with calculation off. The list branch below switches it on again; a fixed
    // report stays in manual mode, where RecalcDependents works out its sums.
    Cell.SetCalcManaually(true);

    if (FRepType == kFixedReport) {
        // The tail row is the first row after the data: with start row 5 and tail row 12 there are
        // 7 rows, 5 to 11.
        FRowCount = FTailRow - FStartRow;
        FFirstDataRow = FStartRow;
        FLastDataRow = FTailRow - 1;
        // Filling comes before the formulas because it runs ApplyEditCondition, which settles for
        // this unit which cells are open, which are calculated and which lose their formula.
        // SetSheetFormulas reads those answers from the tags.
        FillFixedRows(FStartRow, false);
        SetSheetFormulas();
        Cell.SetProtectFormula(false);
    } else if (FRepType == kListReport) {
        // InsertFormattedRows adds the new rows to FRowCount when it works out the last data row,
        // so the count of an earlier load must not remain.
        FRowCount = 0;
        const bool given = !sql.isEmpty();
        FFirstDataRow = FStartRow;
        TAdoQuery query(FDb);
        if (given) {
            // A summary holds a row per unit of whole departments: its records
            // are not held as values beside the cells.
            FRowCount = streamListRows(sql, params);
        } else {
            OpenListRows(query);
            FRowCount = query.RecordCount();
            if (FRowCount > 0) {
                // Just the first row is formatted cell by cell; the others go in beneath it in a
                // single insertion.
                InsertFormattedRows(FStartRow, 1, true);
                if (FRowCount > 1)
                    Cell.InsertRow(FStartRow + 1, FRowCount - 1);
            }
        }
        // Replaces the bound InsertFormattedRows worked out for its single row: start row 5 and 3
        // records give 7. AddTotalRow sums between the bounds, so they are set before it. An empty
        // list keeps its start row as last row.
        FLastDataRow = FRowCount > 0 ? FStartRow + FRowCount - 1 : FStartRow;
        if (FTotalType == QStringLiteral("1") || given) {
            AddTotalRow(FRowCount);
            // InsertFormattedRows has already moved the tail by one, so 3 records add 2 more.
            // RecalcTotalRow takes the row above the tail for the total row and depends on this
            // count.
            if (FRowCount > 0)
                FTailRow += FRowCount - 1;
        } else if (FRowCount > 0) {
            // Without a total row the tail moves one row less: for 3 records, 1 by
            // InsertFormattedRows and 1 here.
            FTailRow += FRowCount - 2;
        }
        // A summary's rows were written by streamListRows; the unit's own rows are written now,
        // into the rows made above.
        if (!given)
            FillListRows(FStartRow, query, false, StdDutyColumn() > 0);
        if (given)
            Cell.SetCellString(3, 3, -1, FHeadTailText);
        // Waits until the values are in place. With calculation off, the sums set by AddTotalRow
        // have to be worked out explicitly.
        if (FTotalType == QStringLiteral("1") || given)
            RecalcTotalRow();
        Cell.SetCalcManaually(false);
    }

    // RefreshQuotedCells passes over sheets without this mark, since their saved bounds and
    // columns mean nothing yet. SaveSheetState follows once the bounds are final.
    if (sheet >= 0 && sheet < FSheets.size())
        FSheets[sheet].Loaded = true;
    SaveSheetState(sheet);
    Cell.SetSheetExportSwitch(sheet, 0);
    Cell.SetHideFormulaErrorInfo(true);
    SetBrowseLayout();
}

void TEntrySheet::SetBrowseLayout()
{
    Cell.SetWorkbookReadonly(true);
    Cell.SetPageFooter(QString(), QString(),
                       FRepType == kListReport ? QStringLiteral("第&P页/共&S页") : QString());
    Cell.ShowGridLines(0);
    Cell.SetAllowDragdrop(false);
    Cell.SetAllowExtend(false);
    if (FStartRow > 0) {
        // A list keeps its first two columns in view. A fixed report does so only when it has a
        // text column that is not a fixed one; otherwise one column is frozen.
        bool twoCols = FRepType == kListReport;
        if (FRepType == kFixedReport)
            for (const TColumnInfo &c : FColumns)
                twoCols = twoCols || (c.FieldType == kFieldText && !c.IsFiexedCol && !c.FName.isEmpty());
        Cell.FreezeHeaderRows(1, FStartRow - 1);
        Cell.FreezeLeadingCols(1, twoCols ? 2 : 1);
    }
    // On a cover the locked cells are white, so they do not stand out from the page.
    Cell.SetRdonlyCellColor(FRepType == kCoverReport ? 0xFFFFFF : kReadOnlyCellColor);
    Cell.RedrawAll();
}

// ---- filling ---------------------------------------------------------------

void TEntrySheet::FillUnitFields()
{
    // A tag on a cell outside the data rows names a field of the unit, whose text is written
    // there. Row 0 is left out, as its tags describe columns.
    const int colCount = Cell.GetColCount();
    const int rowCount = Cell.GetRowCount();
    const bool cover = FRepType == kCoverReport;
    const bool leaf = ParseYesNo(UnitFieldText(QStringLiteral("IsLeaf")));
    auto fill = [&](int firstRow, int lastRow) {
        for (int r = std::max(firstRow, 1); r <= lastRow && r < rowCount; ++r)
            for (int c = 1; c < colCount; ++c) {
                const QString field = Cell.GetCellTag(c, r).trimmed();
                if (field.isEmpty())
                    continue;
                QString text;
                // Only a cover composes texts: the department and the unit's name are shown with
                // their codes in front. On other reports each tag is simply looked up.
                if (!cover) {
                    text = UnitFieldText(field);
                } else if (field.toUpper() == QStringLiteral("DEPT_NAME")) {
                    text = UnitFieldText(QStringLiteral("Dept_Code")) + u' ' +
                           UnitFieldText(QStringLiteral("Dept_Name"));
                } else if (field.toUpper() == QStringLiteral("NAME")) {
                    text = UnitFieldText(QStringLiteral("UnitCode")) + u' ' +
                           UnitFieldText(QStringLiteral("Name"));
                } else if (leaf) {
                    // On the cover of a leaf unit, a tagged cell that is neither of the two names
                    // shows the unit's location, whatever field its tag names.
                    text = FUnitAtBJ.toUpper() == QStringLiteral("TRUE") ? QStringLiteral("在京")
                                                                         : QStringLiteral("京外");
                } else {
                    text = UnitFieldText(field);
                }
                Cell.SetCellString(c, r, -1, text);
            }
    };
    if (cover) {
        fill(1, rowCount - 1);
        return;
    }
    // The data rows between the two ranges are skipped because their tags are item lists, not
    // field names. For a list the foot starts one row before the tail row, and no data row has
    // been inserted yet.
    fill(1, FStartRow - 1);
    fill(FRepType == kListReport ? FTailRow - 1 : FTailRow, rowCount - 1);
}

// Writes record n to row fromRow + n - 1, so the query's order becomes the sheet's order. The
// caller must have made enough rows; none are inserted here.
void TEntrySheet::FillListRows(int fromRow, TAdoQuery &query, bool givenSql, bool hasStdDuty)
{
    int n = 0;
    for (query.First(); !query.Eof(); query.Next()) {
        ++n;
        fillListRow(fromRow + n - 1, n, query, givenSql, hasStdDuty);
        // A summary's rows are held twice otherwise: as values and as cells.
        query.ReleaseRow();
    }
}

// Reads the given rows again and leaves each one where it is, matching records by the Id tag in
// column 0. Rows without an Id are not stored yet and are passed over, and a row whose record is
// gone keeps its cells.
void TEntrySheet::RefillListRows(const QList<int> &rows)
{
    QHash<QString, int> rowOfId;
    QStringList ids;
    for (int r : rows)
        if (const QString id = Cell.GetCellTag(0, r).trimmed(); !id.isEmpty()) {
            rowOfId.insert(id, r);
            ids << id;
        }
    if (ids.isEmpty())
        return;
    TAdoQuery query(FDb);
    OpenListRows(query, ids);
    const bool hasStdDuty = StdDutyColumn() > 0;
    // The caller may be in either calculation mode, so the one found is put back instead of a
    // fixed one.
    const bool manual = Cell.CalcManaually();
    Cell.SetCalcManaually(true);
    for (query.First(); !query.Eof(); query.Next()) {
        // An Id that is not in the map yields 0, which the next test rejects.
        const int row = rowOfId.value(query.FieldByName(QStringLiteral("Id")).toString());
        if (row > 0)
            fillListRow(row, row - FStartRow + 1, query, false, hasStdDuty);
    }
    Cell.SetCalcManaually(manual);
}

namespace
{
// A summary's records packed one after another while its statement steps:
// per field a kind and its value (a number's 8 bytes, a text's length and
// UTF-8), a text equal to the previous one stored once.
enum PackedKind : char {
    kPackedNull,
    kPackedInteger,
    kPackedReal,
    kPackedText,
    kPackedBlob,
    kPackedSameText
};

// Works as a queue with no marks between records: next() must be called in exactly the order, and
// no more often, than add() was. Adding has to be over before reading starts, since reading frees
// blocks that lastText may still point into.
class PackedRecords
{
public:
    void add(sqlite3_stmt *st, int i)
    {
        // A negative index stands for a column the statement lacks and is packed as null, so the
        // reader still finds one entry per add.
        const int type = i < 0 ? SQLITE_NULL : sqlite3_column_type(st, i);
        switch (type) {
        case SQLITE_INTEGER:
            put(kPackedInteger, qint64(sqlite3_column_int64(st, i)));
            break;
        case SQLITE_FLOAT:
            put(kPackedReal, sqlite3_column_double(st, i));
            break;
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            const char *data = type == SQLITE_TEXT
                                   ? reinterpret_cast<const char *>(sqlite3_column_text(st, i))
                                   : static_cast<const char *>(sqlite3_column_blob(st, i));
            const quint32 size = quint32(sqlite3_column_bytes(st, i));
            const QByteArrayView bytes(data, qsizetype(size));
            // Compares with the text stored last, whichever column it came from; numbers in
            // between do not matter. The reader's `text` changes at the same entries as lastText,
            // so one byte is enough to repeat it.
            if (type == SQLITE_TEXT && lastText && bytes == QByteArrayView(lastText, lastSize)) {
                *room(1) = kPackedSameText;
                break;
            }
            // The entry is reserved whole: a text of 2 bytes takes 1 for the kind, 4 for the
            // length and 2 for itself, 7 in all.
            char *out = room(1 + sizeof size + size);
            *out = type == SQLITE_TEXT ? kPackedText : kPackedBlob;
            std::memcpy(out + 1, &size, sizeof size);
            if (size > 0)
                std::memcpy(out + 1 + sizeof size, data, size);
            if (type == SQLITE_TEXT) {
                lastText = out + 1 + sizeof size;
                lastSize = qsizetype(size);
            }
            break;
        }
        default:
            *room(1) = kPackedNull;
            break;
        }
    }
    // The next field as TAdoQuery would hold it; equal texts share one
    // string. A block read to its end is let go.
    QVariant next()
    {
        // One step forward is enough, because room() never leaves a block empty, and an entry
        // never runs across two blocks.
        if (read < blocks.size() && at == blocks[read].size) {
            blocks[read] = Block();
            ++read;
            at = 0;
        }
        const char *in = blocks[read].data.get() + at;
        const auto kind = PackedKind(*in);
        switch (kind) {
        case kPackedInteger:
            at += 1 + sizeof(qint64);
            return QVariant(qlonglong(take<qint64>(in + 1)));
        case kPackedReal:
            at += 1 + sizeof(double);
            return QVariant(take<double>(in + 1));
        case kPackedText:
        case kPackedBlob: {
            const auto size = qsizetype(take<quint32>(in + 1));
            at += 1 + sizeof(quint32) + size;
            const QByteArrayView bytes(in + 1 + sizeof(quint32), size);
            if (kind == kPackedBlob)
                return QVariant(bytes.toByteArray());
            text = QString::fromUtf8(bytes);
            return QVariant(text);
        }
        case kPackedSameText:
            at += 1;
            return QVariant(text);
        default:
            at += 1;
            return QVariant();
        }
    }

private:
    // Blocks of about 32 KB: no block is copied as the records grow, and
    // the ones read are freed for the cells' texts and formulas.
    struct Block {
        std::unique_ptr<char[]> data;
        qsizetype size = 0, capacity = 0;
    };
    // Returns `bytes` bytes in one piece. An entry that does not fit starts a new block and the
    // rest of the old one stays unused, which is why reading goes by size and not by capacity. The
    // usual block has 32704 bytes; a text of 40000 gets one of its own with 40005.
    char *room(qsizetype bytes)
    {
        if (blocks.empty() || blocks.back().capacity - blocks.back().size < bytes) {
            const qsizetype capacity = std::max<qsizetype>(32 * 1024 - 64, bytes);
            // The memory is written before it is read, so filling it with zeros first would be
            // wasted work.
            blocks.push_back({std::make_unique_for_overwrite<char[]>(size_t(capacity)), 0, capacity});
        }
        Block &b = blocks.back();
        char *out = b.data.get() + b.size;
        b.size += bytes;
        return out;
    }
    template <class T> void put(PackedKind kind, T value)
    {
        char *out = room(1 + sizeof value);
        *out = kind;
        // The value starts one byte after the kind and may be unaligned, so put and take copy its
        // bytes instead of using a typed pointer.
        std::memcpy(out + 1, &value, sizeof value);
    }
    template <class T> static T take(const char *in)
    {
        T value;
        std::memcpy(&value, in, sizeof value);
        return value;
    }
    std::vector<Block> blocks;
    // Stays valid while records are added: when the list of blocks grows, the owning pointers move
    // but the characters do not.
    const char *lastText = nullptr; // the last text stored
    qsizetype lastSize = 0;
    size_t read = 0;  // the block being read
    qsizetype at = 0; // read position in it
    QString text;     // the last text read
};
} // namespace

// Runs a summary statement and writes its rows from FStartRow on, returning their number. It makes
// the rows itself, so the caller must not insert any for them.
int TEntrySheet::streamListRows(const QString &sql, const QVariantList &params)
{
    TDatabase *conn = &*FDb;
    const int colCount = Cell.GetColCount();
    std::vector<int> fieldOf; // statement column of each sheet column, -1 none
    int idAt = -1;
    int count = 0;
    PackedRecords records;
    // The records are packed first and the statement ends before the rows
    // are made: the sheet's rows are inserted in one go (growing the cells
    // row by row would copy them) and the statement's own sorted result is
    // let go before the cells take their room.
    conn->ForEachRow(sql, params, [&](sqlite3_stmt *st) {
        // The statement's column names are matched once, on the first row. If no row comes, the
        // map stays empty, and the loops that use it do not run either.
        if (fieldOf.empty()) {
            QStringList names;
            for (int i = 0; i < sqlite3_column_count(st); ++i)
                names << QString::fromUtf8(sqlite3_column_name(st, i));
            const auto indexOf = [&](const QString &name) {
                for (int i = 0; i < names.size(); ++i)
                    if (names[i].compare(name, Qt::CaseInsensitive) == 0)
                        return i;
                return -1;
            };
            idAt = indexOf(QStringLiteral("Id"));
            fieldOf.assign(colCount, -1);
            // A serial number column is not looked up in the statement; its value is counted while
            // the rows are written.
            for (int c = 1; c < colCount; ++c)
                if (const TColumnInfo *info = Column(c);
                    info && !info->FName.isEmpty() && info->FieldType != kFieldAutoNumber)
                    fieldOf[c] = indexOf(info->FName);
        }
        ++count;
        // Each record is packed as its Id followed by the mapped columns from left to right. The
        // reading loop below must keep the same order, or every later value would land in the
        // wrong cell.
        records.add(st, idAt);
        for (int c = 1; c < colCount; ++c)
            if (fieldOf[c] >= 0)
                records.add(st, fieldOf[c]);
    });
    // The Id is demanded only when there are rows; an empty summary passes without one.
    if (count > 0 && idAt < 0)
        throw AppError(QStringLiteral("字段不存在: Id"));
    if (count > 0) {
        InsertFormattedRows(FStartRow, 1, true);
        if (count > 1)
            Cell.InsertRow(FStartRow + 1, count - 1);
    }
    const bool hasStdDuty = StdDutyColumn() > 0;
    // Indexed by sheet column, so entry 0 stays unused. A record's fields are all drawn into it
    // before its row is written, which keeps the reader in step whatever columns fillListRow
    // skips.
    QVarLengthArray<QVariant, 16> values(colCount);
    for (int n = 1; n <= count; ++n) {
        const QString id = records.next().toString();
        for (int c = 1; c < colCount; ++c) {
            const TColumnInfo *info = Column(c);
            if (info && info->FieldType == kFieldAutoNumber)
                values[c] = QVariant(qlonglong(n)); // the serial, in the statement's order
            else
                values[c] = fieldOf[c] >= 0 ? records.next() : QVariant();
        }
        fillListRow(
            FStartRow + n - 1, n, id, [&](int c, const TColumnInfo &) { return values[c]; }, true,
            hasStdDuty);
    }
    return count;
}

// Adapts a query record to the general form below. A sheet column that the query does not have is
// written as an empty value.
void TEntrySheet::fillListRow(int row, int n, TAdoQuery &query, bool givenSql, bool hasStdDuty)
{
    fillListRow(
        row, n, query.FieldByName(QStringLiteral("Id")).toString(),
        [&query](int, const TColumnInfo &info) {
            const int at = query.FieldIndex(info.FName);
            return at >= 0 ? query.Fields(at) : QVariant();
        },
        givenSql, hasStdDuty);
}

// Writes one list row, whose values come from `field`. n is the row's serial in a summary; for a
// unit's own rows it has no effect, as their number comes from the record or from the row's
// position.
void TEntrySheet::fillListRow(int row, int n, const QString &id,
                              const std::function<QVariant(int, const TColumnInfo &)> &field, bool givenSql,
                              bool hasStdDuty)
{
    const int colCount = Cell.GetColCount();
    // This tag is the link between a sheet row and its record: RefillListRows and ReloadEditedRows
    // read it to find what to load again.
    Cell.SetCellTag(0, row, -1, id);
    for (int c = 1; c < colCount; ++c) {
        const TColumnInfo *info = Column(c);
        if (!info || info->FName.isEmpty())
            continue;
        const QVariant value = field(c, *info);
        switch (info->FieldType) {
        case kFieldInteger:
            // In a summary, a whole-number first column shows the running number instead of the
            // statement's value.
            Cell.SetCellDouble(c, row, -1, givenSql && c == 1 ? n : value.toLongLong());
            break;
        case kFieldText:
        case kFieldDate:
            Cell.SetCellString(c, row, -1, value.toString());
            break;
        case kFieldSingle:
        case kFieldDouble:
            Cell.SetCellDouble(c, row, -1, FormatFloat(value.toDouble()));
            break;
        case kFieldAutoNumber: {
            // The number is kept in the tag as well as in the cell, so ApplyListRowKinds can put
            // it back after the cell was overwritten.
            if (givenSql) {
                const QString text = value.toString();
                Cell.SetCellString(c, row, -1, text);
                Cell.SetCellTag(c, row, -1, text);
            } else {
                // With a standard duty column the rows are sorted by duty code, so stored numbers
                // would appear out of order. The position is shown instead: row 7 with start row 5
                // is number 3.
                const qint64 number = hasStdDuty ? row - FStartRow + 1 : value.toLongLong();
                Cell.SetCellDouble(c, row, -1, double(number));
                Cell.SetCellTag(c, row, -1, QString::number(number));
            }
            break;
        }
        case kFieldYesNo:
            Cell.SetCellString(c, row, -1, ParseYesNo(value.toString()) || value.toInt() != 0 ? kYes : kNo);
            break;
        default:
            Cell.SetCellString(c, row, -1, value.toString());
            break;
        }
        // The formula names cells of the first data row, so exchanging that number moves it to
        // this row: with start row 5, "B5+C5" becomes "B8+C8" on row 8.
        if (info->IsCanculate && !info->Formula.isEmpty())
            Cell.SetCellFormula(
                c, row, -1, QString(info->Formula).replace(QString::number(FStartRow), QString::number(row)));
        // Loaded rows are locked whatever the column allows; OpenCellsForEdit opens them when
        // editing starts.
        Cell.SetCellInputMode(c, row, -1, sheet::InputLocked);
    }
}

// Shows the unit's stored rows of a fixed report. `reloading` means the edit conditions were
// already settled by the first load and stand in the tags, so they are not evaluated again.
void TEntrySheet::FillFixedRows(int fromRow, bool reloading)
{
    TAdoQuery rows(FDb);
    rows.Open(QStringLiteral("SELECT * FROM %1 WHERE UnitId=? ORDER BY Id").arg(QuoteIdentifier(FTableName)),
              {UnitId()});
    const int colCount = Cell.GetColCount();
    // Each stored row goes to the sheet row it carries, whatever order and
    // ids a later apply, a receipt or an import gave the unit's rows; a row
    // outside the fixed rows, or a second one for a row, is never shown over
    // another.
    const int rowNumAt = rows.FieldIndex(QStringLiteral("RowNum"));
    QHash<int, int> recordOfRow;
    for (rows.First(); !rows.Eof(); rows.Next()) {
        // Without a RowNum column the row is 0, which lies before the first data row, so no record
        // is placed and the rows are shown as absent.
        const int row = rowNumAt >= 0 ? rows.Fields(rowNumAt).toInt() : 0;
        // Records come in the order of Id, so of two for the same row the one with the lower Id is
        // shown.
        if (row >= fromRow && row <= FLastDataRow && !recordOfRow.contains(row))
            recordOfRow.insert(row, rows.RecNo());
    }
    for (int row = fromRow; row <= FLastDataRow; ++row) {
        // A fixed row the unit lacks is shown empty, open like the others;
        // the next save stores it.
        const bool stored = recordOfRow.contains(row);
        if (stored)
            rows.SetRecNo(recordOfRow.value(row));
        // An empty tag is how a row without a record is told from a stored one.
        Cell.SetCellTag(0, row, -1, stored ? rows.FieldByName(QStringLiteral("Id")).toString() : QString());
        for (int c = 1; c < colCount; ++c) {
            const TColumnInfo *info = Column(c);
            if (!info || info->FName.isEmpty())
                continue;
            const int at = stored ? rows.FieldIndex(info->FName) : -1;
            const QVariant value = at >= 0 ? rows.Fields(at) : QVariant();
            if (info->FieldType == kFieldText || info->FieldType == kFieldDate || info->IsFiexedCol) {
                // The template's caption stays on a row the unit lacks.
                if (stored)
                    Cell.SetCellString(c, row, -1, value.toString());
            } else {
                if (!reloading)
                    ApplyEditCondition(c, row);
                const QStringList items = TagList(Cell.GetCellTag(c, row), kTagFormula);
                const QString editable = Item(items, kTagEditable);
                const int editType = Item(items, kTagEditType).toInt();
                // Shown are open cells, closed but calculated ones, and those of edit types 3, 4
                // and 5. The others keep what ApplyEditCondition left, such as the substitute text
                // of a type 2 cell whose condition failed.
                const bool show = editable == kTrue ||
                                  (editable == kFalse && Item(items, kTagIsCanculate) == kTrue) ||
                                  editType == 3 || editType == 4 || editType == 5;
                if (show) {
                    if (info->FieldType == kFieldYesNo) {
                        Cell.SetCellString(c, row, -1,
                                           ParseYesNo(value.toString()) || value.toInt() != 0 ? kYes : kNo);
                    } else if (info->FieldType == kFieldInteger) {
                        Cell.SetCellDecimals(c, row, -1, 0);
                        Cell.SetCellDouble(c, row, -1, double(value.toLongLong()));
                    } else {
                        Cell.SetCellDataType(c, row, -1, sheet::DataNumber);
                        Cell.SetCellDecimals(c, row, -1, FDecimals);
                        Cell.SetCellDouble(c, row, -1, RoundFloat(FormatFloat(value.toDouble()), 2));
                    }
                }
            }
            Cell.SetCellInputMode(c, row, -1, sheet::InputLocked);
        }
    }
}

// Sets data type, input mode, choices and formula again on rows first to last, and turns texts
// that read as numbers into numbers. The rows must exist already.
void TEntrySheet::ApplyListRowKinds(int first, int last)
{
    const int colCount = Cell.GetColCount();
    for (int r = first; r <= last; ++r)
        for (int c = 1; c < colCount; ++c) {
            const TColumnInfo *info = Column(c);
            if (!info || info->FName.isEmpty())
                continue;
            // A column takes entries if it quotes a table, or if it is not calculated, has an edit
            // type other than 0 and is no serial number. OpenCellsForEdit uses the same rule, so a
            // change here belongs there too.
            const bool open = info->IsQuate || (!info->IsCanculate && info->EditType != 0 &&
                                                info->FieldType != kFieldAutoNumber);
            if (open)
                Cell.SetCellInputMode(c, r, -1, sheet::InputFree);
            const auto asNumber = [&] {
                // A pasted text that reads as a number becomes one.
                bool ok = false;
                const double v = Cell.GetCellString(c, r).trimmed().toDouble(&ok);
                if (ok && !Cell.IsCellNumber(c, r))
                    Cell.SetCellDouble(c, r, -1, v);
            };
            switch (info->FieldType) {
            case kFieldInteger:
                Cell.SetCellDataType(c, r, -1, sheet::DataNumber);
                Cell.SetCellInputMode(c, r, -1, sheet::InputInteger);
                Cell.SetCellDecimals(c, r, -1, 0);
                asNumber();
                break;
            case kFieldText:
                Cell.SetCellDataType(c, r, -1, sheet::DataText);
                break;
            case kFieldSingle:
            case kFieldDouble:
                Cell.SetCellDataType(c, r, -1, sheet::DataNumber);
                Cell.SetCellInputMode(c, r, -1, sheet::InputDecimal);
                Cell.SetCellDecimals(c, r, -1, FDecimals);
                asNumber();
                break;
            case kFieldAutoNumber:
                Cell.SetCellDataType(c, r, -1, sheet::DataNumber);
                Cell.SetCellDecimals(c, r, -1, 0);
                // Brings the serial number back from the tag if something else was put into the
                // cell.
                if (const QString kept = Cell.GetCellTag(c, r).trimmed(); !kept.isEmpty())
                    Cell.SetCellDouble(c, r, -1, kept.toDouble());
                break;
            case kFieldYesNo:
                Cell.SetCellChoiceList(c, r, -1, kYesNoChoices, 4);
                break;
            case kFieldDate:
                Cell.SetCellDataType(c, r, -1, sheet::DataDate);
                Cell.SetCellDateFormat(c, r, -1, info->DateStyle);
                break;
            default:
                break;
            }
            if (info->IsQuate)
                Cell.SetCellChoiceList(
                    c, r, -1,
                    info->QuoteTable.compare(QStringLiteral("Duty"), Qt::CaseInsensitive) == 0
                        ? info->DutyList
                        : info->StdDutyList,
                    4);
            if (info->IsCanculate && !info->Formula.isEmpty() && info->FieldType != kFieldText &&
                info->FieldType != kFieldDate) {
                Cell.SetCellFormula(
                    c, r, -1, QString(info->Formula).replace(QString::number(FStartRow), QString::number(r)));
                // Works out the value here, so it is right even while automatic calculation is
                // off.
                Cell.SetCellDouble(c, r, -1, Cell.CalcFormula(Cell.GetCellFormula(c, r), c, r));
            }
            // Has to come last: the switch gives number columns an input mode that accepts entry,
            // closed columns included.
            if (!open)
                Cell.SetCellInputMode(c, r, -1, sheet::InputLocked);
        }
}

// Adds `count` empty rows at `row` and moves the edited range, the data bounds and the tail along.
// `loading` marks the single pattern row of a load, which leaves the edit state and the total
// formula alone.
void TEntrySheet::InsertFormattedRows(int row, int count, bool loading)
{
    if (count < 1)
        return;
    // Counts the rows added earlier in the same edit. FRowCount does not include them, and the
    // range is overwritten below, so they are counted first.
    const int added = FEditState == kRowsAdded ? FEditLast - FEditFirst + 1 : 0;
    Cell.InsertRow(row, count);
    const int colCount = Cell.GetColCount();
    for (int r = row; r < row + count; ++r) {
        Cell.SetCellFontStyle(0, r, -1, 0);
        Cell.SetCellString(0, r, -1, QString());
        // A new row has no record yet, and the empty Id says so: the reload methods pass it over.
        Cell.SetCellTag(0, r, -1, QString());
        for (int c = 1; c < colCount; ++c) {
            const TColumnInfo *info = Column(c);
            if (!info || info->FName.isEmpty())
                continue;
            const bool calculated = info->IsCanculate && !info->Formula.isEmpty();
            const QString formula =
                calculated ? QString(info->Formula).replace(QString::number(FStartRow), QString::number(r))
                           : QString();
            // A row at the first data row has no data row above it and gets its complete format
            // here: borders, font, alignment and type. Rows further down get only their input
            // mode, starting value and formula.
            if (r <= FStartRow) {
                Cell.SetCellInputMode(c, r, -1, sheet::InputFirstRow);
                for (int side = 0; side < 4; ++side)
                    Cell.SetCellBorder(c, r, -1, side, 2);
                Cell.SetCellFont(c, r, -1, info->Font.toInt());
                Cell.SetCellFontStyle(c, r, -1, info->FontStyle.toInt());
                Cell.SetCellFontSize(c, r, -1, int(info->FontSize.toDouble()));
                Cell.SetCellAlign(c, r, -1, info->Align.toInt());
                switch (info->FieldType) {
                case kFieldText:
                    Cell.SetCellDataType(c, r, -1, sheet::DataText);
                    break;
                case kFieldYesNo:
                    Cell.SetCellChoiceList(c, r, -1, kYesNoChoices, 4);
                    Cell.SetCellString(c, r, -1, kNo);
                    break;
                case kFieldDate:
                    Cell.SetCellDataType(c, r, -1, sheet::DataDate);
                    Cell.SetCellAlign(c, r, -1, 1);
                    Cell.SetCellDateFormat(c, r, -1, info->DateStyle);
                    break;
                case kFieldInteger:
                    Cell.SetCellDataType(c, r, -1, sheet::DataNumber);
                    Cell.SetCellInputMode(c, r, -1, sheet::InputInteger);
                    Cell.SetCellDecimals(c, r, -1, 0);
                    Cell.SetCellDouble(c, r, -1, 0);
                    break;
                case kFieldAutoNumber:
                    Cell.SetCellDataType(c, r, -1, sheet::DataNumber);
                    Cell.SetCellDouble(c, r, -1, 1);
                    Cell.SetCellDecimals(c, r, -1, 0);
                    Cell.SetCellTag(c, r, -1, QStringLiteral("1"));
                    Cell.SetCellAlign(c, r, -1, 2);
                    break;
                default:
                    Cell.SetCellInputMode(c, r, -1, sheet::InputDecimal);
                    Cell.SetCellDataType(c, r, -1, sheet::DataNumber);
                    Cell.SetCellDecimals(c, r, -1, FDecimals);
                    Cell.SetCellDouble(c, r, -1, FormatFloat(0));
                    Cell.SetCellAlign(c, r, -1, 2);
                    break;
                }
                if (calculated && info->FieldType != kFieldText && info->FieldType != kFieldDate)
                    Cell.SetCellFormula(c, r, -1, formula);
                if (info->IsQuate)
                    Cell.SetCellChoiceList(
                        c, r, -1,
                        info->QuoteTable.compare(QStringLiteral("Duty"), Qt::CaseInsensitive) == 0
                            ? info->DutyList
                            : info->StdDutyList,
                        4);
                // Closes calculated, non-entry and serial number columns after the switch, whose
                // cases may have set an open input mode.
                if (!info->IsQuate &&
                    (info->IsCanculate || info->EditType == 0 || info->FieldType == kFieldAutoNumber))
                    Cell.SetCellInputMode(c, r, -1, sheet::InputLocked);
            } else {
                Cell.SetCellInputMode(c, r, -1, sheet::InputFree);
                switch (info->FieldType) {
                case kFieldAutoNumber: {
                    // Rows are made from top to bottom, so each can count on from the one above:
                    // below number 7, two new rows become 8 and 9.
                    const double number = Cell.GetCellDouble(c, r - 1) + 1;
                    Cell.SetCellInputMode(c, r, -1, sheet::InputInteger);
                    Cell.SetCellDouble(c, r, -1, number);
                    Cell.SetCellDecimals(c, r, -1, 0);
                    Cell.SetCellTag(c, r, -1, QString::number(qint64(number)));
                    break;
                }
                case kFieldYesNo:
                    Cell.SetCellString(c, r, -1, kNo);
                    break;
                case kFieldInteger:
                    Cell.SetCellInputMode(c, r, -1, sheet::InputInteger);
                    Cell.SetCellDouble(c, r, -1, 0);
                    break;
                case kFieldSingle:
                case kFieldDouble:
                    Cell.SetCellInputMode(c, r, -1, sheet::InputDecimal);
                    Cell.SetCellDouble(c, r, -1, FormatFloat(0));
                    break;
                default:
                    break;
                }
                if (!info->IsQuate &&
                    (info->IsCanculate || info->EditType == 0 || info->FieldType == kFieldAutoNumber))
                    Cell.SetCellInputMode(c, r, -1, sheet::InputLocked);
                if (calculated)
                    Cell.SetCellFormula(c, r, -1, formula);
            }
        }
    }
    // The first insertion starts the edited range: two rows at row 8 give 8 to 9. Later ones
    // extend it from its old start: with 2 rows added before and 1 new one, the last is 8 + 1 + 2
    // - 1 = 10.
    if (FEditState == kBrowsing) {
        FEditFirst = row;
        FEditLast = row + count - 1;
    } else {
        FEditLast = FEditFirst + count + added - 1;
    }
    FFirstDataRow = FStartRow;
    // Stored, earlier added and new rows together: start row 5, 3 stored, 2 added and 1 new give 5
    // + 3 + 1 + 2 - 1 = 10.
    FLastDataRow = FStartRow + FRowCount + count + added - 1;
    // The sum is written again when the new row becomes the first of its range, or when the list
    // had fewer than two rows. Other insertions leave the existing formula as it is.
    if (!loading && FTotalType == QStringLiteral("1") && (FRowCount < 2 || row == FStartRow)) {
        for (int c = 1; c < colCount; ++c)
            if (const TColumnInfo *info = Column(c); info && info->IsTotal)
                Cell.SetCellFormula(
                    c, FLastDataRow + 1, -1,
                    QStringLiteral("sum(%1:%2)")
                        .arg(Cell.GetCellName(c, FFirstDataRow), Cell.GetCellName(c, FLastDataRow)));
    }
    if (!loading)
        FEditState = kRowsAdded;
    FTailRow += count;
}

// Joins one column of a table into the text of a drop-down list, sorted by the table's first
// column. A table without rows gives an empty list; a field it does not have raises an error.
QString TEntrySheet::LoadChoiceList(TConnection db, const QString &table, const QString &field)
{
    TAdoQuery query(db);
    query.Open(QStringLiteral("SELECT * FROM %1 ORDER BY 1").arg(QuoteIdentifier(table.trimmed())));
    const int at = query.FieldIndex(field.trimmed());
    if (at < 0)
        throw AppError(QStringLiteral("表%1没有字段%2").arg(table, field));
    QString list;
    for (query.First(); !query.Eof(); query.Next())
        list += query.Fields(at).toString() + QStringLiteral("\r\n");
    return list;
}

// Reads the stored rows again over the ones on the sheet. Rows are neither inserted nor removed,
// so a list must already have as many as are stored. Covers are left alone.
void TEntrySheet::ReloadSheetData()
{
    if (FRepType == kFixedReport) {
        Cell.SetCalcManaually(true);
        FillFixedRows(FStartRow, true);
        return;
    }
    if (FRepType != kListReport)
        return;
    FRowCount = 0;
    TAdoQuery query(FDb);
    OpenListRows(query);
    Cell.SetCalcManaually(true);
    FillListRows(FStartRow, query, false, StdDutyColumn() > 0);
    FRowCount = query.RecordCount();
    Cell.SetCurrentCell(1, FStartRow);
    Cell.SetCalcManaually(false);
}

// Takes up changes to table Duty without a reload: both the kept list and the cells of the data
// rows get the new choices. Columns quoting another table are not touched.
void TEntrySheet::ReloadDutyLists()
{
    for (int c = 1; c <= FColumns.size(); ++c) {
        TColumnInfo &info = FColumns[c - 1];
        if (!info.IsQuate || info.QuoteTable.compare(QStringLiteral("Duty"), Qt::CaseInsensitive) != 0)
            continue;
        info.DutyList = LoadChoiceList(FDb, info.QuoteTable, info.QuoteField);
        for (int r = FFirstDataRow; r <= FLastDataRow; ++r)
            Cell.SetCellChoiceList(c, r, -1, info.DutyList, 4);
    }
}

// Writes the edited rows again from the first one down, in the order of OpenListRows. A record may
// thus move to another row of the range, unlike in RefillListRows, which leaves each in its place.
void TEntrySheet::ReloadEditedRows()
{
    QStringList ids;
    for (int r = FEditFirst; r <= FEditLast; ++r)
        if (const QString id = Cell.GetCellTag(0, r).trimmed(); !id.isEmpty())
            ids << id;
    if (ids.isEmpty())
        return;
    TAdoQuery query(FDb);
    OpenListRows(query, ids);
    Cell.SetCalcManaually(true);
    FillListRows(FEditFirst, query, false, StdDutyColumn() > 0);
    Cell.SetCalcManaually(false);
}

// ---- formulas, totals, edit conditions -------------------------------------

QString TEntrySheet::GetColumnFormula(int colId, int row) const
{
    // Joins the cell names of a column's terms, each followed by its Method: names B5 and D5 with
    // methods "+" and blank give "B5+D5". The order of SeqNum matters, since a sign belongs to the
    // term after it. A column without terms gives empty text, which the callers take as no
    // formula.
    TAdoQuery terms(FDb);
    terms.Open(QStringLiteral(
                   "SELECT c.ColNum, cc.Method FROM ColCanculate cc JOIN ReportCol c ON c.Id=cc.ChoiceCol "
                   "WHERE cc.ColId=? ORDER BY cc.SeqNum"),
               {colId});
    QString formula;
    for (terms.First(); !terms.Eof(); terms.Next())
        formula += Cell.GetCellName(terms.Fields(0).toInt(), row) + terms.Fields(1).toString().trimmed();
    return formula;
}

void TEntrySheet::AddTotalRow(int count)
{
    // The row after the last of `count` data rows: start row 5 and 3 rows give 8. For an empty
    // list the total takes the start row itself.
    const int row = count < 1 ? FStartRow : FStartRow + count;
    Cell.InsertRow(row, 1);
    Cell.SetCellString(FTotalShowCol, row, -1, QStringLiteral("合计"));
    const int colCount = Cell.GetColCount();
    for (int c = 1; c < colCount; ++c) {
        for (int side = 0; side < 4; ++side)
            Cell.SetCellBorder(c, row, -1, side, 2);
        const TColumnInfo *info = Column(c);
        if (info && info->IsTotal) {
            Cell.SetCellDataType(c, row, -1, sheet::DataNumber);
            if (info->FieldType == kFieldInteger || info->FieldType == kFieldAutoNumber) {
                Cell.SetCellInputMode(c, row, -1, sheet::InputInteger);
                Cell.SetCellDecimals(c, row, -1, 0);
            } else {
                Cell.SetCellInputMode(c, row, -1, sheet::InputDecimal);
                Cell.SetCellDecimals(c, row, -1, GetDecimalPlaces(FMoneyUnit));
            }
            Cell.SetCellFont(c, row, -1, info->Font.toInt());
            Cell.SetCellFontStyle(c, row, -1, info->FontStyle.toInt());
            Cell.SetCellFontSize(c, row, -1, int(info->FontSize.toDouble()));
            Cell.SetCellAlign(c, row, -1, info->Align.toInt());
            // An empty list has no row to sum: the total would name itself.
            if (FLastDataRow >= FFirstDataRow && FLastDataRow < row && FFirstDataRow > 0 && count > 0)
                Cell.SetCellFormula(
                    c, row, -1,
                    QStringLiteral("sum(%1:%2)")
                        .arg(Cell.GetCellName(c, FFirstDataRow), Cell.GetCellName(c, FLastDataRow)));
            else
                Cell.SetCellDouble(c, row, -1, 0);
        }
        Cell.SetCellInputMode(c, row, -1, sheet::InputLocked);
    }
}

// Decides for this unit whether a cell of a fixed report can be entered, and writes the answer
// into its tag. SetSheetFormulas, OpenCellsForEdit and RecalcDependents read it there, so it must
// run before them.
void TEntrySheet::ApplyEditCondition(int col, int row)
{
    QStringList items = TagList(Cell.GetCellTag(col, row), 0);
    if (items.isEmpty())
        return;
    // A short tag is filled up so that the items read and set below by position exist.
    while (items.size() < 7)
        items << kFalse;
    auto set = [&](int index, const QString &value) { items[index - 1] = value; };
    auto showText = [&](bool align) {
        Cell.SetCellString(col, row, -1, Item(items, kTagShowStr));
        if (align)
            Cell.SetCellAlign(col, row, -1, 36);
    };
    // A field that the unit's record lacks is reported as absent, not as empty text, so the
    // evaluation can tell the two apart.
    auto condition = [&] {
        return EvalEditCondition(Item(items, kTagEditCondition),
                                 [this](const QString &field) -> std::optional<QString> {
                                     const QString key = field.trimmed().toLower();
                                     if (!FUnitRecord.contains(key))
                                         return std::nullopt;
                                     return FUnitRecord.value(key).toString();
                                 });
    };
    bool known = true;
    const int editType = Item(items, kTagEditType).trimmed().toInt(&known);
    // An edit type that is blank or not a number decides nothing; the tag goes back with just its
    // added items.
    if (!known) {
        Cell.SetCellTag(col, row, -1, items.join(u'|'));
        return;
    }
    // Type 1 is open, types 0 and 4 are closed, and types 2 and 3 are open while the condition
    // holds and otherwise get their substitute text. Type 5 is closed either way; its condition
    // decides about the formula.
    switch (editType) {
    case 0:
        if (Item(items, kTagIsCanculate) == kFalse) {
            Cell.SetCellInputMode(col, row, -1, sheet::InputLocked);
            showText(true);
        }
        set(kTagEditable, kFalse);
        break;
    case 1:
        set(kTagEditable, kTrue);
        break;
    case 2:
    case 3:
        if (condition()) {
            set(kTagEditable, kTrue);
        } else {
            showText(editType == 2);
            set(kTagEditable, kFalse);
        }
        break;
    case 5:
        if (condition()) {
            set(kTagEditable, kFalse);
        } else {
            // When the condition fails, the cell loses its formula on the sheet and in the tag. It
            // is then neither open nor calculated, which makes SetSheetFormulas count it as 0 in
            // the formulas of other cells.
            showText(false);
            Cell.SetCellFormula(col, row, -1, QString());
            set(kTagIsCanculate, kFalse);
            set(kTagEditable, kFalse);
            while (items.size() < 8)
                items << QString();
            set(kTagFormula, QString());
        }
        break;
    case 4:
        set(kTagEditable, kFalse);
        break;
    default:
        break;
    }
    Cell.SetCellTag(col, row, -1, items.join(u'|'));
}

// Two passes: the first removes references to cells that take no part for this unit, the second
// writes the formulas. They cannot be merged, since a formula written early could still name a
// cell that is found closed later.
void TEntrySheet::SetSheetFormulas()
{
    const int colCount = Cell.GetColCount();
    auto dataColumn = [&](int c) {
        const TColumnInfo *info = Column(c);
        return info && !info->IsFiexedCol;
    };
    for (int c = 1; c < colCount; ++c) {
        if (!dataColumn(c))
            continue;
        for (int r = FStartRow; r <= FLastDataRow; ++r) {
            const QStringList items = TagList(Cell.GetCellTag(c, r), kTagFormula);
            // A cell that is neither open nor calculated may hold substitute text instead of an
            // amount. Its name becomes 0 in the formulas: with C7 closed, "C6+C7" turns into
            // "C6+0".
            if (Item(items, kTagEditable) != kFalse || Item(items, kTagIsCanculate) != kFalse)
                continue;
            const QString name = Cell.GetCellName(c, r);
            for (int c2 = 1; c2 < colCount; ++c2)
                for (int r2 = FStartRow; r2 <= FLastDataRow; ++r2) {
                    QStringList other = TagList(Cell.GetCellTag(c2, r2), 0);
                    if (other.size() < kTagFormula || other[kTagFormula - 1].trimmed().isEmpty())
                        continue;
                    const QString replaced = ZeroReference(other[kTagFormula - 1], name);
                    if (replaced != other[kTagFormula - 1]) {
                        other[kTagFormula - 1] = replaced;
                        Cell.SetCellTag(c2, r2, -1, other.join(u'|'));
                    }
                }
        }
    }
    for (int c = 1; c < colCount; ++c) {
        if (!dataColumn(c))
            continue;
        for (int r = FStartRow; r <= FLastDataRow; ++r) {
            const QString formula = Item(TagList(Cell.GetCellTag(c, r), kTagFormula), kTagFormula).trimmed();
            if (!formula.isEmpty())
                Cell.SetCellFormula(c, r, -1, formula);
        }
    }
}

// Unlocks what may be entered. In a list the column decides, and only rows of the edited range
// open; in a fixed report each cell's own tag decides, as settled by ApplyEditCondition.
void TEntrySheet::OpenCellsForEdit()
{
    const int colCount = Cell.GetColCount();
    auto open = [&](int c, int r, const TColumnInfo &info) {
        Cell.SetCellInputMode(c, r, -1, sheet::InputFree);
        if (info.FieldType == kFieldInteger) {
            Cell.SetCellInputMode(c, r, -1, sheet::InputInteger);
            Cell.SetCellDecimals(c, r, -1, 0);
        } else if (info.FieldType == kFieldSingle || info.FieldType == kFieldDouble) {
            Cell.SetCellInputMode(c, r, -1, sheet::InputDecimal);
            Cell.SetCellDecimals(c, r, -1, FDecimals);
        }
    };
    if (FRepType == kListReport) {
        for (int r = FEditFirst; r <= FEditLast; ++r)
            for (int c = 1; c < colCount; ++c) {
                const TColumnInfo *info = Column(c);
                if (!info || info->FName.isEmpty())
                    continue;
                if (info->IsQuate ||
                    (!info->IsCanculate && info->EditType != 0 && info->FieldType != kFieldAutoNumber))
                    open(c, r, *info);
            }
    } else if (FRepType == kFixedReport) {
        Cell.SetCalcManaually(true);
        Cell.SetProtectFormula(false);
        for (int r = FFirstDataRow; r <= FLastDataRow; ++r)
            for (int c = 1; c < colCount; ++c) {
                const TColumnInfo *info = Column(c);
                if (!info || info->FName.isEmpty())
                    continue;
                if (Item(TagList(Cell.GetCellTag(c, r), kTagFormula), kTagEditable) == kTrue)
                    open(c, r, *info);
            }
    }
}

// Adds up a formula of cell names and constants joined by "+" and "-", read from the sheet
// FCalcSheet. For "-B5+C5" with B5 = 2 and C5 = 7, the leading sign is kept for B5, and the result
// is -2 + 7 = 5.
double TEntrySheet::EvalSumFormula(const QString &formula) const
{
    const QString text = formula.trimmed();
    double total = 0;
    QChar sign = u'+';
    int start = 0;
    auto addTerm = [&](const QString &term) {
        const QString t = term.trimmed();
        if (t.isEmpty() || t == QStringLiteral("0"))
            return;
        double value = 0;
        int col = 0, row = 0;
        bool number = false;
        // A constant is tried before a cell name. A term that is neither adds 0.
        const double constant = t.toDouble(&number);
        if (number)
            value = constant;
        else if (TCell5::ParseCellName(t, col, row))
            value = Cell.GetCellDouble(col, row, FCalcSheet);
        total += sign == u'-' ? -value : value;
    };
    for (int i = 0; i <= text.size(); ++i) {
        // The loop runs one step past the end so that the last term is added too. A sign with text
        // before it ends a term; one at the start of a term only sets the sign to use.
        if (i == text.size() || ((text[i] == u'+' || text[i] == u'-') && i > start)) {
            addTerm(text.mid(start, i - start));
            if (i < text.size())
                sign = text[i];
            start = i + 1;
        } else if ((text[i] == u'+' || text[i] == u'-') && i == start) {
            sign = text[i];
            start = i + 1;
        }
    }
    return total;
}

// Carries changes of the named cells through the formulas, round by round. If B5 changed, round
// one works out B8 = B5+B6, round two B9 = B8+B7, and round three finds nothing and ends it.
void TEntrySheet::RecalcDependents(const QString &names)
{
    QStringList pending = names.split(u'|', Qt::SkipEmptyParts);
    const int sheet = FCalcSheet;
    const int colCount = Cell.GetColCount(sheet);
    // A template whose formulas form a cycle would ripple forever; no chain
    // is longer than the number of cells.
    int rounds = std::max(1, (FLastDataRow - FFirstDataRow + 1) * colCount);
    while (!pending.isEmpty() && rounds-- > 0) {
        QStringList changed;
        for (int r = FFirstDataRow; r <= FLastDataRow; ++r)
            for (int c = 1; c < colCount; ++c) {
                if (!Cell.HasCellFormula(c, r, sheet))
                    continue;
                // Only cells marked as closed are worked out; one open for entry keeps what was
                // typed.
                if (Item(TagList(Cell.GetCellTag(c, r, sheet), kTagFormula), kTagEditable) != kFalse)
                    continue;
                const QString own = Cell.GetCellName(c, r);
                const QString formula = Cell.GetCellFormula(c, r, sheet);
                for (const QString &name : std::as_const(pending)) {
                    // A formula that names its own cell does not set itself off again.
                    if (name.compare(own, Qt::CaseInsensitive) == 0 || !FormulaRefersTo(formula, name))
                        continue;
                    Cell.SetCellDouble(c, r, sheet, FormatFloat(RoundFloat(EvalSumFormula(formula), 4)));
                    if (!changed.contains(own))
                        changed << own;
                    // One match is enough, because the evaluation reads all terms of the formula
                    // at their present values.
                    break;
                }
            }
        pending = changed;
    }
}

// Works out the formulas of the row above the tail, whatever the calculation mode. The caller has
// to make sure that this is a total row.
void TEntrySheet::RecalcTotalRow()
{
    const int row = FTailRow - 1;
    const int colCount = Cell.GetColCount();
    for (int c = 1; c < colCount; ++c) {
        const QString formula = Cell.GetCellFormula(c, row);
        if (!formula.isEmpty())
            Cell.SetCellNumber(c, row, -1, Cell.CalcFormula(formula, c, row));
    }
}

void TEntrySheet::LockRows(int firstRow, int lastRow)
{
    // One range: a cell at a time asked the grid for a repaint per cell.
    const int colCount = Cell.GetColCount();
    // An empty range, one outside the sheet, or a sheet with no column besides column 0 has
    // nothing to lock.
    if (firstRow > lastRow || colCount <= 1 || lastRow < 0 || firstRow >= Cell.GetRowCount())
        return;
    Cell.SetRangeInputMode(1, firstRow, colCount - 1, lastRow, -1, sheet::InputLocked);
}

// Brings stored values into the cells of calculation types 2 and 3 on each loaded fixed sheet, not
// just the current one, and then recalculates what depends on them.
void TEntrySheet::RefreshQuotedCells()
{
    Cell.SetCalcManaually(false);
    for (int i = 1; i <= ReportNodeCount(); ++i) {
        const TNodeData *node = ReportNode(i);
        // Report nodes count from 1 and sheets from 0, so node i lies on sheet i - 1.
        const int sheet = i - 1;
        if (!node || node->Value(kRepNodeRepType).trimmed() != QStringLiteral("0") ||
            sheet >= FSheets.size() || !FSheets[sheet].Loaded)
            continue;
        const TSheetState &state = FSheets[sheet];
        TAdoQuery rows(FDb);
        rows.Open(QStringLiteral("SELECT * FROM %1 WHERE UnitId=? ORDER BY Id")
                      .arg(QuoteIdentifier(state.TableName)),
                  {UnitId()});
        // The row the sheet shows for each RowNum: the first one stored.
        QHash<int, int> byRowNum;
        for (rows.First(); !rows.Eof(); rows.Next()) {
            const int rowNum = rows.FieldByName(QStringLiteral("RowNum")).toInt();
            if (!byRowNum.contains(rowNum))
                byRowNum.insert(rowNum, rows.RecNo());
        }
        // The decimals come from the mask saved with that sheet, as its report may use another
        // money unit than the current one.
        const int point = state.NumberFormat.indexOf(u'.');
        const int decimals = point < 0 ? 0 : int(state.NumberFormat.size()) - point - 1;
        bool changed = false;
        const int colCount = Cell.GetColCount(sheet);
        for (int r = state.FirstDataRow; r <= state.LastDataRow; ++r)
            for (int c = 1; c < colCount; ++c) {
                const QString type = TagItems(Cell.GetCellTag(c, r, sheet)).Item(kTagCanculateType);
                if (type != QStringLiteral("2") && type != QStringLiteral("3"))
                    continue;
                // A cell whose row has no record keeps its present value.
                if (!byRowNum.contains(r) || c > state.Columns.size())
                    continue;
                rows.SetRecNo(byRowNum.value(r));
                const int at = rows.FieldIndex(state.Columns[c - 1].FName);
                if (at < 0)
                    continue;
                const double currency = RoundFloat(rows.Fields(at).toDouble(), 4);
                Cell.SetCellDouble(c, r, sheet, RoundFloat(currency, decimals));
                changed = true;
            }
        // The refreshed sheet's own formula cells follow, so its totals match
        // whichever sheet is on screen.
        if (changed) {
            // Worked out on that sheet where it lies: making it current
            // would rebuild the view's tabs and scroll bars twice per save.
            TEntrySheet other(Cell, FYear, FYearId);
            other.FBudgetType = FBudgetType;
            other.FDb = FDb;
            other.FSystemDb = FSystemDb;
            other.FCalcSheet = sheet;
            other.FFirstDataRow = state.FirstDataRow;
            other.FLastDataRow = state.LastDataRow;
            other.FColumns = state.Columns;
            // All number cells of the data rows are named as changed, so the closed formulas that
            // refer to them are worked out whichever cells were refreshed.
            QStringList names;
            for (int c = 1; c < colCount && c <= state.Columns.size(); ++c) {
                const int type = state.Columns[c - 1].FieldType;
                if (type == kFieldInteger || type == kFieldSingle || type == kFieldDouble)
                    for (int r = state.FirstDataRow; r <= state.LastDataRow; ++r)
                        names << Cell.GetCellName(c, r);
            }
            other.RecalcDependents(names.join(u'|'));
        }
    }
    // Automatic calculation was switched on above; a fixed report on screen goes back to the
    // manual mode LoadUnitData left it in.
    if (FRepType == kFixedReport)
        Cell.SetCalcManaually(true);
}

// ---- sheet state -----------------------------------------------------------

void TEntrySheet::SavePrintSetup(int sheet)
{
    if (sheet < 0 || sheet >= FSheets.size())
        return;
    TSheetState &s = FSheets[sheet];
    s.PaperOrient = Cell.GetPaperOrient(sheet);
    s.PaperSize = Cell.GetPaperSize(sheet);
    s.Margin0 = Cell.GetPrintMargin(0, sheet);
    s.Margin1 = Cell.GetPrintMargin(1, sheet);
    s.Margin2 = Cell.GetPrintMargin(2, sheet);
    s.Margin3 = Cell.GetPrintMargin(3, sheet);
}

void TEntrySheet::RestorePrintSetup(int sheet)
{
    if (sheet < 0 || sheet >= FSheets.size())
        return;
    const TSheetState &s = FSheets[sheet];
    Cell.SetPaperOrient(s.PaperOrient, sheet);
    Cell.SetPaperSize(s.PaperSize, sheet);
    // The margins are passed in the order 1, 0, 3, 2 of the indexes SavePrintSetup read them by,
    // so do not sort these arguments by number.
    Cell.SetPrintMargins(s.Margin1, s.Margin0, s.Margin3, s.Margin2, sheet);
}

// A guard to call before writing: in a summary the rows do not belong to one unit, so it raises an
// error instead of returning a result that could be overlooked.
void TEntrySheet::RefuseSummaryWrite() const
{
    if (FSumMode != 0)
        throw AppError(QStringLiteral("汇总数据不能修改！"));
}

// Keeps the current fields for this sheet, so that RestoreSheetState can bring them back when
// another sheet has used them meanwhile. Both must handle the same fields. A sheet number outside
// FSheets is ignored.
void TEntrySheet::SaveSheetState(int sheet)
{
    if (sheet < 0 || sheet >= FSheets.size())
        return;
    TSheetState &s = FSheets[sheet];
    s.FirstDataRow = FFirstDataRow;
    s.LastDataRow = FLastDataRow;
    SavePrintSetup(sheet);
    // In a summary only the data bounds and the print setup are kept; RestoreSheetState stops at
    // the same point.
    if (FSumMode != 0)
        return;
    s.RowCount = FRowCount;
    s.EditFirst = FEditFirst;
    s.EditLast = FEditLast;
    s.FirstCol = FFirstCol;
    s.StartRow = FStartRow;
    s.TailRow = FTailRow;
    s.TableName = FTableName;
    s.NumberFormat = FFloatFormat;
    s.Columns = FColumns;
}

// Brings back the row bounds and columns that SaveSheetState kept. The print setup is not
// included, as RestorePrintSetup handles it.
void TEntrySheet::RestoreSheetState(int sheet)
{
    if (sheet < 0 || sheet >= FSheets.size())
        return;
    const TSheetState &s = FSheets[sheet];
    FFirstDataRow = s.FirstDataRow;
    FLastDataRow = s.LastDataRow;
    if (FSumMode != 0)
        return;
    FRowCount = s.RowCount;
    FEditFirst = s.EditFirst;
    FEditLast = s.EditLast;
    FFirstCol = s.FirstCol;
    FStartRow = s.StartRow;
    FTailRow = s.TailRow;
    FTableName = s.TableName;
    FFloatFormat = s.NumberFormat;
    FColumns = s.Columns;
}

// ---- report tree -----------------------------------------------------------

TReportTreeFilter ReportTreeFilter(int yearId, TBudgetType budgetType, int sumMode, const QString &unitType,
                                   const QString &unitAtBJ)
{
    // Builds a condition together with its parameters. Each clause with a question mark must add
    // its value in the same step, since values are matched by position.
    TReportTreeFilter f;
    f.Where = QStringLiteral("YearId=? AND IsApply<>0 AND BudgetType=?");
    f.Params = {yearId, StoredBudgetType(budgetType)};
    const bool finalAccounts = budgetType == TBudgetType::FinalAccounts;
    auto prefix = [](const char *p) {
        return QStringLiteral("substr(Caption,1,3)='%1'").arg(QLatin1String(p));
    };
    // Mode 0 is a single unit: it gets the reports of its own type and those for every unit. Type
    // "0" sets no such limit.
    if (sumMode == 0) {
        if (unitType != QStringLiteral("0")) {
            f.Where += QStringLiteral(" AND (UnitType=? OR UnitType='0')");
            f.Params << unitType;
        }
        if (finalAccounts) {
            f.Where += QStringLiteral(" AND AdaptScope=0");
            const bool inside = unitAtBJ.toUpper() == QStringLiteral("TRUE");
            const QString otherType =
                unitType == QStringLiteral("01") ? QStringLiteral("02") : QStringLiteral("01");
            if (unitType == QStringLiteral("01") || unitType == QStringLiteral("02")) {
                f.Where += QStringLiteral(" AND UnitType<>?");
                f.Params << otherType;
            }
            // Leaves out the reports meant for the other location, told by the first three
            // characters of the caption: an inside unit does not see "www", the others do not see
            // "nnn".
            f.Where += QStringLiteral(" AND NOT %1").arg(inside ? prefix("www") : prefix("nnn"));
        }
    } else if (!finalAccounts) {
        // A summary outside the final accounts leaves out list reports.
        f.Where += QStringLiteral(" AND RepType<>1");
    } else {
        // For a summary of final accounts, reports with AdaptScope 1 always qualify. Those with 0
        // qualify only when they apply to every unit type and their caption has neither location
        // prefix.
        f.Where +=
            QStringLiteral(" AND (AdaptScope=1 OR (AdaptScope=0 AND UnitType='0' AND NOT %1 AND NOT %2))")
                .arg(prefix("nnn"), prefix("www"));
    }
    return f;
}
