/*
 * Lists the system options in a grid and saves changes to the code rule's levels and to an
 * option's remark. Reload fills the rows list and the grid in the same order, so a grid row number
 * is also an index into rows. RowChanged copies the selected entry into the boxes and decides
 * CodeEditable, and tBtnModifyClick relies on that flag when it gathers the boxes for SaveOption.
 * After a successful save everything is read again.
 */
#include "core/UntSet.h"

#include "core/Maintenance.h"
#include "core/UntNotices.h"
#include "platform/AppError.h"
#include "platform/Messages.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolButton>

namespace
{
// Both the upper limit of seCodeLevel and the number of label and box pairs, so a loop up to the
// spin box's value stays inside LevelEdits.
constexpr int kMaxLevels = 12;
}

TfrmSet::TfrmSet(const TSession &session, QWidget *parent) : TFrmParentshow(parent), FSession(session)
{
    setObjectName(QStringLiteral("frmSet"));
    setWindowTitle(QStringLiteral("系统设置"));
    tBtnModify = AddToolButton(QStringLiteral("tBtnModify"), QStringLiteral("保存"));

    auto *top = new QHBoxLayout;
    auto *codeBox = new QGroupBox(QStringLiteral("  编码格式  "), ClientArea());
    auto *grid = new QGridLayout(codeBox);
    grid->addWidget(new QLabel(QStringLiteral("编码级次:"), codeBox), 0, 0);
    seCodeLevel = new QSpinBox(codeBox);
    seCodeLevel->setObjectName(QStringLiteral("seCodeLevel"));
    seCodeLevel->setRange(1, kMaxLevels);
    seCodeLevel->setReadOnly(true);
    grid->addWidget(seCodeLevel, 0, 1);
    for (int i = 0; i < kMaxLevels; ++i) {
        auto *label = new QLabel(QStringLiteral("第%1级:").arg(i + 1), codeBox);
        label->setObjectName(QStringLiteral("lblLevel%1").arg(i + 1));
        auto *edit = new QSpinBox(codeBox);
        edit->setObjectName(QStringLiteral("seLevel%1").arg(i + 1));
        // The first level of every line of four is a department-like level.
        edit->setRange(i % 4 == 0 ? 3 : 2, 6);
        // Each pair starts hidden; ShowLevels reveals as many as the rule has levels.
        label->hide();
        edit->hide();
        grid->addWidget(label, 1 + i / 4, (i % 4) * 2);
        grid->addWidget(edit, 1 + i / 4, (i % 4) * 2 + 1);
        LevelLabels << label;
        LevelEdits << edit;
    }
    top->addWidget(codeBox, 2);
    auto *remarkBox = new QGroupBox(QStringLiteral("  备注说明  "), ClientArea());
    auto *remarkLayout = new QVBoxLayout(remarkBox);
    mmoRemark = new QPlainTextEdit(remarkBox);
    mmoRemark->setObjectName(QStringLiteral("mmoRemark"));
    remarkLayout->addWidget(mmoRemark);
    top->addWidget(remarkBox, 1);
    ClientLayout()->addLayout(top);

    DBGridEh1 = new QTableWidget(ClientArea());
    DBGridEh1->setObjectName(QStringLiteral("DBGridEh1"));
    DBGridEh1->setColumnCount(7);
    DBGridEh1->setHorizontalHeaderLabels({QStringLiteral("Sys_Code"), QStringLiteral("Sys_Name"),
                                          QStringLiteral("c_Values"), QStringLiteral("Sys_Value"),
                                          QStringLiteral("IsUse"), QStringLiteral("c_IsUse"),
                                          QStringLiteral("Remark")});
    DBGridEh1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGridEh1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGridEh1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGridEh1->verticalHeader()->hide();
    ClientLayout()->addWidget(DBGridEh1, 1);
    auto *hint = new QPlainTextEdit(ClientArea());
    hint->setReadOnly(true);
    hint->setPlainText(
        QStringLiteral("操作提示：\n    1）编码格式是系统内置数据，在使用之前可以调整和修改；\n"
                       "    2）使用后，只能对【备注说明信息】修改，修改完毕后，点击【保存】即可！"));
    hint->setMaximumHeight(70);
    ClientLayout()->addWidget(hint);

    connect(DBGridEh1, &QTableWidget::currentCellChanged, this, [this](int row) { RowChanged(row); });
    connect(tBtnModify, &QToolButton::clicked, this, &TfrmSet::tBtnModifyClick);
    // Comes last because it fills the grid and, through RowChanged, the controls created above.
    Reload();
}

