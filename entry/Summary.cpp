/*
 * Draws read-only total sheets from report templates and composes the SQL behind them. One routine
 * lays out the empty sheet, one fills a fixed-row report with sums by row, and one only returns
 * the statement of a list summary for its caller to run. The two that sum get their rows through
 * SummarySource, which turns the ticked unit codes into range conditions and swaps in companion
 * tables for certain reports. The layout has to run before the fixed fill, because it sets
 * FStartRow and the sheet's size. AppError is left to the caller.
 */
#include "entry/Summary.h"

#include "core/FieldTypes.h"
#include "core/Public.h"
#include "core/Reference.h"
#include "core/ReferenceData.h"
#include "core/TreeBuilder.h"
#include "entry/ReportPrint.h"
#include "platform/AppError.h"
#include "platform/sheet/TCell5.h"
#include "templates/Render.h"

#include <QHash>

// ShowReport compares a caught message with this constant to show it as plain information instead
// of an error, so it must be thrown unaltered.
const QString kNoCompanionApplied = QStringLiteral("对应汇总的明细表没有应用,请确认");

namespace
{
QString Bool(bool v)
{
    return v ? kTrue : kFalse;
}

// Decides what is summed. kFieldAutoNumber is not in the list, so serial numbers are not added up.
bool IsNumberType(int fieldType)
{
    return fieldType == kFieldInteger || fieldType == kFieldSingle || fieldType == kFieldDouble;
}

// Each caller gets a copy of its own; pointers to its columns are good only while that copy lives.
std::optional<ReportTemplate> ReadTemplate(const TEntrySheet &sheet)
{
    return LoadReportTemplate(sheet.FReportId, sheet.FDb);
}

// The applied companion tables that a final-accounts attachment summary
// reads instead of its own table; nullopt when the report is no such
// attachment.
std::optional<QStringList> CompanionTables(const TEntrySheet &sheet, bool fixed)
{
    if (sheet.FBudgetType != TBudgetType::FinalAccounts)
        return std::nullopt;
    // Compared in lower case and by prefix, so whatever follows the stem, such as a year, does not
    // matter. A fixed call on a fujiantwo table, or a list call on a fujianone one, matches
    // nothing and reads the report's own table.
    const QString table = sheet.FTableName.toLower();
    QStringList captions;
    if (fixed && table.startsWith(QStringLiteral("fujianone")))
        captions = {QStringLiteral("nnnfujianoneone"), QStringLiteral("wwwfujianonetwo")};
    else if (!fixed && table.startsWith(QStringLiteral("fujiantwo")))
        captions = {QStringLiteral("nnnfujiantwoone"), QStringLiteral("wwwfujiantwotwo")};
    else if (!fixed && table.startsWith(QStringLiteral("fujianthree")))
        captions = {QStringLiteral("nnnfujianthreeone"), QStringLiteral("wwwfujianthreetwo")};
    else
        return std::nullopt;
    QStringList applied;
    for (const QString &caption : captions) {
        TAdoQuery q(sheet.FDb);
        q.Open(QStringLiteral("SELECT Id FROM ReportM WHERE Caption=? COLLATE NOCASE AND ") +
                   YesNoSql(QStringLiteral("IsApply")) + QStringLiteral(" AND YearId=?"),
               {caption, sheet.FYearId});
        // The table name is the caption with the year added: nnnfujianoneone in 2008 gives
        // nnnfujianoneone2008. If only one of the two companions is applied, that one alone is
        // summed.
        if (!q.Eof())
            applied << caption + QString::number(sheet.FYear);
    }
    // An empty list is not the same as nullopt: it says that companions are required but none is
    // applied, and SummarySource turns it into an error.
    return applied;
}

void ThinBorders(TCell5 &cell, int col, int row)
{
    for (int side = 0; side < 4; ++side)
        cell.SetCellBorder(col, row, -1, side, 2);
}
} // namespace

