/*
 * Runs the window where a unit's report sheets are entered or, with FSumMode 1, shown as read-only
 * sums. Choosing a unit rebuilds the report tree and a workbook with one sheet per report;
 * selecting a tree node loads that sheet or restores it. FSheet holds the state all handlers
 * share: unit, report, row bounds and FEditState. Edit, insert and append open rows, save audits
 * them, writes them and reads them back, and SetButtonState returns the window to browsing.
 * Handlers catch AppError and turn it into a message, usually once the progress box is gone.
 */
#include "entry/UntBuildReport.h"

#include "core/FieldTypes.h"
#include "core/ReferenceData.h"
#include "core/TreeBuilderWidget.h"
#include "core/UntShowProgress.h"
#include "core/Vocabulary.h"
#include "entry/RowEditing.h"
#include "entry/SaveData.h"
#include "entry/SheetAudit.h"
#include "entry/Summary.h"
#include "entry/UntUpdateRow.h"
#include "platform/AppError.h"
#include "platform/Messages.h"
#include "platform/UntReadOnlyField.h"
#include "platform/sheet/SheetWidget.h"
#include "platform/sheet/TCell5.h"
#include "units/UntSelUnit.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <chrono>

namespace
{
const QString kLoadError = QStringLiteral("报表信息错误！请稍后再试。");
// How long a save runs before its progress box is worth showing.
constexpr std::chrono::milliseconds kSaveProgressDelay{400};

TEntryUnit EntryUnit(const TUnitChoice &unit)
{
    return {QString::number(unit.Id), unit.Code, unit.Name, unit.TypeCode, unit.AtBJ};
}

// Offers single leaf units, so the first entry is the whole answer. Nothing is returned when the
// picker gives no choice.
std::optional<TEntryUnit> ChooseEntryUnit(const TSession &session)
{
    const std::optional<TUnitChoices> chosen = RunUnitPicker(
        session,
        {.SelectScope = QStringLiteral("Leaf"), .SingleSelect = 1, .TreeKind = 1, .CheckUnitInfo = 1});
    if (!chosen)
        return std::nullopt;
    return EntryUnit(chosen->constFirst());
}

// The sheet keeps a summary's units as their ids and codes, in the order
// they were ticked.
QList<qint64> UnitIds(const TUnitChoices &units)
{
    QList<qint64> ids;
    for (const TUnitChoice &unit : units)
        ids << unit.Id;
    return ids;
}

// Keeps the order of UnitIds, so index i of both lists is the same unit. chooseSummaryUnits
// compares this list to see whether the choice has changed.
QStringList UnitCodes(const TUnitChoices &units)
{
    QStringList codes;
    for (const TUnitChoice &unit : units)
        codes << unit.Code;
    return codes;
}

QString JoinedNames(const TUnitChoices &units)
{
    QStringList names;
    for (const TUnitChoice &unit : units)
        names << unit.Name;
    return names.join(u',');
}
} // namespace

// Kept in a replaceable function object, so another way of choosing a unit can be put in its
// place. edtUnitDblClick does nothing while it is empty.
std::function<std::optional<TEntryUnit>(const TSession &)> TfrmBuildReport::ChooseUnit = ChooseEntryUnit;

// The window passes itself while it is still being constructed, so the reference may only be
// stored here, not used.
TBuildReportSheet::TBuildReportSheet(TCell5 &cell, const TSession &session, const TfrmBuildReport &window)
    : TEntrySheet(cell, session), FWindow(window)
{
}

int TBuildReportSheet::ReportNodeCount() const
{
    return FWindow.ReportNodeCount();
}

// The index counts from 1, as in the window's method of the same name.
const TNodeData *TBuildReportSheet::ReportNode(int index) const
{
    return FWindow.ReportNode(index);
}

// FSheet binds to the cell model of FSheetView, so the view has to be initialised first. Members
// are initialised in the order they are declared in the class, not in the order of this list; keep
// the declarations in step.
TfrmBuildReport::TfrmBuildReport(const TSession &session, QWidget *owner, int sumMode)
    : TFrmParentshow(owner), FSession(session), FSheetView(new SheetWidget(static_cast<QWidget *>(nullptr))),
      FSheet(*FSheetView->cell(), session, *this)
{
    setObjectName(QStringLiteral("frmBuildReport"));
    FSheet.FSumMode = sumMode;
    setWindowTitle(FSheet.FSumMode == 1 ? QStringLiteral("数据汇总") : QStringLiteral("数据录入"));

    struct ButtonSpec {
        QToolButton **button;
        const char *name;
        QString caption, hint;
    };
    // The order of the rows is the order on the tool bar. A new button needs a row here, a
    // connection further down, and a place in the branches of SetButtonState.
    const ButtonSpec specs[] = {
        {&tbEdit, "tbEdit", QStringLiteral("编辑"), QStringLiteral("选择数据区数据编辑")},
        {&tbInsert, "tbInsert", QStringLiteral("插入行"), QStringLiteral("在数据区选择的行前插入行")},
        {&tbAppend, "tbAppend", QStringLiteral("追加行"), QStringLiteral("在数据区的末尾增加行")},
        {&tbDelete, "tbDelete", QStringLiteral("删除行"), QStringLiteral("删除数据区选中的行")},
        {&tbCopy, "tbCopy", QStringLiteral("复制"), QStringLiteral("复制选中区域的数据")},
        {&tbPaste, "tbPaste", QStringLiteral("粘贴"), QStringLiteral("粘贴数据到选中的区域")},
        {&tbSave, "tbSave", QStringLiteral("保存"), QStringLiteral("审核并保存数据")},
        {&tbCancel, "tbCancel", QStringLiteral("撤销"), QStringLiteral("撤销编辑、插入行和追加行操作")},
        {&tbCheck, "tbCheck", QStringLiteral("审核"), QStringLiteral("审核数据的合法性")},
        {&tbRefresh, "tbRefresh", QStringLiteral("刷新"), QStringLiteral("刷新当前报表数据")},
        {&tbClear, "tbClear", QStringLiteral("清空数据"),
         QStringLiteral("清空当前单位当前年度当前报表类型的所有报表的数据")},
        {&tbInImport, "tbInImport", QStringLiteral("导入内部数据"), QStringLiteral("导入本系统往年数据")},
        {&tbInImportConfig, "tbInImportConfig", QStringLiteral("导入设置"), QString()},
        {&tbOutImport, "tbOutImport", QStringLiteral("导入2007年预算数据"),
         QStringLiteral("导入上年的基本数据")},
        {&tbExpExcel, "tbExpExcel", QStringLiteral("导出Excel"),
         QStringLiteral("将当前报表的数据导成Excel文件")},
        {&tbFind, "tbFind", QStringLiteral("查找"), QString()},
        {&tbAutoCol, "tbAutoCol", QStringLiteral("最适合列宽"), QString()},
        {&tbPriview, "tbPriview", QStringLiteral("预览"), QString()},
        {&tbPrint, "tbPrint", QStringLiteral("打印"), QString()},
    };
    for (const ButtonSpec &s : specs) {
        *s.button = AddToolButton(QString::fromLatin1(s.name), s.caption);
        (*s.button)->setToolTip(s.hint);
        // The bar only appends, so a separator is added right after the button it follows and
        // moves along when that row of the table is moved.
        if (s.button == &tbCancel)
            ToolButton6 = ToolBar1->addSeparator();
        if (s.button == &tbClear)
            ToolButton9 = ToolBar1->addSeparator();
        if (s.button == &tbOutImport)
            ToolButton11 = ToolBar1->addSeparator();
    }
    ToolButton13 = ToolBar1->addSeparator();
    for (const QAction *a : {ToolButton6, ToolButton9, ToolButton11, ToolButton13})
        const_cast<QAction *>(a)->setObjectName(QStringLiteral("ToolButton%1")
                                                    .arg(a == ToolButton6    ? 6
                                                         : a == ToolButton9  ? 9
                                                         : a == ToolButton11 ? 11
                                                                             : 13));

    auto *splitter = new QSplitter(Qt::Horizontal, ClientArea());
    ClientLayout()->addWidget(splitter);
    auto *left = new QWidget(splitter);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    GroupBox1 = new QGroupBox(QStringLiteral("预算单位"), left);
    auto *unitLayout = new QHBoxLayout(GroupBox1);
    edtUnit = new QLineEdit(GroupBox1);
    edtUnit->setObjectName(QStringLiteral("edtUnit"));
    SetFieldReadOnly(edtUnit);
    // The field is read-only, and QLineEdit has no signal for a double click, so eventFilter
    // catches it and opens the unit picker, as BitBtn1 does.
    edtUnit->installEventFilter(this);
    BitBtn1 = new QToolButton(GroupBox1);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setText(QStringLiteral("..."));
    unitLayout->addWidget(edtUnit);
    unitLayout->addWidget(BitBtn1);
    leftLayout->addWidget(GroupBox1);
    tvReport = new QTreeWidget(left);
    tvReport->setObjectName(QStringLiteral("tvReport"));
    tvReport->setHeaderHidden(true);
    leftLayout->addWidget(tvReport);

    PageControl1 = new QTabWidget(splitter);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    // CllReport and FSheetView are one widget. It was created without a parent; adding it as a
    // page hands it to the tab widget.
    CllReport = FSheetView;
    CllReport->setObjectName(QStringLiteral("CllReport"));
    // The report tree decides which sheet is shown. A click on the workbook's own tabs would
    // change the sheet without passing tvReportChange, leaving FSheet describing another report.
    CllReport->sheetTabs()->hide();
    PageControl1->addTab(CllReport, QString());
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({220, 800});

    PopupMenu1 = new QMenu(this);
    NCopy = PopupMenu1->addAction(QStringLiteral("复制"));
    NCopy->setObjectName(QStringLiteral("NCopy"));
    NCopy->setShortcut(QKeySequence(QStringLiteral("Ctrl+C")));
    NPaste = PopupMenu1->addAction(QStringLiteral("粘贴"));
    NPaste->setObjectName(QStringLiteral("NPaste"));
    NPaste->setShortcut(QKeySequence(QStringLiteral("Ctrl+V")));
    CllReport->SetPopupMenu(PopupMenu1);
    connect(NCopy, &QAction::triggered, this, [this] { CopySelection(); });
    connect(NPaste, &QAction::triggered, this, &TfrmBuildReport::tbPasteClick);

    attachEditFinish(true);
    CllReport->OnKeyDown = [this](int &key, Qt::KeyboardModifiers shift) { CllReportKeyDown(key, shift); };
    CllReport->OnSelChanged = [this](int col, int row) { CllReportSelChanged(col, row); };
    CllReport->OnMouseRClick = [this](int col, int row) { CllReportMouseRClick(col, row); };
    CllReport->OnAllowInputFormula = [this](int col, int row, int &approve) {
        // Typed formulas are refused: the text stays as typed.
        Q_UNUSED(col);
        Q_UNUSED(row);
        approve = 0;
    };
    CllReport->OnAllowEditSheetLabel = [](int, int &approve) { approve = 0; };

    // The close button asks before unsaved entries go.
    disconnect(tBtnClose, nullptr, this, nullptr);
    connect(tBtnClose, &QToolButton::clicked, this, &TfrmBuildReport::tBtnCloseClick);
    connect(tbEdit, &QToolButton::clicked, this, &TfrmBuildReport::tbEditClick);
    connect(tbSave, &QToolButton::clicked, this, &TfrmBuildReport::tbSaveClick);
    connect(tbCancel, &QToolButton::clicked, this, &TfrmBuildReport::tbCancelClick);
    connect(tbRefresh, &QToolButton::clicked, this, &TfrmBuildReport::tbRefreshClick);
    connect(tbCheck, &QToolButton::clicked, this, &TfrmBuildReport::tbCheckClick);
    connect(tbCopy, &QToolButton::clicked, this, &TfrmBuildReport::tbCopyClick);
    connect(tbPaste, &QToolButton::clicked, this, &TfrmBuildReport::tbPasteClick);
    connect(tbClear, &QToolButton::clicked, this, &TfrmBuildReport::tbClearClick);
    connect(tbAutoCol, &QToolButton::clicked, this, &TfrmBuildReport::tbAutoColClick);
    connect(tbFind, &QToolButton::clicked, this, &TfrmBuildReport::tbFindClick);
    connect(tbInsert, &QToolButton::clicked, this, &TfrmBuildReport::tbInsertClick);
    connect(tbAppend, &QToolButton::clicked, this, &TfrmBuildReport::tbAppendClick);
    connect(tbDelete, &QToolButton::clicked, this, &TfrmBuildReport::tbDeleteClick);
    connect(tbPriview, &QToolButton::clicked, this, &TfrmBuildReport::tbPriviewClick);
    connect(tbPrint, &QToolButton::clicked, this, &TfrmBuildReport::tbPrintClick);
    connect(tbExpExcel, &QToolButton::clicked, this, &TfrmBuildReport::tbExpExcelClick);
    connect(tbInImport, &QToolButton::clicked, this, &TfrmBuildReport::tbInImportClick);
    connect(tbInImportConfig, &QToolButton::clicked, this, &TfrmBuildReport::tbInImportConfigClick);
    connect(tbOutImport, &QToolButton::clicked, this, &TfrmBuildReport::tbOutImportClick);
    connect(BitBtn1, &QToolButton::clicked, this, &TfrmBuildReport::edtUnitDblClick);
    connect(tvReport, &QTreeWidget::currentItemChanged, this, &TfrmBuildReport::onCurrentItemChanged);
}

