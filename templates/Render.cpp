/*
 * Draws a report template from the yearly database onto one sheet of a TCell5 grid, either for the
 * designer or as a data sheet for entering and viewing figures. LoadReportToCell derives the cache
 * file name and passes to LoadReportToCellFile, which runs DrawReport and turns a failed read into
 * an empty sheet plus an AppError. For a data sheet DrawReport first tries the cached file,
 * accepted only when the stamp in cell (0,0) equals ReportTemplateStamp; otherwise ReadTemplate
 * loads the rows and the Draw helpers place them. Column tags must be drawn before fixed rows and
 * form cells, which take their formats from them. The remaining functions name, tidy and drop the
 * cached sheet folders, partly on a background thread that has to be joined.
 */
#include "templates/Render.h"

#include "core/Database.h"
#include "core/FieldTypes.h"
#include "core/Public.h"
#include "core/ReportKind.h"
#include "core/Schema.h"
#include "platform/AppError.h"
#include "platform/Paths.h"
#include "platform/SpareList.h"
#include "platform/sheet/TCell5.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <sqlite3.h>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <unistd.h>

namespace
{
// Bumped whenever drawing changes, so caches drawn by older code are redrawn.
const QByteArray kRendererVersion = QByteArrayLiteral("pm-render-2");
// Put before the stamp in cell (0,0) of a cached sheet. LoadCachedSheet compares the whole text,
// so changing this prefix makes existing cache files count as stale.
const QString kStampPrefix = QStringLiteral("PMSTAMP:");

// One row of a template statement, read in place: a template holds many
// thousand cells, and a variant per field was most of the time it took to
// read one.
class TemplateRow
{
public:
    // Holds only the pointer. The row belongs to the running statement, so a TemplateRow is
    // meaningful only inside the onRow callback that receives it.
    explicit TemplateRow(sqlite3_stmt *st) : m_st(st) {}
    bool IsNull(int column) const { return sqlite3_column_type(m_st, column) == SQLITE_NULL; }
    int Int(int column) const { return sqlite3_column_int(m_st, column); }
    double Double(int column) const { return sqlite3_column_double(m_st, column); }
    // An integer key as text, without SQLite's own conversion of the value.
    QString IntText(int column) const
    {
        // Text that does not hold an integer is passed through unchanged, so an odd key from
        // damaged data keeps its spelling; callers that need a number convert it afterwards.
        return sqlite3_column_type(m_st, column) == SQLITE_INTEGER
                   ? QString::number(sqlite3_column_int64(m_st, column))
                   : Text(column);
    }
    bool IsInteger(int column) const { return sqlite3_column_type(m_st, column) == SQLITE_INTEGER; }
    qint64 Int64(int column) const { return sqlite3_column_int64(m_st, column); }
    // The column's text as SQLite holds it, valid until the next step.
    QByteArrayView Utf8(int column) const
    {
        // The text has to be fetched before its length: sqlite3_column_text may convert the value
        // to UTF-8, and sqlite3_column_bytes then reports the size of that converted form. A NULL
        // column gives an empty view.
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_st, column));
        return text ? QByteArrayView(text, sqlite3_column_bytes(m_st, column)) : QByteArrayView();
    }
    QString Text(int column) const
    {
        // Same order as in Utf8, text first and length second. SQL NULL becomes a null QString,
        // which isEmpty() treats like an empty text.
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_st, column));
        return text ? QString::fromUtf8(text, sqlite3_column_bytes(m_st, column)) : QString();
    }
    // Yes/no columns hold 1/0 (-1 from older files); text forms are read as
    // everywhere else.
    bool YesNo(int column) const
    {
        switch (sqlite3_column_type(m_st, column)) {
        case SQLITE_NULL:
            return false;
        case SQLITE_INTEGER: {
            // Just 1 and -1 mean yes; 0, 2 or other numbers read as no. The float case applies the
            // same test, so 1.0 is also yes.
            const sqlite3_int64 v = sqlite3_column_int64(m_st, column);
            return v == 1 || v == -1;
        }
        case SQLITE_FLOAT: {
            const double v = sqlite3_column_double(m_st, column);
            return v == 1 || v == -1;
        }
        default:
            return ParseYesNo(Text(column));
        }
    }

private:
    sqlite3_stmt *m_st;
};

// Steps a template statement bound to one key (a report id, a row or column
// id) on the yearly connection of the budget type; a read that fails throws
// AppError with SQLite's text. onRow must not throw.
template <class OnRow> void ForEachTemplateRow(TConnection db, const QString &sql, int key, OnRow &&onRow)
{
    // Checked before stepping so a missing or closed connection is reported as an AppError, which
    // LoadReportToCellFile catches like a failed read.
    if (db.IsNull() || !db->Connected())
        throw AppError(QStringLiteral("database not connected"));
    // The key is bound to the statement's single placeholder, so each sql passed in needs exactly
    // one question mark.
    db->ForEachRow(sql, {key}, [&onRow](sqlite3_stmt *st) { onRow(TemplateRow(st)); });
}

bool IsAscii(QByteArrayView text)
{
    // The cast matters where char is signed: a byte such as 0xE4 would otherwise be negative and
    // pass as ASCII.
    for (const char ch : text)
        if (static_cast<unsigned char>(ch) >= 0x80)
            return false;
    return true;
}

// Writes one UTF-16 unit per byte and returns the position after the last one, so pieces can be
// chained. This is correct only for ASCII, where a byte is a whole character; the caller tests the
// texts with IsAscii first.
QChar *Widen(QByteArrayView ascii, QChar *out)
{
    for (const char ch : ascii)
        *out++ = QChar(char16_t(static_cast<unsigned char>(ch)));
    return out;
}

// The tag of a data cell (as MakeCellTag makes it) straight from its
// ReportForm row (Id, ColId, RowId, EditType, EditCondition, ShowStr,
// IsCanculate, CanculateType), in one allocation: a template has many
// thousand cells. Only for an integer key and plain ASCII texts, which is
// nearly every cell; false leaves the rest to the general way.
bool AsciiDataTag(const TemplateRow &f, const FormCellSettings &s, QString &tag, int &formId)
{
    // A key stored as text or real would need the general conversion in IntText, so such a row is
    // refused before anything is written to tag or formId.
    if (!f.IsInteger(0))
        return false;
    // Both views point into SQLite's memory for the current row, so the tag has to be complete
    // before the callback returns.
    const QByteArrayView condition = f.Utf8(4);
    const QByteArrayView show = f.Utf8(5);
    if (!IsAscii(condition) || !IsAscii(show))
        return false;
    const qint64 id = f.Int64(0);
    // Three numbers, a yes/no and their separators: 51 characters at most.
    char head[64];
    // The buffer takes the longest case: two 32-bit numbers of 11 characters, False with 5, a
    // 64-bit id of 20, and four separators, 11+11+5+20+4 = 51.
    char *p = head;
    const auto item = [&](QByteArrayView text) {
        p = std::copy(text.begin(), text.end(), p);
        *p++ = '|';
    };
    const auto number = [&](qint64 v) {
        char digits[24];
        item(QByteArrayView(digits, std::to_chars(digits, digits + sizeof digits, v).ptr - digits));
    };
    // The order of items is the tag format. EditType 1, not calculated, CanculateType 0, id 57,
    // ShowStr abc and an empty condition give 1|False|0|57|abc| with nothing after the last bar.
    // EditType, IsCanculate and CanculateType come from s, so the caller must have filled them.
    number(s.EditType);
    item(s.IsCanculate ? QByteArrayView("True") : QByteArrayView("False"));
    number(s.CanculateType);
    number(id);
    const QByteArrayView start(head, p - head);
    // The size is exact: the head with its trailing bar, ShowStr, one bar, then the condition. The
    // characters start uninitialized, so the three Widen calls and the bar between them must fill
    // precisely this many.
    tag = QString(start.size() + show.size() + 1 + condition.size(), Qt::Uninitialized);
    QChar *out = Widen(start, tag.data());
    out = Widen(show, out);
    *out++ = QChar(u'|');
    Widen(condition, out);
    // An id that does not fit in an int becomes 0, the same result QString::toInt gives on the
    // general path, so both paths look up formula terms with the same FormId.
    formId = id >= std::numeric_limits<int>::min() && id <= std::numeric_limits<int>::max() ? int(id) : 0;
    return true;
}

