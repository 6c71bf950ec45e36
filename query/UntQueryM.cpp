/*
 * Runs a query window that fills one spreadsheet either from a report chosen for a unit or from a
 * saved definition. The simple tab goes from unit picker to unit tree to report list, the advanced
 * tab from a definition to its conditions and their unit tree, and both end in tBtnQueryClick.
 * CanRunQuery first checks the selection; then QueryTarget gathers it for the report sheet, or
 * ShowResultTable shows a definition that has its own result columns. FBudgetType is shared by
 * both tabs and picks the database, so it has to be set before reports or units are loaded. Combo
 * boxes are refilled with their signals blocked, and the code then calls the matching handler
 * itself where the sheet or tree must follow.
 */
#include "query/UntQueryM.h"

#include "core/TreeBuilder.h"
#include "core/TreeBuilderWidget.h"
#include "core/UntShowProgress.h"
#include "core/Vocabulary.h"
#include "entry/UntExcelFile.h"
#include "platform/AppError.h"
#include "platform/Messages.h"
#include "platform/UntReadOnlyField.h"
#include "platform/sheet/SheetWidget.h"
#include "platform/sheet/SheetXlsx.h"
#include "platform/sheet/TCell5.h"
#include "query/CheckComboWidget.h"
#include "query/QueryGuide.h"
#include "query/ResultQuery.h"
#include "query/UntGuideParts.h"
#include "query/UntQueryGuide.h"
#include "units/UntSelUnit.h"

#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSplitter>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace
{
const QString kFeature = QStringLiteral("当前功能:");
const QString kTreeFailed = QStringLiteral("创建预算单位树失败！");
// Stands in for the read-only cell colour during export and printing, and stays on for result
// tables.
constexpr int kWhite = 0xFFFFFF;

// Unit tree node values (tree kind 2).
constexpr int kNodeId = 0;
constexpr int kNodeUnitTypeCode = 2;
constexpr int kNodeUnitCode = 3;

// Counts nodes at all depths, the root included. A tree with just its root gives 1, which is why
// callers test for fewer than 2 to find that there are no units.
int NodeCount(const QTreeWidget *tree)
{
    int count = 0;
    // The iterator takes only a non-const tree; the loop reads and changes nothing.
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget *>(tree)); *it; ++it)
        ++count;
    return count;
}

QLabel *Caption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}
} // namespace

