/*
 * Operates a shown SheetWidget as a user would, with keys and mouse, and checks the result in the
 * model behind it. The fixture holds the view, a reference to the view's own model and the
 * scrolling grid that receives the keys. Handlers set on the view may rewrite, refuse or swallow
 * an action through their reference parameters, and several tests compare the behaviour with and
 * without such a handler. Most tests begin at column 2, row 3, where the fixture puts the current
 * cell.
 */
#include "platform/Messages.h"
#include "platform/sheet/SheetWidget.h"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>

using namespace sheet;

namespace
{

// A shown view over a 5 x 9 sheet (row and column 0 included), editing.
struct View : ::testing::Test {
    SheetWidget view;
    // Refers to the model inside the view, so it has to be declared after the view.
    TCell5 &cell = *view.cell();
    QAbstractScrollArea *grid = nullptr;

    void SetUp() override
    {
        cell.SetColCount(6, 0);
        // Index 0 is counted too, so the last cell is column 5, row 9.
        cell.SetRowCount(10, 0);
        view.resize(800, 500);
        view.show();
        grid = view.findChild<QAbstractScrollArea *>(QStringLiteral("SheetGrid"));
        ASSERT_NE(grid, nullptr);
        cell.SetCurrentCell(2, 3);
    }

    // Null when no editor is open, and also when the editor is a combo box.
    QLineEdit *line() const { return qobject_cast<QLineEdit *>(view.editor()); }

    // Types text on the current cell as a user does: the first key opens the
    // editor, the rest goes into it, Enter closes it.
    void type(const QString &text)
    {
        // The grid gets this key because no editor exists yet. The first character has to be in
        // Latin-1; the rest goes to the line edit.
        QTest::keyClick(grid, text.at(0).toLatin1());
        // A failed assertion leaves this helper but not the test that called it.
        ASSERT_NE(line(), nullptr);
        if (text.size() > 1)
            QTest::keyClicks(line(), text.mid(1));
        QTest::keyClick(line(), Qt::Key_Return);
    }

