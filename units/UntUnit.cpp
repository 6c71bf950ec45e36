/*
 * Runs the form for the budget units of one year: a tree on the left, two pages of entry boxes on
 * the right and a toolbar that switches between browsing and entry. Choosing a tree item fills the
 * boxes through tvUnitChange. Add and modify open the pages, lock the tree and set FEditState;
 * saving takes a snapshot with CurrentEntry, has it checked and stored, then reloads the tree.
 * Cancel and refresh go back through ReturnToBrowsing. The boxes themselves hold the pending entry
 * and the selected item is part of it, so the selection must stay put until FEditState is 0 again.
 */
#include "units/UntUnit.h"

#include "core/Public.h"
#include "core/TreeBuilderWidget.h"
#include "core/UntNotices.h"
#include "platform/AppError.h"
#include "platform/Gbk.h"
#include "platform/Messages.h"
#include "platform/UntReadOnlyField.h"
#include "units/CodeRule.h"
#include "units/UntEdits.h"
#include "units/UntSelUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

using namespace units;

namespace
{

// Must stay equal to Qt::UserRole: FillCombo passes the code as the second argument of addItem,
// which Qt stores under that role, and the lookups by code search here.
constexpr int kCodeRole = Qt::UserRole;
// A second slot beside the code, filled for departments, whose id is kept along with their code.
constexpr int kIdRole = Qt::UserRole + 1;

const QString kRuleMissing = QStringLiteral("编码规则为空，请先设置预算单位的编码规则！");

// Entry boxes count their limit in GBK bytes, as the rest of the program
// counts lengths: a Chinese character takes two.
QString WithinBytes(const QString &text, int bytes)
{
    // Works on a copy and drops one character at a time from the end until the rest fits. The
    // result can be shorter than the limit: with 5 bytes allowed, three Chinese characters (6
    // bytes) are cut to two (4 bytes), as half a character cannot be kept.
    QString cut = text;
    while (GbkLength(cut) > bytes)
        cut.chop(1);
    return cut;
}

// A text typed or pasted beyond the limit is cut there, and the user is told
// so: a pasted name must not lose its end without a word.
void LimitBytes(QLineEdit *edit, int bytes, const QString &tooLong)
{
    // No character limit of the box's own: it would cut a paste silently
    // before the byte count could say so.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, bytes, tooLong](const QString &text) {
        // textEdited comes from typing and pasting, not from setText. So the setText below does
        // not call this handler again, and values loaded from a record pass through uncut.
        const QString cut = WithinBytes(text, bytes);
        if (cut == text)
            return;
        // The box is corrected before the message opens, so the user already sees the shortened
        // text behind it.
        edit->setText(cut);
        ShowInfo(tooLong);
    });
}

// Differs from the line edit version in its signal: textChanged also fires when the program sets
// the text, so a loaded remark is measured as well.
void LimitBytes(QPlainTextEdit *edit, int bytes, const QString &tooLong)
{
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit, bytes, tooLong] {
        const QString text = edit->toPlainText();
        const QString cut = WithinBytes(text, bytes);
        // Also ends the recursion: setPlainText below fires textChanged again, and on that inner
        // call the text already fits, so nothing is cut and no second message appears.
        if (cut == text)
            return;
        edit->setPlainText(cut);
        // setPlainText puts the cursor back at the start; without this the user would go on typing
        // in front of the text.
        edit->moveCursor(QTextCursor::End);
        ShowInfo(tooLong);
    });
}

// The message of a contact box of `bytes` bytes.
QString TooLongMessage(QString caption, int bytes)
{
    // Captions are padded with spaces to line up on the page, as in 地      址; the message needs
    // the bare word 地址. The parameter is a copy, so the label keeps its padding.
    caption.remove(QLatin1Char(' '));
    return caption +
           QStringLiteral("不能超过%1个字（%2个字节），超出的部分已去掉！").arg(bytes / 2).arg(bytes);
}

// Colours the field's background only. It does not lock the box; that is done apart from this,
// with SetFieldReadOnly or setEnabled.
void SetGrey(QLineEdit *edit)
{
    QPalette pal = edit->palette();
    pal.setColor(QPalette::Base, QColor(236, 233, 216));
    edit->setPalette(pal);
}

// Builds a small sample tree from paths whose names are joined by '>'. Paths with the same
// beginning share their nodes: 一级单位>二级A单位>二级A单位本级 and 一级单位>二级B单位 give one 一级单位 with two children.
QTreeWidget *ExampleTree(QWidget *parent, const QStringList &paths)
{
    auto *tree = new QTreeWidget(parent);
    tree->setHeaderHidden(true);
    auto *root = new QTreeWidgetItem(tree, {QStringLiteral("预算单位")});
    for (const QString &path : paths) {
        QTreeWidgetItem *node = root;
        for (const QString &name : path.split(QLatin1Char('>'))) {
            // Looks for the name among the direct children of the current node only, so the same
            // name may appear again in another branch.
            QTreeWidgetItem *found = nullptr;
            for (int i = 0; i < node->childCount() && !found; ++i)
                if (node->child(i)->text(0) == name)
                    found = node->child(i);
            node = found ? found : new QTreeWidgetItem(node, {name});
        }
    }
    tree->expandAll();
    return tree;
}

} // namespace

TfrmUnit::TfrmUnit(const TSession &session, QWidget *parent) : TFrmParentshow(parent), FSession(session)
{
    setObjectName("frmUnit");
    setWindowTitle(QStringLiteral("预算单位"));
    BuildControls();
    // The close button asks first while entries are pending.
    disconnect(tBtnClose, &QToolButton::clicked, this, &TFrmParentshow::tBtnCloseClick);
    // The base handler would run without asking. tBtnUnitCloseClick puts the question and then
    // calls the base handler itself.
    connect(tBtnClose, &QToolButton::clicked, this, &TfrmUnit::tBtnUnitCloseClick);
}

TfrmUnit::~TfrmUnit() = default;