// Builds the widgets first and connects them last. Adding the first tab already emits
// currentChanged, and a handler run at that point would use FSheet before it exists. Reports and
// units are not loaded here but on the first show.
TFrmQueryM::TFrmQueryM(const TSession &session, QWidget *parent) : TFrmParentshow(parent), FSession(session)
{
    setObjectName("FrmQueryM");
    setWindowTitle(QStringLiteral("数据查询"));
    resize(1024, 734);

    tBtnQuery = AddToolButton("tBtnQuery", QStringLiteral("查询"));
    tBtnGuide = AddToolButton("tBtnGuide", QStringLiteral("查询向导"));
    tBtnExpExl = AddToolButton("tBtnExpExl", QStringLiteral("导出Excel"));
    tBtnPreview = AddToolButton("tBtnPreview", QStringLiteral("预览"));
    tbPrint = AddToolButton("tbPrint", QStringLiteral("打印"));

    pgSetQuery = new QTabWidget(ClientArea());
    pgSetQuery->setObjectName("pgSetQuery");
    pgSetQuery->setFixedHeight(112);
    tsSimple = new QWidget(pgSetQuery);
    tsSimple->setObjectName("tsSimple");
    tsUnSimple = new QWidget(pgSetQuery);
    tsUnSimple->setObjectName("tsUnSimple");
    pgSetQuery->addTab(tsSimple, QStringLiteral("简单查询"));
    pgSetQuery->addTab(tsUnSimple, QStringLiteral("高级查询"));

    edtUnit = new QLineEdit(tsSimple);
    edtUnit->setObjectName("edtUnit");
    SetFieldReadOnly(edtUnit);
    // The field is read-only, so eventFilter turns a double click on it into opening the unit
    // picker.
    edtUnit->installEventFilter(this);
    bbSelUnit = new QToolButton(tsSimple);
    bbSelUnit->setObjectName("bbSelUnit");
    bbSelUnit->setText(QStringLiteral("..."));
    cbReport = new QComboBox(tsSimple);
    cbReport->setObjectName("cbReport");
    cbReport->setMinimumWidth(300);
    lbProvince = Caption(QStringLiteral("省份（直辖市）："), tsSimple);
    lbProvince->setObjectName("lbProvince");
    cbProvince = new TCheckComboWidget(tsSimple);
    cbProvince->setObjectName("cbProvince");
    cbProvince->setMinimumWidth(200);
    auto *simple = new QGridLayout(tsSimple);
    simple->addWidget(Caption(QStringLiteral("预算单位："), tsSimple), 0, 0);
    simple->addWidget(edtUnit, 0, 1);
    simple->addWidget(bbSelUnit, 0, 2);
    simple->addWidget(Caption(QStringLiteral("报    表："), tsSimple), 1, 0);
    simple->addWidget(cbReport, 1, 1, 1, 2);
    simple->addWidget(lbProvince, 0, 3);
    simple->addWidget(cbProvince, 0, 4);
    simple->setColumnStretch(5, 1);

    cbSelCon = new QComboBox(tsUnSimple);
    cbSelCon->setObjectName("cbSelCon");
    cbSelCon->setMinimumWidth(300);
    edtReport = new QLineEdit(tsUnSimple);
    edtReport->setObjectName("edtReport");
    SetFieldReadOnly(edtReport);
    auto *advanced = new QGridLayout(tsUnSimple);
    advanced->addWidget(Caption(QStringLiteral("条件名称"), tsUnSimple), 0, 0);
    advanced->addWidget(cbSelCon, 0, 1);
    advanced->addWidget(Caption(QStringLiteral("报表"), tsUnSimple), 1, 0);
    advanced->addWidget(edtReport, 1, 1);
    advanced->setColumnStretch(2, 1);

    Splitter1 = new QSplitter(Qt::Horizontal, ClientArea());
    Splitter1->setObjectName("Splitter1");
    tvQryUnit = new QTreeWidget(Splitter1);
    tvQryUnit->setObjectName("tvQryUnit");
    tvQryUnit->setHeaderHidden(true);
    CellQueryM = new SheetWidget(Splitter1);
    CellQueryM->setObjectName("CellQueryM");
    Splitter1->addWidget(tvQryUnit);
    Splitter1->addWidget(CellQueryM);
    // The two widths add up to the 1024 set in resize above: 241 for the tree and 783 for the
    // sheet. Extra width goes to the sheet through the stretch factor.
    Splitter1->setSizes({241, 783});
    Splitter1->setStretchFactor(1, 1);
    ClientLayout()->addWidget(pgSetQuery);
    ClientLayout()->addWidget(Splitter1, 1);

    // Needs CellQueryM to exist, because the sheet object works on that widget's cell.
    FSheet = std::make_unique<TQuerySheet>(*CellQueryM->cell(), FSession);

    connect(tBtnQuery, &QToolButton::clicked, this, &TFrmQueryM::tBtnQueryClick);
    connect(tBtnGuide, &QToolButton::clicked, this, &TFrmQueryM::tBtnGuideClick);
    connect(tBtnExpExl, &QToolButton::clicked, this, &TFrmQueryM::tBtnExpExlClick);
    connect(tBtnPreview, &QToolButton::clicked, this, &TFrmQueryM::tBtnPreviewClick);
    connect(tbPrint, &QToolButton::clicked, this, &TFrmQueryM::tbPrintClick);
    connect(bbSelUnit, &QToolButton::clicked, this, &TFrmQueryM::edtUnitDblClick);
    connect(edtUnit, &QLineEdit::textChanged, edtUnit, &QLineEdit::setToolTip);
    connect(cbReport, &QComboBox::currentIndexChanged, this, &TFrmQueryM::cbReportChange);
    connect(cbSelCon, &QComboBox::currentIndexChanged, this, &TFrmQueryM::cbSelConChange);
    connect(pgSetQuery, &QTabWidget::currentChanged, this, &TFrmQueryM::pgSetQueryChange);
    connect(tvQryUnit, &QTreeWidget::itemClicked, this, &TFrmQueryM::tvQryUnitClick);
    // The first click of a double click has already gone through tvQryUnitClick, so the unit is
    // recorded before the query starts.
    connect(tvQryUnit, &QTreeWidget::itemDoubleClicked, this, &TFrmQueryM::tBtnQueryClick);
    connect(cbProvince, &TCheckComboWidget::closedUp, this, &TFrmQueryM::cbProvincePropertiesCloseUp);
}

TFrmQueryM::~TFrmQueryM() = default;

// Follows FBudgetType and not the session's own type, since a saved definition or the wizard can
// switch the window to the other one. Anything but Budget reads FinalDb.
TConnection TFrmQueryM::QueryDb() const
{
    return FBudgetType == TBudgetType::Budget ? FSession.BudgetDb : FSession.FinalDb;
}

// A window gets a show event again each time it is reopened or restored. FShown keeps the later
// ones from wiping the user's unit, report and sheet.
void TFrmQueryM::showEvent(QShowEvent *event)
{
    TFrmParentshow::showEvent(event);
    if (FShown)
        return;
    FShown = true;
    // Blocked so that selecting the tab does not run pgSetQueryChange before InitQueryWindow has
    // loaded the reports.
    pgSetQuery->blockSignals(true);
    pgSetQuery->setCurrentWidget(tsSimple);
    pgSetQuery->blockSignals(false);
    InitQueryWindow(FSession.BudgetType);
}

