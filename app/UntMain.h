#pragma once

#include "app/MenuProfile.h"
#include "core/Session.h"
#include "core/UntParentshow.h"
#include "units/UntSelUnit.h"

#include <QDateTime>
#include <QMainWindow>
#include <QMap>
#include <QPointer>

#include <functional>

class QAction;
class QLabel;
class QMenu;
class QToolBar;
class QToolButton;
class QFrame;
class TFrmLogin;

// Creates a feature form owned by the given main window.
using TFormFactory = std::function<QDialog *(QWidget *owner)>;

// The status text of the login's budget type.
QString BudgetTypeStatusText(TBudgetType budgetType);

// The feature form opened last; nullptr when none.
QDialog *CurrentChildForm();

class TFrmMain : public QMainWindow, public TMainWindowLink
{
    Q_OBJECT
public:
    // session: a login settled before the window is made (none at the
    // program's start: FormCreate runs the first login).
    explicit TFrmMain(const TSession &session = TSession(), QWidget *parent = nullptr);
    ~TFrmMain() override;

    // Clears the cached sheets and runs the first login. False when no login
    // happened: the program ends without showing the window.
    bool FormCreate();
    // First login or re-login; false when the dialog closed without a login.
    bool ShowLogin();
    void ApplyUserRights(const QString &identity);

    void OpenChildForm(const TFormFactory &factory, bool modal);
    void CloseCurrentChild();
    // Whether the feature in front may be closed; asks when it holds edits.
    bool ConfirmSwitchForm();

    // Later features register their forms here; commands without one open an
    // empty form with the command's caption.
    void SetFormFactory(const QString &command, TFormFactory factory);
    // Chooses units before data entry (summary: several units). Returns
    // nothing when the choice was cancelled. Without a picker the command
    // goes on with no unit chosen.
    std::function<std::optional<TUnitChoices>(bool summary)> PickUnits;
    // Tests run the login dialog themselves instead of exec().
    static std::function<bool(TFrmLogin &)> LoginRunner;

    // TMainWindowLink
    void RestoreMainToolBar() override;
    void SetFeatureStatus(const QString &text) override;
    void FeatureClosed() override;

    QAction *Action(const QString &name) const { return FActions.value(name); }
    QToolButton *ToolButton(const QString &name) const { return FToolButtons.value(name); }
    QString StatusText(int panel) const;
    bool CommandAllowed(const QString &name) const;
    // The feature in front for the switch check: 1 template design, 2 data
    // entry, 3 unit registry, 4 data packing, 0 other.
    int CurrentFunction() const { return FCurFunction; }

    QFrame *CoolBar1 = nullptr;
    QToolBar *ToolBar1 = nullptr;
    QFrame *pnlTitle = nullptr;
    QWidget *pnlBackground = nullptr;
    QWidget *pnlContainer = nullptr;
    QMenuBar *MeuMain = nullptr;

    int FLoggedIn = 0;
    QDateTime FLoginTime;
    // The login the windows opened from here work for; replaced at every
    // login and change of year.
    TSession FSession;
    int FSumMode = 0;
    QString FUnitId, FUnitCode, FUnitName, FUnitTypeCode, FUnitAtBJ;
    bool FUnitPicked = false;
    // What PickUnits chose for the data-entry or summary window it opens.
    TUnitChoices FChosenUnits;

public slots:
    void RunCommand(const QString &name);
    void MeuLoginClick();
    void MeuExitClick();
    void MeuBuildReportClick();
    void MeuSumReportClick();
    void MnuHelpClick();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // Runs PickUnits into FChosenUnits; false when it was cancelled.
    bool chooseUnits(bool summary);
    struct TCommandSpec {
        QString Caption; // of the form
        bool Modal = false;
        int Function = 0;
        bool Guarded = false;
    };
    void BuildMenus();
    void BuildToolBar();
    void BuildStatusBar();
    QAction *AddItem(QMenu *menu, const QString &name, const QString &caption);
    QAction *AddSeparator(QMenu *menu, const QString &name);
    void FormShow();
    void SetStatusPanel(int panel, const QString &text);
    void OpenFeature(const QString &name);
    TFormFactory FactoryFor(const QString &name) const;

    QMap<QString, QAction *> FActions;
    QMap<QString, QMenu *> FMenus;
    QMap<QString, QToolButton *> FToolButtons;
    QMap<QString, TCommandSpec> FCommands;
    QMap<QString, TFormFactory> FFactories;
    QList<QLabel *> FStatusPanels;
    TMenuProfile FProfile;
    bool FProfileApplied = false;
    QPointer<QWidget> FSavedParent;
    int FCurFunction = 0;
    int FMenuStyle = 0; // the login dialog's choice: 0 tool-bar menu, 1 list menu
};

extern TFrmMain *FrmMain;