// Creates the widgets once; what they show is filled in later by FormShow. The tree's change
// signal can be connected before the pages exist because the tree is still empty here and no item
// can become current.
void TfrmUnit::BuildControls()
{
    tBtnAdd = AddToolButton("tBtnAdd", QStringLiteral("增加"));
    tBtnModify = AddToolButton("tBtnModify", QStringLiteral("修改"));
    tBtnDelete = AddToolButton("tBtnDelete", QStringLiteral("删除"));
    tBtnDelete->setToolTip(QStringLiteral("删除当前单位"));
    ToolBar1->addSeparator();
    tBtnSave = AddToolButton("tBtnSave", QStringLiteral("保存"));
    tBtnCancel = AddToolButton("tBtnCancel", QStringLiteral("撤消"));
    ToolBar1->addSeparator();
    tBtnRefresh = AddToolButton("tBtnRefresh", QStringLiteral("刷新"));
    ToolBar1->addSeparator();
    tBtnClear = AddToolButton("tBtnClear", QStringLiteral("清空数据"));
    tBtnClear->setToolTip(QStringLiteral("清空当前单位的所有数据"));
    tBtnForceMd = AddToolButton("tBtnForceMd", QStringLiteral("强制修改"));
    tBtnAllDelete = AddToolButton("tBtnAllDelete", QStringLiteral("强制删除"));
    tBtnAllDelete->setToolTip(QStringLiteral("强制删除当前单位以及其所有数据"));
    tBtnImpUnit = AddToolButton("tBtnImpUnit", QStringLiteral("导入单位"));
    tBtnImpUnit->setToolTip(QStringLiteral("导入往年单位信息"));

    connect(tBtnAdd, &QToolButton::clicked, this, &TfrmUnit::tBtnAddClick);
    connect(tBtnModify, &QToolButton::clicked, this, &TfrmUnit::tBtnModifyClick);
    connect(tBtnDelete, &QToolButton::clicked, this, &TfrmUnit::tBtnDeleteClick);
    connect(tBtnSave, &QToolButton::clicked, this, &TfrmUnit::tBtnSaveClick);
    connect(tBtnCancel, &QToolButton::clicked, this, &TfrmUnit::tBtnCancelClick);
    connect(tBtnRefresh, &QToolButton::clicked, this, &TfrmUnit::tBtnRefreshClick);
    connect(tBtnClear, &QToolButton::clicked, this, &TfrmUnit::tBtnClearClick);
    connect(tBtnForceMd, &QToolButton::clicked, this, &TfrmUnit::tBtnForceMdClick);
    connect(tBtnAllDelete, &QToolButton::clicked, this, &TfrmUnit::tBtnAllDeleteClick);
    connect(tBtnImpUnit, &QToolButton::clicked, this, &TfrmUnit::tBtnImpUnitClick);

    auto *splitter = new QSplitter(Qt::Horizontal, ClientArea());
    tvUnit = new QTreeWidget(splitter);
    tvUnit->setObjectName("tvUnit");
    tvUnit->setHeaderHidden(true);
    // Without tracking, Qt sends mouse moves only while a button is held down, and the tooltip
    // would not follow plain hovering.
    tvUnit->setMouseTracking(true);
    // In a scrolling view the viewport receives the mouse events, not the tree itself, so the
    // filter has to sit there.
    tvUnit->viewport()->installEventFilter(this);
    connect(tvUnit, &QTreeWidget::currentItemChanged, this, [this] { tvUnitChange(); });

    pcUnit = new QTabWidget(splitter);
    pcUnit->setObjectName("pcUnit");
    tsMainInfo = BuildMainPage();
    tsSecondInfo = BuildSecondPage();
    pcUnit->addTab(tsMainInfo, QStringLiteral("单位主要信息"));
    pcUnit->addTab(tsSecondInfo, QStringLiteral("单位辅助信息"));
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 3);
    ClientLayout()->addWidget(splitter, 1);
    resize(900, 560);
}

// Lays the main fields out in three columns. Most inputs span the last two, while the unit code is
// split over them: the parent's part in edtDeptCode, the unit's own part in edtUnitCode. Both
// boxes joined give the whole code, which saving relies on.
QWidget *TfrmUnit::BuildMainPage()
{
    auto *page = new QWidget;
    page->setObjectName("tsMainInfo");
    auto *grid = new QGridLayout(page);
    int row = 0;

    grid->addWidget(new QLabel(QStringLiteral("编码格式:"), page), row, 0);
    lblCode = new QLabel(page);
    lblCode->setObjectName("lblCode");
    lblCode->setAutoFillBackground(true);
    QPalette sky = lblCode->palette();
    sky.setColor(QPalette::Window, QColor(0xA6, 0xCA, 0xF0));
    // The rule is read, never edited: it stays black on the blue also while
    // the page is greyed, where the grey text could hardly be read.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        sky.setColor(group, QPalette::WindowText, Qt::black);
    lblCode->setPalette(sky);
    grid->addWidget(lblCode, row++, 1, 1, 2);

    cbIsFirst = new QCheckBox(QStringLiteral("生成一级单位"), page);
    cbIsFirst->setObjectName("cbIsFirst");
    // None of the layouts shows this box again, so it serves as a flag: checked means the entry is
    // a department. Program code sets it, and the toggled handler adjusts the other boxes to it.
    cbIsFirst->hide();
    // toggled fires for changes made in code too. Places that only want to display a record must
    // therefore block the box's signals.
    connect(cbIsFirst, &QCheckBox::toggled, this, [this] { cbIsFirstClick(); });
    grid->addWidget(cbIsFirst, row++, 1);

    lbDept = new QLabel(QStringLiteral("部    委:"), page);
    cbDept = new QComboBox(page);
    cbDept->setObjectName("cbDept");
    cbDept->setEditable(true);
    // Text typed to search for a department must not become a new list entry when Enter is
    // pressed.
    cbDept->setInsertPolicy(QComboBox::NoInsert);
    // Both signals answer the user alone; setCurrentIndex and setEditText in code do not raise
    // them. That lets cbDeptChange correct the combo box without calling itself.
    connect(cbDept, &QComboBox::textActivated, this, [this] { cbDeptChange(); });
    connect(cbDept->lineEdit(), &QLineEdit::textEdited, this, [this] { cbDeptChange(); });
    grid->addWidget(lbDept, row, 0);
    grid->addWidget(cbDept, row++, 1, 1, 2);

    lbUpUnit = new QLabel(QStringLiteral("上级单位:"), page);
    edtUpUnit = NewEdit(page, "edtUpUnit");
    SetFieldReadOnly(edtUpUnit);
    grid->addWidget(lbUpUnit, row, 0);
    grid->addWidget(edtUpUnit, row++, 1, 1, 2);

    grid->addWidget(new QLabel(QStringLiteral("单位编码:"), page), row, 0);
    edtDeptCode = NewEdit(page, "edtDeptCode");
    SetFieldReadOnly(edtDeptCode);
    edtDeptCode->setEnabled(false);
    edtUnitCode = NewEdit(page, "edtUnitCode");
    grid->addWidget(edtDeptCode, row, 1);
    grid->addWidget(edtUnitCode, row++, 2);

    grid->addWidget(new QLabel(QStringLiteral("单位名称:"), page), row, 0);
    edtUnitName = NewEdit(page, "edtUnitName");
    // 200 bytes are the 100 Chinese characters named in the message; the text is fixed, so the two
    // have to be changed together.
    LimitBytes(edtUnitName, 200, QStringLiteral("单位名称长度不能超过100个字，请修改！"));
    // Connected after LimitBytes on purpose of order: Qt calls slots in the order they were
    // connected, so an overlong name is already cut when the full name is built from it.
    connect(edtUnitName, &QLineEdit::textEdited, this, [this] { edtUnitNameKeyUp(); });
    btnUnitName = new QToolButton(page);
    btnUnitName->setObjectName("btnUnitName");
    btnUnitName->setText(QStringLiteral("..."));
    btnUnitName->setToolTip(QStringLiteral("导入往年单位"));
    connect(btnUnitName, &QToolButton::clicked, this, &TfrmUnit::btnUnitNameClick);
    auto *nameRow = new QHBoxLayout;
    nameRow->addWidget(edtUnitName, 1);
    nameRow->addWidget(btnUnitName);
    grid->addLayout(nameRow, row++, 1, 1, 2);

    lbUnitType = new QLabel(QStringLiteral("单位性质:"), page);
    cbUnitType = new QComboBox(page);
    cbUnitType->setObjectName("cbUnitType");
    grid->addWidget(lbUnitType, row, 0);
    grid->addWidget(cbUnitType, row++, 1, 1, 2);

    cbIsCapital = new QCheckBox(QStringLiteral("是否在京"), page);
    cbIsCapital->setObjectName("cbIsCapital");
    grid->addWidget(cbIsCapital, row++, 1);

    lbProvince = new QLabel(QStringLiteral("省  份(直辖市):"), page);
    cbProvince = new QComboBox(page);
    cbProvince->setObjectName("cbProvince");
    // activated reports a choice by the user, so selecting a province from code leaves the capital
    // check box alone.
    connect(cbProvince, &QComboBox::activated, this, [this] { cbProvinceChange(); });
    grid->addWidget(lbProvince, row, 0);
    grid->addWidget(cbProvince, row++, 1, 1, 2);
    ShowProvinceRow(false);

    lbAllName = new QLabel(QStringLiteral("单位全称:"), page);
    edtAllName = NewEdit(page, "edtAllName");
    SetFieldReadOnly(edtAllName);
    grid->addWidget(lbAllName, row, 0);
    grid->addWidget(edtAllName, row++, 1, 1, 2);

    lbRef = new QLabel(QStringLiteral("提示：当增加操作时，单位层次结构不明确，请参考"), page);
    lbRef->setObjectName("lbRef");
    lbRef->setStyleSheet("color: red");
    // The empty link target leads nowhere; it is there so that the label raises linkActivated when
    // clicked.
    lbInstance = new QLabel(QStringLiteral("<a href=\"#\" style=\"color: blue\">示例</a>"), page);
    lbInstance->setObjectName("lbInstance");
    lbInstance->setCursor(Qt::PointingHandCursor);
    connect(lbInstance, &QLabel::linkActivated, this, [this] { lbInstanceClick(); });
    auto *footer = new QHBoxLayout;
    footer->addWidget(lbRef);
    footer->addWidget(lbInstance);
    footer->addStretch();
    grid->addLayout(footer, row++, 0, 1, 3);

    gbInstance = BuildInstancePanel();
    grid->addWidget(gbInstance, row++, 0, 1, 3);
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(2, 1);

    // setFocus has two overloads; qOverload<> picks the one without arguments, which fits a signal
    // that passes none.
    connect(edtUnitCode, &QLineEdit::returnPressed, edtUnitName, qOverload<>(&QWidget::setFocus));
    connect(edtUnitName, &QLineEdit::returnPressed, this, [this] {
        // The type row is hidden for a department and locked for a unit that already has data; the
        // focus then stays in the name box.
        if (cbUnitType->isVisible() && cbUnitType->isEnabled())
            cbUnitType->setFocus();
    });
    return page;
}

