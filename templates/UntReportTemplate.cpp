/*
 * Runs the template designer: a tree of the year's templates beside a sheet on which the selected
 * one is drawn, edited, saved, applied and previewed. Selecting a node leads through
 * TVReportChanging to ShowTemplate, which loads the sheet and fills L and FFieldList.
 * TbtnEditClick opens the edit state; the commands then change the sheet, its cell tags, L and
 * FFieldList, which have to stay in agreement. TbtnSaveClick checks and writes them and copies the
 * new sizes into the tree node. FEditState and the sheet's modified flag together decide whether
 * leaving the design asks first.
 */
#include "templates/UntReportTemplate.h"

#include "core/Database.h"
#include "core/ReportKind.h"
#include "core/Session.h"
#include "core/TreeBuilderWidget.h"
#include "core/UntShowProgress.h"
#include "core/Vocabulary.h"
#include "platform/AppError.h"
#include "platform/Messages.h"
#include "platform/sheet/SheetWidget.h"
#include "platform/sheet/TCell5.h"
#include "templates/Apply.h"
#include "templates/Render.h"
#include "templates/Tags.h"
#include "templates/TemplateStore.h"
#include "templates/UntDataSel.h"
#include "templates/UntLoadStyle.h"
#include "templates/UntNewReport.h"
#include "templates/UntPrintSet.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QSet>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

namespace
{
// Families as the system names them: Qt tells apart a family that several
// foundries make by appending the foundry ("C059 [UKWN]"), a name no user
// knows and no sheet font carries.
QStringList FontFamilies()
{
    QStringList names;
    for (const QString &family : QFontDatabase::families()) {
        const qsizetype foundry = family.indexOf(QStringLiteral(" ["));
        // "C059 [UKWN]" has " [" at position 4 and ends in a bracket, so "C059" is kept. A name
        // that merely contains a bracket, or starts with one, stays whole.
        names << (foundry > 0 && family.endsWith(u']') ? family.left(foundry) : family);
    }
    // Two foundries of one family have become the same name by now, and the font list should show
    // it once.
    names.removeDuplicates();
    return names;
}
} // namespace

namespace
{
// One hook for all designer windows, empty until SetShowImportDataHook is called. The constructor
// decides by it whether 导入设置 is visible, so the hook has to be set before a window is created.
TShowImportData gShowImportData;

const QString kConfirm = QStringLiteral("确认");

// Node values of a template node.
enum NodeValue : int {
    // Positions in a node's list of values, so a number cannot be changed here alone. The values
    // are texts: flags are read through IsTrue and numbers through toInt(). Save, property and
    // apply commands write some of them back so that the tree need not be read again.
    kNodeId = 0,
    kNodeRepNum = 3,
    kNodeShowStr = 4,
    kNodeRepType = 5,
    kNodeCaption = 6,
    kNodeIsApply = 7,
    kNodeIsPack = 8,
    kNodeRowNum = 9,
    kNodeColNum = 10,
    kNodeStartRow = 11,
    kNodeMoneyUnit = 12,
    kNodeTotalType = 13,
    kNodeTotalShowCol = 14,
    kNodeTableName = 15,
    kNodeTailRow = 16,
    kNodeBudgetType = 17,
};

QToolButton *AddButton(QToolBar *bar, const QString &name, const QString &caption, const QString &hint = {},
                       bool checkable = false)
{
    auto *button = new QToolButton(bar);
    button->setObjectName(name);
    button->setText(caption);
    button->setToolTip(hint.isEmpty() ? caption : hint);
    button->setCheckable(checkable);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // A click on a tool leaves the keyboard focus where it was, for example in the sheet, so
    // typing can go on after it.
    button->setFocusPolicy(Qt::NoFocus);
    bar->addWidget(button);
    return button;
}

QComboBox *AddCombo(QToolBar *bar, const QString &name, const QString &hint, const QStringList &items,
                    const QString &text, bool editable)
{
    auto *combo = new QComboBox(bar);
    combo->setObjectName(name);
    combo->setToolTip(hint);
    combo->setEditable(editable);
    combo->addItems(items);
    // An editable box takes any text, listed or not. The other kind can just select an item that
    // exists, so with an empty list, as for the font names at first, nothing is selected.
    if (editable)
        combo->setEditText(text);
    else
        combo->setCurrentText(text);
    bar->addWidget(combo);
    return combo;
}

// Enter in an editable list box applies its text as typed, an empty text
// too (the box itself reports only the texts of its list), and the list
// keeps its own items.
class EnterFilter : public QObject
{
public:
    // The filter is a child of the combo box and is deleted with it. The box must be editable,
    // because lineEdit() is null otherwise and is used at once.
    EnterFilter(QComboBox *combo, std::function<void(const QString &)> apply)
        : QObject(combo), m_combo(combo), m_apply(std::move(apply))
    {
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->lineEdit()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            // A text found in the list is left to the box, which reports it through textActivated;
            // applying it here too would run the command twice. With the zoom list, 100% goes that
            // way, while 85% or an empty text is applied here.
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) &&
                m_combo->findText(m_combo->currentText()) < 0)
                m_apply(m_combo->currentText());
        }
        // The key is watched, not consumed, so the edit line still handles Enter as usual.
        return false;
    }

private:
    QComboBox *m_combo;
    std::function<void(const QString &)> m_apply;
};

void OnEnter(QComboBox *combo, const std::function<void(const QString &)> &apply)
{
    // No pointer is kept, since the combo box owns the filter. Callers also connect textActivated
    // to the same function: the two together cover listed and free texts.
    new EnterFilter(combo, apply);
}

bool IsTrue(const QString &text)
{
    // " true " and "True" both count as set; an empty value or other text counts as not set.
    return text.trimmed().compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0;
}
} // namespace

void SetShowImportDataHook(TShowImportData hook)
{
    gShowImportData = std::move(hook);
}

