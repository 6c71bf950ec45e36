#include "entry/UntBuildReport.h"

#include "core/FieldTypes.h"
#include "core/LoginState.h"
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
const QString kAsk = QStringLiteral("提示");
const QString kLoadError = QStringLiteral("报表信息错误！请稍后再试。");
// How long a save runs before its progress box is worth showing.
constexpr std::chrono::milliseconds kSaveProgressDelay{400};

std::optional<TEntryUnit> RunUnitPicker()
{
    if (FrmSelUnit)
        FrmSelUnit->deleteLater();
    FrmSelUnit = new TFrmSelUnit(nullptr);
    FrmSelUnit->SelectScope = QStringLiteral("Leaf");
    FrmSelUnit->SingleSelect = 1;
    FrmSelUnit->TreeKind = 1;
    FrmSelUnit->CheckUnitInfo = 1;
    if (FrmSelUnit->exec() != QDialog::Accepted || FrmSelUnit->SelIds.isEmpty())
        return std::nullopt;
    return TEntryUnit{FrmSelUnit->SelIds.value(0), FrmSelUnit->SelCodes.value(0),
                      FrmSelUnit->SelNames.value(0), FrmSelUnit->SelTypeCodes.value(0),
                      FrmSelUnit->SelAtBJ.value(0)};
}
} // namespace

std::function<std::optional<TEntryUnit>()> TfrmBuildReport::ChooseUnit = RunUnitPicker;

TBuildReportCell::TBuildReportCell() : FSheetView(new SheetWidget(static_cast<QWidget *>(nullptr))) {}

TfrmBuildReport::TfrmBuildReport(QWidget *owner, int sumMode)
    : TFrmParentshow(owner), TEntrySheet(*FSheetView->cell())
{
    setObjectName(QStringLiteral("frmBuildReport"));
    FSumMode = sumMode;
    FDataType = gBudgetType + 1;
    setWindowTitle(FSumMode == 1 ? QStringLiteral("数据汇总") : QStringLiteral("数据录入"));

    struct ButtonSpec {
        QToolButton **button;
        const char *name;
        QString caption, hint;
    };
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
    edtUnit->setReadOnly(true);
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
    CllReport = FSheetView;
    CllReport->setObjectName(QStringLiteral("CllReport"));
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

void TfrmBuildReport::showEvent(QShowEvent *event)
{
    TFrmParentshow::showEvent(event);
    if (!FShown) {
        FShown = true;
        FormShow();
    }
}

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
    edtUnit->setText(FSumMode == 1 ? FUnitName : FUnitCodes + u' ' + FUnitName);
    edtUnit->setToolTip(edtUnit->text());
    if (auto *link = MainWindowLink(); link && FSumMode == 0)
        link->SetFeatureStatus(QStringLiteral("当前功能:") + windowTitle() + QStringLiteral(" [") +
                               FUnitName + u']');
}

