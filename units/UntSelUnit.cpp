/*
 * Shows a tree of units and returns either the current node or several ticked ones. RunUnitPicker
 * copies the setup into the picker's fields before exec, because the show event makes FormShow
 * read them to choose the query and the mode. In multiple mode clicks change the ticks, which are
 * kept as image numbers on the nodes, and a unit may not be ticked together with one above or
 * below it. OK validates the selection, rebuilds FChosen and closes with the result that
 * RunUnitPicker tests for.
 */
#include "units/UntSelUnit.h"

#include "core/Public.h"
#include "core/TreeBuilderWidget.h"
#include "core/UntNotices.h"
#include "platform/AppError.h"
#include "platform/Messages.h"
#include "units/CodeRule.h"
#include "units/UnitStore.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace
{

// Keeps the image number on the item itself. A node that never got one, such as the root, reads as
// 0, which is neither kTicked nor kUnticked.
constexpr int kImageRole = Qt::UserRole + 40;

QString NodeText(const QTreeWidgetItem *item, int index)
{
    const TNodeData *data = NodeData(item);
    return data ? data->Value(index) : QString();
}

// The unit of a node of the tree of table Unit.
units::UnitNode UnitOf(const QTreeWidgetItem *item)
{
    const TNodeData *data = NodeData(item);
    return data ? units::UnitNode(data->FValues) : units::UnitNode();
}

} // namespace

std::optional<TUnitChoices> RunUnitPicker(const TSession &session, const TUnitPickerSetup &setup,
                                          QWidget *owner)
{
    TFrmSelUnit picker(session, owner);
    picker.SelectScope = setup.SelectScope;
    picker.SingleSelect = setup.SingleSelect;
    picker.TreeKind = setup.TreeKind;
    picker.CheckUnitInfo = setup.CheckUnitInfo;
    picker.EnterpriseDb = setup.EnterpriseDb;
    picker.RootDeptCode = setup.RootDeptCode;
    picker.RootCode = setup.RootCode;
    picker.MaxLevel = setup.MaxLevel;
    // The constructor has already put in the session's year, so 0 leaves that in place.
    if (setup.SelYear != 0)
        picker.SelYear = setup.SelYear;
    if (picker.exec() != QDialog::Accepted || picker.Chosen().isEmpty())
        return std::nullopt;
    return picker.Chosen();
}