TfrmBuildReport::~TfrmBuildReport() = default;

// Qt sends a show event each time the window appears again, for instance after being hidden.
// FShown makes the opening, which loads data and selects a report, happen only the first time.
void TfrmBuildReport::showEvent(QShowEvent *event)
{
    TFrmParentshow::showEvent(event);
    if (!FShown) {
        FShown = true;
        FormShow();
    }
}

// Returning true ends the event here, so the line edit does not go on to select a word.
bool TfrmBuildReport::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edtUnit && event->type() == QEvent::MouseButtonDblClick) {
        edtUnitDblClick();
        return true;
    }
    return TFrmParentshow::eventFilter(watched, event);
}

// ---- opening ---------------------------------------------------------------

void TfrmBuildReport::setUnitText()
{
    // A summary covers several units and shows their joined names without codes. Only data entry
    // also names its unit in the main window's status line. The tool tip repeats the text for
    // names longer than the field.
    edtUnit->setText(FSheet.FSumMode == 1 ? FSheet.FUnitName : FSheet.UnitCode() + u' ' + FSheet.FUnitName);
    edtUnit->setToolTip(edtUnit->text());
    if (auto *link = MainWindowLink(); link && FSheet.FSumMode == 0)
        link->SetFeatureStatus(QStringLiteral("当前功能:") + windowTitle() + QStringLiteral(" [") +
                               FSheet.FUnitName + u']');
}

void TfrmBuildReport::FormShow()
{
    // Waiting paint events run first, so the window is on screen before the loading below holds
    // the thread.
    QApplication::processEvents();
    FSheet.FUnitIds.clear();
    FSheet.FUnitCodes.clear();
    FSheet.FUnitType.clear();
    FSheet.FColumns.clear();
    FSheet.FSheets.clear();
    // A summary takes all chosen units. Data entry takes one: FPickedUnit when set, otherwise the
    // first of FChosenUnits. With neither, the unit stays empty and no unit record is read.
    if (FSheet.FSumMode == 1) {
        FSheet.FUnitIds = UnitIds(FChosenUnits);
        FSheet.FUnitCodes = UnitCodes(FChosenUnits);
        FSheet.FUnitName = JoinedNames(FChosenUnits);
    } else if (FPickedUnit) {
        FSheet.SelectUnit(*FPickedUnit);
    } else if (!FChosenUnits.isEmpty()) {
        FSheet.SelectUnit(EntryUnit(FChosenUnits.constFirst()));
    }
    setUnitText();
    FSheet.FStartRow = FSheet.FRowCount = 0;
    // The unit's record is read before the tree is built, because the tree's filter goes by
    // FUnitType and FUnitAtBJ. A failure is shown, and the window opens all the same.
    if (FSheet.FSumMode == 0 && !FSheet.FUnitIds.isEmpty()) {
        try {
            FSheet.ReadUnitRecord();
        } catch (const AppError &e) {
            ShowError(kLoadError, e.message());
        }
    }
    LoadReportTree();
    FSheet.FEditState = kBrowsing;
    QTreeWidgetItem *root = tvReport->topLevelItem(0);
    QTreeWidgetItem *target = nullptr;
    if (root) {
        // Opens on the first report whose type is 0, otherwise on the first report, otherwise on
        // the root, which has no sheet.
        for (int i = 0; i < root->childCount() && !target; ++i)
            if (const TNodeData *d = NodeData(root->child(i));
                d && d->Value(kRepNodeRepType).trimmed() == "0")
                target = root->child(i);
        if (!target)
            target = root->childCount() > 0 ? root->child(0) : root;
    }
    selectNode(target);
    SetButtonState();
}

void TfrmBuildReport::LoadReportTree()
{
    // Runs before any sheet of the unit is loaded, so fixed reports are read after their missing
    // rows were created. Summaries skip it, as they do not write. A failure is shown and the tree
    // is still built.
    if (FSheet.FSumMode == 0 && !FSheet.FUnitIds.isEmpty()) {
        try {
            FSheet.CreateMissingFixedRows(FSheet.FDb, FSheet.FYearId, FSheet.UnitId(), FSheet.UnitCode());
        } catch (const AppError &e) {
            ShowError(QStringLiteral("报表信息错误！"), e.message());
        }
    }
    // Clearing and filling the tree can move its current item. With signals on, that would run
    // tvReportChange on nodes about to vanish or for sheets that do not exist yet.
    const QSignalBlocker block(tvReport);
    tvReport->clear();
    try {
        const TReportTreeFilter filter = ReportTreeFilter(FSheet.FYearId, FSheet.FBudgetType, FSheet.FSumMode,
                                                          FSheet.FUnitType, FSheet.FUnitAtBJ);
        TTreeRequest request;
        request.Kind = tkReports;
        request.Where = filter.Where;
        request.Params = filter.Params;
        request.Db = FSheet.FDb;
        request.Year = FSheet.FYear;
        FillTreeFromTable(tvReport, request,
                          FSheet.IsBudgetLogin() ? QStringLiteral("本年度预算表")
                                                 : QStringLiteral("本年度决算表"));
    } catch (const AppError &e) {
        ShowError(kLoadError, e.message());
    }
    tvReport->expandAll();
    FSheet.Cell.ResetWorkbook();
    // Child i of the root and sheet i must stand for the same report; currentSheetIndex and
    // tvReportChange rely on it. The count subtracts the one sheet already there after the reset:
    // 5 reports append 4 sheets, and one report or none appends nothing.
    const int reports = tvReport->topLevelItem(0) ? tvReport->topLevelItem(0)->childCount() : 0;
    if (reports > 1)
        FSheet.Cell.AppendSheet(reports - 1);
    // Fresh states forget what was loaded, so each report is read when it is next shown. The sheet
    // stays hidden until a caller selects a node, which each of them does right after this method.
    FSheet.FSheets = QVector<TSheetState>(FSheet.Cell.GetSheetCount());
    CllReport->hide();
}