// Writes one SELECT per table under the same condition. UNION ALL keeps equal rows, where a plain
// UNION would merge two rows with the same amounts and lower the sums. Column names go in as
// given, so callers quote them first.
TSqlPart SummarySource(const TEntrySheet &sheet, bool fixed, const QStringList &columns)
{
    const TSqlPart condition = UnitCodeCondition(sheet.FUnitCodes);
    QStringList tables{sheet.FTableName};
    if (const std::optional<QStringList> companions = CompanionTables(sheet, fixed)) {
        if (companions->isEmpty())
            throw AppError(kNoCompanionApplied);
        tables = *companions;
    }
    TSqlPart source;
    QStringList branches;
    for (const QString &table : tables) {
        // Callers cut this text at the first " FROM " and search it for " UNION ALL ", so the
        // spacing and capitals of these words must stay.
        branches << QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                        .arg(columns.join(u','), QuoteIdentifier(table), condition.Sql);
        // Every branch has placeholders of its own, so the values are repeated for each: two codes
        // and two tables bind 2 x 2 x 2 = 8 values.
        source.Params += condition.Params;
    }
    source.Sql = branches.join(QStringLiteral(" UNION ALL "));
    return source;
}

// Each code becomes the half-open range from itself to CodeRangeEnd. The ranges are joined by OR
// in one condition, so with 01 and 0101 both ticked a row of unit 010101 still matches once.
TSqlPart UnitCodeCondition(const QStringList &codes, const QString &column)
{
    TSqlPart part;
    QStringList terms;
    const QString quoted = QuoteIdentifier(column);
    for (const QString &raw : codes) {
        const QString code = raw.trimmed();
        // An empty code is a prefix of every code and must not open the summary to all units.
        if (code.isEmpty())
            continue;
        terms << QStringLiteral("(%1>=? AND %1<?)").arg(quoted);
        part.Params << code << CodeRangeEnd(code);
    }
    // With no code left the condition is 0, false in SQL: no units chosen means no rows, not the
    // whole table.
    part.Sql = terms.isEmpty() ? QStringLiteral("0") : QStringLiteral("(") + terms.join(" OR ") + u')';
    return part;
}