TFrmSelUnit::TFrmSelUnit(const TSession &session, QWidget *owner) : QDialog(owner), FSession(session)
{
    setObjectName("FrmSelUnit");
    setWindowTitle(QStringLiteral("选择单位"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    resize(360, 460);
    SelYear = FSession.Year;

    tvUnit = new QTreeWidget(this);
    tvUnit->setObjectName("tvUnit");
    tvUnit->setHeaderHidden(true);
    tvUnit->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The tree has the focus while the user moves through it, so Enter has to be caught here
    // before the tree handles it.
    tvUnit->installEventFilter(this);
    cbSelAllDept = new QCheckBox(QStringLiteral("全选一级单位"), this);
    cbSelAllDept->setObjectName("cbSelAllDept");
    bbOk = new QPushButton(QStringLiteral("确定"), this);
    bbOk->setObjectName("bbOk");
    bbOk->setAutoDefault(false);
    bbCancel = new QPushButton(QStringLiteral("取消"), this);
    bbCancel->setObjectName("bbCancel");
    bbCancel->setAutoDefault(false);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(cbSelAllDept);
    buttons->addStretch();
    buttons->addWidget(bbOk);
    buttons->addWidget(bbCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(tvUnit, 1);
    layout->addLayout(buttons);

    connect(bbOk, &QPushButton::clicked, this, &TFrmSelUnit::bbOkClick);
    connect(bbCancel, &QPushButton::clicked, this, &TFrmSelUnit::bbCancelClick);
    connect(tvUnit, &QTreeWidget::itemDoubleClicked, this, [this] { tvUnitDblClick(); });
    // Qt reports item clicks of the left button only.
    connect(tvUnit, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem *item) { tvUnitMouseDown(item); });
    // Uses clicked, not toggled, so that FormShow can reset the box without changing any ticks.
    connect(cbSelAllDept, &QCheckBox::clicked, this, &TFrmSelUnit::cbSelAllDeptClick);
}

TFrmSelUnit::~TFrmSelUnit() = default;

int TFrmSelUnit::ImageIndex(const QTreeWidgetItem *item)
{
    return item ? item->data(0, kImageRole).toInt() : 0;
}

QString TFrmSelUnit::GetLevelCode(int level, const QString &code) const
{
    return units::StoredLevelPrefix(FSession.SystemDb, level, code);
}

void TFrmSelUnit::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored. Reloading then would drop the ticks; a show made by the program does reload.
    if (!event->spontaneous())
        FormShow();
}

bool TFrmSelUnit::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == tvUnit && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            tvUnitKeyPress(key);
            // Consumed, so that the tree does not act on the same key after OK has been handled.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

QTreeWidgetItem *TFrmSelUnit::Root() const
{
    return tvUnit->topLevelItemCount() > 0 ? tvUnit->topLevelItem(0) : nullptr;
}

// Walks the tree depth first, parents before their children, and skips the first node. This order
// is also the order of the units in FChosen. An empty tree gives an empty list.
QList<QTreeWidgetItem *> TFrmSelUnit::NodesAfterRoot() const
{
    QList<QTreeWidgetItem *> nodes;
    QTreeWidgetItemIterator it(tvUnit);
    for (++it; *it; ++it)
        nodes << *it;
    return nodes;
}

// The number and the check mark are written together, so what ImageIndex reports matches what the
// user sees.
void TFrmSelUnit::SetImage(QTreeWidgetItem *item, int image)
{
    // The tick shows as the item's check mark; the item is not user-checkable,
    // so only the picker's own click handling changes it. (Swapping icons
    // instead costs a pixmap comparison per item on trees of many units.)
    item->setData(0, kImageRole, image);
    item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
    item->setCheckState(0, image == kTicked ? Qt::Checked : Qt::Unchecked);
}

void TFrmSelUnit::FormShow()
{
    cbSelAllDept->setVisible(TreeKind == 1 && SingleSelect == 0);
    cbSelAllDept->setChecked(false);
    try {
        // Four sources: the whole archive table; the session year's units with IsLeaf=0 for
        // ticking; the surroundings of RootCode in SelYear; or all units of the session's year. A
        // non-empty RootDeptCode only switches the third on, while the filter itself is built from
        // the other fields.
        if (TreeKind == 0) {
            FillTreeFromTable(tvUnit, 3, 1, 1, QStringLiteral("外部表单位"), QString(), EnterpriseDb, false,
                              false);
        } else if (SingleSelect == 0) {
            FillTreeFromTable(tvUnit, 2, 1, 1, QStringLiteral("预算单位"), "CurYear=? and IsLeaf=0",
                              FSession.SystemDb, true, false, {FSession.Year});
            // Gives each unit an empty check box. The root is left out and so cannot be ticked.
            for (QTreeWidgetItem *item : NodesAfterRoot())
                SetImage(item, kUnticked);
        } else if (!RootDeptCode.isEmpty()) {
            const units::UnitFilter filter =
                units::UnitsAroundRoot(FSession.SystemDb, RootCode, SelYear, MaxLevel);
            FillTreeFromTable(tvUnit, 2, 1, 1, QStringLiteral("预算单位"), filter.where, FSession.SystemDb,
                              false, false, filter.params);
        } else {
            FillTreeFromTable(tvUnit, 2, 1, 1, QStringLiteral("预算单位"), "CurYear=?", FSession.SystemDb,
                              false, false, {FSession.Year});
        }
    } catch (const AppError &error) {
        ShowInfo(QStringLiteral("sql执行失败！") + QLatin1Char('\r') + error.message());
    }
    // The root is a neutral start: in single mode, OK without a further choice is refused.
    if (QTreeWidgetItem *root = Root())
        tvUnit->setCurrentItem(root);
}

void TFrmSelUnit::bbOkClick()
{
    QTreeWidgetItem *node = tvUnit->currentItem();
    if (SingleSelect == 1) {
        if (!node || node == Root()) {
            ShowInfo(QStringLiteral("不能选择根节点！"));
            return;
        }
        // Judged by the nodes loaded into the tree, so a unit whose sub-units the filter left out
        // counts as a last-level unit.
        if (SelectScope.toUpper() != QLatin1String("ALL") && node->childCount() > 0) {
            ShowInfo(QStringLiteral("请选择末级单位！"));
            return;
        }
        // Runs last because it queries the database. When the notices do not let the unit through,
        // the picker stays open for another choice.
        if (TreeKind == 1 && CheckUnitInfo == 1) {
            const units::UnitNode unit = UnitOf(node);
            if (!ShowNotices(units::CheckUnitReadyForEntry(FSession.SystemDb, FSession.BudgetType, unit.id,
                                                           unit.isDept)))
                return;
        }
    } else {
        bool ticked = false;
        for (QTreeWidgetItem *item : NodesAfterRoot())
            ticked = ticked || ImageIndex(item) == kTicked;
        if (!ticked) {
            ShowInfo(QStringLiteral("没有选择单位！"));
            return;
        }
    }

    // Cleared only after all checks have passed, so a refused OK keeps the earlier choice.
    FChosen.clear();
    if (SingleSelect == 1 || TreeKind == 0) {
        FChosen << ChoiceOf(node);
    } else {
        for (QTreeWidgetItem *item : NodesAfterRoot())
            if (ImageIndex(item) == kTicked)
                FChosen << ChoiceOf(item);
    }
    // 1 equals QDialog::Accepted, which RunUnitPicker compares with.
    done(1);
}

TUnitChoice TFrmSelUnit::ChoiceOf(const QTreeWidgetItem *item) const
{
    // Archive nodes carry the code and name as their first two values and have no ID, type or
    // capital flag to give.
    if (TreeKind == 0)
        return {0, NodeText(item, 0), NodeText(item, 1), QString(), QString()};
    const units::UnitNode unit = UnitOf(item);
    TUnitChoice choice{unit.id, unit.unitCode, unit.name, unit.unitTypeCode, QString()};
    // Several ticked units go without the capital flag.
    if (SingleSelect == 1)
        choice.AtBJ = NodeText(item, units::kNodeIsAtBJ);
    return choice;
}

void TFrmSelUnit::bbCancelClick()
{
    // Any result other than 1 counts as a cancel in RunUnitPicker, as does closing the window,
    // which gives 0.
    done(2);
}

void TFrmSelUnit::tvUnitDblClick()
{
    // In multiple mode a double click must not close the picker while units are still being
    // ticked.
    if (SingleSelect == 1)
        bbOkClick();
}

void TFrmSelUnit::tvUnitKeyPress(int key)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        bbOkClick();
}