bool TFrmQueryM::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edtUnit && event->type() == QEvent::MouseButtonDblClick) {
        edtUnitDblClick();
        // Returning true consumes the double click, so the line edit does not also select a word.
        return true;
    }
    return TFrmParentshow::eventFilter(watched, event);
}

void TFrmQueryM::FormClose()
{
    // Done before the base class closes the window, while the tree and its nodes are still there.
    ClearTreeData(tvQryUnit);
    TFrmParentshow::FormClose();
}

bool TFrmQueryM::IsSimpleTab() const
{
    return pgSetQuery->currentWidget() == tsSimple;
}

// The combo box is filled in the order of FReports, so its index is also the list index. Gives
// null when nothing is selected. The pointer goes stale once LoadReportItems replaces the list.
const TcbData *TFrmQueryM::CurrentReport() const
{
    const int index = cbReport->currentIndex();
    return index >= 0 && index < FReports.size() ? &FReports[index] : nullptr;
}

// Works like CurrentReport, on cbSelCon and FDefinitions. Don't keep the pointer across a reload
// of the definitions or a run of the wizard, as both replace the list.
const TcbSelCon *TFrmQueryM::CurrentDefinition() const
{
    const int index = cbSelCon->currentIndex();
    return index >= 0 && index < FDefinitions.size() ? &FDefinitions[index] : nullptr;
}

bool TFrmQueryM::RootSelected() const
{
    const QTreeWidgetItem *item = tvQryUnit->currentItem();
    return !item || !item->parent();
}

// The unit field holds code and name parted by a space, so "101002 Office" gives "101002". An
// empty field gives an empty code.
QString TFrmQueryM::SimpleUnitCode() const
{
    return edtUnit->text().trimmed().section(QLatin1Char(' '), 0, 0);
}

void TFrmQueryM::ResetSheet()
{
    CellQueryM->cell()->ResetWorkbook();
    CellQueryM->cell()->RedrawAll();
}

// Puts the simple tab into its starting state for one budget type. The order matters: the type
// selects the database for LoadReportItems, and the reports and the province box must be ready
// before the tree is built from them.
void TFrmQueryM::InitQueryWindow(TBudgetType budgetType)
{
    FBudgetType = budgetType;
    edtUnit->clear();
    ClearTreeData(tvQryUnit);
    tvQryUnit->clear();
    FUnitId.clear();
    FUnitIsLeaf = false;
    LoadReportItems(QStringLiteral("0"));
    FLastProvinces.clear();

    const bool budget = FBudgetType == TBudgetType::Budget;
    lbProvince->setVisible(budget);
    cbProvince->setVisible(budget);
    cbProvince->clearItems();
    // The province list is optional. Without the table, or when reading it fails, the box stays
    // empty and the window still opens.
    if (budget && FSession.SystemDb->HasTable(QStringLiteral("Province"))) {
        try {
            TAdoQuery provinces(FSession.SystemDb);
            provinces.Open(QStringLiteral("select ProName from Province order by ProCode"));
            QStringList names;
            for (; !provinces.Eof(); provinces.Next())
                names << provinces.Fields(0).toString();
            cbProvince->setItems(names);
        } catch (const AppError &failure) {
            ShowSqlFailure(failure);
        }
    }
    // LoadReportItems selects the first report without a signal, so its sheet has to be loaded by
    // hand.
    if (!FReports.isEmpty())
        cbReportChange();
    else
        ResetSheet();
    UpdateQueryButtons();
    // No unit is picked yet, hence the empty code. For final accounts the tree stays empty until
    // the picker supplies a unit.
    if (budget)
        RebuildUnitTree(QString());
}

// Refills FReports and the combo box together, keeping their indexes equal, and selects the first
// entry. After a failure both are empty and the index is -1. No change signal leaves here, so the
// caller must bring the sheet into line.
void TFrmQueryM::LoadReportItems(const QString &unitType)
{
    cbReport->blockSignals(true);
    cbReport->clear();
    try {
        FReports = LoadReportList(QueryDb(), FSession.YearId, StoredBudgetType(FBudgetType), unitType);
    } catch (const AppError &failure) {
        FReports.clear();
        ShowSqlFailure(failure);
    }
    for (const TcbData &report : FReports)
        cbReport->addItem(report.Text());
    cbReport->setCurrentIndex(FReports.isEmpty() ? -1 : 0);
    cbReport->blockSignals(false);
}

// Loads the layout of the selected report into the sheet; the figures come later, from the query
// button. CanRunQuery reads the report's properties from FSheet, so a selection that skips this
// call is checked against the earlier report.
void TFrmQueryM::cbReportChange()
{
    cbReport->setToolTip(cbReport->currentText());
    const TcbData *report = CurrentReport();
    if (!report) {
        ResetSheet();
        return;
    }
    try {
        FSheet->LoadSelectedReport(*report, QueryDb(), StoredBudgetType(FBudgetType));
    } catch (const AppError &failure) {
        ShowError(failure.message());
    }
}

