// Cell values, tags and drop-down lists of TCell5.

#include "platform/sheet/TCell5Private.h"

#include <algorithm>
#include <cmath>

using namespace sheet;
using namespace sheet::detail;

namespace
{

bool IsNumericFormat(const CellFormat &f)
{
    return f.dataType == DataNumber || f.inputMode == InputDecimal || f.inputMode == InputInteger;
}

// Negative decimals mean no fixed number of places: 3.0 then prints as "3" and 2.5 as "2.5". With
// 2 decimals they print as "3.00" and "2.50", and requests above 15 places are cut to 15.
QString NumberText(double v, int decimals)
{
    if (decimals >= 0) {
        QString text = QString::number(v, 'f', std::min(decimals, 15));
        // A negative value too small for the places shown (or -0) is zero
        // to the reader: "-0.00" would look like a debt of nothing.
        if (text.startsWith(u'-') &&
            std::all_of(text.cbegin() + 1, text.cend(), [](QChar ch) { return ch == u'0' || ch == u'.'; }))
            text.remove(0, 1);
        return text;
    }
    // The bound keeps the cast to qint64 in range and within the integers a double holds exactly.
    // Larger values, fractions and non-finite values take the general form below.
    if (v == std::floor(v) && std::fabs(v) < 1e15)
        return QString::number(qint64(v));
    return QString::number(v, 'g', 15);
}

} // namespace

// ---------------------------------------------------------------- values

void TCell5::SetCellString(int col, int row, int sheet, const QString &text)
{
    SheetCell *cell = cellPtr(col, row, sheet);
    if (!cell)
        return;
    // Empty text makes the cell Empty rather than a Text cell with nothing in it. Text that looks
    // like a number stays Text here; only SetCellInput converts it.
    cell->kind = text.isEmpty() ? ValueKind::Empty : ValueKind::Text;
    cell->text = text;
    cell->number = 0;
    cell->error = FormulaError::None;
    valueChanged(sheet);
    changed(sheet, col, row, col, row);
}

void TCell5::SetCellDouble(int col, int row, int sheet, double value)
{
    SheetCell *cell = cellPtr(col, row, sheet);
    if (!cell)
        return;
    cell->kind = ValueKind::Number;
    // NaN and infinities are stored as 0, so a Number cell written here always holds a finite
    // value.
    cell->number = std::isfinite(value) ? value : 0.0;
    cell->text.clear();
    cell->error = FormulaError::None;
    valueChanged(sheet);
    changed(sheet, col, row, col, row);
}

void TCell5::SetCellInput(int col, int row, int sheet, const QString &text)
{
    SheetCell *cell = cellPtr(col, row, sheet);
    if (!cell)
        return;
    // What the user types replaces a formula, as in any spreadsheet.
    if (cell->formula) {
        // The formula goes before the value is written, because neither SetCellString nor
        // SetCellDouble removes one.
        cell->formula.reset();
        formulasChanged(sheet);
    }
    if (IsNumericFormat(*cell->format)) {
        bool ok = false;
        const double v = text.trimmed().toDouble(&ok);
        if (ok) {
            SetCellDouble(col, row, sheet, v);
            return;
        }
    }
    SetCellString(col, row, sheet, text);
}

void TCell5::ClearCell(int col, int row, int sheet)
{
    // This resets the value and error only; the format, tag and any formula are not touched by the
    // call.
    SetCellString(col, row, sheet, QString());
}

QString TCell5::GetCellString(int col, int row, int sheet) const
{
    // In a const method this picks the const cellPtr, which calls ensureCalculated before handing
    // out the cell. The setters use the other overload, which does not.
    const SheetCell *cell = cellPtr(col, row, sheet);
    if (!cell)
        return QString();
    // An error is tested before the kind, so whatever value the cell still holds is not shown.
    // Every error other than a circular one reads "#REF!", and with hideFormulaErrorInfo set the
    // result looks the same as an empty cell.
    if (cell->error != FormulaError::None) {
        if (hideFormulaErrorInfo)
            return QString();
        return cell->error == FormulaError::Circular ? QStringLiteral("#CIRC!") : QStringLiteral("#REF!");
    }
    switch (cell->kind) {
    case ValueKind::Empty:
        return QString();
    case ValueKind::Text:
        return cell->text;
    case ValueKind::Number:
        return NumberText(cell->number, cell->format->decimals);
    }
    return QString();
}

double TCell5::GetCellDouble(int col, int row, int sheet) const
{
    const SheetCell *cell = cellPtr(col, row, sheet);
    if (!cell || cell->error != FormulaError::None)
        return 0.0;
    // Text is parsed too: a Text cell holding "12.5" gives 12.5 although IsCellNumber says false
    // for it. Text that is not a number gives 0.
    return CellValue(*cell);
}