void TfrmBuildReport::selectNode(QTreeWidgetItem *item)
{
    if (!item)
        return;
    // Setting an item that is already current emits no signal, so the change is then run by hand;
    // otherwise the sheet would stay hidden or show old contents.
    if (tvReport->currentItem() == item)
        tvReportChange(item);
    else
        tvReport->setCurrentItem(item);
}

const TNodeData *TfrmBuildReport::SelectedReport() const
{
    // The root is only a heading: with it selected, or with nothing selected, there is no report
    // and the result is nullptr.
    QTreeWidgetItem *item = tvReport->currentItem();
    return item && item->parent() ? NodeData(item) : nullptr;
}

int TfrmBuildReport::ReportNodeCount() const
{
    QTreeWidgetItem *root = tvReport->topLevelItem(0);
    return root ? root->childCount() : 0;
}

const TNodeData *TfrmBuildReport::ReportNode(int index) const
{
    QTreeWidgetItem *root = tvReport->topLevelItem(0);
    // Counts from 1, while the tree's children count from 0. Anything outside 1 to the number of
    // reports gives nullptr.
    return root && index >= 1 && index <= root->childCount() ? NodeData(root->child(index - 1)) : nullptr;
}

int TfrmBuildReport::currentSheetIndex() const
{
    // Position among the root's children, which is also the index of the sheet and of its entry in
    // FSheets. -1 when no report is selected.
    QTreeWidgetItem *item = tvReport->currentItem();
    return item && item->parent() ? item->parent()->indexOfChild(item) : -1;
}

// Turns off the controls that could start another command while one is running; the sheet itself
// stays enabled. A caller that passes true must reach the call with false on every way out, or the
// window stays unusable.
void TfrmBuildReport::setWorking(bool working)
{
    tvReport->setEnabled(!working);
    edtUnit->setEnabled(!working);
    BitBtn1->setEnabled(!working);
    ToolBar1->setEnabled(!working);
}

// Qt reports the change after it has happened, but the question must be asked while the old report
// is still current. So the selection is moved back to previous, tvReportChanging asks and stores
// the state, and only on consent does the selection go forward again. The signal blocker and
// FSwitching keep these moves from starting the same handling again. Coming from the root or from
// no selection there is nothing to ask.
void TfrmBuildReport::onCurrentItemChanged(QTreeWidgetItem *current, QTreeWidgetItem *previous)
{
    if (FSwitching)
        return;
    if (previous && previous->parent()) {
        // Leaving a report with unsaved entries asks first; No stays.
        FSwitching = true;
        QTreeWidgetItem *now = current;
        const QSignalBlocker block(tvReport);
        tvReport->setCurrentItem(previous);
        const bool leave = tvReportChanging();
        if (leave)
            tvReport->setCurrentItem(now);
        FSwitching = false;
        if (!leave)
            return;
    }
    tvReportChange(current);
}

// Must run while the report being left is still the current item, since UndoEdit and
// currentSheetIndex work on it. False means the user stays; nothing has been changed then.
bool TfrmBuildReport::tvReportChanging()
{
    if (!SelectedReport())
        return true;
    if (FSheet.FEditState != kBrowsing) {
        if (!AskYesNo(QStringLiteral("数据可能未保存！是否退出该报表？"), kAsk))
            return false;
        // The entries are undone before SaveSheetState below, so that the stored state is that of
        // the sheet without them. SetButtonState then ends the edit.
        UndoEdit();
        SetButtonState();
    }
    // Stored even when nothing was edited: coming back to this report later restores its state
    // from here instead of loading it again.
    FSheet.SaveSheetState(currentSheetIndex());
    return true;
}

// Brings up the sheet of a tree node. SelectReport comes first, as the choices after it go by
// FRepType and the other report fields it sets. The root hides the sheet and only resets the
// buttons.
void TfrmBuildReport::tvReportChange(QTreeWidgetItem *item)
{
    if (!item || !item->parent()) {
        CllReport->hide();
        PageControl1->setTabText(0, QString());
        SetButtonState();
        return;
    }
    const TNodeData *node = NodeData(item);
    if (!node)
        return;
    CllReport->show();
    setWorking(true);
    FSheet.SelectReport(*node);
    PageControl1->setTabText(0, item->text(0));
    {
        TProgressGuard progress(QStringLiteral("正在初始化报表......"));
        const int sheet = item->parent()->indexOfChild(item);
        // The sheet is made current before anything is loaded, because the loaders write to the
        // current sheet.
        FSheet.Cell.SetCurrentSheet(sheet);
        if (sheet < FSheet.FSheets.size() && FSheet.FSheets[sheet].Loaded) {
            // A loaded sheet still has its cells, so only its state and print setup are brought
            // back. The read-only colour is set without a sheet number and therefore has to follow
            // the report type at each change.
            FSheet.RestoreSheetState(sheet);
            FSheet.RestorePrintSetup(sheet);
            FSheet.Cell.SetRdonlyCellColor(FSheet.FRepType == kCoverReport ? 0xFFFFFF : kReadOnlyCellColor);
        } else if (FSheet.FSumMode == 0) {
            LoadUnitData();
        } else {
            ShowReport();
        }
        // Fixed reports are calculated on request: RecalcDependents updates the cells that depend
        // on an input. List reports let the sheet calculate by itself.
        if (FSheet.FSumMode == 0)
            FSheet.Cell.SetCalcManaually(FSheet.FRepType == kFixedReport);
        FSheet.Cell.RedrawAll();
    }
    setWorking(false);
    SetButtonState();
}

bool TfrmBuildReport::LoadUnitData(const QString &sql, const QVariantList &params)
{
    // Turns a load error into a message and a result. Code that must react to the error itself,
    // such as ShowReport, calls FSheet.LoadUnitData directly.
    try {
        FSheet.LoadUnitData(sql, params);
        return true;
    } catch (const AppError &e) {
        ShowError(kLoadError, e.message());
        return false;
    }
}

// ---- buttons ---------------------------------------------------------------

void TfrmBuildReport::SetButtonState()
{
    // This does more than set buttons: it ends any edit by going back to browsing, clears the edit
    // range and, at its end, makes the workbook read-only. It must not be called while entries are
    // to stay open; tbCancelClick checks for that first.
    FSheet.FEditState = kBrowsing;
    FSheet.FEditFirst = FSheet.FEditLast = 0;
    QTreeWidgetItem *root = tvReport->topLevelItem(0);
    // A single report of a type other than 0 is selected when nothing is. The signal of that
    // change loads the sheet and runs this method once inside itself before the lines below
    // continue with the selected report.
    if (root && root->childCount() == 1 && !tvReport->currentItem()) {
        const TNodeData *d = NodeData(root->child(0));
        if (d && d->Value(kRepNodeRepType).trimmed() != "0")
            tvReport->setCurrentItem(root->child(0));
    } else if (root && root->childCount() == 0 && !tvReport->currentItem()) {
        // The root has no sheet to load, so it becomes current without a signal.
        const QSignalBlocker block(tvReport);
        tvReport->setCurrentItem(root);
    }
    // The archive import serves every year after 2007 and takes over the
    // year before.
    tbOutImport->setText(QStringLiteral("导入%1年预算数据").arg(FSession.Year - 1));
    // kind is -1 without a selected report; an empty type would read as 0. Each branch below then
    // sets the tool bar for one kind.
    const TNodeData *node = SelectedReport();
    const int kind = node ? node->Value(kRepNodeRepType).trimmed().toInt() : -1;
    const bool summary = FSheet.FSumMode == 1;
    // Tool items are set through their actions (TFrmParentshow): a hidden
    // widget of a tool bar would be back on screen at the next layout.
    auto set = [](QToolButton *b, bool visible, bool enabled) { SetToolItemState(b, visible, enabled); };
    auto en = [](QToolButton *b, bool enabled) { SetToolItemEnabled(b, enabled); };
    auto vis = [](QToolButton *b, bool visible) { SetToolItemVisible(b, visible); };
    const bool after2007 = FSession.Year > 2007;
    if (summary) {
        // Summary sheets are never edited or saved: the commands that would
        // are off the bar and refuse a click that reaches them all the same.
        for (QToolButton *b : {tbEdit, tbInsert, tbAppend, tbDelete, tbSave, tbCancel, tbCheck, tbInImport,
                               tbInImportConfig, tbOutImport, tbClear, tbPaste})
            set(b, false, false);
        const bool report = kind >= 0;
        for (QToolButton *b : {tbRefresh, tbExpExcel, tbFind, tbPriview, tbPrint})
            en(b, report);
        en(tbAutoCol, report && kind != kCoverReport);
        vis(tbCopy, report);
        en(tbCopy, report && kind != kCoverReport);
        ToolButton6->setVisible(false);
        ToolButton9->setVisible(kind == kCoverReport ? true : false);
        ToolButton11->setVisible(false);
    } else if (kind < 0) {
        for (QToolButton *b : {tbEdit, tbInsert, tbAppend, tbDelete, tbSave, tbCancel, tbCheck, tbRefresh,
                               tbExpExcel, tbAutoCol, tbCopy, tbPaste, tbFind, tbPriview, tbPrint})
            en(b, false);
        set(tbInImport, !after2007, false);
        set(tbInImportConfig, !after2007, false);
        set(tbOutImport, false, after2007);
        vis(tbClear, false);
    } else if (kind == kFixedReport) {
        // The rows of a fixed report come from its template, so inserting, appending and deleting
        // stay off. Save and cancel wait until tbEditClick has opened the cells.
        en(tbEdit, true);
        for (QToolButton *b : {tbInsert, tbAppend, tbDelete, tbSave, tbCancel, tbCopy, tbPaste})
            en(b, false);
        en(tbCheck, true);
        set(tbInImport, FSession.Year <= 2006, false);
        set(tbInImportConfig, FSession.Year <= 2006, false);
        set(tbOutImport, FSession.Year > 2006 && FSession.Year == 2007, false);
        set(tbClear, true, true);
        for (QToolButton *b : {tbRefresh, tbExpExcel, tbAutoCol, tbFind, tbPriview, tbPrint})
            en(b, true);
    } else if (kind == kListReport) {
        en(tbEdit, true);
        // Inserting needs a row to insert before; an empty list can only be appended to.
        en(tbInsert, FSheet.FRowCount > 0);
        en(tbAppend, true);
        en(tbDelete, true);
        en(tbSave, false);
        en(tbCancel, false);
        en(tbCheck, true);
        set(tbInImport, after2007, after2007);
        set(tbInImportConfig, after2007, after2007);
        set(tbOutImport, after2007, after2007);
        set(tbClear, true, true);
        for (QToolButton *b : {tbRefresh, tbExpExcel, tbAutoCol, tbFind, tbPriview, tbPrint})
            en(b, true);
        en(tbCopy, false);
        en(tbPaste, false);
    } else {
        // Covers, and types not handled above, can be refreshed, searched, copied, exported and
        // printed but not edited here.
        for (QToolButton *b : {tbEdit, tbInsert, tbAppend, tbDelete, tbSave, tbCancel, tbCheck, tbInImport,
                               tbInImportConfig, tbOutImport, tbAutoCol, tbPaste})
            en(b, false);
        vis(tbClear, true);
        for (QToolButton *b : {tbRefresh, tbExpExcel, tbCopy, tbFind, tbPriview, tbPrint})
            en(b, true);
    }
    ToolButton13->setVisible(true);
    if (kind == kFixedReport || kind == kListReport) {
        // tbEditClick and rowsAdded switch the sheet to edit mode 1 and lift the read-only state.
        // This line and the last one of the method take both back.
        FSheet.Cell.SetSheetEditMode(-1, 2);
        NCopy->setVisible(true);
        NCopy->setEnabled(true);
        NPaste->setVisible(!summary);
        NPaste->setEnabled(!summary);
    } else if (kind == kCoverReport) {
        NCopy->setVisible(true);
        NCopy->setEnabled(true);
        NPaste->setVisible(false);
        NPaste->setEnabled(false);
    }
    FSheet.Cell.SetWorkbookReadonly(true);
}