// Replaces the tree's content with the units the statement returns. It catches nothing: the
// callers turn an AppError into their own message.
void TFrmQueryM::FillUnitTree(const TSqlFragment &statement)
{
    TTreeRequest request;
    request.Kind = tkUnits;
    request.Where = statement.Sql;
    request.Params = statement.Params;
    request.Db = QueryDb();
    // Marks that Where carries the full statement built by the caller. Its values travel
    // separately in Params.
    request.RawSql = true;
    ClearTreeData(tvQryUnit);
    FillTreeFromTable(tvQryUnit, request, QStringLiteral("预算单位"));
    tvQryUnit->expandAll();
}

// Compares the whole node text, code and name, and skips the root. Without a match the root
// becomes current, which RootSelected and CanRunQuery then report. Selecting in code emits no
// itemClicked, so callers run tvQryUnitClick themselves.
void TFrmQueryM::SelectNodeWithText(const QString &text)
{
    for (QTreeWidgetItemIterator it(tvQryUnit); *it; ++it)
        if ((*it)->parent() && (*it)->text(0) == text) {
            tvQryUnit->setCurrentItem(*it);
            return;
        }
    tvQryUnit->setCurrentItem(tvQryUnit->topLevelItem(0));
}

// Lets the user pick one unit, rebuilds the tree around it and reloads the report list if the kind
// of unit calls for it. Cancelling the picker changes nothing.
void TFrmQueryM::edtUnitDblClick()
{
    const std::optional<TUnitChoices> picked = RunUnitPicker(
        FSession, {.SelectScope = QStringLiteral("All"), .SingleSelect = 1, .TreeKind = 1}, this);
    if (!picked)
        return;
    // UpdateQueryButtons hides the tree in the budget type while no unit is chosen, so it has to
    // be brought back here.
    tvQryUnit->show();
    auto isParentNode = [this](const QString &text) {
        for (QTreeWidgetItemIterator it(tvQryUnit); *it; ++it)
            if ((*it)->parent() && (*it)->text(0) == text && (*it)->childCount() > 0)
                return true;
        return false;
    };
    // Must be worked out before FillUnitTree, because it looks the old unit up in the old tree.
    const bool wasParent = !edtUnit->text().isEmpty() && isParentNode(edtUnit->text());
    const QString code = picked->constFirst().Code;
    // Has to match the node text exactly, or SelectNodeWithText below falls back to the root.
    edtUnit->setText(code + u' ' + picked->constFirst().Name);
    try {
        const TcbData *report = CurrentReport();
        FillUnitTree(UnitTreeSQL(code, report ? report->UnitType : QStringLiteral("0"),
                                 cbProvince->isVisible() ? cbProvince->checkedItems() : QStringList(),
                                 FSession.Year));
    } catch (const AppError &failure) {
        ShowError(kTreeFailed, failure.message());
        return;
    }
    SelectNodeWithText(edtUnit->text());
    QTreeWidgetItem *node = tvQryUnit->currentItem();
    if (NodeCount(tvQryUnit) > 1 && node && node->parent()) {
        const bool isParent = node->childCount() > 0;
        // Going from one parent unit to another keeps the report list. If either the old or the
        // new unit is not a parent, the list is reloaded: with "0" for a parent, with the node's
        // own type code for a leaf.
        if (!(wasParent && isParent)) {
            const QString previous = cbReport->currentText();
            const TNodeData *data = NodeData(node);
            LoadReportItems(isParent || !data ? QStringLiteral("0") : data->Value(kNodeUnitTypeCode));
            // Tries to keep the user's report across the reload. If the new list has it, the sheet
            // already shows it and needs no loading; if not, the index becomes -1 and the sheet is
            // emptied.
            const int again = cbReport->findText(previous);
            cbReport->blockSignals(true);
            cbReport->setCurrentIndex(again);
            cbReport->blockSignals(false);
            if (again < 0)
                ResetSheet();
            UpdateQueryButtons();
        }
    }
    tvQryUnitClick();
}

// Refills the tree for a unit code and the ticked provinces, then goes back to the unit in the
// field if units were found. Otherwise the root is selected; FUnitId keeps its old value then, but
// QueryTarget ignores it while the root is current.
void TFrmQueryM::RebuildUnitTree(const QString &unitCode)
{
    try {
        const TcbData *report = CurrentReport();
        FillUnitTree(UnitTreeSQL(unitCode, report ? report->UnitType : QStringLiteral("0"),
                                 cbProvince->isVisible() ? cbProvince->checkedItems() : QStringList(),
                                 FSession.Year));
    } catch (const AppError &failure) {
        ShowError(kTreeFailed, failure.message());
        return;
    }
    if (!edtUnit->text().isEmpty() && NodeCount(tvQryUnit) >= 2) {
        SelectNodeWithText(edtUnit->text());
        tvQryUnitClick();
    } else {
        tvQryUnit->setCurrentItem(tvQryUnit->topLevelItem(0));
    }
}