// Toggles the tick first, then looks for a ticked relative and takes the tick back if there is
// one. Clicks on the root, or on a node that did not become current, change nothing.
void TFrmSelUnit::tvUnitMouseDown(QTreeWidgetItem *item)
{
    if (SingleSelect != 0 || !item || item == Root() || tvUnit->currentItem() != item)
        return;
    SetImage(item, ImageIndex(item) == kTicked ? kUnticked : kTicked);

    const units::UnitNode unit = UnitOf(item);
    // Collects the codes that may not be ticked together with this one. For a unit at level 3 the
    // loop adds its prefixes at levels 1 and 2; a first-level unit has none. The non-leaf units
    // below it follow from the database.
    QStringList related;
    for (int i = 1; i < unit.idClass; ++i)
        related << GetLevelCode(i, unit.unitCode);
    try {
        related << units::NonLeafCodesBelow(FSession.SystemDb, unit.unitCode, FSession.Year);
    } catch (const AppError &error) {
        // Without the units below, a ticked one among them would go unnoticed.
        SetImage(item, kUnticked);
        ShowSqlFailure(error);
        return;
    }

    for (QTreeWidgetItem *other : NodesAfterRoot()) {
        const units::UnitNode ticked = UnitOf(other);
        // The code alone is not enough: the other unit must also belong to the same department.
        // The first conflict found ends the search, so one message appears however many relatives
        // are ticked.
        if (ImageIndex(other) == kTicked && ticked.deptCode == unit.deptCode &&
            related.contains(ticked.unitCode)) {
            SetImage(item, kUnticked);
            item->setSelected(false);
            ShowInfo(QStringLiteral("上下级单位不能同时选择，请取消后重新选择！"));
            tvUnit->setCurrentItem(Root());
            return;
        }
    }
}

// Ticking all first-level units also clears the deeper ones, since each of those would conflict
// with its ancestor. Clearing the box unticks the first level only, so a tick set on a deeper unit
// in the meantime stays.
void TFrmSelUnit::cbSelAllDeptClick()
{
    if (TreeKind != 1 || SingleSelect != 0)
        return;
    const bool all = cbSelAllDept->isChecked();
    for (QTreeWidgetItem *item : NodesAfterRoot()) {
        const bool first = UnitOf(item).idClass == 1;
        if (all)
            SetImage(item, first ? kTicked : kUnticked);
        else if (first)
            SetImage(item, kUnticked);
    }
}
