// Page setup of TCell5 and the printing, export and other hooks that the
// window layer installs.

#include "platform/sheet/TCell5Private.h"

using namespace sheet;
using namespace sheet::detail;

// ---------------------------------------------------------------- page setup

void TCell5::SetPaperSize(int code, int sheet)
{
    // Both checks come before the first write, so an unknown sheet or a code other than A3, A4 or
    // A5 leaves the old size and the modified flag alone.
    SheetData *s = sheetPtr(sheet);
    if (!s || (code != PaperA3 && code != PaperA4 && code != PaperA5))
        return;
    s->paperSize = code;
    modified = true;
}

int TCell5::GetPaperSize(int sheet) const
{
    // Getters resolve the index themselves because sheetPtr is not const; a sheet that cannot be
    // resolved reports the A4 default rather than an error.
    const int i = ResolveSheet(sheet);
    return i < 0 ? PaperA4 : sheets[i]->paperSize;
}

void TCell5::SetPaperOrient(int orient, int sheet)
{
    SheetData *s = sheetPtr(sheet);
    if (!s || (orient != OrientPortrait && orient != OrientLandscape))
        return;
    s->paperOrient = orient;
    modified = true;
}

int TCell5::GetPaperOrient(int sheet) const
{
    const int i = ResolveSheet(sheet);
    return i < 0 ? OrientPortrait : sheets[i]->paperOrient;
}

void TCell5::SetPrintMargins(int top, int left, int bottom, int right, int sheet)
{
    SheetData *s = sheetPtr(sheet);
    // All four margins must lie in 0 to 2000 or none is stored, so a single bad value never leaves
    // a half-changed set.
    auto ok = [](int v) { return v >= 0 && v <= 2000; };
    if (!s || !ok(top) || !ok(left) || !ok(bottom) || !ok(right))
        return;
    s->marginTop = top;
    s->marginLeft = left;
    s->marginBottom = bottom;
    s->marginRight = right;
    modified = true;
}

// Sides are numbered left, top, right, bottom, which is not the argument order of SetPrintMargins:
// after SetPrintMargins(10, 20, 30, 40), side 0 gives 20 and side 1 gives 10. An unknown side or
// sheet gives 0.
int TCell5::GetPrintMargin(int side, int sheet) const
{
    const int i = ResolveSheet(sheet);
    if (i < 0)
        return 0;
    const SheetData &s = *sheets[i];
    switch (side) {
    case 0:
        return s.marginLeft;
    case 1:
        return s.marginTop;
    case 2:
        return s.marginRight;
    case 3:
        return s.marginBottom;
    }
    return 0;
}

void TCell5::SetPageFooter(const QString &left, const QString &centre, const QString &right, int sheet)
{
    if (SheetData *s = sheetPtr(sheet)) {
        s->footerLeft = left;
        s->footerCentre = centre;
        s->footerRight = right;
        modified = true;
    }
}

QString TCell5::GetPageFooter(int part, int sheet) const
{
    const int i = ResolveSheet(sheet);
    if (i < 0)
        return QString();
    switch (part) {
    case 0:
        return sheets[i]->footerLeft;
    case 1:
        return sheets[i]->footerCentre;
    case 2:
        return sheets[i]->footerRight;
    }
    return QString();
}