// Closing the list without a change keeps the tree and the user's place in it. Only a text that
// differs from the one last used causes a rebuild.
void TFrmQueryM::cbProvincePropertiesCloseUp()
{
    if (!cbProvince->isVisible() || cbProvince->text() == FLastProvinces)
        return;
    RebuildUnitTree(SimpleUnitCode());
    FLastProvinces = cbProvince->text();
}

// Remembers the id of the current unit and whether it has children, for QueryTarget. The root or
// an empty selection leaves the earlier values alone. Also called after each selection made in
// code that should count as a click.
void TFrmQueryM::tvQryUnitClick()
{
    const QTreeWidgetItem *node = tvQryUnit->currentItem();
    if (!node || !node->parent())
        return;
    if (const TNodeData *data = NodeData(node)) {
        FUnitId = data->Value(kNodeId);
        FUnitIsLeaf = node->childCount() == 0;
    }
}

// Each switch drops the figures on screen. The advanced tab starts with a fresh list of
// definitions and none selected; the simple tab gets its current report's empty layout back.
void TFrmQueryM::pgSetQueryChange()
{
    if (!IsSimpleTab()) {
        ResetSheet();
        LoadSavedQueryNames();
        // The list was filled with signals blocked and ends at index -1, so this call clears the
        // old conditions and hides the tree.
        cbSelConChange();
    } else {
        // A definition or the wizard may have left the window in the other budget type, while the
        // simple tab's reports belong to the session's.
        FBudgetType = FSession.BudgetType;
        if (CurrentReport())
            cbReportChange();
        else
            ResetSheet();
    }
    UpdateQueryButtons();
    ShowQueryStatus(false);
}

void TFrmQueryM::LoadSavedQueryNames()
{
    cbSelCon->blockSignals(true);
    cbSelCon->clear();
    try {
        // The leading colons select the free function; the method of the same name would hide it.
        FDefinitions = ::LoadSavedQueryNames(FSession);
    } catch (const AppError &failure) {
        FDefinitions.clear();
        ShowSqlFailure(failure);
    }
    for (const TcbSelCon &definition : FDefinitions)
        cbSelCon->addItem(definition.SearchName);
    cbSelCon->setCurrentIndex(-1);
    cbSelCon->blockSignals(false);
}

// Prepares the window for the chosen definition without running it. One with its own result
// columns needs no units, so the tree is hidden; any other loads its conditions and shows the
// units they select. A definition that can't be used leaves its reason in FConditionProblem, which
// CanRunQuery repeats.
void TFrmQueryM::cbSelConChange()
{
    FConditions.clear();
    FConditionProblem.clear();
    const TcbSelCon *definition = CurrentDefinition();
    if (!definition) {
        edtReport->clear();
        tvQryUnit->hide();
        UpdateQueryButtons();
        ShowQueryStatus(false);
        return;
    }
    // Choosing a saved definition ends the state in which the wizard's unsaved query is on show.
    FSelectionValid = true;
    edtReport->setText(definition->ReportText);
    // Set before ShowConditionUnits, which reads the report and the units through QueryDb.
    FBudgetType = BudgetTypeFromStored(definition->BudgetType);
    if (definition->IfSpecifyResultCol != 0) {
        tvQryUnit->hide();
        ResetSheet();
    } else {
        TQueryConditions conditions;
        try {
            conditions = LoadSavedConditionRows(FSession, definition->Id.toInt());
        } catch (const AppError &failure) {
            FConditionProblem = failure.message();
        }
        if (FConditionProblem.isEmpty())
            ShowConditionUnits(definition->ReportId, conditions);
        else
            ShowInfo(FConditionProblem);
    }
    UpdateQueryButtons();
    ShowQueryStatus(false);
}

// Loads the report's layout and fills the tree with the units that meet the conditions.
// FBudgetType must already be that of the definition. The conditions are kept in FConditions so
// that QueryTarget can pass them on with the selected unit.
void TFrmQueryM::ShowConditionUnits(const QString &reportId, const TQueryConditions &conditions)
{
    try {
        const std::optional<TcbData> report = ReadQueryReport(QueryDb(), reportId);
        if (!report)
            throw AppError(QStringLiteral("查询条件的报表不存在！"));
        FSheet->LoadSelectedReport(*report, QueryDb(), StoredBudgetType(FBudgetType));
        tvQryUnit->show();
        FConditions = conditions;
        FillUnitTree(ResultUnitTreeSQL(QueryDb(), FConditions, report->Id.toInt(), report->RepType.toInt(),
                                       report->UnitType, report->TableName, FSession.Year));
        QTreeWidgetItem *root = tvQryUnit->topLevelItem(0);
        // Starts on the first unit, not the root, because CanRunQuery refuses the root on this
        // tab. Without units the root is taken, or nothing if the tree is empty.
        tvQryUnit->setCurrentItem(root && root->childCount() > 0 ? root->child(0) : root);
        tvQryUnitClick();
    } catch (const AppError &failure) {
        // The definition cannot run; the query button says why again.
        FConditionProblem = failure.message();
        FConditions.clear();
        ClearTreeData(tvQryUnit);
        tvQryUnit->clear();
        ShowInfo(FConditionProblem);
    }
}