// Sets the row bounds in s that FillFixedSummary and the window go by, then draws head and tail
// cells, serial numbers and locks, in that order.
bool BuildSummarySheet(TEntrySheet &s)
{
    TCell5 &cell = s.Cell;
    const int sheetNo = cell.GetCurrentSheet();
    cell.SetAllowDragdrop(false);
    cell.SetAllowExtend(false);
    cell.SetStrCellColor(0);
    cell.SetNumCellColor(0);
    cell.SetFormulaCellColor(0);
    cell.SetSheetExportSwitch(sheetNo, 0);

    const std::optional<ReportTemplate> loaded = ReadTemplate(s);
    if (!loaded)
        return false;
    const ReportTemplate &t = *loaded;
    s.FTemplateRows = t.RowNum;
    s.FTemplateCols = t.ColNum;
    s.FStartRow = t.StartRow;
    s.FTailRow = t.TailRow;
    s.FRowCount = s.FFirstDataRow = s.FLastDataRow = s.FEditFirst = s.FEditLast = 0;
    // Drawn from an empty sheet, so nothing of a summary shown before remains.
    cell.SetRowCount(0, sheetNo);
    cell.SetColCount(0, sheetNo);
    // The counts include row 0 and column 0, which hold the labels. A RowNum of 20 gives rows 1 to
    // 19, which is why the loops here stop before the count.
    cell.SetRowCount(t.RowNum, sheetNo);
    cell.SetColCount(t.ColNum, sheetNo);
    ApplyPageSetup(cell, t, sheetNo);
    for (const ReportTemplate::Size &size : t.Sizes) {
        if (size.RowOrCol == 1)
            cell.SetRowHeight(1, size.HeiOrWid, size.Seq, sheetNo);
        else
            cell.SetColWidth(1, size.HeiOrWid, size.Seq, sheetNo);
    }

    // The chosen units, in the order they were ticked, for unit-bound cells.
    const QList<qint64> &ids = s.FUnitIds;
    QVector<QVariantMap> units;
    if (!ids.isEmpty()) {
        QVariantList params;
        for (qint64 id : ids)
            params << id;
        TAdoQuery q(s.FSystemDb);
        q.Open(QStringLiteral("SELECT * FROM Unit WHERE ID IN (%1)")
                   .arg(QStringList(ids.size(), QStringLiteral("?")).join(u',')),
               params);
        // IN returns rows in no promised order, so the records are gathered by ID and then picked
        // in ticking order. An id without a Unit row is left out.
        QHash<qint64, QVariantMap> byId;
        for (q.First(); !q.Eof(); q.Next()) {
            QVariantMap record;
            // Field names are upper-cased here because AssociateField is upper-cased before it is
            // looked up.
            for (int i = 0; i < q.FieldCount(); ++i)
                record.insert(q.FieldNames()[i].toUpper(), NodeValueText(q.FieldNames()[i], q.Fields(i)));
            byId.insert(q.FieldByName(QStringLiteral("ID")).toLongLong(), record);
        }
        for (const QVariant &id : params)
            if (byId.contains(id.toLongLong()))
                units << byId.value(id.toLongLong());
    }

    s.FHeadTailText.clear();
    for (const ReportTemplate::HeadTail &h : t.HeadTails) {
        cell.MergeCells(h.StartCol, h.StartRow, h.EndCol, h.EndRow, sheetNo);
        // Literal cells and titles show stored text. Only a title with HeadOrTail set takes the
        // template's ShowStr instead of its own.
        if (h.ShowType == 1 || h.IsTitle) {
            cell.SetCellString(h.Col, h.Row, sheetNo, h.HeadOrTail && h.IsTitle ? t.ShowStr : h.ShowStr);
        } else {
            const QString field = h.AssociateField.trimmed().toUpper();
            QString text;
            for (const QVariantMap &u : units) {
                const QString value = u.value(field).toString().trimmed();
                // A unit whose field is blank adds nothing, not even its code.
                if (value.isEmpty())
                    continue;
                if (field == QStringLiteral("DEPT_NAME"))
                    text += u',' + u.value(QStringLiteral("DEPT_CODE")).toString() + u' ' + value;
                else if (field == QStringLiteral("NAME"))
                    text += u',' + u.value(QStringLiteral("UNITCODE")).toString() + u' ' + value;
                else
                    text += u',' + value;
            }
            // Every entry starts with a comma, and mid(1) drops the first: ",01 A,02 B" becomes
            // "01 A,02 B". With several such cells FHeadTailText keeps the text of the last.
            s.FHeadTailText = text.mid(1);
            cell.SetCellString(h.Col, h.Row, sheetNo, s.FHeadTailText);
        }
        cell.SetCellFont(h.Col, h.Row, sheetNo, h.Font);
        cell.SetCellFontStyle(h.Col, h.Row, sheetNo, h.FontStyle);
        cell.SetCellFontSize(h.Col, h.Row, sheetNo, int(h.FontSize));
        cell.SetCellAlign(h.Col, h.Row, sheetNo, h.Align);
        cell.SetCellTextStyle(h.Col, h.Row, sheetNo, h.CellTextStyle);
        if (!h.LineType.trimmed().isEmpty()) {
            // LineType lists side numbers: "0|2" draws sides 0 and 2 on every cell of the merged
            // range, not only on its first cell.
            const QStringList sides = h.LineType.split(u'|', Qt::SkipEmptyParts);
            for (int r = h.StartRow; r <= h.EndRow; ++r)
                for (int c = h.StartCol; c <= h.EndCol; ++c)
                    for (const QString &side : sides)
                        cell.SetCellBorder(c, r, sheetNo, side.trimmed().toInt(), h.LineSize);
        }
    }
    FillSerialNumbers(s.FReportId, s.FStartRow, s.FTailRow - 1, cell, s.FDb, sheetNo);
    for (int r = 1; r < t.RowNum; ++r)
        for (int c = 1; c < t.ColNum; ++c)
            cell.SetCellInputMode(c, r, sheetNo, sheet::InputLocked);
    if (t.RepType == kCoverReport) {
        cell.SetRdonlyCellColor(0xFFFFFF);
        cell.SetPrintHeaderRows(0, 0, sheetNo); // none
    } else {
        cell.SetRdonlyCellColor(kReadOnlyCellColor);
        cell.SetPrintHeaderRows(1, s.FStartRow, sheetNo);
    }
    return true;
}

