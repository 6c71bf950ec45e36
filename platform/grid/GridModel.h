#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <QVector>

// Codes of the grid's column kinds and edit modes; the wizards store and
// compare these numbers.
enum DTDataType : int { dttString = 135, dttStdCheckBox = 153 };
enum DTEditMode : int { editDefault = 0, editEditable = 1, editProtected = 2 };
// Position argument of RowSet().Add / ColumnSet().Add that appends at the end.
inline constexpr int kDTAppend = -2;

// Everything the grid knows about one column.
struct DTColumnSpec {
    QString heading;
    int dataType = dttString;
    int dataEdit = editDefault;
    int dataLen = 0; // longest typed text; 0 = no limit
    bool locked = false;
    bool hidden = false;
    int width = 80;
    Qt::Alignment headAlign = Qt::AlignCenter;
    Qt::Alignment dataAlign = Qt::AlignLeft | Qt::AlignVCenter;
    QStringList list; // choice list
};

// Rows of texts under typed columns. A check-box cell holds "1" when ticked
// and "0" (or nothing) otherwise. setData (the view's editing path) reports
// the change through cellEdited; setCellText (the program's path) does not.
class DTGridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Rows. position kDTAppend (or any position past the end) appends.
    int insertRow(int position, const QStringList &values = {});
    void removeRowAt(int row);
    void setRowTotal(int count); // adds empty rows or removes them from the end
    void clearRows();

    // Columns.
    int insertColumn(int position, const DTColumnSpec &spec = {});
    void removeColumnAt(int column);
    const DTColumnSpec &column(int column) const { return columns.at(column); }
    // Changes a column's description; the views are told.
    void updateColumn(int column, const DTColumnSpec &spec);

    QString cellText(int row, int column) const;
    void setCellText(int row, int column, const QString &text);
    // Whether a user may type into / pick for the cell.
    bool cellEditable(int column) const;

signals:
    void cellEdited(int row, int column);

private:
    QVector<DTColumnSpec> columns;
    QVector<QStringList> rows; // each as long as columns
};
