/*
 * Turns a designed sheet into rows of the template tables, and creates, queries, deletes and
 * resets the templates held there. SaveTemplate runs one TemplateWriter inside one transaction: it
 * deletes the template's old rows and inserts new ones from the sheet's cells and their hidden
 * tags. Columns and fixed rows go in before formulas, because formulas are stored as the ids those
 * inserts produce, and the writer's hashes carry the ids from step to step. Formulas of other
 * templates may point into the saved one, so their terms are re-pointed, or the save is refused,
 * before Commit is reached.
 */
#include "templates/TemplateStore.h"

#include "core/Database.h"
#include "core/ReportKind.h"
#include "platform/AppError.h"
#include "platform/sheet/TCell5.h"
#include "templates/Tags.h"

#include <QHash>

namespace
{
// The yearly database the work is on; AppError when it is not open.
TDatabase &Conn(TConnection db)
{
    if (db.IsNull() || !db->Connected())
        throw AppError(QStringLiteral("数据库连接失败，请检查系统是否安装完整！"));
    return *db;
}

void Exec(TConnection db, const QString &sql, const QVariantList &params = {})
{
    Conn(db).Exec(sql, params);
}

// Skips the check in Conn, so it relies on an Exec having just run on the same connection. Call it
// right after the insert it belongs to; another insert in between would make it return that row's
// id.
qint64 LastId(TConnection db)
{
    return db->LastInsertId();
}

// First value of the first row; invalid when there is none. Throws on failure.
QVariant Value(TConnection db, const QString &sql, const QVariantList &params)
{
    return Conn(db).Value(sql, params);
}

// Flags are stored as the numbers 1 and 0, while the tags spell them as text.
QVariant YesNo(bool value)
{
    return value ? 1 : 0;
}

// Column names are one name whatever their letter case (SameIdentifier).
QString NameKey(const QString &name)
{
    // Used on both sides of a lookup, so " Amount" and "AMOUNT" meet under "amount". A name looked
    // up without it would miss its column.
    return name.trimmed().toLower();
}

// Picks out one FormCanculate row for the UPDATE in MoveOtherReadersRows, together with the id of
// the template being read.
struct TermKey {
    int FormId = 0, SeqNum = 0, CurReportId = 0;
};

// Cross-report terms of other templates that read template R by row number.
QList<QPair<RowReader, TermKey>> ReadRowReaders(TConnection db, int reportId)
{
    TAdoQuery q(db);
    // QuateRowId holds a sheet row number here, since the term reads another report; terms within
    // one report store QuateReportId 0 and are not matched. The template's own terms are left out
    // because the save rewrites them. The LEFT JOINs keep a term whose cell or row record is
    // missing, so it is still moved, with blanks in its description.
    q.Open(QStringLiteral(
               "SELECT c.FormId, c.SeqNum, c.CurReportId, c.QuateRowId, m.Caption, fr.RowNum, col.ColNum "
               "FROM FormCanculate c JOIN ReportM m ON m.Id=c.CurReportId "
               "LEFT JOIN ReportForm f ON f.Id=c.FormId LEFT JOIN ReportFiexedRow fr ON fr.RowId=f.RowId "
               "LEFT JOIN ReportCol col ON col.Id=f.ColId "
               "WHERE c.QuateReportId=? AND c.CurReportId<>? AND c.QuateRowId>0 "
               "ORDER BY m.Caption, fr.RowNum, col.ColNum, c.SeqNum"),
           {reportId, reportId});
    QList<QPair<RowReader, TermKey>> readers;
    for (; !q.Eof(); q.Next()) {
        RowReader reader;
        reader.StoredRow = q.Fields(3).toInt();
        // Words the cell for an error message, for example "报表A第8行第3列" for row 8, column 3 of
        // report A.
        reader.Cell = QStringLiteral("报表") + q.Fields(4).toString() + QStringLiteral("第") +
                      q.Fields(5).toString() + QStringLiteral("行第") + q.Fields(6).toString() +
                      QStringLiteral("列");
        readers.append({reader, {q.Fields(0).toInt(), q.Fields(1).toInt(), q.Fields(2).toInt()}});
    }
    return readers;
}

// Terms of other templates that read a column of template R, with the
// column's identifier as stored.
QList<ColReader> ReadColReaders(TConnection db, int reportId)
{
    TAdoQuery q(db);
    // The inner join on the column read means this must run while the old ReportCol rows still
    // exist; afterwards it finds nothing. DISTINCT folds several terms of one cell that read the
    // same column into one reader.
    q.Open(QStringLiteral(
               "SELECT DISTINCT m.Caption, fr.RowNum, col.ColNum, q.FName "
               "FROM FormCanculate c JOIN ReportM m ON m.Id=c.CurReportId "
               "JOIN ReportCol q ON q.Id=c.QuateColId AND q.ReportId=c.QuateReportId "
               "LEFT JOIN ReportForm f ON f.Id=c.FormId LEFT JOIN ReportFiexedRow fr ON fr.RowId=f.RowId "
               "LEFT JOIN ReportCol col ON col.Id=f.ColId "
               "WHERE c.QuateReportId=? AND c.CurReportId<>? "
               "ORDER BY m.Caption, fr.RowNum, col.ColNum"),
           {reportId, reportId});
    QList<ColReader> readers;
    for (; !q.Eof(); q.Next())
        readers.append({QStringLiteral("报表") + q.Fields(0).toString() + QStringLiteral("第") +
                            q.Fields(1).toString() + QStringLiteral("行第") + q.Fields(2).toString() +
                            QStringLiteral("列"),
                        q.Fields(3).toString().trimmed()});
    return readers;
}

struct CellFormat {
    QString Text, Tag;
    int Font = 0, FontStyle = 0, FontSize = 0, Align = 0, TextStyle = 0;
    QString LineType;
    int LineSize = 0;
};

CellFormat ReadCellFormat(const TCell5 &cell, int col, int row)
{
    CellFormat f;
    f.Text = cell.GetCellString(col, row, 0);
    f.Tag = cell.GetCellTag(col, row, 0);
    f.Font = cell.GetCellFont(col, row, 0);
    f.FontStyle = cell.GetCellFontStyle(col, row, 0);
    f.FontSize = cell.GetCellFontSize(col, row, 0);
    f.Align = cell.GetCellAlign(col, row, 0);
    f.TextStyle = cell.GetCellTextStyle(col, row, 0);
    QStringList sides;
    for (int side = 0; side < 4; ++side) {
        const int style = cell.GetCellBorder(col, row, 0, side);
        // Styles below 2 count as no line. LineType lists the sides that have one, and LineSize
        // keeps the style of the last such side: sides 0 and 2 with styles 3 and 2 give "0|2" and
        // 2. With no line at all they stay empty and 0.
        if (style >= 2) {
            sides << QString::number(side);
            f.LineSize = style;
        }
    }
    f.LineType = sides.join(u'|');
    return f;
}

// Everything one save writes, keyed by what the sheet shows.
class TemplateWriter
{
public:
    // Keeps references to the sheet and the layout, so both must outlive the writer. The id hashes
    // are never cleared, so one writer serves one Save.
    TemplateWriter(TConnection db, const TCell5 &cell, const DesignLayout &layout, int yearId)
        : FCell(cell), L(layout), FConn(db), R(layout.ReportId), FYearId(yearId)
    {
    }