// Fixed rows and columns by key, for the many thousand form cells and
// formula terms that name them: the template's own are looked up in memory
// instead of being joined row by row; a key of another template (damaged
// data) is still found in the tables, as a join would find it.
class TemplateKeys
{
public:
    struct Column {
        int ColNum = 0;
        QString FName, Caption;
    };
    explicit TemplateKeys(TConnection db) : m_conn(db) {}
    void AddRow(int rowId, int rowNum) { m_rows.insert(rowId, rowNum); }
    void AddColumn(int id, const ReportColumn &c)
    {
        // The column list comes from a left join with ReportQuate and can name one column several
        // times; the first entry is kept and the repeats are skipped.
        if (!m_columns.contains(id))
            m_columns.insert(id, Column{c.ColNum, c.FName, c.Caption});
    }
    // RowNum of a fixed row; nullopt when there is no such row.
    std::optional<int> RowNum(int rowId)
    {
        // A key that is not found is stored as nullopt, so a missing row costs one query however
        // many cells or terms name it. Since this may run a statement, call it only when no
        // template read is stepping.
        auto it = m_rows.constFind(rowId);
        if (it == m_rows.constEnd()) {
            std::optional<int> found;
            ForEachTemplateRow(m_conn, QStringLiteral("SELECT RowNum FROM ReportFiexedRow WHERE RowId=?"),
                               rowId, [&](const TemplateRow &r) { found = r.Int(0); });
            it = m_rows.insert(rowId, found);
        }
        return *it;
    }
    // Once the template's own rows and columns are added: their keys are
    // mostly one run of numbers each, so the many thousand cells find them
    // by subtraction instead of hashing.
    void IndexOwnKeys()
    {
        // The flat arrays are a snapshot. Rows or columns added after this call are missing from
        // them, and OwnRowNum and OwnColNum would then report those keys as unknown.
        Flatten(m_rows, m_rowBase, m_rowFlat, [](const std::optional<int> &v) { return *v; });
        Flatten(m_columns, m_colBase, m_colFlat, [](const std::optional<Column> &v) { return v->ColNum; });
    }
    // RowNum or ColNum of the template's own row or column, from memory; false
    // when the key is not one of them (a statement may not run while
    // another template read is still stepping).
    bool OwnRowNum(int rowId, int &rowNum) const { return Own(m_rows, m_rowBase, m_rowFlat, rowId, rowNum); }
    bool OwnColNum(int id, int &colNum) const { return Own(m_columns, m_colBase, m_colFlat, id, colNum); }
    const Column *ColumnOf(int id)
    {
        // Works like RowNum, with misses remembered too. The returned pointer refers into the
        // hash, so it is good only until the next ColumnOf call inserts an entry; callers use it
        // up before asking for another column.
        auto it = m_columns.constFind(id);
        if (it == m_columns.constEnd()) {
            std::optional<Column> found;
            ForEachTemplateRow(m_conn,
                               QStringLiteral("SELECT ColNum, FName, Caption FROM ReportCol WHERE Id=?"), id,
                               [&](const TemplateRow &c) {
                                   found = Column{c.Int(0), c.Text(1), c.Text(2)};
                               });
            it = m_columns.insert(id, found);
        }
        return it->has_value() ? &**it : nullptr;
    }

private:
    // Marks a slot of the flat arrays that has no key. A row or column number must never equal the
    // smallest int, or it would read as absent.
    static constexpr int kNone = std::numeric_limits<int>::min();
    template <class Map, class Number>
    static void Flatten(const Map &map, qint64 &base, std::vector<int> &flat, Number number)
    {
        flat.clear();
        if (map.isEmpty())
            return;
        // The bounds are 64-bit because the span of two int keys, for example from -2000000000 to
        // 2000000000, does not fit in an int.
        qint64 low = std::numeric_limits<qint64>::max(), high = std::numeric_limits<qint64>::min();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            low = std::min<qint64>(low, it.key());
            high = std::max<qint64>(high, it.key());
        }
        // Limits the memory spent on gaps. Ten keys allow a span below 8*10+1024 = 1104, so keys 1
        // to 1000 are flattened, while keys 1 and 5000 among them leave flat empty and Own falls
        // back to the hash.
        if (high - low >= 8 * qint64(map.size()) + 1024)
            return; // scattered keys stay with the hash
        base = low;
        flat.assign(size_t(high - low + 1), kNone);
        // Entries without a value keep kNone and so answer as not found, just as the hash path
        // does.
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            if (it.value())
                flat[size_t(it.key() - low)] = number(it.value());
    }
    template <class Map>
    static bool Own(const Map &map, qint64 base, const std::vector<int> &flat, int key, int &number)
    {
        if (!flat.empty()) {
            // With base 1000, key 1003 reads slot 3. The subtraction is done in 64 bits, so a wild
            // key from damaged data lands outside the range test instead of wrapping into it.
            const qint64 at = qint64(key) - base;
            if (at < 0 || at >= qint64(flat.size()) || flat[size_t(at)] == kNone)
                return false;
            number = flat[size_t(at)];
            return true;
        }
        const auto it = map.constFind(key);
        if (it == map.constEnd() || !*it)
            return false;
        // The two maps store different things: the row map holds the number itself, the column map
        // a Column whose ColNum is wanted. The choice is made at compile time because the other
        // branch would not compile for that map.
        if constexpr (std::is_same_v<typename Map::mapped_type, std::optional<int>>)
            number = **it;
        else
            number = (*it)->ColNum;
        return true;
    }

    TConnection m_conn;
    QHash<int, std::optional<int>> m_rows;
    QHash<int, std::optional<Column>> m_columns;
    qint64 m_rowBase = 0, m_colBase = 0;
    std::vector<int> m_rowFlat, m_colFlat;
};

// Every table whose rows a data sheet is drawn from, with the column that
// ties a row to its template.
const struct {
    // These tables decide when a cached sheet is redrawn for a template without a revision. If
    // drawing starts to read another table, it has to be listed here, and the name must exist in
    // YearlySchema because the definition is used without a test.
    const char *table;
    const char *key;
} kStampTables[] = {
    {"ReportM", "Id"},          {"ReportRowCol", "ReportId"}, {"ReportHeadTail", "ReportId"},
    {"ReportCol", "ReportId"},  {"ReportQuate", "ReportId"},  {"ReportFiexedRow", "ReportId"},
    {"ReportForm", "ReportId"}, {"ColCanculate", "ReportId"}, {"FormCanculate", "CurReportId"}};

// One statement per table that folds all of a template's rows into one text,
// so the stamp costs one row per table however large the template is.
const QStringList &StampStatements()
{
    // Built once on first use. The columns come from the schema definition, so a column added
    // there enters the stamp without a change here.
    static const QStringList statements = [] {
        QStringList list;
        for (const auto &t : kStampTables) {
            const TableDef *def = YearlySchema().table(QString::fromLatin1(t.table));
            QStringList values;
            // quote() turns NULL into the word NULL and puts text in quotation marks, so a null
            // and the text NULL stay different. It also keeps one null column from turning the
            // whole concatenated row into NULL.
            for (const ColumnDef &c : def->columns)
                values << QStringLiteral("quote(%1)").arg(QuoteIdentifier(c.name));
            // Fields are parted by character 31 and rows by character 30, so values cannot slide
            // from one field to the next unnoticed. Ordering by key and rowid makes the text
            // repeatable for unchanged rows.
            list << QStringLiteral("SELECT count(*), group_concat(x, char(30)) FROM (SELECT %1 AS x FROM %2 "
                                   "WHERE %3=? ORDER BY %3, rowid)")
                        .arg(values.join(QStringLiteral("||char(31)||")), QString::fromLatin1(t.table),
                             QString::fromLatin1(t.key));
        }
        return list;
    }();
    return statements;
}