// Opens cells for editing: all data rows of a fixed report, or just the selected rows of a list.
// Other report types have nothing to open. The state, the range and the buttons change only after
// the selection has been accepted.
void TfrmBuildReport::tbEditClick()
{
    // Summary sheets are read-only whichever way the command is reached.
    if (FSheet.FSumMode == 1)
        return;
    FSheet.FSelCol1 = FSheet.FSelRow1 = FSheet.FSelCol2 = FSheet.FSelRow2 = 0;
    if (FSheet.FRepType == kFixedReport) {
        FSheet.FEditState = kEditingRows;
        FSheet.FEditFirst = FSheet.FFirstDataRow;
        FSheet.FEditLast = FSheet.FLastDataRow;
    } else if (FSheet.FRepType == kListReport) {
        FSheet.Cell.GetSelectRange(FSheet.FSelCol1, FSheet.FSelRow1, FSheet.FSelCol2, FSheet.FSelRow2);
        // Data rows run from FStartRow to FStartRow + FRowCount - 1. Starting at 5 with 10 rows
        // they are 5 to 14, so a selection that reaches row 15 is refused as a whole, not cut
        // down.
        if (FSheet.FRowCount < 1 || FSheet.FSelRow1 < FSheet.FStartRow ||
            FSheet.FSelRow2 > FSheet.FStartRow + FSheet.FRowCount - 1) {
            ShowInfo(QStringLiteral("请选择数据区进行编辑！"));
            return;
        }
        FSheet.FEditState = kEditingRows;
        FSheet.FEditFirst = FSheet.FSelRow1;
        FSheet.FEditLast = FSheet.FSelRow2;
    } else {
        return;
    }
    // The edit state and range are already set at this point: OpenCellsForEdit takes no arguments
    // and has only FSheet to go by.
    FSheet.Cell.SetWorkbookReadonly(false);
    FSheet.Cell.SetSheetEditMode(-1, 1);
    FSheet.Cell.SetCurCellMoveDir(2);
    FSheet.OpenCellsForEdit();
    for (QToolButton *b : {tbSave, tbCancel, tbCheck, tbCopy, tbPaste})
        SetToolItemEnabled(b, true);
    // Whatever reloads the sheet, moves rows or writes other data stays off until a save or cancel
    // has ended the edit through SetButtonState.
    for (QToolButton *b : {tbInImport, tbInImportConfig, tbOutImport, tbEdit, tbDelete, tbAppend, tbInsert,
                           tbRefresh, tbClear})
        SetToolItemEnabled(b, false);
}

// OnEditFinish is the check a typed value passes when the editor closes. Taking it off lets
// finishPendingEdit close the editor without the check and without its message.
void TfrmBuildReport::attachEditFinish(bool attach)
{
    if (attach)
        CllReport->OnEditFinish = [this](QString &text, int &approve) { CllReportEditFinish(text, approve); };
    else
        CllReport->OnEditFinish = nullptr;
}

// Closes an open editor before a command works on the cells, since the typed text is not in the
// cell until then. With checked the value goes through CllReportEditFinish, and a refusal leaves
// the editor open and gives false. Without it the text is accepted as typed, for callers that
// audit or discard it next; the handler must be attached again afterwards, or later entries would
// go unchecked.
bool TfrmBuildReport::finishPendingEdit(bool checked)
{
    if (!CllReport->editor())
        return true;
    if (!checked)
        attachEditFinish(false);
    CllReport->EndEdit();
    if (!checked)
        attachEditFinish(true);
    FSheet.Cell.RedrawAll();
    return CllReport->editor() == nullptr;
}

bool TfrmBuildReport::CheckData()
{
    return runAudit(false, false);
}

bool TfrmBuildReport::CheckFloatData(bool allRows)
{
    return runAudit(true, allRows);
}

// Copies everything the audit reads into a plain state, so the audit needs the cell model but no
// widgets of this window. True lets the caller go on. It covers a clean audit as well as one with
// possibly identical persons that the user has accepted. An AppError counts as not passed.
bool TfrmBuildReport::runAudit(bool list, bool allRows)
{
    TSheetAuditState state;
    state.UnitId = int(FSheet.UnitId());
    state.UnitCode = FSheet.UnitCode();
    state.UnitName = FSheet.FUnitName;
    state.UnitType = FSheet.FUnitType;
    // The flag is kept as text. Only "True", in any mix of capitals, sets it; an empty or any
    // other text means false.
    state.UnitAtBJ = FSheet.FUnitAtBJ.compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0;
    state.TableName = FSheet.FTableName;
    state.ReportId = FSheet.FReportId;
    state.RepType = FSheet.FRepType;
    state.StartRow = FSheet.FStartRow;
    state.MoneyUnit = FSheet.FMoneyUnit;
    state.Decimals = FSheet.FDecimals;
    state.TabCaption = PageControl1->tabText(0);
    state.FloatFormat = FSheet.FFloatFormat;
    state.FirstDataRow = FSheet.FFirstDataRow;
    state.LastDataRow = FSheet.FLastDataRow;
    state.EditFirst = FSheet.FEditFirst;
    state.EditLast = FSheet.FEditLast;
    state.RowCount = FSheet.FRowCount;
    state.EditState = FSheet.FEditState;
    // tbSaveClick sets FSaving to 1 and tbCheckClick sets it to 0, which lets the audit tell a
    // save from a mere check.
    state.Saving = FSheet.FSaving == 1;
    state.Db = FSheet.FDb;
    state.BudgetLogin = FSheet.IsBudgetLogin();
    state.BusinessYear = FSession.Year;
    state.YearId = FSession.YearId;
    state.Columns = FSheet.FColumns;
    try {
        // The leading :: picks the free functions of SheetAudit.h. Inside the class the members of
        // the same names would hide them, and those call this method.
        const TSheetAuditResult result =
            list ? ::CheckFloatData(FSheet.Cell, state, allRows) : ::CheckData(FSheet.Cell, state);
        if (result.ErrorCol > 0)
            FSheet.Cell.SetCurrentCell(result.ErrorCol, result.ErrorRow);
        if (result.ShowListing())
            openListing(result.ListingFile);
        // Findings refuse outright. Only an audit without findings gets as far as the question,
        // where No refuses as well.
        if (!result.Passed)
            return false;
        if (result.AskContinue && !AskYesNo(QStringLiteral("当前单位可能存在重复的人！是否继续保存？"), kAsk))
            return false;
        return true;
    } catch (const AppError &e) {
        ShowError(QStringLiteral("存在非法数据！请检查。"), e.message());
        return false;
    }
}

void TfrmBuildReport::openListing(const QString &file)
{
    // When the desktop cannot open the listing, the user is at least told which file to open.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file)))
        ShowInfo(QStringLiteral("请打开%1文件！").arg(file));
}

