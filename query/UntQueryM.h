#pragma once

#include "core/Session.h"
#include "core/UntParentshow.h"
#include "query/QueryGuide.h"
#include "query/QuerySheet.h"
#include "query/SavedQuery.h"

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QSplitter;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class SheetWidget;
class TCheckComboWidget;

// The query window 数据查询: one report for a unit on its simple tab, a saved
// definition on its advanced tab, shown in the report's own sheet.
class TFrmQueryM : public TFrmParentshow
{
    Q_OBJECT
public:
    explicit TFrmQueryM(const TSession &session, QWidget *parent = nullptr);
    ~TFrmQueryM() override;

    QToolButton *tBtnQuery = nullptr;
    QToolButton *tBtnGuide = nullptr;
    QToolButton *tBtnExpExl = nullptr;
    QToolButton *tBtnPreview = nullptr;
    QToolButton *tbPrint = nullptr;
    QTabWidget *pgSetQuery = nullptr;
    QWidget *tsSimple = nullptr;
    QWidget *tsUnSimple = nullptr;
    QLineEdit *edtUnit = nullptr;
    QToolButton *bbSelUnit = nullptr;
    QComboBox *cbReport = nullptr;
    QLabel *lbProvince = nullptr;
    TCheckComboWidget *cbProvince = nullptr;
    QComboBox *cbSelCon = nullptr;
    QLineEdit *edtReport = nullptr;
    QTreeWidget *tvQryUnit = nullptr;
    QSplitter *Splitter1 = nullptr;
    SheetWidget *CellQueryM = nullptr;

    TQuerySheet &Sheet() { return *FSheet; }
    // Whether the tree's selected node is the root (or nothing is selected).
    bool RootSelected() const;

    // Shows a definition the wizard runs once without saving it: its result
    // table, or its report with the units its conditions choose, for the
    // query button to fill.
    void RunGuideQuery(const TGuideRun &run);

public slots:
    void tBtnQueryClick();
    void tBtnGuideClick();
    void tBtnExpExlClick();
    void tBtnPreviewClick();
    void tbPrintClick();
    void edtUnitDblClick();
    void cbReportChange();
    void cbSelConChange();
    void pgSetQueryChange();
    void tvQryUnitClick();
    void cbProvincePropertiesCloseUp();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void FormClose() override;

private:
    // The yearly database of the budget type the window reads.
    TConnection QueryDb() const;
    void InitQueryWindow(TBudgetType budgetType);
    void LoadReportItems(const QString &unitType);
    void RebuildUnitTree(const QString &unitCode);
    void FillUnitTree(const TSqlFragment &statement);
    void SelectNodeWithText(const QString &text);
    void LoadSavedQueryNames();
    void UpdateQueryButtons();
    void ShowQueryStatus(bool withCount, int count = 0);
    bool CanRunQuery();
    TQueryTarget QueryTarget() const;
    QString SimpleUnitCode() const;
    bool IsSimpleTab() const;
    const TcbData *CurrentReport() const;
    const TcbSelCon *CurrentDefinition() const;
    void ResetSheet();
    void ShowConditionUnits(const QString &reportId, const TQueryConditions &conditions);
    // Runs a result query into the sheet; a failure leaves the sheet empty.
    void ShowResultTable(const std::function<TResultTable()> &query);

    TSession FSession; // the login the window queries for
    std::unique_ptr<TQuerySheet> FSheet;
    // The budget type the window reads its reports and units in.
    TBudgetType FBudgetType = TBudgetType::Budget;
    QList<TcbData> FReports;
    QList<TcbSelCon> FDefinitions;
    TQueryConditions FConditions;
    QString FConditionProblem; // why the chosen definition cannot run; empty when it can
    QString FUnitId;
    bool FUnitIsLeaf = false;
    bool FShown = false;
    // False while the window shows what the wizard ran without saving.
    bool FSelectionValid = true;
    QString FLastProvinces;
};