void ResetSheet(TCell5 &cell, int sheet)
{
    // Setting both counts to zero is how a sheet is emptied here: after a stale cache file was
    // loaded, before drawing, and after a failed read.
    cell.SetRowCount(0, sheet);
    cell.SetColCount(0, sheet);
}

void ApplyColumnFormat(TCell5 &cell, int col, int row, int sheet, const ReportColumn &c)
{
    // Font sizes are stored as real numbers but set as whole ones, so 10.5 is drawn as 10.
    cell.SetCellFontFormat(col, row, sheet, c.Font, c.FontStyle, int(c.FontSize), c.Align);
}

void CopyFormat(TCell5 &cell, int fromCol, int fromRow, int col, int row, int sheet)
{
    // Copies the four text attributes only. Text, tag, borders and background stay as they are and
    // are set by the callers where needed.
    cell.SetCellFont(col, row, sheet, cell.GetCellFont(fromCol, fromRow, sheet));
    cell.SetCellFontStyle(col, row, sheet, cell.GetCellFontStyle(fromCol, fromRow, sheet));
    cell.SetCellFontSize(col, row, sheet, cell.GetCellFontSize(fromCol, fromRow, sheet));
    cell.SetCellAlign(col, row, sheet, cell.GetCellAlign(fromCol, fromRow, sheet));
}

void DrawRowsAndColumns(TCell5 &cell, const ReportTemplate &t, int sheet)
{
    // A RowOrCol of 1 means Seq is a row number and HeiOrWid a height; other values are taken as a
    // column and its width.
    for (const ReportTemplate::Size &s : t.Sizes) {
        if (s.RowOrCol == 1)
            cell.SetRowHeight(1, s.HeiOrWid, s.Seq, sheet);
        else
            cell.SetColWidth(1, s.HeiOrWid, s.Seq, sheet);
    }
}

void DrawHeadTailCells(TCell5 &cell, const ReportTemplate &t, bool designMode, int sheet)
{
    for (const ReportTemplate::HeadTail &h : t.HeadTails) {
        // The merged area runs from Start to End, while text, font and tag go to the cell at Col
        // and Row, which is stored separately.
        cell.MergeCells(h.StartCol, h.StartRow, h.EndCol, h.EndRow, sheet);
        cell.SetCellFont(h.Col, h.Row, sheet, h.Font);
        cell.SetCellFontStyle(h.Col, h.Row, sheet, h.FontStyle);
        cell.SetCellFontSize(h.Col, h.Row, sheet, int(h.FontSize));
        cell.SetCellAlign(h.Col, h.Row, sheet, h.Align);
        cell.SetCellTextStyle(h.Col, h.Row, sheet, h.CellTextStyle);
        if (!h.LineType.isEmpty()) {
            // LineType lists border sides with bars between them: 1|3| gives sides 1 and 3, the
            // empty part after the last bar being skipped. Each side is set on the cells of the
            // whole merged area, not just on the one that carries the text.
            const QStringList sides = h.LineType.split(u'|', Qt::SkipEmptyParts);
            for (int r = h.StartRow; r <= h.EndRow; ++r)
                for (int c = h.StartCol; c <= h.EndCol; ++c)
                    for (const QString &side : sides)
                        cell.SetCellBorder(c, r, sheet, side.toInt(), h.LineSize);
        }
        // A title in the head area shows the template's own ShowStr, so renaming the template
        // changes it. A tail cell flagged as title still shows its own text, because both flags
        // are required.
        cell.SetCellString(h.Col, h.Row, sheet, h.HeadOrTail && h.IsTitle ? t.ShowStr : h.ShowStr);
        if (designMode) {
            cell.SetCellTag(h.Col, h.Row, sheet,
                            MakeHeadTailTag({QString::number(h.Id), h.HeadOrTail, h.IsTitle, h.ShowType,
                                             h.AssociateField, h.ShowStr}));
        } else {
            // In a data sheet a cell tied to a field starts out blank and carries the field name
            // as its tag, while the designer keeps the text visible and packs the settings into
            // the tag.
            if (!h.AssociateField.isEmpty())
                cell.SetCellString(h.Col, h.Row, sheet, QString());
            cell.SetCellTag(h.Col, h.Row, sheet, h.AssociateField);
            cell.SetCellInputMode(h.Col, h.Row, sheet, sheet::InputLocked);
        }
    }
}

// Places one tag per column where later steps look for it: at StartRow in the designer, in row 0
// on a data sheet. DrawFixedRows and DrawFormCells read these tags back, so this has to run before
// them.
void DrawColumns(TCell5 &cell, const ReportTemplate &t, bool designMode, FieldList *fieldList, int sheet)
{
    for (const ReportColumn &c : t.Columns) {
        if (designMode) {
            // A column without a formula gets an empty text here, since value() returns a default
            // for an unknown key and does not add one to the map.
            cell.SetCellTag(c.ColNum, t.StartRow, sheet,
                            MakeDesignColumnTag(c, t.RepType, t.ColumnFormulas.value(c.Id)));
            ApplyColumnFormat(cell, c.ColNum, t.StartRow, sheet, c);
            if (fieldList) {
                auto data = std::make_shared<TFieldData>();
                data->FName = c.FName;
                data->Caption = c.Caption;
                data->FieldType = c.FieldType;
                data->IsFiexedCol = c.IsFiexedCol;
                data->IsCanculate = c.IsCanculate;
                data->IsQuate = c.IsQuate;
                data->IsCheckOnce = c.IsCheckOnce;
                data->EditType = c.EditType;
                fieldList->append({c.FName + u'-' + c.Caption, data});
            }
        } else {
            cell.SetCellTag(c.ColNum, 0, sheet, MakeColumnTag(c));
        }
    }
    // Runs after the loop because MarkListedFields can only mark columns already in the list, and
    // a formula may name a column that stands further to the right.
    if (designMode && fieldList && !fieldList->isEmpty())
        for (int c = 1; c <= cell.GetColCount(sheet); ++c)
            MarkListedFields(*fieldList, cell.GetCellTag(c, t.StartRow, sheet));
}

void FillSerialNumbers(const ReportTemplate &t, int firstRow, int lastRow, TCell5 &cell, int sheet)
{
    // The lowest key stands for the order the table returns its rows in.
    const ReportColumn *target = nullptr;
    // Picks the text column that is not fixed; t.Columns is ordered by ColNum, so the lowest Id
    // has to be searched for instead of taking the first match. Without such a column nothing is
    // numbered.
    for (const ReportColumn &c : t.Columns)
        if (c.FieldType == kFieldText && !c.IsFiexedCol && (!target || c.Id < target->Id))
            target = &c;
    if (!target)
        return;
    // Numbering starts at 1 on firstRow: with firstRow 5, row 7 gets 3. A lastRow before firstRow
    // writes nothing.
    for (int row = firstRow; row <= lastRow; ++row)
        cell.SetCellString(target->ColNum, row, sheet, QString::number(row - firstRow + 1));
}

// Data sheets format the caption and data cells of a column from its column
// tag; each tag is read once however many rows the column has.
class ColumnTagFormats
{
public:
    ColumnTagFormats(TCell5 &cell, int sheet)
        : m_cell(cell), m_sheet(sheet), m_outside(ParseColumnTag(QString()))
    {
        // The clamp keeps a negative count from becoming a huge unsigned size. The vector is never
        // resized later, so references handed out stay valid while the object lives.
        m_columns.resize(size_t(std::max(cell.GetColCount(sheet), 0)));
    }
    const ReportColumn &operator()(int colNum)
    {
        // A column number outside the sheet can come from damaged data; it gets the format of an
        // empty tag instead of indexing past the vector.
        if (colNum < 0 || size_t(colNum) >= m_columns.size()) // outside the sheet: never drawn
            return m_outside;
        std::optional<ReportColumn> &column = m_columns[size_t(colNum)];
        // Parsed at first use and kept. The tag is read from row 0, which DrawColumns fills only
        // for data sheets, so the object must be asked after that and not in design mode.
        if (!column)
            column = ParseColumnTag(m_cell.GetCellTag(colNum, 0, m_sheet));
        return *column;
    }

private:
    TCell5 &m_cell;
    int m_sheet;
    std::vector<std::optional<ReportColumn>> m_columns;
    ReportColumn m_outside;
};