TfrmReportTemplate::TfrmReportTemplate(const TSession &session, QWidget *parent)
    : TFrmParentshow(parent), tmpCell(std::make_unique<TCell5>()), FSession(session)
{
    setObjectName(QStringLiteral("frmReportTemplate"));
    setWindowTitle(QStringLiteral("报表定制"));
    // Drops the connections the base class made from the close button to this window, so that
    // CloseClick is the one handler left and a click is not answered twice.
    disconnect(tBtnClose, nullptr, this, nullptr);
    connect(tBtnClose, &QToolButton::clicked, this, &TfrmReportTemplate::CloseClick);

    auto *splitter = new QSplitter(ClientArea());
    ClientLayout()->addWidget(splitter, 1);
    TVReport = new QTreeWidget(splitter);
    TVReport->setObjectName(QStringLiteral("TVReport"));
    TVReport->setHeaderHidden(true);
    Notebook1 = new QStackedWidget(splitter);
    Notebook1->setObjectName(QStringLiteral("Notebook1"));
    auto *defaultPage = new QWidget(Notebook1);
    defaultPage->setObjectName(QStringLiteral("Default"));
    // The order of the two pages is fixed: ShowTemplate switches by index, 0 to this blank page
    // when no template is selected and 1 to the sheet page.
    Notebook1->addWidget(defaultPage);
    auto *cellPage = new QWidget(Notebook1);
    cellPage->setObjectName(QStringLiteral("CellEdit"));
    Notebook1->addWidget(cellPage);
    splitter->setStretchFactor(1, 1);

    auto *pageLayout = new QVBoxLayout(cellPage);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    ToolBar2 = new QToolBar(cellPage);
    ToolBar2->setObjectName(QStringLiteral("ToolBar2"));
    ToolBar3 = new QToolBar(cellPage);
    ToolBar3->setObjectName(QStringLiteral("ToolBar3"));
    ToolBar3->setToolTip(QStringLiteral("报表行列工具栏"));
    ToolBar4 = new QToolBar(cellPage);
    ToolBar4->setObjectName(QStringLiteral("ToolBar4"));
    ToolBar4->setToolTip(QStringLiteral("报表表格工具栏"));
    pageLayout->addWidget(ToolBar2);
    pageLayout->addWidget(ToolBar3);
    pageLayout->addWidget(ToolBar4);
    auto *infoRow = new QHBoxLayout;
    PnlCell = new QLabel(cellPage);
    PnlCell->setObjectName(QStringLiteral("PnlCell"));
    PnlCell->setMinimumWidth(60);
    MNote = new QPlainTextEdit(cellPage);
    MNote->setObjectName(QStringLiteral("MNote"));
    MNote->setReadOnly(true);
    MNote->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The filter calls FitNote when the box changes its width; the call below gives it a first
    // height before any resize has happened.
    MNote->installEventFilter(this);
    FitNote();
    infoRow->addWidget(PnlCell);
    infoRow->addWidget(MNote, 1);
    pageLayout->addLayout(infoRow);
    Cell1 = new SheetWidget(cellPage);
    Cell1->setObjectName(QStringLiteral("Cell1"));
    pageLayout->addWidget(Cell1, 1);

    PalColor = new QFrame(cellPage);
    PalColor->setObjectName(QStringLiteral("PalColor"));
    auto *legend = new QHBoxLayout(PalColor);
    // The colours come from the constants named for the design's cell states, so the legend
    // changes with them. ShowTemplate displays it for fixed tables alone.
    const struct {
        const char *name;
        const char *caption;
        int rgb;
    } swatches[] = {{"SpNoSet", "未设定列", DesignColors::NotSet},
                    {"SpFixed", "固定列", DesignColors::FixedColumn},
                    {"SpCanEdit", "可编辑", DesignColors::Editable},
                    {"SpNoEdit", "不可编辑", DesignColors::NotEditable},
                    {"SpCondition", "条件编辑", DesignColors::Conditional},
                    {"SpFormula", "已设置公式", DesignColors::Formula}};
    for (const auto &s : swatches) {
        auto *shape = new QLabel(PalColor);
        shape->setObjectName(QLatin1String(s.name));
        shape->setFixedSize(18, 14);
        // The colour is padded to six hex digits: 0x00FF00 becomes 00ff00. Without the padding it
        // would be ff00, which a style sheet does not read as the same colour.
        shape->setStyleSheet(
            QStringLiteral("background:#%1;border:1px solid gray").arg(s.rgb, 6, 16, QChar(u'0')));
        legend->addWidget(shape);
        legend->addWidget(new QLabel(QString::fromUtf8(s.caption), PalColor));
    }
    legend->addStretch();
    pageLayout->addWidget(PalColor);

    TbtnNew = AddToolButton(QStringLiteral("TbtnNew"), QStringLiteral("新增"));
    TbtnEdit = AddToolButton(QStringLiteral("TbtnEdit"), QStringLiteral("编辑"));
    TbtnDel = AddToolButton(QStringLiteral("TbtnDel"), QStringLiteral("删除"));
    TbtnSave = AddToolButton(QStringLiteral("TbtnSave"), QStringLiteral("保存"));
    TbtnCancel = AddToolButton(QStringLiteral("TbtnCancel"), QStringLiteral("取消"));
    TbtnParam = AddToolButton(QStringLiteral("TbtnParam"), QStringLiteral("属性"));
    TbtnImp = AddToolButton(QStringLiteral("TbtnImp"), QStringLiteral("导入"));
    TbtnImp->setToolTip(QStringLiteral("导入往年报表格式"));
    TbtnApply = AddToolButton(QStringLiteral("TbtnApply"), QStringLiteral("应用"));
    TbtnApply->setToolTip(QStringLiteral("应用当前选择的表样"));
    TbtnCancelApply = AddToolButton(QStringLiteral("TbtnCancelApply"), QStringLiteral("取消应用"));
    TbtnCancelApply->setToolTip(QStringLiteral("取消当前所有应用的表样"));
    BtnPrintSet = AddToolButton(QStringLiteral("BtnPrintSet"), QStringLiteral("页面"));
    BtnPrintSet->setToolTip(QStringLiteral("页面设置"));
    BtnPreview = AddToolButton(QStringLiteral("BtnPreview"), QStringLiteral("预览"));
    tBtnSetImport = AddToolButton(QStringLiteral("tBtnSetImport"), QStringLiteral("导入设置"));
    // Without a hook there is nothing to open, so the button is not offered at all.
    SetToolItemVisible(tBtnSetImport, bool(gShowImportData));
    connect(TbtnNew, &QToolButton::clicked, this, &TfrmReportTemplate::TbtnNewClick);
    connect(TbtnEdit, &QToolButton::clicked, this, &TfrmReportTemplate::TbtnEditClick);
    connect(TbtnDel, &QToolButton::clicked, this, &TfrmReportTemplate::TbtnDelClick);
    connect(TbtnSave, &QToolButton::clicked, this, &TfrmReportTemplate::TbtnSaveClick);
    connect(TbtnCancel, &QToolButton::clicked, this, &TfrmReportTemplate::TbtnCancelClick);
    connect(TbtnParam, &QToolButton::clicked, this, &TfrmReportTemplate::TbtnParamClick);
    connect(TbtnImp, &QToolButton::clicked, this, &TfrmReportTemplate::TbtnImpClick);
    connect(TbtnApply, &QToolButton::clicked, this, &TfrmReportTemplate::TbtnApplyClick);
    connect(TbtnCancelApply, &QToolButton::clicked, this, &TfrmReportTemplate::TbtnCancelApplyClick);
    connect(BtnPrintSet, &QToolButton::clicked, this, &TfrmReportTemplate::BtnPrintSetClick);
    connect(BtnPreview, &QToolButton::clicked, this, &TfrmReportTemplate::BtnPreviewClick);
    connect(tBtnSetImport, &QToolButton::clicked, this, &TfrmReportTemplate::tBtnSetImportClick);

    BuildTools();

    // Must come before FillTree, whose query filters the templates by this value.
    L.BudgetType = FSession.StoredBudgetType();
    try {
        FillTree();
    } catch (const AppError &e) {
        // A tree that cannot be read does not stop the window: it opens without the list once the
        // error has been told.
        ShowError(e.message());
    }
    Combo_FontName->addItems(FontFamilies());
    TCell5 &cell = Sheet();
    // The sheet starts without cells; LoadReportToCell gives it its size when a template is
    // selected.
    cell.SetRowCount(0, 0);
    cell.SetColCount(0, 0);
    cell.SetRdonlyCellColor(0xFFFFFF);
    cell.SetAllowDragdrop(false);
    cell.SetAllowExtend(false);
    // Needs the toolbars, the buttons and the context menu to exist, hence its place after
    // BuildTools. The designer starts in viewing state with a read-only sheet.
    SetEditState(0);

    connect(TVReport, &QTreeWidget::currentItemChanged, this, &TfrmReportTemplate::TVReportChanging);
    // The sheet reports through plain function members instead of signals. They are set last, so
    // nothing done to the sheet during construction calls back into a half-built window.
    Cell1->OnSelChanged = [this](int col, int row) { Cell1SelChanged(col, row); };
    // approve is an answer passed back by reference: 0 refuses. Formulas are not typed into cells
    // here; they are kept in the cell tags and set through the property dialogs.
    Cell1->OnAllowInputFormula = [](int, int, int &approve) { approve = 0; };
    // Column widths and row heights belong to the design, so they can be dragged in edit state
    // alone. Even then the answer the sheet came with is kept, not turned into a yes.
    Cell1->OnAllowSizeCol = [this](int, int &approve) { approve = FEditState == 1 ? approve : 0; };
    Cell1->OnAllowSizeRow = [this](int, int &approve) { approve = FEditState == 1 ? approve : 0; };
}

// Defined where TCell5 is a complete type, which the unique_ptr in tmpCell needs in order to
// delete it.
TfrmReportTemplate::~TfrmReportTemplate() = default;

TCell5 &TfrmReportTemplate::Sheet() const
{
    return *Cell1->cell();
}

