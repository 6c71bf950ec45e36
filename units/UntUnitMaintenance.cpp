// The registry's commands past the ordinary checks: clearing data, forced
// delete, force modify and importing units from another year.
#include "units/UntUnit.h"

#include "core/TreeBuilderWidget.h"
#include "platform/AppError.h"
#include "platform/Messages.h"
#include "units/UnitMaintenance.h"
#include "units/UnitStore.h"
#include "units/UntForceModify.h"
#include "units/UntImportUnit.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <memory>

using namespace units;

namespace
{
const QString kAskCaption = QStringLiteral("提示");
}

// The checks run from cheapest to most final: permission, a real unit selected, then the user's
// consent. The tree is not reloaded afterwards, unlike after a forced delete.
void TfrmUnit::tBtnClearClick()
{
    if (!EnsureAllowed())
        return;
    if (RootSelected()) {
        ShowInfo(QStringLiteral("请选择要清空数据的单位！"));
        return;
    }
    if (!AskYesNo(QStringLiteral("是否清空所选单位及下属单位的业务数据？清空的数据将不可恢复！"),
                  kAskCaption))
        return;
    // The return in the handler keeps the success message from following a failure. Only AppError
    // is caught here; other exceptions pass on to the caller.
    try {
        ClearUnitSubtree(FSession, SelectedUnit().unitCode);
    } catch (const AppError &error) {
        ShowError(QStringLiteral("清空数据失败！请稍候再试！"), error.message());
        return;
    }
    ShowInfo(QStringLiteral("清空数据成功！"));
}

void TfrmUnit::tBtnAllDeleteClick()
{
    if (!EnsureAllowed())
        return;
    if (RootSelected()) {
        ShowInfo(QStringLiteral("请选择要强制删除的单位！"));
        return;
    }
    if (!AskYesNo(QStringLiteral("是否强制删除所选单位及下属单位？强制删除的单位及数据将不可恢复！"),
                  kAskCaption)) {
        FForceDeleted = 0;
        return;
    }
    try {
        ForceDeleteUnit(FSession, SelectedUnit().unitCode);
    } catch (const AppError &error) {
        ShowError(QStringLiteral("强制删除单位失败！请稍候再试！"), error.message());
        return;
    }
    // Reached only when ForceDeleteUnit returned without throwing, so the flag and the reload
    // never follow a failed delete.
    FForceDeleted = 1;
    ShowInfo(QStringLiteral("强制删除单位成功！"));
    LoadUnitTree();
    // The casts give the list one element type; a QLabel pointer and a QGroupBox pointer side by
    // side would not let the loop deduce it.
    for (QWidget *w : {static_cast<QWidget *>(lbRef), static_cast<QWidget *>(lbInstance),
                       static_cast<QWidget *>(gbInstance)})
        w->hide();
}

void TfrmUnit::tBtnForceMdClick()
{
    if (!EnsureAllowed())
        return;
    if (RootSelected()) {
        ShowInfo(QStringLiteral("请选择要强制修改的单位！"));
        return;
    }
    // Taken once as a local value, so the checks and the dialog fields below all describe the same
    // unit.
    const UnitNode selected = SelectedUnit();
    const bool isDept = selected.isDept;
    // A department is refused only when it has no direct children: with 0 it stops here, with 3 it
    // goes on and the dialog gets IsDept as true.
    if (isDept && tvUnit->currentItem()->childCount() == 0) {
        ShowInfo(QStringLiteral("不能强制修改部委，请重新选择！"));
        return;
    }
    if (!AskYesNo(QStringLiteral("强制修改所选单位及下属单位吗？\r请先备份数据后再进行此操作，\r否则修改后不"
                                 "可以恢复。是否继续？"),
                  kAskCaption))
        return;
    // The unique_ptr destroys the dialog when this handler ends instead of leaving it to live as
    // long as its parent window. Deleting a child removes it from its parent, so it is not deleted
    // twice. The fields must be filled before exec, which blocks until the user closes the dialog.
    auto dialog = std::make_unique<TfrmForceModify>(FSession, FCodeRule, this);
    dialog->OldCode = selected.unitCode;
    dialog->OldName = edtUnitName->text();
    dialog->OldParenCode = selected.parenCode;
    dialog->ParentFullName = edtUpUnit->text();
    dialog->IsDept = isDept;
    // Departments pass an empty province, whatever the combo box happens to show.
    dialog->ProName = isDept ? QString() : cbProvince->currentText().trimmed();
    dialog->IsAtBJ = selected.isAtBJ;
    if (dialog->exec() == QDialog::Accepted)
        LoadUnitTree();
}

void TfrmUnit::tBtnImpUnitClick()
{
    if (!EnsureAllowed())
        return;
    int year = 0;
    try {
        year = LatestOtherYearWithUnits(FSession.SystemDb, FSession.Year);
    } catch (const AppError &error) {
        ShowInfo(QStringLiteral("sql执行失败！") + QLatin1Char('\r') + error.message());
        return;
    }
    // Zero means no other year has units, so there is nothing to offer for import.
    if (year == 0) {
        ShowInfo(QStringLiteral("无历史单位信息！"));
        return;
    }
    // Empty until ShowImpUnit fills it; the loop below uses it to find the unit to select.
    QString code;
    if (!ShowImpUnit(FSession, FCodeRule, year, code))
        return;
    LoadUnitTree();
    // Runs after the reload because the unit may exist only in the new tree. The parent test skips
    // top-level items, so the root is never picked, and nodes without data are passed over. The
    // first match is selected and ends the walk; with no match the selection stays as LoadUnitTree
    // left it.
    for (QTreeWidgetItemIterator it(tvUnit); *it; ++it) {
        const TNodeData *data = NodeData(*it);
        if ((*it)->parent() && data && UnitNode(data->FValues).unitCode == code) {
            tvUnit->setCurrentItem(*it);
            break;
        }
    }
}