// The query is run before this method returns, so it may capture the caller's locals by reference.
// It should report failure as AppError, the one exception turned into a message here. The window
// stays disabled meanwhile, so its buttons can't start a second run.
void TFrmQueryM::ShowResultTable(const std::function<TResultTable()> &query)
{
    TCell5 &cell = *CellQueryM->cell();
    setEnabled(false);
    ResetSheet();
    QString failure;
    {
        TProgressGuard progress(QStringLiteral("正在查询数据......"));
        try {
            const TResultTable table = query();
            ShowResultInCell(cell, table);
            ShowQueryStatus(true, table.Rows.size());
        } catch (const AppError &error) {
            ResetSheet();
            failure = QStringLiteral("查询失败！") + u'\n' + error.message();
        }
    }
    // Told once the wait box is gone, where the box's OK can be reached.
    if (!failure.isEmpty())
        ShowError(failure);
    // Applied after success and failure alike, so an emptied sheet ends up read-only too.
    cell.CellMethod232(0, 0);
    cell.CellMethod257(1, 1);
    cell.CellMethod255(1, 1);
    cell.SetSheetEditMode(cell.GetCurrentSheet(), 2);
    cell.SetNumCellColor(0);
    cell.SetWorkbookReadonly(true);
    cell.RedrawAll();
    setEnabled(true);
}

// The wizard calls this while its own dialog is still running. A query with result cells is run at
// once; for one without, only the report and its units are shown, and the user starts the query
// from the tree.
void TFrmQueryM::RunGuideQuery(const TGuideRun &run)
{
    FBudgetType = BudgetTypeFromStored(run.BudgetType);
    // Lets CanRunQuery accept the shown tree although no saved definition is selected.
    FSelectionValid = false;
    FConditions.clear();
    FConditionProblem.clear();
    ResetSheet();
    if (!run.WithResultCells) {
        ShowConditionUnits(run.ReportId, run.Conditions);
        ShowQueryStatus(false);
        return;
    }
    tvQryUnit->hide();
    ShowResultTable([this, &run] { return RunResultQuery(FSession, run.Query); });
}

void TFrmQueryM::UpdateQueryButtons()
{
    const bool simple = IsSimpleTab();
    // The wizard builds definitions for the saved-query page only.
    tBtnGuide->setEnabled(!simple);
    bool canQuery = true;
    if (simple) {
        // For final accounts the tree is shown at all times on this tab; for the budget type only
        // once a unit is in the field.
        tvQryUnit->setVisible(FBudgetType == TBudgetType::FinalAccounts || !edtUnit->text().isEmpty());
        // On the simple tab an empty report list disables all four buttons. On the advanced tab
        // they stay enabled and explain themselves when clicked.
        canQuery = cbReport->count() >= 1;
    }
    for (QToolButton *button : {tBtnQuery, tBtnExpExl, tBtnPreview, tbPrint})
        button->setEnabled(canQuery);
    CellQueryM->cell()->SetSheetEditMode(CellQueryM->cell()->GetCurrentSheet(), 2);
    CellQueryM->cell()->SetWorkbookReadonly(true);
}

// Builds texts such as "当前功能:数据查询  查询记录数：12"; without a count the part after the title is dropped.
// Does nothing when there is no main window link.
void TFrmQueryM::ShowQueryStatus(bool withCount, int count)
{
    if (TMainWindowLink *link = MainWindowLink())
        link->SetFeatureStatus(
            kFeature + windowTitle() +
            (withCount ? QStringLiteral("  查询记录数：") + QString::number(count) : QString()));
}