void DrawFixedRows(TCell5 &cell, const ReportTemplate &t, bool designMode, int sheet)
{
    ColumnTagFormats columnTag(cell, sheet);
    for (const ReportTemplate::FixedRow &r : t.FixedRows) {
        if (designMode) {
            // In the designer the row at StartRow is the model for its column: its format is
            // copied down here and its tag decides the background colour below.
            CopyFormat(cell, r.ColNum, t.StartRow, r.ColNum, r.RowNum, sheet);
        } else {
            ApplyColumnFormat(cell, r.ColNum, r.RowNum, sheet, columnTag(r.ColNum));
        }
        cell.SetCellString(r.ColNum, r.RowNum, sheet, r.ShowStr);
        if (designMode)
            PaintDesignCell(cell, r.ColNum, r.RowNum, sheet, cell.GetCellTag(r.ColNum, t.StartRow, sheet));
    }
}

// A data sheet's cells take their tags out of the template (it is dropped
// once drawn), so no tag is copied and freed twice.
void DrawFormCells(TCell5 &cell, ReportTemplate &t, bool designMode, int sheet)
{
    // The parsed formats serve data sheets only. In the designer each cell starts from the format
    // and tag found at StartRow of its column.
    ColumnTagFormats columnTag(cell, sheet);
    for (ReportTemplate::FormCell &f : t.FormCells) {
        const FormCellSettings &s = f.Settings;
        QString tag;
        if (designMode) {
            CopyFormat(cell, f.ColNum, t.StartRow, f.ColNum, f.RowNum, sheet);
            // The designer shows the fixed text of a cell that cannot be edited. On a data sheet
            // the text is not written here; it travels inside the tag.
            if (s.EditType == 0)
                cell.SetCellString(f.ColNum, f.RowNum, sheet, s.ShowStr);
            tag = cell.GetCellTag(f.ColNum, t.StartRow, sheet);
        } else {
            ApplyColumnFormat(cell, f.ColNum, f.RowNum, sheet, columnTag(f.ColNum));
            // Leaves DataTag empty in the template, so the same ReportTemplate cannot be drawn a
            // second time as a data sheet.
            tag = std::move(f.DataTag);
        }
        // Only these edit types with a CanculateType that is not negative can carry a formula.
        // CanculateType 1 refers to cells of this template, 2 to other templates, and the latter
        // is spelled out in the designer only.
        if ((s.EditType == 3 || s.EditType == 4 || s.EditType == 5) && s.CanculateType >= 0) {
            const int formId = f.FormId;
            QString formulaText;
            QString sheetFormula;
            if (s.CanculateType == 1) {
                QList<CellFormulaTerm> terms;
                const auto found = t.WithinTerms.constFind(formId);
                if (found != t.WithinTerms.cend())
                    for (const ReportTemplate::FormulaTerm &term : *found) {
                        if (designMode)
                            terms.append({{}, term.FName, term.Caption, term.Row, {}, term.Method});
                        // Builds the formula from cell names with each term's Method behind its
                        // cell: terms at B5 and C5 with the methods + and an empty text give
                        // B5+C5. The order is that of SeqNum, so it must survive loading.
                        sheetFormula += cell.GetCellName(term.RefColNum, term.RefRowNum) + term.Method;
                    }
                if (designMode)
                    formulaText = MakeCellFormula(terms, 1);
            } else if (s.CanculateType == 2 && designMode) {
                QList<CellFormulaTerm> terms;
                for (const ReportTemplate::FormulaTerm &term : t.CrossTerms.value(formId))
                    terms.append({term.SingleMethod, term.FName, term.Caption, term.Row, term.ReportCaption,
                                  term.Method});
                // Cross-template terms are present only after a full read; ReadTemplate leaves
                // CrossTerms empty for a data sheet, which is why this branch requires design
                // mode.
                formulaText = MakeCellFormula(terms, 2);
            }
            if (designMode)
                tag = MakeDesignCellTag(tag, s, formulaText);
            else if (s.CanculateType == 1 && !sheetFormula.isEmpty())
                tag += QStringLiteral("||") + sheetFormula; // as MakeCellTag(s, sheetFormula)
        } else if (designMode) {
            tag = MakeDesignCellTag(tag, s);
        }
        if (designMode)
            PaintDesignCell(cell, f.ColNum, f.RowNum, sheet, tag);
        // The tag is moved into the sheet last, after PaintDesignCell has read it; it must not be
        // used below this line.
        cell.SetCellTag(f.ColNum, f.RowNum, sheet, std::move(tag));
    }
}

QString StampText(const QByteArray &stamp)
{
    return kStampPrefix + QString::fromLatin1(stamp);
}

bool LoadCachedSheet(TCell5 &cell, const QString &fileName, const QByteArray &stamp, int sheet)
{
    // Return value 1 is taken as success. On another result the function reports a miss and
    // DrawReport goes on to draw the sheet from the database.
    if (cell.OpenFile(fileName, 0, sheet) != 1)
        return false;
    // The stamp can be compared only once the file is loaded, so a stale file is already on the
    // sheet at this point. It is cleared again before false is returned, and no old content
    // remains.
    if (cell.GetCellTag(0, 0, sheet) == StampText(stamp))
        return true;
    ResetSheet(cell, sheet);
    return false;
}
} // namespace

