#pragma once

// What the files of TCell5 share and nothing else needs: the state common
// to every workbook (font and colour tables, the hooks of the window layer,
// the clipboard block) and the undo and recalculation bookkeeping of one
// workbook. Included only by TCell5*.cpp.

#include "platform/sheet/TCell5.h"

#include <QMutex>
#include <deque>
#include <vector>

namespace sheet::detail
{

struct Clip {
    int cols = 0, rows = 0;
    QVector<SheetCell> cells;
    QList<CellRange> merges; // relative to the block
    QString text;
    int srcCol = 0, srcRow = 0;
    bool valid = false;
};

struct Shared {
    QMutex mutex;
    QStringList fonts{u"宋体"_qs,    u"黑体"_qs,   u"楷体_GB2312"_qs,     u"仿宋_GB2312"_qs, u"隶书"_qs,
                      u"幼圆"_qs,    u"Arial"_qs,  u"Times New Roman"_qs, u"Courier New"_qs, u"Tahoma"_qs,
                      u"Verdana"_qs, u"新宋体"_qs, u"微软雅黑"_qs,        u"楷体"_qs,        u"仿宋"_qs};
    QVector<int> palette{-1};
    TCell5::PrintHandler print;
    TCell5::ExportHandler exporter;
    TCell5::ClipboardPut clipPut;
    TCell5::ClipboardGet clipGet;
    TCell5::TextMeasure measure;
    Clip clip;
    QString localClipboard;
};

// One for the process: every workbook shares the tables, hooks and clipboard.
inline Shared &shared()
{
    static Shared s;
    return s;
}

inline double TextAsNumber(const QString &text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok ? v : 0.0;
}

inline double CellValue(const SheetCell &cell)
{
    if (cell.kind == ValueKind::Number)
        return cell.number;
    if (cell.kind == ValueKind::Text)
        return TextAsNumber(cell.text);
    return 0.0;
}

} // namespace sheet::detail

struct TCell5::Private {
    struct Step {
        int sheet;
        sheet::SheetData data;
    };
    std::deque<Step> undo, redo;
    std::vector<char> needsCalc;
    // A report's cells get their column's font one cell at a time, mostly
    // the same font over and over: the last one is remembered.
    struct FontFormat {
        int font = -1, style = 0, size = 0, align = 0;
        bool operator==(const FontFormat &) const = default;
    };
    FontFormat lastFontFormat;
    sheet::FormatChangeMemo fontFormats;
};

// Every cell access goes through these, so they are inline in every TCell5
// file.
inline sheet::SheetData *TCell5::sheetPtr(int sheet)
{
    const int s = ResolveSheet(sheet);
    return s < 0 ? nullptr : sheets[s].get();
}

inline sheet::SheetCell *TCell5::cellPtr(int col, int row, int sheet)
{
    sheet::SheetData *s = sheetPtr(sheet);
    if (!s || !s->validCell(col, row))
        return nullptr;
    return &s->at(col, row);
}

inline const sheet::SheetCell *TCell5::cellPtr(int col, int row, int sheet) const
{
    const int i = ResolveSheet(sheet);
    if (i < 0)
        return nullptr;
    const sheet::SheetData &s = *sheets[i];
    if (!s.validCell(col, row))
        return nullptr;
    ensureCalculated(i);
    return &s.at(col, row);
}
