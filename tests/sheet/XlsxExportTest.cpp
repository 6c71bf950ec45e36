/*
 * Builds a workbook model in memory, exports it, and judges the result by opening the written file
 * in a separate Python process, so the exporter is not checked by its own code. fillReport
 * supplies the same two-sheet model to the tests that write files, and readBack returns the file
 * as JSON keyed by sheet title. The sheet naming test needs no file and calls the naming function
 * directly.
 */
#include "platform/sheet/SheetWidget.h"
#include "platform/sheet/SheetXlsx.h"
#include "platform/sheet/TCell5.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

using namespace sheet;

namespace
{

// Reads an .xlsx file with an independent reader (openpyxl) and returns, per
// sheet, the values (formulas as written and as cached), merges, number
// formats, fonts, borders and column widths of the cells asked for.
QJsonObject readBack(const QString &file)
{
    // The workbook is loaded twice because openpyxl gives either the formula or its cached result,
    // never both from one load. A cell with neither a value nor a left border is left out, so
    // looking it up later gives an empty object.
    static const char *script = R"PY(
import json, sys, openpyxl
path = sys.argv[1]
wb = openpyxl.load_workbook(path)
cached = openpyxl.load_workbook(path, data_only=True)
out = {"sheets": wb.sheetnames}
for ws in wb.worksheets:
    cv = cached[ws.title]
    cells = {}
    for row in ws.iter_rows():
        for c in row:
            if c.value is None and not c.border.left.style:
                continue
            cells[c.coordinate] = {
                "value": c.value, "cached": cv[c.coordinate].value,
                "format": c.number_format, "bold": bool(c.font.b), "font": c.font.name,
                "size": c.font.sz, "left": c.border.left.style, "top": c.border.top.style,
                "halign": c.alignment.horizontal}
    out[ws.title] = {
        "cells": cells,
        "merges": sorted(str(r) for r in ws.merged_cells.ranges),
        "widthB": ws.column_dimensions["B"].width,
        "paper": ws.page_setup.paperSize, "orientation": ws.page_setup.orientation,
        "footer": ws.oddFooter.right.text}
print(json.dumps(out))
)PY";
    QProcess python;
    // With -c the script itself takes argv[0], so the file name arrives as sys.argv[1].
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), file});
    // A timeout after 60 seconds, a Python that did not start and a failing script all end here.
    // ASSERT macros need a void function, so the failure is recorded and an empty object returned;
    // the callers then stop at their check of the sheet count.
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        ADD_FAILURE() << python.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// Two report-like sheets: a title merged over the head, a bordered data area
// with amounts and a total formula, and column/row 0 holding tags and labels
// that must stay out of the file.
void fillReport(TCell5 &cell)
{
    // Counts include column 0 and row 0: 5 columns are 0 to 4, of which 1 to 4 become A to D, and
    // 6 rows give sheet rows 1 to 5.
    cell.SetColCount(5, 0);
    cell.SetRowCount(6, 0);
    // Holds characters a sheet name may not have. Sheet 1 gets a label that differs only in such
    // characters, so both clean to the same text and the exporter has to tell them apart.
    cell.SetSheetLabel(0, QStringLiteral("附件1 [预算]: 表?"));
    cell.SetCellTag(1, 0, 0, QStringLiteral("Amount|1"));
    cell.SetCellString(0, 2, 0, QStringLiteral("数据区"));
    // Columns 1 to 4 of row 1, which must read back as A1:D1.
    cell.MergeCells(1, 1, 4, 1, 0);
    cell.SetCellString(1, 1, 0, QStringLiteral("住房改革支出预算表"));
    cell.SetCellFontStyle(1, 1, 0, FontBold);
    cell.SetCellAlign(1, 1, 0, AlignHCenter | AlignVCenter);
    cell.SetCellString(1, 2, 0, QStringLiteral("单位"));
    cell.SetCellString(2, 2, 0, QStringLiteral("金额"));
    for (int r = 3; r <= 4; ++r) {
        cell.SetCellString(1, r, 0, QStringLiteral("项目%1").arg(r - 2));
        cell.SetCellDecimals(2, r, 0, 2);
        // Gives 3.375 and 4.5, exact in binary. The first has more digits than the two decimals
        // shown, so rounding on export would be noticed.
        cell.SetCellDouble(2, r, 0, r * 1.125);
    }
    cell.SetCellDecimals(2, 5, 0, 2);
    // Written in lower case here and expected as =SUM(B3:B4) in the file. Its references already
    // match the file's, since model column 1 is A.
    cell.SetCellFormula(2, 5, 0, QStringLiteral("sum(B3:B4)"));
    // The grid covers A2:D5, which includes cells without any content.
    cell.DrawRangeBorder(1, 2, 4, 5, RangeGrid, 2, -1, 0);
    cell.SetColWidth(1, 120, 2, 0);
    cell.SetPaperSize(PaperA3, 0);
    cell.SetPaperOrient(OrientLandscape, 0);
    cell.SetPageFooter(QString(), QString(), QStringLiteral("第&P页/共&S页"), 0);

    cell.AppendSheet();
    cell.SetSheetLabel(1, QStringLiteral("附件1 [预算]/ 表*"));
    cell.SetColCount(3, 1);
    cell.SetRowCount(3, 1);
    cell.SetCellString(1, 1, 1, QStringLiteral("second"));
}