void TfrmReportTemplate::BuildTools()
{
    // Clipboard, find, zoom, grid lines and the property commands.
    auto *cut = AddButton(ToolBar2, QStringLiteral("TB_Cut"), QStringLiteral("剪切"));
    auto *copy = AddButton(ToolBar2, QStringLiteral("TB_Copy"), QStringLiteral("复制"));
    auto *paste = AddButton(ToolBar2, QStringLiteral("TB_Paste"), QStringLiteral("粘贴"));
    auto *undo = AddButton(ToolBar2, QStringLiteral("TB_Undo"), QStringLiteral("撤消"));
    auto *redo = AddButton(ToolBar2, QStringLiteral("TB_Redo"), QStringLiteral("重新执行"));
    SetToolItemVisible(undo, false);
    SetToolItemVisible(redo, false);
    auto *find = AddButton(ToolBar2, QStringLiteral("TB_Find"), QStringLiteral("查找"));
    Combo_ScreenScale = AddCombo(ToolBar2, QStringLiteral("Combo_ScreenScale"), QStringLiteral("显示比例"),
                                 {"200%", "150%", "120%", "110%", "100%", "90%", "80%", "70%", "50%", "30%",
                                  "20%", "15%", "10%", "5%", "3%", "1%"},
                                 QStringLiteral("100%"), true);
    TB_GridBack = AddButton(ToolBar2, QStringLiteral("TB_GridBack"), QStringLiteral("显示表格线"), {}, true);
    TB_GridBack->setChecked(true);
    TB_SetFormula = AddButton(ToolBar2, QStringLiteral("TB_SetFormula"), QStringLiteral("基本属性"),
                              QStringLiteral("设置"));
    TB_SetForm = AddButton(ToolBar2, QStringLiteral("TB_SetForm"), QStringLiteral("表格属性"));
    Tbtn_selfield = AddButton(ToolBar2, QStringLiteral("Tbtn_selfield"), QStringLiteral("引用枚举字典"));
    Tbtn_Canculate = AddButton(ToolBar2, QStringLiteral("Tbtn_Canculate"), QStringLiteral("列计算属性"),
                               QStringLiteral("计算"));
    Tbtn_total = AddButton(ToolBar2, QStringLiteral("Tbtn_total"), QStringLiteral("合计列"),
                           QStringLiteral("合计"), true);

    connect(cut, &QToolButton::clicked, this, [this] {
        const SelRect s = SelectionOf(Sheet());
        Sheet().CutRange(s.Col1, s.Row1, s.Col2, s.Row2);
    });
    connect(copy, &QToolButton::clicked, this, [this] {
        const SelRect s = SelectionOf(Sheet());
        Sheet().CopyRange(s.Col1, s.Row1, s.Col2, s.Row2);
    });
    // The paste starts at the current cell, whereas cut and copy work on the selected range.
    connect(paste, &QToolButton::clicked, this,
            [this] { Sheet().PasteAt(Sheet().GetCurrentCol(), Sheet().GetCurrentRow(), 0, 1, 1); });
    connect(undo, &QToolButton::clicked, this, [this] {
        if (Sheet().CanUndo())
            Sheet().Undo();
    });
    connect(redo, &QToolButton::clicked, this, [this] {
        if (Sheet().CanRedo())
            Sheet().Redo();
    });
    connect(find, &QToolButton::clicked, this, [this] { Sheet().ShowFindDialog(0); });
    // Used both for a picked item and for a typed text. ParseZoomText gives no value for a text it
    // cannot use, and then the sheet keeps its scale.
    const auto applyZoom = [this](const QString &text) {
        const auto scale = ParseZoomText(text);
        if (!scale) {
            ShowInfo(QStringLiteral("显示比例不能为空!"));
            return;
        }
        Sheet().SetScreenScale(Sheet().GetCurrentSheet(), *scale);
    };
    connect(Combo_ScreenScale, &QComboBox::textActivated, this, applyZoom);
    OnEnter(Combo_ScreenScale, applyZoom);
    // Connected after the button was checked, so the preset itself does not touch the sheet. Grid
    // lines are a matter of display: the template does not count as modified by them.
    connect(TB_GridBack, &QToolButton::toggled, this, [this](bool down) {
        Sheet().ShowGridLines(down ? 1 : 0);
        Sheet().RedrawAll();
    });

    PMenu_SetCell = new QMenu(this);
    PMenu_SetCell->setObjectName(QStringLiteral("PMenu_SetCell"));
    N_SetFormula = PMenu_SetCell->addAction(QStringLiteral("基本属性"));
    N_SetForm = PMenu_SetCell->addAction(QStringLiteral("表格属性"));
    N_selfield = PMenu_SetCell->addAction(QStringLiteral("引用枚举字典"));
    N_Canculate = PMenu_SetCell->addAction(QStringLiteral("列计算属性"));
    N_Total = PMenu_SetCell->addAction(QStringLiteral("合计列"));
    N_Total->setCheckable(true);
    N_ShowTotal = PMenu_SetCell->addAction(QStringLiteral("显示合计字符"));
    N_ShowTotal->setCheckable(true);
    // Each property command exists as a toolbar button and as an entry of the context menu, both
    // bound to one handler. Cell1SelChanged enables and disables the two together.
    connect(TB_SetFormula, &QToolButton::clicked, this, &TfrmReportTemplate::SetFormulaClick);
    connect(N_SetFormula, &QAction::triggered, this, &TfrmReportTemplate::SetFormulaClick);
    connect(TB_SetForm, &QToolButton::clicked, this, &TfrmReportTemplate::SetFormClick);
    connect(N_SetForm, &QAction::triggered, this, &TfrmReportTemplate::SetFormClick);
    connect(Tbtn_selfield, &QToolButton::clicked, this, &TfrmReportTemplate::SelFieldClick);
    connect(N_selfield, &QAction::triggered, this, &TfrmReportTemplate::SelFieldClick);
    connect(Tbtn_Canculate, &QToolButton::clicked, this, &TfrmReportTemplate::CanculateClick);
    connect(N_Canculate, &QAction::triggered, this, &TfrmReportTemplate::CanculateClick);
    connect(Tbtn_total, &QToolButton::clicked, this, &TfrmReportTemplate::TotalClick);
    // TotalClick reads the state of the toolbar button, so the menu entry flips that button first.
    // setChecked() sends no clicked signal, which is why TotalClick is called directly; it then
    // aligns the menu's check mark with the button.
    connect(N_Total, &QAction::triggered, this, [this] {
        Tbtn_total->setChecked(!Tbtn_total->isChecked());
        TotalClick();
    });
    connect(N_ShowTotal, &QAction::triggered, this, &TfrmReportTemplate::ShowTotalClick);

    // Rows, columns and merges.
    const struct {
        const char *name;
        const char *caption;
        int kind;
    } rowCol[] = {{"TB_FormatColInsertCol", "插入列", 10}, {"TB_FormatRowInsertRow", "插入行", 0},
                  {"TB_FormatColAppendCol", "追加列", 11}, {"TB_FormatRowAppendRow", "追加行", 1},
                  {"TB_FormatColDelCol", "删除列", 12},    {"TB_FormatRowDelRow", "删除行", 2}};
    for (const auto &t : rowCol) {
        auto *button = AddButton(ToolBar3, QLatin1String(t.name), QString::fromUtf8(t.caption));
        // Kinds 0 to 2 are row commands and 10 to 12 column commands, each in the order insert,
        // append, delete. 删除列 is 12 and becomes ColsTool(2); 删除行 is 2 and goes to RowsTool(2).
        const int kind = t.kind;
        connect(button, &QToolButton::clicked, this, [this, kind] {
            if (kind >= 10)
                ColsTool(kind - 10);
            else
                RowsTool(kind);
        });
    }
    auto *sheetSize =
        AddButton(ToolBar3, QStringLiteral("TB_FormatSheetSize"), QStringLiteral("设置表格大小"));
    SetToolItemVisible(sheetSize, false);
    connect(sheetSize, &QToolButton::clicked, this, [this] {
        // Counts include row 0 and column 0, while cells are numbered from 1. With the current
        // cell in column 5, row 8, the sheet gets 6 columns and 9 rows.
        Sheet().SetColCount(Sheet().GetCurrentCol() + 1, 0);
        Sheet().SetRowCount(Sheet().GetCurrentRow() + 1, 0);
    });
    TB_FormatMerge = AddButton(ToolBar3, QStringLiteral("TB_FormatMerge"), QStringLiteral("组合单元格"));
    TB_FormatUnMerge =
        AddButton(ToolBar3, QStringLiteral("TB_FormatUnMerge"), QStringLiteral("取消组合单元"));
    TB_MergeCol = AddButton(ToolBar3, QStringLiteral("TB_MergeCol"), QStringLiteral("行组合"));
    TB_MergeRow = AddButton(ToolBar3, QStringLiteral("TB_MergeRow"), QStringLiteral("列组合"));
    // 0 merges the selection as a whole; 1 and 2 are the kinds behind 行组合 and 列组合.
    // MergeDesignCells may refuse, so these go through MergeTool, which shows the reason.
    connect(TB_FormatMerge, &QToolButton::clicked, this, [this] { MergeTool(0); });
    connect(TB_MergeCol, &QToolButton::clicked, this, [this] { MergeTool(1); });
    connect(TB_MergeRow, &QToolButton::clicked, this, [this] { MergeTool(2); });
    connect(TB_FormatUnMerge, &QToolButton::clicked, this, [this] {
        UnmergeDesignCells(Sheet(), SelectionOf(Sheet()));
        Sheet().RedrawAll();
    });
    auto *calcAll =
        AddButton(ToolBar3, QStringLiteral("TB_FormulaCalculateAll"), QStringLiteral("重算全表公式"));
    SetToolItemVisible(calcAll, false);
    connect(calcAll, &QToolButton::clicked, this, [this] {
        Sheet().CalculateAll();
        ShowInfo(QStringLiteral("计算完毕!"));
    });

    // Fonts, styles, alignment and lines.
    Combo_FontName =
        AddCombo(ToolBar4, QStringLiteral("Combo_FontName"), QStringLiteral("字体"), {}, {}, false);
    Combo_FontSize = AddCombo(ToolBar4, QStringLiteral("Combo_FontSize"), QStringLiteral("字号"),
                              {"5",  "6",   "7",   "8",   "9",   "10",  "11",   "12",  "14", "16",
                               "18", "20",  "22",  "24",  "26",  "28",  "30",   "36",  "42", "48",
                               "72", "100", "150", "300", "500", "800", "1200", "2000"},
                              QStringLiteral("10"), true);
    connect(Combo_FontName, &QComboBox::textActivated, this, [this](const QString &name) {
        // Cells refer to a font by its index, so the name is looked up once and the index is given
        // to each selected cell.
        const int font = TCell5::FindFontIndex(name, 1);
        ForEachSelected([&](int c, int r) { Sheet().SetCellFont(c, r, 0, font); });
    });
    const auto applyFontSize = [this](const QString &text) {
        // Enter on an emptied box arrives here as well, because OnEnter passes on empty texts. It
        // is refused before any cell is touched.
        if (text.trimmed().isEmpty()) {
            ShowInfo(QStringLiteral("字体大小不能为空!"));
            return;
        }
        const int size = text.trimmed().toInt();
        ForEachSelected([&](int c, int r) { Sheet().SetCellFontSize(c, r, 0, size); });
    };
    connect(Combo_FontSize, &QComboBox::textActivated, this, applyFontSize);
    OnEnter(Combo_FontSize, applyFontSize);
    TB_FontStyleBold =
        AddButton(ToolBar4, QStringLiteral("TB_FontStyleBold"), QStringLiteral("粗体"), {}, true);
    TB_FontStyleItalic =
        AddButton(ToolBar4, QStringLiteral("TB_FontStyleItalic"), QStringLiteral("斜体"), {}, true);
    TB_FontStyleUnderline =
        AddButton(ToolBar4, QStringLiteral("TB_FontStyleUnderline"), QStringLiteral("下划线"), {}, true);
    // Bound to clicked and not to toggled: ShowCellFormat checks and unchecks these buttons when
    // the selection moves, and that must not write a style into the cells.
    for (QToolButton *b : {TB_FontStyleBold, TB_FontStyleItalic, TB_FontStyleUnderline})
        connect(b, &QToolButton::clicked, this, &TfrmReportTemplate::FontStyleTool);
    TB_TextStyle = AddButton(ToolBar4, QStringLiteral("TB_TextStyle"), QStringLiteral("拆行显示"), {}, true);
    connect(TB_TextStyle, &QToolButton::clicked, this, [this](bool down) {
        // 2 switches the line breaking on and 0 off; ShowCellFormat recognises the same 2.
        ForEachSelected([&](int c, int r) { Sheet().SetCellTextStyle(c, r, 0, down ? 2 : 0); });
    });
    // The first member points at the window's button pointer, so the loop below can both create
    // the button and store it. bits is the alignment value of the button: 1, 4, 2 for left,
    // centre, right and 8, 32, 16 for top, middle, bottom. horizontal tells AlignTool which of the
    // two groups to replace.
    const struct {
        QToolButton **button;
        const char *name;
        const char *caption;
        int bits;
        bool horizontal;
    } aligns[] = {{&TB_FontAlignLeft, "TB_FontAlignLeft", "居左", 1, true},
                  {&TB_FontAlignBet1, "TB_FontAlignBet1", "水平居中", 4, true},
                  {&TB_FontAlignRight, "TB_FontAlignRight", "居右", 2, true},
                  {&TB_FontAligntop, "TB_FontAligntop", "居上", 8, false},
                  {&TB_FontAlignBet2, "TB_FontAlignBet2", "垂直居中", 32, false},
                  {&TB_FontAlignbottom, "TB_FontAlignbottom", "居下", 16, false}};
    for (const auto &a : aligns) {
        *a.button = AddButton(ToolBar4, QLatin1String(a.name), QString::fromUtf8(a.caption), {}, true);
        // Copied into locals so that the lambda holds plain values and no reference to the table,
        // which is gone when BuildTools returns.
        const int bits = a.bits;
        const bool horizontal = a.horizontal;
        connect(*a.button, &QToolButton::clicked, this,
                [this, bits, horizontal] { AlignTool(bits, horizontal); });
    }
    ComboBox3 = AddCombo(ToolBar4, QStringLiteral("ComboBox3"), QStringLiteral("边框线型"),
                         {QStringLiteral("细线"), QStringLiteral("中线"), QStringLiteral("粗线"),
                          QStringLiteral("划线"), QStringLiteral("点线"), QStringLiteral("点划线"),
                          QStringLiteral("点点划线")},
                         QStringLiteral("细线"), false);
    auto *draw = AddButton(ToolBar4, QStringLiteral("TB_DrawGridLine"), QStringLiteral("网格线"));
    auto *drawMenu = new QMenu(draw);
    drawMenu->setObjectName(QStringLiteral("PMenu_DrawGridLine"));
    // The position is the kind passed to DrawLines, which picks the cell sides by it. A new or
    // moved entry has to be matched there.
    const char *drawItems[] = {"画网格线",     "画框线",       "画单元格上线", "画单元格下线",
                               "画单元格左线", "画单元格右线", "画正斜线",     "画返斜线"};
    for (int i = 0; i < 8; ++i)
        connect(drawMenu->addAction(QString::fromUtf8(drawItems[i])), &QAction::triggered, this,
                [this, i] { DrawLines(i); });
    draw->setMenu(drawMenu);
    draw->setPopupMode(QToolButton::MenuButtonPopup);
    // A click on the button itself, beside its arrow, does the same as the first menu entry, 画网格线.
    connect(draw, &QToolButton::clicked, this, [this] { DrawLines(0); });
    auto *clear = AddButton(ToolBar4, QStringLiteral("TB_ClearGridLine"), QStringLiteral("抹网格线"));
    auto *clearMenu = new QMenu(clear);
    clearMenu->setObjectName(QStringLiteral("PMenu_ClearGridLine"));
    // The position is handed to the sheet as the kind to clear. The order differs from the drawing
    // menu: here left and right come before top and bottom, so the two lists cannot share an
    // index.
    const char *clearItems[] = {"抹网格线",     "抹框线",       "抹单元格左线", "抹单元格右线",
                                "抹单元格上线", "抹单元格下线", "抹正斜线",     "抹反斜线"};
    for (int i = 0; i < 8; ++i)
        connect(clearMenu->addAction(QString::fromUtf8(clearItems[i])), &QAction::triggered, this,
                [this, i] { ClearLines(i); });
    clear->setMenu(clearMenu);
    clear->setPopupMode(QToolButton::MenuButtonPopup);
    connect(clear, &QToolButton::clicked, this, [this] { ClearLines(0); });
}