// Tags and formats every template position first, then runs one grouped query and writes each sum
// by its row number.
void FillFixedSummary(TEntrySheet &s)
{
    TCell5 &cell = s.Cell;
    const std::optional<ReportTemplate> loaded = ReadTemplate(s);
    if (!loaded)
        throw AppError(QStringLiteral("没有相关报表信息！"));
    const ReportTemplate &t = *loaded;
    QHash<int, const ReportColumn *> byColNum;
    for (const ReportColumn &c : t.Columns)
        byColNum.insert(c.ColNum, &c);

    // Caption cells of the fixed rows.
    for (const ReportTemplate::FixedRow &r : t.FixedRows) {
        cell.SetCellInputMode(r.ColNum, r.RowNum, -1, sheet::InputFirstRow);
        ThinBorders(cell, r.ColNum, r.RowNum);
        cell.SetCellString(r.ColNum, r.RowNum, -1, r.ShowStr);
    }
    // One fixed row is counted per entry: 10 entries from row 5 give rows 5 to 14. With no entry
    // the last row lies before the first and no sum is queried.
    s.FRowCount = int(t.FixedRows.size());
    s.FFirstDataRow = s.FStartRow;
    s.FLastDataRow = s.FStartRow + s.FRowCount - 1;

    // Every template cell and caption cell carries the summary cell tag.
    struct Position {
        int Col, Row;
        const FormCellSettings *Form;
    };
    // Template cells follow the captions, so a cell found in both ends with the template cell's
    // tag and format.
    QVector<Position> positions;
    for (const ReportTemplate::FixedRow &r : t.FixedRows)
        positions.append({r.ColNum, r.RowNum, nullptr});
    for (const ReportTemplate::FormCell &f : t.FormCells)
        positions.append({f.ColNum, f.RowNum, &f.Settings});
    for (const Position &p : positions) {
        const ReportColumn *c = byColNum.value(p.Col);
        if (!c)
            continue;
        const FormCellSettings *f = p.Form;
        // The order is fixed by SummaryTagItem, which counts from 1: FieldType is item 8 and sits
        // at index 7. Caption cells leave the last four items empty, but the places remain.
        const QStringList items{c->FName,
                                Bool(c->IsCheckOnce),
                                Bool(c->IsFiexedCol),
                                Bool(c->IsCanculate),
                                Bool(c->IsQuate),
                                QString::number(c->EditType),
                                QString::number(c->ColNum),
                                QString::number(c->FieldType),
                                Bool(c->IsTotal),
                                QString::number(c->Id),
                                QString::number(c->SizeNum),
                                c->Caption,
                                QString::number(c->DateStyle),
                                f ? QString::number(f->EditType) : QString(),
                                f ? Bool(f->IsCanculate) : QString(),
                                f ? QString::number(f->CanculateType) : QString(),
                                f ? f->ShowStr : QString()};
        cell.SetCellTag(p.Col, p.Row, -1, items.join(u'|'));
        if (c->FieldType == kFieldText) {
            cell.SetCellDataType(p.Col, p.Row, -1, sheet::DataText);
        } else {
            cell.SetCellDataType(p.Col, p.Row, -1, sheet::DataNumber);
            cell.SetCellDecimals(p.Col, p.Row, -1, c->FieldType == kFieldInteger ? 0 : s.FDecimals);
        }
        cell.SetCellFont(p.Col, p.Row, -1, c->Font);
        cell.SetCellFontStyle(p.Col, p.Row, -1, c->FontStyle);
        cell.SetCellFontSize(p.Col, p.Row, -1, int(c->FontSize));
        cell.SetCellAlign(p.Col, p.Row, -1, c->Align);
        ThinBorders(cell, p.Col, p.Row);
        // A cell that is neither entered nor calculated shows its text.
        if (f && f->EditType == 0 && !f->IsCanculate) {
            cell.SetCellString(p.Col, p.Row, -1, f->ShowStr);
            cell.SetCellAlign(p.Col, p.Row, -1, 36);
        }
    }

    // Number columns are summed by RowNum; text columns keep the template's
    // captions and serial numbers (a sum of texts means nothing).
    QVector<const ReportColumn *> summed;
    for (const ReportColumn &c : t.Columns)
        if (!c.IsFiexedCol && IsNumberType(c.FieldType) && c.ColNum >= 1 && c.ColNum < cell.GetColCount())
            summed << &c;
    if (!summed.isEmpty() && s.FRowCount > 0) {
        // RowNum leads the result, so field 0 is the sheet row and the sum of summed[i] is field i
        // + 1.
        QStringList columns{QStringLiteral("RowNum")}, sums;
        for (const ReportColumn *c : summed) {
            const QString f = QuoteIdentifier(c->FName);
            columns << f;
            sums << QStringLiteral("sum(%1)").arg(f);
        }
        const TSqlPart source = SummarySource(s, true, columns);
        // With one table the text after the first " FROM ", table and WHERE, is used as it stands.
        // With companions the whole union becomes a subquery, so rows of both tables fall into the
        // same groups.
        const bool single = !source.Sql.contains(QStringLiteral(" UNION ALL "));
        const QString from =
            single ? source.Sql.section(QStringLiteral(" FROM "), 1) : QStringLiteral("(%1)").arg(source.Sql);
        TAdoQuery q(s.FDb);
        q.Open(QStringLiteral("SELECT RowNum, %1 FROM %2 GROUP BY RowNum").arg(sums.join(u','), from),
               source.Params);
        // Cells showing template text must not be overwritten by a sum. Row and column share one
        // number: row 12, column 3 is 12 x 4096 + 3 = 49155, unique while columns stay below 4096.
        QSet<int> showText;
        for (const Position &p : positions)
            if (p.Form && p.Form->EditType == 0 && !p.Form->IsCanculate)
                showText.insert(p.Row * 4096 + p.Col);
        for (q.First(); !q.Eof(); q.Next()) {
            const int row = q.Fields(0).toInt();
            // Each sum goes to the row of its RowNum: a row no counted unit
            // holds stays empty instead of taking the next row's numbers.
            if (row < s.FFirstDataRow || row > s.FLastDataRow)
                continue;
            for (int i = 0; i < summed.size(); ++i) {
                const ReportColumn &c = *summed[i];
                if (showText.contains(row * 4096 + c.ColNum))
                    continue;
                const double value = q.Fields(i + 1).toDouble();
                // Rounding to 4 places first removes the tail of binary addition, such as
                // 0.30000000000000004 for 0.1 + 0.2.
                if (c.FieldType == kFieldInteger)
                    cell.SetCellDouble(c.ColNum, row, -1, RoundFloat(value, 0));
                else
                    cell.SetCellDouble(c.ColNum, row, -1, s.FormatFloat(RoundFloat(value, 4)));
            }
        }
    }
    // The caption cells were given another input mode above, so the whole grid is locked once
    // more.
    const int rows = cell.GetRowCount(), cols = cell.GetColCount();
    for (int r = 1; r < rows; ++r)
        for (int c = 1; c < cols; ++c)
            cell.SetCellInputMode(c, r, -1, sheet::InputLocked);
}

