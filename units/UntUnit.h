/*
 * Declares a window that pairs a tree of units with a form for the selected one and keeps its edit
 * state in FEditState. The tree selection drives the commands: handlers ask RootSelected whether a
 * real unit is chosen, then take it from SelectedUnit. The maintenance handlers begin with
 * EnsureAllowed, work on the database through FSession, and call LoadUnitTree when the set of
 * units may have changed. The public overrides give the main window the edit state and the
 * selection without exposing the widgets.
 */
#pragma once

#include "core/UntParentshow.h"
#include "units/UnitRegistry.h"

#include <QStringList>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

// The budget-unit registry: the unit tree of the business year on the left,
// the selected unit's details on the right.
class TfrmUnit : public TFrmParentshow
{
    Q_OBJECT
public:
    explicit TfrmUnit(const TSession &session, QWidget *parent = nullptr);
    ~TfrmUnit() override;

    TSession FSession; // the login the registry works for

    // 0 browsing, 1 adding, 2 modifying.
    int FEditState = 0;
    // Passed as it stands to the force modify dialog and to the unit import.
    QString FCodeRule;
    // Becomes 1 once a forced delete has succeeded and goes back to 0 when the user declines the
    // question; a failed delete leaves it as it was.
    int FForceDeleted = 0;

    // What the main window reads.
    int EditState() const override { return FEditState; }
    QStringList SelectedUnitValues() const override;
    bool SelectedUnitIsLeaf() const override;

    // The widget pointers from here on start as null, so no handler may run before the widgets
    // have been created.
    QToolButton *tBtnAdd = nullptr;
    QToolButton *tBtnModify = nullptr;
    QToolButton *tBtnDelete = nullptr;
    QToolButton *tBtnSave = nullptr;
    QToolButton *tBtnCancel = nullptr;
    QToolButton *tBtnRefresh = nullptr;
    QToolButton *tBtnClear = nullptr;
    QToolButton *tBtnForceMd = nullptr;
    QToolButton *tBtnAllDelete = nullptr;
    QToolButton *tBtnImpUnit = nullptr;

    QTreeWidget *tvUnit = nullptr;
    QTabWidget *pcUnit = nullptr;
    QWidget *tsMainInfo = nullptr;
    QWidget *tsSecondInfo = nullptr;

    QLabel *lblCode = nullptr;
    QCheckBox *cbIsFirst = nullptr;
    QLabel *lbDept = nullptr;
    QComboBox *cbDept = nullptr;
    QLabel *lbUpUnit = nullptr;
    QLineEdit *edtUpUnit = nullptr;
    QLineEdit *edtDeptCode = nullptr;
    QLineEdit *edtUnitCode = nullptr;
    QLineEdit *edtUnitName = nullptr;
    QToolButton *btnUnitName = nullptr;
    QLabel *lbUnitType = nullptr;
    QComboBox *cbUnitType = nullptr;
    QCheckBox *cbIsCapital = nullptr;
    QLabel *lbProvince = nullptr;
    QComboBox *cbProvince = nullptr;
    QLabel *lbAllName = nullptr;
    QLineEdit *edtAllName = nullptr;
    QLabel *lbRef = nullptr;
    QLabel *lbInstance = nullptr;
    QGroupBox *gbInstance = nullptr;

    QLineEdit *edtPrincipal = nullptr;
    QLineEdit *edtPersonnel = nullptr;
    QLineEdit *edtHndlePrincipal = nullptr;
    QLineEdit *edtLinkPerson = nullptr;
    QLineEdit *edtLinkPhone = nullptr;
    QLineEdit *edtAddress = nullptr;
    QPlainTextEdit *mmUnit = nullptr;

    void FormShow();
    // Also called after a forced delete, an accepted force modify and an import, so that the tree
    // shows what is now stored.
    void LoadUnitTree();
    void tvUnitChange();
    void tvUnitMouseMove();
    void tBtnAddClick();
    void tBtnModifyClick();
    void tBtnDeleteClick();
    void tBtnSaveClick();
    void tBtnCancelClick();
    void tBtnRefreshClick();
    void tBtnUnitCloseClick();
    void tBtnClearClick();
    void tBtnForceMdClick();
    void tBtnAllDeleteClick();
    void tBtnImpUnitClick();
    void cbDeptChange();
    void cbIsFirstClick();
    void cbProvinceChange();
    void edtUnitNameKeyUp();
    void btnUnitNameClick();
    void lbInstanceClick();
    bool CheckInput();

    // The window's entries as the save logic takes them.
    units::UnitEntry CurrentEntry() const;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Layout { Department, SubUnit, Root };
    void BuildControls();
    QWidget *BuildMainPage();
    QWidget *BuildSecondPage();
    QGroupBox *BuildInstancePanel();
    void FillCombo(QComboBox *combo);
    void ClearCombo(QComboBox *combo);
    void ApplyLayout(Layout layout);
    void ClearDetails();
    void SetBrowseButtons();
    void SetEditButtons();
    void SetIsFirst(bool checked);
    void ReturnToBrowsing(bool reloadTree);
    void SetPagesEnabled(bool main, bool second);
    QTreeWidgetItem *Root() const;
    // Must be tested before a command uses SelectedUnit, since the root yields no unit and its
    // code would name nothing to work on.
    bool RootSelected() const;
    // The unit of the selected node; no unit for the root.
    units::UnitNode SelectedUnit() const;
    QString DeptCodeOfText(const QString &name) const;
    // A false result ends a maintenance command at once, with no further message from the handler
    // itself, so it has to come before any question, dialog or database call.
    bool EnsureAllowed();
    void SelectComboText(QComboBox *combo, const QString &text);
    void SelectComboData(QComboBox *combo, const QString &data);
    QList<QWidget *> ProvinceRow() const;
    void ShowProvinceRow(bool visible);
};