    // The order matters: SaveColumns fills the id hashes that the formula steps look up. Formulas
    // wait for a second pass over the columns because a formula in column 2 may name column 5,
    // whose id does not exist until the first pass has ended. A cover ends after its head cells,
    // leaving the column tables untouched.
    void Save()
    {
        SaveSheetSize();
        SaveHeadTail(true);
        if (L.IsCover())
            return;
        SaveHeadTail(false);
        const int captionCol = SaveColumns();
        for (int c = 1; c < FCell.GetColCount(0); ++c) {
            const QString tag = FCell.GetCellTag(c, L.StartRow, 0);
            if (tag.isEmpty())
                continue;
            const TagItems items(tag);
            // Present for each tagged column, since SaveColumns either inserted it or threw.
            const int id = FColumnIdOfCol.value(c);
            // Floating-row templates keep one formula per column, fixed-row templates settings per
            // cell. The caption column holds the row captions and gets no cell settings; with
            // captionCol 0 there are no fixed rows to attach cells to, so none are written.
            if (L.RepType == kListReport && items.Item(kDesignIsCanculate) == QLatin1String("True"))
                SaveColFormula(id, c, items.Item(kDesignColumnFormula));
            else if (L.RepType == kFixedReport && captionCol >= 1 && c != captionCol)
                SaveCellForms(id, c);
        }
        MoveOtherReadersRows();
    }

private:
    void SaveSheetSize()
    {
        const int rows = FCell.GetRowCount(0);
        const int cols = FCell.GetColCount(0);
        Exec(FConn, QStringLiteral("DELETE FROM ReportRowCol WHERE ReportId=?"), {R});
        Exec(FConn,
             QStringLiteral("UPDATE ReportM SET RowNum=?, ColNum=?, StartRow=?, TailRow=?, TotalShowCol=? "
                            "WHERE Id=?"),
             {rows, cols, L.StartRow, L.TailRow, L.TotalShowCol, R});
        const QString insert = QStringLiteral(
            "INSERT INTO ReportRowCol (ReportId, RowOrCol, Seq, HeiOrWid) VALUES (?, ?, ?, ?)");
        // Index 0 is the sheet's own header line, so sizes start at 1: a count of 11 writes rows 1
        // to 10. RowOrCol is 1 for a row height and 2 for a column width.
        for (int n = 1; n < rows; ++n)
            Exec(FConn, insert, {R, 1, n, FCell.GetRowHeight(n, 0)});
        for (int n = 1; n < cols; ++n)
            Exec(FConn, insert, {R, 2, n, FCell.GetColWidth(n, 0)});
    }

