/*
 * Drives the row buttons of the data-entry window (insert, append, delete, undo, save) on list
 * reports and compares the serials and names on the sheet with those stored in the table. Browsing
 * turns into a rows-added state when rows are inserted or appended, and undo or save ends it;
 * deletion of stored rows goes to the table at once. Answers to dialogs and yes/no questions must
 * be prepared before the click that raises them, because the click does not return until they are
 * dealt with. Each test builds its own EntryWorld, so people and settings are added before the
 * window is opened.
 */
#include "EntryFixture.h"

#include "entry/UntUpdateRow.h"
#include "platform/Messages.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

namespace
{
// Answers the row-count dialog that the next click opens: types text into
// the box and clicks 确定, or 取消 when text is null.
void AnswerRowCount(const char *text, QString *caption = nullptr)
{
    // Runs inside the dialog's own event loop, after the caller's click has opened it. Only the
    // pointers are captured, so text and caption must still be valid then.
    QTimer::singleShot(0, [text, caption] {
        auto *dialog = qobject_cast<TFrmUpdateRow *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr) << "the row-count dialog is open";
        if (caption)
            *caption = dialog->windowTitle() + u'|' + dialog->Label1->text();
        // Null cancels, while an empty string is typed as an empty box and confirmed.
        if (!text) {
            QTest::mouseClick(dialog->bbCancel, Qt::LeftButton);
            return;
        }
        // Keys go to the spin box's inner editor, so its input filter applies as it does for a
        // user. The old value is deleted explicitly because typing an empty text would leave it in
        // place.
        QLineEdit *edit = dialog->spetRows->findChild<QLineEdit *>();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, QString::fromUtf8(text));
        QTest::mouseClick(dialog->bbOK, Qt::LeftButton);
    });
}

class RowEditingTest : public ::testing::Test
{
protected:
    EntryWorld world;
    ScriptedAnswerer &messages() { return world.home.messages(); }

    void addPeople(int count)
    {
        // Pay grows with the number (1000, 2000, 3000 and so on), so a column total shows which
        // people are left.
        for (int i = 1; i <= count; ++i)
            world.addListRow(world.inside, i, QStringLiteral("人%1").arg(i), 1000 * i, 10 * i);
    }

    // (serial, name) of the sheet's data rows.
    static QStringList SheetRows(EntryWindow &w)
    {
        QStringList rows;
        for (int r = w.form.Sheet().FFirstDataRow; r <= w.form.Sheet().FLastDataRow; ++r)
            rows << w.cell().GetCellString(1, r) + u'|' + w.cell().GetCellString(2, r);
        return rows;
    }
    // (serial, name) of the stored rows in serial order.
    QStringList StoredRows(const QString &table = QStringLiteral("ry2026"))
    {
        // Ordering by Id after xh gives equal serials a fixed order, so a duplicate shows up as a
        // plain mismatch in the list.
        TAdoQuery q(world.db);
        q.Open(QStringLiteral("SELECT xh, xm FROM %1 WHERE UnitId=? ORDER BY xh, Id").arg(table),
               {world.inside});
        QStringList rows;
        for (q.First(); !q.Eof(); q.Next())
            rows << q.Fields(0).toString() + u'|' + q.Fields(1).toString();
        return rows;
    }
    // Selects whole rows from first to last, both included; the last column is the column count
    // less one.
    static void SelectRows(EntryWindow &w, int first, int last)
    {
        w.cell().SetCurrentCell(2, first);
        w.cell().SelectRange(1, first, w.cell().GetColCount() - 1, last);
    }
};

TEST_F(RowEditingTest, RowCountDialogRefusesWhatItCannotAdd)
{
    // The limits are tested from both sides: 0 and 1001 are refused, 1 and 1000 accepted.
    const struct {
        const char *text;
        const char *message; // nullptr: accepted
    } cases[] = {
        {"", "增加的行数不能为空！"},
        {"0", "增加的行数不能小于1行！"},
        {"1001", "增加的行数不能大于1000行！"},
        {"1000", nullptr},
        {"1", nullptr},
    };
    for (const auto &c : cases) {
        // Messages outlast each dialog, so they are cleared; an accepted case demands that there
        // are none.
        messages().clear();
        TFrmUpdateRow dialog;
        dialog.show();
        QLineEdit *edit = dialog.spetRows->findChild<QLineEdit *>();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, QString::fromUtf8(c.text));
        QTest::keyClicks(edit, "x"); // letters never get in
        QTest::mouseClick(dialog.bbOK, Qt::LeftButton);
        if (c.message) {
            EXPECT_EQ(messages().lastText(), QString::fromUtf8(c.message)) << c.text;
            EXPECT_TRUE(dialog.isVisible()) << c.text << ": the dialog stays open";
        } else {
            EXPECT_TRUE(messages().texts().isEmpty()) << c.text;
            EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.text;
            EXPECT_EQ(dialog.spetRows->value(), QString::fromUtf8(c.text).toInt());
        }
    }
}

