// Printing, preview, Excel export and the find dialog of the data-entry
// window, worked through its buttons.

#include "EntryFixture.h"

#include "platform/sheet/SheetPrintWidget.h"
#include "tests/support/FileDialogAnswer.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

namespace
{

// Counts the page objects in the raw bytes. The \b keeps the page tree node out: "/Type /Page"
// counts, "/Type /Pages" does not, because the s continues the word. Latin-1 turns each byte into
// one character, so binary streams do no harm.
int PdfPageCount(const QByteArray &pdf)
{
    return int(QString::fromLatin1(pdf).count(QRegularExpression(QStringLiteral("/Type\\s*/Page\\b"))));
}

// A file that cannot be opened reads as empty, so callers see a missing file as a failed content
// or page check.
QByteArray ReadFile(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Prints go into PDF files instead of to a printer chosen in a dialog; what
// the printer was set to, and the read-only colour of the sheet while it
// printed, are kept.
struct PdfPrinter {
    // State of one print at the moment the print dialog would have appeared. Page setup applied to
    // the printer after that point would not show up here.
    struct Job {
        QString file;
        QPageLayout layout;
        int readOnlyColour = 0;
    };
    // The handler keeps this and cell by reference, so the object must stay where it is and the
    // cell must outlive it.
    PdfPrinter(TCell5 &cell)
    {
        sheet::SetPrintDialogOverride([this, &cell](QPrinter &printer) {
            // The name uses the number of jobs so far, before this one is appended: the first
            // print is job0.pdf, the second job1.pdf. Separate files let a test compare prints
            // afterwards.
            Job job{dir.filePath(QStringLiteral("job%1.pdf").arg(jobs.size())), printer.pageLayout(),
                    cell.RdonlyCellColor()};
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(job.file);
            jobs << job;
            return true;
        });
    }
    // Without this the next print would call a handler whose PdfPrinter is gone.
    ~PdfPrinter() { sheet::SetPrintDialogOverride(nullptr); }
    QTemporaryDir dir;
    QList<Job> jobs;
};

// Every sheet of an .xlsx file read by openpyxl: its name, its merged ranges
// and the values of its non-empty cells by A1 name (formulas by the value
// they were written with).
QJsonObject ReadWorkbook(const QString &file)
{
    // data_only makes openpyxl return the stored result of a formula instead of its text. The
    // merged ranges are sorted because they come as a set without a fixed order, and default=str
    // turns dates and other values JSON lacks into text.
    static const char script[] = R"(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1], data_only=True)
out = {"sheets": []}
for ws in wb.worksheets:
    cells = {}
    for row in ws.iter_rows():
        for c in row:
            if c.value is not None:
                cells[c.coordinate] = c.value
    out["sheets"].append({"name": ws.title, "merges": sorted(str(m) for m in ws.merged_cells.ranges),
                          "cells": cells})
print(json.dumps(out, ensure_ascii=False, default=str))
)";
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), file});
    // A timeout or a script error is reported here with Python's own error text. The empty object
    // returned then makes the caller's lookups yield empty values instead of crashing.
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        ADD_FAILURE() << python.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

QStringList SheetNames(const QJsonObject &book)
{
    QStringList names;
    for (const QJsonValue &s : book["sheets"].toArray())
        names << s["name"].toString();
    return names;
}

// Gives an empty object when no sheet has the name, so the cell checks that follow fail on their
// values.
QJsonObject SheetNamed(const QJsonObject &book, const QString &name)
{
    for (const QJsonValue &s : book["sheets"].toArray())
        if (s["name"].toString() == name)
            return s.toObject();
    return {};
}

class PrintExportTest : public ::testing::Test
{
protected:
    // The fixed rows have to exist before the UPDATE, which would otherwise match nothing. The
    // 1234.5 put into row 4 is what the export test looks for in cell C4.
    void SetUp() override
    {
        TEntrySheet::CreateMissingFixedRows(world.db, world.home.session().YearId, world.inside,
                                            QStringLiteral("001001"));
        world.db->Exec(QStringLiteral("UPDATE gz2026 SET je=1234.5 WHERE UnitId=? AND RowNum=4"),
                       {world.inside});
    }

    // Person i gets serial i, base pay 1000 + i and allowance 100, so the calculated total is 1100
    // + i and differs from person to person.
    void addPeople(int count)
    {
        for (int i = 1; i <= count; ++i)
            world.addListRow(world.inside, i, QStringLiteral("人员%1").arg(i), 1000 + i, 100);
    }

    EntryWorld world;
};