namespace
{
// dataSheet: read only what a data sheet is drawn from (no column formulas,
// no formula texts, cells by their tags).
std::optional<ReportTemplate> ReadTemplate(int reportId, TConnection conn, bool dataSheet)
{
    ReportTemplate t;
    bool found = false;
    ForEachTemplateRow(
        conn,
        QStringLiteral("SELECT Caption, ShowStr, RepType, MoneyUnit, StartRow, TailRow, RowNum, "
                       "ColNum, TableName, SheetSize, PaperOrient, BorderTop, BorderLeft, "
                       "BorderBottom, BorderRight FROM ReportM WHERE Id=?"),
        reportId, [&](const TemplateRow &m) {
            // Only the first row counts; a repeated Id would otherwise overwrite the header fields
            // with those of the last row.
            if (found)
                return;
            found = true;
            t.Id = reportId;
            t.Caption = m.Text(0);
            t.ShowStr = m.Text(1);
            t.RepType = m.Int(2);
            t.MoneyUnit = m.Int(3);
            t.StartRow = m.Int(4);
            t.TailRow = m.Int(5);
            t.RowNum = m.Int(6);
            t.ColNum = m.Int(7);
            t.TableName = m.Text(8);
            t.SheetSize = m.Int(9);
            t.PaperOrient = m.Int(10);
            t.BorderTop = m.Int(11);
            t.BorderLeft = m.Int(12);
            t.BorderBottom = m.Int(13);
            t.BorderRight = m.Int(14);
        });
    // No header row means no template. That is reported as nullopt, while a read that fails
    // throws, so callers can tell the two apart.
    if (!found)
        return std::nullopt;

    // The rows are appended by position, so the select list has to match the member order of
    // ReportTemplate::Size: RowOrCol, Seq, HeiOrWid.
    ForEachTemplateRow(
        conn,
        QStringLiteral(
            "SELECT RowOrCol, Seq, HeiOrWid FROM ReportRowCol WHERE ReportId=? ORDER BY RowOrCol, Seq"),
        reportId, [&](const TemplateRow &r) {
            t.Sizes.append({r.Int(0), r.Int(1), r.Int(2)});
        });

    ForEachTemplateRow(
        conn,
        QStringLiteral("SELECT Id, HeadOrTail, Col, Row, StartCol, StartRow, EndCol, EndRow, "
                       "IsTitle, ShowType, AssociateField, ShowStr, Font, FontStyle, FontSize, "
                       "Align, LineType, LineSize, CellTextStyle FROM ReportHeadTail "
                       "WHERE ReportId=? ORDER BY Id"),
        reportId, [&](const TemplateRow &h) {
            ReportTemplate::HeadTail cell;
            cell.Id = h.Int(0);
            cell.HeadOrTail = h.YesNo(1);
            cell.Col = h.Int(2);
            cell.Row = h.Int(3);
            cell.StartCol = h.Int(4);
            cell.StartRow = h.Int(5);
            cell.EndCol = h.Int(6);
            cell.EndRow = h.Int(7);
            cell.IsTitle = h.YesNo(8);
            cell.ShowType = h.Int(9);
            cell.AssociateField = h.Text(10);
            cell.ShowStr = h.Text(11);
            cell.Font = h.Int(12);
            cell.FontStyle = h.Int(13);
            cell.FontSize = h.Double(14);
            cell.Align = h.Int(15);
            cell.LineType = h.Text(16);
            cell.LineSize = h.Int(17);
            cell.CellTextStyle = h.Int(18);
            t.HeadTails.append(cell);
        });

    if (t.RepType < kCoverReport) {
        // The left join keeps a column that has no ReportQuate row, leaving QuateTable and
        // QuateField empty. A column with several such rows appears several times in t.Columns
        // under the same Id.
        ForEachTemplateRow(
            conn,
            QStringLiteral(
                "SELECT c.Id, c.FName, c.FieldType, c.SizeNum, c.DateStyle, c.Caption, c.IsCheckOnce, "
                "c.IsFiexedCol, c.EditType, c.IsCanculate, c.IsQuate, c.IsTotal, c.Font, "
                "c.FontStyle, c.FontSize, c.Align, c.ColNum, q.TableName, q.FName FROM ReportCol c "
                "LEFT JOIN ReportQuate q ON q.ColId=c.Id WHERE c.ReportId=? ORDER BY c.ColNum, c.Id"),
            reportId, [&](const TemplateRow &c) {
                ReportColumn col;
                col.Id = c.Int(0);
                col.ReportId = reportId;
                col.FName = c.Text(1);
                col.FieldType = c.Int(2);
                col.SizeNum = c.Int(3);
                col.DateStyle = c.Int(4);
                col.Caption = c.Text(5);
                col.IsCheckOnce = c.YesNo(6);
                col.IsFiexedCol = c.YesNo(7);
                col.EditType = c.Int(8);
                col.IsCanculate = c.YesNo(9);
                col.IsQuate = c.YesNo(10);
                col.IsTotal = c.YesNo(11);
                col.Font = c.Int(12);
                col.FontStyle = c.Int(13);
                col.FontSize = c.Double(14);
                col.Align = c.Int(15);
                col.ColNum = c.Int(16);
                col.QuateTable = c.Text(17);
                col.QuateField = c.Text(18);
                t.Columns.append(col);
            });

        if (!dataSheet)
            ForEachTemplateRow(
                conn,
                QStringLiteral(
                    "SELECT cc.ColId, cc.Method, c.FName, c.Caption FROM ColCanculate cc "
                    "JOIN ReportCol c ON c.Id=cc.ChoiceCol WHERE cc.ReportId=? ORDER BY cc.ColId, cc.SeqNum"),
                reportId, [&](const TemplateRow &cc) {
                    // Each term is turned into text on its own and appended, so the formula of a
                    // column grows in SeqNum order. A term whose ChoiceCol no longer exists drops
                    // out through the join.
                    t.ColumnFormulas[cc.Int(0)] += MakeColumnFormula({{cc.Text(2), cc.Text(3), cc.Text(1)}});
                });
    }

    if (t.RepType == kFixedReport) {
        TemplateKeys keys(conn);
        for (const ReportColumn &c : std::as_const(t.Columns))
            keys.AddColumn(c.Id, c);
        // The left join matters for the keys: a fixed row whose column is gone still registers its
        // RowNum, so form cells in that row can be placed although its caption is not drawn.
        ForEachTemplateRow(
            conn,
            QStringLiteral(
                "SELECT r.RowId, r.ColId, r.ShowStr, r.RowNum, c.ColNum FROM ReportFiexedRow r "
                "LEFT JOIN ReportCol c ON c.Id=r.ColId WHERE r.ReportId=? ORDER BY r.RowNum, r.RowId"),
            reportId, [&](const TemplateRow &r) {
                keys.AddRow(r.Int(0), r.Int(3));
                if (!r.IsNull(4)) // a caption cell needs its column
                    t.FixedRows.append({r.Int(0), r.Int(1), r.Int(3), r.Int(4), r.Text(2)});
            });

        // In key order straight from the report's index, each cell placed by
        // the rows and columns read above, then put in row order below: the
        // same order a sorted join gives, without the join. A cell naming a
        // key the template does not hold keeps its place and is looked up
        // once the read is done.
        struct Unresolved {
            // An index, not a pointer, because FormCells may reallocate while more cells are
            // appended. Both keys are kept because either lookup may have failed.
            qsizetype index;
            int colId, rowId;
        };
        std::vector<Unresolved> unresolved;
        keys.IndexOwnKeys();
        // Assumes about one form cell per fixed row and column: 200 rows and 12 columns reserve
        // 2400. It is only a size hint, and more cells still fit.
        const qsizetype expected = t.FixedRows.size() * std::max<qsizetype>(t.Columns.size(), 1);
        // Takes a list handed over by KeepSpareList at the end of DrawReport, so drawing one
        // report after another can reuse its memory.
        t.FormCells = TakeSpareList<ReportTemplate::FormCell>(expected);
        t.FormCells.reserve(expected);
        ForEachTemplateRow(
            conn,
            QStringLiteral("SELECT Id, ColId, RowId, EditType, EditCondition, ShowStr, IsCanculate, "
                           "CanculateType FROM ReportForm WHERE ReportId=? ORDER BY Id"),
            reportId, [&](const TemplateRow &f) {
                const int colId = f.Int(1);
                const int rowId = f.Int(2);
                ReportTemplate::FormCell &cell = t.FormCells.emplace_back();
                // Only the in-memory lookup is allowed here, since the ReportForm statement is
                // still stepping. If the column fails, the row is not even tried; the pass below
                // settles both.
                if (!keys.OwnColNum(colId, cell.ColNum) || !keys.OwnRowNum(rowId, cell.RowNum))
                    unresolved.push_back({t.FormCells.size() - 1, colId, rowId});
                FormCellSettings &settings = cell.Settings;
                settings.EditType = f.Int(3);
                settings.IsCanculate = f.YesNo(6);
                settings.CanculateType = f.Int(7);
                // The fast path fills DataTag and FormId and leaves Id, EditCondition and ShowStr
                // of the settings empty. Drawing a data sheet needs only EditType and
                // CanculateType besides the tag, so code added there must not count on the three
                // texts.
                if (dataSheet && AsciiDataTag(f, settings, cell.DataTag, cell.FormId))
                    return;
                settings.Id = f.IntText(0);
                settings.EditCondition = f.Text(4);
                settings.ShowStr = f.Text(5);
                // toInt gives 0 for a key that is not a number, so such a cell finds formula terms
                // only if some are filed under 0.
                cell.FormId = settings.Id.toInt();
                if (dataSheet)
                    cell.DataTag = MakeCellTag(settings);
            });
        // The statement is finished by now, so RowNum and ColumnOf may query the tables. Cells
        // whose row or column exists nowhere are marked and then removed.
        if (!unresolved.empty()) {
            std::vector<bool> dropped(size_t(t.FormCells.size()), false);
            for (const Unresolved &u : unresolved) {
                const std::optional<int> rowNum = keys.RowNum(u.rowId);
                const TemplateKeys::Column *column = keys.ColumnOf(u.colId);
                ReportTemplate::FormCell &cell = t.FormCells[u.index];
                if (rowNum && column) {
                    cell.ColNum = column->ColNum;
                    cell.RowNum = *rowNum;
                } else {
                    dropped[size_t(u.index)] = true;
                }
            }
            // Closes the gaps in one pass without changing the order: with cell 1 of 0 to 3
            // dropped, 2 moves to 1, 3 moves to 2, and the list shrinks to three. The test kept !=
            // i avoids moving a cell onto itself.
            qsizetype kept = 0;
            for (qsizetype i = 0; i < t.FormCells.size(); ++i)
                if (!dropped[size_t(i)]) {
                    if (kept != i)
                        t.FormCells[kept] = std::move(t.FormCells[i]);
                    ++kept;
                }
            t.FormCells.resize(kept);
        }
        // Cells are mostly stored row by row already.
        const auto byRow = [](const ReportTemplate::FormCell &a, const ReportTemplate::FormCell &b) {
            return a.RowNum < b.RowNum;
        };
        // The stable sort keeps cells of one row in Id order, as they were read. Testing first
        // saves the sort for the usual case.
        if (!std::is_sorted(t.FormCells.cbegin(), t.FormCells.cend(), byRow))
            std::stable_sort(t.FormCells.begin(), t.FormCells.end(), byRow);

        struct TermRow {
            int FormId, ColId, RowId;
            QString Method;
        };
        // Terms are collected first and resolved afterwards, because looking up a key may run a
        // statement of its own while this one would still be stepping.
        std::vector<TermRow> terms;
        // The statement does not filter by kind of formula, so terms over other templates arrive
        // here as well. They do no harm, as DrawFormCells consults WithinTerms only for cells with
        // CanculateType 1.
        ForEachTemplateRow(conn,
                           QStringLiteral("SELECT FormId, QuateColId, QuateRowId, Method FROM FormCanculate "
                                          "WHERE CurReportId=? ORDER BY FormId, SeqNum"),
                           reportId, [&](const TemplateRow &w) {
                               terms.push_back({w.Int(0), w.Int(1), w.Int(2), w.Text(3)});
                           });
        for (TermRow &w : terms) {
            const std::optional<int> rowNum = keys.RowNum(w.RowId);
            const TemplateKeys::Column *column = keys.ColumnOf(w.ColId);
            // A term whose row or column is found nowhere is left out, and the other terms of that
            // formula remain.
            if (!rowNum || !column)
                continue;
            // A data sheet needs just the referenced position and the method to build its formula,
            // so the column names and captions are not copied.
            if (dataSheet) {
                ReportTemplate::FormulaTerm term;
                term.FormId = w.FormId;
                term.Method = std::move(w.Method);
                term.RefColNum = column->ColNum;
                term.RefRowNum = *rowNum;
                t.WithinTerms[w.FormId].append(std::move(term));
                continue;
            }
            // Filled by position: FormId, SingleMethod, FName, Caption, Row, ReportCaption,
            // Method, then the referenced column and row. The cross-template terms below use the
            // same order, with 0 for both positions because no cell of this sheet is meant.
            t.WithinTerms[w.FormId].append({w.FormId,
                                            {},
                                            column->FName,
                                            column->Caption,
                                            QString::number(*rowNum),
                                            {},
                                            std::move(w.Method),
                                            column->ColNum,
                                            *rowNum});
        }

        if (!dataSheet)
            ForEachTemplateRow(
                conn,
                QStringLiteral(
                    "SELECT fc.FormId, fc.Method, fc.SingleMethod, fc.QuateRowId, c.FName, c.Caption, "
                    "m.Caption FROM FormCanculate fc JOIN ReportM m ON m.Id=fc.QuateReportId "
                    "JOIN ReportCol c ON c.Id=fc.QuateColId "
                    "WHERE fc.CurReportId=? ORDER BY fc.FormId, fc.SeqNum"),
                reportId, [&](const TemplateRow &x) {
                    const int formId = x.Int(0);
                    t.CrossTerms[formId].append(
                        {formId, x.Text(2), x.Text(4), x.Text(5), x.Text(3), x.Text(6), x.Text(1), 0, 0});
                });
    }
    // Kept with the template so that DrawReport can write it into the cache file it saves.
    t.Stamp = ReportTemplateStamp(reportId, conn);
    return t;
}
} // namespace