// Builds the help panel with one sample tree per unit level. It starts hidden and is opened with
// the link handled in lbInstanceClick.
QGroupBox *TfrmUnit::BuildInstancePanel()
{
    auto *box = new QGroupBox(QStringLiteral("单位示例"));
    box->setObjectName("gbInstance");
    auto *layout = new QGridLayout(box);
    const QStringList captions{QStringLiteral("一级单位创建示例"), QStringLiteral("二级单位创建示例"),
                               QStringLiteral("三级单位创建示例")};
    // Matched to the captions by position, so the two lists must keep the same order and the same
    // length as the loop below.
    const QList<QStringList> paths{
        {QStringLiteral("一级单位>一级单位本级")},
        {QStringLiteral("一级单位>二级A单位>二级A单位本级"), QStringLiteral("一级单位>二级B单位")},
        {QStringLiteral("一级单位>二级单位>三级单位")}};
    for (int i = 0; i < 3; ++i) {
        layout->addWidget(new QLabel(captions[i], box), 0, i);
        layout->addWidget(ExampleTree(box, paths[i]), 1, i);
    }
    layout->addWidget(new QLabel(QStringLiteral("其中：二级A单位存在下级单位，二级B单位不存在下级单位"), box),
                      2, 0, 1, 3);
    box->hide();
    return box;
}

QWidget *TfrmUnit::BuildSecondPage()
{
    auto *page = new QWidget;
    page->setObjectName("tsSecondInfo");
    auto *grid = new QGridLayout(page);
    // Each row carries the address of a member pointer, so one loop can both create the box and
    // store it in the form. Adding a contact field means adding a row here, and its place decides
    // the order in which Enter walks the fields.
    struct Row {
        QLineEdit **edit;
        const char *name;
        QString caption;
        int limit;
    } rows[] = {
        {&edtPrincipal, "edtPrincipal", QStringLiteral("单位负责人"), units::UnitFieldBytes("Principal")},
        {&edtPersonnel, "edtPersonnel", QStringLiteral("人事负责人"),
         units::UnitFieldBytes("PersonnelPrincipal")},
        {&edtHndlePrincipal, "edtHndlePrincipal", QStringLiteral("经办负责人"),
         units::UnitFieldBytes("HndlePrincipal")},
        {&edtLinkPerson, "edtLinkPerson", QStringLiteral("联系人姓名"), units::UnitFieldBytes("LinkPerson")},
        {&edtLinkPhone, "edtLinkPhone", QStringLiteral("联系人电话"), units::UnitFieldBytes("LinkPhone")},
        {&edtAddress, "edtAddress", QStringLiteral("地      址"), units::UnitFieldBytes("Address")},
    };
    int row = 0;
    for (const Row &r : rows) {
        *r.edit = NewEdit(page, r.name);
        // Box and message take their limit from the same number: a field of 50 bytes would be
        // announced as 25 characters.
        LimitBytes(*r.edit, r.limit, TooLongMessage(r.caption, r.limit));
        grid->addWidget(new QLabel(r.caption + QLatin1Char(':'), page), row, 0);
        grid->addWidget(*r.edit, row++, 1);
    }
    grid->addWidget(new QLabel(QStringLiteral("备      注:"), page), row, 0, Qt::AlignTop);
    mmUnit = new QPlainTextEdit(page);
    mmUnit->setObjectName("mmUnit");
    // Unlike the contact fields, the message and the red note below carry their number as fixed
    // text, which does not follow a change of the byte limit.
    LimitBytes(mmUnit, units::UnitFieldBytes("Remark"),
               QStringLiteral("备注信息不允许超过200个字，超出的部分已去掉！"));
    grid->addWidget(mmUnit, row++, 1);
    auto *note = new QLabel(QStringLiteral("注意：备注信息不允许超过200个字"), page);
    note->setStyleSheet("color: red");
    grid->addWidget(note, row++, 1);
    grid->setRowStretch(row, 1);

    // Enter walks the contact fields in order, ending in the remark.
    for (int i = 0; i + 1 < int(std::size(rows)); ++i)
        connect(*rows[i].edit, &QLineEdit::returnPressed, *rows[i + 1].edit, qOverload<>(&QWidget::setFocus));
    connect(edtAddress, &QLineEdit::returnPressed, mmUnit, qOverload<>(&QWidget::setFocus));
    return page;
}