bool TCell5::IsCellNumber(int col, int row, int sheet) const
{
    const SheetCell *cell = cellPtr(col, row, sheet);
    return cell && cell->kind == ValueKind::Number;
}

// Generates a setter and getter for one format field. The setter edits the format only when the
// value differs, but calls changed() either way. The getter reads the sheet directly, without the
// recalculation that the const cellPtr brings, and answers for an invalid cell with the field's
// value in a default CellFormat.
#define PM_FORMAT_ACCESSORS(Setter, Getter, field)                                                           \
    void TCell5::Setter(int col, int row, int sheet, int value)                                              \
    {                                                                                                        \
        SheetData *s = sheetPtr(sheet);                                                                      \
        if (s && s->validCell(col, row)) {                                                                   \
            if (s->at(col, row).format->field != value) /* a shared format stays shared */                   \
                s->editFormat(col, row, [value](CellFormat &f) { f.field = value; });                        \
            changed(sheet, col, row, col, row);                                                              \
        }                                                                                                    \
    }                                                                                                        \
    int TCell5::Getter(int col, int row, int sheet) const                                                    \
    {                                                                                                        \
        const int i = ResolveSheet(sheet);                                                                   \
        if (i < 0 || !sheets[i]->validCell(col, row))                                                        \
            return CellFormat{}.field;                                                                       \
        return sheets[i]->at(col, row).format->field;                                                        \
    }

PM_FORMAT_ACCESSORS(SetCellDataType, GetCellDataType, dataType)
PM_FORMAT_ACCESSORS(SetCellDecimals, GetCellDecimals, decimals)
PM_FORMAT_ACCESSORS(SetCellDateFormat, GetCellDateFormat, dateFormat)
PM_FORMAT_ACCESSORS(SetCellInputMode, GetCellInputMode, inputMode)
PM_FORMAT_ACCESSORS(SetCellFont, GetCellFont, font)
PM_FORMAT_ACCESSORS(SetCellFontSize, GetCellFontSize, fontSize)
PM_FORMAT_ACCESSORS(SetCellFontStyle, GetCellFontStyle, fontStyle)
PM_FORMAT_ACCESSORS(SetCellAlign, GetCellAlign, align)
PM_FORMAT_ACCESSORS(SetCellTextStyle, GetCellTextStyle, textStyle)
PM_FORMAT_ACCESSORS(SetCellBackColor, GetCellBackColor, backColor)

#undef PM_FORMAT_ACCESSORS

// ---------------------------------------------------------------- tags

void TCell5::SetCellTag(int col, int row, int sheet, QString tag)
{
    if (SheetCell *cell = cellPtr(col, row, sheet)) {
        cell->tag = std::move(tag);
        // A tag is not part of the cell's value, so only the modified flag is set, with no call to
        // valueChanged or changed.
        modified = true;
    }
}

QString TCell5::GetCellTag(int col, int row, int sheet) const
{
    // The sheet is read directly rather than through cellPtr, so fetching a tag does not call
    // ensureCalculated.
    const int i = ResolveSheet(sheet);
    if (i < 0 || !sheets[i]->validCell(col, row))
        return QString();
    return sheets[i]->at(col, row).tag;
}

// ---------------------------------------------------------------- drop-downs

void TCell5::SetCellChoiceList(int col, int row, int sheet, const QString &items, int style)
{
    SheetData *s = sheetPtr(sheet);
    if (s && s->validCell(col, row)) {
        // The items and their style go in through one editFormat call, so the cell gets both in a
        // single format edit.
        s->editFormat(col, row, [&](CellFormat &f) {
            f.choiceList = items;
            f.choiceStyle = style;
        });
        changed(sheet, col, row, col, row);
    }
}

QString TCell5::GetCellChoiceList(int col, int row, int sheet) const
{
    return GetCellFormat(col, row, sheet).choiceList;
}

// Splits the stored text into one item per line, taking both kinds of line ending. Blank lines at
// the end are dropped but inner ones stay: "A\r\n\r\nB\r\n" gives "A", an empty item and "B".
QStringList TCell5::GetCellChoiceItems(int col, int row, int sheet) const
{
    QString list = GetCellChoiceList(col, row, sheet);
    list.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList items = list.split(u'\n');
    // Splitting an empty string yields one empty item, so this loop is also what makes a cell
    // without choices return an empty list.
    while (!items.isEmpty() && items.back().isEmpty())
        items.removeLast();
    return items;
}