TEST_F(PrintExportTest, PrintingGoesOutWithTheTemplatesPageSetupAndNoScreenColour)
{
    addPeople(120);
    EntryWindow w(world, world.inside);
    PdfPrinter printer(w.cell());
    // The window starts on the fixed report, so jobs[0] is the fixed report and jobs[1] the list
    // opened next.
    ASSERT_EQ(w.form.Sheet().FRepType, kFixedReport);
    w.click(w.form.tbPrint);
    w.openReport(QStringLiteral("ry"));
    w.click(w.form.tbPrint);
    ASSERT_EQ(printer.jobs.size(), 2);

    // The templates are A3 landscape with margins of 15, 12, 10 and 11 mm
    // (top, left, bottom, right).
    for (const PdfPrinter::Job &job : printer.jobs) {
        EXPECT_EQ(job.layout.pageSize().id(), QPageSize::A3);
        EXPECT_EQ(job.layout.orientation(), QPageLayout::Landscape);
        // QMarginsF takes left, top, right, bottom, so the template's 15, 12, 10, 11 (top, left,
        // bottom, right) becomes 12, 15, 11, 10.
        EXPECT_EQ(job.layout.margins(QPageLayout::Millimeter), QMarginsF(12, 15, 11, 10));
        EXPECT_EQ(job.readOnlyColour, 0xFFFFFF) << "the screen colour of locked cells went to paper";
        const QByteArray pdf = ReadFile(job.file);
        // The long side of A3 is 420 mm, or 420 / 25.4 * 72 = 1190.55 points. Both the cut and the
        // rounded value are accepted, and its place as the width shows the landscape page.
        EXPECT_TRUE(pdf.contains("/MediaBox [0 0 1190") || pdf.contains("/MediaBox [0 0 1191"))
            << "A3 landscape";
    }
    EXPECT_EQ(PdfPageCount(ReadFile(printer.jobs[0].file)), 1) << "the fixed report fits one page";
    EXPECT_GE(PdfPageCount(ReadFile(printer.jobs[1].file)), 2) << "120 people do not";
    EXPECT_EQ(w.cell().RdonlyCellColor(), kReadOnlyCellColor) << "the screen gets its colour back";

    // The preview shows the same pages, also without the screen colour.
    int previewPages = -1, previewColour = -1;
    // Has to be queued before the click: the preview is modal, so the click returns only after
    // this handler has closed it. The results start at -1, which no real page count matches if the
    // handler gives up early.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QPrintPreviewDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        previewColour = w.cell().RdonlyCellColor();
        if (auto *preview = dialog->findChild<QPrintPreviewWidget *>()) {
            // Brings the preview up to date before its pages are counted.
            preview->updatePreview();
            previewPages = preview->pageCount();
        }
        dialog->reject();
    });
    w.click(w.form.tbPriview);
    EXPECT_EQ(previewPages, PdfPageCount(ReadFile(printer.jobs[1].file)));
    EXPECT_EQ(previewColour, 0xFFFFFF);
    EXPECT_EQ(w.cell().RdonlyCellColor(), kReadOnlyCellColor);
}

TEST_F(PrintExportTest, BrowsingExportWritesEveryReportAsASheetNamedByItsTitle)
{
    addPeople(3);
    EntryWindow w(world, world.inside);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("全部报表.xlsx"));
    QString proposed;
    // The answer is prepared before the click, since the file dialog opens inside it; proposed
    // receives the name the window suggested.
    AnswerFileDialog(file, &proposed);
    w.click(w.form.tbExpExcel);
    EXPECT_EQ(proposed, QStringLiteral("2026年预算报表.xlsx"));
    EXPECT_EQ(world.home.messages().lastText(), QStringLiteral("Excel导出成功！"));
    EXPECT_EQ(w.form.Sheet().FRepCaption, QStringLiteral("gz")) << "the report on screen stays";
    EXPECT_EQ(w.cell().RdonlyCellColor(), kReadOnlyCellColor);

    const QJsonObject book = ReadWorkbook(file);
    // Sheets carry the report titles, not the short captions gz and ry that the window uses to
    // open them.
    EXPECT_EQ(SheetNames(book), (QStringList{QStringLiteral("工资统计表"), QStringLiteral("人员情况表"),
                                             QStringLiteral("封面")}));
    const QJsonObject fixed = SheetNamed(book, QStringLiteral("工资统计表"));
    EXPECT_EQ(fixed["cells"]["A4"].toString(), QStringLiteral("工资"));
    EXPECT_DOUBLE_EQ(fixed["cells"]["C4"].toDouble(), 1234.5);
    EXPECT_TRUE(fixed["merges"].toArray().contains(QStringLiteral("A1:D1")));
    const QJsonObject list = SheetNamed(book, QStringLiteral("人员情况表"));
    for (int i = 1; i <= 3; ++i) {
        // List data starts at row 3, so person i is in row 2 + i: person 1 in B3, E3 and G3 with
        // name, 1001 and 1101.
        const QString row = QString::number(2 + i);
        EXPECT_EQ(list["cells"][QStringLiteral("B") + row].toString(), QStringLiteral("人员%1").arg(i));
        EXPECT_DOUBLE_EQ(list["cells"][QStringLiteral("E") + row].toDouble(), 1000 + i);
        EXPECT_DOUBLE_EQ(list["cells"][QStringLiteral("G") + row].toDouble(), 1100 + i) << "calculated total";
    }
    EXPECT_TRUE(list["merges"].toArray().contains(QStringLiteral("A1:H1")));
    for (int i = 0; i < w.cell().GetSheetCount(); ++i)
        EXPECT_EQ(w.cell().GetSheetExportSwitch(i), 0);
}