void TfrmUnit::showEvent(QShowEvent *event)
{
    TFrmParentshow::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored. Reloading then would throw away a pending entry, so only a show made by the
    // program starts the form afresh.
    if (!event->spontaneous())
        FormShow();
}

bool TfrmUnit::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == tvUnit->viewport() && event->type() == QEvent::MouseMove)
        tvUnitMouseMove();
    // The event is only watched and then passed on, so the tree keeps its normal mouse handling.
    return TFrmParentshow::eventFilter(watched, event);
}

QTreeWidgetItem *TfrmUnit::Root() const
{
    // Null as long as the tree is empty, for instance after a failed load; callers have to test
    // it.
    return tvUnit->topLevelItemCount() > 0 ? tvUnit->topLevelItem(0) : nullptr;
}

bool TfrmUnit::RootSelected() const
{
    // No current item counts as the root too. Whoever gets false here can therefore use
    // currentItem() without a null test.
    return !tvUnit->currentItem() || tvUnit->currentItem() == Root();
}

// For the root the node is built from an empty list; callers tell that case by IsUnit().
units::UnitNode TfrmUnit::SelectedUnit() const
{
    return UnitNode(SelectedUnitValues());
}

QStringList TfrmUnit::SelectedUnitValues() const
{
    if (RootSelected())
        return {};
    const TNodeData *data = NodeData(tvUnit->currentItem());
    // An item without node data gives the same empty list as the root.
    return data ? data->FValues : QStringList();
}

bool TfrmUnit::SelectedUnitIsLeaf() const
{
    return !RootSelected() && tvUnit->currentItem()->childCount() == 0;
}

// Asked at the start of adding, modifying, deleting and saving. The refusal is shown here, so
// callers simply return on false.
bool TfrmUnit::EnsureAllowed()
{
    if (RegistryAllowed(FSession.User))
        return true;
    ShowInfo(RegistryRefusedMessage());
    return false;
}

void TfrmUnit::SelectComboText(QComboBox *combo, const QString &text)
{
    // A text that is not in the list gives -1, which clears the selection instead of leaving the
    // previous record's choice standing.
    combo->setCurrentIndex(combo->findText(text));
}

void TfrmUnit::SelectComboData(QComboBox *combo, const QString &data)
{
    combo->setCurrentIndex(combo->findData(data, kCodeRole));
}

QString TfrmUnit::DeptCodeOfText(const QString &name) const
{
    // A department typed freely and not found in the list has no code; the empty string tells
    // callers so.
    const int index = cbDept->findText(name);
    return index >= 0 ? cbDept->itemData(index, kCodeRole).toString() : QString();
}

QList<QWidget *> TfrmUnit::ProvinceRow() const
{
    return {lbProvince, cbProvince};
}

void TfrmUnit::ShowProvinceRow(bool visible)
{
    for (QWidget *w : ProvinceRow())
        w->setVisible(visible);
}

// Appends to what is there, so ClearCombo has to come first on a reload or the entries would
// double. Errors from the database are left to the caller.
void TfrmUnit::FillCombo(QComboBox *combo)
{
    if (combo == cbDept) {
        for (const CodeChoice &dept : Departments(FSession.SystemDb)) {
            // The second argument lands under Qt::UserRole, which is kCodeRole.
            combo->addItem(dept.name, dept.code);
            combo->setItemData(combo->count() - 1, dept.id, kIdRole);
        }
    } else if (combo == cbUnitType) {
        for (const CodeChoice &type : UnitTypes(FSession.SystemDb))
            combo->addItem(type.name, type.code);
    } else if (combo == cbProvince) {
        for (const CodeChoice &province : Provinces(FSession.SystemDb))
            combo->addItem(province.name, province.code);
    }
}

void TfrmUnit::ClearCombo(QComboBox *combo)
{
    combo->clear();
}

// Decides which rows show. A sub-unit has the parent row, the other two layouts the department
// row; a department loses type, location and full name. In final accounts the province row takes
// the place of the capital check box.
void TfrmUnit::ApplyLayout(Layout layout)
{
    const bool finalAccounts = FSession.BudgetType == TBudgetType::FinalAccounts;
    const bool dept = layout != Layout::SubUnit;
    lbDept->setVisible(dept);
    cbDept->setVisible(dept);
    lbUpUnit->setVisible(!dept);
    edtUpUnit->setVisible(!dept);
    if (dept)
        edtUpUnit->clear();
    const bool details = layout != Layout::Department;
    lbUnitType->setVisible(details);
    cbUnitType->setVisible(details);
    cbIsCapital->setVisible(details && !finalAccounts);
    ShowProvinceRow(details && finalAccounts);
    lbAllName->setVisible(details);
    edtAllName->setVisible(details);
}

// Empties the boxes without touching the type and province selections; callers that need those
// cleared do it themselves.
void TfrmUnit::ClearDetails()
{
    cbDept->setCurrentIndex(-1);
    cbDept->setEditText(QString());
    {
        // Without the blocker, unchecking would run cbIsFirstClick, which rewrites the codes and
        // unlocks the name and code boxes.
        const QSignalBlocker block(cbIsFirst);
        cbIsFirst->setChecked(false);
    }
    cbIsCapital->setChecked(false);
    for (QLineEdit *edit : {edtUpUnit, edtDeptCode, edtUnitCode, edtUnitName, edtAllName, edtPrincipal,
                            edtPersonnel, edtHndlePrincipal, edtLinkPerson, edtLinkPhone, edtAddress})
        edit->clear();
    mmUnit->clear();
}

void TfrmUnit::SetPagesEnabled(bool main, bool second)
{
    tsMainInfo->setEnabled(main);
    tsSecondInfo->setEnabled(second);
}

void TfrmUnit::SetBrowseButtons()
{
    // Stays false when the count fails, so the buttons that need an existing unit are off after an
    // error as well as in an empty year.
    bool any = false;
    try {
        any = CountUnitsOfYear(FSession.SystemDb, FSession.Year) >= 1;
    } catch (const AppError &error) {
        ShowSqlFailure(error);
    }
    // The tree is not unlocked here although SetEditButtons locks it; saving and ReturnToBrowsing
    // do that themselves.
    tBtnAdd->setEnabled(true);
    for (QToolButton *button : {tBtnModify, tBtnDelete, tBtnClear, tBtnAllDelete, tBtnForceMd})
        button->setEnabled(any);
    tBtnSave->setEnabled(false);
    tBtnCancel->setEnabled(false);
    tBtnImpUnit->setEnabled(true);
}

void TfrmUnit::SetEditButtons()
{
    // The selected item is the parent of a new unit or the unit being modified. Another selection
    // during entry would overwrite the boxes and attach the entry to the wrong node.
    tvUnit->setEnabled(false);
    for (QToolButton *button :
         {tBtnAdd, tBtnModify, tBtnDelete, tBtnClear, tBtnAllDelete, tBtnImpUnit, tBtnForceMd})
        button->setEnabled(false);
    tBtnSave->setEnabled(true);
    tBtnCancel->setEnabled(true);
}

void TfrmUnit::SetIsFirst(bool checked)
{
    // Only a change runs the check box's click handler, as a click would.
    cbIsFirst->setChecked(checked);
}