void TfrmBuildReport::tbCheckClick()
{
    if (FSheet.FSumMode == 1)
        return;
    QString msg;
    if (!CheckAttachSourcesApplied(FSession, FSheet.FTableName, msg)) {
        ShowInfo(msg);
        return;
    }
    // Marks this run as a check, not a save, before runAudit reads the flag.
    FSheet.FSaving = 0;
    setEnabled(false);
    bool passed = false;
    {
        TProgressGuard progress(QStringLiteral("正在审核数据......"));
        // The open value is taken over unchecked, as the audit right after it covers the cell
        // anyway.
        finishPendingEdit(false);
        // The audit rewrites cells as it normalises them; with manual calculation these writes do
        // not each start a recalculation. List reports go back to automatic below, fixed ones stay
        // manual.
        FSheet.Cell.SetCalcManaually(true);
        // A list that is only being browsed is audited over all its rows. During an edit just the
        // open rows are looked at.
        passed =
            FSheet.FRepType == kListReport ? CheckFloatData(FSheet.FEditState == kBrowsing) : CheckData();
        if (FSheet.FRepType == kListReport)
            FSheet.Cell.SetCalcManaually(false);
    }
    // The message waits until the block above has ended and the progress box is gone.
    if (passed)
        ShowInfo(QStringLiteral("审核结束！"));
    setEnabled(true);
}

// The steps depend on their order: close the editor, drop empty added rows, audit, write, read
// back, lock, store the sheet state, and only then report. After a refused audit or a failed write
// SetButtonState is not called, so the user can correct the entries and save again.
void TfrmBuildReport::tbSaveClick()
{
    if (FSheet.FSumMode == 1)
        return;
    QString msg;
    if (!CheckAttachSourcesApplied(FSession, FSheet.FTableName, msg)) {
        ShowInfo(msg);
        return;
    }
    // A value still open in the editor goes through its check first; a
    // refused one keeps the editor open and nothing is saved.
    if (!finishPendingEdit(true))
        return;
    FSheet.FSaving = 1;
    // The controls that start commands go grey, the sheet keeps its look:
    // greying the whole window repaints the sheet, which took longer than
    // the save itself. Nothing typed gets through meanwhile: the save runs
    // on this thread and the progress box lets no input in.
    setWorking(true);
    FSheet.Cell.SetCalcManaually(true);
    // Rows that were added but left blank are taken off before the audit sees them: of 10 added
    // rows with 3 filled in, the other 7 go.
    if (FSheet.FRepType == kListReport && FSheet.FEditState == kRowsAdded)
        removeEmptyAddedRows();
    bool saved = false;
    TSaveResult result;
    QString failure;
    // The sheet could not be read back after the save: the box says so,
    // and no success follows it.
    QString reloadFailure;
    {
        // Most saves are over before a box could be read; one that takes
        // longer shows it from the step that went past the delay on.
        TProgressGuard progress(QStringLiteral("正在保存数据......"), kSaveProgressDelay);
        // The audit comes before the write because it also brings the cells into their normal
        // form, and it is those cells that are stored.
        if (FSheet.FRepType == kListReport ? CheckFloatData(false) : CheckData()) {
            progress.Tick();
            try {
                result = FSheet.FRepType == kListReport ? SaveFloatData(FSheet) : SaveFixedData(FSheet);
                saved = true;
            } catch (const AppError &e) {
                failure = e.message();
            }
            progress.Tick();
        } else {
            // A refused audit has already shown its findings. The empty text keeps the save error
            // at the end of the method from appearing on top.
            failure.clear();
        }
        if (saved) {
            // The table now holds what was typed plus the recalculated
            // formulas; the sheet shows exactly that. Edited list rows
            // already show what they hold (the audit left every cell in the
            // form the save wrote), so only the rows written are read back,
            // unless a change may have moved rows; added rows and fixed
            // sheets (new ids) are read whole.
            const bool listEdit = FSheet.FRepType == kListReport && FSheet.FEditState == kEditingRows;
            // Both bounds are taken before the sheet is read back, since a reload may set new row
            // bounds, while LockRows needs the rows that were open.
            const int first = FSheet.FRepType == kListReport ? FSheet.FEditFirst : FSheet.FFirstDataRow;
            const int last = FSheet.FRepType == kListReport ? FSheet.FEditLast : FSheet.FLastDataRow;
            try {
                // A newly added duty has to be in the lists before the rows that use it are filled
                // again.
                if (result.DutyAdded)
                    FSheet.ReloadDutyLists();
                if (listEdit && !result.OrderChanged) {
                    FSheet.RefillListRows(result.ChangedRows);
                    FSheet.Cell.SetCurrentCell(1, FSheet.FStartRow);
                } else
                    FSheet.ReloadSheetData();
                FSheet.RefreshQuotedCells();
            } catch (const AppError &e) {
                // The data is stored by now, so this error is kept apart from failure. The rows
                // are locked and the state is saved either way.
                reloadFailure = e.message();
            }
            FSheet.LockRows(first, last);
            // Recalculated after the rows have been read back, so the total covers what the sheet
            // now shows.
            if (FSheet.FRepType == kListReport && FSheet.FTotalType == QStringLiteral("1"))
                FSheet.RecalcTotalRow();
            FSheet.SaveSheetState(currentSheetIndex());
        }
        // Back to the setting tvReportChange uses: manual for fixed reports, automatic for lists.
        // It applies whether or not the save succeeded.
        FSheet.Cell.SetCalcManaually(FSheet.FRepType == kFixedReport);
    }
    FSheet.FSaving = 0;
    setWorking(false);
    if (saved) {
        // A formula that could not be computed keeps a value that may no
        // longer follow what was saved: never called a full success.
        if (!reloadFailure.isNull())
            ShowError(QStringLiteral("数据已保存，但") + kLoadError, reloadFailure);
        else if (result.Uncomputed.isEmpty())
            ShowInfo(QStringLiteral("保存成功！"));
        else
            ShowError(UncomputedFormulasText(QStringLiteral("数据已保存"), result.Uncomputed));
        SetButtonState();
    } else if (!failure.isEmpty()) {
        ShowError(QStringLiteral("保存失败！"), failure);
    }
}

void TfrmBuildReport::removeEmptyAddedRows()
{
    // Goes from the last row to the first, because removing a row moves those below it up. With
    // rows 12 and 15 empty, taking out 12 first would leave old row 16 in place 15. This relies on
    // the list being in ascending order.
    const QList<int> empty = FindEmptyAddedRows(FSheet);
    for (int k = int(empty.size()) - 1; k >= 0; --k)
        removeAddedRows(empty[k], empty[k]);
}

void TfrmBuildReport::removeAddedRows(int first, int last)
{
    // A true result means that no added row is left, so the adding state ends with it.
    if (DeleteAddedRows(FSheet, first, last))
        FSheet.FEditState = kBrowsing;
}

// Throws the open entries away: added rows are taken off the sheet, edited list rows and fixed
// sheets are read back. Once all added rows are gone the state is browsing. After an ordinary edit
// it still says editing, and the caller ends it with SetButtonState.
void TfrmBuildReport::UndoEdit()
{
    // The typed text is about to be discarded. With the check on, a refused value would keep its
    // editor open in the middle of the undo.
    finishPendingEdit(false);
    TProgressGuard progress(QStringLiteral("正在撤销操作......"));
    FSheet.Cell.SetCalcManaually(true);
    try {
        if (FSheet.FRepType == kListReport) {
            if (FSheet.FEditState == kRowsAdded)
                removeAddedRows(FSheet.FEditFirst, FSheet.FEditLast);
            else
                FSheet.ReloadEditedRows();
            // Comes after the rows have been restored, since the total is made from them.
            if (FSheet.FTotalType == QStringLiteral("1"))
                FSheet.RecalcTotalRow();
            FSheet.Cell.SetCalcManaually(false);
        } else {
            FSheet.ReloadSheetData();
        }
    } catch (const AppError &e) {
        ShowError(kLoadError, e.message());
    }
    FSheet.Cell.SetCurrentCell(FSheet.Cell.GetCurrentCol(), FSheet.Cell.GetCurrentRow());
    // A state that still says kRowsAdded means that added rows remain; they stay open for entry.
    // Otherwise the rows of the edit are shut again.
    if (FSheet.FEditState != kRowsAdded)
        FSheet.LockRows(FSheet.FEditFirst, FSheet.FEditLast);
}

void TfrmBuildReport::tbCancelClick()
{
    if (FSheet.FSumMode == 1)
        return;
    if (!AskYesNo(QStringLiteral("数据可能未保存！确定要取消当前操作吗？"), kAsk))
        return;
    UndoEdit();
    // SetButtonState would declare the sheet browsed, so it waits until no added row is left.
    if (FSheet.FEditState != kRowsAdded)
        SetButtonState();
}

void TfrmBuildReport::tbRefreshClick()
{
    setEnabled(false);
    {
        TProgressGuard progress(QStringLiteral("正在刷新数据......"));
        // A summary is drawn again from its template, units and sums included. An entry sheet
        // keeps its layout and only reads its data again.
        if (FSheet.FSumMode == 1) {
            ShowReport();
        } else {
            try {
                FSheet.ReloadSheetData();
            } catch (const AppError &e) {
                ShowError(kLoadError, e.message());
            }
        }
    }
    setEnabled(true);
    SetButtonState();
}

void TfrmBuildReport::tBtnCloseClick()
{
    if (FSheet.FEditState != kBrowsing &&
        !AskYesNo(QStringLiteral("数据可能未保存！确定要关闭该窗口吗？"), kAsk))
        return;
    // The state is cleared before the base class closes the window, so no later step finds an open
    // edit and asks again.
    FSheet.FEditState = kBrowsing;
    TFrmParentshow::tBtnCloseClick();
}

