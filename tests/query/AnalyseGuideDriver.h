#pragma once

// Hands for driving the analysis wizard and window as a user does.

#include "tests/units/WidgetDriver.h"

#include "platform/grid/DatatblWidget.h"
#include "query/UntAnalyseGuide.h"
#include "query/UntAnalyseM.h"

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

namespace analyse_driver
{
// Picks an entry the way a user does; false when the combo does not offer it.
inline bool Pick(QComboBox *combo, const QString &text)
{
    const int item = combo->findText(text);
    if (item < 0)
        return false;
    combo->setCurrentIndex(item);
    emit combo->activated(item);
    return true;
}

inline QStringList Items(const QComboBox *combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

// The wizard the analysis window has open; nothing once it has gone.
inline TFrmAnalyseGuide *OpenAnalyseGuide()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *guide = qobject_cast<TFrmAnalyseGuide *>(widget))
            return guide;
    return nullptr;
}

// Chinese text arrives through the input method, as it does for a user.
inline void Type(QWidget *widget, const QString &text)
{
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(widget, &event);
}

struct StepOneInput {
    QString name;
    QString x;
    QString series;
    int xStart = 0, xEnd = 0; // 0: as the wizard set them
};

inline void Fill(TFrmAnalyseGuide &form, const StepOneInput &input)
{
    Type(form.cbAnalyseName->lineEdit(), input.name);
    if (!input.x.isEmpty()) {
        ASSERT_TRUE(Pick(form.cbAxisX, input.x)) << input.x.toStdString();
    }
    if (!input.series.isEmpty()) {
        ASSERT_TRUE(Pick(form.cbSeries, input.series)) << input.series.toStdString();
    }
    if (input.xStart)
        form.seXStartYear->setValue(input.xStart);
    if (input.xEnd)
        form.seXEndYear->setValue(input.xEnd);
}

inline void ClickCell(TDatatbl *grid, int row, int column)
{
    const QRect cell = grid->visualRect(grid->model()->index(row, column));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
}

// Chooses report, column and fixed row of a value row from the editor the
// wizard lays over each cell.
inline void ChooseValueRow(TFrmAnalyseGuide &form, int row, const QStringList &texts)
{
    for (int i = 0; i < texts.size(); ++i) {
        ClickCell(form.dtbSetY, row, 2 + i);
        ASSERT_TRUE(form.cbList->isVisible()) << row << "," << 2 + i;
        ASSERT_TRUE(Pick(form.cbList, texts[i])) << texts[i].toStdString();
    }
}

// Fills one cell of a condition grid: from the value chooser the wizard lays
// over it, from the cell's drop-down list, or typed.
inline void FillConditionCell(TFrmAnalyseGuide &form, TDatatbl *grid, int row, int column,
                              const QString &text)
{
    form.pgSetQuery->setCurrentWidget(grid->parentWidget());
    ClickCell(grid, row, column);
    if (form.cbValue->isVisible()) {
        ASSERT_TRUE(Pick(form.cbValue, text)) << text.toStdString();
        return;
    }
    QWidget *editor = grid->OpenEditor();
    if (!editor) {
        QTest::keyClick(grid->viewport(), Qt::Key_F2);
        editor = grid->OpenEditor();
    }
    ASSERT_NE(editor, nullptr) << row << "," << column;
    FillEditor(editor, text);
    grid->CurCell().EndEdit();
}

// Cells 1 to 5 of a condition row; empty texts are left alone.
inline void FillCondition(TFrmAnalyseGuide &form, TDatatbl *grid, int row, const QStringList &cells)
{
    for (int i = 0; i < cells.size(); ++i)
        if (!cells[i].isEmpty())
            FillConditionCell(form, grid, row, i + 1, cells[i]);
}

// Cells 1 to 5 of every row of a condition grid, "|"-joined.
inline QStringList Conditions(TDatatbl *grid)
{
    QStringList rows;
    for (int r = 0; r < grid->RowSet().Count(); ++r) {
        QStringList cells;
        for (int c = 1; c <= 5; ++c)
            cells << grid->CellSet().Item(r, c).Value();
        rows << cells.join(u'|');
    }
    return rows;
}

// What the chart on screen shows: its categories, then each series as
// "title: v1 v2 ...".
inline QStringList Drawn(const TFrmAnalyseM &form)
{
    QStringList out;
    QChart *chart = form.ChartAnalyse->chart();
    const QList<QAbstractAxis *> axes = chart->axes(Qt::Horizontal);
    if (!axes.isEmpty()) {
        QStringList categories = qobject_cast<QBarCategoryAxis *>(axes.first())->categories();
        for (QString &c : categories)
            c.remove(QChar(0x200B));
        out << categories.join(u',');
    }
    for (QAbstractSeries *series : chart->series())
        for (QBarSet *set : qobject_cast<QBarSeries *>(series)->barSets()) {
            QStringList values;
            for (int i = 0; i < set->count(); ++i)
                values << QString::number(set->at(i));
            out << set->label() + QStringLiteral(": ") + values.join(u' ');
        }
    return out;
}
} // namespace analyse_driver
