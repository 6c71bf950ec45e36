/*
 * Turns sheets of the workbook model into an .xlsx file through libxlsxwriter. An export picks the
 * sheet indexes, derives legal names for them, and lets WriteXlsxFile create a workbook under a
 * temporary name, have a callback fill it, close it and rename it over the target. One XlsxWriter
 * serves all sheets of an export and carries the format cache and the kept strings; it must
 * outlive the close. Row and column 0 of the model are skipped, and model index n becomes n - 1 in
 * the library, which counts from zero.
 */
#include "platform/sheet/SheetXlsx.h"

#include "platform/sheet/SheetFormula.h"
#include "platform/sheet/TCell5.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QUuid>
#include <cstdio>
#include <deque>
#include <optional>
#include <xlsxwriter.h>

namespace sheet
{
namespace
{

// Counted in QString units, with the number added to a duplicate included.
constexpr int MaxSheetName = 31;

// Everything that decides the look of one written cell; equal keys share one
// Excel format, which keeps the style table small on large sheets.
struct FormatKey {
    CellFormat format;
    // Negative means no number format; text, blanks and merge anchors pass -1.
    int decimals = -1; // only meaningful for numbers
    bool operator==(const FormatKey &) const = default;
};

// Equal keys must hash equal, so only compared fields may be mixed in. A field that is compared
// but not hashed merely costs a collision.
size_t qHash(const FormatKey &k, size_t seed = 0)
{
    const CellFormat &f = k.format;
    size_t h =
        qHashMulti(seed, f.font, f.fontSize, f.fontStyle, f.align, f.textStyle, f.backColor, k.decimals);
    for (quint8 b : f.borders)
        h = qHashMulti(h, b);
    return h;
}

// Any other positive style still draws a thin line, so an unknown one doesn't vanish; zero and
// below draw none.
uint8_t borderStyle(int style)
{
    switch (style) {
    case 2:
        return LXW_BORDER_THIN;
    case 3:
        return LXW_BORDER_MEDIUM;
    case 4:
        return LXW_BORDER_THICK;
    case 5:
        return LXW_BORDER_DASHED;
    case 6:
        return LXW_BORDER_DOTTED;
    case 7:
        return LXW_BORDER_DASH_DOT;
    case 8:
        return LXW_BORDER_DASH_DOT_DOT;
    default:
        return style > 0 ? LXW_BORDER_THIN : LXW_BORDER_NONE;
    }
}

// 0 decimals give "0" and 2 give "0.00"; a negative count gives an empty string, on which format()
// sets no number format.
QString numberFormat(int decimals)
{
    if (decimals < 0)
        return QString();
    if (decimals == 0)
        return QStringLiteral("0");
    return QStringLiteral("0.") + QString(decimals, QLatin1Char('0'));
}

// Footer codes of the sheet (&D, &P, &S) in Excel's spelling; a lone "&" of
// ordinary text is doubled so Excel shows it.
QString excelFooterPart(const QString &text)
{
    // For example "&p/&s" becomes "&P/&N", and "a&b" becomes "a&&b". An "&" at the very end has no
    // letter after it and is doubled too.
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('&') && i + 1 < text.size()) {
            const QChar n = text[i + 1].toUpper();
            if (n == QLatin1Char('D') || n == QLatin1Char('P')) {
                out += QLatin1Char('&') + n;
                // The letter is already written with its "&", so it must not be copied again as
                // text.
                ++i;
                continue;
            }
            if (n == QLatin1Char('S')) {
                out += QStringLiteral("&N");
                ++i;
                continue;
            }
        }
        out += c;
        if (c == QLatin1Char('&'))
            out += c;
    }
    return out;
}

// State of one export. The lxw_format pointers belong to the workbook and die with it, so a writer
// must not be used for a second workbook.
class XlsxWriter
{
public:
    explicit XlsxWriter(lxw_workbook *book) : book(book) {}

    // Returns UTF-8 text that stays valid as long as the writer. A deque doesn't move its elements
    // when it grows at the end, so pointers handed out earlier survive later calls.
    const char *keep(const QString &text)
    {
        strings.push_back(text.toUtf8());
        return strings.back().constData();
    }

    // Neighbouring cells mostly share one format object: one lookup per change.
    lxw_format *format(const CellFormatRef &f, int decimals)
    {
        // Compares identities, not contents. Two equal formats with different identities just go
        // on to the hashed lookup, which returns the same Excel format for both. The test of lastX
        // forces that lookup on the first call.
        if (f.identity() != lastFormat || decimals != lastDecimals || !lastX) {
            lastX = format(*f, decimals);
            lastFormat = f.identity();
            lastDecimals = decimals;
        }
        return lastX;
    }

