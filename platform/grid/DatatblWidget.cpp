/*
 * Shows a table of texts as a Qt view and lets callers work on it through small handles, which
 * keep a grid pointer and indices and pass the work on to the view or its DTGridModel. A user's
 * edit runs from the DTDelegate editor through the model's setData and cellEdited to OnChange,
 * while a text set through a handle goes to setCellText and raises no OnChange. Column settings
 * live in the model's DTColumnSpec: applyColumn carries width and hidden state into the view, and
 * a width dragged by the user is written back.
 */
#include "platform/grid/DatatblWidget.h"

#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>

namespace
{

// Text box for typed columns, drop-down for columns with a choice list (not
// typable in a protected column).
class DTDelegate : public QStyledItemDelegate
{
public:
    DTDelegate(DTGridModel *model, QObject *parent) : QStyledItemDelegate(parent), model(model) {}

    // The choice list alone decides the kind of editor, not the data type. A dataLen of 0 or less
    // sets no limit on the typed length.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &,
                          const QModelIndex &index) const override
    {
        const DTColumnSpec &spec = model->column(index.column());
        if (!spec.list.isEmpty()) {
            auto *combo = new QComboBox(parent);
            combo->addItems(spec.list);
            combo->setEditable(spec.dataEdit != editProtected);
            if (combo->isEditable() && spec.dataLen > 0)
                combo->lineEdit()->setMaxLength(spec.dataLen);
            return combo;
        }
        auto *line = new QLineEdit(parent);
        line->setFrame(false);
        if (spec.dataLen > 0)
            line->setMaxLength(spec.dataLen);
        return line;
    }

    // An editable drop-down shows the cell's text even when it is not among the choices. A fixed
    // one can show only its items, so an unknown text gives index -1, nothing selected, which
    // setModelData takes as no choice.
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        const QString text = index.data(Qt::EditRole).toString();
        if (auto *combo = qobject_cast<QComboBox *>(editor)) {
            const int at = combo->findText(text);
            if (combo->isEditable())
                combo->setEditText(text);
            else
                combo->setCurrentIndex(at);
        } else if (auto *line = qobject_cast<QLineEdit *>(editor)) {
            line->setText(text);
        }
    }

    // With the choices a and b, a cell holding x keeps x when a fixed drop-down closes without a
    // pick: its index is still -1 and nothing is written.
    void setModelData(QWidget *editor, QAbstractItemModel *target, const QModelIndex &index) const override
    {
        if (auto *combo = qobject_cast<QComboBox *>(editor)) {
            if (combo->isEditable() || combo->currentIndex() >= 0)
                target->setData(index, combo->currentText(), Qt::EditRole);
        } else if (auto *line = qobject_cast<QLineEdit *>(editor)) {
            target->setData(index, line->text(), Qt::EditRole);
        }
    }

private:
    DTGridModel *model;
};

} // namespace

TDatatbl::TDatatbl(QWidget *parent) : QTableView(parent), gridModel(new DTGridModel(this))
{
    setModel(gridModel);
    setItemDelegate(new DTDelegate(gridModel, this));
    // Coordinates of cells are measured from the grid's own corner, so the
    // grid draws no frame and no row labels.
    setFrameShape(QFrame::NoFrame);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(22);
    horizontalHeader()->setHighlightSections(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    // EditKeyPressed has to stay in this set, because DTCurCell::BeginEdit opens the editor with
    // that trigger.
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerItem);

    connect(gridModel, &DTGridModel::cellEdited, this, &TDatatbl::OnChange);
    // Connected after setModel, so the header has made its section for the new column before
    // applyColumn sizes it.
    connect(gridModel, &QAbstractItemModel::columnsInserted, this,
            [this](const QModelIndex &, int first, int last) {
                for (int c = first; c <= last; ++c)
                    applyColumn(c);
            });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { emit OnHScroll(); });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { emit OnVScroll(); });
    // Takes over a width dragged by the user. Hiding a column resizes its section to 0, which is
    // skipped so that the stored width survives. A size equal to the spec is only the echo of
    // applyColumn and raises no OnColSize: for a visible column SetWidth(120) stores 120 first and
    // resizes the section after.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int size) {
        if (column < 0 || column >= gridModel->columnCount() || gridModel->column(column).hidden || size <= 0)
            return;
        if (gridModel->column(column).width != size) {
            DTColumnSpec spec = gridModel->column(column);
            spec.width = size;
            gridModel->updateColumn(column, spec);
            emit OnColSize(column);
        }
    });
}

TDatatbl::~TDatatbl() = default;

// An open editor is closed first and its typed text dropped, since its cell is about to go. With
// the rows cleared before the columns, removeColumnAt has no row texts to shorten.
void TDatatbl::Reset()
{
    if (QWidget *editor = OpenEditor())
        closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
    gridModel->clearRows();
    while (gridModel->columnCount() > 0)
        gridModel->removeColumnAt(gridModel->columnCount() - 1);
}

void TDatatbl::SetRowHeight(int height)
{
    verticalHeader()->setDefaultSectionSize(height);
}

