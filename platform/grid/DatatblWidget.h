#pragma once

#include "platform/grid/GridModel.h"

#include <QTableView>
#include <functional>

class TDatatbl;

// Handles onto a grid, in the shape the wizards use: grid.RowSet().Count(),
// grid.ColumnSet().Item(2).SetList(...), grid.CellSet().Item(r, c).Value().
// They are cheap values that refer to the grid; rows and columns count from 0.

class DTRow
{
public:
    DTRow(TDatatbl *grid, int row) : grid(grid), row(row) {}
    double Height() const;
    void SetHeight(double height);

private:
    TDatatbl *grid;
    int row;
};

class DTRowSet
{
public:
    explicit DTRowSet(TDatatbl *grid) : grid(grid) {}
    int Count() const;
    void SetCount(int count);
    // Inserts a row at position (kDTAppend appends) with the given cell texts;
    // returns its index.
    int Add(int position = kDTAppend, const QStringList &values = {});
    void Remove(int row);
    void Reset(); // removes every row
    // First row shown in the scrolling pane (the pane argument is kept for
    // the callers' sake; the grid has one pane).
    int FirstVisible(int pane = 2) const;
    // Height of the heading above the first row.
    double Height() const;
    DTRow Item(int row) const { return DTRow(grid, row); }
    DTRow operator[](int row) const { return Item(row); }

    bool AllowAutoRowInsert() const;
    void SetAllowAutoRowInsert(bool on);
    bool TrapInsertKey() const;
    void SetTrapInsertKey(bool on);
    bool TrapDeleteKey() const;
    void SetTrapDeleteKey(bool on);

private:
    TDatatbl *grid;
};

class DTColumn
{
public:
    DTColumn(TDatatbl *grid, int column) : grid(grid), column(column) {}
    int Index() const { return column; }
    QString Heading() const { return spec().heading; }
    void SetHeading(const QString &text);
    int DataType() const { return spec().dataType; }
    void SetDataType(int type);
    int DataEdit() const { return spec().dataEdit; }
    void SetDataEdit(int mode);
    int DataLen() const { return spec().dataLen; }
    void SetDataLen(int length);
    bool Locked() const { return spec().locked; }
    void SetLocked(bool locked);
    bool Hidden() const { return spec().hidden; }
    void SetHidden(bool hidden);
    double Width() const;
    void SetWidth(double width);
    Qt::Alignment HeadAlign() const { return spec().headAlign; }
    void SetHeadAlign(Qt::Alignment alignment);
    Qt::Alignment DataAlign() const { return spec().dataAlign; }
    void SetDataAlign(Qt::Alignment alignment);
    // Choice list: one text, items separated by TAB.
    QString List() const;
    void SetList(const QString &tabSeparated);
    QStringList Items() const { return spec().list; }

private:
    const DTColumnSpec &spec() const;
    void change(const std::function<void(DTColumnSpec &)> &edit);
    TDatatbl *grid;
    int column;
};

class DTColumnSet
{
public:
    explicit DTColumnSet(TDatatbl *grid) : grid(grid) {}
    int Count() const;
    DTColumn Add(int position = kDTAppend);
    void Remove(int column);
    DTColumn Item(int column) const { return DTColumn(grid, column); }
    DTColumn _Item(int column) const { return Item(column); }
    int FirstVisible(int pane = 2) const;
    int LabelType() const;
    void SetLabelType(int type);

private:
    TDatatbl *grid;
};

class DTCell
{
public:
    DTCell(TDatatbl *grid, int row, int column) : grid(grid), row(row), column(column) {}
    // Text of the cell; empty for an empty cell or a cell outside the grid.
    QString Value() const;
    void SetValue(const QString &text);

private:
    TDatatbl *grid;
    int row;
    int column;
};

class DTCellSet
{
public:
    explicit DTCellSet(TDatatbl *grid) : grid(grid) {}
    DTCell Item(int row, int column) const { return DTCell(grid, row, column); }

private:
    TDatatbl *grid;
};

class DTCurCell
{
public:
    explicit DTCurCell(TDatatbl *grid) : grid(grid) {}
    int Row() const;    // -1 without a current cell
    int Column() const; // -1 without a current cell
    void SetPosition(int row, int column);
    QString Value() const;
    void SetValue(const QString &text);
    // Ends an edit in progress and keeps the typed text.
    void EndEdit();
    // Whether the current cell may open its editor (the wizards switch typing
    // on and off per click).
    bool AllowCellEdit() const;
    void SetAllowCellEdit(bool allow);
    // Opens the editor of the current cell, as F2 does.
    void BeginEdit();

private:
    TDatatbl *grid;
};

// The grid control of the query and analysis wizards: rows of texts under
// typed columns, editors chosen by the column's kind and edit mode (a text
// box, a drop-down of the column's choice list, a check box), and the events
// the wizards listen to.
class TDatatbl : public QTableView
{
    Q_OBJECT
public:
    explicit TDatatbl(QWidget *parent = nullptr);
    ~TDatatbl() override;

    DTRowSet RowSet() { return DTRowSet(this); }
    DTColumnSet ColumnSet() { return DTColumnSet(this); }
    DTCellSet CellSet() { return DTCellSet(this); }
    DTCurCell CurCell() { return DTCurCell(this); }
    // Removes every row and column.
    void Reset();

    DTGridModel &Model() { return *gridModel; }
    const DTGridModel &Model() const { return *gridModel; }
    // Default height of new rows.
    void SetRowHeight(int height);
    int RowHeight() const;
    // The editor open on the current cell, if any.
    QWidget *OpenEditor() const;

signals:
    // A user changed a cell's value (typing, a list choice, a tick).
    void OnChange(int row, int column);
    // Left click / double click on a cell; row is -1 for the heading.
    void OnLfClick(int row, int column);
    void OnLfDblClick(int row, int column);
    void OnHScroll();
    void OnVScroll();
    void OnColSize(int column);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;

private:
    friend class DTRowSet;
    friend class DTCurCell;
    friend class DTColumn;
    friend class DTColumnSet;
    void applyColumn(int column);

    DTGridModel *gridModel;
    bool allowCellEdit = true;
    bool allowAutoRowInsert = false;
    bool trapInsertKey = false;
    bool trapDeleteKey = false;
    int labelType = 0;
};
