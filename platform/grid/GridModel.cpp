/*
 * Keeps the grid's contents as a list of column specs and a list of rows, each row holding exactly
 * one text per column. The methods that add or remove rows and columns preserve that match, so an
 * index inside both lists can be used without a further check. They change the lists between Qt's
 * begin and end calls, which keep attached views in step. Texts are written in two ways: setData
 * serves the view's editors and ticks and also emits cellEdited, while setCellText serves the
 * program and emits only dataChanged.
 */
#include "platform/grid/GridModel.h"

int DTGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows.size());
}

int DTGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(columns.size());
}

// A check box column keeps its state as text: "1", with or without blanks around it, is ticked,
// and all else, the empty text included, is not. Its display text is withheld so that no digit is
// drawn beside the box.
QVariant DTGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows.size() || index.column() >= columns.size())
        return {};
    const DTColumnSpec &spec = columns.at(index.column());
    const QString &text = rows.at(index.row()).at(index.column());
    const bool check = spec.dataType == dttStdCheckBox;
    switch (role) {
    case Qt::DisplayRole:
        return check ? QVariant() : QVariant(text);
    case Qt::EditRole:
        return text;
    case Qt::CheckStateRole:
        if (!check)
            return {};
        return text.trimmed() == QLatin1String("1") ? Qt::Checked : Qt::Unchecked;
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(spec.dataAlign);
    default:
        return {};
    }
}

// Typed text is cut to dataLen before it is compared: with a limit of 4, "abcdef" over a stored
// "abcd" counts as unchanged. Unchanged text returns true but emits nothing. The new text is
// stored before the signals go out, so slots read the new value.
bool DTGridModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.row() >= rows.size() || index.column() >= columns.size())
        return false;
    QString text;
    if (role == Qt::CheckStateRole)
        text = value.toInt() == Qt::Checked ? QStringLiteral("1") : QStringLiteral("0");
    else if (role == Qt::EditRole)
        text = value.toString();
    else
        return false;
    const DTColumnSpec &spec = columns.at(index.column());
    if (spec.dataLen > 0 && role == Qt::EditRole)
        text.truncate(spec.dataLen);
    if (rows[index.row()][index.column()] == text)
        return true;
    rows[index.row()][index.column()] = text;
    emit dataChanged(index, index);
    emit cellEdited(index.row(), index.column());
    return true;
}

QVariant DTGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section >= 0 && section < columns.size()) {
        if (role == Qt::DisplayRole)
            return columns.at(section).heading;
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(columns.at(section).headAlign);
    }
    // Rows count from 0, their labels from 1.
    if (orientation == Qt::Vertical && role == Qt::DisplayRole)
        return section + 1;
    return {};
}

bool DTGridModel::cellEditable(int column) const
{
    if (column < 0 || column >= columns.size())
        return false;
    const DTColumnSpec &spec = columns.at(column);
    if (spec.locked)
        return false;
    // A protected column is only filled from its choice list.
    return spec.dataEdit != editProtected || !spec.list.isEmpty();
}

// A check box column is made checkable and not editable, so a click reaches setData as a
// CheckStateRole change and no text editor opens. Only locked takes the tick away; dataEdit is not
// asked.
Qt::ItemFlags DTGridModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const DTColumnSpec &spec = columns.at(index.column());
    if (spec.dataType == dttStdCheckBox) {
        if (!spec.locked)
            f |= Qt::ItemIsUserCheckable;
    } else if (cellEditable(index.column())) {
        f |= Qt::ItemIsEditable;
    }
    return f;
}

// Fits values to the columns: with 3 columns, {"a"} becomes "a" and two empty texts, and of five
// values the last two are dropped. A position out of range appends, and the index really used is
// returned.
int DTGridModel::insertRow(int position, const QStringList &values)
{
    if (position < 0 || position > rows.size())
        position = int(rows.size());
    QStringList row = values.mid(0, columns.size());
    while (row.size() < columns.size())
        row.append(QString());
    beginInsertRows({}, position, position);
    rows.insert(position, row);
    endInsertRows();
    return position;
}

void DTGridModel::removeRowAt(int row)
{
    if (row < 0 || row >= rows.size())
        return;
    beginRemoveRows({}, row, row);
    rows.removeAt(row);
    endRemoveRows();
}

// Qt's ranges include their last row: going from 2 rows to 5 announces 2 to 4 as inserted, and
// going back announces 2 to 4 as removed. A negative count clears the grid, and an equal one emits
// nothing.
void DTGridModel::setRowTotal(int count)
{
    count = qMax(0, count);
    if (count > rows.size()) {
        beginInsertRows({}, int(rows.size()), count - 1);
        while (rows.size() < count) {
            QStringList row;
            for (int i = 0; i < columns.size(); ++i)
                row.append(QString());
            rows.append(row);
        }
        endInsertRows();
    } else if (count < rows.size()) {
        beginRemoveRows({}, count, int(rows.size()) - 1);
        rows.resize(count);
        endRemoveRows();
    }
}

void DTGridModel::clearRows()
{
    setRowTotal(0);
}

// The spec and the empty cell in each row are in place before endInsertColumns, because that call
// makes TDatatbl read the new spec at once.
int DTGridModel::insertColumn(int position, const DTColumnSpec &spec)
{
    if (position < 0 || position > columns.size())
        position = int(columns.size());
    beginInsertColumns({}, position, position);
    columns.insert(position, spec);
    for (QStringList &row : rows)
        row.insert(position, QString());
    endInsertColumns();
    return position;
}

// The column's text leaves each row together with its spec, or the texts to its right would appear
// under the wrong headings.
void DTGridModel::removeColumnAt(int column)
{
    if (column < 0 || column >= columns.size())
        return;
    beginRemoveColumns({}, column, column);
    columns.removeAt(column);
    for (QStringList &row : rows)
        row.removeAt(column);
    endRemoveColumns();
}

// Replaces the spec whole and leaves the stored texts alone, so a smaller dataLen does not shorten
// what is there. Without rows there is no last cell to name, so only the heading is announced.
void DTGridModel::updateColumn(int column, const DTColumnSpec &spec)
{
    if (column < 0 || column >= columns.size())
        return;
    columns[column] = spec;
    emit headerDataChanged(Qt::Horizontal, column, column);
    if (!rows.isEmpty())
        emit dataChanged(index(0, column), index(int(rows.size()) - 1, column));
}

QString DTGridModel::cellText(int row, int column) const
{
    if (row < 0 || row >= rows.size() || column < 0 || column >= columns.size())
        return {};
    return rows.at(row).at(column);
}

// Does not emit cellEdited, so a slot of OnChange can write cells without calling itself again. An
// index out of range, such as the -1 of a missing current cell, is ignored.
void DTGridModel::setCellText(int row, int column, const QString &text)
{
    if (row < 0 || row >= rows.size() || column < 0 || column >= columns.size())
        return;
    if (rows[row][column] == text)
        return;
    rows[row][column] = text;
    const QModelIndex at = index(row, column);
    emit dataChanged(at, at);
}