// Puts the form back to its starting state each time the program shows it. The code rule is read
// first because the mask and the widths of both code boxes are taken from it.
void TfrmUnit::FormShow()
{
    FEditState = 0;
    FForceDeleted = 0;
    SetFileAttr(GetAppPath() + QStringLiteral("Pellmarsh.mdb"), 2);
    FCodeRule = ReadCodeRule(FSession.SystemDb);
    LoadUnitTree();
    lblCode->setText(CodeRuleMask(FCodeRule));
    // At least 1, so that a rule yielding 0 does not leave a box that accepts nothing.
    edtUnitCode->setMaxLength(std::max(1, WidestLevel(FCodeRule)));
    // This box holds a parent's code, and a unit on the last level cannot be a parent. With three
    // levels the longest content is therefore a code of level 2.
    edtDeptCode->setMaxLength(std::max(1, LevelCodeLength(FCodeRule, LevelCount(FCodeRule) - 1)));
    SetPagesEnabled(false, false);
    pcUnit->setCurrentIndex(0);
    for (QWidget *w :
         std::initializer_list<QWidget *>{edtUpUnit, edtUnitCode, btnUnitName, cbDept, cbUnitType})
        w->setEnabled(true);
    ApplyLayout(Layout::Root);
    lbDept->show();
    cbDept->show();
    lbUpUnit->hide();
    edtUpUnit->hide();
    edtUpUnit->clear();
    SetGrey(edtDeptCode);
    SetGrey(edtAllName);
    btnUnitName->setVisible(FSession.Year != 2006);
    lbRef->hide();
    lbInstance->hide();
    gbInstance->hide();
}

// Reloads the tree and the combo boxes. They sit in separate try blocks, so the lists are still
// filled when the tree could not be read, and the buttons are set in either case.
void TfrmUnit::LoadUnitTree()
{
    try {
        FillTreeFromTable(tvUnit, 2, 1, 1, QStringLiteral("预算单位"), "CurYear=?", FSession.SystemDb, false,
                          false, {FSession.Year});
    } catch (const AppError &error) {
        ShowInfo(QStringLiteral("sql执行失败！") + QLatin1Char('\r') + error.message());
    }
    if (Root())
        tvUnit->setCurrentItem(Root());
    // Called directly and not left to tvUnitChange: the tree signals only when the current item
    // changes, and after a failed load there may be no root to select.
    ClearDetails();
    btnUnitName->setEnabled(true);
    try {
        ClearCombo(cbDept);
        FillCombo(cbDept);
        // Qt makes the first item current when an empty combo box is filled. Without this reset
        // the first department would look chosen.
        cbDept->setCurrentIndex(-1);
        ClearCombo(cbUnitType);
        FillCombo(cbUnitType);
        cbUnitType->setCurrentIndex(-1);
        // Other budget types leave the province list empty, so looking up a province code there
        // simply selects nothing.
        if (FSession.BudgetType == TBudgetType::FinalAccounts) {
            cbIsCapital->hide();
            ShowProvinceRow(true);
            ClearCombo(cbProvince);
            FillCombo(cbProvince);
            cbProvince->setCurrentIndex(-1);
        }
    } catch (const AppError &error) {
        ShowSqlFailure(error);
    }
    SetBrowseButtons();
}

// Shows the selected unit in the boxes. The tree node supplies the codes, the type and the
// province, while names and contact details are read from the database. After a failed read the
// method goes on with what it has, so the boxes do not keep the previous unit's values.
void TfrmUnit::tvUnitChange()
{
    if (RootSelected()) {
        ApplyLayout(Layout::Root);
        cbDept->setCurrentIndex(-1);
        cbDept->setEditText(QString());
        cbUnitType->setCurrentIndex(-1);
        ClearDetails();
        return;
    }
    const UnitNode v = SelectedUnit();
    std::optional<UnitRecord> parent;
    std::optional<UnitRecord> unit;
    QString deptName;
    try {
        // A department has no parent unit to look up.
        if (!v.isDept)
            parent = ReadUnitByCode(FSession.SystemDb, v.parenCode, FSession.Year);
        unit = ReadUnit(FSession.SystemDb, v.id);
        deptName = DeptNameOfCode(FSession.SystemDb, v.deptCode);
    } catch (const AppError &error) {
        ShowSqlFailure(error);
    }
    if (v.isDept) {
        ApplyLayout(Layout::Department);
    } else {
        ApplyLayout(Layout::SubUnit);
        edtUpUnit->setText(parent ? parent->benelux : QString());
    }
    // A missing record becomes an empty one, which empties the boxes below.
    const UnitRecord row = unit.value_or(UnitRecord{});
    {
        // Display only: the handler of the box would clear or replace the name and codes while
        // they are being filled in.
        const QSignalBlocker block(cbIsFirst);
        cbIsFirst->setChecked(row.isDept);
    }
    SelectComboText(cbDept, deptName);
    if (cbDept->currentIndex() < 0)
        cbDept->setEditText(QString());
    edtDeptCode->setText(v.parenCode);
    SelectComboText(cbUnitType, v.unitTypeName);
    SelectComboData(cbProvince, v.proCode.trimmed());
    edtUnitName->setText(row.name);
    // Shows the unit's own part by skipping as many characters as the parent's code has, so
    // edtDeptCode must be set first. With parent 001 and unit 001002, mid(3) leaves 002.
    edtUnitCode->setText(row.unitCode.trimmed().mid(edtDeptCode->text().trimmed().size()));
    const bool first = cbIsFirst->isChecked();
    // A department takes its name from the combo box and its whole code stands in the own part,
    // with the parent part empty. Joining both boxes still gives the right code.
    if (first) {
        edtUnitName->setText(cbDept->currentText());
        edtUnitCode->setText(row.deptCode);
        edtDeptCode->clear();
    }
    btnUnitName->setEnabled(!first);
    // Name and code of a department follow from the choice in the combo box, so they cannot be
    // typed over.
    for (QLineEdit *edit : {edtUnitName, edtUnitCode}) {
        SetFieldReadOnly(edit, first);
        edit->setEnabled(!first);
    }
    cbIsCapital->setChecked(row.isAtBJ);
    edtAllName->setText(row.benelux);
    edtPrincipal->setText(row.principal);
    edtPersonnel->setText(row.personnelPrincipal);
    edtHndlePrincipal->setText(row.hndlePrincipal);
    edtLinkPerson->setText(row.linkPerson);
    edtLinkPhone->setText(row.linkPhone);
    edtAddress->setText(row.address);
    mmUnit->setPlainText(row.remark);
}

void TfrmUnit::tvUnitMouseMove()
{
    // The tooltip counts the direct children of the selected unit, whichever item the pointer is
    // over.
    QTreeWidgetItem *item = tvUnit->currentItem();
    if (!RootSelected() && item->childCount() > 0)
        tvUnit->setToolTip(QStringLiteral("共有") + QString::number(item->childCount()) +
                           QStringLiteral("个下级单位"));
    else
        tvUnit->setToolTip(QString());
}

