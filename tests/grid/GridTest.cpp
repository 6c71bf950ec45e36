/*
 * Tests the grid behind the wizards and two helpers that work on it. Most tests build a shown Grid
 * filled with texts such as r1c2, act on it by program calls or simulated mouse and keys, and read
 * the cells back through CellSet. Rows and columns count from 0. The cases cover clearing and
 * deleting rows, placing a foreign editor over a cell, which edits raise OnChange, how a column's
 * settings choose its editor, and the adding and removing of rows and columns.
 */
#include "core/UntPublicGrid.h"
#include "platform/grid/DatatblWidget.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace
{

// A grid of the wizards' shape: rows of texts, the last column the connector.
struct Grid {
    TDatatbl grid;
    explicit Grid(int columns, int rows)
    {
        grid.resize(600, 300);
        for (int c = 0; c < columns; ++c) {
            DTColumn column = grid.ColumnSet().Add(kDTAppend);
            column.SetHeading(QStringLiteral("C%1").arg(c));
            // Every column has its own width, 50, 60, 70, 80, so a sum of widths tells which
            // columns went into it.
            column.SetWidth(50 + 10 * c);
        }
        for (int r = 0; r < rows; ++r) {
            QStringList values;
            for (int c = 0; c < columns; ++c)
                values << QStringLiteral("r%1c%2").arg(r).arg(c);
            grid.RowSet().Add(kDTAppend, values);
        }
        // Shown and exposed before use, because the tests send mouse clicks and compare cell
        // rectangles, which need a laid-out view.
        grid.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&grid));
    }
    QStringList row(int r)
    {
        QStringList out;
        for (int c = 0; c < grid.ColumnSet().Count(); ++c)
            out << grid.CellSet().Item(r, c).Value();
        return out;
    }
    // In viewport coordinates, so clicks at this point must go to grid.viewport(), not to the grid
    // itself.
    QPoint cellCentre(int r, int c) { return grid.visualRect(grid.Model().index(r, c)).center(); }
};

// The second argument picks the action: 1 clears the whole grid down to one empty row, 0 deletes
// the current row. A grid with rows never drops to none, but an empty one is not given a row
// either.
TEST(DataTableDeleteRows, ClearsAndDeletesAsTheWizardsExpect)
{
    const QStringList empty3{QString(), QString(), QString()};
    {
        SCOPED_TRACE("clear three filled rows");
        Grid g(3, 3);
        DataTableDeleteRows(&g.grid, 1);
        ASSERT_EQ(g.grid.RowSet().Count(), 1);
        EXPECT_EQ(g.row(0), empty3);
    }
    {
        SCOPED_TRACE("clear an empty grid");
        Grid g(3, 0);
        DataTableDeleteRows(&g.grid, 1);
        EXPECT_EQ(g.grid.RowSet().Count(), 0);
    }
    {
        SCOPED_TRACE("delete the last row: the connector of the row above goes");
        Grid g(3, 3);
        g.grid.CurCell().SetPosition(2, 1);
        DataTableDeleteRows(&g.grid, 0);
        ASSERT_EQ(g.grid.RowSet().Count(), 2);
        EXPECT_EQ(g.row(0), (QStringList{"r0c0", "r0c1", "r0c2"}));
        // Row 1 is now the last and has nothing after it to be joined to, so its connector is
        // emptied. Row 0 still has a successor and keeps its own.
        EXPECT_EQ(g.row(1), (QStringList{"r1c0", "r1c1", ""}));
    }
    {
        SCOPED_TRACE("delete the middle row");
        Grid g(3, 3);
        g.grid.CurCell().SetPosition(1, 0);
        DataTableDeleteRows(&g.grid, 0);
        ASSERT_EQ(g.grid.RowSet().Count(), 2);
        // Row 2 moves up to index 1 with its connector untouched, since only deleting the last row
        // affects a neighbour.
        EXPECT_EQ(g.row(1), (QStringList{"r2c0", "r2c1", "r2c2"}));
    }
    {
        SCOPED_TRACE("delete in a one-row grid keeps the row, emptied");
        Grid g(3, 1);
        g.grid.CurCell().SetPosition(0, 0);
        DataTableDeleteRows(&g.grid, 0);
        ASSERT_EQ(g.grid.RowSet().Count(), 1);
        EXPECT_EQ(g.row(0), empty3);
    }
    {
        SCOPED_TRACE("no current cell: nothing happens");
        Grid g(3, 2);
        g.grid.setCurrentIndex({});
        DataTableDeleteRows(&g.grid, 0);
        EXPECT_EQ(g.grid.RowSet().Count(), 2);
    }
}

