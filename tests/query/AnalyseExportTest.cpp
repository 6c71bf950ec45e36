// The chart on screen written to a workbook, read back by an independent
// reader: openpyxl for the cells, the chart's own XML for what it plots.

#include "AnalyseWorld.h"

#include "query/AnalyseExport.h"
#include "query/UntAnalyseM.h"
#include "tests/support/FileDialogAnswer.h"

#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace
{
// Writes charts to .xlsx files and compares what a separate Python process finds in them with the
// expected cells, ranges and title. ReadWorkbook runs the script, which prints one JSON object,
// and turns that into a Workbook whose fields the tests check. The first test calls
// ExportAnalyseChart directly with hand-made data; the second goes through the window's export
// button and the file dialog. A Workbook left at its defaults means the script failed, and that
// failure is already recorded when the caller gets it.
struct Workbook {
    QStringList cells; // "A1=value", sorted
    int charts = 0;
    QString kind;       // bar direction and grouping
    QStringList ranges; // every range the chart reads, sorted
    QString title;
};

Workbook ReadWorkbook(const QString &file)
{
    // Reads the first worksheet and the first chart part. Empty cells are skipped, so the blank
    // corner A1 never shows up in the expected lists. Ranges pass through a set, so the category
    // range that several series share is listed once. Both lists are sorted as text, which would
    // put A10 before A2; expected values must follow that order.
    static const char *script = R"py(
import json, re, sys, zipfile, openpyxl
path = sys.argv[1]
ws = openpyxl.load_workbook(path).worksheets[0]
cells = ["%s=%s" % (c.coordinate, c.value) for row in ws.iter_rows() for c in row if c.value is not None]
with zipfile.ZipFile(path) as z:
    charts = [n for n in z.namelist() if n.startswith("xl/charts/chart")]
    xml = z.read(charts[0]).decode() if charts else ""
print(json.dumps({"sheet": ws.title, "cells": sorted(cells), "charts": len(charts),
                  "kind": " ".join(re.findall(r'<c:(?:barDir|grouping) val="(\w+)"', xml)),
                  "ranges": sorted(set(re.findall(r"<c:f>([^<]+)</c:f>", xml))),
                  "title": "".join(re.findall(r"<a:t>([^<]*)</a:t>", xml))}, ensure_ascii=False))
)py";
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), file});
    // Not starting, running past 60 seconds and a Python exception all end here. A fatal ASSERT
    // cannot be used in a function that returns a value, so the failure is added and an empty
    // Workbook returned.
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        ADD_FAILURE() << python.readAllStandardError().toStdString();
        return {};
    }
    const QJsonObject book = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    EXPECT_EQ(book[QStringLiteral("sheet")].toString(), QStringLiteral("Sheet1"));
    Workbook w;
    for (const QJsonValue &v : book[QStringLiteral("cells")].toArray())
        w.cells << v.toString();
    w.charts = book[QStringLiteral("charts")].toInt();
    w.kind = book[QStringLiteral("kind")].toString();
    for (const QJsonValue &v : book[QStringLiteral("ranges")].toArray())
        w.ranges << v.toString();
    w.title = book[QStringLiteral("title")].toString();
    return w;
}
} // namespace