// Expands the footer codes in one pass, in either letter case: "&P/&S" on page 2 of 5 becomes
// "2/5", and "&&P" becomes "&P" because the doubled sign is consumed as a pair. Inserted text is
// not scanned again, so a date containing an ampersand comes out as it is.
QString TCell5::FormatFooterText(const QString &text, int page, int pageCount, const QString &date)
{
    QString out;
    out.reserve(text.size() + 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A sign at the very end has no code after it and is copied literally; so is one before an
        // unknown letter, whose letter then follows on the next turn.
        if (text[i] == u'&' && i + 1 < text.size()) {
            const QChar code = text[i + 1].toUpper();
            if (code == u'D') {
                out += date;
                ++i;
                continue;
            }
            if (code == u'P') {
                out += QString::number(page);
                ++i;
                continue;
            }
            if (code == u'S') {
                out += QString::number(pageCount);
                ++i;
                continue;
            }
            if (code == u'&') {
                out += u'&';
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

void TCell5::SetPrintHeaderRows(int first, int last, int sheet)
{
    if (SheetData *s = sheetPtr(sheet)) {
        s->printHeaderFirst = first;
        // An unusable range is stored as an empty one whose last row lies just before its first: 3
        // to 1 becomes 3 to 2.
        s->printHeaderLast = (first < 1 || last < first) ? first - 1 : last;
    }
}

void TCell5::FreezeHeaderRows(int first, int last, int sheet)
{
    if (SheetData *s = sheetPtr(sheet)) {
        s->freezeRowFirst = first;
        // Here a first row of 0 is accepted, unlike in SetPrintHeaderRows; only a negative first
        // or a reversed range is turned into an empty one.
        s->freezeRowLast = (first < 0 || last < first) ? first - 1 : last;
        // Listeners get the resolved index, not the number the caller passed.
        emit layoutChanged(ResolveSheet(sheet));
    }
}

void TCell5::FreezeLeadingCols(int first, int last, int sheet)
{
    if (SheetData *s = sheetPtr(sheet)) {
        s->freezeColFirst = first;
        s->freezeColLast = (first < 0 || last < first) ? first - 1 : last;
        emit layoutChanged(ResolveSheet(sheet));
    }
}

void TCell5::SetSheetExportSwitch(int sheet, int on)
{
    if (SheetData *s = sheetPtr(sheet))
        s->exportSwitch = on != 0;
}

int TCell5::GetSheetExportSwitch(int sheet) const
{
    const int i = ResolveSheet(sheet);
    return i >= 0 && sheets[i]->exportSwitch ? 1 : 0;
}

int TCell5::PrintSheet(int mode, int sheet)
{
    PrintHandler handler;
    {
        // The handler is copied under the lock and called after it is released. The mutex is not
        // recursive, so a handler that came back to a function taking it would otherwise deadlock.
        QMutexLocker lock(&shared().mutex);
        handler = shared().print;
    }
    const int i = ResolveSheet(sheet);
    return handler && i >= 0 ? handler(*this, mode, i, false) : 0;
}

int TCell5::PrintPreview(int mode, int sheet)
{
    PrintHandler handler;
    {
        QMutexLocker lock(&shared().mutex);
        handler = shared().print;
    }
    const int i = ResolveSheet(sheet);
    return handler && i >= 0 ? handler(*this, mode, i, true) : 0;
}

int TCell5::ExportExcel(const QString &fileName, int sheet)
{
    ExportHandler handler;
    {
        QMutexLocker lock(&shared().mutex);
        handler = shared().exporter;
    }
    // A sheet of -1 skips the check and reaches the handler unchanged. Other numbers must resolve,
    // but the handler still receives them as passed, whereas the print handler gets the resolved
    // index.
    if (!handler || (sheet != -1 && ResolveSheet(sheet) < 0))
        return 0;
    return handler(*this, fileName, sheet);
}

// The hook serves every workbook in the process. Setting an empty handler makes PrintSheet and
// PrintPreview return 0.
void TCell5::SetPrintHandler(PrintHandler handler)
{
    QMutexLocker lock(&shared().mutex);
    shared().print = std::move(handler);
}

void TCell5::SetExportHandler(ExportHandler handler)
{
    QMutexLocker lock(&shared().mutex);
    shared().exporter = std::move(handler);
}

void TCell5::SetClipboardHooks(ClipboardPut put, ClipboardGet get)
{
    // Both hooks change under one lock, so a reader holding it cannot see a new put beside an old
    // get.
    QMutexLocker lock(&shared().mutex);
    shared().clipPut = std::move(put);
    shared().clipGet = std::move(get);
}

void TCell5::SetTextMeasure(TextMeasure measure)
{
    QMutexLocker lock(&shared().mutex);
    shared().measure = std::move(measure);
}