TEST(PlaceEditorOnCell, SkipsHiddenColumnsAndSitsThreeAboveTheRowTop)
{
    Grid g(4, 5);
    // A hidden column and a row of unusual height lie before the target cell, so adding up default
    // sizes would give the wrong place.
    g.grid.ColumnSet().Item(1).SetHidden(true);
    g.grid.RowSet().Item(1).SetHeight(30);
    QLineEdit editor;
    PlaceEditorOnCell(&g.grid, &editor, 2, 3);
    EXPECT_EQ(editor.parentWidget(), &g.grid);
    EXPECT_TRUE(editor.isVisible());
    // Columns 0 and 2 are 50 and 70 wide; column 1 is hidden.
    EXPECT_EQ(editor.x(), 50 + 70);
    const int heading = int(g.grid.RowSet().Height());
    // Above row 2 lie the heading, row 0 at the standard height and row 1 at 30. The editor then
    // sits 3 higher.
    EXPECT_EQ(editor.y(), heading + g.grid.RowHeight() + 30 - 3);
    EXPECT_EQ(editor.width(), 80);
    EXPECT_EQ(editor.height(), g.grid.RowHeight());
    // The computed place is where the view draws the cell (less the three).
    const QRect cell = g.grid.visualRect(g.grid.Model().index(2, 3));
    // visualRect answers in viewport coordinates, while the editor is a child of the grid, whose
    // origin lies above the heading. Without mapTo the two could not be compared.
    const QPoint cellInGrid = g.grid.viewport()->mapTo(&g.grid, cell.topLeft());
    EXPECT_EQ(cellInGrid, QPoint(editor.x(), editor.y() + 3));
}

TEST(TDatatbl, UserEditsRaiseChangeProgramWritesDoNot)
{
    Grid g(3, 2);
    QSignalSpy change(&g.grid, &TDatatbl::OnChange);
    QSignalSpy click(&g.grid, &TDatatbl::OnLfClick);
    g.grid.CellSet().Item(0, 0).SetValue(QStringLiteral("by program"));
    EXPECT_EQ(change.count(), 0);

    QTest::mouseClick(g.grid.viewport(), Qt::LeftButton, {}, g.cellCentre(1, 1));
    ASSERT_EQ(click.count(), 1);
    EXPECT_EQ(click.at(0), (QVariantList{1, 1}));
    EXPECT_EQ(g.grid.CurCell().Row(), 1);
    EXPECT_EQ(g.grid.CurCell().Column(), 1);

    QTest::keyClick(g.grid.viewport(), Qt::Key_F2);
    auto *editor = qobject_cast<QLineEdit *>(g.grid.OpenEditor());
    ASSERT_TRUE(editor);
    // Selects the old text r1c1 so that typing replaces it.
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("typed"));
    g.grid.CurCell().EndEdit();
    EXPECT_EQ(g.grid.OpenEditor(), nullptr);
    EXPECT_EQ(g.grid.CellSet().Item(1, 1).Value(), QStringLiteral("typed"));
    // One signal for the finished edit, not one for each of the five letters typed.
    ASSERT_EQ(change.count(), 1);
    EXPECT_EQ(change.at(0), (QVariantList{1, 1}));

    // Typing switched off for the click: F2 opens nothing.
    g.grid.CurCell().SetAllowCellEdit(false);
    QTest::keyClick(g.grid.viewport(), Qt::Key_F2);
    EXPECT_EQ(g.grid.OpenEditor(), nullptr);
}