void TfrmReportTemplate::RefillTree()
{
    // The work before it is done: a tree that cannot be read again is told.
    try {
        FillTree();
    } catch (const AppError &e) {
        ShowError(e.message());
    }
}

void TfrmReportTemplate::FillTree()
{
    // Rebuilding and selecting the root would call TVReportChanging for each change of the current
    // item, on a tree that is half filled. The signals are blocked, and ShowTemplate is called
    // once at the end instead.
    const QSignalBlocker block(TVReport);
    // The old items are about to be replaced, so a pointer to one of them must not survive.
    FShownNode = nullptr;
    TTreeRequest request;
    request.Kind = tkReports;
    request.Where = QStringLiteral("YearId=? AND BudgetType=?");
    // The values stand in the order of the question marks in Where: the year id first, then the
    // budget type.
    request.Params = {FSession.YearId, L.BudgetType};
    request.Db = FSession.YearDb();
    request.Year = FSession.Year;
    FillTreeFromTable(TVReport, request, QStringLiteral("报表样式"));
    // The root is no template, so after a refill nothing is selected and ShowTemplate goes to the
    // blank page. A caller that wants a template shown selects it afterwards, as TbtnNewClick
    // does.
    if (QTreeWidgetItem *root = TVReport->topLevelItem(0)) {
        root->setExpanded(true);
        TVReport->setCurrentItem(root);
    }
    ShowTemplate();
}

TNodeData *TfrmReportTemplate::Node() const
{
    // Null means that no template is selected: either there is no current item or it is the root,
    // which has no parent. Handlers test for this before they use the node's values.
    QTreeWidgetItem *item = TVReport->currentItem();
    if (!item || !item->parent())
        return nullptr;
    return NodeData(item);
}

QTreeWidgetItem *TfrmReportTemplate::SelectedTemplateNode() const
{
    QTreeWidgetItem *item = TVReport->currentItem();
    return item && item->parent() ? item : nullptr;
}

bool TfrmReportTemplate::SheetChanged() const
{
    return Sheet().IsModified() == 1;
}

// Switches between viewing (0) and editing (1): toolbars, save and cancel, the sheet's write
// protection and the context menu change together. It does not reload or discard anything; callers
// follow it with ShowTemplate where the stored design must come back.
void TfrmReportTemplate::SetEditState(int state)
{
    const bool editing = state == 1;
    for (QToolBar *bar : {ToolBar2, ToolBar3, ToolBar4})
        bar->setEnabled(editing);
    TbtnSave->setEnabled(editing);
    TbtnCancel->setEnabled(editing);
    // Import and apply are just locked here. Leaving the edit state does not unlock them, because
    // that depends on the template's applied and packed flags, which ShowTemplate evaluates.
    if (editing) {
        TbtnImp->setEnabled(false);
        TbtnApply->setEnabled(false);
    }
    Sheet().SetWorkbookReadonly(!editing);
    Cell1->SetPopupMenu(editing ? PMenu_SetCell : nullptr);
    FEditState = state;
}

void TfrmReportTemplate::TVReportChanging(QTreeWidgetItem *current, QTreeWidgetItem *previous)
{
    // Set while the old node is being selected again below; without it that selection would enter
    // this handler anew and ask the question a second time.
    if (FChangingNode)
        return;
    // The tree has already moved on when this runs, so a refusal means going back to previous.
    // With no previous item there is nowhere to return to, and the question is left out.
    if (FEditState == 1 && SheetChanged() && previous) {
        if (!AskYesNo(QStringLiteral("当前报表设置已经发生变动,是否切换到其他报表?"), kConfirm)) {
            FChangingNode = true;
            TVReport->setCurrentItem(previous);
            FChangingNode = false;
            return;
        }
    }
    // The edit state ends before the next template is loaded, so that one opens for viewing.
    if (FEditState == 1)
        SetEditState(0);
    Q_UNUSED(current);
    ShowTemplate();
}

void TfrmReportTemplate::ShowTemplate()
{
    TNodeData *node = Node();
    FShownNode = SelectedTemplateNode();
    const QList<QToolButton *> templateButtons = {TbtnParam,  TbtnEdit,        TbtnDel,
                                                  TbtnImp,    TbtnApply,       BtnPrintSet,
                                                  BtnPreview, TbtnCancelApply, tBtnSetImport};
    if (!node) {
        Notebook1->setCurrentIndex(0);
        for (QToolButton *b : templateButtons)
            b->setEnabled(false);
        // 新增 works from the root alone: it is enabled here and disabled as soon as a template is
        // shown.
        TbtnNew->setEnabled(true);
        FFieldList.clear();
        return;
    }
    // The list describes the columns of one template; LoadReportToCell fills it again for the next
    // one.
    FFieldList.clear();
    // L carries the layout the other methods work with. These values come from the node, the
    // start, tail and head rows from the load below, so a save has to refresh the node before this
    // method runs again.
    L.RepType = node->Value(kNodeRepType).toInt();
    L.ReportId = node->Value(kNodeId).toInt();
    L.TotalShowCol = node->Value(kNodeTotalShowCol).toInt();
    L.Caption = node->Value(kNodeCaption);
    PalColor->setVisible(L.RepType == kFixedReport);
    Notebook1->setCurrentIndex(1);
    // No other node can be chosen while this one is being read. The tree is released further down,
    // whether the load worked or not.
    TVReport->setEnabled(false);
    bool drawn = false;
    // Shown when the load reports failure without an exception; an exception replaces it with its
    // own text.
    QString failure = QStringLiteral("读取表样失败！");
    {
        TProgressGuard progress(QStringLiteral("正在读取表样......"));
        int first = 1;
        try {
            drawn = LoadReportToCell(Sheet(), L.ReportId, true, first, L.StartRow, L.TailRow, &FFieldList,
                                     FSession.Year, FSession.BudgetType, FSession.YearDb(), 0);
        } catch (const AppError &e) {
            failure = e.message();
        }
        L.HeadRow = first;
        // Row moves are counted from the sheet as it was loaded, so they are reset once its row
        // count is known and before anybody can edit.
        ResetRowMoves(L, Sheet().GetRowCount(0));
        // Drawing the template may itself mark the sheet as changed. The flag is cleared
        // afterwards, so that it stands for changes made by the user and the questions on leaving
        // are not asked without cause.
        Sheet().SetModified(0);
        Sheet().SetCurrentCell(1, 1);
        Sheet().SelectRange(1, 1, 1, 1);
        // Brings the cell name, the description and the tools in line with cell (1, 1), which was
        // selected by code.
        Cell1SelChanged(1, 1);
    }
    // Told once the wait box is gone, where the box's OK can be reached.
    if (!drawn)
        ShowError(failure);
    TVReport->setEnabled(true);
    // A template that could not be drawn is not edited: saving the empty
    // sheet would overwrite what is stored.
    TbtnParam->setEnabled(drawn);
    TbtnEdit->setEnabled(drawn);
    const bool applied = IsTrue(node->Value(kNodeIsApply));
    const bool packed = IsTrue(node->Value(kNodeIsPack));
    // Delete, import, apply and page setup need a template that is neither applied nor packed. 编辑
    // stays enabled for such a template, and TbtnEditClick then tells why it cannot be edited.
    const bool free = !applied && !packed;
    for (QToolButton *b : {TbtnDel, TbtnImp, TbtnApply, BtnPrintSet})
        b->setEnabled(free);
    TbtnCancelApply->setEnabled(applied);
    // Import settings need three things: an applied template, a floating table, and a hook to open
    // the dialog.
    SetToolItemEnabled(tBtnSetImport, applied && L.RepType == kListReport && bool(gShowImportData));
    BtnPreview->setEnabled(true);
    TbtnNew->setEnabled(false);
    // 导入 and 应用 may just have been enabled above, which does not suit a design still being edited;
    // running SetEditState again locks them. If nothing was drawn, the edit state ends.
    if (FEditState == 1)
        SetEditState(drawn ? 1 : 0);
}