int TDatatbl::RowHeight() const
{
    return verticalHeader()->defaultSectionSize();
}

// The state is checked too, so a current cell that is merely selected gives null.
QWidget *TDatatbl::OpenEditor() const
{
    const QModelIndex current = currentIndex();
    if (!current.isValid() || state() != QAbstractItemView::EditingState)
        return nullptr;
    return indexWidget(current);
}

// The spec must be in the model before this runs, because setting the width calls the
// sectionResized handler, which compares the new size with the spec.
void TDatatbl::applyColumn(int column)
{
    const DTColumnSpec &spec = gridModel->column(column);
    setColumnHidden(column, spec.hidden);
    if (!spec.hidden && columnWidth(column) != spec.width)
        setColumnWidth(column, spec.width);
}

// The base class goes first, so the clicked cell is normally the current one by the time the slots
// of OnLfClick run. A click beyond the last row or column finds no cell and raises nothing.
void TDatatbl::mousePressEvent(QMouseEvent *event)
{
    QTableView::mousePressEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex at = indexAt(event->position().toPoint());
    if (at.isValid())
        emit OnLfClick(at.row(), at.column());
}

// The base class goes first here too, so on an editable cell the editor may already be open when
// OnLfDblClick is raised.
void TDatatbl::mouseDoubleClickEvent(QMouseEvent *event)
{
    QTableView::mouseDoubleClickEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex at = indexAt(event->position().toPoint());
    if (at.isValid())
        emit OnLfDblClick(at.row(), at.column());
}

// The trapped keys return before the base class sees them; otherwise AnyKeyPressed could start an
// edit with them. Keys whose switch is off take the usual path.
void TDatatbl::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    if (event->key() == Qt::Key_Insert && trapInsertKey) {
        // The new row goes above the current one, or to the end when no cell is current. In that
        // case current.column() is -1 and qMax turns it into column 0.
        const int row = gridModel->insertRow(current.isValid() ? current.row() : kDTAppend);
        setCurrentIndex(gridModel->index(row, qMax(0, current.column())));
        return;
    }
    if (event->key() == Qt::Key_Delete && trapDeleteKey && current.isValid()) {
        gridModel->removeRowAt(current.row());
        return;
    }
    // Down on the last row adds a row: with 5 rows and row 4 current, row 5 is appended and
    // becomes current in the same column.
    if (event->key() == Qt::Key_Down && allowAutoRowInsert && current.isValid() &&
        current.row() == gridModel->rowCount() - 1) {
        const int row = gridModel->insertRow(kDTAppend);
        setCurrentIndex(gridModel->index(row, current.column()));
        return;
    }
    QTableView::keyPressEvent(event);
}

// Refuses the triggers that would open an editor while allowCellEdit is off. Calls with
// NoEditTriggers still pass: they open no editor but let the delegate see the mouse event.
bool TDatatbl::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    if (!allowCellEdit && trigger != QAbstractItemView::NoEditTriggers)
        return false;
    return QTableView::edit(index, trigger, event);
}

// DTRow

double DTRow::Height() const
{
    return grid->rowHeight(row);
}

// Fractions are cut off, so 22.9 gives 22.
void DTRow::SetHeight(double height)
{
    grid->setRowHeight(row, int(height));
}

// DTRowSet

int DTRowSet::Count() const
{
    return grid->gridModel->rowCount();
}

void DTRowSet::SetCount(int count)
{
    grid->gridModel->setRowTotal(count);
}

int DTRowSet::Add(int position, const QStringList &values)
{
    return grid->gridModel->insertRow(position, values);
}

// Only an editor in the row being removed is closed, and its text is dropped. An edit in another
// row stays open.
void DTRowSet::Remove(int row)
{
    if (QWidget *editor = grid->OpenEditor(); editor && grid->currentIndex().row() == row)
        grid->closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
    grid->gridModel->removeRowAt(row);
}

void DTRowSet::Reset()
{
    grid->gridModel->clearRows();
}

// Asks for the row at the top edge of the viewport. An empty grid has none, and rowAt's -1 becomes
// 0, so the result alone does not prove that a row exists.
int DTRowSet::FirstVisible(int) const
{
    const int row = grid->rowAt(0);
    return row < 0 ? 0 : row;
}

double DTRowSet::Height() const
{
    return grid->horizontalHeader()->isVisible() ? grid->horizontalHeader()->height() : 0;
}

bool DTRowSet::AllowAutoRowInsert() const
{
    return grid->allowAutoRowInsert;
}
void DTRowSet::SetAllowAutoRowInsert(bool on)
{
    grid->allowAutoRowInsert = on;
}
bool DTRowSet::TrapInsertKey() const
{
    return grid->trapInsertKey;
}
void DTRowSet::SetTrapInsertKey(bool on)
{
    grid->trapInsertKey = on;
}
bool DTRowSet::TrapDeleteKey() const
{
    return grid->trapDeleteKey;
}
void DTRowSet::SetTrapDeleteKey(bool on)
{
    grid->trapDeleteKey = on;
}

// DTColumn

const DTColumnSpec &DTColumn::spec() const
{
    return grid->Model().column(column);
}