    lxw_format *format(const CellFormat &f, int decimals)
    {
        FormatKey key{f, decimals};
        // Fields that never show in Excel must not split the cache.
        key.format.inputMode = 0;
        key.format.dataType = 0;
        // The decimals that matter came in as the argument and sit in key.decimals. Left here,
        // they would split the cache for text cells, which are passed -1.
        key.format.decimals = 0;
        key.format.dateFormat = 0;
        key.format.choiceList.clear();
        key.format.choiceStyle = 0;
        auto it = formats.constFind(key);
        if (it != formats.constEnd())
            return it.value();

        lxw_format *x = workbook_add_format(book);
        format_set_font_name(x, keep(TCell5::GetFontName(f.font)));
        format_set_font_size(x, f.fontSize > 0 ? f.fontSize : DefaultFontSize);
        if (f.fontStyle & FontBold)
            format_set_bold(x);
        if (f.fontStyle & FontItalic)
            format_set_italic(x);
        if (f.fontStyle & FontUnderline)
            format_set_underline(x, LXW_UNDERLINE_SINGLE);
        // The first matching bit wins. With none set, Excel's general alignment stays, which puts
        // text left and numbers right.
        if (f.align & AlignLeft)
            format_set_align(x, LXW_ALIGN_LEFT);
        else if (f.align & AlignRight)
            format_set_align(x, LXW_ALIGN_RIGHT);
        else if (f.align & AlignHCenter)
            format_set_align(x, LXW_ALIGN_CENTER);
        // The fallback is set explicitly because Excel's own default is the bottom.
        if (f.align & AlignTop)
            format_set_align(x, LXW_ALIGN_VERTICAL_TOP);
        else if (f.align & AlignBottom)
            format_set_align(x, LXW_ALIGN_VERTICAL_BOTTOM);
        else
            format_set_align(x, LXW_ALIGN_VERTICAL_CENTER);
        if (f.textStyle == TextWrap)
            format_set_text_wrap(x);
        const QString numFormat = numberFormat(decimals);
        if (!numFormat.isEmpty())
            format_set_num_format(x, keep(numFormat));
        // Colour 0, and a colour that GetColor turns into a negative value, both leave the cell
        // unfilled.
        if (f.backColor != 0) {
            const int rgb = TCell5::GetColor(f.backColor);
            if (rgb >= 0) {
                format_set_pattern(x, LXW_PATTERN_SOLID);
                format_set_bg_color(x, static_cast<lxw_color_t>(rgb));
            }
        }
        format_set_left(x, borderStyle(f.borders[SideLeft]));
        format_set_top(x, borderStyle(f.borders[SideTop]));
        format_set_right(x, borderStyle(f.borders[SideRight]));
        format_set_bottom(x, borderStyle(f.borders[SideBottom]));
        const int up = f.borders[SideDiagonal], down = f.borders[SideBackDiagonal];
        if (up || down) {
            // Excel keeps one line style for both diagonals of a cell, so the larger number wins:
            // 2 one way and 4 the other draw both as thick.
            format_set_diag_type(x, up && down ? LXW_DIAGONAL_BORDER_UP_DOWN
                                               : (up ? LXW_DIAGONAL_BORDER_UP : LXW_DIAGONAL_BORDER_DOWN));
            format_set_diag_border(x, borderStyle(std::max(up, down)));
        }
        formats.insert(key, x);
        return x;
    }