// Stops at the first unmet condition and tells the user which one. The report's properties come
// from the sheet, that is, from the layout last loaded, not from the combo box.
bool TFrmQueryM::CanRunQuery()
{
    const QTreeWidgetItem *node = tvQryUnit->currentItem();
    const bool root = RootSelected();
    const bool nonLeaf = root || (node && node->childCount() > 0);
    const TcbData &report = FSheet->Report;
    const bool inputList = report.RepType == QStringLiteral("1") && report.AdaptScope == QStringLiteral("0");
    if (IsSimpleTab()) {
        // With the province box visible, the unit may be left empty and the root may then be
        // queried. Without it, both a unit and a node below the root are required.
        if (cbProvince->isVisible()) {
            if (!CurrentReport()) {
                ShowInfo(QStringLiteral("请选择报表！"));
                return false;
            }
            if (!edtUnit->text().isEmpty() && root) {
                ShowInfo(QStringLiteral("不能选择根节点！"));
                return false;
            }
        } else {
            if (!CurrentReport() || edtUnit->text().isEmpty()) {
                ShowInfo(QStringLiteral("请选择报表和预算单位！"));
                return false;
            }
            if (root) {
                ShowInfo(QStringLiteral("不能选择根节点！"));
                return false;
            }
        }
        if (NodeCount(tvQryUnit) < 2) {
            ShowInfo(QStringLiteral("无选择的单位！"));
            return false;
        }
        // With RepType "1" the root is refused in any case. A parent unit is refused only if
        // AdaptScope is "0"; with another scope it passes.
        if (report.RepType == QStringLiteral("1") && nonLeaf && (inputList || root)) {
            ShowInfo(QStringLiteral("请选择叶节点！"));
            return false;
        }
        return true;
    }
    // What the wizard ran without saving is queried from its unit tree.
    const bool unsavedShown = tvQryUnit->isVisible() && !FSelectionValid;
    if ((!CurrentDefinition() || edtReport->text().isEmpty()) && !unsavedShown) {
        ShowInfo(QStringLiteral("请选择查询条件或使用查询向导！"));
        return false;
    }
    if (!FConditionProblem.isEmpty()) {
        ShowInfo(FConditionProblem);
        return false;
    }
    // Such a definition runs without a unit, so the tree checks below don't apply to it.
    if (const TcbSelCon *definition = CurrentDefinition(); definition && definition->IfSpecifyResultCol != 0)
        return true;
    if (NodeCount(tvQryUnit) < 2) {
        ShowInfo(QStringLiteral("无选择的单位！"));
        return false;
    }
    if (root) {
        ShowInfo(QStringLiteral("不能选择根节点！"));
        return false;
    }
    // Stricter than the simple tab: with RepType "1" a parent unit is refused whatever its
    // AdaptScope.
    if (report.RepType == QStringLiteral("1") && nonLeaf) {
        ShowInfo(QStringLiteral("请选择叶节点！"));
        return false;
    }
    return true;
}

// Turns the current selection into the query's input and assumes CanRunQuery has accepted it. A
// selected unit gives its id and one code; the root gives the codes of its direct children and no
// id.
TQueryTarget TFrmQueryM::QueryTarget() const
{
    TQueryTarget target;
    const QTreeWidgetItem *node = tvQryUnit->currentItem();
    if (!RootSelected()) {
        target.UnitId = FUnitId;
        target.UnitIsLeaf = FUnitIsLeaf;
        QString code = NodeData(node) ? NodeData(node)->Value(kNodeUnitCode).trimmed() : QString();
        // An ancestor of the unit chosen in the picker stands for that unit's subtree.
        if (IsSimpleTab() && !FUnitIsLeaf && SimpleUnitCode().size() > code.size())
            code = SimpleUnitCode();
        target.Codes = {code};
    } else if (const QTreeWidgetItem *top = tvQryUnit->topLevelItem(0)) {
        for (int i = 0; i < top->childCount(); ++i)
            if (const TNodeData *data = NodeData(top->child(i)))
                target.Codes << data->Value(kNodeUnitCode).trimmed();
    }
    if (IsSimpleTab() && cbProvince->isVisible())
        target.Provinces = cbProvince->checkedItems();
    if (!IsSimpleTab())
        target.Conditions = FConditions;
    return target;
}

// Serves the query button, a double click in the tree and the wizard's request to run. Definitions
// with result columns go through ShowResultTable; the rest fills the report layout already in the
// sheet.
void TFrmQueryM::tBtnQueryClick()
{
    if (!CanRunQuery())
        return;
    // On the simple tab a definition still selected on the other tab must not be run.
    const TcbSelCon *definition = IsSimpleTab() ? nullptr : CurrentDefinition();
    if (definition && definition->IfSpecifyResultCol != 0) {
        const int id = definition->Id.toInt();
        ShowResultTable([this, id] { return RunResultQuery(FSession, SavedResultQuery(FSession, id)); });
        return;
    }
    setEnabled(false);
    QString failure;
    {
        TProgressGuard progress(QStringLiteral("正在查询数据......"));
        try {
            FSheet->RunReportSheetQuery(QueryTarget(), FSession.Year);
            ShowQueryStatus(true, FSheet->FResultRows);
        } catch (const AppError &error) {
            failure = QStringLiteral("查询数据失败！请稍后再试。") + u'\n' + error.message();
        }
    }
    // Shown after the block has ended the progress display, so the message isn't covered by it.
    if (!failure.isEmpty())
        ShowError(failure);
    setEnabled(true);
}