void TfrmBuildReport::FormShow()
{
    QApplication::processEvents();
    FUnitIds.clear();
    FUnitCodes.clear();
    FUnitType.clear();
    FColumns.clear();
    FSheets.clear();
    if (FSumMode == 1) {
        if (FrmSelUnit) {
            FUnitIds = FrmSelUnit->SelIds.join(u',');
            FUnitCodes = FrmSelUnit->SelCodes.join(u',');
            FUnitName = FrmSelUnit->SelNames.join(u',');
        }
    } else if (FPickedUnit) {
        SelectUnit(*FPickedUnit);
    } else if (FrmSelUnit && !FrmSelUnit->SelIds.isEmpty()) {
        SelectUnit({FrmSelUnit->SelIds.value(0), FrmSelUnit->SelCodes.value(0), FrmSelUnit->SelNames.value(0),
                    FrmSelUnit->SelTypeCodes.value(0), FrmSelUnit->SelAtBJ.value(0)});
    }
    setUnitText();
    FStartRow = FRowCount = 0;
    if (FSumMode == 0 && !FUnitIds.isEmpty()) {
        try {
            ReadUnitRecord();
        } catch (const AppError &e) {
            ShowError(kLoadError, e.message());
        }
    }
    LoadReportTree();
    FEditState = kBrowsing;
    QTreeWidgetItem *root = tvReport->topLevelItem(0);
    QTreeWidgetItem *target = nullptr;
    if (root) {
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
    if (FSumMode == 0 && !FUnitIds.isEmpty()) {
        try {
            CreateMissingFixedRows(FUnitIds, FUnitCodes, FDataType);
        } catch (const AppError &e) {
            ShowError(QStringLiteral("报表信息错误！"), e.message());
        }
    }
    const QSignalBlocker block(tvReport);
    tvReport->clear();
    try {
        const TReportTreeFilter filter = ReportTreeFilter(FDataType, FSumMode, FUnitType, FUnitAtBJ);
        TTreeRequest request;
        request.Kind = tkReports;
        request.Where = filter.Where;
        request.Params = filter.Params;
        request.ConnStr = AppSvr.Connection(FDataType) ? AppSvr.Connection(FDataType)->FileName() : QString();
        FillTreeFromTable(tvReport, request,
                          FDataType == 1 ? QStringLiteral("本年度预算表") : QStringLiteral("本年度决算表"));
    } catch (const AppError &e) {
        ShowError(kLoadError, e.message());
    }
    tvReport->expandAll();
    Cell.ResetWorkbook();
    const int reports = tvReport->topLevelItem(0) ? tvReport->topLevelItem(0)->childCount() : 0;
    if (reports > 1)
        Cell.AppendSheet(reports - 1);
    FSheets = QVector<TSheetState>(Cell.GetSheetCount());
    CllReport->hide();
}

void TfrmBuildReport::selectNode(QTreeWidgetItem *item)
{
    if (!item)
        return;
    if (tvReport->currentItem() == item)
        tvReportChange(item);
    else
        tvReport->setCurrentItem(item);
}

const TNodeData *TfrmBuildReport::SelectedReport() const
{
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
    return root && index >= 1 && index <= root->childCount() ? NodeData(root->child(index - 1)) : nullptr;
}

int TfrmBuildReport::currentSheetIndex() const
{
    QTreeWidgetItem *item = tvReport->currentItem();
    return item && item->parent() ? item->parent()->indexOfChild(item) : -1;
}

void TfrmBuildReport::setWorking(bool working)
{
    tvReport->setEnabled(!working);
    edtUnit->setEnabled(!working);
    BitBtn1->setEnabled(!working);
    ToolBar1->setEnabled(!working);
}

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

bool TfrmBuildReport::tvReportChanging()
{
    if (!SelectedReport())
        return true;
    if (FEditState != kBrowsing) {
        if (!AskYesNo(QStringLiteral("数据可能未保存！是否退出该报表？"), kAsk))
            return false;
        UndoEdit();
        SetButtonState();
    }
    SaveSheetState(currentSheetIndex());
    return true;
}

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
    SelectReport(*node);
    PageControl1->setTabText(0, item->text(0));
    {
        TProgressGuard progress(QStringLiteral("正在初始化报表......"));
        const int sheet = item->parent()->indexOfChild(item);
        Cell.SetCurrentSheet(sheet);
        if (sheet < FSheets.size() && FSheets[sheet].Loaded) {
            RestoreSheetState(sheet);
            RestorePrintSetup(sheet);
            Cell.SetRdonlyCellColor(FRepType == kCoverReport ? 0xFFFFFF : kReadOnlyCellColor);
        } else if (FSumMode == 0) {
            LoadUnitData();
        } else {
            ShowReport();
        }
        if (FSumMode == 0)
            Cell.SetCalcManaually(FRepType == kFixedReport);
        Cell.RedrawAll();
    }
    setWorking(false);
    SetButtonState();
}

bool TfrmBuildReport::LoadUnitData(const QString &sql, const QVariantList &params)
{
    try {
        TEntrySheet::LoadUnitData(sql, params);
        return true;
    } catch (const AppError &e) {
        ShowError(kLoadError, e.message());
        return false;
    }
}

// ---- buttons ---------------------------------------------------------------