TEST(AnalyseExport, TheTableAndAClusteredColumnChartOfIt)
{
    QTemporaryDir dir;
    // Categories go down column A from row 2 and each series takes the next column, title in row
    // 1. With four categories the first series is B1 and B2:B5. A name of two lines gives a chart
    // title of the first line alone, and a single category still reads as a range, $A$2:$A$2.
    const struct {
        TAnalyseChartData chart;
        QStringList cells;
        QStringList ranges;
    } cases[] = {
        {{QStringLiteral("京内排名\n按金额"),
          {QStringLiteral("乙二"), QStringLiteral("甲三"), QStringLiteral("乙四"), QStringLiteral("甲一")},
          {{QStringLiteral("京内"), {90, 70, 60, 50.5}}, {QStringLiteral("京外"), {0, 0, 1, 0}}},
          4},
         {"A2=乙二", "A3=甲三", "A4=乙四", "A5=甲一", "B1=京内", "B2=90", "B3=70", "B4=60", "B5=50.5",
          "C1=京外", "C2=0", "C3=0", "C4=1", "C5=0"},
         {"Sheet1!$A$2:$A$5", "Sheet1!$B$1", "Sheet1!$B$2:$B$5", "Sheet1!$C$1", "Sheet1!$C$2:$C$5"}},
        {{QStringLiteral("京内排名"), {QStringLiteral("2026")}, {{QStringLiteral("京内"), {12}}}, 0},
         {"A2=2026", "B1=京内", "B2=12"},
         {"Sheet1!$A$2:$A$2", "Sheet1!$B$1", "Sheet1!$B$2:$B$2"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.chart.Series.size());
        // The series count, 2 or 1, keeps the file names apart. The file count after the loop
        // relies on this: a new case with the same count would overwrite a file instead of adding
        // one.
        const QString file = dir.filePath(QStringLiteral("图表%1.xlsx").arg(c.chart.Series.size()));
        ExportAnalyseChart(c.chart, file);
        const Workbook book = ReadWorkbook(file);
        EXPECT_EQ(book.cells, c.cells);
        EXPECT_EQ(book.charts, 1);
        EXPECT_EQ(book.kind, QStringLiteral("col clustered"));
        EXPECT_EQ(book.ranges, c.ranges);
        EXPECT_EQ(book.title, QStringLiteral("京内排名"));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no temporary file stays";
}

TEST(AnalyseExport, TheWindowExportsWhatItShowsAndAsksBeforeReplacingAFile)
{
    AnalyseWorld w;
    const int id = InsertAnalyse(
        w.sys(), AnalyseWorld::definition(
                     "年度对比", {QStringLiteral("CurYear"), QStringLiteral("2025"), QStringLiteral("2026")},
                     {QStringLiteral("BudgetType"), QStringLiteral("预算"), QStringLiteral("决算")},
                     {w.row(2025, "1"), w.row(2025, "2"), w.row(2026, "1"), w.row(2026, "2")}));
    // The slash and the line break test two uses of the same text. The proposed file name takes
    // the first line with the slash turned into a hyphen, while the chart title keeps the slash.
    w.sys()->Exec(QStringLiteral("UPDATE TotalAnalyse SET Remark=? WHERE Id=?"),
                  {QStringLiteral("住房补贴/对比\n两年"), id});
    TFrmAnalyseM form(w.session());
    form.show();
    EXPECT_FALSE(form.tBtnExport->isEnabled());
    form.cbAnalyse->setCurrentIndex(0);
    QTest::mouseClick(form.tbtnRefresh, Qt::LeftButton);
    ASSERT_TRUE(form.tBtnExport->isEnabled());

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("对比.xlsx"));
    QString proposed;
    // The answer is set up before the click, because the dialog has come and gone by the time the
    // click returns and the proposed name is checked.
    AnswerFileDialog(file, &proposed);
    QTest::mouseClick(form.tBtnExport, Qt::LeftButton);
    EXPECT_EQ(proposed, QStringLiteral("住房补贴-对比.xlsx"));
    EXPECT_EQ(w.home.messages().texts(), QStringList{QStringLiteral("图表导出结束！")});
    const Workbook book = ReadWorkbook(file);
    EXPECT_EQ(book.cells,
              (QStringList{"A2=2025", "A3=2026", "B1=预算", "B2=30", "B3=70", "C1=决算", "C2=32", "C3=72"}));
    EXPECT_EQ(book.title, QStringLiteral("住房补贴/对比"));

    // Declining to replace leaves the file as it is.
    QFile::resize(file, 10);
    // The checks compare the whole message list, so the message of the first export has to go
    // first.
    w.home.messages().clear();
    w.home.messages().queueYesNo(false);
    AnswerFileDialog(file, &proposed);
    QTest::mouseClick(form.tBtnExport, Qt::LeftButton);
    EXPECT_EQ(w.home.messages().texts(), QStringList{QStringLiteral("该文件已经存在,是否覆盖？")});
    EXPECT_EQ(QFileInfo(file).size(), 10);
    w.home.messages().queueYesNo(true);
    AnswerFileDialog(file, &proposed);
    QTest::mouseClick(form.tBtnExport, Qt::LeftButton);
    // Ten bytes cannot be read as a workbook, so getting 2 categories, 2 titles and 4 values back
    // shows that the export after a yes wrote the file anew.
    EXPECT_EQ(ReadWorkbook(file).cells.size(), 8);
}