// Builds two levels: the inner SELECT groups by UnitId and sums, the outer one joins Unit for name
// and order. The outer list has an entry for every template column, summed or not, so each field
// of the report is present in the result.
TSqlPart ListSummaryStatement(const TEntrySheet &s)
{
    const std::optional<ReportTemplate> loaded = ReadTemplate(s);
    if (!loaded)
        throw AppError(QStringLiteral("没有相关报表信息！"));
    QStringList branchColumns{QStringLiteral("UnitId")}, sums, outer;
    bool named = false;
    for (const ReportColumn &c : loaded->Columns) {
        const QString f = QuoteIdentifier(c.FName);
        if (IsNumberType(c.FieldType)) {
            branchColumns << f;
            sums << QStringLiteral("sum(%1) AS %1").arg(f);
            outer << QStringLiteral("a.%1 AS %1").arg(f);
        } else if (c.FieldType == kFieldAutoNumber) {
            // Numbered as the rows are read, in this order: a window here
            // would hold every row once more while the statement runs.
            outer << QStringLiteral("NULL AS %1").arg(f);
        } else if (c.FieldType == kFieldText && !named) {
            // Only the first text column takes the unit's name. Later ones fall through to NULL,
            // as texts of several rows have no sum.
            named = true;
            outer << QStringLiteral("u.Name AS %1").arg(f);
        } else {
            outer << QStringLiteral("NULL AS %1").arg(f);
        }
    }
    const TSqlPart source = SummarySource(s, false, branchColumns);
    const bool single = !source.Sql.contains(QStringLiteral(" UNION ALL "));
    const QString from =
        single ? source.Sql.section(QStringLiteral(" FROM "), 1) : QStringLiteral("(%1)").arg(source.Sql);
    const QString inner = QStringLiteral("SELECT UnitId%1%2 FROM %3 GROUP BY UnitId")
                              .arg(sums.isEmpty() ? QString() : QStringLiteral(","), sums.join(u','), from);
    TSqlPart statement;
    // For a text column F1 and a number column F2, quoting left out, this gives SELECT u.Name AS
    // Id, u.Name AS F1, a.F2 AS F2 FROM (SELECT UnitId, sum(F2) AS F2 ... GROUP BY UnitId) a JOIN
    // Unit u. The inner join drops sums whose UnitId has no Unit row, and u.ID settles the order
    // of equal codes.
    statement.Sql = QStringLiteral("SELECT u.Name AS Id%1%2 FROM (%3) a JOIN Unit u ON u.ID=a.UnitId "
                                   "ORDER BY u.UnitCode, u.ID")
                        .arg(outer.isEmpty() ? QString() : QStringLiteral(","), outer.join(u','), inner);
    statement.Params = source.Params;
    return statement;
}