TEST_F(PrintExportTest, EditingExportsTheSheetOnScreenAndAnExistingFileIsOnlyReplacedWhenAllowed)
{
    addPeople(2);
    EntryWindow w(world, world.inside);
    w.openReport(QStringLiteral("ry"));
    // Columns 1 to 9 of rows 3 and 4, the rows of both people, are selected first so that both can
    // be typed into once editing starts.
    w.cell().SelectRange(1, 3, 9, 4);
    w.click(w.form.tbEdit);
    ASSERT_EQ(w.form.EditState(), kEditingRows);
    w.type(2, 3, QStringLiteral("未保存的名字"));

    QTemporaryDir dir;
    QString proposed;
    // A name typed with the old suffix still gets a workbook Excel opens.
    AnswerFileDialog(dir.filePath(QStringLiteral("本表.xls")), &proposed);
    w.click(w.form.tbExpExcel);
    EXPECT_EQ(proposed, w.form.tvReport->currentItem()->text(0) + QStringLiteral(".xlsx"));
    // The chosen name ended in .xls, yet the workbook is expected under .xlsx.
    const QString file = dir.filePath(QStringLiteral("本表.xlsx"));
    const QJsonObject book = ReadWorkbook(file);
    ASSERT_EQ(book["sheets"].toArray().size(), 1);
    EXPECT_EQ(book["sheets"][0]["cells"]["B3"].toString(), QStringLiteral("未保存的名字"))
        << "the export keeps what cannot be saved yet";
    EXPECT_EQ(w.form.EditState(), kEditingRows);

    const QByteArray before = ReadFile(file);
    ScriptedAnswerer &messages = world.home.messages();
    // Drops the messages of the first export; its success message would otherwise fail the check
    // that refusing to overwrite reports no success.
    messages.clear();
    messages.queueYesNo(false);
    AnswerFileDialog(file, &proposed);
    w.click(w.form.tbExpExcel);
    EXPECT_EQ(messages.texts(MessageKind::Question), QStringList{QStringLiteral("该文件已经存在是否覆盖？")});
    EXPECT_FALSE(messages.contains(QStringLiteral("Excel导出成功！")));
    EXPECT_EQ(ReadFile(file), before);

    // A new name in row 4 tells the replaced workbook from the old one, which has the stored name
    // in B4.
    w.type(2, 4, QStringLiteral("第二个名字"));
    messages.queueYesNo(true);
    AnswerFileDialog(file, &proposed);
    w.click(w.form.tbExpExcel);
    EXPECT_EQ(ReadWorkbook(file)["sheets"][0]["cells"]["B4"].toString(), QStringLiteral("第二个名字"));
    // Hidden files are counted too, and the one file allowed is the .xlsx, so a leftover .xls
    // would also fail.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file left";
}

TEST_F(PrintExportTest, AFailedExportSaysSoInsteadOfStayingSilent)
{
    EntryWindow w(world, world.inside);
    // A folder where nobody, not even root, can create files.
    const QString file = QStringLiteral("/proc/报表.xlsx");
    QString proposed;
    AnswerFileDialog(file, &proposed);
    w.click(w.form.tbExpExcel);
    // One failure must give exactly one error, and the window must be usable again with the same
    // report on screen.
    const QStringList errors = world.home.messages().texts(MessageKind::Error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Excel导出失败！"))) << errors[0].toStdString();
    EXPECT_FALSE(world.home.messages().contains(QStringLiteral("Excel导出成功！")));
    EXPECT_TRUE(w.form.isEnabled());
    EXPECT_EQ(w.form.Sheet().FRepCaption, QStringLiteral("gz"));
}

TEST_F(PrintExportTest, FindMovesTheCurrentCellToTheText)
{
    addPeople(5);
    EntryWindow w(world, world.inside);
    w.openReport(QStringLiteral("ry"));
    w.cell().SetCurrentCell(1, 1);
    w.click(w.form.tbFind);
    // The finder is still open after the click has returned, so the test can work it directly
    // without a timer.
    QWidget *finder = w.form.CllReport->findDialog();
    ASSERT_NE(finder, nullptr);
    ASSERT_TRUE(finder->isVisible());
    auto *text = finder->findChild<QLineEdit *>(QStringLiteral("edtFindText"));
    auto *next = finder->findChild<QPushButton *>(QStringLiteral("btnFindNext"));
    ASSERT_TRUE(text && next);
    text->insert(QStringLiteral("人员4"));
    QTest::mouseClick(next, Qt::LeftButton);
    EXPECT_EQ(w.cell().GetCurrentCol(), 2);
    // Person 4 is in row 2 + 4 = 6, and names are in column 2.
    EXPECT_EQ(w.cell().GetCurrentRow(), 6);

    // insert() adds to what is in the box, so the old text has to go first.
    text->clear();
    text->insert(QStringLiteral("没有这个人"));
    QTest::mouseClick(next, Qt::LeftButton);
    EXPECT_EQ(world.home.messages().lastText(), QStringLiteral("没有找到“没有这个人”！"));
    EXPECT_EQ(w.cell().GetCurrentRow(), 6) << "a miss leaves the current cell";
    finder->close();
}

} // namespace
