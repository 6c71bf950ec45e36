#pragma once

// The query wizard opened from the query window's button and worked through
// its controls.

#include "QueryWorld.h"

#include "platform/grid/DatatblWidget.h"
#include "query/UntQueryGuide.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QStackedWidget>

#include <functional>

namespace querytest
{
// Columns of the fixed report gz in the result grid: its caption column and
// the tick columns of 金额 and 人数; rows 工资, 津贴, 合计.
inline constexpr int kGridAmount = 1, kGridCount = 2;

// The query window's advanced tab with the wizard opened from its button;
// work runs inside the modal wizard.
class GuideDriver
{
public:
    explicit GuideDriver(QueryWorld &world) : world(world), window(world)
    {
        window.form.pgSetQuery->setCurrentWidget(window.form.tsUnSimple);
    }

    // Clicks 查询向导 and hands the open wizard to work; true when the
    // wizard was there.
    bool run(const std::function<void(TFrmQueryGuide &)> &work)
    {
        bool opened = false;
        QTimer::singleShot(0, [&] {
            auto *guide = qobject_cast<TFrmQueryGuide *>(QApplication::activeModalWidget());
            if (!guide)
                return;
            opened = true;
            work(*guide);
            // Whatever the work left open is closed, its question answered Yes.
            if (guide->isVisible()) {
                world.home.messages().queueYesNo(true);
                QTest::mouseClick(guide->bbCancel, Qt::LeftButton);
            }
        });
        QTest::mouseClick(window.form.tBtnGuide, Qt::LeftButton);
        return opened;
    }

    QueryWorld &world;
    QueryWindow window;
};

inline void TypeName(TFrmQueryGuide &guide, const QString &name)
{
    guide.cbQryName->lineEdit()->clear();
    TypeText(guide.cbQryName->lineEdit(), name);
}

inline void Tick(TDatatbl *grid, int row, int column)
{
    grid->CurCell().SetPosition(row, column);
    QTest::keyClick(grid->viewport(), Qt::Key_Space);
}

inline void EditTitle(TDatatbl *grid, int row, const QString &text)
{
    grid->CurCell().SetPosition(row, 2);
    QTest::keyClick(grid->viewport(), Qt::Key_F2);
    auto *editor = qobject_cast<QLineEdit *>(grid->OpenEditor());
    ASSERT_NE(editor, nullptr);
    editor->clear();
    TypeText(editor, text);
    grid->CurCell().EndEdit();
}

// On the box itself: the check box is wider than its box and label.
inline void ClickCheck(QCheckBox *box)
{
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

inline void Click(QPushButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}
// Clicks a condition cell and chooses or types its text, as a user fills it.
inline void FillCell(TDatatbl *grid, int row, int column, const QString &text)
{
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualRect(grid->Model().index(row, column)).center());
    grid->CurCell().SetPosition(row, column);
    QTest::keyClick(grid->viewport(), Qt::Key_F2);
    QWidget *editor = grid->OpenEditor();
    ASSERT_NE(editor, nullptr) << row << "," << column;
    FillEditor(editor, text);
    grid->CurCell().EndEdit();
}

inline void FillCondition(TDatatbl *grid, int row, const QStringList &cells)
{
    for (int column = 0; column < cells.size(); ++column)
        if (!cells[column].isEmpty())
            FillCell(grid, row, column, cells[column]);
}

// Names a definition with result cells over report, ticks the cells (row,
// column) and goes on to step 3.
inline void StepThreeWithCells(TFrmQueryGuide &guide, const QString &name, const QString &report,
                               const QList<QPair<int, int>> &cells)
{
    TypeName(guide, name);
    ClickCheck(guide.cbCol);
    ASSERT_TRUE(ChooseInCombo(guide.cbQReport, report));
    Click(guide.bbNext);
    for (const auto &[row, column] : cells)
        Tick(guide.dtSelCol, row, column);
    Click(guide.bbNext);
}
} // namespace querytest