void TfrmBuildReport::SetButtonState()
{
    FEditState = kBrowsing;
    FEditFirst = FEditLast = 0;
    QTreeWidgetItem *root = tvReport->topLevelItem(0);
    if (root && root->childCount() == 1 && !tvReport->currentItem()) {
        const TNodeData *d = NodeData(root->child(0));
        if (d && d->Value(kRepNodeRepType).trimmed() != "0")
            tvReport->setCurrentItem(root->child(0));
    } else if (root && root->childCount() == 0 && !tvReport->currentItem()) {
        const QSignalBlocker block(tvReport);
        tvReport->setCurrentItem(root);
    }
    // The archive import serves every year after 2007 and takes over the
    // year before.
    tbOutImport->setText(QStringLiteral("导入%1年预算数据").arg(gCurYear - 1));
    const TNodeData *node = SelectedReport();
    const int kind = node ? node->Value(kRepNodeRepType).trimmed().toInt() : -1;
    const bool summary = FSumMode == 1;
    auto set = [](QToolButton *b, bool visible, bool enabled) {
        b->setVisible(visible);
        b->setEnabled(enabled);
    };
    auto en = [](QToolButton *b, bool enabled) { b->setEnabled(enabled); };
    const bool after2007 = gCurYear > 2007;
    if (summary) {
        for (QToolButton *b : {tbEdit, tbInsert, tbAppend, tbDelete, tbSave, tbCancel, tbCheck, tbInImport,
                               tbInImportConfig, tbClear, tbPaste})
            b->hide();
        tbOutImport->hide();
        const bool report = kind >= 0;
        for (QToolButton *b : {tbRefresh, tbExpExcel, tbFind, tbPriview, tbPrint})
            en(b, report);
        en(tbAutoCol, report && kind != kCoverReport);
        tbCopy->setVisible(report);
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
        tbClear->hide();
    } else if (kind == kFixedReport) {
        en(tbEdit, true);
        for (QToolButton *b : {tbInsert, tbAppend, tbDelete, tbSave, tbCancel, tbCopy, tbPaste})
            en(b, false);
        en(tbCheck, true);
        set(tbInImport, gCurYear <= 2006, false);
        set(tbInImportConfig, gCurYear <= 2006, false);
        set(tbOutImport, gCurYear > 2006 && gCurYear == 2007, false);
        set(tbClear, true, true);
        for (QToolButton *b : {tbRefresh, tbExpExcel, tbAutoCol, tbFind, tbPriview, tbPrint})
            en(b, true);
    } else if (kind == kListReport) {
        en(tbEdit, true);
        en(tbInsert, FRowCount > 0);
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
        for (QToolButton *b : {tbEdit, tbInsert, tbAppend, tbDelete, tbSave, tbCancel, tbCheck, tbInImport,
                               tbInImportConfig, tbOutImport, tbAutoCol, tbPaste})
            en(b, false);
        tbClear->show();
        for (QToolButton *b : {tbRefresh, tbExpExcel, tbCopy, tbFind, tbPriview, tbPrint})
            en(b, true);
    }
    ToolButton13->setVisible(true);
    if (kind == kFixedReport || kind == kListReport) {
        Cell.SetSheetEditMode(-1, 2);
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
    Cell.SetWorkbookReadonly(true);
}

void TfrmBuildReport::tbEditClick()
{
    FSelCol1 = FSelRow1 = FSelCol2 = FSelRow2 = 0;
    if (FRepType == kFixedReport) {
        FEditState = kEditingRows;
        FEditFirst = FFirstDataRow;
        FEditLast = FLastDataRow;
    } else if (FRepType == kListReport) {
        Cell.GetSelectRange(FSelCol1, FSelRow1, FSelCol2, FSelRow2);
        if (FRowCount < 1 || FSelRow1 < FStartRow || FSelRow2 > FStartRow + FRowCount - 1) {
            ShowInfo(QStringLiteral("请选择数据区进行编辑！"));
            return;
        }
        FEditState = kEditingRows;
        FEditFirst = FSelRow1;
        FEditLast = FSelRow2;
    } else {
        return;
    }
    Cell.SetWorkbookReadonly(false);
    Cell.SetSheetEditMode(-1, 1);
    Cell.SetCurCellMoveDir(2);
    OpenCellsForEdit();
    for (QToolButton *b : {tbSave, tbCancel, tbCheck, tbCopy, tbPaste})
        b->setEnabled(true);
    for (QToolButton *b : {tbInImport, tbInImportConfig, tbOutImport, tbEdit, tbDelete, tbAppend, tbInsert,
                           tbRefresh, tbClear})
        b->setEnabled(false);
}

void TfrmBuildReport::attachEditFinish(bool attach)
{
    if (attach)
        CllReport->OnEditFinish = [this](QString &text, int &approve) { CllReportEditFinish(text, approve); };
    else
        CllReport->OnEditFinish = nullptr;
}

bool TfrmBuildReport::finishPendingEdit(bool checked)
{
    if (!CllReport->editor())
        return true;
    if (!checked)
        attachEditFinish(false);
    CllReport->EndEdit();
    if (!checked)
        attachEditFinish(true);
    Cell.RedrawAll();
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

bool TfrmBuildReport::runAudit(bool list, bool allRows)
{
    TSheetAuditState state;
    state.UnitId = FUnitIds.toInt();
    state.UnitCode = FUnitCodes;
    state.UnitName = FUnitName;
    state.UnitType = FUnitType;
    state.UnitAtBJ = FUnitAtBJ.compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0;
    state.TableName = FTableName;
    state.ReportId = FReportId;
    state.RepType = FRepType;
    state.StartRow = FStartRow;
    state.MoneyUnit = FMoneyUnit;
    state.Decimals = FDecimals;
    state.TabCaption = PageControl1->tabText(0);
    state.FloatFormat = gFloatFormat;
    state.FirstDataRow = FFirstDataRow;
    state.LastDataRow = FLastDataRow;
    state.EditFirst = FEditFirst;
    state.EditLast = FEditLast;
    state.RowCount = FRowCount;
    state.EditState = FEditState;
    state.Saving = FSaving == 1;
    state.DataType = FDataType;
    state.BudgetLogin = IsBudgetLogin();
    state.BusinessYear = gCurYear;
    state.Columns = FColumns;
    try {
        const TSheetAuditResult result =
            list ? ::CheckFloatData(Cell, state, allRows) : ::CheckData(Cell, state);
        if (result.ErrorCol > 0)
            Cell.SetCurrentCell(result.ErrorCol, result.ErrorRow);
        if (result.ShowListing())
            openListing(result.ListingFile);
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
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file)))
        ShowInfo(QStringLiteral("请打开%1文件！").arg(file));
}