// Prepares a new unit below the selected one, or a department when the root is selected. The
// refusals come first and leave the boxes as they were; FEditState is set near the end, so an
// early return keeps the form in browsing.
void TfrmUnit::tBtnAddClick()
{
    if (!EnsureAllowed())
        return;
    const UnitNode v = SelectedUnit();
    const bool root = !v.IsUnit();
    if (lblCode->text().isEmpty()) {
        ShowInfo(kRuleMissing);
        return;
    }
    // With a rule of three levels, a unit on level 3 has no level left for children.
    if (!root && v.idClass == LevelCount(FCodeRule)) {
        ShowInfo(QStringLiteral("该单位已经是末级单位，不能再增加下级单位！"));
        return;
    }
    QString fullName;
    try {
        if (!root) {
            if (const std::optional<QString> refusal = SubUnitRefusal(FSession, v.unitCode.trimmed())) {
                ShowNotices(UnitOutcome{false, *refusal, false}.told());
                return;
            }
            // Asked with an empty name, since nothing has been typed; edtUnitNameKeyUp builds the
            // full name again at each edit.
            fullName = FullNameBelow(FSession.SystemDb, FSession.Year, v.unitCode, QString());
        }
    } catch (const AppError &error) {
        ShowSqlFailure(error);
        return;
    }
    edtUnitName->clear();
    btnUnitName->setEnabled(true);
    // The selected unit's whole code becomes the first part of the new one; for the root it is
    // empty.
    edtDeptCode->setText(v.unitCode);
    edtUnitCode->clear();
    cbIsCapital->setChecked(true);
    cbProvince->setCurrentIndex(-1);
    if (!root) {
        // If a department is selected, the box was checked and this runs cbIsFirstClick, which
        // unlocks name and code and puts the department's code in front. Below a sub-unit nothing
        // toggles and the code set above stays.
        SetIsFirst(false);
        ApplyLayout(Layout::SubUnit);
        edtUpUnit->setText(v.benelux);
        // The new unit is one level deeper than the selected one: below a unit on level 1, the
        // width of level 2 applies.
        edtUnitCode->setMaxLength(std::max(1, LevelWidth(FCodeRule, v.idClass + 1)));
        cbUnitType->setCurrentIndex(-1);
        edtAllName->setText(fullName);
    } else {
        // The type row is hidden for a department, so the user could not choose one; the first
        // type is taken if there is one.
        cbUnitType->setCurrentIndex(cbUnitType->count() > 0 ? 0 : -1);
        // Selecting the root had cleared the flag, so this toggles it and locks name and code.
        // cbDeptChange fills them once a department is picked.
        SetIsFirst(true);
        ApplyLayout(Layout::Department);
    }
    for (QLineEdit *edit :
         {edtPrincipal, edtPersonnel, edtHndlePrincipal, edtLinkPerson, edtLinkPhone, edtAddress})
        edit->clear();
    mmUnit->clear();
    SetPagesEnabled(true, true);
    pcUnit->setCurrentIndex(0);
    FEditState = int(EditMode::Add);
    SetEditButtons();
    lbRef->show();
    lbInstance->show();
}

// Opens the selected unit for modification, as far as its state allows. The boxes already hold its
// values from tvUnitChange, so nothing is loaded here.
void TfrmUnit::tBtnModifyClick()
{
    if (!EnsureAllowed())
        return;
    const UnitNode v = SelectedUnit();
    if (!v.IsUnit()) {
        ShowInfo(QStringLiteral("请选择单位！"));
        return;
    }
    if (lblCode->text().isEmpty()) {
        ShowInfo(kRuleMissing);
        return;
    }
    // The unit keeps its own level, unlike in tBtnAddClick, where the width of the next one is
    // used.
    edtUnitCode->setMaxLength(std::max(1, LevelWidth(FCodeRule, v.idClass)));
    const QString code = v.unitCode.trimmed();
    DataPresence presence = DataPresence::None;
    int units = 0;
    try {
        presence = UnitDataPresence(FSession, code, false);
        // The count matters only while no data exists; with data present the branch below does not
        // look at it.
        if (presence == DataPresence::None)
            units = CountUnitsUnder(FSession.SystemDb, code, FSession.Year);
    } catch (const AppError &error) {
        ShowSqlFailure(error);
        return;
    }
    const bool isDept = v.isDept;
    const bool finalAccounts = FSession.BudgetType == TBudgetType::FinalAccounts;
    ApplyLayout(isDept ? Layout::Department : Layout::SubUnit);
    // Existing data is tied to the unit, so its code, department, parent and type are locked. The
    // pages are open otherwise, which leaves the contact fields and a sub-unit's name editable.
    if (presence == DataPresence::Present) {
        SetPagesEnabled(true, true);
        pcUnit->setCurrentIndex(0);
        for (QWidget *w :
             std::initializer_list<QWidget *>{cbDept, edtUpUnit, edtUnitCode, btnUnitName, cbUnitType})
            w->setEnabled(false);
        if (!isDept) {
            cbIsCapital->setEnabled(false);
            // Locked only when the unit is marked as being in the capital and already has a
            // province code; in the other cases the province can still be chosen.
            cbProvince->setEnabled(!(v.isAtBJ && !v.proCode.trimmed().isEmpty()));
        }
    } else {
        // Fewer than two units counted under the code open the main page as well; from two on,
        // only the second page can be edited, so the code the others build on stays unchanged.
        if (units < 2) {
            SetPagesEnabled(true, true);
            pcUnit->setCurrentIndex(0);
            cbIsCapital->setEnabled(!finalAccounts);
            cbProvince->setEnabled(finalAccounts);
            cbIsFirst->setEnabled(false);
        } else {
            SetPagesEnabled(false, true);
            pcUnit->setCurrentIndex(1);
        }
    }
    FEditState = int(EditMode::Modify);
    SetEditButtons();
    lbRef->hide();
    lbInstance->hide();
    gbInstance->hide();
}

// Copies all boxes into one plain value, so checking and saving work without the widgets. Nothing
// is judged here; missing choices are passed on as flags and empty texts.
units::UnitEntry TfrmUnit::CurrentEntry() const
{
    UnitEntry e;
    e.mode = EditMode(FEditState);
    e.rule = FCodeRule;
    // The meaning depends on the mode: when adding, this is the parent of the new unit, when
    // modifying, the unit itself.
    e.node = SelectedUnit();
    e.isFirst = cbIsFirst->isChecked();
    e.deptText = cbDept->currentText();
    for (int i = 0; i < cbDept->count(); ++i)
        e.deptNames << cbDept->itemText(i);
    e.deptCodeText = edtDeptCode->text();
    e.unitCodeText = edtUnitCode->text();
    e.nameText = edtUnitName->text();
    e.hasType = cbUnitType->currentIndex() >= 0;
    // Without a selection currentData is invalid and turns into an empty string; hasType above
    // tells the two apart.
    e.typeCode = cbUnitType->currentData(kCodeRole).toString();
    e.typeName = cbUnitType->currentText();
    // isHidden looks at the box's own flag. isVisible would also be false while the other page is
    // in front, and the province would then seem not to apply.
    e.provinceVisible = !cbProvince->isHidden();
    e.hasProvince = cbProvince->currentIndex() >= 0;
    e.provinceCode = cbProvince->currentData(kCodeRole).toString();
    e.provinceName = cbProvince->currentText();
    e.isCapital = cbIsCapital->isChecked();
    e.principal = edtPrincipal->text();
    e.personnel = edtPersonnel->text();
    e.hndlePrincipal = edtHndlePrincipal->text();
    e.linkPerson = edtLinkPerson->text();
    e.linkPhone = edtLinkPhone->text();
    e.address = edtAddress->text();
    e.remark = mmUnit->toPlainText();
    return e;
}