TEST(XlsxExport, WorkbookReadsBackWithValuesMergesAndFormats)
{
    QTemporaryDir dir;
    TCell5 cell;
    fillReport(cell);
    const QString file = dir.filePath(QStringLiteral("2008年预算报表.xlsx"));
    QString error;
    // Sheet -1 exports the whole workbook, and the result is the number of sheets written.
    ASSERT_EQ(ExportSheetExcel(cell, file, -1, &error), 2) << error.toStdString();

    const QJsonObject book = readBack(file);
    const QJsonArray names = book[QStringLiteral("sheets")].toArray();
    ASSERT_EQ(names.size(), 2);
    const QString first = names[0].toString(), second = names[1].toString();
    EXPECT_EQ(first, QStringLiteral("附件1 _预算__ 表_"));
    // Compared without case because Excel treats names differing only in case as the same name.
    EXPECT_NE(first.toLower(), second.toLower());

    const QJsonObject sheet = book[first].toObject();
    const QJsonObject cells = sheet[QStringLiteral("cells")].toObject();
    // A coordinate missing from the file gives an empty object, whose fields read as an empty
    // string, 0 or false, so the checks below fail without crashing.
    auto at = [&](const char *name) { return cells[QString::fromLatin1(name)].toObject(); };
    EXPECT_EQ(at("A1")[QStringLiteral("value")].toString(), QStringLiteral("住房改革支出预算表"));
    EXPECT_TRUE(at("A1")[QStringLiteral("bold")].toBool());
    EXPECT_EQ(at("A1")[QStringLiteral("halign")].toString(), QStringLiteral("center"));
    EXPECT_EQ(at("A2")[QStringLiteral("value")].toString(), QStringLiteral("单位"));
    EXPECT_DOUBLE_EQ(at("B3")[QStringLiteral("value")].toDouble(), 3.375);
    EXPECT_EQ(at("B3")[QStringLiteral("format")].toString(), QStringLiteral("0.00"));
    EXPECT_EQ(at("B5")[QStringLiteral("value")].toString(), QStringLiteral("=SUM(B3:B4)"));
    // openpyxl does not calculate, so 7.875 can only be there if the export stored the result
    // beside the formula.
    EXPECT_DOUBLE_EQ(at("B5")[QStringLiteral("cached")].toDouble(), 3.375 + 4.5);
    // C4 has no value and is in the result only because of its border, which shows that empty
    // cells of the grid are written too.
    EXPECT_EQ(at("C4")[QStringLiteral("left")].toString(), QStringLiteral("thin"));
    EXPECT_EQ(at("C4")[QStringLiteral("top")].toString(), QStringLiteral("thin"));
    // A2 was never given a font, so it must carry the model's font 0.
    EXPECT_EQ(at("A2")[QStringLiteral("font")].toString(), TCell5::GetFontName(0));
    // Column 0 labels and row 0 tags are not data.
    for (const QString &value : {QStringLiteral("数据区"), QStringLiteral("Amount|1")})
        for (auto it = cells.begin(); it != cells.end(); ++it)
            EXPECT_NE(it.value().toObject()[QStringLiteral("value")].toString(), value)
                << it.key().toStdString();

    const QJsonArray merges = sheet[QStringLiteral("merges")].toArray();
    ASSERT_EQ(merges.size(), 1);
    EXPECT_EQ(merges[0].toString(), QStringLiteral("A1:D1"));
    EXPECT_GT(sheet[QStringLiteral("widthB")].toDouble(), 15.0); // 120 pixels, default is 8.43
    // 8 is the file format's code for A3.
    EXPECT_EQ(sheet[QStringLiteral("paper")].toInt(), 8);
    EXPECT_EQ(sheet[QStringLiteral("orientation")].toString(), QStringLiteral("landscape"));
    // The model writes the page total as &S, while in an Excel footer &N is the total and &S means
    // strikethrough, so the code has to be translated. &P is the same in both.
    EXPECT_EQ(sheet[QStringLiteral("footer")].toString(), QStringLiteral("第&P页/共&N页"));

    EXPECT_EQ(book[second]
                  .toObject()[QStringLiteral("cells")]
                  .toObject()[QStringLiteral("A1")]
                  .toObject()[QStringLiteral("value")]
                  .toString(),
              QStringLiteral("second"));
}