void TfrmReportTemplate::Cell1SelChanged(int col, int row)
{
    TCell5 &cell = Sheet();
    PnlCell->setText(cell.GetCellName(col, row));
    ShowCellFormat(col, row);
    // In the data area the tag in the start row describes the column as a whole, so the cell's own
    // row is not enough to decide what may be done. A cover has no such row, and the empty tag
    // then yields empty items.
    const QString startTag = L.IsCover() ? QString() : cell.GetCellTag(col, L.StartRow, 0);
    const TagItems start(startTag);
    QString tag = cell.GetCellTag(col, row, 0);
    const bool data = L.InDataArea(row);
    const QList<QObject *> dataOnly = {TB_SetForm,  N_SetForm,  Tbtn_selfield, N_selfield, Tbtn_Canculate,
                                       N_Canculate, Tbtn_total, N_Total,       N_ShowTotal};
    auto enable = [](QObject *o, bool on) {
        if (auto *w = qobject_cast<QWidget *>(o))
            w->setEnabled(on);
        else if (auto *a = qobject_cast<QAction *>(o))
            a->setEnabled(on);
    };
    if (data) {
        // The default serves the description shown in MNote; it is not written to the cell.
        // Selecting a cell thus leaves the design unchanged.
        if (tag.isEmpty())
            tag = DefaultTagOfCell(cell, L, col, row);
        MNote->setPlainText(GetAttrDescription(2, tag, L.RepType));
        FitNote();
        if (FEditState == 1) {
            // In a fixed table the cells of a caption column are typed directly. Other data cells
            // are locked, as their content is set through the property dialogs. The mode is set
            // cell by cell as the selection arrives.
            const bool captionColumn =
                L.RepType == kFixedReport && start.Item(kDesignIsFiexedCol) == QLatin1String("True");
            cell.SetCellInputMode(col, row, 0, captionColumn ? sheet::InputFree : sheet::InputLocked);
        }
        bool setFormula = true;
        // Such a column of a fixed table takes its basic properties in the start row alone. With
        // StartRow 4 the command is open in row 4 and closed in row 6.
        if (L.RepType == kFixedReport && !startTag.startsWith(u'H'))
            setFormula = row == L.StartRow;
        enable(TB_SetFormula, setFormula);
        enable(N_SetFormula, setFormula);
        // Table properties need a column that has been defined already and is not a caption
        // column; SetFormClick checks the same for a whole selection.
        const bool setForm = L.RepType == kFixedReport && !startTag.isEmpty() &&
                             start.Item(kDesignIsFiexedCol) == QLatin1String("False");
        enable(TB_SetForm, setForm);
        enable(N_SetForm, setForm);
        // Read again from the cell because tag may hold the default by now. An undefined cell has
        // no items here, so the column commands below stay closed for it.
        const TagItems t(cell.GetCellTag(col, row, 0));
        const bool floatingStart = L.RepType == kListReport && row == L.StartRow && t.Count() > 0;
        // A dictionary can be attached in the start row of a floating table, to a field of type 2
        // with edit type 0.
        const bool selField = floatingStart && t.Item(kDesignFieldType) == QLatin1String("2") &&
                              t.Item(kDesignEditType) == QLatin1String("0");
        enable(Tbtn_selfield, selField);
        enable(N_selfield, selField);
        const QString type = t.Item(kDesignFieldType);
        const bool numeric =
            type == QLatin1String("1") || type == QLatin1String("3") || type == QLatin1String("4");
        const bool canculate = floatingStart && numeric && t.Item(kDesignEditType) == QLatin1String("0");
        enable(Tbtn_Canculate, canculate);
        enable(N_Canculate, canculate);
        // Unlike the calculation above, a total does not depend on the edit type, but it needs a
        // field name.
        const bool total = floatingStart && !t.Item(kDesignFName).isEmpty() &&
                           (type.startsWith(u'1') || type.startsWith(u'3') || type.startsWith(u'4'));
        enable(Tbtn_total, total);
        enable(N_Total, total);
        // Set by code, so no clicked signal follows and TotalClick does not write the tag.
        Tbtn_total->setChecked(total && t.Item(kDesignIsTotal) == QLatin1String("True"));
        N_Total->setChecked(Tbtn_total->isChecked());
        TNodeData *node = Node();
        // The total type 1 is 累加合计 in the properties dialog. Without totals there is no column to
        // carry their caption, so the entry is closed.
        const bool showTotal = L.RepType == kListReport && row == L.StartRow && node &&
                               node->Value(kNodeTotalType) == QLatin1String("1");
        enable(N_ShowTotal, showTotal);
        N_ShowTotal->setChecked(showTotal && L.TotalShowCol == col);
        // Merging is offered outside the data area alone, in head and tail; the other branch opens
        // these buttons again.
        for (QToolButton *b : {TB_FormatMerge, TB_FormatUnMerge, TB_MergeCol, TB_MergeRow})
            b->setEnabled(false);
    } else {
        for (QObject *o : dataOnly)
            enable(o, false);
        enable(TB_SetFormula, true);
        enable(N_SetFormula, true);
        for (QToolButton *b : {TB_FormatMerge, TB_FormatUnMerge, TB_MergeCol, TB_MergeRow})
            b->setEnabled(true);
        const bool head = L.InHead(row);
        if (tag.isEmpty())
            tag = DefaultTagOfCell(cell, L, col, row);
        // The first argument chooses the kind of description: 0 for the head, 1 below the data
        // area, 2 in the data area.
        MNote->setPlainText(GetAttrDescription(head ? 0 : 1, tag, L.RepType));
        FitNote();
    }
}

void TfrmReportTemplate::ShowCellFormat(int col, int row)
{
    const TCell5 &cell = Sheet();
    // Both boxes are changed to show a format, not to set one, so their signals are held back
    // until the method ends.
    const QSignalBlocker b1(Combo_FontName), b2(Combo_FontSize);
    Combo_FontName->setCurrentText(TCell5::GetFontName(cell.GetCellFont(col, row, 0)));
    Combo_FontSize->setEditText(QString::number(cell.GetCellFontSize(col, row, 0)));
    const int style = cell.GetCellFontStyle(col, row, 0);
    TB_FontStyleBold->setChecked(style == 2);
    TB_FontStyleItalic->setChecked(style == 4);
    TB_FontStyleUnderline->setChecked(style == 8);
    TB_TextStyle->setChecked(cell.GetCellTextStyle(col, row, 0) == 2);
    const int align = cell.GetCellAlign(col, row, 0);
    // An alignment is a horizontal value (1, 2, 4) plus a vertical one (8, 16, 32), and either may
    // be missing. Each list holds the sums that contain one value. 34 is 2 + 32, so 居右 and 垂直居中
    // light up and the other four do not.
    TB_FontAlignLeft->setChecked(QList<int>{1, 9, 17, 33}.contains(align));
    TB_FontAlignRight->setChecked(QList<int>{2, 10, 18, 34}.contains(align));
    TB_FontAlignBet1->setChecked(QList<int>{4, 12, 20, 36}.contains(align));
    TB_FontAligntop->setChecked(QList<int>{8, 9, 10, 12}.contains(align));
    TB_FontAlignbottom->setChecked(QList<int>{16, 17, 18, 20}.contains(align));
    TB_FontAlignBet2->setChecked(QList<int>{32, 33, 34, 36}.contains(align));
}

bool TfrmReportTemplate::RefuseUnlessAdmin()
{
    // True means refused and already told, so a caller just returns. The comparison ignores case
    // and outer spaces: " admin " passes.
    if (FSession.User.Identity.trimmed().compare(QLatin1String("ADMIN"), Qt::CaseInsensitive) == 0)
        return false;
    ShowInfo(QStringLiteral("当前用户不存在,请重新选择!"));
    return true;
}

void TfrmReportTemplate::TbtnNewClick()
{
    QTreeWidgetItem *root = TVReport->topLevelItem(0);
    // The new template goes behind the existing ones: with 5 under the root it gets number 6, with
    // no tree at all number 1.
    const int order = root ? root->childCount() + 1 : 1;
    // The dialog reports success but not which template it made. The captions are therefore
    // collected before and compared after the refill, and the one that was not there before is the
    // new template.
    const auto captions = [this] {
        QSet<QString> seen;
        if (QTreeWidgetItem *top = TVReport->topLevelItem(0))
            for (int i = 0; i < top->childCount(); ++i)
                if (const TNodeData *data = NodeData(top->child(i)))
                    seen << data->Value(6);
        return seen;
    };
    const QSet<QString> before = captions();
    if (!ShowNewReport(FSession, true, true, order, FSession.BudgetType, 0, this))
        return;
    try {
        FillTree();
    } catch (const AppError &e) {
        ShowError(e.message());
        return;
    }
    // The template just made is the one selected, ready to be designed.
    if (QTreeWidgetItem *top = TVReport->topLevelItem(0))
        for (int i = 0; i < top->childCount(); ++i)
            if (const TNodeData *data = NodeData(top->child(i)); data && !before.contains(data->Value(6))) {
                // Signals are no longer blocked here, so this selection loads the template through
                // TVReportChanging. If it was created for the other budget type it is not in this
                // tree, no caption is new, and the root stays selected.
                TVReport->setCurrentItem(top->child(i));
                break;
            }
}