    // Fills one worksheet: sizes, merges, cells, then page setup. Merges must come before cells,
    // because merging writes an empty text into the anchor that the cell loop then replaces. False
    // means the worksheet could not be added, which ends the export.
    bool writeSheet(const TCell5 &cell, int index, const QString &name)
    {
        // Sheet() calls ensureCalculated before it returns, so a due calculation is dealt with
        // before any value is read.
        const SheetData &s = cell.Sheet(index);
        lxw_worksheet *ws = workbook_add_worksheet(book, keep(name));
        if (!ws)
            return false;

        for (int c = 1; c < s.colCount; ++c) {
            const int w = c < s.colWidths.size() ? s.colWidths[c] : DefaultColWidth;
            worksheet_set_column_pixels(ws, c - 1, c - 1, std::max(0, w), nullptr);
        }
        for (int r = 1; r < s.rowCount; ++r) {
            const int h = r < s.rowHeights.size() ? s.rowHeights[r] : DefaultRowHeight;
            // Rows that already have Excel's default height need no call.
            if (h != LXW_DEF_ROW_HEIGHT_PIXELS)
                worksheet_set_row_pixels(ws, r - 1, std::max(0, h), nullptr);
        }

        QSet<qint64> insideMerge; // non-anchor cells of merged ranges
        for (const CellRange &m : s.merges) {
            // Clips the range to the exported area: columns 0 to 2 become 1 to 2, and the clipped
            // corner acts as the anchor. A range that ends up empty or as one cell is skipped,
            // since the library refuses to merge a single cell.
            const int c1 = std::max(1, m.col1), r1 = std::max(1, m.row1);
            const int c2 = std::min(s.colCount - 1, m.col2), r2 = std::min(s.rowCount - 1, m.row2);
            if (c1 > c2 || r1 > r2 || (c1 == c2 && r1 == r2))
                continue;
            worksheet_merge_range(ws, r1 - 1, c1 - 1, r2 - 1, c2 - 1, "", format(s.at(c1, r1).format, -1));
            // The key holds the row in the high 32 bits and the column in the low ones, so row 2,
            // column 3 is 2 * 2^32 + 3. The lookup in the cell loop must build it the same way.
            for (int r = r1; r <= r2; ++r)
                for (int c = c1; c <= c2; ++c)
                    if (r != r1 || c != c1)
                        insideMerge.insert(qint64(r) << 32 | c);
        }

        const CellFormat plain;
        for (int r = 1; r < s.rowCount; ++r) {
            for (int c = 1; c < s.colCount; ++c) {
                const SheetCell &sc = s.at(c, r);
                const lxw_row_t xr = r - 1;
                const lxw_col_t xc = c - 1;
                if (insideMerge.contains(qint64(r) << 32 | c)) {
                    // Covered cells still get their own format, because Excel draws the outer
                    // border of a merged range from the cells at its edges.
                    worksheet_write_blank(ws, xr, xc, format(sc.format, -1));
                    continue;
                }
                // The current result is stored beside the formula, for readers that don't
                // recalculate. A formula in error skips this branch and goes out as the text the
                // sheet shows.
                if (sc.formula && sc.error == FormulaError::None) {
                    const QString text = QLatin1Char('=') + sc.formula->text().toUpper();
                    worksheet_write_formula_num(ws, xr, xc, keep(text),
                                                format(sc.format, sc.format->decimals),
                                                cell.GetCellDouble(c, r, index));
                    continue;
                }
                if (sc.kind == ValueKind::Number && sc.error == FormulaError::None) {
                    worksheet_write_number(ws, xr, xc, sc.number, format(sc.format, sc.format->decimals));
                    continue;
                }
                const QString shown = cell.GetCellString(c, r, index);
                if (!shown.isEmpty()) {
                    worksheet_write_string(ws, xr, xc, keep(shown), format(sc.format, -1));
                } else if (!(*sc.format == plain)) {
                    // An empty cell is written only if its format differs from the default, which
                    // keeps borders and fills without storing every unused cell.
                    worksheet_write_blank(ws, xr, xc, format(sc.format, -1));
                }
            }
        }

        worksheet_set_paper(ws, static_cast<uint8_t>(s.paperSize));
        if (s.paperOrient == OrientLandscape)
            worksheet_set_landscape(ws);
        else
            worksheet_set_portrait(ws);
        // Margins are kept in tenths of a millimetre, Excel wants inches.
        worksheet_set_margins(ws, s.marginLeft / 254.0, s.marginRight / 254.0, s.marginTop / 254.0,
                              s.marginBottom / 254.0);
        // &L, &C and &R open the three sections, and empty ones are left out. "Page &P" on the
        // left and "&S" on the right give "&LPage &P&R&N".
        QString footer;
        if (!s.footerLeft.isEmpty())
            footer += QStringLiteral("&L") + excelFooterPart(s.footerLeft);
        if (!s.footerCentre.isEmpty())
            footer += QStringLiteral("&C") + excelFooterPart(s.footerCentre);
        if (!s.footerRight.isEmpty())
            footer += QStringLiteral("&R") + excelFooterPart(s.footerRight);
        if (!footer.isEmpty())
            worksheet_set_footer(ws, keep(footer));
        // Row 0 isn't exported, so a header band of rows 0 to 2 repeats model rows 1 and 2. A band
        // that ends at row 0 or beyond the sheet sets nothing.
        const int headFirst = std::max(1, s.printHeaderFirst);
        if (s.printHeaderLast >= headFirst && s.printHeaderLast < s.rowCount)
            worksheet_repeat_rows(ws, headFirst - 1, s.printHeaderLast - 1);
        const int frozenRows = s.freezeRowLast >= std::max(1, s.freezeRowFirst) ? s.freezeRowLast : 0;
        const int frozenCols = s.freezeColLast >= std::max(1, s.freezeColFirst) ? s.freezeColLast : 0;
        if (frozenRows > 0 || frozenCols > 0)
            worksheet_freeze_panes(ws, std::min(frozenRows, s.rowCount - 1),
                                   std::min(frozenCols, s.colCount - 1));
        if (!s.gridLines)
            worksheet_gridlines(ws, LXW_HIDE_ALL_GRIDLINES);
        return true;
    }

private:
    lxw_workbook *book;
    std::deque<QByteArray> strings; // the C library keeps some pointers until close
    QHash<FormatKey, lxw_format *> formats;
    // These three describe the previous lookup and must change together.
    const void *lastFormat = nullptr;
    int lastDecimals = 0;
    lxw_format *lastX = nullptr;
};

} // namespace