TEST_F(RowEditingTest, RowCountDialogClosesWithEnterAndEscape)
{
    for (const int key : {Qt::Key_Return, Qt::Key_Escape}) {
        TFrmUpdateRow dialog;
        dialog.show();
        QLineEdit *edit = dialog.spetRows->findChild<QLineEdit *>();
        edit->selectAll();
        QTest::keyClicks(edit, "25");
        QTest::keyClick(edit, Qt::Key(key));
        EXPECT_FALSE(dialog.isVisible());
        // Escape leaves the typed 25 in the box just as Enter does, so only the dialog's result
        // tells whether the number counts.
        EXPECT_EQ(dialog.result(), key == Qt::Key_Return ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(dialog.spetRows->value(), 25);
    }
}

TEST_F(RowEditingTest, InsertedAndAppendedRowsKeepSerialsConsecutiveAndUndoRemovesThem)
{
    addPeople(3);
    EntryWindow w(world, world.inside);
    w.openReport("ry");
    ASSERT_EQ(SheetRows(w), QStringList({"1|人1", "2|人2", "3|人3"}));

    // 插入行 before the first data row: the new rows are 1 and 2.
    SelectRows(w, 3, 3);
    QString asked;
    AnswerRowCount("2", &asked);
    w.click(w.form.tbInsert);
    EXPECT_EQ(asked, "插入行|插入的行数：");
    EXPECT_EQ(w.form.EditState(), kRowsAdded);
    EXPECT_EQ(SheetRows(w), QStringList({"1|", "2|", "3|人1", "4|人2", "5|人3"}));
    // Two new rows push the third person from row 5 to row 7, where the serial is 7 - 2 = 5.
    EXPECT_EQ(w.cell().GetCellTag(1, 7), "5") << "the serial tag follows the number";
    EXPECT_TRUE(w.form.tbSave->isEnabled());
    EXPECT_FALSE(w.form.tbAppend->isEnabled());

    // Insertion while rows are added only inside them.
    SelectRows(w, 6, 6);
    // Row 6 now holds the second person, outside the new rows 3 and 4. No row count is prepared,
    // because the refusal comes before the dialog.
    w.click(w.form.tbInsert);
    EXPECT_EQ(messages().lastText(), "请选择编辑区插入！");

    // 撤销 takes every added row away and returns to browsing.
    messages().queueYesNo(true);
    w.click(w.form.tbCancel);
    EXPECT_EQ(w.form.EditState(), kBrowsing);
    EXPECT_EQ(SheetRows(w), QStringList({"1|人1", "2|人2", "3|人3"}));

    // 追加行 offers 100; cancelling adds nothing.
    AnswerRowCount(nullptr, &asked);
    w.click(w.form.tbAppend);
    EXPECT_EQ(asked, "追加行|追加的行数：");
    EXPECT_EQ(w.form.EditState(), kBrowsing);

    AnswerRowCount("100");
    w.click(w.form.tbAppend);
    // Three people fill rows 3 to 5, so 100 appended rows run from 6 to 105, and row 105 has
    // serial 105 - 2 = 103.
    ASSERT_EQ(w.form.Sheet().FEditFirst, 6);
    ASSERT_EQ(w.form.Sheet().FEditLast, 105);
    EXPECT_EQ(w.cell().GetCellString(1, 105), "103");
    EXPECT_EQ(w.cell().GetCurrentRow(), 6) << "the first new row is current";

    // Deleting added rows closes up the numbers behind them.
    SelectRows(w, 7, 9);
    messages().queueYesNo(true);
    w.click(w.form.tbDelete);
    // Three of the added rows go, so the last one moves from 105 to 102. What was row 10 with
    // serial 8 is now row 7 and must read 5.
    EXPECT_EQ(w.form.Sheet().FEditLast, 102);
    EXPECT_EQ(w.cell().GetCellString(1, 7), "5");

    // Two rows filled, the rest stay empty: saving keeps the two.
    const struct {
        // Row 7 between the two stays empty on purpose: on the sheet they have serials 4 and 6,
        // and saving has to store them as 4 and 5.
        int row;
        const char *name, *id;
    } people[] = {{6, "新甲", "110101198001010029"}, {8, "新乙", "X0000001"}};
    for (const auto &p : people) {
        w.cell().SetCellString(2, p.row, -1, QString::fromUtf8(p.name));
        w.cell().SetCellString(3, p.row, -1, QString::fromUtf8(p.id));
        w.cell().SetCellString(4, p.row, -1, "处长");
        w.cell().SetCellString(8, p.row, -1, "是");
        w.cell().SetCellString(9, p.row, -1, "1980-01-01");
        w.cell().SetCellDouble(5, p.row, -1, 100);
    }
    w.click(w.form.tbSave);
    ASSERT_EQ(messages().lastText(), "保存成功！") << messages().texts().join('\n').toStdString();
    EXPECT_EQ(StoredRows(), QStringList({"1|人1", "2|人2", "3|人3", "4|新甲", "5|新乙"}));
    EXPECT_EQ(SheetRows(w), QStringList({"1|人1", "2|人2", "3|人3", "4|新甲", "5|新乙"}));
}

TEST_F(RowEditingTest, DeletingStoredRowsClosesUpTheSerialsInTableAndSheet)
{
    addPeople(5);
    EntryWindow w(world, world.inside);
    w.openReport("ry");
    // Outside the data area, and not asked.
    SelectRows(w, 2, 3);
    w.click(w.form.tbDelete);
    // Row 3 is data, but row 2 belongs to the head; touching the head is enough to refuse the
    // whole selection.
    EXPECT_EQ(messages().lastText(), "不能删除非数据区！");

    SelectRows(w, 4, 5);
    messages().queueYesNo(false);
    w.click(w.form.tbDelete);
    EXPECT_EQ(StoredRows().size(), 5) << "No keeps the rows";

    // Rows 4 and 5 are persons 2 and 3. Persons 4 and 5 then move up to serials 2 and 3, in the
    // serial tag as well as in the shown number.
    SelectRows(w, 4, 5);
    messages().queueYesNo(true);
    w.click(w.form.tbDelete);
    EXPECT_TRUE(messages().contains("是否删除选中的行？"));
    EXPECT_EQ(messages().lastText(), "删除成功！");
    EXPECT_EQ(StoredRows(), QStringList({"1|人1", "2|人4", "3|人5"}));
    EXPECT_EQ(SheetRows(w), QStringList({"1|人1", "2|人4", "3|人5"}));
    EXPECT_EQ(w.cell().GetCellTag(1, 5), "3");
    EXPECT_EQ(w.form.Sheet().FRowCount, 3);
    // The total row lies directly above the tail, and its place depends on the number of people,
    // so it is found from FTailRow.
    EXPECT_DOUBLE_EQ(w.cell().GetCellDouble(5, w.form.Sheet().FTailRow - 1), 1000 + 4000 + 5000)
        << "total row";

    // The last rows too: an empty list with a zero total.
    SelectRows(w, 3, 5);
    messages().queueYesNo(true);
    w.click(w.form.tbDelete);
    EXPECT_EQ(messages().lastText(), "删除成功！");
    EXPECT_TRUE(StoredRows().isEmpty());
    EXPECT_EQ(w.form.Sheet().FRowCount, 0);
    EXPECT_DOUBLE_EQ(w.cell().GetCellDouble(5, 3), 0);
    // With no people left row 3 no longer counts as data, so it is refused like a head row and no
    // question needs an answer.
    SelectRows(w, 3, 3);
    w.click(w.form.tbDelete);
    EXPECT_EQ(messages().lastText(), "不能删除非数据区！") << "nothing stored is left to delete";
}

TEST_F(RowEditingTest, WithAStandardDutyColumnStoredSerialsFollowTheDisplayOrder)
{
    const entryfixture::ListReport std = entryfixture::AddListReport(world.home.session(), world.conn, "ryb");
    // Points the duty column of this second list at StandardDuty, the setting that makes the sheet
    // order people by duty.
    world.db->Exec("UPDATE ReportQuate SET TableName='StandardDuty', FName='SD_Name' WHERE ReportId=?",
                   {std.id});
    TCell5 scratch;
    ASSERT_TRUE(ApplyReport(std.id, scratch, ReportSheetFileName(2026, TBudgetType::Budget, std.id),
                            world.home.session().BudgetDb));
    world.db->Exec("UPDATE ReportM SET RepNum=Id", {});
    for (const char *name : {"正处", "科级"})
        world.sys->Exec("INSERT INTO StandardDuty (SD_Name) VALUES (?)", {QString::fromUtf8(name)});
    // The order shown follows the duty list, then the stored serial, with an empty duty last: 正处
    // gives 丙 (3) and 戊 (5), 科级 gives 甲 (1) and 丁 (4), and 乙 (2) ends the list.
    const struct {
        int serial;
        const char *name, *duty;
    } rows[] = {{1, "甲", "科级"}, {2, "乙", ""}, {3, "丙", "正处"}, {4, "丁", "科级"}, {5, "戊", "正处"}};
    for (const auto &r : rows)
        world.db->Exec("INSERT INTO ryb2026 (UnitId, UnitCode, OutFlag, RecieveFlag, xh, xm, zw, jbgz, jt) "
                       "VALUES (?, '001001', 0, 0, ?, ?, ?, 1, 1)",
                       {world.inside, r.serial, QString::fromUtf8(r.name), QString::fromUtf8(r.duty)});
    EntryWindow w(world, world.inside);
    w.openReport("ryb");
    ASSERT_EQ(SheetRows(w), QStringList({"1|丙", "2|戊", "3|甲", "4|丁", "5|乙"}));

    SelectRows(w, 4, 4); // 戊
    messages().queueYesNo(true);
    w.click(w.form.tbDelete);
    ASSERT_EQ(messages().lastText(), "删除成功！");
    EXPECT_EQ(SheetRows(w), QStringList({"1|丙", "2|甲", "3|丁", "4|乙"}));
    // Closing the gap in the old numbers would keep 甲 1, 乙 2, 丙 3, 丁 4. Instead the numbers are
    // given out again by display order, so 丙 goes from 3 to 1 and 乙 from 2 to 4.
    EXPECT_EQ(StoredRows("ryb2026"), QStringList({"1|丙", "2|甲", "3|丁", "4|乙"}))
        << "stored numbers are consecutive in the order shown";
}

TEST_F(RowEditingTest, AFailedDeletionChangesNothingAndSaysSo)
{
    addPeople(4);
    EntryWindow w(world, world.inside);
    w.openReport("ry");
    // The table refuses the renumbering after the rows went: all must come back.
    world.db->Exec("CREATE TRIGGER ry_locked BEFORE UPDATE OF xh ON ry2026 BEGIN SELECT RAISE(ABORT, "
                   "'table is locked'); END",
                   {});
    // The first two people are chosen so that those behind them need new serials: 人3 would go from
    // 3 to 1, which fires the trigger. In SQLite the abort undoes only the failing UPDATE, so the
    // rows already deleted come back only if the whole deletion is rolled back.
    SelectRows(w, 3, 4);
    messages().queueYesNo(true);
    w.click(w.form.tbDelete);
    const QStringList errors = messages().texts(MessageKind::Error);
    ASSERT_EQ(errors.size(), 1);
    // Only the start is compared, leaving room for further text after it.
    EXPECT_TRUE(errors[0].startsWith("删除失败！请稍候再试。")) << errors[0].toStdString();
    EXPECT_FALSE(messages().contains("删除成功！"));
    EXPECT_EQ(StoredRows(), QStringList({"1|人1", "2|人2", "3|人3", "4|人4"}));
    EXPECT_EQ(SheetRows(w), QStringList({"1|人1", "2|人2", "3|人3", "4|人4"}));
    EXPECT_EQ(w.form.Sheet().FRowCount, 4);
    EXPECT_EQ(w.form.EditState(), kBrowsing);
    EXPECT_TRUE(w.form.isEnabled());

    // Once the table accepts again the same deletion goes through.
    world.db->Exec("DROP TRIGGER ry_locked", {});
    // The rows are selected again, and the result is judged by the last message because the
    // earlier error is still in the list.
    SelectRows(w, 3, 4);
    messages().queueYesNo(true);
    w.click(w.form.tbDelete);
    EXPECT_EQ(messages().lastText(), "删除成功！");
    EXPECT_EQ(StoredRows(), QStringList({"1|人3", "2|人4"}));
    EXPECT_EQ(SheetRows(w), StoredRows());
}
} // namespace