    QPoint centre(int col, int row) const { return view.cellRect(col, row).center(); }
};

TEST_F(View, TypingGoesThroughOnEditFinishWhichMayRewriteOrRefuse)
{
    QStringList seen;
    // The handler sees the text as typed. It may change it in place, and setting approve to 0
    // refuses it.
    view.OnEditFinish = [&](QString &text, int &approve) {
        seen << text;
        if (text == QStringLiteral("bad"))
            approve = 0;
        else
            text = text.trimmed().toUpper();
    };

    // The blanks reach the handler, which trims them and makes capitals, so the cell receives
    // "ABC".
    type(QStringLiteral(" abc "));
    EXPECT_EQ(cell.GetCellString(2, 3), QStringLiteral("ABC"));
    EXPECT_EQ(cell.GetCurrentRow(), 4) << "Enter moves down";
    EXPECT_EQ(view.editor(), nullptr);
    EXPECT_EQ(cell.IsModified(), 1);

    // Enter has moved the cursor to row 4, so this goes into (2, 4). After the refusal the cell is
    // still empty and the cursor has not moved.
    type(QStringLiteral("bad"));
    ASSERT_NE(line(), nullptr) << "a refusal reopens the editor";
    EXPECT_EQ(line()->text(), QStringLiteral("bad"));
    EXPECT_EQ(cell.GetCellString(2, 4), QString());
    EXPECT_EQ(cell.GetCurrentRow(), 4);

    line()->setText(QStringLiteral("good"));
    QTest::keyClick(line(), Qt::Key_Return);
    EXPECT_EQ(view.editor(), nullptr);
    EXPECT_EQ(cell.GetCellString(2, 4), QStringLiteral("GOOD"));
    // One call for each attempt to commit, with the refused text among them.
    EXPECT_EQ(seen, (QStringList{QStringLiteral(" abc "), QStringLiteral("bad"), QStringLiteral("good")}));
}

TEST_F(View, NumbersAndEscape)
{
    cell.SetCellDataType(2, 3, 0, DataNumber);
    cell.SetCellDecimals(2, 3, 0, 2);
    type(QStringLiteral("12.345"));
    EXPECT_TRUE(cell.IsCellNumber(2, 3));
    EXPECT_DOUBLE_EQ(cell.GetCellDouble(2, 3), 12.345);

    // Opening and closing the editor unchanged keeps the full value, not the rounded text.
    cell.SetCurrentCell(2, 3);
    // The editor opens with the rounded text "12.35". Writing that back on closing would change
    // 12.345 to 12.35 although nothing was typed.
    cell.StartEdit();
    ASSERT_NE(line(), nullptr);
    EXPECT_EQ(line()->text(), QStringLiteral("12.35"));
    cell.EndEdit();
    EXPECT_DOUBLE_EQ(cell.GetCellDouble(2, 3), 12.345);

    QTest::keyClick(grid, '9');
    ASSERT_NE(line(), nullptr);
    // Escape drops the 9 that opened the editor, and the cell keeps its number.
    QTest::keyClick(line(), Qt::Key_Escape);
    EXPECT_EQ(view.editor(), nullptr);
    EXPECT_DOUBLE_EQ(cell.GetCellDouble(2, 3), 12.345);
}

TEST_F(View, NoEditorWhereTypingIsNotAllowed)
{
    struct Case {
        const char *name;
        std::function<void(TCell5 &)> set;
    };
    const std::vector<Case> cases = {
        {"locked cell", [](TCell5 &c) { c.SetCellInputMode(2, 3, 0, InputLocked); }},
        {"browsing sheet", [](TCell5 &c) { c.SetSheetEditMode(0, 2); }},
        {"read-only workbook", [](TCell5 &c) { c.SetWorkbookReadonly(true); }},
    };
    for (const Case &c : cases) {
        // Undoes whatever the case before has set, so that each case is tested with its own lock
        // alone. Edit mode 1 allows typing and 2 is browsing.
        cell.SetCellInputMode(2, 3, 0, InputFree);
        cell.SetSheetEditMode(0, 1);
        cell.SetWorkbookReadonly(false);
        c.set(cell);
        cell.SetCurrentCell(2, 3);
        QTest::keyClick(grid, 'x');
        EXPECT_EQ(view.editor(), nullptr) << c.name;
        // StartEdit is a second way to an editor, separate from typing, and has to respect the
        // same locks.
        cell.StartEdit();
        EXPECT_EQ(view.editor(), nullptr) << c.name;
        EXPECT_EQ(cell.GetCellString(2, 3), QString()) << c.name;
    }
}

TEST_F(View, OnKeyDownMaySwallowKeys)
{
    cell.SetCellString(2, 3, 0, QStringLiteral("keep"));
    QList<int> keys;
    // The key is passed by reference: setting it to 0 tells the view to ignore the key press.
    view.OnKeyDown = [&](int &key, Qt::KeyboardModifiers shift) {
        keys << key;
        if ((key == Qt::Key_X && (shift & Qt::ControlModifier)) || key == Qt::Key_Q)
            key = 0;
    };
    QTest::keyClick(grid, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(cell.GetCellString(2, 3), QStringLiteral("keep")) << "cut was swallowed";
    QTest::keyClick(grid, Qt::Key_Q);
    EXPECT_EQ(view.editor(), nullptr) << "typing was swallowed";

    QTest::keyClick(grid, Qt::Key_Delete);
    EXPECT_EQ(cell.GetCellString(2, 3), QString()) << "other keys still work";
    keys.removeAll(Qt::Key_Control); // the modifier arrives as a key of its own
    EXPECT_EQ(keys, (QList<int>{Qt::Key_X, Qt::Key_Q, Qt::Key_Delete}));

    cell.SetCellString(2, 3, 0, QStringLiteral("keep"));
    view.OnKeyDown = nullptr; // detached: keys act again
    QTest::keyClick(grid, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(cell.GetCellString(2, 3), QString());
}

TEST_F(View, FormulaInputNeedsApproval)
{
    cell.SetCellDouble(1, 1, 0, 2);
    cell.SetCellDouble(2, 1, 0, 3);
    int asked = 0;
    view.OnAllowInputFormula = [&](int col, int row, int &approve) {
        ++asked;
        EXPECT_EQ(col, 2);
        // Refuses row 3 and allows row 4, so the same typed text takes both ways in one test.
        approve = row == 3 ? 0 : 1;
    };
    type(QStringLiteral("=A1+B1"));
    EXPECT_FALSE(cell.HasCellFormula(2, 3));
    EXPECT_EQ(cell.GetCellString(2, 3), QStringLiteral("=A1+B1")) << "refused formulas stay text";

    // The cursor is on row 4 after Enter. Here the text becomes a formula, and A1 + B1 gives 2 + 3
    // = 5.
    type(QStringLiteral("=A1+B1"));
    EXPECT_TRUE(cell.HasCellFormula(2, 4));
    EXPECT_DOUBLE_EQ(cell.GetCellDouble(2, 4), 5);
    EXPECT_EQ(asked, 2);
}

TEST_F(View, ChoiceListCellsEditWithADropDown)
{
    // The line break after the last entry does not add an empty one: the list has two items.
    cell.SetCellChoiceList(2, 3, 0, QStringLiteral("是\r\n否\r\n"));
    cell.SetCellString(2, 3, 0, QStringLiteral("是"));
    QTest::keyClick(grid, Qt::Key_F2);
    auto *combo = qobject_cast<QComboBox *>(view.editor());
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->currentText(), QStringLiteral("是"));
    // Picks the second entry; Enter on the combo box then writes it into the cell.
    combo->setCurrentIndex(1);
    QTest::keyClick(combo, Qt::Key_Return);
    EXPECT_EQ(cell.GetCellString(2, 3), QStringLiteral("否"));
}

TEST_F(View, SelectionAndRightClickEvents)
{
    QList<QPoint> moves, clicks;
    view.OnSelChanged = [&](int col, int row) { moves << QPoint(col, row); };
    view.OnMouseRClick = [&](int col, int row) { clicks << QPoint(col, row); };

    QTest::keyClick(grid, Qt::Key_Right);
    // Extending the selection with Shift leaves the current cell at (3, 3), but the event is still
    // sent. That is why the same point appears twice in the list.
    QTest::keyClick(grid, Qt::Key_Down, Qt::ShiftModifier);
    QTest::mouseClick(view.gridViewport(), Qt::LeftButton, {}, centre(4, 6));
    EXPECT_EQ(moves, (QList<QPoint>{{3, 3}, {3, 3}, {4, 6}}));
    EXPECT_EQ(cell.GetSelectRange(), (CellRange{4, 6, 4, 6}));

    // A click with Shift stretches the selection from the current cell (4, 6) to the clicked one.
    QTest::mouseClick(view.gridViewport(), Qt::LeftButton, Qt::ShiftModifier, centre(5, 8));
    EXPECT_EQ(cell.GetSelectRange(), (CellRange{4, 6, 5, 8}));
    QTest::mouseClick(view.gridViewport(), Qt::RightButton, {}, centre(5, 7));
    EXPECT_EQ(clicks, (QList<QPoint>{{5, 7}}));
    EXPECT_EQ(cell.GetSelectRange(), (CellRange{4, 6, 5, 8})) << "right click inside keeps the selection";

    // A merged range is one cell for the cursor.
    cell.MergeCells(2, 8, 3, 9, 0);
    // A click on the last cell of the merge selects its first one, (2, 8). The Right key then
    // leaves the whole merge and lands on column 4, not 3.
    QTest::mouseClick(view.gridViewport(), Qt::LeftButton, {}, centre(3, 9));
    EXPECT_EQ(moves.last(), QPoint(2, 8));
    QTest::keyClick(grid, Qt::Key_Right);
    EXPECT_EQ(moves.last(), QPoint(4, 8));
}

TEST_F(View, ColumnAndRowSizingOnlyWhileEditable)
{
    // Half the height above row 1, which is the middle of the column header.
    const int header = view.cellRect(2, 1).top() / 2;
    auto dragColumn = [&](int col, int by) {
        const QRect r = view.cellRect(col, 1);
        // QRect::right() is the last pixel inside the cell, so one more is the border that can be
        // dragged.
        const QPoint edge(r.right() + 1, header);
        QTest::mousePress(view.gridViewport(), Qt::LeftButton, {}, edge);
        QTest::mouseMove(view.gridViewport(), edge + QPoint(by, 0));
        QTest::mouseRelease(view.gridViewport(), Qt::LeftButton, {}, edge + QPoint(by, 0));
    };
    const int start = cell.GetColWidth(2);

    int asked = 0;
    // Leaves approve as it was passed in, which lets the resizing go ahead.
    view.OnAllowSizeCol = [&](int col, int &approve) {
        ++asked;
        EXPECT_EQ(col, 2);
        (void)approve;
    };
    dragColumn(2, 30);
    EXPECT_EQ(cell.GetColWidth(2), start + 30);

    cell.SetSheetEditMode(0, 2);
    dragColumn(2, 30);
    EXPECT_EQ(cell.GetColWidth(2), start + 30) << "browsing: no sizing";

    cell.SetSheetEditMode(0, 1);
    // This handler replaces the counting one, so the third drag adds nothing to asked.
    view.OnAllowSizeCol = [&](int, int &approve) { approve = 0; };
    dragColumn(2, 30);
    EXPECT_EQ(cell.GetColWidth(2), start + 30) << "refused by the handler";
    EXPECT_EQ(asked, 2);

    int rowAsked = 0;
    view.OnAllowSizeRow = [&](int row, int &) { rowAsked = row; };
    const QRect r = view.cellRect(2, 4);
    // The middle of the row header, on the lower border of row 4.
    const QPoint edge(view.cellRect(1, 4).left() / 2, r.bottom() + 1);
    QTest::mousePress(view.gridViewport(), Qt::LeftButton, {}, edge);
    QTest::mouseMove(view.gridViewport(), edge + QPoint(0, 12));
    QTest::mouseRelease(view.gridViewport(), Qt::LeftButton, {}, edge + QPoint(0, 12));
    EXPECT_EQ(rowAsked, 4);
    EXPECT_EQ(cell.GetRowHeight(4), DefaultRowHeight + 12);
}

TEST_F(View, SheetTabsFollowTheWorkbook)
{
    cell.AppendSheet();
    cell.SetSheetLabel(0, QStringLiteral("封面"));
    cell.SetSheetLabel(1, QStringLiteral("附件1"));
    QTabBar *tabs = view.sheetTabs();
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("附件1"));

    // A click on the tab must change the model's current sheet, not just the look of the tab bar.
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    EXPECT_EQ(cell.GetCurrentSheet(), 1);

    int asked = -1;
    view.OnAllowEditSheetLabel = [&](int sheet, int &approve) {
        asked = sheet;
        approve = 0;
    };
    QTest::mouseDClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    EXPECT_EQ(asked, 1);
    // The label editor is a child of the tab bar, so finding none shows that the refusal stopped
    // it from opening.
    EXPECT_EQ(tabs->findChild<QLineEdit *>(QStringLiteral("SheetLabelEditor")), nullptr);

    view.OnAllowEditSheetLabel = nullptr;
    QTest::mouseDClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    auto *label = tabs->findChild<QLineEdit *>(QStringLiteral("SheetLabelEditor"));
    ASSERT_NE(label, nullptr);
    label->setText(QStringLiteral("附件2"));
    // Enter commits the name to the model, and the tab must show it as well.
    QTest::keyClick(label, Qt::Key_Return);
    EXPECT_EQ(cell.GetSheetLabel(1), QStringLiteral("附件2"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("附件2"));
}

TEST_F(View, EndEditWithTheHandlerDetachedCommitsUnchecked)
{
    int calls = 0;
    view.OnEditFinish = [&](QString &, int &approve) {
        ++calls;
        approve = 0;
    };
    QTest::keyClick(grid, '7');
    ASSERT_NE(line(), nullptr);
    // A copy of the handler is kept so that it can be put back after the commit. The handler would
    // have refused the 7, so the stored text and the zero calls show that EndEdit did not ask.
    const auto saved = view.OnEditFinish;
    view.OnEditFinish = nullptr;
    cell.EndEdit();
    view.OnEditFinish = saved;
    EXPECT_EQ(view.editor(), nullptr);
    EXPECT_EQ(cell.GetCellString(2, 3), QStringLiteral("7"));
    EXPECT_EQ(calls, 0);
}

TEST_F(View, FrozenRowsStayWhileScrollingAndZoomScales)
{
    // The sheet must be far larger than the 800 by 500 view, or nothing would have to scroll.
    cell.SetRowCount(400, 0);
    cell.SetColCount(41, 0);
    cell.FreezeHeaderRows(1, 2, 0);
    cell.FreezeLeadingCols(1, 1, 0);
    const int width = view.cellRect(1, 1).width();

    cell.SetCurrentCell(5, 300);
    EXPECT_TRUE(view.cellRect(5, 300).isValid()) << "the current cell is scrolled into view";
    EXPECT_TRUE(view.cellRect(1, 1).isValid()) << "frozen rows and columns stay";
    EXPECT_TRUE(view.cellRect(1, 300).isValid()) << "the frozen column shows every row";
    // Row 3 is the first row below the frozen ones, so it is scrolled away while rows 1 and 2
    // remain.
    EXPECT_TRUE(view.cellRect(5, 3).isEmpty()) << "scrolled rows leave";
    EXPECT_LT(view.cellRect(1, 2).bottom(), view.cellRect(5, 300).top());

    cell.SetScreenScale(0, 2.0);
    // The tolerance of 2 pixels allows for rounding when the width is scaled.
    EXPECT_NEAR(view.cellRect(1, 1).width(), 2 * width, 2);
}

TEST_F(View, FindDialogMovesToTheHit)
{
    // Collects the messages shown while it exists, so that the failed search below can be checked
    // by their number.
    ScriptedAnswerer answers;
    cell.SetCellString(4, 7, 0, QStringLiteral("住房公积金"));
    QList<QPoint> moves;
    view.OnSelChanged = [&](int col, int row) { moves << QPoint(col, row); };
    cell.ShowFindDialog(0);
    QWidget *dialog = view.findDialog();
    ASSERT_NE(dialog, nullptr);
    // Part of the cell's text is enough for a hit, which moves the cursor to (4, 7) and sends the
    // selection event.
    dialog->findChild<QLineEdit *>(QStringLiteral("edtFindText"))->setText(QStringLiteral("公积"));
    dialog->findChild<QPushButton *>(QStringLiteral("btnFindNext"))->click();
    EXPECT_EQ(moves, (QList<QPoint>{{4, 7}}));

    dialog->findChild<QLineEdit *>(QStringLiteral("edtFindText"))->setText(QStringLiteral("没有的"));
    dialog->findChild<QPushButton *>(QStringLiteral("btnFindNext"))->click();
    // The successful search gave no message, so the one collected here comes from the search
    // without a hit.
    EXPECT_EQ(answers.messages().size(), 1);
    dialog->close();
}

} // namespace