void TfrmBuildReport::tbClearClick()
{
    if (FSheet.FSumMode == 1)
        return;
    // The question comes first: a wait box shown before it would stand in
    // front of its buttons.
    if (!AskYesNo(QStringLiteral("是否当前表的数据？清空的数据将不可恢复！"), kAsk))
        return;
    setEnabled(false);
    bool cleared = false;
    QString failure;
    // Clearing and loading can fail separately. Once the data is gone, an error in showing the
    // sheet must not be reported as a failed clearing, so the two texts are kept apart until the
    // progress box has closed.
    QString loadFailure;
    QStringList uncomputed;
    {
        TProgressGuard progress(QStringLiteral("正在清空数据......"));
        try {
            // Returns the formulas that could not be computed. These do not undo the clearing, but
            // they replace the success message at the end.
            uncomputed = ::ClearReportData(FSheet);
            cleared = true;
        } catch (const AppError &e) {
            failure = e.message();
        }
        if (cleared) {
            // Every other report is read again when next shown.
            FSheet.FSheets = QVector<TSheetState>(FSheet.Cell.GetSheetCount());
            if (const TNodeData *node = SelectedReport()) {
                // The report on view is read again at once, as its sheet would otherwise go on
                // showing the cleared values.
                FSheet.SelectReport(*node);
                try {
                    FSheet.LoadUnitData();
                } catch (const AppError &e) {
                    loadFailure = e.message();
                }
                FSheet.Cell.SetCalcManaually(FSheet.FRepType == kFixedReport);
            }
        }
    }
    setEnabled(true);
    if (!cleared) {
        ShowError(QStringLiteral("清空数据失败！请稍候再试！"), failure);
        return;
    }
    SetButtonState();
    // A failed reload has shown its error: no success after it.
    if (!loadFailure.isEmpty())
        ShowError(kLoadError, loadFailure);
    else if (uncomputed.isEmpty())
        ShowInfo(QStringLiteral("清空数据成功！"));
    else
        ShowError(UncomputedFormulasText(QStringLiteral("数据已清空"), uncomputed));
}

void TfrmBuildReport::tbAutoColClick()
{
    const int n = FSheet.Cell.GetColCount();
    // Starts at 1: column 0 holds the row labels and keeps its width.
    for (int c = 1; c < n; ++c)
        FSheet.Cell.SetColWidth(1, FSheet.Cell.GetBestColWidth(c), c);
}

void TfrmBuildReport::tbFindClick()
{
    FSheet.Cell.ShowFindDialog(1);
}

void TfrmBuildReport::edtUnitDblClick()
{
    // Changing the unit rebuilds the workbook, which would drop the open rows without asking, so
    // it is refused while an edit is open.
    if (FSheet.FEditState == kEditingRows || FSheet.FEditState == kRowsAdded) {
        ShowInfo(QStringLiteral("当前报表处于编辑状态,请保存后,再切换其他单位!"));
        return;
    }
    if (FSheet.FSumMode == 1) {
        chooseSummaryUnits();
        return;
    }
    if (!ChooseUnit)
        return;
    const std::optional<TEntryUnit> unit = ChooseUnit(FSession);
    // Choosing the unit already shown leaves everything as it is and saves the reload.
    if (!unit || unit->Code == FSheet.UnitCode())
        return;
    QTreeWidgetItem *current = tvReport->currentItem();
    // The place in the tree is remembered so that the new unit opens at the same position. Its
    // reports may differ, as the tree is filtered by unit type, so a position beyond the new count
    // falls back to the root.
    const int position = current && current->parent() ? current->parent()->indexOfChild(current) : -1;
    FSheet.SelectUnit(*unit);
    try {
        // The record must be read before LoadReportTree, whose filter depends on the unit.
        FSheet.ReadUnitRecord();
    } catch (const AppError &e) {
        ShowError(kLoadError, e.message());
    }
    setUnitText();
    LoadReportTree();
    QTreeWidgetItem *root = tvReport->topLevelItem(0);
    if (root && position >= 0 && position < root->childCount())
        selectNode(root->child(position));
    else if (root)
        selectNode(root);
    SetButtonState();
}

// ---- the sheet -------------------------------------------------------------

void TfrmBuildReport::CllReportEditFinish(QString &text, int &approve)
{
    // Called as the editor closes; approve 0 refuses the value and keeps the editor open. text
    // belongs to the caller, so a value cleaned by CheckCellInput goes into the cell in its
    // cleaned form.
    approve = 1;
    const int col = FSheet.Cell.GetCurrentCol(), row = FSheet.Cell.GetCurrentRow();
    if (const std::optional<QString> refusal = FSheet.CheckCellInput(col, row, text)) {
        approve = 0;
        ShowInfo(*refusal);
        return;
    }
    const TColumnInfo *info = FSheet.Column(col);
    // Only number cells of a fixed report need this: such sheets calculate on request, so the
    // cells depending on this one are updated by its name. A column without an entry gives a null
    // info and is passed over.
    if (FSheet.FRepType == kFixedReport && info &&
        (info->FieldType == kFieldInteger || info->FieldType == kFieldSingle ||
         info->FieldType == kFieldDouble)) {
        // The value goes in first so that the cells depending on it read it.
        FSheet.Cell.SetCellInput(col, row, -1, text);
        FSheet.RecalcDependents(FSheet.Cell.GetCellName(col, row));
    }
}

// Setting key to 0 marks it as handled and keeps the sheet from acting on it too.
void TfrmBuildReport::CllReportKeyDown(int &key, Qt::KeyboardModifiers shift)
{
    const bool ctrl = shift.testFlag(Qt::ControlModifier);
    if (ctrl && key == Qt::Key_A) {
        // Selects the data rows only, without head, tail and label column, so that copying after
        // it stays inside the data.
        FSheet.Cell.SelectRange(1, FSheet.FFirstDataRow, FSheet.Cell.GetColCount() - 1, FSheet.FLastDataRow);
        key = 0;
    } else if (ctrl && key == Qt::Key_X) {
        // Cutting is swallowed, as it would empty cells without passing the checks and
        // recalculations of this window.
        key = 0;
    } else if (ctrl && key == Qt::Key_V) {
        // Sends the paste through the methods that check each value, instead of letting the sheet
        // paste by itself.
        if (FSheet.FRepType == kListReport)
            PasteIntoListRows();
        else if (FSheet.FRepType == kFixedReport)
            PasteIntoFixedSheet();
        key = 0;
    } else if (key == Qt::Key_Delete && FSheet.FRepType == kFixedReport && FSheet.FEditState != kBrowsing) {
        // Clears only the open cells of the selection and leaves locked ones in between alone.
        // Each cleared cell has its dependents updated, since a fixed sheet does not calculate by
        // itself.
        const sheet::CellRange range = FSheet.Cell.GetSelectRange();
        for (int r = range.row1; r <= range.row2; ++r)
            for (int c = range.col1; c <= range.col2; ++c)
                if (!FSheet.Cell.IsCellLocked(c, r)) {
                    FSheet.Cell.ClearCell(c, r);
                    FSheet.RecalcDependents(FSheet.Cell.GetCellName(c, r));
                }
        key = 0;
    }
}

void TfrmBuildReport::CllReportSelChanged(int col, int row)
{
    FSheet.Cell.GetSelectRange(FSheet.FSelCol1, FSheet.FSelRow1, FSheet.FSelCol2, FSheet.FSelRow2);
    if (FSheet.FRepType == kCoverReport) {
        SetToolItemEnabled(tbCopy, true);
    } else if (FSheet.FRepType == kFixedReport) {
        // Copying needs the whole selection inside the data rows. Pasting needs an open edit and
        // an unlocked cell as well.
        const bool inside = FSheet.FSelRow1 >= FSheet.FFirstDataRow && FSheet.FSelRow2 <= FSheet.FLastDataRow;
        SetToolItemEnabled(tbCopy, inside);
        SetToolItemEnabled(tbPaste,
                           inside && FSheet.FEditState != kBrowsing && !FSheet.Cell.IsCellLocked(col, row));
    } else if (FSheet.FRepType == kListReport) {
        const bool inside = FSheet.FSelRow1 >= FSheet.FFirstDataRow && FSheet.FSelRow2 <= FSheet.FLastDataRow;
        // A selection may be copied without being open to pasting. With data in rows 5 to 14 and
        // rows 7 to 9 under edit, a selection of rows 8 to 10 enables copy but not paste.
        const bool editing = FSheet.FEditState != kBrowsing && FSheet.FSelRow1 >= FSheet.FEditFirst &&
                             FSheet.FSelRow2 <= FSheet.FEditLast;
        SetToolItemEnabled(tbCopy, inside);
        SetToolItemEnabled(tbPaste, inside && editing);
    }
}

void TfrmBuildReport::CllReportMouseRClick(int col, int row)
{
    NCopy->setVisible(true);
    NPaste->setVisible(FSheet.FSumMode == 0);
    // Goes by the clicked row, not by the selection. The paste methods test their range once more,
    // because Ctrl+V reaches them without this menu.
    const bool inside = row >= FSheet.FFirstDataRow && row <= FSheet.FLastDataRow;
    if (FSheet.FRepType == kCoverReport) {
        NCopy->setEnabled(true);
    } else if (FSheet.FRepType == kFixedReport) {
        NCopy->setEnabled(inside);
        NPaste->setEnabled(inside && !FSheet.Cell.IsCellLocked(col, row));
    } else if (FSheet.FRepType == kListReport) {
        const bool editing =
            FSheet.FEditState != kBrowsing && row >= FSheet.FEditFirst && row <= FSheet.FEditLast;
        NCopy->setEnabled(inside);
        NPaste->setEnabled(inside && editing);
    }
}