void TfrmReportTemplate::TbtnEditClick()
{
    TNodeData *node = Node();
    if (!node)
        return;
    if (IsTrue(node->Value(kNodeIsPack))) {
        ShowInfo(QStringLiteral("当前表样已经打包,不能进行编辑"));
        return;
    }
    if (IsTrue(node->Value(kNodeIsApply))) {
        ShowInfo(QStringLiteral("当前表样已经应用,不能进行编辑"));
        return;
    }
    SetEditState(1);
    // The cell's input mode is set in edit state alone, so the cell already selected has to be
    // passed through again; otherwise it would keep its mode until the selection moved.
    Cell1SelChanged(Sheet().GetCurrentCol(), Sheet().GetCurrentRow());
}

void TfrmReportTemplate::TbtnSaveClick()
{
    TNodeData *node = Node();
    if (!node) {
        ShowInfo(QStringLiteral("请选择报表样式进行保存!"));
        return;
    }
    if (const auto problem = CheckFormulas(Sheet(), L, FFieldList)) {
        ShowInfo(problem->Message);
        // A problem may concern the template as a whole; a column above 0 means it belongs to a
        // cell, which is then made current.
        if (problem->Col > 0)
            Sheet().SetCurrentCell(problem->Col, problem->Row);
        return;
    }
    try {
        // The guard lives inside the try block, so the progress box is gone before an error
        // message opens.
        TProgressGuard progress(QStringLiteral("正在保存表样......"));
        SaveTemplate(FSession.YearDb(), Sheet(), L, FSession.YearId);
    } catch (const AppError &e) {
        // The design stays on screen, still being edited, so nothing typed is lost.
        ShowError(QStringLiteral("保存失败！") + e.message());
        return;
    }
    // Ends the edit state before the reload, since ShowTemplate would otherwise keep it.
    SetEditState(0);
    // The tree is not read again after a save. ShowTemplate takes the total column from the node,
    // so an old value there would replace the one just saved.
    node->FValues[kNodeRowNum] = QString::number(Sheet().GetRowCount(0));
    node->FValues[kNodeColNum] = QString::number(Sheet().GetColCount(0));
    node->FValues[kNodeStartRow] = QString::number(L.StartRow);
    node->FValues[kNodeTailRow] = QString::number(L.TailRow);
    node->FValues[kNodeTotalShowCol] = QString::number(L.TotalShowCol);
    ShowTemplate();
}

void TfrmReportTemplate::TbtnCancelClick()
{
    if (FEditState != 1 || !SheetChanged())
        return;
    if (!AskYesNo(QStringLiteral("当前报表设置已经发生变动,是否撤销?"), kConfirm))
        return;
    // Discarding is done by loading the stored template again; the changed sheet is simply
    // overwritten.
    SetEditState(0);
    ShowTemplate();
}

void TfrmReportTemplate::TbtnDelClick()
{
    TNodeData *node = Node();
    if (!node || RefuseUnlessAdmin())
        return;
    try {
        // Reasons against deletion are looked up first, so the user is not asked to confirm
        // something that will be refused.
        if (const auto refusal = DeleteRefusal(L.ReportId, IsTrue(node->Value(kNodeIsPack)),
                                               IsTrue(node->Value(kNodeIsApply)), FSession.YearDb())) {
            ShowInfo(*refusal);
            return;
        }
        if (!AskYesNo(QStringLiteral("你确定删除当前报表吗?"), kConfirm))
            return;
        DeleteTemplate(L.ReportId, FSession.YearDb());
    } catch (const AppError &e) {
        ShowError(e.message());
    }
    // Reached after a failed deletion too: the tree is then read again and shows what is really
    // stored.
    SetEditState(0);
    RefillTree();
}

void TfrmReportTemplate::TbtnParamClick()
{
    TNodeData *node = Node();
    if (!node)
        return;
    // An applied or packed template can still be opened, but its input fields are disabled.
    const bool editable = !IsTrue(node->Value(kNodeIsApply)) && !IsTrue(node->Value(kNodeIsPack));
    // The order number 0 is a filler: the dialog uses it just when it creates a template. The
    // budget type is the template's own, from its node.
    if (!ShowNewReport(FSession, false, editable, 0,
                       BudgetTypeFromStored(node->Value(kNodeBudgetType).toInt()), L.ReportId, this))
        return;
    try {
        // Number, title and total type are taken from the database, so the node shows what was
        // stored. The tree text is put together as number, space, title.
        if (const auto props = ReadReportProperties(L.ReportId, FSession.YearDb())) {
            node->FValues[kNodeRepNum] = props->RepNum;
            node->FValues[kNodeShowStr] = props->ShowStr;
            node->FValues[kNodeTotalType] = QString::number(props->TotalType);
            TVReport->currentItem()->setText(0, props->RepNum + u' ' + props->ShowStr);
        }
    } catch (const AppError &e) {
        ShowError(e.message());
    }
}

void TfrmReportTemplate::TbtnImpClick()
{
    if (!Node())
        return;
    // Counts the layout already stored for this template, not what is on the sheet. The overwrite
    // question is asked only if there is some.
    int existing = 0;
    try {
        existing = LayoutRowCount(L.ReportId, FSession.YearDb());
    } catch (const AppError &e) {
        ShowError(e.message());
        return;
    }
    if (existing > 0 &&
        !AskYesNo(QStringLiteral("需要导入的报表样式已经有部分设置,导入后将会覆盖当前设置,是否导入?"),
                  kConfirm))
        return;
    // The layout sizes in the tree are outdated after the copy, so the tree is read anew; this
    // leaves the root selected.
    if (ShowLoadStyle(FSession, L.ReportId, L.RepType, FSession.BudgetType, this))
        RefillTree();
}

void TfrmReportTemplate::TbtnApplyClick()
{
    TNodeData *node = Node();
    if (!node)
        return;
    // The last argument tells whether the sheet holds unsaved changes, so that the check can take
    // them into account.
    if (const auto problem =
            CheckApply(Sheet(), L, IsTrue(node->Value(kNodeIsApply)), FEditState == 1 && SheetChanged())) {
        ShowInfo(problem->Message);
        if (problem->Col > 0)
            Sheet().SetCurrentCell(problem->Col, problem->Row);
        return;
    }
    QString error;
    bool ok = false;
    {
        TProgressGuard progress(QStringLiteral("正在应用表样......"));
        // The work is done in tmpCell, a sheet apart from the visible one, and the result goes to
        // the file named for year, budget type and template. Failure comes back as false with a
        // text, not as an exception caught here.
        ok = ApplyReport(L.ReportId, *tmpCell,
                         ReportSheetFileName(FSession.Year, FSession.BudgetType, L.ReportId),
                         FSession.YearDb(), &error);
    }
    if (!ok) {
        ShowError(error);
        return;
    }
    // ShowTemplate derives its buttons from this flag: it closes delete, import and apply and
    // opens 取消应用.
    node->FValues[kNodeIsApply] = QStringLiteral("True");
    ShowTemplate();
}

void TfrmReportTemplate::TbtnCancelApplyClick()
{
    TNodeData *node = Node();
    if (!node || RefuseUnlessAdmin())
        return;
    // A packed template gets this extra warning. The second question, about the loss of entered
    // data, follows in both cases.
    if (IsTrue(node->Value(kNodeIsPack)) &&
        !AskYesNo(
            QStringLiteral("表样已经下发，当前操作成功后需要重新应用、下发所有表样，才能保证表样一致。\r\n"
                           "确实要取消当前所有应用的表样吗？")))
        return;
    if (!AskYesNo(QStringLiteral("当前操作将删除所有表样录入的数据。\r\n"
                                 "操作成功后需要重新应用、下发所有表样，才能保证表样一致。\r\n"
                                 "确实要取消当前所有应用的表样吗？")))
        return;
    // The command covers each applied template in the tree, not just the selected one. applied
    // holds what the database needs, nodes the same templates in the tree, to be updated
    // afterwards.
    QList<AppliedTemplate> applied;
    QList<TNodeData *> nodes;
    QTreeWidgetItem *root = TVReport->topLevelItem(0);
    for (int i = 0; root && i < root->childCount(); ++i)
        if (TNodeData *data = NodeData(root->child(i)); data && IsTrue(data->Value(kNodeIsApply))) {
            applied.append({data->Value(kNodeId).toInt(), data->Value(kNodeTableName)});
            nodes.append(data);
        }
    try {
        CancelAppliedTemplates(applied, FSession.YearDb(), FSession.BudgetType, FSession.Year,
                               FSession.YearId);
        // Runs after the call has returned without an exception, so a failure leaves the flags in
        // the tree as they were.
        for (TNodeData *data : nodes) {
            data->FValues[kNodeIsApply] = QStringLiteral("False");
            data->FValues[kNodeIsPack] = QStringLiteral("False");
        }
    } catch (const AppError &e) {
        ShowError(e.message());
    }
    ShowTemplate();
}

void TfrmReportTemplate::BtnPrintSetClick()
{
    if (!Node())
        return;
    if (!ShowPrintSet(FSession.YearDb(), L.ReportId, this))
        return;
    try {
        // The settings are in the database now; this brings them onto the sheet already loaded, so
        // the preview uses them without a reload.
        SetSheetPageSetup(Sheet(), L.ReportId, FSession.YearDb(), 0);
    } catch (const AppError &e) {
        ShowError(e.message());
    }
}

void TfrmReportTemplate::BtnPreviewClick()
{
    Sheet().PrintPreview(2, 0);
}

void TfrmReportTemplate::tBtnSetImportClick()
{
    TNodeData *node = Node();
    if (!node || !gShowImportData)
        return;
    if (gShowImportData(L.BudgetType, node->Value(kNodeMoneyUnit).toInt(), QString::number(L.ReportId),
                        node->Value(kNodeTableName))) {
        TDatabase &db = *FSession.YearDb();
        // The file name is copied before the connection is opened anew, because the same object is
        // passed as the target. Working on the shared database object keeps the session's handle
        // valid.
        const QString file = db.FileName();
        FSession.Databases->ConnectDatabase(file, QString(), db);
    }
}

