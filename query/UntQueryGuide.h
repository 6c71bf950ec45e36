#pragma once

#include "core/Session.h"
#include "query/QueryGuide.h"
#include "query/QuerySheet.h"
#include "query/SavedQuery.h"

#include <QDialog>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class TCheckComboWidget;
class QRadioButton;
class QStackedWidget;
class QTabWidget;
class TDatatbl;

// The query window's definition list as the wizard gets and gives it back.
struct TQueryGuideList {
    QList<TcbSelCon> Definitions;
    int Index = -1;
};

// The query wizard 高级查询: names a definition over one report (step 1),
// chooses its result cells and titles (step 2, with 筛选) and its conditions
// (step 3), and saves it.
class TFrmQueryGuide : public QDialog
{
    Q_OBJECT
public:
    explicit TFrmQueryGuide(const TSession &session, QWidget *parent = nullptr);
    ~TFrmQueryGuide() override;

    QStackedWidget *nbQryGuide = nullptr;
    QComboBox *cbQryName = nullptr;
    QPlainTextEdit *mmDesc = nullptr;
    QGroupBox *rgDType = nullptr;
    QRadioButton *rbBudget = nullptr;
    QRadioButton *rbFinal = nullptr;
    QCheckBox *cbCol = nullptr;
    QComboBox *cbQReport = nullptr;
    QTabWidget *pcSelCon = nullptr;
    QWidget *tbSelCon = nullptr;
    QWidget *tbSelConTitle = nullptr;
    TDatatbl *dtSelCol = nullptr;
    TDatatbl *dtSelConName = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QAction *NAll = nullptr;
    QAction *NCancel = nullptr;
    QGroupBox *gbQryCon = nullptr;
    TDatatbl *dtQryCon = nullptr;
    QGroupBox *GroupBox4 = nullptr;
    QComboBox *cbGruop = nullptr;
    QCheckBox *cbTop = nullptr;
    QSpinBox *sedtTop = nullptr;
    TCheckComboWidget *cbSortField = nullptr;
    QGroupBox *rgSort = nullptr;
    QRadioButton *rbAscending = nullptr;
    QRadioButton *rbDescending = nullptr;
    QMenu *PopupMenu2 = nullptr;
    QAction *NDelRow = nullptr;
    QPushButton *bbSave = nullptr;
    QPushButton *bbPrev = nullptr;
    QPushButton *bbNext = nullptr;
    QPushButton *bbFinish = nullptr;
    QPushButton *bbDelete = nullptr;
    QPushButton *bbClear = nullptr;
    QPushButton *bbCancel = nullptr;

    // Set by ShowQueryGuide before the dialog is shown.
    void SetDefinitions(const TQueryGuideList &list);
    TQueryGuideList Definitions() const;
    int FRunAfter = 0;
    // Whether closing asks the query window to take the wizard's list again.
    bool FRefillCaller = false;
    // Shows a definition run once without saving it (Finish answered No).
    std::function<void(const TGuideRun &)> FRunUnsaved;
    // The caller's selection flag while the wizard is open: false once the
    // wizard has run its query without saving it.
    bool FSelectionValid = true;

    // What the steps have built so far.
    const TQueryGuideState &State() const { return FState; }

    int Step() const;

public slots:
    void bbNextClick();
    void bbPrevClick();
    void bbFinishClick();
    void bbCancelClick();
    void cbQryNameChange();
    void rgDTypeClick();
    void cbQReportChange();
    void cbColClick();
    void NAllClick();
    void NCancelClick();
    void cbGruopChange();
    void cbTopClick();
    void bbClearClick();
    void NDelRowClick();

protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;

private:
    void ShowGuideStep();
    void SetDataType(int index);
    void BuildResultGrid();
    void BuildResultColumns();
    void BuildTitleRows();
    void FillTitleGrid();
    bool AnyCellTicked() const;
    void SetAllTicks(int on);
    void TickEverything(int on);
    void dtSelColChange();
    void dtSelConNameChange(int row, int column);
    void pcSelConChange();
    void PrepareConditionChoices();
    const TcbSelCon *NamedDefinition() const;
    bool SavedHeaderDiffers() const;
    std::optional<TSavedQuery> NamedSavedQuery() const;
    void LoadSavedResults();
    void LoadSavedConditions();
    void LoadGroupAndSort();
    void bbDeleteClick();
    void dtQryConLfClick(int row, int column);
    void dtQryConLfDblClick(int row, int column);
    void dtQryConChange(int row, int column);
    bool ValidateConditions();
    QVector<struct TGuideCondition> ConditionRows() const;
    bool IsYesNoColumn(const QString &colNum) const;
    void FillGroupList();
    void FillSortList();
    void ClearConditionRows();
    bool SaveQueryDefinition();
    void LoadQueryDefinitions();
    bool FormCloseQuery();
    bool IsNewName() const;
    void ParseFixedSortFields();
    void RunGuideQuery();
    const TcbData *CurrentReport() const;

    TSession FSession; // the login the wizard defines queries for
    TQueryGuideState FState;
    // The yearly database of the budget type the wizard shows.
    TConnection GuideDb() const { return QueryYearDb(FSession, FState.BudgetType); }
    QString FDefId;
    int FStartRow = 0, FTailRow = 0;
    bool FSaved = false;
    bool FModified = false;
    bool FClosing = false;
    QString FKeyColNum;
    QString FKeyTitle, FKeyFName;
    QString FRowChoices;
    QList<TcbSelCon> FDefinitions; // parallel to cbQryName
    QList<TcbData> FReports;       // parallel to cbQReport
    QButtonGroup *FDTypeButtons = nullptr;
    int FShownTab = 0;
};

// Opens the wizard over the query window's definitions. True when it ended
// with OK (list then holds the wizard's list and runQuery whether to run the
// chosen definition at once); selectionValid comes back false when the
// wizard ran its query without saving, through runUnsaved. budgetType gets
// the budget type the wizard was last in. refill tells the caller to take
// list again even without OK.
bool ShowQueryGuide(const TSession &session, TQueryGuideList &list, bool &selectionValid, int &runQuery,
                    int &budgetType, bool *refill = nullptr, QWidget *parent = nullptr,
                    std::function<void(const TGuideRun &)> runUnsaved = {});