    void SaveHeadTail(bool head)
    {
        // Runs before the early return below, so a head or tail the layout no longer has also
        // loses its stored cells.
        Exec(FConn, QStringLiteral("DELETE FROM ReportHeadTail WHERE ReportId=? AND HeadOrTail=?"),
             {R, YesNo(head)});
        const int rows = FCell.GetRowCount(0);
        const int cols = FCell.GetColCount(0);
        const int first = head ? L.HeadRow : L.TailRow;
        // Both ends are inclusive. With HeadRow 1, StartRow 6, TailRow 7 and 10 sheet rows, the
        // head covers rows 1 to 5 and the tail rows 7 to 9. On a cover the head runs to the last
        // row.
        const int last = head ? (L.IsCover() ? rows - 1 : L.StartRow - 1) : rows - 1;
        if (cols <= 1 || first < 1)
            return;
        const QString insert = QStringLiteral(
            "INSERT INTO ReportHeadTail (ReportId, HeadOrTail, Col, Row, StartCol, StartRow, EndCol, EndRow, "
            "IsTitle, ShowType, AssociateField, ShowStr, Font, FontStyle, FontSize, Align, LineType, "
            "LineSize, "
            "CellTextStyle) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (int c = 1; c < cols; ++c)
            for (int r = first; r <= last; ++r) {
                int c1, r1, c2, r2;
                FCell.GetMergeRange(c, r, c1, r1, c2, r2, 0);
                // Of a merged range, the cells in its first row or first column are stored, all
                // with the same range corners, and the inner ones are skipped. For columns 2 to 4
                // and rows 1 to 3, cells (3,1) and (2,2) are written but (3,2) is not.
                if (c != c1 && r != r1)
                    continue;
                const CellFormat f = ReadCellFormat(FCell, c, r);
                const TagItems t(f.Tag);
                const bool tagged = !f.Tag.isEmpty();
                // An untagged cell is stored as plain text: no title, ShowType 1, no field.
                // ShowStr comes from the text visible in the cell, not from the tag's own ShowStr
                // item, so what was typed into the sheet last is what gets saved.
                Exec(FConn, insert,
                     {R, YesNo(head), c, r, c1, r1, c2, r2, YesNo(tagged && t.BoolItem(kHeadTailIsTitle)),
                      tagged ? t.IntItem(kHeadTailShowType, 1) : 1,
                      tagged ? t.Item(kHeadTailField) : QString(), f.Text, f.Font, f.FontStyle, f.FontSize,
                      f.Align, f.LineType, f.LineSize, f.TextStyle});
            }
    }

    // Rewrites the columns under new ids and returns the sheet column holding the fixed-row
    // captions, or 0 when there is none. It fills the column hashes and, through SaveFixedRows,
    // the row hash.
    int SaveColumns()
    {
        // Columns of this template that other templates' formulas point at,
        // to be re-pointed at the rewritten columns of the same name.
        QList<QPair<int, QString>> kept;
        // This and the query for kept must come before the deletes, which remove the names that
        // link the old column ids to the new ones.
        const QList<ColReader> readers = ReadColReaders(FConn, R);
        {
            TAdoQuery q(FConn);
            q.Open(QStringLiteral("SELECT Id, FName FROM ReportCol WHERE Id IN (SELECT QuateColId FROM "
                                  "FormCanculate WHERE QuateReportId=?) ORDER BY Id"),
                   {R});
            for (; !q.Eof(); q.Next())
                kept.append({q.FieldByName(QStringLiteral("Id")).toInt(),
                             q.AsString(QStringLiteral("FName")).trimmed()});
        }
        for (const char *table :
             {"ReportCol", "ReportFiexedRow", "ReportForm", "ReportQuate", "ColCanculate"})
            Exec(FConn, QStringLiteral("DELETE FROM %1 WHERE ReportId=?").arg(QLatin1String(table)), {R});
        // Deleted by CurReportId, the template that owns the formula. Terms of other templates
        // that read this one must survive, since they are re-pointed below.
        Exec(FConn, QStringLiteral("DELETE FROM FormCanculate WHERE CurReportId=?"), {R});

        int captionCol = 0;
        const QString insert = QStringLiteral(
            "INSERT INTO ReportCol (ReportId, FName, FieldType, SizeNum, DateStyle, Caption, IsCheckOnce, "
            "IsFiexedCol, EditType, IsCanculate, IsQuate, IsTotal, Font, FontStyle, FontSize, Align, ColNum) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (int c = 1; c < FCell.GetColCount(0); ++c) {
            // The cell at StartRow speaks for the whole column: its tag gives the column settings
            // and its font and alignment the column's format. A column without a tag there is not
            // a data column and is skipped.
            const CellFormat f = ReadCellFormat(FCell, c, L.StartRow);
            if (f.Tag.isEmpty())
                continue;
            const TagItems t(f.Tag);
            const QString name = t.Item(kDesignFName).trimmed();
            if (name.isEmpty())
                throw AppError(QStringLiteral("第") + QString::number(c) +
                               QStringLiteral("列没有设定数据列，无法应用表样！"));
            // Compared by NameKey, so "Amount" in column 2 and "amount" in column 4 clash, and the
            // error names column 4. Without this check the later column would replace the earlier
            // one in the hash, and formulas would silently read the wrong one.
            if (FColumnIdOfName.contains(NameKey(name)))
                throw AppError(QStringLiteral("第") + QString::number(c) +
                               QStringLiteral("列标识必须唯一，当前标识已经存在，请重新输入！"));
            Exec(FConn, insert,
                 {R, name, t.IntItem(kDesignFieldType), t.IntItem(kDesignSizeNum),
                  t.IntItem(kDesignDateStyle), t.Item(kDesignCaption), YesNo(t.BoolItem(kDesignIsCheckOnce)),
                  YesNo(t.BoolItem(kDesignIsFiexedCol)), t.IntItem(kDesignEditType),
                  YesNo(t.BoolItem(kDesignIsCanculate)), YesNo(t.BoolItem(kDesignIsQuate)),
                  YesNo(t.BoolItem(kDesignIsTotal)), f.Font, f.FontStyle, f.FontSize, f.Align, c});
            // Must be read before the ReportQuate insert and SaveFixedRows below, which produce
            // ids of their own.
            const int id = int(LastId(FConn));
            FColumnIdOfCol.insert(c, id);
            FColumnIdOfName.insert(NameKey(name), id);
            if (t.BoolItem(kDesignIsQuate))
                Exec(FConn,
                     QStringLiteral(
                         "INSERT INTO ReportQuate (ColId, ReportId, TableName, FName) VALUES (?, ?, ?, ?)"),
                     {id, R, t.Item(kDesignQuateTable), t.Item(kDesignQuateField)});
            // The row ids must exist before the other columns' cells are saved in the second pass.
            // If several columns carry the flag, the last one decides both captionCol and the ids
            // left in FRowIdOfRow.
            if (t.BoolItem(kDesignIsFiexedCol) && L.RepType == kFixedReport) {
                SaveFixedRows(id, c);
                captionCol = c;
            }
        }
        // Other templates' cross-report formulas follow the column by its name,
        // whatever the kind of this template.
        // A column that went away would leave them reading nothing: every
        // data save of theirs would fail on it.
        for (const ColReader &reader : readers)
            if (!FColumnIdOfName.contains(NameKey(reader.FName)))
                throw AppError(reader.Cell + QStringLiteral("的公式引用了已删除的列，请先修改公式！"));
        // Matching by name lets a column move to another place, or change the letter case of its
        // name, without breaking its readers. A name with no new column gives 0 and is passed
        // over; readers in other templates were already checked above.
        for (const auto &[oldId, name] : kept) {
            const int newId = FColumnIdOfName.value(NameKey(name), 0);
            if (newId > 0)
                Exec(FConn,
                     QStringLiteral(
                         "UPDATE FormCanculate SET QuateColId=? WHERE QuateColId=? AND QuateReportId=?"),
                     {newId, oldId, R});
        }
        return captionCol;
    }

    // Terms of other templates hold the row number they read here; a row
    // that moved takes its readers along. Every term is read before any is
    // changed, so a term moved once is never moved again.
    void MoveOtherReadersRows()
    {
        struct Term {
            int FormId, SeqNum, CurReportId, Row;
            QString Cell;
        };
        QList<Term> moved;
        for (const auto &[reader, key] : ReadRowReaders(FConn, R)) {
            // A negative result is taken to mean that the row was deleted, and the save stops with
            // the reading cell named. Otherwise a term that stored row 8, now found at row 9, is
            // queued to be rewritten as 9.
            const int now = CurrentRowOf(L, reader.StoredRow);
            if (now < 0)
                throw AppError(reader.Cell + QStringLiteral("的公式引用了已删除的行，请先修改公式！"));
            if (now != reader.StoredRow)
                moved.append({key.FormId, key.SeqNum, key.CurReportId, now, reader.Cell});
        }
        for (const Term &t : moved)
            Exec(FConn,
                 QStringLiteral(
                     "UPDATE FormCanculate SET QuateRowId=? WHERE FormId=? AND SeqNum=? AND CurReportId=? "
                     "AND QuateReportId=?"),
                 {t.Row, t.FormId, t.SeqNum, t.CurReportId, R});
    }

    void SaveFixedRows(int columnId, int col)
    {
        // TailRow is the first row after the data, so StartRow 6 and TailRow 9 write rows 6, 7 and
        // 8. The new ids go into FRowIdOfRow, which SaveCellForms and within-report formulas use
        // to turn a sheet row into a stored row.
        for (int r = L.StartRow; r < L.TailRow; ++r) {
            Exec(FConn,
                 QStringLiteral(
                     "INSERT INTO ReportFiexedRow (ColId, ReportId, ShowStr, RowNum) VALUES (?, ?, ?, ?)"),
                 {columnId, R, FCell.GetCellString(col, r, 0), r});
            FRowIdOfRow.insert(r, int(LastId(FConn)));
        }
    }

    // Writes one ReportForm row for each data cell of the column, needing the row ids from
    // SaveFixedRows. A cell without a tag still gets a row, with edit type 1 and no formula.
    void SaveCellForms(int columnId, int col)
    {
        const QString startTag = FCell.GetCellTag(col, L.StartRow, 0);
        const QString insert = QStringLiteral(
            "INSERT INTO ReportForm (ReportId, ColId, RowId, EditType, EditCondition, ShowStr, "
            "IsCanculate, CanculateType) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        for (int r = L.StartRow; r < L.TailRow; ++r) {
            const int rowId = FRowIdOfRow.value(r);
            QString tag = FCell.GetCellTag(col, r, 0);
            if (tag.isEmpty()) {
                Exec(FConn, insert, {R, columnId, rowId, 1, QString(), QString(), YesNo(false), 0});
                continue;
            }
            // A tag of 17 items describes just the column, so the cell items are filled in from
            // the defaults first. The limit is item 23, not 24, because an empty formula at the
            // end leaves a trailing separator, which adds no item to the count.
            if (TagItems(tag).Count() < kDesignCellCanculateType)
                tag = MakeDefaultTag(kDataTag, L, r == L.StartRow ? tag : QString(), r, col, startTag, {});
            const TagItems t(tag);
            Exec(FConn, insert,
                 {R, columnId, rowId, t.IntItem(kDesignCellEditType), t.Item(kDesignCellCondition),
                  t.Item(kDesignCellShowStr), YesNo(t.BoolItem(kDesignCellIsCanculate)),
                  t.IntItem(kDesignCellCanculateType)});
            // Just the first character of the edit type is tested, and 3, 4 and 5 are the types
            // whose formula is stored. The emptiness test has to come first, as at(0) needs a
            // character to read.
            const QString editType = t.Item(kDesignCellEditType);
            if (!editType.isEmpty() && QStringLiteral("345").contains(editType.at(0)))
                SaveCellFormula(int(LastId(FConn)), col, r, t.Item(kDesignCellFormula),
                                t.IntItem(kDesignCellCanculateType));
        }
    }

    // Takes the column first, though the message names the row first: BadFormula(3, 8) reads
    // "第8行第3列公式设置有误!". It builds the error and leaves the throw to the caller.
    AppError BadFormula(int col, int row) const
    {
        return AppError(QStringLiteral("第") + QString::number(row) + QStringLiteral("行第") +
                        QString::number(col) + QStringLiteral("列公式设置有误!"));
    }

    void SaveColFormula(int columnId, int col, const QString &text)
    {
        // "(A:Net)+(B:Tax)" becomes two rows: number 1 with the id of A and "+", number 2 with the
        // id of B and an empty Method. The number grows with stored terms, so a skipped nameless
        // term leaves no gap.
        int n = 0;
        for (const ColumnFormulaTerm &term : ParseColumnFormula(text)) {
            const QString name = term.FName.trimmed();
            if (name.isEmpty())
                continue;
            // Ids start above 0, so 0 can stand for a name that matches none of the columns just
            // saved.
            const int choice = FColumnIdOfName.value(NameKey(name), 0);
            if (choice == 0)
                throw BadFormula(col, L.StartRow);
            Exec(FConn,
                 QStringLiteral("INSERT INTO ColCanculate (ColId, ReportId, SeqNum, ChoiceCol, Method) "
                                "VALUES (?, ?, ?, ?, ?)"),
                 {columnId, R, ++n, choice, term.Method});
        }
    }

    // Stores the terms of one cell formula, and QuateRowId means different things by kind. Kind 1,
    // as in "(A/Net:7)", stores QuateReportId 0 and the row id of sheet row 7. Kind 2, as in
    // "sum(A/Net:7:Plan)", stores the id of report Plan and the plain number 7, which
    // MoveOtherReadersRows adjusts when that report's rows shift. Any other kind stores nothing.
    void SaveCellFormula(int formId, int col, int row, const QString &text, int kind)
    {
        int n = 0;
        const QString insert = QStringLiteral(
            "INSERT INTO FormCanculate (FormId, CurReportId, SeqNum, QuateReportId, QuateColId, QuateRowId, "
            "SingleMethod, Method) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        for (const CellFormulaTerm &term : ParseCellFormula(text, kind)) {
            const QString name = term.FName.trimmed();
            if (name.isEmpty())
                continue;
            if (kind == 1) {
                bool ok = false;
                const int refRow = term.Row.trimmed().toInt(&ok);
                const int colId = FColumnIdOfName.value(NameKey(name), 0);
                // The row must be one of the fixed rows just written, so a formula that still
                // names a removed row or column stops the whole save.
                if (!ok || !FRowIdOfRow.contains(refRow) || colId == 0)
                    throw BadFormula(col, row);
                Exec(FConn, insert,
                     {formId, R, ++n, 0, colId, FRowIdOfRow.value(refRow), QString(), term.Method});
            } else if (kind == 2) {
                // A report is found by its caption within the same year. An unknown report leaves
                // colId invalid without running the second query, and ends in the same formula
                // error as an unknown column.
                const QVariant reportId =
                    Value(FConn, QStringLiteral("SELECT Id FROM ReportM WHERE YearId=? AND Caption=?"),
                          {FYearId, term.ReportCaption.trimmed()});
                const QVariant colId =
                    reportId.isValid()
                        ? Value(FConn,
                                QStringLiteral("SELECT Id FROM ReportCol WHERE ReportId=? AND FName=?"),
                                {reportId, name})
                        : QVariant();
                bool ok = false;
                const int refRow = term.Row.trimmed().toInt(&ok);
                if (!colId.isValid() || !ok)
                    throw BadFormula(col, row);
                Exec(FConn, insert,
                     {formId, R, ++n, reportId, colId, refRow, term.SingleMethod, term.Method});
            }
        }
    }

    const TCell5 &FCell;
    const DesignLayout &L;
    TConnection FConn;
    int R;
    int FYearId;
    // Sheet column to ReportCol id.
    QHash<int, int> FColumnIdOfCol;
    QHash<QString, int> FColumnIdOfName; // by NameKey
    // Sheet row to ReportFiexedRow id, for rows from StartRow up to but not including TailRow.
    QHash<int, int> FRowIdOfRow;
};
} // namespace

void SaveTemplate(TConnection db, const TCell5 &cell, const DesignLayout &layout, int yearId)
{
    // Called for its check alone, so a closed database gives the AppError text before a
    // transaction is begun.
    Conn(db);
    TTransaction transaction(db);
    TemplateWriter(db, cell, layout, yearId).Save();
    transaction.Commit();
}

// Drops the TermKey, which matters just to the save.
QList<RowReader> ReadersOfRows(int reportId, TConnection db)
{
    QList<RowReader> readers;
    for (const auto &entry : ReadRowReaders(db, reportId))
        readers.append(entry.first);
    return readers;
}

QList<ColReader> ReadersOfCols(int reportId, TConnection db)
{
    return ReadColReaders(db, reportId);
}

// Adds the stored head/tail cells and the columns, for example 12 and 5 give 17. CreateReport
// writes neither, so a new template that has not been saved from the designer yields 0.
int LayoutRowCount(int reportId, TConnection db)
{
    return Value(db,
                 QStringLiteral("SELECT (SELECT COUNT(*) FROM ReportHeadTail WHERE ReportId=?) + "
                                "(SELECT COUNT(*) FROM ReportCol WHERE ReportId=?)"),
                 {reportId, reportId})
        .toInt();
}

// Returns the first reason that applies, as text for the user, or nullopt when nothing stands in
// the way. Within-report terms store QuateReportId 0, so a template's ordinary formulas do not
// count as references to it.
std::optional<QString> DeleteRefusal(int reportId, bool isPacked, bool isApplied, TConnection db)
{
    if (isPacked)
        return QStringLiteral("当前报表样式已经打包，无法删除！");
    if (isApplied)
        return QStringLiteral("当前报表样式已经应用，无法删除！");
    if (Value(db, QStringLiteral("SELECT COUNT(*) FROM FormCanculate WHERE QuateReportId=?"), {reportId})
            .toInt() != 0)
        return QStringLiteral("当前报表样式已经被其他报表样式引用，无法删除！");
    return std::nullopt;
}

// Deletes without asking DeleteRefusal, so the caller has to do that first. FormCanculate is
// handled apart from the loop because it has no plain ReportId: its rows belong to the template in
// CurReportId.
void DeleteTemplate(int reportId, TConnection db)
{
    TTransaction transaction(db);
    Exec(db, QStringLiteral("DELETE FROM FormCanculate WHERE CurReportId=?"), {reportId});
    for (const char *table : {"ColCanculate", "ReportForm", "ReportFiexedRow", "ReportQuate", "ReportCol",
                              "ReportHeadTail", "ReportHiddenField", "ReportRowCol"})
        Exec(db, QStringLiteral("DELETE FROM %1 WHERE ReportId=?").arg(QLatin1String(table)), {reportId});
    Exec(db, QStringLiteral("DELETE FROM ReportM WHERE Id=?"), {reportId});
    transaction.Commit();
}

void CancelAppliedTemplates(const QList<AppliedTemplate> &applied, TConnection db, TBudgetType type, int year,
                            int yearId)
{
    const int stored = StoredBudgetType(type);
    TTransaction transaction(db);
    for (const AppliedTemplate &t : applied) {
        // A table name cannot be bound as a parameter, so it is quoted into the statement. IF
        // EXISTS lets the reset go on when a table is already gone.
        Exec(db, QStringLiteral("DROP TABLE IF EXISTS ") + QuoteIdentifier(t.TableName));
        Exec(db, QStringLiteral("UPDATE ReportM SET IsApply=0, IsPack=0 WHERE Id=?"), {t.Id});
    }
    Exec(db, QStringLiteral("DELETE FROM ImportSet WHERE AimYear=? AND AimDataType=?"), {year, stored});
    // Both child tables find their rows through this selection, so SelCondition itself must be
    // deleted after them.
    const QString selection = QStringLiteral("SELECT Id FROM SelCondition WHERE CurYear=? AND BudgetType=?");
    for (const char *table : {"SelCon_rel", "SelCon_Con"})
        Exec(db, QStringLiteral("DELETE FROM %1 WHERE SearchId IN (%2)").arg(QLatin1String(table), selection),
             {year, stored});
    Exec(db, QStringLiteral("DELETE FROM SelCondition WHERE CurYear=? AND BudgetType=?"), {year, stored});
    // The budget type is bound as text for these tables, unlike the number used above.
    const QVariantList analyses{yearId, QString::number(stored)};
    // TotalAnalyse_rel alone knows the year and budget type, so it goes last; deleted earlier, it
    // would leave the conditions and analyses with nothing to be found by.
    Exec(db,
         QStringLiteral("DELETE FROM TotalAnalyse_Con WHERE EXISTS (SELECT 1 FROM TotalAnalyse_rel r WHERE "
                        "r.YearId=? AND r.BudgetType=? AND r.Id=TotalAnalyse_Con.ResultId AND "
                        "r.AnalyseId=TotalAnalyse_Con.AnalyseId)"),
         analyses);
    Exec(db,
         QStringLiteral("DELETE FROM TotalAnalyse WHERE Id IN (SELECT AnalyseId FROM TotalAnalyse_rel WHERE "
                        "YearId=? AND BudgetType=?)"),
         analyses);
    Exec(db, QStringLiteral("DELETE FROM TotalAnalyse_rel WHERE YearId=? AND BudgetType=?"), analyses);
    transaction.Commit();
}

// Returns the first objection as text for the user, or nullopt when the report may be created. It
// changes nothing, and CreateReport does not call it.
std::optional<QString> CheckNewReport(TConnection db, const ReportProperties &props, int yearId)
{
    // The caption names the report's data table; SQLite keeps every name
    // starting with "sqlite_" for itself.
    if (props.Caption.trimmed().isEmpty() || !IsValidIdentifier(props.Caption) ||
        props.Caption.startsWith(QStringLiteral("sqlite_"), Qt::CaseInsensitive))
        return QStringLiteral("不合法的标识!");
    if (Value(db, QStringLiteral("SELECT COUNT(*) FROM ReportM WHERE YearId=? AND Caption=?"),
              {yearId, props.Caption})
            .toInt() != 0)
        return QStringLiteral("当前标识已经在数据库中存在，请更换标识!");
    // A single packed template of the same year and budget type closes that type to new reports;
    // the other type stays open.
    if (Value(db, QStringLiteral("SELECT COUNT(*) FROM ReportM WHERE YearId=? AND BudgetType=? AND IsPack=1"),
              {yearId, props.BudgetType})
            .toInt() != 0)
        return props.BudgetType == 1
                   ? QStringLiteral("本年度的预算表样式已经打包下发，不可继续增加预算表样!")
                   : QStringLiteral("本年度的决算表样式已经打包下发，不可继续增加决算表样!");
    return std::nullopt;
}

// Writes a blank template of 10 rows and 16 columns and returns its id. Data starts at row 6 and
// the tail at row 7, leaving one data row; a cover gets -1 for both. The data table's name is
// caption plus year, so "Plan" and 2000 give "Plan2000".
int CreateReport(TConnection db, const ReportProperties &props, int orderNumber, int year, int yearId)
{
    TTransaction transaction(Conn(db));
    const bool cover = props.RepType == kCoverReport;
    Exec(db,
         QStringLiteral(
             "INSERT INTO ReportM (YearId, Caption, ShowStr, RepNum, RepType, TotalType, MoneyUnit, "
             "BudgetType, AdaptScope, UnitType, PageNum, StartRow, TailRow, RowNum, ColNum, TotalShowCol, "
             "TableName, Remark) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 10, 16, 0, ?, ?)"),
         {yearId, props.Caption, props.ShowStr, props.RepNum, props.RepType, props.TotalType, props.MoneyUnit,
          props.BudgetType, props.AdaptScope, props.UnitType, orderNumber, cover ? -1 : 6, cover ? -1 : 7,
          props.Caption + QString::number(year), props.Remark});
    // Taken before the size inserts below, which would change the last id.
    const int id = int(LastId(db));
    const QString size =
        QStringLiteral("INSERT INTO ReportRowCol (ReportId, RowOrCol, Seq, HeiOrWid) VALUES (?, ?, ?, ?)");
    for (int n = 1; n <= 10; ++n)
        Exec(db, size, {id, 1, n, 18});
    for (int n = 1; n <= 16; ++n)
        Exec(db, size, {id, 2, n, 72});
    // Fields recorded apart from the designed columns. SaveTemplate does not touch
    // ReportHiddenField, so these rows last until DeleteTemplate removes them.
    const struct {
        const char *name;
        int type;
    } hidden[] = {{"UnitId", 1},      {"UnitCode", 2}, {"OutFlag", 1},
                  {"RecieveFlag", 1}, {"Id", 5},       {"RowNum", 1}};
    for (const auto &h : hidden)
        Exec(db,
             QStringLiteral("INSERT INTO ReportHiddenField (ReportId, FName, FieldType) VALUES (?, ?, ?)"),
             {id, QLatin1String(h.name), h.type});
    transaction.Commit();
    return id;
}

std::optional<ReportProperties> ReadReportProperties(int reportId, TConnection db)
{
    TAdoQuery q(db);
    q.Open(QStringLiteral("SELECT * FROM ReportM WHERE Id=?"), {reportId});
    if (q.IsEmpty())
        return std::nullopt;
    ReportProperties p;
    p.Caption = q.AsString(QStringLiteral("Caption"));
    p.RepType = q.FieldByName(QStringLiteral("RepType")).toInt();
    p.ShowStr = q.AsString(QStringLiteral("ShowStr"));
    p.RepNum = q.AsString(QStringLiteral("RepNum"));
    const QVariant money = q.FieldByName(QStringLiteral("MoneyUnit"));
    // A missing unit becomes -1, which keeps it apart from a stored 0.
    p.MoneyUnit = money.isValid() ? money.toInt() : -1;
    p.Remark = q.AsString(QStringLiteral("Remark"));
    p.BudgetType = q.FieldByName(QStringLiteral("BudgetType")).toInt();
    p.AdaptScope = q.FieldByName(QStringLiteral("AdaptScope")).toInt();
    p.UnitType = q.AsString(QStringLiteral("UnitType"));
    p.TotalType = q.FieldByName(QStringLiteral("TotalType")).toInt();
    return p;
}

// Leaves Caption and RepType alone: the data table's name was built from the caption, and
// cross-report formulas look reports up by it. An id that does not exist changes nothing and
// raises no error here.
void UpdateReportProperties(int reportId, TConnection db, const ReportProperties &p)
{
    TTransaction transaction(db);
    Exec(db,
         QStringLiteral("UPDATE ReportM SET ShowStr=?, RepNum=?, TotalType=?, MoneyUnit=?, BudgetType=?, "
                        "AdaptScope=?, UnitType=?, Remark=? WHERE Id=?"),
         {p.ShowStr, p.RepNum, p.TotalType, p.MoneyUnit, p.BudgetType, p.AdaptScope, p.UnitType, p.Remark,
          reportId});
    transaction.Commit();
}

std::optional<PageSetup> ReadPageSetup(int reportId, TConnection db)
{
    TAdoQuery q(db);
    q.Open(QStringLiteral("SELECT SheetSize, PaperOrient, BorderTop, BorderLeft, BorderBottom, BorderRight "
                          "FROM ReportM WHERE Id=?"),
           {reportId});
    if (q.IsEmpty())
        return std::nullopt;
    PageSetup s;
    // Fields are read by position, so their order must follow the SELECT list.
    s.SheetSize = q.Fields(0).toInt();
    s.PaperOrient = q.Fields(1).toInt();
    s.BorderTop = q.Fields(2).toInt();
    s.BorderLeft = q.Fields(3).toInt();
    s.BorderBottom = q.Fields(4).toInt();
    s.BorderRight = q.Fields(5).toInt();
    return s;
}

void WritePageSetup(int reportId, TConnection db, const PageSetup &s)
{
    TTransaction transaction(db);
    Exec(db,
         QStringLiteral(
             "UPDATE ReportM SET SheetSize=?, PaperOrient=?, BorderTop=?, BorderLeft=?, BorderBottom=?, "
             "BorderRight=? WHERE Id=?"),
         {s.SheetSize, s.PaperOrient, s.BorderTop, s.BorderLeft, s.BorderBottom, s.BorderRight, reportId});
    // Must directly follow the UPDATE, whose count it reads. An unknown id matches 0 rows and
    // throws before Commit.
    if (db->RowsAffected() != 1)
        throw AppError(QStringLiteral("报表样式不存在"));
    transaction.Commit();
}