// Exports what the sheet holds now and runs no query. On the simple tab a unit is required even
// where a query may go without one. The tree is checked only while visible, since result tables
// hide it.
void TFrmQueryM::tBtnExpExlClick()
{
    TCell5 &cell = *CellQueryM->cell();
    const bool simple = IsSimpleTab();
    if (simple && (!CurrentReport() || edtUnit->text().isEmpty())) {
        ShowInfo(QStringLiteral("请预算单位和选择报表！"));
        return;
    }
    if (tvQryUnit->isVisible() && NodeCount(tvQryUnit) < 2) {
        ShowInfo(QStringLiteral("无导出的数据！"));
        return;
    }
    if (tvQryUnit->isVisible() && RootSelected()) {
        ShowInfo(QStringLiteral("请选择要导出的单位！"));
        return;
    }
    if (cell.GetRowCount() < 2) {
        ShowInfo(QStringLiteral("无数据导出！"));
        return;
    }
    const QTreeWidgetItem *node = tvQryUnit->currentItem();
    // Proposes unit and report, such as "101 Office_Report", or on the advanced tab the
    // definition's name and its report.
    const QString proposed = simple ? (node ? node->text(0) : QString()) + u'_' + cbReport->currentText()
                                    : cbSelCon->currentText() + u'_' + edtReport->text();
    setEnabled(false);
    const QString file = AskExcelExportFile(this, proposed);
    if (!file.isEmpty() && (!QFileInfo::exists(file) ||
                            AskYesNo(QStringLiteral("该文件已经存在是否覆盖？"), QStringLiteral("提示")))) {
        // Keeps the on-screen shade of read-only cells out of the exported file. The colour is set
        // again at the end, also after a cancelled dialog.
        cell.SetRdonlyCellColor(kWhite);
        int written = 0;
        QString failure;
        {
            TProgressGuard progress(QStringLiteral("正在导出数据......"));
            written = sheet::ExportSheetExcel(cell, file, cell.GetCurrentSheet(), &failure);
        }
        if (written > 0)
            ShowInfo(QStringLiteral("Excel导出成功！"));
        else
            ShowError(QStringLiteral("Excel导出失败！") + u'\n' + failure);
    }
    setEnabled(true);
    cell.SetRdonlyCellColor(tvQryUnit->isVisible() ? kReadOnlyCellColor : kWhite);
}

// Shows the preview on white cells and then restores the screen colour. Report layouts get the
// read-only shade back; a result table, known by the hidden tree on the advanced tab, stays white.
void TFrmQueryM::tBtnPreviewClick()
{
    TCell5 &cell = *CellQueryM->cell();
    cell.SetRdonlyCellColor(kWhite);
    cell.PrintPreview(0, cell.GetCurrentSheet());
    cell.SetRdonlyCellColor(IsSimpleTab() || tvQryUnit->isVisible() ? kReadOnlyCellColor : kWhite);
}

// Switches colours the same way as the preview, around the print call.
void TFrmQueryM::tbPrintClick()
{
    TCell5 &cell = *CellQueryM->cell();
    cell.SetRdonlyCellColor(kWhite);
    cell.PrintSheet(1, cell.GetCurrentSheet());
    cell.SetRdonlyCellColor(IsSimpleTab() || tvQryUnit->isVisible() ? kReadOnlyCellColor : kWhite);
}

// The wizard works on a copy of the definitions, which replaces FDefinitions only if it was
// accepted or asks for a refill. RunGuideQuery may be called back before ShowQueryGuide returns,
// so the sheet and tree can already show an unsaved query by then.
void TFrmQueryM::tBtnGuideClick()
{
    bool selectionValid = true;
    int runQuery = 0;
    bool refill = false;
    TQueryGuideList list{FDefinitions, cbSelCon->currentIndex()};
    // The wizard reads its reports in the budget type it shows; the lists on
    // screen stay in the window's own.
    int guideBudgetType = StoredBudgetType(FBudgetType);
    const bool accepted = ShowQueryGuide(FSession, list, selectionValid, runQuery, guideBudgetType, &refill,
                                         this, [this](const TGuideRun &run) { RunGuideQuery(run); });
    // What the wizard ran stays in its budget type until another choice.
    if (!selectionValid)
        FBudgetType = BudgetTypeFromStored(guideBudgetType);
    if (accepted || refill) {
        FDefinitions = list.Definitions;
        cbSelCon->blockSignals(true);
        cbSelCon->clear();
        for (const TcbSelCon &definition : std::as_const(FDefinitions))
            cbSelCon->addItem(definition.SearchName);
        cbSelCon->setCurrentIndex(list.Index);
        cbSelCon->blockSignals(false);
        // Called by hand because the signals were blocked, and because an unchanged index would
        // emit none. It must come before the run below, which relies on the definition it
        // prepares.
        cbSelConChange();
        if (accepted && runQuery == 1)
            tBtnQueryClick();
    }
    // Comes after cbSelConChange, which sets the flag to true for a chosen definition and would
    // overwrite the wizard's answer.
    FSelectionValid = selectionValid;
    if (!selectionValid) {
        // Deselects without a signal. Otherwise cbSelConChange would clear the conditions and hide
        // the tree that the unsaved query needs.
        cbSelCon->blockSignals(true);
        cbSelCon->setCurrentIndex(-1);
        cbSelCon->blockSignals(false);
        edtReport->clear();
    }
}