std::optional<ReportTemplate> LoadReportTemplate(int reportId, TConnection db)
{
    // The full read, with formula texts and cross-template terms and without the ready-made data
    // tags.
    return ReadTemplate(reportId, db, false);
}

// Identifies the state of a template as 40 hexadecimal characters. Equal stamps let DrawReport
// reuse a cached sheet, so whatever changes the drawing has to change the stamp as well.
QByteArray ReportTemplateStamp(int reportId, TConnection db)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(kRendererVersion);
    hash.addData(QByteArray::number(reportId));
    // The yearly database keeps a random revision per template that changes
    // with every write to its rows; only without one are the rows read.
    TAdoQuery revision(db);
    revision.Open(QStringLiteral("SELECT Revision FROM ReportRevision WHERE ReportId=?"), {reportId});
    if (!revision.Eof()) {
        // The word in front keeps a stamp made from a revision apart from one made from the rows,
        // which hashes different input after the same start.
        hash.addData(QByteArrayLiteral("revision:") + revision.Fields(0).toByteArray());
        return hash.result().toHex();
    }
    for (const QString &sql : StampStatements()) {
        TAdoQuery q(db);
        q.Open(sql, {reportId});
        // No test for an empty result is needed: an aggregate without GROUP BY returns one row
        // even when the table holds nothing, with a count of 0 and a null text.
        hash.addData(q.Fields(0).toString().toUtf8());
        // The two separators mark the end of the count and the end of the table, so the same
        // characters spread differently over two tables do not hash alike.
        hash.addData(QByteArrayLiteral("\x1d"));
        hash.addData(q.Fields(1).toString().toUtf8());
        hash.addData(QByteArrayLiteral("\x1c"));
    }
    return hash.result().toHex();
}

QString ReportSheetFolder(int year)
{
    // No separator is inserted before the year, so GetAppPath must end with one. For 2024 this
    // names the folder 2024/Cell below it.
    return ResolvePath(GetAppPath() + QString::number(year) + QStringLiteral("/Cell"));
}

void RemoveInterruptedSheetWrites(const QString &programFolder)
{
    // Only folders named with exactly four digits are years: 2024 is visited, 20245 or backup is
    // not.
    static const QRegularExpression yearFolder(QStringLiteral("^[0-9]{4}$"));
    const QDir home(programFolder);
    for (const QString &year : home.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (yearFolder.match(year).hasMatch())
            RemoveInterruptedSheetFiles(ResolvePath(home.filePath(year) + QStringLiteral("/Cell")));
}

namespace
{
// A renamed sheet folder awaiting deletion: "<year>/Cell.stale.<pid>".
const QString kStaleSuffix = QStringLiteral(".stale.");

// Deletes the files of each stale folder and the folder itself; a
// sub-folder goes back into its year's sheet folder. Plain system calls
// only: the thread may still run while the program shuts down.
void DeleteStaleFolders(const std::vector<std::pair<QByteArray, QByteArray>> &folders)
{
    // Only while nothing else wants the processor: on a machine of one core
    // the deleting would otherwise hold up the very start it was moved off.
    sched_param idle{};
    ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &idle);
    // A folder that cannot be opened is skipped. One that cannot be emptied stays, since rmdir
    // removes only empty folders, and DropCachedSheets collects it again next time by its name.
    for (const auto &[stale, live] : folders) {
        DIR *dir = ::opendir(stale.constData());
        if (!dir)
            continue;
        while (const dirent *entry = ::readdir(dir)) {
            const char *name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            // On Linux unlinking a directory fails with EISDIR, which is how a sub-folder is
            // recognized without a separate query. It is then moved to the live folder, which
            // DropCachedSheets recreated before starting the thread.
            if (::unlinkat(::dirfd(dir), name, 0) != 0 && errno == EISDIR)
                ::renameat(::dirfd(dir), name, AT_FDCWD, (live + '/' + name).constData());
        }
        ::closedir(dir);
        ::rmdir(stale.constData());
    }
}

// Owns the one background deletion. A std::thread that is destroyed or assigned to while still
// joinable ends the program, so Finish has to come before either.
struct StaleSheetDeleter {
    std::thread thread;
    ~StaleSheetDeleter() { Finish(); }
    void Finish()
    {
        // The test makes Finish repeatable: before a thread was started, or after it was joined,
        // the call does nothing.
        if (thread.joinable())
            thread.join();
    }
};

StaleSheetDeleter &Deleter()
{
    // Created on first use and destroyed at normal program exit, where the destructor waits for a
    // deletion still running.
    static StaleSheetDeleter deleter;
    return deleter;
}
} // namespace