TEST(TDatatbl, ColumnKindsDecideTheEditor)
{
    Grid g(3, 1);
    // Column 0: tick box holding 1/0. Column 1: protected list. Column 2: limited text.
    g.grid.ColumnSet().Item(0).SetDataType(dttStdCheckBox);
    g.grid.CellSet().Item(0, 0).SetValue(QString());
    g.grid.ColumnSet().Item(1).SetDataEdit(editProtected);
    g.grid.ColumnSet().Item(2).SetDataLen(4);

    QSignalSpy change(&g.grid, &TDatatbl::OnChange);
    const QRect box = g.grid.visualRect(g.grid.Model().index(0, 0));
    g.grid.setCurrentIndex(g.grid.Model().index(0, 0));
    // Goes through the model with the check-state role, as a view does for a tick. Unlike SetValue
    // this counts as a user's edit, so OnChange is raised.
    g.grid.Model().setData(g.grid.Model().index(0, 0), Qt::Checked, Qt::CheckStateRole);
    EXPECT_EQ(g.grid.CellSet().Item(0, 0).Value(), QStringLiteral("1"));
    EXPECT_EQ(change.count(), 1);
    Q_UNUSED(box);

    // A protected column without a list is not editable; with one it offers
    // exactly the list, not typing.
    g.grid.CurCell().SetPosition(0, 1);
    QTest::keyClick(g.grid.viewport(), Qt::Key_F2);
    EXPECT_EQ(g.grid.OpenEditor(), nullptr);
    g.grid.ColumnSet().Item(1).SetList(QStringLiteral("并且\t或者\t"));
    // The tab after the last entry ends it and does not start an empty third item.
    EXPECT_EQ(g.grid.ColumnSet().Item(1).Items(), (QStringList{"并且", "或者"}));
    QTest::keyClick(g.grid.viewport(), Qt::Key_F2);
    auto *combo = qobject_cast<QComboBox *>(g.grid.OpenEditor());
    ASSERT_TRUE(combo);
    EXPECT_FALSE(combo->isEditable());
    EXPECT_EQ(combo->count(), 2);
    combo->setCurrentIndex(1);
    g.grid.CurCell().EndEdit();
    EXPECT_EQ(g.grid.CellSet().Item(0, 1).Value(), QStringLiteral("或者"));

    g.grid.CurCell().SetPosition(0, 2);
    QTest::keyClick(g.grid.viewport(), Qt::Key_F2);
    auto *line = qobject_cast<QLineEdit *>(g.grid.OpenEditor());
    ASSERT_TRUE(line);
    line->clear();
    QTest::keyClicks(line, QStringLiteral("abcdefg"));
    g.grid.CurCell().EndEdit();
    // Seven letters are typed and the length limit of 4 keeps the first four.
    EXPECT_EQ(g.grid.CellSet().Item(0, 2).Value(), QStringLiteral("abcd"));
}

TEST(TDatatbl, RowsAndColumnsAddRemoveAndReset)
{
    Grid g(2, 0);
    // Values beyond the column count are dropped, and missing ones become empty texts. Add returns
    // the index of the new row; adding at 0 pushes the existing row down to 1.
    EXPECT_EQ(g.grid.RowSet().Add(kDTAppend, {"a", "b", "extra"}), 0);
    EXPECT_EQ(g.grid.RowSet().Add(0, {"first"}), 0);
    EXPECT_EQ(g.row(0), (QStringList{"first", ""}));
    EXPECT_EQ(g.row(1), (QStringList{"a", "b"}));
    g.grid.RowSet().SetCount(4);
    EXPECT_EQ(g.row(3), (QStringList{"", ""}));
    g.grid.ColumnSet().Remove(0);
    EXPECT_EQ(g.grid.ColumnSet().Count(), 1);
    // The values move with their column: b was in column 1 and is now in column 0.
    EXPECT_EQ(g.row(1), (QStringList{"b"}));
    // Out of range reads are empty, writes do nothing.
    EXPECT_EQ(g.grid.CellSet().Item(9, 9).Value(), QString());
    g.grid.CellSet().Item(9, 9).SetValue("x");
    g.grid.Reset();
    EXPECT_EQ(g.grid.RowSet().Count(), 0);
    EXPECT_EQ(g.grid.ColumnSet().Count(), 0);
}

} // namespace