void TfrmBuildReport::tbCopyClick()
{
    CopySelection();
}

void TfrmBuildReport::tbPasteClick()
{
    if (FSheet.FSumMode == 1)
        return;
    if (FSheet.FRepType == kListReport)
        PasteIntoListRows();
    else if (FSheet.FRepType == kFixedReport)
        PasteIntoFixedSheet();
}

void TfrmBuildReport::CopySelection()
{
    FSheet.Cell.GetSelectRange(FSheet.FSelCol1, FSheet.FSelRow1, FSheet.FSelCol2, FSheet.FSelRow2);
    // While browsing the workbook is read-only; that is lifted just for the copy and put back
    // right after it. During an edit the workbook is writable already and must stay so.
    const bool browsing = FSheet.FEditState == kBrowsing;
    if (browsing)
        FSheet.Cell.SetWorkbookReadonly(false);
    FSheet.Cell.CopyRange(FSheet.FSelCol1, FSheet.FSelRow1, FSheet.FSelCol2, FSheet.FSelRow2);
    if (browsing)
        FSheet.Cell.SetWorkbookReadonly(true);
}

// Works by comparison: the open cells are noted, the sheet pastes by itself without checks, and
// every cell that has changed is then checked like a typed value.
void TfrmBuildReport::PasteIntoFixedSheet()
{
    if (FSheet.FSumMode == 1)
        return;
    const int col = FSheet.Cell.GetCurrentCol(), row = FSheet.Cell.GetCurrentRow();
    if (FSheet.Cell.IsCellLocked(col, row) || FSheet.FEditState == kBrowsing) {
        ShowInfo(QStringLiteral("请选择编辑区!"));
        return;
    }
    finishPendingEdit(true);
    // Pasted values pass the same checks as typed ones: a refused value
    // gets back what the cell held.
    const int colCount = FSheet.Cell.GetColCount();
    // Notes all open cells of the data rows, not just a target area, because the size of the
    // copied block is not known here.
    QHash<QPair<int, int>, QString> before;
    for (int r = FSheet.FFirstDataRow; r <= FSheet.FLastDataRow; ++r)
        for (int c = 1; c < colCount; ++c)
            if (!FSheet.Cell.IsCellLocked(c, r))
                before.insert({c, r}, FSheet.Cell.GetCellString(c, r));
    FSheet.Cell.SetExtendPaste(2);
    FSheet.Cell.PasteAt(col, row, 0, 1, 2);
    // Only one refusal is shown for the whole paste, not a box for each cell. Which one it is
    // depends on the hash's order, which is not the order of the cells.
    QString firstRefusal;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const auto [c, r] = it.key();
        QString text = FSheet.Cell.GetCellString(c, r);
        if (text == it.value())
            continue;
        if (const std::optional<QString> refusal = FSheet.CheckCellInput(c, r, text)) {
            // The old text goes back in, and the cell is skipped below: its dependents were not
            // recalculated for the refused value.
            FSheet.Cell.SetCellInput(c, r, -1, it.value());
            if (firstRefusal.isEmpty())
                firstRefusal = *refusal;
            continue;
        }
        // Text and date cells are passed over; changes in other columns are carried on to the
        // cells that depend on them.
        if (const TColumnInfo *info = FSheet.Column(c);
            info && info->FieldType != kFieldText && info->FieldType != kFieldDate)
            FSheet.RecalcDependents(FSheet.Cell.GetCellName(c, r));
    }
    if (!firstRefusal.isEmpty())
        ShowInfo(firstRefusal);
}

void TfrmBuildReport::PasteIntoListRows()
{
    FSheet.Cell.GetSelectRange(FSheet.FSelCol1, FSheet.FSelRow1, FSheet.FSelCol2, FSheet.FSelRow2);
    // Automatic calculation is off from here on, so every way out of the method has to turn it on
    // again, the refusal below included.
    FSheet.Cell.SetCalcManaually(true);
    // The whole selection must lie inside the rows under edit; touching a single row outside
    // refuses the paste.
    if (FSheet.FEditState == kBrowsing || FSheet.FSelRow1 < FSheet.FEditFirst ||
        FSheet.FSelRow2 > FSheet.FEditLast) {
        ShowInfo(QStringLiteral("请选择编辑区粘贴！"));
        FSheet.Cell.SetCalcManaually(false);
        return;
    }
    finishPendingEdit(true);
    // Only the open cells of the rows under edit take the paste: the total
    // row, the tail and the row labels are shut meanwhile. Pasted values pass
    // the checks of typed ones; a refused value gives way to the old one.
    const int colCount = FSheet.Cell.GetColCount();
    // A cell locked for the length of the paste, with the input mode it gets back afterwards.
    struct Shut {
        int col, row, mode;
    };
    QList<Shut> shut;
    QHash<QPair<int, int>, QString> before;
    // Starts at the first selected row, as the paste runs down from there and cannot reach rows
    // above it.
    for (int r = FSheet.FSelRow1; r < FSheet.Cell.GetRowCount(); ++r)
        for (int c = 0; c < colCount; ++c) {
            if (FSheet.Cell.IsCellLocked(c, r))
                continue;
            // With rows 7 to 9 under edit and the paste starting at 8, the cells of rows 8 and 9
            // are noted and everything open from row 10 on is shut. A block of five rows then
            // fills just those two.
            if (r > FSheet.FEditLast || c == 0) {
                shut << Shut{c, r, FSheet.Cell.GetCellInputMode(c, r)};
                FSheet.Cell.SetCellInputMode(c, r, -1, sheet::InputLocked);
            } else {
                before.insert({c, r}, FSheet.Cell.GetCellString(c, r));
            }
        }
    FSheet.Cell.SetExtendPaste(2);
    FSheet.Cell.PasteAt(FSheet.FSelCol1, FSheet.FSelRow1, 0, 1, 2);
    QString firstRefusal;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const auto [c, r] = it.key();
        QString text = FSheet.Cell.GetCellString(c, r);
        if (text == it.value())
            continue;
        // CheckCellInput may change the text it is given. The copy shows whether it did, so that
        // the cell is only written again when needed.
        const QString pasted = text;
        if (const std::optional<QString> refusal = FSheet.CheckCellInput(c, r, text)) {
            FSheet.Cell.SetCellInput(c, r, -1, it.value());
            if (firstRefusal.isEmpty())
                firstRefusal = *refusal;
        } else if (text != pasted) {
            FSheet.Cell.SetCellInput(c, r, -1, text); // as the check cleaned it
        }
    }
    // Each cell gets its own former mode back, as open cells need not share one.
    for (const Shut &cell : std::as_const(shut))
        FSheet.Cell.SetCellInputMode(cell.col, cell.row, -1, cell.mode);
    FSheet.ApplyListRowKinds(FSheet.FEditFirst, FSheet.FEditLast);
    // The total is taken last, when refused values have given way to the old ones and cleaned
    // values are in place.
    if (FSheet.FTotalType == QStringLiteral("1"))
        FSheet.RecalcTotalRow();
    FSheet.Cell.SetCalcManaually(false);
    if (!firstRefusal.isEmpty())
        ShowInfo(firstRefusal);
}

// ---- row editing -----------------------------------------------------------

void TfrmBuildReport::rowsAdded(bool appended)
{
    // Opens the sheet and the tool bar for rows that are not stored yet. Deleting stays on here,
    // unlike in an ordinary edit, since added rows can be taken off again.
    FSheet.Cell.SetWorkbookReadonly(false);
    FSheet.Cell.SetSheetEditMode(-1, 1);
    for (QToolButton *b : {tbSave, tbCancel, tbCheck, tbDelete, tbCopy, tbPaste})
        SetToolItemEnabled(b, true);
    for (QToolButton *b : {tbInImport, tbInImportConfig, tbOutImport, tbEdit, tbRefresh, tbClear})
        SetToolItemEnabled(b, false);
    // The rows under edit are one run from FEditFirst to FEditLast. After an insertion in the
    // middle, rows appended at the end would not join that run, so appending is turned off. After
    // an append it stays available.
    if (!appended)
        SetToolItemEnabled(tbAppend, false);
}

void TfrmBuildReport::tbInsertClick()
{
    if (FSheet.FSumMode == 1 || FSheet.FRepType != kListReport)
        return;
    finishPendingEdit(true);
    FSheet.Cell.GetSelectRange(FSheet.FSelCol1, FSheet.FSelRow1, FSheet.FSelCol2, FSheet.FSelRow2);
    // The new rows go in front of the first selected row, so only that row has to lie in the data;
    // the end of the selection does not matter.
    if (FSheet.FSelRow1 < FSheet.FFirstDataRow || FSheet.FSelRow1 > FSheet.FLastDataRow) {
        ShowInfo(QStringLiteral("请选择数据区插入！"));
        return;
    }
    // With an edit open the place must lie among its rows, so that the inserted rows and the open
    // ones remain one run.
    if (FSheet.FEditState != kBrowsing &&
        (FSheet.FSelRow1 < FSheet.FEditFirst || FSheet.FSelRow1 > FSheet.FEditLast)) {
        ShowInfo(QStringLiteral("请选择编辑区插入！"));
        return;
    }
    const int count = AskRowCount(this, QStringLiteral("插入行"), QStringLiteral("插入的行数："));
    if (count < 1)
        return;
    FSheet.Cell.SetCalcManaually(true);
    // Kept before the insertion, which may change the selection. The first new row takes this
    // place, and the cursor is put there afterwards.
    const int row = FSheet.FSelRow1;
    {
        TProgressGuard progress(QStringLiteral("正在插入行......"));
        InsertListRows(FSheet, count, row);
    }
    rowsAdded(false);
    FSheet.Cell.SetCurrentCell(1, row);
    FSheet.Cell.SetCurCellMoveDir(2);
    FSheet.Cell.SetCalcManaually(false);
}