void TfrmBuildReport::tbCheckClick()
{
    QString msg;
    if (!CheckAttachSourcesApplied(FTableName, msg)) {
        ShowInfo(msg);
        return;
    }
    FSaving = 0;
    setEnabled(false);
    bool passed = false;
    {
        TProgressGuard progress(QStringLiteral("正在审核数据......"));
        finishPendingEdit(false);
        Cell.SetCalcManaually(true);
        passed = FRepType == kListReport ? CheckFloatData(FEditState == kBrowsing) : CheckData();
        if (FRepType == kListReport)
            Cell.SetCalcManaually(false);
    }
    if (passed)
        ShowInfo(QStringLiteral("审核结束！"));
    setEnabled(true);
}

void TfrmBuildReport::tbSaveClick()
{
    QString msg;
    if (!CheckAttachSourcesApplied(FTableName, msg)) {
        ShowInfo(msg);
        return;
    }
    // A value still open in the editor goes through its check first; a
    // refused one keeps the editor open and nothing is saved.
    if (!finishPendingEdit(true))
        return;
    FSaving = 1;
    // The controls that start commands go grey, the sheet keeps its look:
    // greying the whole window repaints the sheet, which took longer than
    // the save itself. Nothing typed gets through meanwhile: the save runs
    // on this thread and the progress box lets no input in.
    setWorking(true);
    Cell.SetCalcManaually(true);
    if (FRepType == kListReport && FEditState == kRowsAdded)
        removeEmptyAddedRows();
    bool saved = false;
    TSaveResult result;
    QString failure;
    {
        // Most saves are over before a box could be read; one that takes
        // longer shows it from the step that went past the delay on.
        TProgressGuard progress(QStringLiteral("正在保存数据......"), kSaveProgressDelay);
        if (FRepType == kListReport ? CheckFloatData(false) : CheckData()) {
            progress.Tick();
            try {
                result = FRepType == kListReport ? SaveFloatData(*this) : SaveFixedData(*this);
                saved = true;
            } catch (const AppError &e) {
                failure = e.message();
            }
            progress.Tick();
        } else {
            failure.clear();
        }
        if (saved) {
            // The table now holds what was typed plus the recalculated
            // formulas; the sheet shows exactly that. Edited list rows
            // already show what they hold (the audit left every cell in the
            // form the save wrote), so only the rows written are read back,
            // unless a change may have moved rows; added rows and fixed
            // sheets (new ids) are read whole.
            const bool listEdit = FRepType == kListReport && FEditState == kEditingRows;
            const int first = FRepType == kListReport ? FEditFirst : FFirstDataRow;
            const int last = FRepType == kListReport ? FEditLast : FLastDataRow;
            try {
                if (result.DutyAdded)
                    ReloadDutyLists();
                if (listEdit && !result.OrderChanged) {
                    RefillListRows(result.ChangedRows);
                    Cell.SetCurrentCell(1, FStartRow);
                } else
                    ReloadSheetData();
                RefreshQuotedCells();
            } catch (const AppError &e) {
                ShowError(kLoadError, e.message());
            }
            LockRows(first, last);
            if (FRepType == kListReport && FTotalType == QStringLiteral("1"))
                RecalcTotalRow();
            SaveSheetState(currentSheetIndex());
        }
        Cell.SetCalcManaually(FRepType == kFixedReport);
    }
    FSaving = 0;
    setWorking(false);
    if (saved) {
        // A formula that could not be computed keeps a value that may no
        // longer follow what was saved: never called a full success.
        if (result.Uncomputed.isEmpty())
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
    const QList<int> empty = FindEmptyAddedRows(*this);
    for (int k = int(empty.size()) - 1; k >= 0; --k)
        removeAddedRows(empty[k], empty[k]);
}

void TfrmBuildReport::removeAddedRows(int first, int last)
{
    if (DeleteAddedRows(*this, first, last))
        FEditState = kBrowsing;
}

void TfrmBuildReport::UndoEdit()
{
    finishPendingEdit(false);
    TProgressGuard progress(QStringLiteral("正在撤销操作......"));
    Cell.SetCalcManaually(true);
    try {
        if (FRepType == kListReport) {
            if (FEditState == kRowsAdded)
                removeAddedRows(FEditFirst, FEditLast);
            else
                ReloadEditedRows();
            if (FTotalType == QStringLiteral("1"))
                RecalcTotalRow();
            Cell.SetCalcManaually(false);
        } else {
            ReloadSheetData();
        }
    } catch (const AppError &e) {
        ShowError(kLoadError, e.message());
    }
    Cell.SetCurrentCell(Cell.GetCurrentCol(), Cell.GetCurrentRow());
    if (FEditState != kRowsAdded)
        LockRows(FEditFirst, FEditLast);
}

void TfrmBuildReport::tbCancelClick()
{
    if (!AskYesNo(QStringLiteral("数据可能未保存！确定要取消当前操作吗？"), kAsk))
        return;
    UndoEdit();
    if (FEditState != kRowsAdded)
        SetButtonState();
}

void TfrmBuildReport::tbRefreshClick()
{
    setEnabled(false);
    {
        TProgressGuard progress(QStringLiteral("正在刷新数据......"));
        if (FSumMode == 1) {
            ShowReport();
        } else {
            try {
                ReloadSheetData();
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
    if (FEditState != kBrowsing && !AskYesNo(QStringLiteral("数据可能未保存！确定要关闭该窗口吗？"), kAsk))
        return;
    FEditState = kBrowsing;
    TFrmParentshow::tBtnCloseClick();
}

void TfrmBuildReport::tbClearClick()
{
    setEnabled(false);
    {
        TProgressGuard progress(QStringLiteral("正在清空数据......"));
        if (AskYesNo(QStringLiteral("是否当前表的数据？清空的数据将不可恢复！"), kAsk)) {
            bool cleared = false;
            QString failure;
            QStringList uncomputed;
            try {
                uncomputed = ::ClearReportData(*this);
                cleared = true;
            } catch (const AppError &e) {
                failure = e.message();
            }
            if (cleared) {
                // Every other report is read again when next shown.
                FSheets = QVector<TSheetState>(Cell.GetSheetCount());
                if (const TNodeData *node = SelectedReport()) {
                    SelectReport(*node);
                    LoadUnitData();
                    Cell.SetCalcManaually(FRepType == kFixedReport);
                }
                SetButtonState();
                if (uncomputed.isEmpty())
                    ShowInfo(QStringLiteral("清空数据成功！"));
                else
                    ShowError(UncomputedFormulasText(QStringLiteral("数据已清空"), uncomputed));
            } else {
                ShowError(QStringLiteral("清空数据失败！请稍候再试！"), failure);
            }
        }
    }
    setEnabled(true);
}

void TfrmBuildReport::tbAutoColClick()
{
    const int n = Cell.GetColCount();
    for (int c = 1; c < n; ++c)
        Cell.SetColWidth(1, Cell.GetBestColWidth(c), c);
}

void TfrmBuildReport::tbFindClick()
{
    Cell.ShowFindDialog(1);
}

void TfrmBuildReport::edtUnitDblClick()
{
    if (FEditState == kEditingRows || FEditState == kRowsAdded) {
        ShowInfo(QStringLiteral("当前报表处于编辑状态,请保存后,再切换其他单位!"));
        return;
    }
    if (FSumMode == 1) {
        chooseSummaryUnits();
        return;
    }
    if (!ChooseUnit)
        return;
    const std::optional<TEntryUnit> unit = ChooseUnit();
    if (!unit || unit->Code == FUnitCodes)
        return;
    QTreeWidgetItem *current = tvReport->currentItem();
    const int position = current && current->parent() ? current->parent()->indexOfChild(current) : -1;
    SelectUnit(*unit);
    try {
        ReadUnitRecord();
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
    approve = 1;
    const int col = Cell.GetCurrentCol(), row = Cell.GetCurrentRow();
    if (const std::optional<QString> refusal = CheckCellInput(col, row, text)) {
        approve = 0;
        ShowInfo(*refusal);
        return;
    }
    const TColumnInfo *info = Column(col);
    if (FRepType == kFixedReport && info &&
        (info->FieldType == kFieldInteger || info->FieldType == kFieldSingle ||
         info->FieldType == kFieldDouble)) {
        // The value goes in first so that the cells depending on it read it.
        Cell.SetCellInput(col, row, -1, text);
        RecalcDependents(Cell.GetCellName(col, row));
    }
}

void TfrmBuildReport::CllReportKeyDown(int &key, Qt::KeyboardModifiers shift)
{
    const bool ctrl = shift.testFlag(Qt::ControlModifier);
    if (ctrl && key == Qt::Key_A) {
        Cell.SelectRange(1, FFirstDataRow, Cell.GetColCount() - 1, FLastDataRow);
        key = 0;
    } else if (ctrl && key == Qt::Key_X) {
        key = 0;
    } else if (ctrl && key == Qt::Key_V) {
        if (FRepType == kListReport)
            PasteIntoListRows();
        else if (FRepType == kFixedReport)
            PasteIntoFixedSheet();
        key = 0;
    } else if (key == Qt::Key_Delete && FRepType == kFixedReport && FEditState != kBrowsing) {
        const sheet::CellRange range = Cell.GetSelectRange();
        for (int r = range.row1; r <= range.row2; ++r)
            for (int c = range.col1; c <= range.col2; ++c)
                if (!Cell.IsCellLocked(c, r)) {
                    Cell.ClearCell(c, r);
                    RecalcDependents(Cell.GetCellName(c, r));
                }
        key = 0;
    }
}

void TfrmBuildReport::CllReportSelChanged(int col, int row)
{
    Cell.GetSelectRange(FSelCol1, FSelRow1, FSelCol2, FSelRow2);
    if (FRepType == kCoverReport) {
        tbCopy->setEnabled(true);
    } else if (FRepType == kFixedReport) {
        const bool inside = FSelRow1 >= FFirstDataRow && FSelRow2 <= FLastDataRow;
        tbCopy->setEnabled(inside);
        tbPaste->setEnabled(inside && FEditState != kBrowsing && !Cell.IsCellLocked(col, row));
    } else if (FRepType == kListReport) {
        const bool inside = FSelRow1 >= FFirstDataRow && FSelRow2 <= FLastDataRow;
        const bool editing = FEditState != kBrowsing && FSelRow1 >= FEditFirst && FSelRow2 <= FEditLast;
        tbCopy->setEnabled(inside);
        tbPaste->setEnabled(inside && editing);
    }
}

void TfrmBuildReport::CllReportMouseRClick(int col, int row)
{
    NCopy->setVisible(true);
    NPaste->setVisible(FSumMode == 0);
    const bool inside = row >= FFirstDataRow && row <= FLastDataRow;
    if (FRepType == kCoverReport) {
        NCopy->setEnabled(true);
    } else if (FRepType == kFixedReport) {
        NCopy->setEnabled(inside);
        NPaste->setEnabled(inside && !Cell.IsCellLocked(col, row));
    } else if (FRepType == kListReport) {
        const bool editing = FEditState != kBrowsing && row >= FEditFirst && row <= FEditLast;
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
    if (FRepType == kListReport)
        PasteIntoListRows();
    else if (FRepType == kFixedReport)
        PasteIntoFixedSheet();
}

void TfrmBuildReport::CopySelection()
{
    Cell.GetSelectRange(FSelCol1, FSelRow1, FSelCol2, FSelRow2);
    const bool browsing = FEditState == kBrowsing;
    if (browsing)
        Cell.SetWorkbookReadonly(false);
    Cell.CopyRange(FSelCol1, FSelRow1, FSelCol2, FSelRow2);
    if (browsing)
        Cell.SetWorkbookReadonly(true);
}

void TfrmBuildReport::PasteIntoFixedSheet()
{
    if (FSumMode == 1)
        return;
    const int col = Cell.GetCurrentCol(), row = Cell.GetCurrentRow();
    if (Cell.IsCellLocked(col, row) || FEditState == kBrowsing) {
        ShowInfo(QStringLiteral("请选择编辑区!"));
        return;
    }
    finishPendingEdit(true);
    // Pasted values pass the same checks as typed ones: a refused value
    // gets back what the cell held.
    const int colCount = Cell.GetColCount();
    QHash<QPair<int, int>, QString> before;
    for (int r = FFirstDataRow; r <= FLastDataRow; ++r)
        for (int c = 1; c < colCount; ++c)
            if (!Cell.IsCellLocked(c, r))
                before.insert({c, r}, Cell.GetCellString(c, r));
    Cell.SetExtendPaste(2);
    Cell.PasteAt(col, row, 0, 1, 2);
    QString firstRefusal;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const auto [c, r] = it.key();
        QString text = Cell.GetCellString(c, r);
        if (text == it.value())
            continue;
        if (const std::optional<QString> refusal = CheckCellInput(c, r, text)) {
            Cell.SetCellInput(c, r, -1, it.value());
            if (firstRefusal.isEmpty())
                firstRefusal = *refusal;
            continue;
        }
        if (const TColumnInfo *info = Column(c);
            info && info->FieldType != kFieldText && info->FieldType != kFieldDate)
            RecalcDependents(Cell.GetCellName(c, r));
    }
    if (!firstRefusal.isEmpty())
        ShowInfo(firstRefusal);
}

void TfrmBuildReport::PasteIntoListRows()
{
    Cell.GetSelectRange(FSelCol1, FSelRow1, FSelCol2, FSelRow2);
    Cell.SetCalcManaually(true);
    if (FEditState == kBrowsing || FSelRow1 < FEditFirst || FSelRow2 > FEditLast) {
        ShowInfo(QStringLiteral("请选择编辑区粘贴！"));
        Cell.SetCalcManaually(false);
        return;
    }
    finishPendingEdit(true);
    // Only the open cells of the rows under edit take the paste: the total
    // row, the tail and the row labels are shut meanwhile. Pasted values pass
    // the checks of typed ones; a refused value gives way to the old one.
    const int colCount = Cell.GetColCount();
    struct Shut {
        int col, row, mode;
    };
    QList<Shut> shut;
    QHash<QPair<int, int>, QString> before;
    for (int r = FSelRow1; r < Cell.GetRowCount(); ++r)
        for (int c = 0; c < colCount; ++c) {
            if (Cell.IsCellLocked(c, r))
                continue;
            if (r > FEditLast || c == 0) {
                shut << Shut{c, r, Cell.GetCellInputMode(c, r)};
                Cell.SetCellInputMode(c, r, -1, sheet::InputLocked);
            } else {
                before.insert({c, r}, Cell.GetCellString(c, r));
            }
        }
    Cell.SetExtendPaste(2);
    Cell.PasteAt(FSelCol1, FSelRow1, 0, 1, 2);
    QString firstRefusal;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const auto [c, r] = it.key();
        QString text = Cell.GetCellString(c, r);
        if (text == it.value())
            continue;
        const QString pasted = text;
        if (const std::optional<QString> refusal = CheckCellInput(c, r, text)) {
            Cell.SetCellInput(c, r, -1, it.value());
            if (firstRefusal.isEmpty())
                firstRefusal = *refusal;
        } else if (text != pasted) {
            Cell.SetCellInput(c, r, -1, text); // as the check cleaned it
        }
    }
    for (const Shut &cell : std::as_const(shut))
        Cell.SetCellInputMode(cell.col, cell.row, -1, cell.mode);
    ApplyListRowKinds(FEditFirst, FEditLast);
    if (FTotalType == QStringLiteral("1"))
        RecalcTotalRow();
    Cell.SetCalcManaually(false);
    if (!firstRefusal.isEmpty())
        ShowInfo(firstRefusal);
}

// ---- row editing -----------------------------------------------------------

void TfrmBuildReport::rowsAdded(bool appended)
{
    Cell.SetWorkbookReadonly(false);
    Cell.SetSheetEditMode(-1, 1);
    for (QToolButton *b : {tbSave, tbCancel, tbCheck, tbDelete, tbCopy, tbPaste})
        b->setEnabled(true);
    for (QToolButton *b : {tbInImport, tbInImportConfig, tbOutImport, tbEdit, tbRefresh, tbClear})
        b->setEnabled(false);
    if (!appended)
        tbAppend->setEnabled(false);
}

void TfrmBuildReport::tbInsertClick()
{
    if (FSumMode == 1 || FRepType != kListReport)
        return;
    finishPendingEdit(true);
    Cell.GetSelectRange(FSelCol1, FSelRow1, FSelCol2, FSelRow2);
    if (FSelRow1 < FFirstDataRow || FSelRow1 > FLastDataRow) {
        ShowInfo(QStringLiteral("请选择数据区插入！"));
        return;
    }
    if (FEditState != kBrowsing && (FSelRow1 < FEditFirst || FSelRow1 > FEditLast)) {
        ShowInfo(QStringLiteral("请选择编辑区插入！"));
        return;
    }
    const int count = AskRowCount(this, QStringLiteral("插入行"), QStringLiteral("插入的行数："));
    if (count < 1)
        return;
    Cell.SetCalcManaually(true);
    const int row = FSelRow1;
    {
        TProgressGuard progress(QStringLiteral("正在插入行......"));
        InsertListRows(*this, count, row);
    }
    rowsAdded(false);
    Cell.SetCurrentCell(1, row);
    Cell.SetCurCellMoveDir(2);
    Cell.SetCalcManaually(false);
}

void TfrmBuildReport::tbAppendClick()
{
    if (FSumMode == 1 || FRepType != kListReport)
        return;
    finishPendingEdit(true);
    const int count = AskRowCount(this, QStringLiteral("追加行"), QStringLiteral("追加的行数："), 100);
    if (count < 1)
        return;
    {
        TProgressGuard progress(QStringLiteral("正在追加行......"));
        Cell.SetCalcManaually(true);
        AppendListRows(*this, count);
        rowsAdded(true);
        Cell.SetCurrentCell(1, FEditLast - count + 1);
        Cell.SetCurCellMoveDir(2);
        Cell.SetCalcManaually(false);
    }
}

void TfrmBuildReport::tbDeleteClick()
{
    if (FSumMode == 1 || FRepType != kListReport)
        return;
    finishPendingEdit(false);
    Cell.GetSelectRange(FSelCol1, FSelRow1, FSelCol2, FSelRow2);
    const int first = FSelRow1, last = FSelRow2;
    if (first < FFirstDataRow || last > FLastDataRow ||
        (FFirstDataRow == FLastDataRow && FRowCount == 0 && FEditState == kBrowsing)) {
        ShowInfo(QStringLiteral("不能删除非数据区！"));
        return;
    }
    if (FEditState != kBrowsing && (first < FEditFirst || last > FEditLast)) {
        ShowInfo(QStringLiteral("请选择编辑区删除！"));
        return;
    }
    if (!AskYesNo(QStringLiteral("是否删除选中的行？"), kAsk))
        return;
    if (FEditState == kRowsAdded) {
        TProgressGuard progress(QStringLiteral("正在删除数据......"));
        Cell.SetCalcManaually(true);
        const bool none = DeleteAddedRows(*this, first, last);
        if (FTotalType == QStringLiteral("1"))
            RecalcTotalRow();
        Cell.SetCalcManaually(false);
        if (none)
            SetButtonState();
        return;
    }
    setEnabled(false);
    std::optional<TDeletedRows> deleted;
    QString failure;
    {
        TProgressGuard progress(QStringLiteral("正在删除数据......"));
        Cell.SetCalcManaually(true);
        try {
            deleted = DeleteStoredRows(*this, first, last);
        } catch (const AppError &e) {
            failure = e.message();
        }
        if (deleted) {
            // Committed: from here on the sheet follows the database and
            // nothing reports the deletion as failed.
            RemoveDeletedRows(*this, first, last, *deleted);
            try {
                RefreshQuotedCells();
            } catch (const AppError &e) {
                failure = e.message();
            }
            SaveSheetState(currentSheetIndex());
        }
        Cell.SetCalcManaually(false);
    }
    setEnabled(true);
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
    const int sheet = currentSheetIndex();
    bool built = false;
    try {
        built = BuildSummarySheet(*this);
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
        if (FRepType == kCoverReport) {
            Cell.ClearCell(4, 6);
        } else if (FRepType == kListReport) {
            const TSqlPart statement = ListSummaryStatement(*this);
            // Head and tail cells bound to a unit show the first chosen one;
            // the unit list itself goes into its own cell.
            const QString ids = FUnitIds;
            FUnitIds = ids.section(u',', 0, 0);
            try {
                ReadUnitRecord();
            } catch (const AppError &) {
                FUnitIds = ids;
                throw;
            }
            FUnitIds = ids;
            TEntrySheet::LoadUnitData(statement.Sql, statement.Params);
        } else {
            FillFixedSummary(*this);
        }
    } catch (const AppError &e) {
        if (e.message() == kNoCompanionApplied)
            ShowInfo(kNoCompanionApplied);
        else
            ShowError(failed, e.message());
        if (sheet >= 0 && sheet < FSheets.size())
            FSheets[sheet].Loaded = false;
        return;
    }
    if (sheet >= 0 && sheet < FSheets.size())
        FSheets[sheet].Loaded = true;
    SaveSheetState(sheet);
    if (FRepType != kListReport)
        LabelSummaryAreas(*this);
    if (FStartRow > 0) {
        if (FRepType == kListReport) {
            Cell.FreezeHeaderRows(1, FStartRow);
        } else if (FRepType == kFixedReport) {
            bool twoCols = false;
            for (int c = 1; c < Cell.GetColCount(); ++c) {
                const QStringList items = Cell.GetCellTag(c, FStartRow).split(u'|');
                twoCols = twoCols || (items.value(kSumFieldType - 1) == QStringLiteral("2") &&
                                      items.value(kSumIsFiexedCol - 1).toUpper() == QStringLiteral("FALSE"));
            }
            Cell.FreezeHeaderRows(1, FStartRow - 1);
            Cell.FreezeLeadingCols(1, twoCols ? 2 : 1);
        }
    }
    Cell.ShowGridLines(0);
    Cell.SetSheetExportSwitch(sheet, 0);
    Cell.SetHideFormulaErrorInfo(true);
    Cell.SetWorkbookReadonly(true);
}

void TfrmBuildReport::chooseSummaryUnits()
{
    if (FrmSelUnit)
        FrmSelUnit->deleteLater();
    FrmSelUnit = new TFrmSelUnit(nullptr);
    FrmSelUnit->SelectScope = QStringLiteral("All");
    FrmSelUnit->SingleSelect = 0;
    FrmSelUnit->TreeKind = 1;
    if (FrmSelUnit->exec() != QDialog::Accepted || FrmSelUnit->SelIds.isEmpty())
        return;
    FUnitName = FrmSelUnit->SelNames.join(u',');
    setUnitText();
    const QString codes = FrmSelUnit->SelCodes.join(u',');
    if (codes == FUnitCodes)
        return;
    FUnitIds = FrmSelUnit->SelIds.join(u',');
    FUnitCodes = codes;
    // Other units: every summary sheet is built again when shown.
    LoadReportTree();
    QTreeWidgetItem *root = tvReport->topLevelItem(0);
    if (root)
        selectNode(root->childCount() > 0 ? root->child(0) : root);
    SetButtonState();
}