// Reads all options anew and ends on the first row. A failed read is reported and leaves both rows
// and grid empty, so that tBtnModifyClick finds no current row and returns.
void TfrmSet::Reload()
{
    try {
        rows = ReadOptions(FSession.SystemDb);
    } catch (const AppError &error) {
        ShowInfo(QStringLiteral("sql执行失败！") + QLatin1Char('\r') + error.message());
        rows.clear();
    }
    // Holds until the function ends. Filling and selecting could otherwise raise
    // currentCellChanged and run RowChanged, with its database check, in addition to the direct
    // call below.
    const QSignalBlocker block(DBGridEh1);
    DBGridEh1->setRowCount(int(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
        const OptionRow &r = rows[i];
        const QStringList cells{r.code,
                                r.name,
                                DashedOptionValue(r.value),
                                r.value,
                                r.isUse ? QStringLiteral("True") : QStringLiteral("False"),
                                IssuedText(r.isUse),
                                r.remark};
        for (int c = 0; c < cells.size(); ++c)
            DBGridEh1->setItem(i, c, new QTableWidgetItem(cells[c]));
    }
    if (!rows.isEmpty()) {
        DBGridEh1->setCurrentCell(0, 0);
        RowChanged(0);
    }
}

// Shows the first count pairs and hides the rest, so a shorter rule leaves no boxes of a longer
// one on screen.
void TfrmSet::ShowLevels(int count)
{
    for (int i = 0; i < kMaxLevels; ++i) {
        LevelLabels[i]->setVisible(i < count);
        LevelEdits[i]->setVisible(i < count);
    }
}

void TfrmSet::RowChanged(int row)
{
    // The grid reports row -1 when it loses its current cell.
    if (row < 0 || row >= rows.size())
        return;
    const OptionRow &r = rows[row];
    try {
        CodeEditable = OptionValueEditable(FSession.SystemDb, r);
    } catch (const AppError &error) {
        // Whether a unit is coded under the rule is not known: it stays as it is.
        CodeEditable = false;
        ShowInfo(QStringLiteral("sql执行失败！") + QLatin1Char('\r') + error.message());
    }
    // One character stands for one level: 322 gives three levels holding 3, 2 and 2. Characters
    // after the twelfth are left out.
    const int levels = qMin(int(r.value.size()), kMaxLevels);
    // Only the code rule's own row fills the level boxes; for other options they keep what they
    // showed.
    if (r.code == kCodeRuleOption && levels > 0) {
        seCodeLevel->setValue(levels);
        ShowLevels(levels);
        for (int i = 0; i < levels; ++i)
            LevelEdits[i]->setValue(r.value.at(i).digitValue());
    }
    seCodeLevel->setEnabled(CodeEditable);
    for (int i = 0; i < kMaxLevels; ++i) {
        LevelEdits[i]->setEnabled(CodeEditable);
        LevelEdits[i]->setReadOnly(!CodeEditable);
    }
    mmoRemark->setPlainText(r.remark);
}

// Tests the identity, the selected row and the remark in that order, before anything is written.
// Each early return leaves the typed text in place.
void TfrmSet::tBtnModifyClick()
{
    if (!ShowNotices(RequireIdentity(FSession.User, QStringLiteral("ADMIN"))))
        return;
    const int row = DBGridEh1->currentRow();
    if (row < 0 || row >= rows.size())
        return;
    const QString remark = mmoRemark->toPlainText();
    const QString refusal = CheckOptionRemark(remark);
    if (!refusal.isEmpty()) {
        ShowInfo(refusal);
        return;
    }
    // Stays empty while CodeEditable is false. Otherwise each box adds exactly one digit, since
    // its range ends at 6, and RowChanged can read the levels back by position: 3, 2 and 2 become
    // 322.
    QString value;
    if (CodeEditable)
        for (int i = 0; i < seCodeLevel->value(); ++i)
            value += QString::number(LevelEdits[i]->value());
    try {
        SaveOption(FSession.SystemDb, rows[row].code, value, remark);
    } catch (const AppError &) {
        // Nothing was saved: the window keeps what was typed to be saved
        // again, rather than a refresh that may fail as well and leave no row.
        ShowInfo(QStringLiteral("修改失败!"));
        return;
    }
    ShowInfo(QStringLiteral("修改成功!"));
    // Shows what is now stored; the selection moves to the first row.
    Reload();
}
