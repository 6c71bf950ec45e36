/*
 * Puts one named table from two database files side by side. A click on the button reads that
 * table from each file under the application path, and Show rebuilds the matching grid from the
 * result; the cells cannot be edited and nothing is written back.
 */
#include "core/UntPayItem.h"

#include "core/Public.h"
#include "core/TableViewer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

namespace
{

// Rebuilds the grid from nothing. clear() drops the old cells and headings but keeps the grid's
// size, so both counts are set again, the columns before their labels because labels reach only
// columns that exist. The grid owns the new items.
void Show(QTableWidget *grid, const TableContents &contents)
{
    grid->clear();
    grid->setColumnCount(int(contents.columns.size()));
    grid->setHorizontalHeaderLabels(contents.columns);
    grid->setRowCount(int(contents.rows.size()));
    for (int r = 0; r < contents.rows.size(); ++r)
        for (int c = 0; c < contents.rows[r].size(); ++c)
            grid->setItem(r, c, new QTableWidgetItem(contents.rows[r][c].toString()));
}

} // namespace

TfrmPayItem::TfrmPayItem(QWidget *parent) : TFrmParentshow(parent)
{
    setObjectName(QStringLiteral("frmPayItem"));
    setWindowTitle(QStringLiteral("支出项目"));
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("表名称"), ClientArea()));
    Edit1 = new QLineEdit(QStringLiteral("ReportAssociate"), ClientArea());
    Edit1->setObjectName(QStringLiteral("Edit1"));
    row->addWidget(Edit1, 1);
    Button1 = new QPushButton(QStringLiteral("select"), ClientArea());
    Button1->setObjectName(QStringLiteral("Button1"));
    row->addWidget(Button1);
    ClientLayout()->addLayout(row);
    auto *grids = new QHBoxLayout;
    DBGrid1 = new QTableWidget(ClientArea());
    DBGrid2 = new QTableWidget(ClientArea());
    for (QTableWidget *grid : {DBGrid1, DBGrid2}) {
        grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
        grids->addWidget(grid, 1);
    }
    ClientLayout()->addLayout(grids, 1);
    connect(Button1, &QPushButton::clicked, this, &TfrmPayItem::Button1Click);
}

void TfrmPayItem::Button1Click()
{
    const QString table = Edit1->text();
    const auto left = ReadWholeTable(GetAppPath() + QStringLiteral("System_Querrin.mdb"), table);
    const auto right = ReadWholeTable(GetAppPath() + QStringLiteral("Tem_Querrin.mdb"), table);
    // A read without a result leaves this grid with what it showed before, and the other side is
    // still filled.
    if (left)
        Show(DBGrid1, *left);
    if (right)
        Show(DBGrid2, *right);
}