TEST(XlsxExport, OneSheetThroughTheModelHook)
{
    // Has to come before ExportExcel, which reaches the exporter through the installed hook.
    SheetWidget::InstallHooks();
    QTemporaryDir dir;
    TCell5 cell;
    fillReport(cell);
    const QString file = dir.filePath(QStringLiteral("one.xlsx"));
    EXPECT_GT(cell.ExportExcel(file, 1), 0);
    const QJsonObject book = readBack(file);
    const QJsonArray names = book[QStringLiteral("sheets")].toArray();
    ASSERT_EQ(names.size(), 1);
    // Exported alone, the second sheet has no other name to collide with and keeps its cleaned
    // label without a suffix.
    EXPECT_EQ(names[0].toString(), QStringLiteral("附件1 _预算__ 表_"));
}

TEST(XlsxExport, FailureKeepsTheOldFileAndLeavesNoTemporary)
{
    QTemporaryDir dir;
    TCell5 cell;
    fillReport(cell);
    QString error;
    // The folder does not exist, so nothing can be written: the result is 0 and the reason is
    // filled in.
    EXPECT_EQ(ExportSheetExcel(cell, dir.filePath(QStringLiteral("missing/x.xlsx")), -1, &error), 0);
    EXPECT_FALSE(error.isEmpty());
    // The model has only sheets 0 and 1.
    EXPECT_EQ(ExportSheetExcel(cell, dir.filePath(QStringLiteral("x.xlsx")), 7, &error), 0);

    const QString file = dir.filePath(QStringLiteral("old.xlsx"));
    {
        // The inner block closes the file, and so flushes it, before the export replaces it.
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    EXPECT_EQ(ExportSheetExcel(cell, file, 0), 1);
    // Hidden files are listed as well, so a temporary with a leading dot would show up. x.xlsx
    // from the refused sheet number must not be there either.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("old.xlsx")});
    // The old content was 3 bytes, so a size above 100 means the new workbook took its place.
    EXPECT_GT(QFile(file).size(), 100);
}

TEST(XlsxExport, SheetNamesAreMadeValid)
{
    const QString long40(40, QLatin1Char('x'));
    struct Case {
        QStringList labels;
        QStringList names;
    };
    // Forbidden characters become underscores, outer quotes are dropped, and blank labels turn
    // into Sheet1 and Sheet2. Repeats are found without regard to case and numbered from (2). The
    // suffix counts towards the limit of 31: two labels of 40 x give 31 x, then 28 x plus the 3
    // characters of "(2)".
    const std::vector<Case> cases = {
        {{QStringLiteral("a[b]c:d*e?f/g\\h")}, {QStringLiteral("a_b_c_d_e_f_g_h")}},
        {{QString(), QStringLiteral("  ")}, {QStringLiteral("Sheet1"), QStringLiteral("Sheet2")}},
        {{QStringLiteral("'quoted'")}, {QStringLiteral("quoted")}},
        {{long40}, {QString(31, QLatin1Char('x'))}},
        {{QStringLiteral("表"), QStringLiteral("表"), QStringLiteral("表")},
         {QStringLiteral("表"), QStringLiteral("表(2)"), QStringLiteral("表(3)")}},
        {{QStringLiteral("Data"), QStringLiteral("DATA")},
         {QStringLiteral("Data"), QStringLiteral("DATA(2)")}},
        {{long40, long40},
         {QString(31, QLatin1Char('x')), QString(28, QLatin1Char('x')) + QStringLiteral("(2)")}},
    };
    for (const Case &c : cases) {
        const QStringList names = MakeExcelSheetNames(c.labels);
        EXPECT_EQ(names, c.names) << c.labels.join(QLatin1Char(',')).toStdString();
        for (const QString &n : names)
            EXPECT_LE(n.size(), 31);
    }
}

} // namespace