// The setters below all come through here: copy the spec, edit the copy, store it whole, then
// bring the view into line. Storing comes before applyColumn, which reads the spec back from the
// model.
void DTColumn::change(const std::function<void(DTColumnSpec &)> &edit)
{
    DTColumnSpec spec = grid->Model().column(column);
    edit(spec);
    grid->Model().updateColumn(column, spec);
    grid->applyColumn(column);
}

void DTColumn::SetHeading(const QString &text)
{
    change([&](DTColumnSpec &s) { s.heading = text; });
}
void DTColumn::SetDataType(int type)
{
    change([&](DTColumnSpec &s) { s.dataType = type; });
}
void DTColumn::SetDataEdit(int mode)
{
    change([&](DTColumnSpec &s) { s.dataEdit = mode; });
}
void DTColumn::SetDataLen(int length)
{
    change([&](DTColumnSpec &s) { s.dataLen = length; });
}
void DTColumn::SetLocked(bool locked)
{
    change([&](DTColumnSpec &s) { s.locked = locked; });
}
void DTColumn::SetHidden(bool hidden)
{
    change([&](DTColumnSpec &s) { s.hidden = hidden; });
}
void DTColumn::SetHeadAlign(Qt::Alignment a)
{
    change([&](DTColumnSpec &s) { s.headAlign = a; });
}
void DTColumn::SetDataAlign(Qt::Alignment a)
{
    change([&](DTColumnSpec &s) { s.dataAlign = a; });
}

double DTColumn::Width() const
{
    return spec().width;
}

// Cuts fractions and stops at 0: 72.9 is stored as 72 and -5 as 0.
void DTColumn::SetWidth(double width)
{
    change([&](DTColumnSpec &s) { s.width = qMax(0, int(width)); });
}

QString DTColumn::List() const
{
    return spec().list.join(QLatin1Char('\t'));
}

// "a\tb\t" gives a and b, while an empty item in the middle, as in "a\t\tb", stays a choice. With
// no items left, the column's next editor is a text box.
void DTColumn::SetList(const QString &tabSeparated)
{
    QStringList items = tabSeparated.split(QLatin1Char('\t'));
    // A trailing TAB adds no item, and an empty text offers nothing.
    while (!items.isEmpty() && items.last().isEmpty())
        items.removeLast();
    change([&](DTColumnSpec &s) { s.list = items; });
}

// DTColumnSet

int DTColumnSet::Count() const
{
    return grid->gridModel->columnCount();
}

// The handle carries the index the model really used, so it is right even when position meant
// append. The view has already applied the new column's width and hidden state by then.
DTColumn DTColumnSet::Add(int position)
{
    return DTColumn(grid, grid->gridModel->insertColumn(position));
}

// Handles hold a bare index, so one made earlier for a later column now refers to its right-hand
// neighbour.
void DTColumnSet::Remove(int column)
{
    grid->gridModel->removeColumnAt(column);
}

int DTColumnSet::FirstVisible(int) const
{
    const int column = grid->columnAt(0);
    return column < 0 ? 0 : column;
}

int DTColumnSet::LabelType() const
{
    return grid->labelType;
}
void DTColumnSet::SetLabelType(int type)
{
    grid->labelType = type;
}

// DTCell

QString DTCell::Value() const
{
    return grid->Model().cellText(row, column);
}

// Stores the text as given, without the dataLen cut that typed text gets.
void DTCell::SetValue(const QString &text)
{
    grid->Model().setCellText(row, column, text);
}

// DTCurCell

int DTCurCell::Row() const
{
    const QModelIndex current = grid->currentIndex();
    return current.isValid() ? current.row() : -1;
}

int DTCurCell::Column() const
{
    const QModelIndex current = grid->currentIndex();
    return current.isValid() ? current.column() : -1;
}

void DTCurCell::SetPosition(int row, int column)
{
    grid->setCurrentIndex(grid->Model().index(row, column));
}

// Without a current cell both indices are -1, for which cellText returns an empty text; SetValue
// is ignored in the same way.
QString DTCurCell::Value() const
{
    return grid->Model().cellText(Row(), Column());
}

void DTCurCell::SetValue(const QString &text)
{
    grid->Model().setCellText(Row(), Column(), text);
}

// commitData sends the text through DTDelegate::setModelData and must come before closeEditor,
// which gives up the editor and what was typed. A changed text raises OnChange before this
// returns; with no editor open nothing happens.
void DTCurCell::EndEdit()
{
    if (QWidget *editor = grid->OpenEditor()) {
        grid->commitData(editor);
        grid->closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

bool DTCurCell::AllowCellEdit() const
{
    return grid->allowCellEdit;
}

void DTCurCell::SetAllowCellEdit(bool allow)
{
    grid->allowCellEdit = allow;
}

// Goes through TDatatbl::edit with a real trigger, so it opens nothing while AllowCellEdit is off
// or the cell is not editable.
void DTCurCell::BeginEdit()
{
    const QModelIndex current = grid->currentIndex();
    if (current.isValid())
        grid->edit(current, QAbstractItemView::EditKeyPressed, nullptr);
}