// Has the snapshot checked and leads the user to the field at fault. A database failure counts as
// not passed, so nothing is saved on a check that could not be finished.
bool TfrmUnit::CheckInput()
{
    std::optional<EntryProblem> problem;
    try {
        // The qualifier is needed: inside the class the plain name would mean this method.
        problem = units::CheckInput(FSession, CurrentEntry());
    } catch (const AppError &error) {
        ShowSqlFailure(error);
        return false;
    }
    if (!problem)
        return true;
    if (!problem->message.isEmpty())
        ShowInfo(problem->message);
    // The page is brought forward before the focus is set, as a box on the hidden page could not
    // show it.
    pcUnit->setCurrentWidget(problem->page == EntryPage::Main ? tsMainInfo : tsSecondInfo);
    switch (problem->focus) {
    case EntryField::Dept:
        cbDept->setFocus();
        break;
    case EntryField::UnitCode:
        edtUnitCode->setFocus();
        break;
    case EntryField::UnitName:
        edtUnitName->setFocus();
        break;
    case EntryField::UnitType:
        cbUnitType->setFocus();
        break;
    case EntryField::LinkPhone:
        edtLinkPhone->setFocus();
        break;
    case EntryField::None:
        break;
    }
    return false;
}

// Checks and stores the entry, then selects the unit in the reloaded tree. Until SaveUnit reports
// success, every way out leaves FEditState and the boxes alone, so the user can correct the entry
// and try again.
void TfrmUnit::tBtnSaveClick()
{
    if (!EnsureAllowed() || FEditState == 0)
        return;
    if (!CheckInput())
        return;
    // Kept for the steps after saving too: reloading the tree changes the selection and with it
    // the boxes, so the code could no longer be read from them.
    const UnitEntry entry = CurrentEntry();
    UnitOutcome outcome;
    try {
        outcome = SaveUnit(FSession, entry);
    } catch (const AppError &error) {
        ShowSqlFailure(error);
        return;
    }
    ShowNotices(outcome.told());
    if (!outcome.done)
        return;
    // Both parts joined give the full code: 001 and 002 make 001002. For a department the first
    // part is empty and the second is already the whole code.
    const QString savedCode = (entry.deptCodeText.trimmed() + entry.unitCodeText.trimmed()).trimmed();
    FEditState = 0;
    SetPagesEnabled(false, false);
    pcUnit->setCurrentIndex(0);
    try {
        FillTreeFromTable(tvUnit, 2, 1, 1, QStringLiteral("预算单位"), "CurYear=?", FSession.SystemDb, false,
                          false, {FSession.Year});
    } catch (const AppError &error) {
        ShowInfo(QStringLiteral("sql执行失败！") + QLatin1Char('\r') + error.message());
    }
    // The unit just saved is the one selected, wherever it sits in the tree.
    QTreeWidgetItem *saved = nullptr;
    for (QTreeWidgetItemIterator it(tvUnit); *it && !saved; ++it)
        if (const TNodeData *data = NodeData(*it);
            *it != Root() && data && UnitNode(data->FValues).unitCode == savedCode)
            saved = *it;
    if (saved)
        tvUnit->setCurrentItem(saved);
    else if (QTreeWidgetItem *root = Root())
        tvUnit->setCurrentItem(root->childCount() > 0 ? root->child(0) : root);
    SetBrowseButtons();
    // Undoes the single locks set for entry, including the one on the tree. The boxes still cannot
    // be edited, because a widget in a disabled page stays disabled until the page is enabled.
    for (QWidget *w : std::initializer_list<QWidget *>{tvUnit, edtUpUnit, edtUnitCode, btnUnitName, cbDept,
                                                       cbUnitType, cbIsFirst, cbIsCapital})
        w->setEnabled(true);
    lbRef->hide();
    lbInstance->hide();
    gbInstance->hide();
}

// Goes in two steps: a plan is made first, which may already be a refusal or supplies the
// question, and CarryOutDelete runs only after the user agrees.
void TfrmUnit::tBtnDeleteClick()
{
    if (!EnsureAllowed())
        return;
    DeletePlan plan;
    try {
        plan = PlanDelete(FSession, SelectedUnit());
    } catch (const AppError &error) {
        ShowSqlFailure(error);
        return;
    }
    if (plan.refusal) {
        ShowNotices(plan.refusal->told());
        return;
    }
    if (!AskYesNo(plan.question, kInfoCaption))
        return;
    const UnitOutcome outcome = CarryOutDelete(FSession, plan);
    ShowNotices(outcome.told());
    if (!outcome.done)
        return;
    // The reload also sets the buttons again, so deleting the year's last unit turns off modify
    // and delete.
    LoadUnitTree();
    lbRef->hide();
    lbInstance->hide();
    gbInstance->hide();
}

// Drops a pending entry and selects the root. The toolbar is put back by LoadUnitTree, so this
// happens only when reloadTree is true.
void TfrmUnit::ReturnToBrowsing(bool reloadTree)
{
    if (reloadTree)
        LoadUnitTree();
    // SetEditButtons had locked the tree, and LoadUnitTree does not unlock it.
    tvUnit->setEnabled(true);
    SetPagesEnabled(false, false);
    pcUnit->setCurrentIndex(0);
    FEditState = 0;
    if (Root())
        tvUnit->setCurrentItem(Root());
    for (QWidget *w : std::initializer_list<QWidget *>{edtUpUnit, edtUnitCode, btnUnitName, cbDept,
                                                       cbUnitType, cbIsFirst, cbIsCapital, cbProvince})
        w->setEnabled(true);
    lbRef->hide();
    lbInstance->hide();
    gbInstance->hide();
}

void TfrmUnit::tBtnCancelClick()
{
    if (!AskYesNo(QStringLiteral("数据尚未保存，确实要撤消吗？"), kInfoCaption))
        return;
    cbDept->setEditText(QString());
    ReturnToBrowsing(true);
}

void TfrmUnit::tBtnRefreshClick()
{
    // Unlike cancel, refresh can also be used while browsing; there is nothing to lose then, so no
    // question is asked.
    if (FEditState != 0) {
        if (!AskYesNo(QStringLiteral("数据尚未保存，确实要刷新吗？"), kInfoCaption))
            return;
        cbDept->setEditText(QString());
    }
    ReturnToBrowsing(true);
}

void TfrmUnit::tBtnUnitCloseClick()
{
    if (FEditState != 0 && !AskYesNo(QStringLiteral("数据尚未保存，确实要退出吗？"), kInfoCaption))
        return;
    FEditState = 0;
    tBtnCloseClick();
}