// Cleans each label, then makes it unique: "A/B" and "a_b" give "A_B" and "a_b(2)". The cut to
// length comes before the trailing apostrophes are removed, since cutting can bring one to the
// end.
QStringList MakeExcelSheetNames(const QStringList &labels)
{
    static const QString forbidden = QStringLiteral("[]:*?/\\");
    QStringList names;
    QSet<QString> taken; // lower case
    for (int i = 0; i < labels.size(); ++i) {
        QString base = labels[i].trimmed();
        for (QChar &c : base)
            if (forbidden.contains(c))
                c = QLatin1Char('_');
        while (base.startsWith(QLatin1Char('\'')))
            base.remove(0, 1);
        base = base.left(MaxSheetName);
        while (base.endsWith(QLatin1Char('\'')))
            base.chop(1);
        if (base.isEmpty())
            base = QStringLiteral("Sheet%1").arg(i + 1);
        QString name = base;
        // The number goes on the base, not on the last attempt, so a third duplicate ends in "(3)"
        // and not "(2)(3)". The base gives way to it: 31 characters keep 28 before "(2)".
        for (int n = 2; taken.contains(name.toLower()); ++n) {
            const QString suffix = QStringLiteral("(%1)").arg(n);
            name = base.left(MaxSheetName - suffix.size()) + suffix;
        }
        taken.insert(name.toLower());
        names << name;
    }
    return names;
}

int ExportSheetExcel(const TCell5 &cell, const QString &fileName, int sheet, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return 0;
    };
    QList<int> indexes;
    // Any negative number takes all sheets. An index past the end leaves the list empty, which the
    // next test reports.
    if (sheet < 0) {
        for (int i = 0; i < cell.GetSheetCount(); ++i)
            indexes << i;
    } else if (sheet < cell.GetSheetCount()) {
        indexes << sheet;
    }
    if (indexes.isEmpty())
        return fail(QStringLiteral("no such sheet: %1").arg(sheet));
    if (fileName.isEmpty())
        return fail(QStringLiteral("no file name"));

    // Names are made unique among the exported sheets only, so a sheet exported alone gets no
    // number. names[i] belongs to indexes[i].
    QStringList labels;
    for (int i : indexes)
        labels << cell.GetSheetLabel(i);
    const QStringList names = MakeExcelSheetNames(labels);

    QString why;
    // The writer keeps texts that the workbook reads only when it is closed.
    std::optional<XlsxWriter> writer;
    if (!WriteXlsxFile(
            fileName,
            [&](lxw_workbook *book) {
                // The workbook exists only from here on, but the writer is declared outside so
                // that it is still alive when WriteXlsxFile closes the book.
                writer.emplace(book);
                for (int i = 0; i < indexes.size(); ++i)
                    if (!writer->writeSheet(cell, indexes[i], names[i]))
                        return false;
                return true;
            },
            &why))
        return fail(why);
    return int(indexes.size());
}

bool WriteXlsxFile(const QString &fileName, const std::function<bool(lxw_workbook *)> &fill, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (fileName.isEmpty())
        return fail(QStringLiteral("no file name"));
    const QFileInfo target(fileName);
    // Same directory as the target, so the rename stays within one file system. The random part
    // keeps two exports to the same target apart.
    const QString temp = target.absoluteDir().filePath(
        QStringLiteral(".%1.%2.tmp").arg(target.fileName(), QUuid::createUuid().toString(QUuid::Id128)));
    const QByteArray tempPath = QFile::encodeName(temp);
    lxw_workbook *book = workbook_new(tempPath.constData());
    if (!book)
        return fail(QStringLiteral("cannot create %1").arg(temp));
    const bool filled = fill(book);
    // The close also writes the file, so write errors such as a full disk show up here and not in
    // fill. It has to run after a failed fill too, or the workbook would leak.
    const lxw_error closed = workbook_close(book); // frees the workbook in every case
    if (!filled || closed != LXW_NO_ERROR) {
        QFile::remove(temp);
        return fail(filled ? QString::fromUtf8(lxw_strerror(closed)) : QStringLiteral("cannot write sheet"));
    }
    // rename() replaces the target in one step, so readers never see half a file.
    if (std::rename(tempPath.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        QFile::remove(temp);
        return fail(QStringLiteral("cannot replace %1").arg(fileName));
    }
    return true;
}

// The handler returns the sheet count or 0; the reason for a failure isn't passed on.
void InstallXlsxExport()
{
    TCell5::SetExportHandler([](TCell5 &cell, const QString &fileName, int sheet) {
        return ExportSheetExcel(cell, fileName, sheet);
    });
}

} // namespace sheet
