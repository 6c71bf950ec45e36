/*
 * Copies one unit from another year into the session's year. ShowImpUnit builds the dialog,
 * selects the starting year and runs it modally. Each change of year refills the tree, and OK or a
 * double click checks the current unit and imports it. The imported code reaches the caller
 * through FImportedCode, which counts only when the dialog was accepted.
 */
#include "units/UntImportUnit.h"

#include "core/TreeBuilderWidget.h"
#include "platform/AppError.h"
#include "platform/Messages.h"
#include "units/UnitMaintenance.h"
#include "units/UnitStore.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <memory>

TfrmImpUnit::TfrmImpUnit(const TSession &session, const QString &codeRule, QWidget *parent)
    : QDialog(parent), FSession(session), FCodeRule(codeRule)
{
    setObjectName(QStringLiteral("frmImpUnit"));
    setWindowTitle(QStringLiteral("导入单位"));
    cbYear = new QComboBox(this);
    cbYear->setObjectName(QStringLiteral("cbYear"));
    tvUnit = new QTreeWidget(this);
    tvUnit->setObjectName(QStringLiteral("tvUnit"));
    tvUnit->setHeaderHidden(true);
    btnOk = new QPushButton(QStringLiteral("确定"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnCancle = new QPushButton(QStringLiteral("取消"), this);
    btnCancle->setObjectName(QStringLiteral("btnCancle"));
    for (QPushButton *b : {btnOk, btnCancle})
        b->setAutoDefault(false);

    auto *layout = new QVBoxLayout(this);
    auto *yearRow = new QHBoxLayout;
    yearRow->addWidget(new QLabel(QStringLiteral("年度："), this));
    yearRow->addWidget(cbYear, 1);
    layout->addLayout(yearRow);
    layout->addWidget(new QLabel(QStringLiteral("选择要导入的单位："), this));
    layout->addWidget(tvUnit, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancle);
    layout->addLayout(buttons);
    resize(360, 480);

    // The list is filled before its signal is connected, so adding the first year does not load a
    // tree. SelectYear does the first load. If the query fails, the dialog still opens with
    // whatever years were added.
    try {
        for (int year : units::OtherYearsWithUnits(FSession.SystemDb, FSession.Year))
            cbYear->addItem(QString::number(year));
    } catch (const AppError &error) {
        ShowInfo(QStringLiteral("sql执行失败！") + QLatin1Char('\r') + error.message());
    }
    connect(cbYear, &QComboBox::currentIndexChanged, this, &TfrmImpUnit::cbYearChange);
    connect(btnOk, &QPushButton::clicked, this, &TfrmImpUnit::btnOkClick);
    connect(btnCancle, &QPushButton::clicked, this, &QDialog::reject);
    connect(tvUnit, &QTreeWidget::itemDoubleClicked, this, &TfrmImpUnit::btnOkClick);
}

// Loads the tree exactly once on either path. Setting the index a combo already has emits no
// signal, so that case calls cbYearChange directly. A year that is not in the list gives index -1,
// an empty text and so a query for year 0.
void TfrmImpUnit::SelectYear(int year)
{
    const int index = cbYear->findText(QString::number(year));
    if (index == cbYear->currentIndex())
        cbYearChange();
    else
        cbYear->setCurrentIndex(index);
}

void TfrmImpUnit::cbYearChange()
{
    try {
        FillTreeFromTable(tvUnit, 2, 1, 1, QStringLiteral("预算单位"), "CurYear=?", FSession.SystemDb, false,
                          false, {cbYear->currentText().toInt()});
    } catch (const AppError &error) {
        ShowInfo(QStringLiteral("sql执行失败！") + QLatin1Char('\r') + error.message());
        return;
    }
    QTreeWidgetItem *root = tvUnit->topLevelItem(0);
    if (!root)
        return;
    root->setExpanded(true);
    // Starts on the first unit, so OK works at once. A year without units leaves the root current,
    // which btnOkClick refuses.
    tvUnit->setCurrentItem(root->childCount() > 0 ? root->child(0) : root);
}

void TfrmImpUnit::btnOkClick()
{
    QTreeWidgetItem *item = tvUnit->currentItem();
    const TNodeData *data = item ? NodeData(item) : nullptr;
    // Covers an empty tree, the root, which has no parent, and a node without data; only a real
    // unit gets past.
    if (!item || !item->parent() || !data) {
        ShowInfo(QStringLiteral("不能选择根节点！"));
        return;
    }
    // Set before the check, so it may hold a code that was then refused. ShowImpUnit reads it only
    // after acceptance.
    FImportedCode = units::UnitNode(data->FValues).unitCode;
    const int fromYear = cbYear->currentText().toInt();
    try {
        // An empty text means the import may go ahead; otherwise the text is the reason to show,
        // and the dialog stays open for another choice.
        const QString refusal = units::CheckImportUnit(FSession, FCodeRule, FImportedCode, fromYear);
        if (!refusal.isEmpty()) {
            ShowInfo(refusal);
            return;
        }
        units::ImportUnit(FSession, FCodeRule, FImportedCode, fromYear);
    } catch (const AppError &error) {
        ShowError(QStringLiteral("导入单位信息失败！"), error.message());
        return;
    }
    ShowInfo(QStringLiteral("导入单位信息成功！"));
    accept();
}

// On a cancel, code keeps the value the caller gave it. The year is selected before exec so that
// the tree is already filled when the dialog appears.
bool ShowImpUnit(const TSession &session, const QString &codeRule, int year, QString &code)
{
    auto dialog = std::make_unique<TfrmImpUnit>(session, codeRule);
    dialog->SelectYear(year);
    if (dialog->exec() != QDialog::Accepted)
        return false;
    code = dialog->FImportedCode;
    return true;
}
