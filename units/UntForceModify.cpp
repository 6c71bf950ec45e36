/*
 * Lets the user give a unit or a department a new code and name. The caller fills the public
 * fields between construction and the first show. showEvent then runs FormShow once, which fits
 * the visible rows to IsDept and the budget type, loads the stored record into the fields and
 * keeps the data the later change needs in unit. On OK the inputs are gathered into one entry,
 * checked, confirmed if an ancestor holds business data, and carried out. A refusal or failure on
 * the way leaves the dialog open with the input intact.
 */
#include "units/UntForceModify.h"

#include "platform/AppError.h"
#include "platform/Messages.h"
#include "platform/UntReadOnlyField.h"
#include "units/CodeRule.h"
#include "units/UnitStore.h"
#include "units/UntEdits.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace units;

TfrmForceModify::TfrmForceModify(const TSession &session, const QString &codeRule, QWidget *parent)
    : QDialog(parent), FSession(session), rule(codeRule)
{
    setObjectName(QStringLiteral("frmForceModify"));
    setWindowTitle(QStringLiteral("强制修改"));
    pcMain = new QTabWidget(this);
    auto *mainPage = new QWidget;
    auto *grid = new QGridLayout(mainPage);
    int row = 0;
    // Returns the caption label so that it can join its field in a row list, which lets FormShow
    // hide both together. When extra is given, the two widgets share one cell and extra takes the
    // spare width.
    auto addRow = [&](const QString &caption, QWidget *field, QWidget *extra = nullptr) {
        auto *label = new QLabel(caption, mainPage);
        grid->addWidget(label, row, 0);
        if (extra) {
            auto *pair = new QHBoxLayout;
            pair->addWidget(field);
            pair->addWidget(extra, 1);
            grid->addLayout(pair, row, 1);
        } else {
            grid->addWidget(field, row, 1);
        }
        ++row;
        return label;
    };
    lblCode = new QLabel(mainPage);
    lblCode->setObjectName(QStringLiteral("lblCode"));
    addRow(QStringLiteral("编码格式"), lblCode);
    edtUpUnit = NewEdit(mainPage, "edtUpUnit");
    SetFieldReadOnly(edtUpUnit);
    addRow(QStringLiteral("上级单位"), edtUpUnit);
    edtDeptCode = NewEdit(mainPage, "edtDeptCode");
    // Holds only until FormShow sets the limit to the width of the rule's first level.
    edtDeptCode->setMaxLength(3);
    edtDeptCode->setFixedWidth(60);
    edtUnitCode = NewEdit(mainPage, "edtUnitCode");
    addRow(QStringLiteral("单位编码"), edtDeptCode, edtUnitCode);
    edtUnitName = NewEdit(mainPage, "edtUnitName");
    addRow(QStringLiteral("单位名称"), edtUnitName);
    cbUnitType = new QComboBox(mainPage);
    cbUnitType->setObjectName(QStringLiteral("cbUnitType"));
    // Type, capital flag and full name are for display: the user cannot edit them directly, and
    // CurrentEntry does not read them.
    cbUnitType->setEnabled(false);
    unitTypeRow = {addRow(QStringLiteral("单位性质"), cbUnitType), cbUnitType};
    cbIsCapital = new QCheckBox(QStringLiteral("是否在京"), mainPage);
    cbIsCapital->setObjectName(QStringLiteral("cbIsCapital"));
    cbIsCapital->setEnabled(false);
    grid->addWidget(cbIsCapital, row++, 1);
    capitalRow = {cbIsCapital};
    cbProv = new QComboBox(mainPage);
    cbProv->setObjectName(QStringLiteral("cbProv"));
    provinceRowWidgets = {addRow(QStringLiteral("省份(直辖市):"), cbProv), cbProv};
    edtAllName = NewEdit(mainPage, "edtAllName");
    edtAllName->setEnabled(false);
    fullNameRow = {addRow(QStringLiteral("单位全称"), edtAllName), edtAllName};
    grid->setRowStretch(row, 1);
    pcMain->addTab(mainPage, QStringLiteral("单位主要信息"));

    auto *second = new QWidget;
    auto *form = new QGridLayout(second);
    int r = 0;
    // Each pair carries the address of a member, so the loop creates the edit and stores it where
    // FormShow will look for it.
    for (auto [caption, edit] : {std::pair{"单位负责人", &edtPrincipal},
                                 {"人事负责人", &edtPersonnel},
                                 {"经办负责人", &edtHndlePrincipal},
                                 {"联系人", &edtLinkPerson},
                                 {"联系电话", &edtLinkPhone},
                                 {"单位地址", &edtAddress}}) {
        *edit = new QLineEdit(second);
        form->addWidget(new QLabel(QString::fromUtf8(caption), second), r, 0);
        form->addWidget(*edit, r++, 1);
    }
    mmUnit = new QPlainTextEdit(second);
    form->addWidget(new QLabel(QStringLiteral("备注"), second), r, 0);
    form->addWidget(mmUnit, r, 1);
    // Disabling the page disables every field on it. They show the stored record, and nothing
    // typed here could reach the entry.
    second->setEnabled(false);
    pcMain->addTab(second, QStringLiteral("单位辅助信息"));

    btnOk = new QPushButton(QStringLiteral("确定"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnCancel = new QPushButton(QStringLiteral("取消"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // Push buttons in a QDialog are auto-default, so Enter in an edit would otherwise click one of
    // them and could start the change.
    for (QPushButton *b : {btnOk, btnCancel})
        b->setAutoDefault(false);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(pcMain, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);

    connect(btnOk, &QPushButton::clicked, this, &TfrmForceModify::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // For a department the name is not typed but follows the code, looked up again at each change
    // of the text. IsDept is tested when the signal fires because the caller sets it only after
    // construction.
    connect(edtDeptCode, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (!IsDept)
            return;
        try {
            edtUnitName->setText(DeptNameOfCode(FSession.SystemDb, text.trimmed()));
        } catch (const AppError &error) {
            ShowSqlFailure(error);
        }
    });
    // Also fires while FormShow fills and selects the province list, so a flag set before that
    // would be overwritten.
    connect(cbProv, &QComboBox::currentTextChanged, this,
            [this](const QString &text) { cbIsCapital->setChecked(text.trimmed() == kCapitalProvinceName); });
}

// The flag is set before FormShow runs, so hiding and showing the dialog again neither appends the
// combo items twice nor discards what was typed.
void TfrmForceModify::showEvent(QShowEvent *event)
{
    if (!shown) {
        shown = true;
        FormShow();
        // The keyboard starts in the code, not on the page tabs.
        edtDeptCode->setFocus();
    }
    QDialog::showEvent(event);
}

void TfrmForceModify::FormShow()
{
    lblCode->setText(CodeRuleMask(rule));
    const bool finalAccounts = FSession.BudgetType == TBudgetType::FinalAccounts;
    // Decides three things: whether the row is shown, whether the provinces are loaded, and what
    // CurrentEntry reports as provinceVisible.
    provinceRow = !IsDept && finalAccounts;
    // A department is changed through its first-level code alone, so the rest of the code and the
    // name are locked and the rows that describe a unit disappear.
    if (IsDept) {
        edtUnitCode->setEnabled(false);
        edtUnitName->setEnabled(false);
        for (QWidget *w : unitTypeRow + capitalRow + provinceRowWidgets + fullNameRow)
            w->hide();
    } else if (finalAccounts) {
        // Final accounts show the province in place of the capital flag; other budget types show
        // the flag and hide the province.
        cbIsCapital->hide();
    } else {
        for (QWidget *w : provinceRowWidgets)
            w->hide();
    }
    // All reads come before the first field is filled. If one throws, its message is shown and the
    // fields below stay empty instead of mixing loaded and missing values.
    std::optional<UnitRecord> row;
    try {
        for (const CodeChoice &type : UnitTypes(FSession.SystemDb))
            cbUnitType->addItem(type.name, type.code);
        if (provinceRow)
            for (const CodeChoice &province : Provinces(FSession.SystemDb))
                cbProv->addItem(province.name, province.code);
        unit = ReadForceModifyUnit(FSession.SystemDb, OldCode, FSession.Year);
        row = ReadUnitByCode(FSession.SystemDb, OldCode, FSession.Year);
    } catch (const AppError &error) {
        ShowError(error.message());
        return;
    }
    edtUpUnit->setText(ParentFullName);
    // The old code is split at the first level. With a first level 3 wide and a full code of 7,
    // "0010203" becomes "001" and "0203", and the second edit accepts 4 characters. A rule with
    // one level would leave 0, which qMax raises to 1.
    const int deptWidth = LevelWidth(rule, 1);
    // Lasts to the end of the method. Without it, loading a department's code would trigger the
    // name lookup meant for typing.
    const QSignalBlocker block(edtDeptCode);
    edtDeptCode->setMaxLength(deptWidth);
    edtDeptCode->setText(OldCode.left(deptWidth));
    edtUnitCode->setMaxLength(qMax(1, LevelCodeLength(rule, LevelCount(rule)) - deptWidth));
    edtUnitCode->setText(OldCode.mid(deptWidth));
    edtUnitName->setText(row->name);
    // A name that is not in the list gives -1, which leaves the combo without a selection.
    cbUnitType->setCurrentIndex(cbUnitType->findText(row->unitTypeName.trimmed()));
    if (provinceRow) {
        cbProv->setCurrentIndex(cbProv->findText(ProName));
        // A unit whose province is the capital cannot be moved to another one here.
        cbProv->setEnabled(ProName != kCapitalProvinceName);
    }
    // Must follow the province selection, whose signal sets this box too; the stored value has to
    // win.
    cbIsCapital->setChecked(row->isAtBJ);
    edtAllName->setText(row->benelux);
    edtPrincipal->setText(row->principal);
    edtPersonnel->setText(row->personnelPrincipal);
    edtHndlePrincipal->setText(row->hndlePrincipal);
    edtLinkPerson->setText(row->linkPerson);
    edtLinkPhone->setText(row->linkPhone);
    edtAddress->setText(row->address);
    mmUnit->setPlainText(row->remark);
}

// Texts are passed as typed, without trimming. When the province row is off, cbProv was never
// filled, so its name and code are empty strings.
ForceModifyEntry TfrmForceModify::CurrentEntry() const
{
    ForceModifyEntry entry;
    entry.deptCode = edtDeptCode->text();
    entry.unitCode = edtUnitCode->text();
    entry.name = edtUnitName->text();
    entry.provinceVisible = provinceRow;
    entry.proName = cbProv->currentText();
    entry.proCode = cbProv->currentData().toString();
    return entry;
}

void TfrmForceModify::btnOkClick()
{
    if (!RegistryAllowed(FSession.User)) {
        ShowInfo(RegistryRefusedMessage());
        return;
    }
    // Taken once, so that the check, the question and the change all work on the same values.
    const ForceModifyEntry entry = CurrentEntry();
    try {
        if (const auto problem = CheckForceModify(FSession.SystemDb, rule, FSession.Year, unit, entry)) {
            ShowInfo(problem->message);
            // The fields that can be at fault are on the first page, which must be in front before
            // one of them can take the focus.
            pcMain->setCurrentIndex(0);
            switch (problem->focus) {
            case ForceModifyField::DeptCode:
                edtDeptCode->setFocus();
                break;
            case ForceModifyField::UnitCode:
                edtUnitCode->setFocus();
                break;
            case ForceModifyField::UnitName:
                edtUnitName->setFocus();
                break;
            case ForceModifyField::Province:
                cbProv->setFocus();
                break;
            }
            return;
        }
        // Asked only once the entry has passed the check, since the ancestors are derived from the
        // new code. An empty holder means there is nothing to confirm; answering no returns to the
        // dialog with nothing changed.
        const QString holder = AncestorHoldingData(FSession, rule, entry.NewCode());
        if (!holder.isEmpty() &&
            !AskYesNo(QStringLiteral("上级单位【") + holder +
                          QStringLiteral("】存在业务数据，强制修改后会删除上级单位数据，是否继续？"),
                      QStringLiteral("提示")))
            return;
        CarryOutForceModify(FSession, rule, unit, entry);
    } catch (const AppError &error) {
        ShowError(QStringLiteral("单位强制修改失败！请稍后再试。"), error.message());
        return;
    }
    ShowInfo(QStringLiteral("单位强制修改成功！"));
    accept();
}