void TfrmReportTemplate::CloseClick()
{
    // Goes through closeEvent, where unsaved changes are asked about.
    close();
}

void TfrmReportTemplate::FitNote(int boxWidth)
{
    // The box is as high as its text: a cell's description runs to three
    // lines and more when the box is narrow, and a line cut off at the
    // bottom is a line the designer never reads. The lines are laid out as
    // the box lays them out, with the fonts that stand in for missing
    // characters and their heights.
    const qreal margin = MNote->document()->documentMargin();
    // While the box is being resized its viewport still has the old width.
    const int viewport = boxWidth > 0 ? boxWidth - 2 * MNote->frameWidth() : MNote->viewport()->width();
    // Below 100 pixels the width is not believed, as for a box that has not been laid out yet; it
    // would give a line for nearly each character. The document margin is taken off on both sides.
    const qreal width = std::max(viewport, 100) - 2 * margin;
    QTextOption option = MNote->document()->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    qreal height = 0;
    int lines = 0;
    // Each paragraph is laid out by itself. An empty one still yields one line, so blank lines
    // count towards the height.
    for (const QString &text : MNote->toPlainText().split(u'\n')) {
        QTextLayout layout(text, MNote->font());
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width has to be set before the height is asked for, because it decides how much
            // text the line takes. The loop ends when createLine() finds no text left.
            line.setLineWidth(width);
            height += line.height();
            ++lines;
        }
        layout.endLayout();
    }
    const qreal lineHeight = QFontMetricsF(MNote->font()).lineSpacing();
    // Short texts keep the room of three lines, so the sheet below does not jump from cell to
    // cell: one line gets two line heights added.
    if (lines < 3)
        height += (3 - lines) * lineHeight;
    const QMargins frame = MNote->contentsMargins();
    // Fractions are rounded up, as a rounded-down height would cut the last line. The change of
    // height causes another resize event, but the result depends on the width, so the second pass
    // finds the same height and it ends there.
    MNote->setFixedHeight(int(std::ceil(height + 2 * margin)) + frame.top() + frame.bottom() + 2);
}

bool TfrmReportTemplate::eventFilter(QObject *watched, QEvent *event)
{
    // The event carries the new width, which FitNote needs. The event itself is passed on, so the
    // box still resizes normally.
    if (watched == MNote && event->type() == QEvent::Resize)
        FitNote(static_cast<QResizeEvent *>(event)->size().width());
    return TFrmParentshow::eventFilter(watched, event);
}

void TfrmReportTemplate::closeEvent(QCloseEvent *event)
{
    // The test covers closing by the button and by the window frame alike. Ignoring the event
    // keeps the window open with the design as it is.
    if (FEditState == 1 && SheetChanged() &&
        !AskYesNo(QStringLiteral("当前报表设置已经发生变动,关闭窗体将会导致变动丢失,是否关闭窗体?"),
                  kConfirm)) {
        event->ignore();
        return;
    }
    FFieldList.clear();
    // The window can also run without a main window, and then there is no status to reset.
    if (auto *link = MainWindowLink())
        link->SetFeatureStatus(QStringLiteral("当前功能:"));
    TFrmParentshow::closeEvent(event);
}

// ---- property commands --------------------------------------------------------

void TfrmReportTemplate::SetFormulaClick()
{
    if (FEditState != 1)
        return;
    TCell5 &cell = Sheet();
    const int col = cell.GetCurrentCol();
    const int row = cell.GetCurrentRow();
    QString tag = cell.GetCellTag(col, row, 0);
    // The page of the property dialog: 1 for the data area, 0 for head and tail, which share one
    // page.
    int page = 0;
    if (L.InHead(row)) {
        page = 0;
    } else if (L.InDataArea(row)) {
        page = 1;
    } else {
        page = 0;
    }
    if (tag.isEmpty())
        tag = DefaultTagOfCell(cell, L, col, row);
    // 1 means OK. The dialog edits tag in place, and the cell is untouched until the end of this
    // method.
    if (ShowDataSel(FSession, L.RepType, page, QString::number(col), QString::number(row), tag, FFieldList,
                    QString(), FSession.BudgetType, this) != 1)
        return;
    const TagItems t(tag);
    if (page == 0) {
        // A title cell does not keep a text of its own: it takes the template's title from the
        // node.
        if (t.Item(kHeadTailIsTitle) == QLatin1String("True")) {
            tag = SetTagItem(tag, kHeadTailShowStr, Node() ? Node()->Value(kNodeShowStr) : QString());
        }
        // Parsed again, since t still holds the items from before the title was put in.
        cell.SetCellString(col, row, 0, TagItems(tag).Item(kHeadTailShowStr));
    } else {
        // Entries are listed as name, hyphen, caption, for example A1-收入. The search also accepts
        // the name alone, so changing the caption to 支出 finds the same field, and the loop below
        // renames its entry to A1-支出 instead of adding a second one.
        const QString key = t.Item(kDesignFName) + u'-' + t.Item(kDesignCaption);
        std::shared_ptr<TFieldData> data;
        for (const FieldListItem &f : FFieldList)
            if (f.Text == key || (f.Data && f.Data->FName == t.Item(kDesignFName)))
                data = f.Data;
        if (!data) {
            data = std::make_shared<TFieldData>();
            FFieldList.append({key, data});
        }
        for (FieldListItem &f : FFieldList)
            if (f.Data == data)
                f.Text = key;
        // The tag belongs to the cell, this object to the field list that the other property
        // dialogs receive. The items kept in both are copied here so the two agree.
        data->FName = t.Item(kDesignFName);
        data->Caption = t.Item(kDesignCaption);
        data->FieldType = t.IntItem(kDesignFieldType);
        data->IsFiexedCol = t.BoolItem(kDesignIsFiexedCol);
        data->IsCanculate = t.BoolItem(kDesignIsCanculate);
        data->IsQuate = t.BoolItem(kDesignIsQuate);
        data->IsCheckOnce = t.BoolItem(kDesignIsCheckOnce);
        data->EditType = t.IntItem(kDesignEditType);
        if (L.RepType == kFixedReport && t.BoolItem(kDesignIsFiexedCol))
            PaintDesignCell(cell, col, row, 0, tag);
        else if (L.RepType == kFixedReport)
            PaintDesignCell(cell, col, row, 0, tag);
    }
    cell.SetCellTag(col, row, 0, tag);
    cell.SetModified(1);
    cell.RedrawAll();
    // The new tag may open or close commands and changes the description, so the cell is treated
    // as if just selected.
    Cell1SelChanged(col, row);
}

void TfrmReportTemplate::SetFormClick()
{
    if (FEditState != 1 || L.RepType != kFixedReport)
        return;
    TCell5 &cell = Sheet();
    const SelRect sel = SelectionOf(cell);
    QStringList cols, rows;
    QString lastTag;
    // The whole selection is tested before the dialog opens. One cell outside the data area, or in
    // a column that is undefined or a caption column, stops the command with nothing changed.
    for (int c = sel.Col1; c <= sel.Col2; ++c)
        for (int r = sel.Row1; r <= sel.Row2; ++r) {
            if (!L.InDataArea(r)) {
                ShowInfo(QStringLiteral("请选择数据区中的表格，进行表格属性设置！"));
                return;
            }
            const QString start = cell.GetCellTag(c, L.StartRow, 0);
            if (start.isEmpty() || TagItems(start).Item(kDesignIsFiexedCol) == QLatin1String("True")) {
                ShowInfo(
                    QStringLiteral("请确定所选择的数据区中的表格列已经进行列属性设置，再进行表格属性设置！"));
                return;
            }
            if (!cols.contains(QString::number(c)))
                cols << QString::number(c);
            if (!rows.contains(QString::number(r)))
                rows << QString::number(r);
            lastTag = cell.GetCellTag(c, r, 0);
            // A tag too short to hold the cell items is completed with defaults. In the start row
            // the existing tag is passed along, because it also carries the definition of the
            // column. The tag of the last cell visited is what the dialog starts from.
            if (TagItems(lastTag).Count() < kDesignCellCanculateType)
                lastTag = MakeDefaultTag(kDataTag, L, r == L.StartRow ? lastTag : QString(), r, c, start, {});
        }
    QString tag = lastTag;
    // First and last data row, joined by a bar. With StartRow 4 and TailRow 10 this is 4|9, as the
    // tail row itself is no longer data.
    const QString range = QString::number(L.StartRow) + u'|' + QString::number(L.TailRow - 1);
    const TBudgetType budgetType =
        Node() ? BudgetTypeFromStored(Node()->Value(kNodeBudgetType).toInt()) : FSession.BudgetType;
    if (ShowDataSel(FSession, L.RepType, 4, cols.join(u','), rows.join(u','), tag, FFieldList, range,
                    budgetType, this) != 1)
        return;
    const TagItems edited(tag);
    for (int c = sel.Col1; c <= sel.Col2; ++c)
        for (int r = sel.Row1; r <= sel.Row2; ++r) {
            QString cellTag = cell.GetCellTag(c, r, 0);
            if (TagItems(cellTag).Count() < kDesignCellCanculateType)
                cellTag = MakeDefaultTag(kDataTag, L, r == L.StartRow ? cellTag : QString(), r, c,
                                         cell.GetCellTag(c, L.StartRow, 0), {});
            // Just the items from the edit type to the formula are copied. The rest of each tag,
            // such as the column's field, stays its own, so one dialog can serve several columns.
            for (int i = kDesignCellEditType; i <= kDesignCellFormula; ++i)
                cellTag = SetTagItem(cellTag, i, edited.Item(i));
            cell.SetCellTag(c, r, 0, cellTag);
            // Edit type 0 is a cell with a given text, which is put on the sheet at once. A
            // missing item counts as 1 and leaves the cell's text alone.
            if (edited.IntItem(kDesignCellEditType, 1) == 0)
                cell.SetCellString(c, r, 0, edited.Item(kDesignCellShowStr));
            ColorDataCell(cell, c, r, cellTag);
        }
    cell.SetModified(1);
    cell.RedrawAll();
    Cell1SelChanged(cell.GetCurrentCol(), cell.GetCurrentRow());
}