// Runs at each edit of the department box and accepts a code as well as a name. Once a number
// matches a department, its name replaces it; then the code, full name and, for a department
// entry, the name box are brought into line.
void TfrmUnit::cbDeptChange()
{
    QString text = cbDept->currentText();
    if (IsIntegerText(text)) {
        QString name;
        try {
            name = DeptNameOfCode(FSession.SystemDb, text.trimmed());
        } catch (const AppError &error) {
            ShowSqlFailure(error);
            return;
        }
        // The number may be unfinished. For a department 101, typing 1 and then 10 may find
        // nothing, and the text is left alone so that the user can go on.
        if (name.isEmpty())
            return;
        text = name;
        const int index = cbDept->findText(text);
        if (index >= 0)
            cbDept->setCurrentIndex(index);
        else
            cbDept->setEditText(text);
    }
    const QString code = DeptCodeOfText(cbDept->currentText());
    edtDeptCode->setText(code);
    edtAllName->setText(cbDept->currentText());
    // A department carries its whole code in the own part, so the code moves there and the parent
    // part is emptied.
    if (cbIsFirst->isChecked()) {
        edtUnitName->setText(cbDept->currentText());
        edtDeptCode->clear();
        edtUnitCode->setText(code);
    }
}

// Switches the name and code boxes between following the department and free entry. It runs on
// each change of the box, by a click or from SetIsFirst.
void TfrmUnit::cbIsFirstClick()
{
    const bool first = cbIsFirst->isChecked();
    btnUnitName->setEnabled(!first);
    if (first) {
        edtUnitName->setText(cbDept->currentText());
        // Has to come before the clear below, as the code is moved from one box to the other.
        edtUnitCode->setText(edtDeptCode->text());
        edtDeptCode->clear();
    } else {
        edtUnitName->clear();
        edtUnitCode->clear();
        // Back to a sub-unit: the chosen department's code becomes the parent part again, or
        // nothing when none is chosen.
        edtDeptCode->setText(cbDept->currentIndex() >= 0 ? cbDept->currentData(kCodeRole).toString()
                                                         : QString());
    }
    for (QLineEdit *edit : {edtUnitName, edtUnitCode}) {
        SetFieldReadOnly(edit, first);
        edit->setEnabled(!first);
    }
}

void TfrmUnit::cbProvinceChange()
{
    // The province row and the check box do not show together, so the flag is derived from the
    // province here.
    cbIsCapital->setChecked(cbProvince->currentText().trimmed() == kCapitalProvinceName);
}

void TfrmUnit::edtUnitNameKeyUp()
{
    // Emptied first, so that a failed lookup leaves no full name belonging to the earlier text.
    edtAllName->clear();
    if (cbIsFirst->isChecked())
        return;
    const UnitNode v = SelectedUnit();
    // When adding, the selected unit is the parent and its own code is used; when modifying, it is
    // the unit itself and its parent's code is needed.
    const QString parentCode = FEditState == int(EditMode::Add) ? v.unitCode : v.parenCode;
    try {
        edtAllName->setText(
            FullNameBelow(FSession.SystemDb, FSession.Year, parentCode, edtUnitName->text().trimmed()));
    } catch (const AppError &error) {
        ShowSqlFailure(error);
    }
}

// Lets the user take a unit over from an earlier year. The picker is limited to units below the
// code in edtDeptCode, and the chosen record then fills both pages; nothing is stored until the
// user saves.
void TfrmUnit::btnUnitNameClick()
{
    const QString rootCode = edtDeptCode->text().trimmed();
    int earlierYear = 0;
    std::optional<UnitRecord> parent;
    try {
        earlierYear = LatestEarlierYearWithSubUnits(FSession.SystemDb, rootCode, FSession.Year);
        parent = ReadUnitByCode(FSession.SystemDb, rootCode, FSession.Year);
    } catch (const AppError &error) {
        ShowSqlFailure(error);
        return;
    }
    // 0 stands for no earlier year with units below this code.
    if (earlierYear == 0) {
        ShowInfo(QStringLiteral("往年[") + (parent ? parent->name : QString()) +
                 QStringLiteral("]无下级单位的信息！"));
        return;
    }

    const QString rootDeptCode = DeptCodeOfText(cbDept->currentText());
    // One level below the parent may be picked: a parent on level 2 gives 3, and without a parent
    // the limit is 1. The designated initialisers must keep the order in which the fields are
    // declared.
    const std::optional<TUnitChoices> picked = RunUnitPicker(FSession,
                                                             {.SelectScope = QStringLiteral("Leaf"),
                                                              .SingleSelect = 1,
                                                              .TreeKind = 1,
                                                              .RootDeptCode = rootDeptCode,
                                                              .RootCode = rootCode,
                                                              .MaxLevel = (parent ? parent->idClass : 0) + 1,
                                                              .SelYear = earlierYear},
                                                             this);
    if (!picked)
        return;

    // Relies on the picker returning at least one unit whenever it returns a result.
    const TUnitChoice &unit = picked->constFirst();
    edtUnitName->setText(unit.Name);
    // Takes the parent's part off the code: with 001 in front, 001003 leaves 003.
    edtUnitCode->setText(unit.Code.mid(rootCode.size()));
    std::optional<UnitRecord> chosen;
    try {
        chosen = ReadUnit(FSession.SystemDb, unit.Id);
    } catch (const AppError &error) {
        ShowSqlFailure(error);
        return;
    }
    // Without the record only the name and code are taken over; the other boxes keep what they
    // had.
    if (!chosen)
        return;
    SetIsFirst(chosen->isDept);
    if (chosen->isDept) {
        SelectComboText(cbDept, chosen->deptName);
        // Set again because a change of the flag above runs cbIsFirstClick, which overwrites both
        // boxes from the department fields.
        edtUnitName->setText(unit.Name);
        edtUnitCode->setText(unit.Code.mid(rootDeptCode.size()));
    }
    SelectComboText(cbUnitType, chosen->unitTypeName);
    cbIsCapital->setChecked(chosen->isAtBJ);
    if (!cbProvince->isHidden()) {
        // A unit in the capital is matched by the province's name, the others by their province
        // code.
        if (chosen->isAtBJ)
            SelectComboText(cbProvince, kCapitalProvinceName);
        else
            SelectComboData(cbProvince, chosen->proCode.trimmed());
    }
    edtAllName->setText(chosen->benelux);
    edtPrincipal->setText(chosen->principal);
    edtPersonnel->setText(chosen->personnelPrincipal);
    edtHndlePrincipal->setText(chosen->hndlePrincipal);
    edtLinkPerson->setText(chosen->linkPerson);
    edtLinkPhone->setText(chosen->linkPhone);
    edtAddress->setText(chosen->address);
    mmUnit->setPlainText(chosen->remark);
}

void TfrmUnit::lbInstanceClick()
{
    if (FEditState != int(EditMode::Add))
        return;
    // Flips the panel: it is shown if hidden and hidden if shown. Here too isHidden reads the
    // panel's own flag.
    gbInstance->setVisible(gbInstance->isHidden());
    // The samples are for looking at only. As a disabled tree cannot be opened by hand, all
    // branches are expanded below.
    gbInstance->setEnabled(false);
    for (QTreeWidget *tree : gbInstance->findChildren<QTreeWidget *>())
        tree->expandAll();
}