void TfrmBuildReport::tbAppendClick()
{
    if (FSheet.FSumMode == 1 || FSheet.FRepType != kListReport)
        return;
    finishPendingEdit(true);
    // Asked before anything changes: a count below 1 leaves the sheet and its state untouched.
    const int count = AskRowCount(this, QStringLiteral("追加行"), QStringLiteral("追加的行数："), 100);
    if (count < 1)
        return;
    {
        TProgressGuard progress(QStringLiteral("正在追加行......"));
        FSheet.Cell.SetCalcManaually(true);
        AppendListRows(FSheet, count);
        rowsAdded(true);
        // FEditLast is the last added row, so this is the first row of the newest batch: 5 rows
        // ending at 24 begin at 24 - 5 + 1 = 20, even when rows of an earlier append are still
        // open above them.
        FSheet.Cell.SetCurrentCell(1, FSheet.FEditLast - count + 1);
        FSheet.Cell.SetCurCellMoveDir(2);
        FSheet.Cell.SetCalcManaually(false);
    }
}

void TfrmBuildReport::tbDeleteClick()
{
    if (FSheet.FSumMode == 1 || FSheet.FRepType != kListReport)
        return;
    // The value is closed without a check, since its row may be the one to go; a refusal would
    // only stand in the way.
    finishPendingEdit(false);
    FSheet.Cell.GetSelectRange(FSheet.FSelCol1, FSheet.FSelRow1, FSheet.FSelCol2, FSheet.FSelRow2);
    const int first = FSheet.FSelRow1, last = FSheet.FSelRow2;
    // An empty list can still have one data row by its bounds, first and last being equal while
    // FRowCount is 0. While browsing, that row holds no record to delete.
    if (first < FSheet.FFirstDataRow || last > FSheet.FLastDataRow ||
        (FSheet.FFirstDataRow == FSheet.FLastDataRow && FSheet.FRowCount == 0 &&
         FSheet.FEditState == kBrowsing)) {
        ShowInfo(QStringLiteral("不能删除非数据区！"));
        return;
    }
    if (FSheet.FEditState != kBrowsing && (first < FSheet.FEditFirst || last > FSheet.FEditLast)) {
        ShowInfo(QStringLiteral("请选择编辑区删除！"));
        return;
    }
    if (!AskYesNo(QStringLiteral("是否删除选中的行？"), kAsk))
        return;
    // Added rows are not in the database yet, so they are only taken off the sheet, without a
    // message. When none is left the edit ends; otherwise it goes on with the remaining rows.
    if (FSheet.FEditState == kRowsAdded) {
        TProgressGuard progress(QStringLiteral("正在删除数据......"));
        FSheet.Cell.SetCalcManaually(true);
        const bool none = DeleteAddedRows(FSheet, first, last);
        if (FSheet.FTotalType == QStringLiteral("1"))
            FSheet.RecalcTotalRow();
        FSheet.Cell.SetCalcManaually(false);
        if (none)
            SetButtonState();
        return;
    }
    setEnabled(false);
    std::optional<TDeletedRows> deleted;
    // Has two meanings: without deleted it is the reason why nothing was removed, with it an error
    // in refreshing the quoted cells, shown after the result of the deletion.
    QString failure;
    {
        TProgressGuard progress(QStringLiteral("正在删除数据......"));
        FSheet.Cell.SetCalcManaually(true);
        try {
            deleted = DeleteStoredRows(FSheet, first, last);
        } catch (const AppError &e) {
            failure = e.message();
        }
        if (deleted) {
            // Committed: from here on the sheet follows the database and
            // nothing reports the deletion as failed.
            RemoveDeletedRows(FSheet, first, last, *deleted);
            try {
                FSheet.RefreshQuotedCells();
            } catch (const AppError &e) {
                failure = e.message();
            }
            FSheet.SaveSheetState(currentSheetIndex());
        }
        FSheet.Cell.SetCalcManaually(false);
    }
    setEnabled(true);
    // The deletion is reported after the buttons are set, so behind the message box the window is
    // already back in browsing state.
    SetButtonState();
    if (!deleted) {
        ShowError(QStringLiteral("删除失败！请稍候再试。"), failure);
        return;
    }
    if (deleted->Uncomputed.isEmpty())
        ShowInfo(QStringLiteral("删除成功！"));
    else
        ShowError(UncomputedFormulasText(QStringLiteral("数据已删除"), deleted->Uncomputed));
    if (!failure.isEmpty())
        ShowError(kLoadError, failure);
}

// ---- summary sheets --------------------------------------------------------

void TfrmBuildReport::ShowReport()
{
    // Draws a summary in two steps, the layout and then the content for the report's type. A
    // layout error or an unknown report ends it early. An error in the second step marks the sheet
    // as not loaded, so it is built again on the next visit.
    const int sheet = currentSheetIndex();
    bool built = false;
    try {
        built = BuildSummarySheet(FSheet);
    } catch (const AppError &e) {
        ShowError(kLoadError, e.message());
        return;
    }
    if (!built) {
        ShowInfo(QStringLiteral("没有相关报表信息！"));
        return;
    }
    const QString failed = QStringLiteral("汇总失败！");
    try {
        if (FSheet.FRepType == kCoverReport) {
            // A cover has no sums; only the cell in column 4, row 6 is emptied.
            FSheet.Cell.ClearCell(4, 6);
        } else if (FSheet.FRepType == kListReport) {
            // Composed before FUnitIds is changed below, so an error here, such as a missing
            // companion table, leaves the full choice in place.
            const TSqlPart statement = ListSummaryStatement(FSheet);
            // Head and tail cells bound to a unit show the first chosen one;
            // the unit list itself goes into its own cell.
            const QList<qint64> ids = FSheet.FUnitIds;
            FSheet.FUnitIds = ids.mid(0, 1);
            try {
                FSheet.ReadUnitRecord();
            } catch (const AppError &) {
                FSheet.FUnitIds = ids;
                // The full unit list is put back on this way out as well. Otherwise the next
                // summary would cover the head cells of one unit only.
                throw;
            }
            FSheet.FUnitIds = ids;
            // Called on FSheet because this window's own LoadUnitData catches the error and only
            // returns false; the sheet would then count as loaded.
            FSheet.LoadUnitData(statement.Sql, statement.Params);
        } else {
            FillFixedSummary(FSheet);
        }
    } catch (const AppError &e) {
        // A missing companion is a matter of setting up the reports, so it is told as information
        // under its own text and not as a failed summary.
        if (e.message() == kNoCompanionApplied)
            ShowInfo(kNoCompanionApplied);
        else
            ShowError(failed, e.message());
        if (sheet >= 0 && sheet < FSheet.FSheets.size())
            FSheet.FSheets[sheet].Loaded = false;
        return;
    }
    if (sheet >= 0 && sheet < FSheet.FSheets.size())
        FSheet.FSheets[sheet].Loaded = true;
    FSheet.SaveSheetState(sheet);
    if (FSheet.FStartRow > 0) {
        if (FSheet.FRepType == kListReport) {
            FSheet.Cell.FreezeHeaderRows(1, FSheet.FStartRow);
        } else if (FSheet.FRepType == kFixedReport) {
            bool twoCols = false;
            for (int c = 1; c < FSheet.Cell.GetColCount(); ++c) {
                // Reads the tag that FillFixedSummary wrote; the item numbers count from 1 and the
                // list from 0. One column of field type 2 that is not a fixed column is enough to
                // freeze two leading columns instead of one. A cell without a tag yields empty
                // items and does not match.
                const QStringList items = FSheet.Cell.GetCellTag(c, FSheet.FStartRow).split(u'|');
                twoCols = twoCols || (items.value(kSumFieldType - 1) == QStringLiteral("2") &&
                                      items.value(kSumIsFiexedCol - 1).toUpper() == QStringLiteral("FALSE"));
            }
            FSheet.Cell.FreezeHeaderRows(1, FSheet.FStartRow - 1);
            FSheet.Cell.FreezeLeadingCols(1, twoCols ? 2 : 1);
        }
    }
    FSheet.Cell.ShowGridLines(0);
    FSheet.Cell.SetSheetExportSwitch(sheet, 0);
    FSheet.Cell.SetHideFormulaErrorInfo(true);
    FSheet.Cell.SetWorkbookReadonly(true);
}

void TfrmBuildReport::chooseSummaryUnits()
{
    // Unlike data entry, a summary may take units of every level and several at once.
    const std::optional<TUnitChoices> chosen =
        RunUnitPicker(FSession, {.SelectScope = QStringLiteral("All"), .SingleSelect = 0, .TreeKind = 1});
    if (!chosen)
        return;
    FSheet.FUnitName = JoinedNames(*chosen);
    setUnitText();
    const QStringList codes = UnitCodes(*chosen);
    // The comparison includes the order, so the same units ticked in another order count as a new
    // choice: the head cells list them in that order. An unchanged choice keeps the sheets already
    // built.
    if (codes == FSheet.FUnitCodes)
        return;
    // Ids and codes are replaced together, because the head cells go by the ids and the sums by
    // the codes.
    FSheet.FUnitIds = UnitIds(*chosen);
    FSheet.FUnitCodes = codes;
    // Other units: every summary sheet is built again when shown.
    LoadReportTree();
    QTreeWidgetItem *root = tvReport->topLevelItem(0);
    if (root)
        selectNode(root->childCount() > 0 ? root->child(0) : root);
    SetButtonState();
}