void DropCachedSheets(int fromYear, int toYear)
{
    // Waits for an earlier deletion, both because its thread object is assigned again below and so
    // that two runs never work on the same stale folders.
    Deleter().Finish();
    std::vector<std::pair<QByteArray, QByteArray>> stale;
    // The process id makes the new name differ from folders left by other runs, to which the
    // rename would otherwise collide.
    const QString own = kStaleSuffix + QString::number(QCoreApplication::applicationPid());
    // Both years are included. A year without its own folder is skipped, so no empty year folders
    // are created.
    for (int year = fromYear; year <= toYear; ++year) {
        const QString folder = ReportSheetFolder(year);
        const QFileInfo info(folder);
        const QDir parent = info.dir();
        if (!parent.exists())
            continue;
        // The encoded names are prepared here because the thread works with plain system calls,
        // which take bytes and not a QString.
        const QByteArray live = QFile::encodeName(folder);
        // Folders a start cut short left behind go with this start's.
        for (const QString &name : parent.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
            if (name.startsWith(info.fileName() + kStaleSuffix, Qt::CaseInsensitive))
                stale.emplace_back(QFile::encodeName(parent.filePath(name)), live);
        if (!info.isDir())
            continue;
        const QByteArray away = QFile::encodeName(folder + own);
        // A rename takes the same short time however many sheets the folder holds, so the caller
        // gets an empty live folder at once and the slow deleting moves to the thread. The live
        // name goes along for sub-folders that must return.
        if (::rename(live.constData(), away.constData()) == 0 && QDir().mkpath(folder)) {
            stale.emplace_back(away, live);
            continue;
        }
        // Not renamed (the name is taken): the files are removed here.
        QDir dir(folder);
        for (const QString &file : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
            dir.remove(file);
    }
    // The list is moved into the thread, which then has its own copy and shares no data with this
    // function.
    if (!stale.empty())
        Deleter().thread = std::thread(DeleteStaleFolders, std::move(stale));
}

void FinishDroppingCachedSheets()
{
    // For callers that need the deletion completed; returns at once when none is running.
    Deleter().Finish();
}

QString ReportSheetFileName(int year, TBudgetType budgetType, int reportId)
{
    // Year, budget type and report id keep sheets apart: 2024, a stored type of 1 and report 37
    // give 2024_1_37.rep. The designer path never reads or writes this file.
    return ResolvePath(ReportSheetFolder(year) + u'/' + QString::number(year) + u'_' +
                       QString::number(StoredBudgetType(budgetType)) + u'_' + QString::number(reportId) +
                       QStringLiteral(".rep"));
}

void SetSheetPageSetup(TCell5 &cell, const ReportTemplate &t, int sheet)
{
    cell.SetPaperOrient(t.PaperOrient, sheet);
    cell.SetPaperSize(t.SheetSize, sheet);
    // Margins are stored in units ten times larger than those the sheet takes, so a stored 15 is
    // passed as 150. The overload that reads the database has to use the same factor.
    cell.SetPrintMargins(t.BorderTop * 10, t.BorderLeft * 10, t.BorderBottom * 10, t.BorderRight * 10, sheet);
}

// For a sheet loaded from the cache, where no ReportTemplate was read. The page setup is fetched
// again from ReportM, and a missing report leaves the sheet's settings unchanged.
void SetSheetPageSetup(TCell5 &cell, int reportId, TConnection db, int sheet)
{
    TAdoQuery q(db);
    q.Open(QStringLiteral("SELECT PaperOrient, SheetSize, BorderTop, BorderLeft, BorderBottom, BorderRight "
                          "FROM ReportM WHERE Id=?"),
           {reportId});
    if (q.Eof())
        return;
    cell.SetPaperOrient(q.Fields(0).toInt(), sheet);
    cell.SetPaperSize(q.Fields(1).toInt(), sheet);
    cell.SetPrintMargins(q.Fields(2).toInt() * 10, q.Fields(3).toInt() * 10, q.Fields(4).toInt() * 10,
                         q.Fields(5).toInt() * 10, sheet);
}

void MarkHeadTailRows(TCell5 &cell, int headRow, int startRow, int tailRow, int sheet)
{
    // Column 0 is wiped first so that labels from an earlier layout do not remain when the areas
    // have moved. Row 0 is left alone.
    for (int row = 1; row < cell.GetRowCount(sheet); ++row) {
        cell.SetCellString(0, row, sheet, QString());
        cell.SetCellFontStyle(0, row, sheet, 0);
    }
    const auto label = [&](int row, const QString &text) {
        cell.SetCellString(0, row, sheet, text);
        cell.SetCellFontStyle(0, row, sheet, 2);
    };
    // A headRow of 0 or less leaves out the head label. The other two are written in this order,
    // so if both rows coincide the tail label is the one that shows.
    if (headRow > 0)
        label(headRow, QStringLiteral("表头区"));
    label(startRow, QStringLiteral("数据区"));
    label(tailRow, QStringLiteral("表尾区"));
    cell.SetColWidth(1, 50, 0, sheet);
}

void ClearAreaLabels(TCell5 &cell, int sheet)
{
    // Treats any text in column 0 below row 0 as a label and clears it together with its font
    // style; cells without text are not touched.
    for (int row = 1; row < cell.GetRowCount(sheet); ++row)
        if (!cell.GetCellString(0, row, sheet).isEmpty()) {
            cell.SetCellString(0, row, sheet, QString());
            cell.SetCellFontStyle(0, row, sheet, 0);
        }
}

void FillSerialNumbers(int reportId, int firstRow, int lastRow, TCell5 &cell, TConnection db, int sheet)
{
    TAdoQuery q(db);
    // Makes the choice in SQL for callers without a loaded template: the lowest Id among the
    // matching columns. When there is none, nothing is written.
    q.Open(QStringLiteral("SELECT ColNum FROM ReportCol WHERE ReportId=? AND FieldType=2 AND IsFiexedCol=0 "
                          "ORDER BY Id LIMIT 1"),
           {reportId});
    if (q.Eof())
        return;
    const int col = q.Fields(0).toInt();
    for (int row = firstRow; row <= lastRow; ++row)
        cell.SetCellString(col, row, sheet, QString::number(row - firstRow + 1));
}

void MarkListedFields(FieldList &fieldList, const QString &tag)
{
    if (fieldList.isEmpty() || tag.isEmpty())
        return;
    // The tag may be that of any column; a column without a formula yields an empty item, which
    // contains no field name and marks nothing.
    const QString formula = TagItems(tag).Item(kDesignColumnFormula);
    // The test for an empty FName is needed because an empty text counts as contained in every
    // string and would mark the field each time. Marks are only set here, never cleared, so calls
    // for several tags add up.
    for (FieldListItem &item : fieldList)
        if (item.Data && !item.Data->FName.isEmpty() && formula.contains(item.Data->FName))
            item.Data->IsOperand = true;
}

void PaintDesignCell(TCell5 &cell, int col, int row, int sheet, const QString &tag)
{
    // Minus one stands for leaving the background as it is, which happens for an unknown edit type
    // and for a tag of exactly 19 items.
    int rgb = -1;
    const TagItems items(tag);
    if (tag.isEmpty()) {
        rgb = DesignColors::NotSet;
    } else if (items.Count() < 19) {
        rgb = items.BoolItem(kDesignIsFiexedCol) ? DesignColors::FixedColumn : DesignColors::Editable;
    } else if (items.Count() > 19) {
        // A cell tag with edit type 4 gets the formula colour, while 3 is painted as conditional
        // even though DrawFormCells lets it carry a formula. The default of -1 matches no case.
        switch (items.IntItem(kDesignCellEditType, -1)) {
        case 0:
            rgb = DesignColors::NotEditable;
            break;
        case 1:
            rgb = DesignColors::Editable;
            break;
        case 2:
        case 3:
            rgb = DesignColors::Conditional;
            break;
        case 4:
        case 5:
            rgb = DesignColors::Formula;
            break;
        default:
            break;
        }
    }
    if (rgb >= 0)
        cell.SetCellBackColor(col, row, sheet, TCell5::FindColorIndex(rgb, 1));
}

bool LoadReportToCell(TCell5 &cell, int reportId, bool designMode, int &first, int &startRow, int &tailRow,
                      FieldList *fieldList, int year, TBudgetType budgetType, TConnection db, int sheet)
{
    // The name passed here is both the cache file looked up and the one written, so year,
    // budgetType and db must belong to the same yearly database.
    return LoadReportToCellFile(cell, reportId, designMode, first, startRow, tailRow, fieldList, db, sheet,
                                ReportSheetFileName(year, budgetType, reportId));
}

namespace
{
bool DrawReport(TCell5 &cell, int reportId, bool designMode, int &first, int &startRow, int &tailRow,
                FieldList *fieldList, TConnection db, int sheet, const QString &fileName)
{
    // Set before anything can fail, so first is 1 on every return of this function.
    first = 1;
    cell.FreezeHeaderRows(1, -1);
    cell.SetSheetEditMode(sheet, 1);
    cell.SetFormulaCellColor(0);
    cell.SetNumCellColor(0);
    cell.SetSheetExportSwitch(sheet, 0);
    cell.SetPaperOrient(1, sheet);

    // A data sheet cached for this very template is loaded without reading
    // the template rows themselves.
    if (!designMode && QFileInfo::exists(fileName)) {
        // Only three header fields are read to decide whether the cache applies. The conditions
        // are ordered by cost: the stamp is computed only for a suitable report type, and the file
        // is loaded last.
        TAdoQuery head(db);
        head.Open(QStringLiteral("SELECT RepType, StartRow, TailRow FROM ReportM WHERE Id=?"), {reportId});
        if (!head.Eof() && head.Fields(0).toInt() < 2 &&
            LoadCachedSheet(cell, fileName, ReportTemplateStamp(reportId, db), sheet)) {
            // Sheets cached by earlier versions still carry the designer's
            // area labels.
            ClearAreaLabels(cell, sheet);
            // Both rows come from the database, not from the cached file. They are assigned only
            // on a hit; a miss falls through and sets them from the template.
            startRow = head.Fields(1).toInt();
            tailRow = head.Fields(2).toInt();
            if (head.Fields(0).toInt() == 1)
                cell.SetPrintHeaderRows(1, startRow - 1);
            SetSheetPageSetup(cell, reportId, db, sheet);
            return true;
        }
    }

    // Drawing starts from an empty sheet so nothing of an earlier report or
    // a stale cache shows through. It is emptied before the template is
    // read, so the template's cells take the memory the old cells leave.
    ResetSheet(cell, sheet);
    // A data sheet asks for the short read. The result has to stay modifiable because
    // DrawFormCells moves the tags out of it.
    std::optional<ReportTemplate> loaded = ReadTemplate(reportId, db, !designMode);
    if (!loaded) {
        startRow = tailRow = 0;
        return false;
    }
    ReportTemplate &t = *loaded;
    startRow = t.StartRow;
    tailRow = t.TailRow;

    // The counts include row 0 and column 0, which hold headings and tags, so the last drawable
    // row and column are one less than the count. They are set before anything is written to a
    // cell.
    cell.SetRowCount(t.RowNum, sheet);
    cell.SetColCount(t.ColNum, sheet);
    cell.SetRangeAlign(1, 1, t.ColNum, t.RowNum, sheet, 32);
    // The area labels help whoever designs the report; a clerk entering,
    // summing or querying data reads row numbers there.
    if (designMode)
        MarkHeadTailRows(cell, 1, t.StartRow, t.TailRow, sheet);
    DrawRowsAndColumns(cell, t, sheet);
    DrawHeadTailCells(cell, t, designMode, sheet);

    // Cover reports have no columns to draw. For the others this must precede the fixed rows and
    // form cells, which read the column tags.
    if (t.RepType < kCoverReport)
        DrawColumns(cell, t, designMode, fieldList, sheet);
    const int colCount = cell.GetColCount(sheet);
    if (t.RepType == kFixedReport) {
        // Comes before the fixed rows and form cells, so a caption or fixed text stored for one of
        // these cells replaces the running number.
        FillSerialNumbers(t, t.StartRow, t.TailRow - 1, cell, sheet);
        DrawFixedRows(cell, t, designMode, sheet);
        DrawFormCells(cell, t, designMode, sheet);
        // The data area ends one row above the tail: StartRow 5 and TailRow 20 frame rows 5 to 19.
        // The tests skip an empty area and a sheet that has only the heading column.
        if (t.TailRow - 1 >= t.StartRow && colCount > 1)
            cell.DrawRangeBorder(1, t.StartRow, colCount - 1, t.TailRow - 1, 0, 2, -1, sheet);
        cell.RedrawAll();
    }
    // The template's single row at StartRow only describes the columns, so a data sheet drops it.
    // The startRow and tailRow handed back keep the template's numbers, as they do on the cached
    // path.
    if (t.RepType == kListReport && !designMode)
        cell.DeleteRow(t.StartRow, 1, sheet);

    SetSheetPageSetup(cell, t, sheet);
    if (t.RepType == kListReport)
        cell.SetPrintHeaderRows(1, t.StartRow - 1);

    if (!designMode) {
        // The row count is read again because a list report has just lost a row; the column count
        // taken earlier still holds.
        const int rows = cell.GetRowCount(sheet);
        if (rows > 1 && colCount > 1)
            cell.SetRangeInputMode(1, 1, colCount - 1, rows - 1, sheet, sheet::InputLocked);
    }

    // The stamp has to be in cell (0,0) before the file is saved, or the next load would reject
    // it. Saving comes after all drawing and locking, so a cached sheet returns in its finished
    // state.
    if (!designMode && t.RepType < kCoverReport) {
        QDir().mkpath(QFileInfo(fileName).absolutePath());
        cell.SetCellTag(0, 0, sheet, StampText(t.Stamp));
        cell.SaveFile(fileName, sheet, 0);
    }
    // Hands the cell list on for the next ReadTemplate. From here on t.FormCells must not be used.
    KeepSpareList(std::move(t.FormCells));
    return true;
}
} // namespace

bool LoadReportToCellFile(TCell5 &cell, int reportId, bool designMode, int &first, int &startRow,
                          int &tailRow, FieldList *fieldList, TConnection db, int sheet,
                          const QString &fileName)
{
    // Only AppError is turned into an empty sheet and a message with the cause on its second line;
    // another exception passes through without this clean-up.
    try {
        return DrawReport(cell, reportId, designMode, first, startRow, tailRow, fieldList, db, sheet,
                          fileName);
    } catch (const AppError &e) {
        // Nothing half drawn stays on the sheet; the caller shows why.
        ResetSheet(cell, sheet);
        startRow = tailRow = 0;
        throw AppError(QStringLiteral("读取表样失败！") + QLatin1Char('\n') + e.message());
    }
}