void TfrmReportTemplate::SelFieldClick()
{
    if (FEditState != 1)
        return;
    TCell5 &cell = Sheet();
    const int col = cell.GetCurrentCol();
    const int row = cell.GetCurrentRow();
    QString tag = cell.GetCellTag(col, row, 0);
    if (ShowDataSel(FSession, L.RepType, 2, QString::number(col), QString::number(row), tag, FFieldList,
                    QString(), FSession.BudgetType, this) != 1)
        return;
    cell.SetCellTag(col, row, 0, tag);
    const TagItems t(tag);
    // The field list has to follow the tag, since later dialogs are given the list and not this
    // cell.
    for (const FieldListItem &f : FFieldList)
        if (f.Data && f.Data->FName == t.Item(kDesignFName))
            f.Data->IsQuate = t.BoolItem(kDesignIsQuate);
    cell.SetModified(1);
    Cell1SelChanged(col, row);
}

void TfrmReportTemplate::CanculateClick()
{
    if (FEditState != 1)
        return;
    TCell5 &cell = Sheet();
    const int col = cell.GetCurrentCol();
    const int row = cell.GetCurrentRow();
    QString tag = cell.GetCellTag(col, row, 0);
    if (ShowDataSel(FSession, L.RepType, 3, QString::number(col), QString::number(row), tag, FFieldList,
                    QString(), FSession.BudgetType, this) != 1)
        return;
    cell.SetCellTag(col, row, 0, tag);
    const TagItems t(tag);
    for (const FieldListItem &f : FFieldList)
        if (f.Data) {
            if (f.Data->FName == t.Item(kDesignFName))
                f.Data->IsCanculate = t.BoolItem(kDesignIsCanculate);
            // The edited formula may have dropped a field, so the operand marks of all fields are
            // cleared and built again below from the tags of the whole start row.
            f.Data->IsOperand = false;
        }
    // Comes after the new tag was stored, because that tag is one of those read here. Column 0
    // holds no data, so the loop starts at 1.
    for (int c = 1; c < cell.GetColCount(0); ++c)
        MarkListedFields(FFieldList, cell.GetCellTag(c, L.StartRow, 0));
    cell.SetModified(1);
    Cell1SelChanged(col, row);
}

void TfrmReportTemplate::TotalClick()
{
    if (FEditState != 1)
        return;
    TCell5 &cell = Sheet();
    const int col = cell.GetCurrentCol();
    const int row = cell.GetCurrentRow();
    N_Total->setChecked(Tbtn_total->isChecked());
    const QString tag = cell.GetCellTag(col, row, 0);
    // A cell without a tag has no field that could be totalled.
    if (tag.isEmpty())
        return;
    cell.SetCellTag(col, row, 0,
                    SetTagItem(tag, kDesignIsTotal,
                               Tbtn_total->isChecked() ? QStringLiteral("True") : QStringLiteral("False")));
    cell.SetModified(1);
}

void TfrmReportTemplate::ShowTotalClick()
{
    if (FEditState != 1)
        return;
    if (N_ShowTotal->isChecked()) {
        // L holds one column, so checking the entry in column 5 takes the caption away from column
        // 3. The node gets the value too, because ShowTemplate reads it from there.
        L.TotalShowCol = Sheet().GetCurrentCol();
        if (TNodeData *node = Node())
            node->FValues[kNodeTotalShowCol] = QString::number(L.TotalShowCol);
        Sheet().SetModified(1);
    }
}

// ---- sheet tools --------------------------------------------------------------

void TfrmReportTemplate::ForEachSelected(const std::function<void(int col, int row)> &apply)
{
    // Formatting commands run through here: the changes are made cell by cell, and the sheet is
    // marked and redrawn once at the end.
    const SelRect s = SelectionOf(Sheet());
    for (int c = s.Col1; c <= s.Col2; ++c)
        for (int r = s.Row1; r <= s.Row2; ++r)
            apply(c, r);
    Sheet().SetModified(1);
    Sheet().RedrawAll();
}

void TfrmReportTemplate::RowsTool(int kind)
{
    const SelRect sel = SelectionOf(Sheet());
    // Stays empty for appending, which cannot be refused here; inserting and deleting may return a
    // reason.
    std::optional<QString> refusal;
    if (kind == 0)
        refusal = InsertDesignRows(Sheet(), L, sel);
    else if (kind == 1)
        AppendDesignRows(Sheet(), sel);
    else {
        QList<RowReader> readers;
        try {
            // Stored references to the rows are read first, so that DeleteDesignRows can refuse to
            // remove a row still in use. If they cannot be read, nothing is deleted.
            readers = ReadersOfRows(L.ReportId, FSession.YearDb());
        } catch (const AppError &e) {
            ShowError(e.message());
            return;
        }
        refusal = DeleteDesignRows(Sheet(), L, sel, readers);
    }
    if (refusal)
        ShowInfo(*refusal);
    else
        Sheet().SetModified(1);
}

void TfrmReportTemplate::ColsTool(int kind)
{
    const SelRect sel = SelectionOf(Sheet());
    if (kind == 0)
        InsertDesignCols(Sheet(), L, sel);
    else if (kind == 1)
        AppendDesignCols(Sheet(), L, sel);
    else {
        QList<ColReader> readers;
        try {
            // The same precaution as for rows: no column is deleted unless the references to
            // columns could be read.
            readers = ReadersOfCols(L.ReportId, FSession.YearDb());
        } catch (const AppError &e) {
            ShowError(e.message());
            return;
        }
        if (const auto refusal = DeleteDesignCols(Sheet(), L, sel, readers)) {
            ShowInfo(*refusal);
            return;
        }
    }
    Sheet().SetModified(1);
}

void TfrmReportTemplate::MergeTool(int kind)
{
    // A refusal leaves the modified flag alone, so a failed merge does not cause a question on
    // closing.
    if (const auto refusal = MergeDesignCells(Sheet(), L, SelectionOf(Sheet()), kind)) {
        ShowInfo(*refusal);
        return;
    }
    Sheet().SetModified(1);
    Sheet().RedrawAll();
}

void TfrmReportTemplate::FontStyleTool()
{
    // The three buttons add up to one style: bold with italic is 2 + 4 = 6. The sum replaces the
    // whole style of each selected cell.
    const int style = (TB_FontStyleBold->isChecked() ? 2 : 0) + (TB_FontStyleItalic->isChecked() ? 4 : 0) +
                      (TB_FontStyleUnderline->isChecked() ? 8 : 0);
    ForEachSelected([&](int c, int r) { Sheet().SetCellFontStyle(c, r, 0, style); });
}

void TfrmReportTemplate::AlignTool(int bits, bool horizontal)
{
    ForEachSelected([&](int c, int r) {
        // Read for each cell, so mixed selections keep their other direction. A cell at 9 (left,
        // top) given 居右 keeps 8 and gets 2, making 10; given 垂直居中 it keeps 1 and gets 32, making
        // 33.
        const int align = Sheet().GetCellAlign(c, r, 0);
        Sheet().SetCellAlign(c, r, 0,
                             horizontal ? (align & (8 | 16 | 32)) + bits : (align & (1 | 2 | 4)) + bits);
    });
    // The click has toggled just one button; reading the cell again switches off the former choice
    // of that direction.
    ShowCellFormat(Sheet().GetCurrentCol(), Sheet().GetCurrentRow());
}

void TfrmReportTemplate::DrawLines(int kind)
{
    const int style = BorderStyleOf(ComboBox3->currentText(), ComboBox3->currentIndex());
    const SelRect s = SelectionOf(Sheet());
    TCell5 &cell = Sheet();
    // The two diagonals are drawn by a range command with the menu position as its kind. The other
    // kinds set single cell sides.
    if (kind == 6 || kind == 7) {
        cell.DrawRangeBorder(s.Col1, s.Row1, s.Col2, s.Row2, kind, style, -1, 0);
    } else if (kind == 1) {
        // The frame touches the outer edge alone: top of the first row and bottom of the last,
        // then left of the first column and right of the last. Inner lines stay as they are.
        for (int c = s.Col1; c <= s.Col2; ++c) {
            cell.SetCellBorder(c, s.Row1, 0, 1, style);
            cell.SetCellBorder(c, s.Row2, 0, 3, style);
        }
        for (int r = s.Row1; r <= s.Row2; ++r) {
            cell.SetCellBorder(s.Col1, r, 0, 0, style);
            cell.SetCellBorder(s.Col2, r, 0, 2, style);
        }
    } else {
        // 画网格线 all sides; 上 1, 下 3, 左 0, 右 2.
        static const QList<QList<int>> sides = {{0, 1, 2, 3}, {}, {1}, {3}, {0}, {2}};
        // kind indexes the list above, so it must lie between 0 and 5 here. Entry 1 is empty
        // because the frame was handled before; kind 3, 画单元格下线, gives side 3 in each selected
        // cell.
        for (int c = s.Col1; c <= s.Col2; ++c)
            for (int r = s.Row1; r <= s.Row2; ++r)
                for (int side : sides.at(kind))
                    cell.SetCellBorder(c, r, 0, side, style);
    }
    cell.SetModified(1);
    cell.RedrawAll();
}

void TfrmReportTemplate::ClearLines(int kind)
{
    const SelRect s = SelectionOf(Sheet());
    // The menu position goes to the sheet unchanged, so the order of the clearing menu has to
    // match the kinds this call knows.
    Sheet().ClearRangeBorder(s.Col1, s.Row1, s.Col2, s.Row2, kind, 0);
    Sheet().SetModified(1);
    Sheet().RedrawAll();
}
