/*
 * Leads the user through a query definition in up to three steps: name and report, the cells to
 * show with their titles, then conditions, grouping and sorting. ShowQueryGuide runs the dialog
 * and copies its outcome back to the caller. FState gathers the choices and carries them from step
 * to step; the second step is skipped unless cbCol is ticked. bbNextClick prepares the grids and
 * lists of a step before ShowGuideStep fills them, and that order must hold. FModified and FSaved
 * decide whether saved settings are loaded, whether closing asks first and whether finishing
 * offers to save.
 */
#include "query/UntQueryGuide.h"

#include "core/UntPublicGrid.h"
#include "core/UntShowProgress.h"
#include "core/Vocabulary.h"
#include "platform/AppError.h"
#include "platform/Gbk.h"
#include "platform/Messages.h"
#include "platform/grid/DatatblWidget.h"
#include "query/CheckComboWidget.h"
#include "query/QueryGuide.h"
#include "query/UntGuideParts.h"
#include "units/UntSelUnit.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

namespace
{
// These limits count GBK bytes, where a Chinese character takes two: a name holds 25 of them and a
// description the 100 its label promises.
constexpr int kMaxNameBytes = 50;
constexpr int kMaxDescBytes = 200;
constexpr int kTitleColumn = 2;
// Columns of the condition grid.
constexpr int kQueryConditionColumn = 0, kQueryRowColumn = 1, kQueryRelationColumn = 2, kQueryValueColumn = 3,
              kQueryConnectColumn = 4;

enum GuideStep { kStepOne = 0, kStepTwo = 1, kStepThree = 2 };

// Keeps a text within a GBK byte budget as it is typed.
QString WithinBytes(QString text, int bytes)
{
    // Measured again after every removed character, because characters differ in size. With a
    // budget of 5, three Chinese characters (6 bytes) are cut to two (4 bytes).
    while (GbkLength(text) > bytes)
        text.chop(1);
    return text;
}
// The top-N spin edit keeps a text the user emptied when the focus leaves
// it, so that saving refuses it instead of quietly taking the last number
// back; a number outside the range is brought to the nearest one.
class TTopNumberEdit : public QSpinBox
{
public:
    using QSpinBox::QSpinBox;

protected:
    void focusOutEvent(QFocusEvent *event) override
    {
        // Read before the base class handles the event, since that puts the last valid number back
        // into an emptied field.
        const QString typed = lineEdit()->text();
        QSpinBox::focusOutEvent(event);
        if (typed.trimmed().isEmpty() && !lineEdit()->text().isEmpty()) {
            // With its signals blocked, the line edit does not tell the spin box about the blank:
            // value() still returns the last number while the text is empty. That is why
            // ValidateConditions checks the text.
            const QSignalBlocker quiet(lineEdit());
            lineEdit()->setText(typed);
        }
    }
};

} // namespace

TFrmQueryGuide::TFrmQueryGuide(const TSession &session, QWidget *parent) : QDialog(parent), FSession(session)
{
    setObjectName("FrmQueryGuide");
    setWindowTitle(QStringLiteral("高级查询"));
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    resize(582, 439);
    QFont font(QStringLiteral("宋体"));
    font.setPointSize(9);
    setFont(font);

    nbQryGuide = new QStackedWidget(this);
    nbQryGuide->setObjectName("nbQryGuide");

    // Step 1
    auto *page1 = new QWidget(nbQryGuide);
    cbQryName = new QComboBox(page1);
    cbQryName->setObjectName("cbQryName");
    cbQryName->setEditable(true);
    // Typing a new name and pressing Enter must not add an entry, because combo positions have to
    // match those in FDefinitions.
    cbQryName->setInsertPolicy(QComboBox::NoInsert);
    // A name loads its definition only once it is typed in full.
    cbQryName->setCompleter(nullptr);
    mmDesc = new QPlainTextEdit(page1);
    mmDesc->setObjectName("mmDesc");
    auto *descLimit = new QLabel(QStringLiteral("不超过100个汉字"), page1);
    descLimit->setStyleSheet(QStringLiteral("color: red"));
    rgDType = new QGroupBox(QStringLiteral("数据类型"), page1);
    rgDType->setObjectName("rgDType");
    rbBudget = new QRadioButton(QStringLiteral("预算"), rgDType);
    rbBudget->setObjectName("rbBudget");
    rbFinal = new QRadioButton(QStringLiteral("决算"), rgDType);
    rbFinal->setObjectName("rbFinal");
    auto *types = new QHBoxLayout(rgDType);
    types->addWidget(rbBudget);
    types->addWidget(rbFinal);
    FDTypeButtons = new QButtonGroup(this);
    // The ids matter: FState.BudgetType is the checked id plus 1, and SetDataType takes the id as
    // its index.
    FDTypeButtons->addButton(rbBudget, 0);
    FDTypeButtons->addButton(rbFinal, 1);
    cbCol = new QCheckBox(QStringLiteral("筛选"), page1);
    cbCol->setObjectName("cbCol");
    cbQReport = new QComboBox(page1);
    cbQReport->setObjectName("cbQReport");
    auto *step1 = new QGridLayout(page1);
    step1->addWidget(new QLabel(QStringLiteral("名称："), page1), 0, 0);
    step1->addWidget(cbQryName, 0, 1);
    step1->addWidget(new QLabel(QStringLiteral("描述："), page1), 1, 0, Qt::AlignTop);
    step1->addWidget(mmDesc, 1, 1);
    step1->addWidget(descLimit, 1, 2, Qt::AlignBottom);
    step1->addWidget(rgDType, 2, 1);
    step1->addWidget(cbCol, 2, 2);
    step1->addWidget(new QLabel(QStringLiteral("报表："), page1), 3, 0);
    step1->addWidget(cbQReport, 3, 1, 1, 2);
    nbQryGuide->addWidget(page1);

    // Step 2
    pcSelCon = new QTabWidget(nbQryGuide);
    pcSelCon->setObjectName("pcSelCon");
    tbSelCon = new QWidget(pcSelCon);
    tbSelCon->setObjectName("tbSelCon");
    tbSelConTitle = new QWidget(pcSelCon);
    tbSelConTitle->setObjectName("tbSelConTitle");
    dtSelCol = new TDatatbl(tbSelCon);
    dtSelCol->setObjectName("dtSelCol");
    dtSelCol->setContextMenuPolicy(Qt::CustomContextMenu);
    PopupMenu1 = new QMenu(this);
    NAll = PopupMenu1->addAction(QStringLiteral("全选"));
    NAll->setObjectName("NAll");
    NCancel = PopupMenu1->addAction(QStringLiteral("取消"));
    NCancel->setObjectName("NCancel");
    (new QVBoxLayout(tbSelCon))->addWidget(dtSelCol);
    dtSelConName = new TDatatbl(tbSelConTitle);
    dtSelConName->setObjectName("dtSelConName");
    const QStringList titleHeadings{QStringLiteral("列名"), QStringLiteral("行名"),
                                    QStringLiteral("查询显示列标题名")};
    for (int c = 0; c < titleHeadings.size(); ++c) {
        DTColumn column = dtSelConName->ColumnSet().Add(kDTAppend);
        column.SetHeading(titleHeadings[c]);
        column.SetDataType(dttString);
        column.SetWidth(200);
        // Of the three title columns only the shown title can be edited; the other two tell which
        // cell it belongs to.
        column.SetDataEdit(c == kTitleColumn ? editDefault : editProtected);
    }
    (new QVBoxLayout(tbSelConTitle))->addWidget(dtSelConName);
    pcSelCon->addTab(tbSelCon, QStringLiteral(" 筛   选 "));
    pcSelCon->addTab(tbSelConTitle, QStringLiteral(" 标   题 "));
    nbQryGuide->addWidget(pcSelCon);

    // Step 3
    auto *page3 = new QWidget(nbQryGuide);
    gbQryCon = new QGroupBox(QStringLiteral("查询条件"), page3);
    gbQryCon->setObjectName("gbQryCon");
    dtQryCon = new TDatatbl(gbQryCon);
    dtQryCon->setObjectName("dtQryCon");
    (new QVBoxLayout(gbQryCon))->addWidget(dtQryCon);
    const QStringList conditionHeadings{QStringLiteral("条件列"), QStringLiteral("对应行"),
                                        QStringLiteral("关系"), QStringLiteral("值"),
                                        QStringLiteral("连接条件")};
    for (const QString &heading : conditionHeadings) {
        DTColumn column = dtQryCon->ColumnSet().Add(kDTAppend);
        column.SetHeading(heading);
        column.SetWidth(110);
        // Every column but the value is chosen from its list.
        if (heading != conditionHeadings[kQueryValueColumn])
            column.SetDataEdit(editProtected);
    }
    QStringList relations;
    for (const TCaptionField &relation : RelationOps())
        relations << relation.Caption;
    // Choice lists are passed as one string with tabs between the entries, here and for the other
    // columns.
    dtQryCon->ColumnSet().Item(kQueryRelationColumn).SetList(relations.join(QLatin1Char('\t')));
    dtQryCon->ColumnSet().Item(kQueryConnectColumn).SetList(QStringLiteral("并且\t或者"));
    // The grid starts with one blank row to type in; further rows are added by dtQryConChange when
    // the last connector is filled.
    dtQryCon->RowSet().Add(kDTAppend);
    dtQryCon->setContextMenuPolicy(Qt::CustomContextMenu);
    PopupMenu2 = new QMenu(this);
    NDelRow = PopupMenu2->addAction(QStringLiteral("删除当前行"));
    NDelRow->setObjectName("NDelRow");
    GroupBox4 = new QGroupBox(page3);
    GroupBox4->setObjectName("GroupBox4");
    GroupBox4->hide();
    auto *grouping = new QGroupBox(QStringLiteral("分组设置"), GroupBox4);
    cbGruop = new QComboBox(grouping);
    cbGruop->setObjectName("cbGruop");
    cbTop = new QCheckBox(QStringLiteral("筛选前"), grouping);
    cbTop->setObjectName("cbTop");
    sedtTop = new TTopNumberEdit(grouping);
    sedtTop->setObjectName("sedtTop");
    // A typed number outside the range moves to the nearer limit, so 20000 becomes 10000 instead
    // of falling back to the previous value.
    sedtTop->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    sedtTop->setRange(1, 10000);
    sedtTop->setValue(20);
    sedtTop->setEnabled(false);
    auto *groupRow = new QHBoxLayout(grouping);
    groupRow->addWidget(new QLabel(QStringLiteral("按"), grouping));
    groupRow->addWidget(cbGruop, 1);
    groupRow->addWidget(new QLabel(QStringLiteral("分组"), grouping));
    groupRow->addWidget(cbTop);
    groupRow->addWidget(sedtTop);
    groupRow->addWidget(new QLabel(QStringLiteral("条数据"), grouping));
    auto *sorting = new QGroupBox(QStringLiteral("排序设置"), GroupBox4);
    cbSortField = new TCheckComboWidget(sorting);
    cbSortField->setObjectName("cbSortField");
    rgSort = new QGroupBox(sorting);
    rgSort->setObjectName("rgSort");
    rbAscending = new QRadioButton(QStringLiteral("升序"), rgSort);
    rbAscending->setObjectName("rbAscending");
    rbAscending->setChecked(true);
    rbDescending = new QRadioButton(QStringLiteral("降序"), rgSort);
    rbDescending->setObjectName("rbDescending");
    auto *directions = new QHBoxLayout(rgSort);
    directions->addWidget(rbAscending);
    directions->addWidget(rbDescending);
    auto *sortRow = new QHBoxLayout(sorting);
    sortRow->addWidget(new QLabel(QStringLiteral("按"), sorting));
    sortRow->addWidget(cbSortField, 1);
    sortRow->addWidget(new QLabel(QStringLiteral("排序"), sorting));
    sortRow->addWidget(rgSort);
    auto *boxes = new QHBoxLayout(GroupBox4);
    boxes->addWidget(grouping);
    boxes->addWidget(sorting);
    auto *step3 = new QVBoxLayout(page3);
    step3->addWidget(GroupBox4);
    step3->addWidget(gbQryCon, 1);
    nbQryGuide->addWidget(page3);

    auto *Panel4 = new QWidget(this);
    bbSave = Button(Panel4, QStringLiteral("bbSave"), QStringLiteral("保存"));
    bbPrev = Button(Panel4, QStringLiteral("bbPrev"), QStringLiteral("上一步"));
    bbNext = Button(Panel4, QStringLiteral("bbNext"), QStringLiteral("下一步"));
    bbFinish = Button(Panel4, QStringLiteral("bbFinish"), QStringLiteral("完成"));
    bbDelete = Button(Panel4, QStringLiteral("bbDelete"), QStringLiteral("删除"));
    bbClear = Button(Panel4, QStringLiteral("bbClear"), QStringLiteral("清空条件"));
    bbCancel = Button(Panel4, QStringLiteral("bbCancel"), QStringLiteral("取消"));
    auto *buttons = new QHBoxLayout(Panel4);
    buttons->addStretch(1);
    for (QPushButton *button : {bbSave, bbDelete, bbClear, bbPrev, bbNext, bbFinish, bbCancel})
        buttons->addWidget(button);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(nbQryGuide, 1);
    layout->addWidget(Panel4);

    connect(cbQryName, &QComboBox::editTextChanged, this, &TFrmQueryGuide::cbQryNameChange);
    connect(mmDesc, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = mmDesc->toPlainText();
        const QString kept = WithinBytes(text, kMaxDescBytes);
        if (kept != text) {
            // This fires textChanged again; the second pass finds the text within its limit and
            // stops there.
            mmDesc->setPlainText(kept);
            mmDesc->moveCursor(QTextCursor::End);
        }
    });
    // idClicked comes only from the user's clicks, so SetDataType has to call rgDTypeClick itself.
    connect(FDTypeButtons, &QButtonGroup::idClicked, this, &TFrmQueryGuide::rgDTypeClick);
    connect(cbQReport, &QComboBox::currentIndexChanged, this, &TFrmQueryGuide::cbQReportChange);
    connect(cbCol, &QCheckBox::toggled, this, &TFrmQueryGuide::cbColClick);
    connect(dtSelCol, &TDatatbl::OnChange, this, &TFrmQueryGuide::dtSelColChange);
    connect(dtSelCol, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { PopupMenu1->popup(dtSelCol->viewport()->mapToGlobal(at)); });
    connect(NAll, &QAction::triggered, this, &TFrmQueryGuide::NAllClick);
    connect(NCancel, &QAction::triggered, this, &TFrmQueryGuide::NCancelClick);
    connect(dtSelConName, &TDatatbl::OnChange, this, &TFrmQueryGuide::dtSelConNameChange);
    connect(pcSelCon, &QTabWidget::currentChanged, this, &TFrmQueryGuide::pcSelConChange);
    // activated reports only choices made by the user; FillGroupList and LoadGroupAndSort can set
    // the combo without marking the query as modified.
    connect(cbGruop, &QComboBox::activated, this, &TFrmQueryGuide::cbGruopChange);
    connect(cbTop, &QCheckBox::clicked, this, &TFrmQueryGuide::cbTopClick);
    connect(sedtTop, &QSpinBox::valueChanged, this, [this] { FModified = true; });
    connect(rbAscending, &QRadioButton::clicked, this, [this] { FModified = true; });
    connect(rbDescending, &QRadioButton::clicked, this, [this] { FModified = true; });
    connect(cbSortField, &TCheckComboWidget::closedUp, this, [this] { FModified = true; });
    connect(bbClear, &QPushButton::clicked, this, &TFrmQueryGuide::bbClearClick);
    connect(dtQryCon, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { PopupMenu2->popup(dtQryCon->viewport()->mapToGlobal(at)); });
    connect(dtQryCon, &TDatatbl::OnLfClick, this, &TFrmQueryGuide::dtQryConLfClick);
    connect(dtQryCon, &TDatatbl::OnLfDblClick, this, &TFrmQueryGuide::dtQryConLfDblClick);
    connect(dtQryCon, &TDatatbl::OnChange, this, &TFrmQueryGuide::dtQryConChange);
    connect(NDelRow, &QAction::triggered, this, &TFrmQueryGuide::NDelRowClick);
    connect(bbNext, &QPushButton::clicked, this, &TFrmQueryGuide::bbNextClick);
    connect(bbPrev, &QPushButton::clicked, this, &TFrmQueryGuide::bbPrevClick);
    connect(bbFinish, &QPushButton::clicked, this, &TFrmQueryGuide::bbFinishClick);
    connect(bbCancel, &QPushButton::clicked, this, &TFrmQueryGuide::bbCancelClick);
    connect(bbSave, &QPushButton::clicked, this, [this] {
        // Nothing has changed since the last save, so nothing is written.
        if (FSaved && !FModified)
            return;
        // Closes the cell being edited, so that its text is in the grid when ConditionRows reads
        // it.
        dtQryCon->CurCell().EndEdit();
        if (!ValidateConditions())
            return;
        ParseFixedSortFields();
        bool saved = false;
        {
            TProgressGuard progress(QStringLiteral("正在保存查询条件......"));
            saved = SaveQueryDefinition();
        }
        // A list grouped by its key column is at least sorted by the key.
        if (FState.RepType == QStringLiteral("1") && cbCol->isChecked() && !FKeyTitle.isEmpty() &&
            cbGruop->currentText().trimmed() == FKeyTitle && cbSortField->text().trimmed().isEmpty() &&
            !cbSortField->list()->actions().isEmpty())
            cbSortField->setItemChecked(cbSortField->list()->actions().constFirst()->text(), true);
        // A failure has already been reported by SaveQueryDefinition, so only success needs a
        // message here.
        if (saved)
            ShowInfo(QStringLiteral("保存成功！"));
    });
    connect(bbDelete, &QPushButton::clicked, this, &TFrmQueryGuide::bbDeleteClick);
}

TFrmQueryGuide::~TFrmQueryGuide() = default;

void TFrmQueryGuide::SetDefinitions(const TQueryGuideList &list)
{
    FDefinitions = list.Definitions;
    // With signals blocked, cbQryNameChange runs once at the end on the finished list and not for
    // every entry. Entries and FDefinitions must keep the same order, because an index found in
    // the one is used in the other.
    cbQryName->blockSignals(true);
    cbQryName->clear();
    for (const TcbSelCon &definition : FDefinitions)
        cbQryName->addItem(definition.SearchName);
    cbQryName->setCurrentIndex(list.Index);
    if (list.Index < 0)
        cbQryName->setEditText(QString());
    cbQryName->blockSignals(false);
    cbQryNameChange();
}

TQueryGuideList TFrmQueryGuide::Definitions() const
{
    // The index comes from the text in the edit field, not from the combo's current item, and is
    // -1 when no definition has that name.
    const int index = cbQryName->findText(cbQryName->currentText().trimmed(), Qt::MatchFixedString);
    return {FDefinitions, index};
}

int TFrmQueryGuide::Step() const
{
    return nbQryGuide->currentIndex() + 1;
}

bool TFrmQueryGuide::IsNewName() const
{
    // MatchFixedString ignores case, so typing abc while ABC is saved counts as the existing
    // definition.
    return cbQryName->findText(cbQryName->currentText().trimmed(), Qt::MatchFixedString) < 0;
}

const TcbData *TFrmQueryGuide::CurrentReport() const
{
    const int index = cbQReport->currentIndex();
    // The pointer leads into FReports and goes stale when rgDTypeClick loads the list again, so it
    // must not be kept.
    return index >= 0 && index < FReports.size() ? &FReports[index] : nullptr;
}

void TFrmQueryGuide::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    nbQryGuide->setCurrentIndex(kStepOne);
    // Cleared on showing, so whatever was set while the dialog was being filled does not count as
    // a user's change.
    FModified = false;
    // A new name starts with the data type of the login; a saved one keeps the type that
    // cbQryNameChange loaded.
    if (IsNewName())
        SetDataType(static_cast<int>(FSession.BudgetType));
    ShowGuideStep();
}

void TFrmQueryGuide::ShowGuideStep()
{
    // The page must already have been switched: buttons, caption and contents all follow from the
    // current index.
    const int step = nbQryGuide->currentIndex();
    static const char *const kCaptions[] = {"高级查询 - 步骤一", "高级查询 - 步骤二", "高级查询 - 步骤三"};
    setWindowTitle(QString::fromUtf8(kCaptions[step]));
    bbCancel->setVisible(true);
    bbDelete->setVisible(step == kStepOne);
    bbNext->setVisible(step != kStepThree);
    bbPrev->setVisible(step != kStepOne);
    bbFinish->setVisible(step == kStepThree);
    bbSave->setVisible(step == kStepThree);
    bbClear->setVisible(step == kStepThree);
    // Only a name found among the saved definitions can be deleted.
    bbDelete->setEnabled(!cbQryName->currentText().trimmed().isEmpty() && !IsNewName());
    if (step == kStepTwo) {
        pcSelCon->setCurrentWidget(tbSelCon);
        // Saved cells are loaded only while type, report and cell choice still match the saved
        // definition and nothing was changed. Otherwise the titles come from the ticks now in the
        // grid, so going back and forth keeps the user's work.
        if (!SavedHeaderDiffers() && !FModified)
            LoadSavedResults();
        else
            BuildTitleRows();
    } else if (step == kStepThree) {
        const bool withResultCells = cbCol->isChecked();
        GroupBox4->setVisible(withResultCells);
        if (withResultCells) {
            // Both lists must be filled before LoadGroupAndSort, which selects the saved group and
            // ticks the saved sort titles in them.
            FillSortList();
            FillGroupList();
            if (!FModified) {
                LoadSavedConditions();
                LoadGroupAndSort();
            } else {
                // After a change to the cells, saved conditions and top number are not brought
                // back and the step starts empty.
                cbTop->setChecked(false);
                sedtTop->setEnabled(false);
                ClearConditionRows();
            }
            // Comes after LoadGroupAndSort, because that may change FState through
            // MoveKeyColumnFirst.
            ResultColsFromTitles(FState);
        } else if (!SavedHeaderDiffers()) {
            LoadSavedConditions();
        } else {
            ClearConditionRows();
        }
        // Only reports of RepType 0 have fixed rows to choose from, so the row column is hidden
        // for the others.
        dtQryCon->ColumnSet().Item(1).SetHidden(FState.RepType != QStringLiteral("0"));
    }
}

// Any index but 1 selects rbBudget. The direct call at the end reloads the reports even when the
// button was already checked.
void TFrmQueryGuide::SetDataType(int index)
{
    FDTypeButtons->blockSignals(true);
    (index == 1 ? rbFinal : rbBudget)->setChecked(true);
    FDTypeButtons->blockSignals(false);
    rgDTypeClick();
}

void TFrmQueryGuide::cbQryNameChange()
{
    QString text = cbQryName->currentText();
    const QString trimmed = WithinBytes(text.trimmed(), kMaxNameBytes);
    // The trimmed and shortened text goes back with signals blocked; otherwise setEditText would
    // call this method again from within itself.
    if (trimmed != text) {
        cbQryName->blockSignals(true);
        cbQryName->setEditText(trimmed);
        cbQryName->blockSignals(false);
        text = trimmed;
    }
    const int index = text.isEmpty() ? -1 : cbQryName->findText(text, Qt::MatchFixedString);
    // An unknown or empty name resets the page to the defaults of the login, so nothing of the
    // previously loaded definition carries over to a new one.
    if (index < 0 || index >= FDefinitions.size()) {
        mmDesc->clear();
        SetDataType(static_cast<int>(FSession.BudgetType));
        cbCol->setChecked(false);
        FDefId.clear();
        bbDelete->setEnabled(false);
        return;
    }
    const TcbSelCon &definition = FDefinitions[index];
    FDefId = definition.Id;
    // The stored type counts from 1 and the buttons from 0, so 2 selects rbFinal. This has to
    // precede the report lookup, because it refills cbQReport for that type.
    SetDataType(definition.BudgetType - 1);
    const int report = cbQReport->findText(definition.ReportText.trimmed(), Qt::MatchExactly);
    if (report >= 0) {
        cbQReport->setCurrentIndex(report);
        // setCurrentIndex stays silent when the index does not change, for instance when the
        // report is the first one already selected; the direct call updates FState in that case
        // too.
        cbQReportChange();
    }
    cbCol->setChecked(definition.IfSpecifyResultCol == 1);
    // toggled does not fire when the box already had this state, so FRunAfter is brought up to
    // date explicitly.
    cbColClick();
    mmDesc->setPlainText(definition.Remark);
    bbDelete->setEnabled(true);
}

void TFrmQueryGuide::rgDTypeClick()
{
    FState.BudgetType = FDTypeButtons->checkedId() + 1;
    // Clearing and refilling would otherwise run cbQReportChange for passing selections while list
    // and combo differ.
    cbQReport->blockSignals(true);
    cbQReport->clear();
    try {
        // Filled in the same order as the combo below, since CurrentReport uses the combo index to
        // look into FReports.
        FReports = LoadReportList(GuideDb(), FSession.YearId, FState.BudgetType, QStringLiteral("0"));
    } catch (const AppError &failure) {
        FReports.clear();
        ShowSqlFailure(failure);
    }
    for (const TcbData &report : FReports)
        cbQReport->addItem(report.Text());
    cbQReport->setCurrentIndex(FReports.isEmpty() ? -1 : 0);
    cbQReport->blockSignals(false);
    // Signals were blocked, so the first report is taken over by hand. With no reports FState
    // keeps the former one, and bbNextClick stops at the empty report text.
    if (!FReports.isEmpty())
        cbQReportChange();
}

void TFrmQueryGuide::cbQReportChange()
{
    const TcbData *report = CurrentReport();
    if (!report)
        return;
    FState.ReportId = report->Id.trimmed();
    FState.RepType = report->RepType.trimmed();
    FState.TableName = report->TableName.trimmed();
    // FStartRow is the report row that corresponds to the first grid row; saving and loading use
    // it to convert between the two.
    FStartRow = report->StartRow;
    FTailRow = report->TailRow;
}

void TFrmQueryGuide::cbColClick()
{
    // Handed to the caller as runQuery, but only when the dialog is accepted.
    FRunAfter = cbCol->isChecked() ? 1 : 0;
}

void TFrmQueryGuide::bbNextClick()
{
    if (nbQryGuide->currentIndex() == kStepOne) {
        if (cbQryName->currentText().trimmed().isEmpty() || cbQReport->currentText().trimmed().isEmpty()) {
            ShowInfo(QStringLiteral("查询条件名称和报表不允许为空！"));
            return;
        }
        // A name not yet saved counts as modified from the start, so leaving the guide without
        // saving asks first.
        if (IsNewName()) {
            FSaved = false;
            FModified = true;
        }
        // Titles of an earlier pass may belong to another report, so both lists start empty and
        // are filled again by the following step.
        FState.Titles.clear();
        FState.ResultCols.clear();
        if (cbCol->isChecked()) {
            nbQryGuide->setCurrentIndex(kStepTwo);
            pcSelCon->setCurrentWidget(tbSelCon);
            // Cleared so that ShowGuideStep can load the saved cells. BuildResultGrid does not set
            // it again, because it fills the grid with signals blocked.
            FModified = false;
            BuildResultGrid();
        } else {
            nbQryGuide->setCurrentIndex(kStepThree);
            // ShowGuideStep loads saved conditions against the row choices prepared here, so this
            // has to run first.
            PrepareConditionChoices();
        }
        ShowGuideStep();
        return;
    }
    if (nbQryGuide->currentIndex() == kStepTwo) {
        // Closes an open title edit, so that its text can reach FState.Titles through
        // dtSelConNameChange before the titles are checked.
        dtSelConName->CurCell().EndEdit();
        // From here on, closing the dialog makes the caller take the definition list again, even
        // when the checks below send the user back.
        FSelectionValid = true;
        if (!AnyCellTicked()) {
            ShowInfo(QStringLiteral("请设置查询的列！"));
            return;
        }
        if (const std::optional<QString> fault = CheckGuideTitles(FState.Titles)) {
            ShowInfo(*fault);
            return;
        }
        nbQryGuide->setCurrentIndex(kStepThree);
        PrepareConditionChoices();
        ShowGuideStep();
    }
}

void TFrmQueryGuide::bbPrevClick()
{
    // Mirrors bbNextClick: the cell step is visited on the way back only if it was part of the way
    // forward. The grid is not rebuilt, so its ticks are still there for ShowGuideStep.
    if (nbQryGuide->currentIndex() == kStepThree && cbCol->isChecked()) {
        dtSelConName->CurCell().EndEdit();
        nbQryGuide->setCurrentIndex(kStepTwo);
    } else {
        nbQryGuide->setCurrentIndex(kStepOne);
    }
    ShowGuideStep();
}

void TFrmQueryGuide::bbFinishClick()
{
    dtQryCon->CurCell().EndEdit();
    if (!ValidateConditions())
        return;
    ParseFixedSortFields();
    // Already saved, so the dialog closes with acceptance without another question.
    if (FSaved) {
        accept();
        return;
    }
    if (AskYesNo(QStringLiteral("查询条件可能未保存,是否保存该查询条件？"))) {
        bool saved = false;
        {
            TProgressGuard progress(QStringLiteral("正在保存查询条件......"));
            saved = SaveQueryDefinition();
        }
        // A definition that did not reach the database is not handed back.
        if (saved)
            accept();
        return;
    }
    // Run once as it stands; the query window is left without a chosen
    // definition.
    FSaved = true;
    // FSaved was set so that reject does not ask about unsaved changes. Clearing this flag as well
    // keeps FormCloseQuery from requesting a refill, so the caller's list stays untouched.
    FSelectionValid = false;
    RunGuideQuery();
    reject();
}

void TFrmQueryGuide::ParseFixedSortFields()
{
    // Sort fields are taken from the combo text only for RepType 0 with chosen cells; in other
    // cases FState is left alone.
    if (FState.RepType == QStringLiteral("0") && cbCol->isChecked())
        ParseSortFields(FState, cbSortField->text());
}

void TFrmQueryGuide::RunGuideQuery()
{
    // Without a callback from the caller there is nobody to run the query, and the click only
    // closes the dialog.
    if (!FRunUnsaved)
        return;
    TGuideRun run;
    run.WithResultCells = cbCol->isChecked();
    run.ReportId = FState.ReportId;
    run.BudgetType = FState.BudgetType;
    try {
        // The grid rows are first turned into the form in which they are saved and then typed for
        // this report. If that fails, the user is told and the callback is not called.
        run.Conditions = TypedConditions(
            GuideDb(),
            StoredGuideConditions(ConditionRows(), FState.RepType, FStartRow, FState.AllCols,
                                  [this](const QString &colNum) { return IsYesNoColumn(colNum); }),
            FState.ReportId.toInt());
    } catch (const AppError &failure) {
        ShowError(QStringLiteral("查询失败！") + u'\n' + failure.message());
        return;
    }
    if (run.WithResultCells) {
        TGuideRunSettings settings;
        settings.GroupText = cbGruop->currentText();
        settings.KeyTitle = FKeyTitle;
        settings.KeyFName = FKeyFName;
        settings.KeyColNum = FKeyColNum;
        // 0 means no limit, matching LoadGroupAndSort, which ticks the box only for a saved number
        // above 0.
        settings.TopNum = cbTop->isChecked() ? sedtTop->value() : 0;
        settings.Descending = rbDescending->isChecked();
        settings.SortText = cbSortField->text();
        settings.StartRow = FStartRow;
        // Filled only for queries with chosen cells; otherwise run.Query keeps its default and the
        // callback works from the conditions and report id.
        run.Query = GuideResultQuery(FState, settings, run.Conditions);
    }
    FRunUnsaved(run);
}

void TFrmQueryGuide::bbCancelClick()
{
    // The definition list may have changed through a save in this session, so the caller takes it
    // again although the dialog is cancelled.
    if (FSaved && !FModified)
        FRefillCaller = true;
    reject();
}

bool TFrmQueryGuide::FormCloseQuery()
{
    // Only work that is both changed and unsaved raises the question. Answering no returns false,
    // and the dialog stays open.
    if (!FSaved && FModified) {
        if (!AskYesNo(QStringLiteral("查询条件可能未保存,确定取消查询向导吗？")))
            return false;
        FRefillCaller = true;
        return true;
    }
    if (FSelectionValid)
        FRefillCaller = true;
    return true;
}

void TFrmQueryGuide::done(int result)
{
    // accept, reject and the window's close button all end up in done, so this one check covers
    // every way out. bbFinishClick sets or verifies FSaved beforehand and so does not trigger the
    // question.
    if (!FormCloseQuery())
        return;
    QDialog::done(result);
}

// ---- step 2 ----

void TFrmQueryGuide::BuildResultColumns()
{
    // Keeps dtSelColChange from running on a half-built grid, where it would mark the query as
    // modified and rebuild the titles.
    dtSelCol->blockSignals(true);
    dtSelCol->Reset();
    QVector<TGuideColumn> columns;
    try {
        // Also returns the number of the key column in FKeyColNum, which FillGroupList needs
        // later.
        columns = ReadGuideColumns(GuideDb(), FState.ReportId, &FKeyColNum);
    } catch (const AppError &failure) {
        ShowSqlFailure(failure);
    }
    // Grid columns are added in exactly this order, so an index into AllCols is also a grid
    // column; LoadSavedResults relies on that.
    FState.AllCols = columns;
    FState.ResultCols = columns;
    for (const TGuideColumn &guideColumn : std::as_const(columns)) {
        DTColumn column = dtSelCol->ColumnSet().Add(kDTAppend);
        column.SetHeading(guideColumn.Heading());
        column.SetHeadAlign(Qt::AlignCenter);
        // Fixed columns hold descriptive text and are locked; the others become tick boxes that
        // choose what the query shows.
        if (guideColumn.Fixed()) {
            column.SetDataType(dttString);
            column.SetDataAlign(Qt::AlignLeft | Qt::AlignVCenter);
            // The width grows with the caption: five characters give 120 + 40 = 160.
            column.SetWidth(120 + 8 * guideColumn.Caption.size());
            column.SetDataEdit(editProtected);
            column.SetLocked(true);
        } else {
            column.SetDataType(dttStdCheckBox);
            column.SetDataLen(4);
            column.SetWidth(13 * guideColumn.Heading().size());
            column.SetDataEdit(editDefault);
        }
    }
    dtSelCol->blockSignals(false);
}

void TFrmQueryGuide::BuildResultGrid()
{
    BuildResultColumns();
    // Stops before any rows are set. The message also appears after a failed read, which leaves
    // the grid without columns.
    if (dtSelCol->ColumnSet().Count() == 0) {
        ShowInfo(QStringLiteral("该报表无列字段！"));
        return;
    }
    dtSelCol->blockSignals(true);
    if (FState.RepType == QStringLiteral("0")) {
        QStringList captions;
        try {
            captions = ReadFixedRowCaptions(GuideDb(), FState.ReportId, FStartRow);
        } catch (const AppError &failure) {
            ShowSqlFailure(failure);
        }
        if (!captions.isEmpty()) {
            dtSelCol->RowSet().SetCount(captions.size());
            // The captions go into the first text column only; the loop ends there, and
            // BuildTitleRows reads row names from that same column.
            for (int c = 0; c < dtSelCol->ColumnSet().Count(); ++c)
                if (dtSelCol->ColumnSet().Item(c).DataType() == dttString) {
                    for (int r = 0; r < captions.size(); ++r)
                        dtSelCol->CellSet().Item(r, c).SetValue(captions[r]);
                    break;
                }
        } else {
            // Without captions the row count comes from the report's bounds: a start row of 5 and
            // a tail row of 12 give 7 rows. Reversed bounds give none instead of a negative count.
            dtSelCol->RowSet().SetCount(std::max(0, FTailRow - FStartRow));
        }
    } else {
        // Other report types have no fixed rows, so a single row of ticks stands for whole
        // columns.
        dtSelCol->RowSet().SetCount(1);
    }
    // Gives every tick box a definite 0, while signals are still blocked.
    SetAllTicks(0);
    dtSelCol->blockSignals(false);
}

bool TFrmQueryGuide::AnyCellTicked() const
{
    // A ticked box holds the text 1 in the grid model; text columns are skipped, since a caption
    // could read 1 as well.
    const DTGridModel &model = dtSelCol->Model();
    for (int c = 0; c < model.columnCount(); ++c)
        if (model.column(c).dataType == dttStdCheckBox)
            for (int r = 0; r < model.rowCount(); ++r)
                if (model.cellText(r, c) == QStringLiteral("1"))
                    return true;
    return false;
}

void TFrmQueryGuide::SetAllTicks(int on)
{
    for (int c = 0; c < dtSelCol->ColumnSet().Count(); ++c)
        if (dtSelCol->ColumnSet().Item(c).DataType() == dttStdCheckBox)
            for (int r = 0; r < dtSelCol->RowSet().Count(); ++r)
                dtSelCol->CellSet().Item(r, c).SetValue(QString::number(on));
}

void TFrmQueryGuide::BuildTitleRows()
{
    const DTGridModel &model = dtSelCol->Model();
    const auto ticked = [&](int r, int c) {
        return model.column(c).dataType == dttStdCheckBox && model.cellText(r, c) == QStringLiteral("1");
    };
    // With one row of ticks, only the column positions matter. They are positions in the grid and
    // therefore also in AllCols.
    if (FState.RepType == QStringLiteral("1")) {
        QVector<int> columns;
        for (int c = 0; c < model.columnCount(); ++c)
            if (model.rowCount() > 0 && ticked(0, c))
                columns << c;
        TitlesFromFloatingTicks(FState, columns);
        return;
    }
    // The first text column supplies the row names; when there is none, the names stay empty.
    int textColumn = -1;
    for (int c = 0; c < model.columnCount() && textColumn < 0; ++c)
        if (model.column(c).dataType == dttString)
            textColumn = c;
    QVector<TTickedCell> cells;
    // Collected column by column: ticks in rows 0 and 1 of one column come before a tick in row 0
    // of the next.
    for (int c = 0; c < model.columnCount(); ++c)
        for (int r = 0; r < model.rowCount(); ++r)
            if (ticked(r, c))
                cells.append(
                    {model.column(c).heading, textColumn < 0 ? QString() : model.cellText(r, textColumn)});
    TitlesFromFixedTicks(FState, cells);
}

void TFrmQueryGuide::FillTitleGrid()
{
    // Blocked so that filling is not taken for editing. Grid row i shows FState.Titles[i], and
    // dtSelConNameChange writes back by that same index.
    dtSelConName->blockSignals(true);
    dtSelConName->RowSet().Reset();
    for (const TGuideTitle &title : std::as_const(FState.Titles))
        dtSelConName->RowSet().Add(kDTAppend, {title.Column, title.Row, title.Title});
    dtSelConName->blockSignals(false);
}

void TFrmQueryGuide::dtSelColChange()
{
    // Each tick changes the set of titles, so they are rebuilt from the grid and shown at once.
    FModified = true;
    BuildTitleRows();
    FillTitleGrid();
}

void TFrmQueryGuide::NAllClick()
{
    TickEverything(1);
}

void TFrmQueryGuide::NCancelClick()
{
    TickEverything(0);
}

void TFrmQueryGuide::TickEverything(int on)
{
    // The menu actions do their work only while the cell step is showing.
    if (nbQryGuide->currentIndex() != kStepTwo)
        return;
    FModified = true;
    SetAllTicks(on);
    BuildTitleRows();
    FillTitleGrid();
}

void TFrmQueryGuide::dtSelConNameChange(int row, int column)
{
    // The title grid can report a row that has no title behind it; such a change is ignored.
    if (row < 0 || row >= FState.Titles.size())
        return;
    FModified = true;
    const QString text = dtSelConName->CellSet().Item(row, column).Value();
    TGuideTitle &title = FState.Titles[row];
    (column == 0 ? title.Column : column == 1 ? title.Row : title.Title) = text;
}

void TFrmQueryGuide::pcSelConChange()
{
    const int tab = pcSelCon->currentIndex();
    // Without a ticked cell there is nothing to name, so the switch is undone. Signals are blocked
    // meanwhile, because setting the old tab back would call this method again.
    if (tab == 1 && !AnyCellTicked()) {
        ShowInfo(QStringLiteral("请选择要设置的表格或者列！"));
        pcSelCon->blockSignals(true);
        pcSelCon->setCurrentIndex(FShownTab);
        pcSelCon->blockSignals(false);
        return;
    }
    // Remembered only for a switch that was allowed, so FShownTab is a tab that can be returned
    // to.
    FShownTab = tab;
    dtSelConName->CurCell().EndEdit();
    if (tab == 1) {
        // Titles of RepType 1 belong to whole columns, so the row name column would be empty.
        dtSelConName->ColumnSet().Item(1).SetHidden(FState.RepType == QStringLiteral("1"));
        FillTitleGrid();
    }
}

// ---- step 3 ----

void TFrmQueryGuide::PrepareConditionChoices()
{
    // Without chosen cells the second step did not run, so the columns are read here. Otherwise
    // AllCols already holds what BuildResultColumns read.
    const bool withResultCells = cbCol->isChecked();
    if (!withResultCells) {
        try {
            FState.AllCols = ReadGuideColumns(GuideDb(), FState.ReportId, &FKeyColNum);
        } catch (const AppError &failure) {
            FState.AllCols.clear();
            ShowSqlFailure(failure);
        }
        // Fixed text columns are dropped as condition choices here. When cells are chosen they
        // stay, because AllCols then has to match dtSelCol column for column.
        if (FState.RepType == QStringLiteral("0"))
            FState.AllCols.removeIf([](const TGuideColumn &column) { return column.Fixed(); });
    }
    dtQryCon->ColumnSet().Item(0).SetList(
        ConditionColumnChoices(FState.RepType, withResultCells, FState.AllCols));
    // Kept as a member because dtQryConLfClick restores this list and LoadSavedConditions looks up
    // captions in it. It stays empty for other report types and after a failed read.
    FRowChoices.clear();
    if (FState.RepType == QStringLiteral("0")) {
        try {
            FRowChoices = ReadFixedRowCaptions(GuideDb(), FState.ReportId, FStartRow).join(QLatin1Char('\t'));
        } catch (const AppError &failure) {
            ShowSqlFailure(failure);
        }
    }
    dtQryCon->ColumnSet().Item(1).SetList(FRowChoices);
}

void TFrmQueryGuide::FillGroupList()
{
    // An empty FKeyTitle means that the key column is not among the shown titles; later tests for
    // grouping by the key depend on that.
    FKeyTitle.clear();
    FKeyFName.clear();
    if (FState.RepType == QStringLiteral("1") && !FKeyColNum.isEmpty())
        for (int i = 0; i < FState.Titles.size(); ++i)
            if (LeadingNumber(FState.Titles[i].Column) == FKeyColNum) {
                FKeyTitle = FState.Titles[i].Title;
                for (const TGuideColumn &column : std::as_const(FState.AllCols))
                    if (column.ColNum == FKeyColNum)
                        FKeyFName = column.FName;
                break;
            }
    cbGruop->clear();
    cbGruop->addItems(GroupEntries(FState.RepType, FKeyTitle, FSession.CodeLevels));
    cbGruop->setCurrentIndex(0);
}

void TFrmQueryGuide::FillSortList()
{
    QStringList titles;
    // The list offers the titles as the user worded them; SaveQueryDefinition later compares the
    // ticked entries with these same texts.
    for (const TGuideTitle &title : std::as_const(FState.Titles))
        titles << title.Title;
    cbSortField->setItems(titles);
    cbSortField->setFocus();
}

void TFrmQueryGuide::cbGruopChange()
{
    FModified = true;
    if (FState.RepType != QStringLiteral("1") || !cbCol->isChecked())
        return;
    // The test for an empty key title matters, since an empty group text would otherwise match it.
    // Choosing another group rebuilds the titles from the ticks, which undoes an earlier move of
    // the key column.
    if (cbGruop->currentText().trimmed() == FKeyTitle && !FKeyTitle.isEmpty())
        MoveKeyColumnFirst(FState, FKeyColNum);
    else
        BuildTitleRows();
    // The titles may have changed above, so the sort list is filled again from them.
    FillSortList();
}

void TFrmQueryGuide::cbTopClick()
{
    FModified = true;
    // clicked fires only for the user, so code that sets the box, such as LoadGroupAndSort, has to
    // enable the number field itself.
    sedtTop->setEnabled(cbTop->isChecked());
}

void TFrmQueryGuide::ClearConditionRows()
{
    DataTableDeleteRows(dtQryCon, 1);
}

void TFrmQueryGuide::bbClearClick()
{
    if (!AskYesNo(QStringLiteral("确定要删除所有查询条件吗？")))
        return;
    ClearConditionRows();
    FModified = true;
}

void TFrmQueryGuide::NDelRowClick()
{
    if (!AskYesNo(QStringLiteral("确定要删除该行条件吗？")))
        return;
    FModified = true;
    DataTableDeleteRows(dtQryCon, 0);
}

bool TFrmQueryGuide::IsYesNoColumn(const QString &colNum) const
{
    // Yes/no handling applies only to RepType 1 with chosen cells; in all other cases such a
    // column is treated like any other.
    if (FState.RepType != QStringLiteral("1") || !cbCol->isChecked())
        return false;
    for (const TGuideColumn &column : std::as_const(FState.AllCols))
        if (column.ColNum == colNum && column.FieldType == QStringLiteral("6"))
            return true;
    return false;
}

QVector<TGuideCondition> TFrmQueryGuide::ConditionRows() const
{
    // The grid text is taken over row by row as it stands, including blank rows and surrounding
    // spaces, so the functions that receive it have to cope with both.
    QVector<TGuideCondition> rows;
    const DTGridModel &model = dtQryCon->Model();
    for (int r = 0; r < model.rowCount(); ++r)
        rows.append({model.cellText(r, kQueryConditionColumn), model.cellText(r, kQueryRowColumn),
                     model.cellText(r, kQueryRelationColumn), model.cellText(r, kQueryValueColumn),
                     model.cellText(r, kQueryConnectColumn)});
    return rows;
}

bool TFrmQueryGuide::ValidateConditions()
{
    // The text is checked instead of value(), because TTopNumberEdit can show an empty field while
    // value() still returns a number. The check runs even when cbTop is off.
    std::optional<QString> fault = CheckTopNumberText(sedtTop->cleanText());
    // Conditions are examined only after the number has passed, so the user sees one message at a
    // time.
    if (!fault)
        fault = CheckGuideConditions(ConditionRows(), FState.RepType, FState.AllCols,
                                     [this](const QString &colNum) { return IsYesNoColumn(colNum); });
    if (fault)
        ShowInfo(*fault);
    return !fault;
}

void TFrmQueryGuide::dtQryConLfClick(int row, int column)
{
    // The list and edit mode set below apply to the whole column, so an open edit is closed before
    // they change.
    dtQryCon->CurCell().EndEdit();
    if (row < 0 || column < 0)
        return;
    const QString kind = dtQryCon->CellSet().Item(row, kQueryConditionColumn).Value().trimmed();
    const bool unitAttribute = kind == kUnitCodeCaption || kind == kUnitTypeCaption || kind == kAtBJCaption;
    if (column == kQueryValueColumn) {
        FModified = true;
        DTColumn value = dtQryCon->ColumnSet().Item(kQueryValueColumn);
        // The value column offers what the row's condition column can hold.
        QString choices;
        if (kind == kUnitTypeCaption)
            choices = QStringLiteral("行政单位\t事业单位");
        else if (kind == kAtBJCaption)
            choices = QStringLiteral("京内\t京外");
        else if (IsYesNoColumn(LeadingNumber(kind)))
            choices = QStringLiteral("是\t否");
        // The list belongs to the column, not to the cell, and is therefore set again on each
        // click to suit the clicked row.
        value.SetList(choices);
        // Free typing is allowed only where there is no list. A unit code has no list either but
        // stays protected, because a double click fetches it from the unit picker.
        value.SetDataEdit(choices.isEmpty() && kind != kUnitCodeCaption ? editEditable : editProtected);
    } else if (column == kQueryRowColumn) {
        // Unit attributes do not belong to a report row, so the choices are taken away and any row
        // text left in the cell is cleared.
        dtQryCon->ColumnSet().Item(kQueryRowColumn).SetList(unitAttribute ? QString() : FRowChoices);
        if (unitAttribute)
            dtQryCon->CellSet().Item(row, kQueryRowColumn).SetValue(QString());
    }
}

void TFrmQueryGuide::dtQryConLfDblClick(int row, int column)
{
    if (row < 0 || column != kQueryValueColumn)
        return;
    // Only a unit code opens the picker; for all other conditions a double click starts editing
    // the cell.
    if (dtQryCon->CellSet().Item(row, kQueryConditionColumn).Value().trimmed() != kUnitCodeCaption) {
        dtQryCon->CurCell().BeginEdit();
        return;
    }
    // One unit can be chosen, and only its code is written to the cell. Without a result the
    // condition stays as it was.
    const std::optional<TUnitChoices> picked = RunUnitPicker(
        FSession, {.SelectScope = QStringLiteral("All"), .SingleSelect = 1, .TreeKind = 1}, this);
    if (!picked)
        return;
    dtQryCon->CellSet().Item(row, kQueryValueColumn).SetValue(picked->constFirst().Code);
    FModified = true;
}

void TFrmQueryGuide::dtQryConChange(int row, int column)
{
    FModified = true;
    const QString text = dtQryCon->CellSet().Item(row, column).Value().trimmed();
    // Filling the connector of the last condition is how a condition is added.
    if (column == kQueryConnectColumn && !text.isEmpty() && row == dtQryCon->RowSet().Count() - 1)
        dtQryCon->RowSet().Add(kDTAppend);
    // Picking another condition column makes old entries meaningless: a unit attribute clears row
    // and value, a yes/no column only the value. An ordinary column keeps both.
    if (column == kQueryConditionColumn) {
        if (text == kUnitCodeCaption || text == kUnitTypeCaption || text == kAtBJCaption) {
            dtQryCon->CellSet().Item(row, kQueryRowColumn).SetValue(QString());
            dtQryCon->CellSet().Item(row, kQueryValueColumn).SetValue(QString());
        } else if (IsYesNoColumn(LeadingNumber(text))) {
            dtQryCon->CellSet().Item(row, kQueryValueColumn).SetValue(QString());
        }
    }
}

// ---- saved definitions ----

const TcbSelCon *TFrmQueryGuide::NamedDefinition() const
{
    // Returns a pointer into FDefinitions, valid only until LoadQueryDefinitions replaces the
    // list. Case is ignored, as in IsNewName.
    const int index = cbQryName->findText(cbQryName->currentText().trimmed(), Qt::MatchFixedString);
    return index >= 0 && index < FDefinitions.size() ? &FDefinitions[index] : nullptr;
}

bool TFrmQueryGuide::SavedHeaderDiffers() const
{
    const TcbSelCon *definition = NamedDefinition();
    // A name without a saved definition counts as different. Otherwise data type, report and the
    // choice of cells must all agree before saved settings may be loaded into the current grids.
    return !definition || definition->BudgetType != FDTypeButtons->checkedId() + 1 ||
           definition->ReportId != FState.ReportId ||
           definition->IfSpecifyResultCol != (cbCol->isChecked() ? 1 : 0);
}

std::optional<TSavedQuery> TFrmQueryGuide::NamedSavedQuery() const
{
    const TcbSelCon *definition = NamedDefinition();
    // An unknown name and a failed read both give an empty result. The failure has been reported
    // by then, so callers simply return.
    if (!definition)
        return std::nullopt;
    try {
        return LoadQueryDefinition(FSession.SystemDb, definition->Id.toInt());
    } catch (const AppError &failure) {
        ShowSqlFailure(failure);
        return std::nullopt;
    }
}

void TFrmQueryGuide::LoadSavedResults()
{
    const std::optional<TSavedQuery> saved = NamedSavedQuery();
    if (!saved)
        return;
    const bool fixed = FState.RepType == QStringLiteral("0");
    int textColumn = -1;
    for (int c = 0; c < dtSelCol->ColumnSet().Count() && textColumn < 0; ++c)
        if (dtSelCol->ColumnSet().Item(c).DataType() == dttString)
            textColumn = c;
    FState.Titles.clear();
    // Without this, dtSelColChange would react to the ticks set here, mark the query as modified
    // and replace the saved titles with fresh ones.
    dtSelCol->blockSignals(true);
    for (const TSavedQueryResult &result : saved->Results) {
        // A group row by a unit attribute names no report column; a column
        // the report has lost is skipped.
        int column = -1;
        // Matches by field name without regard to case; the index found is used directly as the
        // grid column.
        for (int c = 0; c < FState.AllCols.size(); ++c)
            if (FState.AllCols[c].FName.compare(result.ColField, Qt::CaseInsensitive) == 0)
                column = c;
        // Turns the stored report row into a grid row: 12 with a start row of 10 becomes row 2.
        // Other report types have only row 0.
        const int row = fixed ? result.RowNum - FStartRow : 0;
        if (column < 0 || row < 0 || row >= dtSelCol->RowSet().Count())
            continue;
        dtSelCol->CellSet().Item(row, column).SetValue(QStringLiteral("1"));
        // Titles follow the saved order and keep the saved wording, which the ticks alone could
        // not restore.
        FState.Titles.append(
            {FState.AllCols[column].Heading(),
             fixed && textColumn >= 0 ? dtSelCol->CellSet().Item(row, textColumn).Value() : QString(),
             result.ShowStr});
    }
    dtSelCol->blockSignals(false);
    if (FState.RepType == QStringLiteral("1"))
        ResultColsFromTitles(FState);
}

void TFrmQueryGuide::LoadSavedConditions()
{
    ClearConditionRows();
    const std::optional<TSavedQuery> saved = NamedSavedQuery();
    if (!saved)
        return;
    const bool fixed = FState.RepType == QStringLiteral("0");
    QStringList rowCaptions;
    // Uses the captions left by PrepareConditionChoices, so that method has to run before this
    // one.
    if (fixed)
        rowCaptions = FRowChoices.split(QLatin1Char('\t'), Qt::SkipEmptyParts);
    QVector<TGuideColumn> reportColumns;
    try {
        // Read afresh instead of using AllCols, which lacks the fixed columns when a RepType 0
        // report is queried without chosen cells. If the read fails, only conditions on unit
        // attributes can be restored.
        reportColumns = ReadGuideColumns(GuideDb(), FState.ReportId, nullptr);
    } catch (const AppError &failure) {
        ShowSqlFailure(failure);
    }
    // Rows whose column the report has lost are left out; the others close up.
    int r = 0;
    for (const TSavedQueryCondition &condition : saved->Conditions) {
        QString column;
        bool reportColumn = false;
        for (const TGuideColumn &candidate : std::as_const(reportColumns))
            if (candidate.FName.compare(condition.ColField, Qt::CaseInsensitive) == 0) {
                column = candidate.Heading();
                reportColumn = true;
            }
        const QString field = condition.ColField;
        // These three fields describe the unit and are not report columns, so they are accepted
        // without a match and shown under their saved name.
        if (!reportColumn && field.compare(QStringLiteral("UnitCode"), Qt::CaseInsensitive) != 0 &&
            field.compare(QStringLiteral("UnitTypeCode"), Qt::CaseInsensitive) != 0 &&
            field.compare(QStringLiteral("IsAtBJ"), Qt::CaseInsensitive) != 0)
            continue;
        if (!reportColumn)
            column = condition.ColName;
        if (r >= dtQryCon->RowSet().Count())
            dtQryCon->RowSet().Add(kDTAppend);
        QString rowText;
        if (fixed && reportColumn) {
            // Captions are numbered from 1: stored row 12 with a start row of 10 gives 3, and the
            // caption beginning with 3 is chosen.
            const QString number = QString::number(condition.RowNum - FStartRow + 1);
            for (const QString &caption : std::as_const(rowCaptions))
                if (LeadingNumber(caption) == number)
                    rowText = caption;
        }
        const QString relation = RelationCaption(condition.Relation.trimmed());
        const QString connect = ConnectCaption(condition.ConnectRelation.trimmed());
        // The order of these cells must follow the column constants of the condition grid.
        const QStringList cells{column, rowText, relation,
                                ShownConditionValue(column.trimmed(), condition.ConditionValue,
                                                    IsYesNoColumn(LeadingNumber(column))),
                                connect};
        for (int c = 0; c < cells.size(); ++c)
            dtQryCon->CellSet().Item(r, c).SetValue(cells[c]);
        ++r;
    }
}

void TFrmQueryGuide::LoadGroupAndSort()
{
    const std::optional<TSavedQuery> saved = NamedSavedQuery();
    if (!saved)
        return;
    cbTop->setChecked(saved->TopNum > 0);
    // Set here because checking the box from code does not run cbTopClick.
    sedtTop->setEnabled(saved->TopNum > 0);
    if (saved->TopNum > 0)
        sedtTop->setValue(saved->TopNum);
    // The one group row carries both the group name and the sort direction, so the search ends at
    // the first hit.
    for (const TSavedQueryResult &result : saved->Results)
        if (result.IfGroup == 1) {
            cbGruop->setCurrentIndex(cbGruop->findText(result.ColName.trimmed()));
            (result.SortType == 2 ? rbDescending : rbAscending)->setChecked(true);
            break;
        }
    if (FState.RepType == QStringLiteral("1") && cbCol->isChecked()) {
        // Repeats what cbGruopChange does for a user's choice, since selecting the group from code
        // does not trigger it.
        if (!FKeyTitle.isEmpty() && cbGruop->currentText().trimmed() == FKeyTitle)
            MoveKeyColumnFirst(FState, FKeyColNum);
        FillSortList();
    }
    // Ticks are set last so that they land on the refilled list. The group row is left out because
    // it is saved with IfSort 1 although it is not an entry of this list.
    for (const TSavedQueryResult &result : saved->Results)
        if (result.IfGroup == 0 && result.IfSort == 1)
            cbSortField->setItemChecked(result.ShowStr, true);
}

void TFrmQueryGuide::bbDeleteClick()
{
    const TcbSelCon *definition = NamedDefinition();
    if (!definition || !AskYesNo(QStringLiteral("确定要删除此查询条件吗？")))
        return;
    bool deleted = false;
    {
        // The box is closed at the end of this block, before any success message appears.
        TProgressGuard progress(QStringLiteral("正在删除查询条件......"));
        try {
            DeleteQueryDefinition(FSession.SystemDb, definition->Id.toInt());
            deleted = true;
        } catch (const AppError &failure) {
            ShowError(QStringLiteral("删除失败！"), failure.message());
        }
    }
    // Set whether or not the deletion worked, so that closing the dialog afterwards does not ask
    // about unsaved changes.
    FSaved = true;
    if (!deleted)
        return;
    // Replaces FDefinitions, so the definition pointer above must not be used after this call.
    LoadQueryDefinitions();
    // The name is emptied without running cbQryNameChange, so the data type and its report list
    // stay as they are.
    cbQryName->blockSignals(true);
    cbQryName->setEditText(QString());
    cbQryName->blockSignals(false);
    mmDesc->clear();
    cbQReport->blockSignals(true);
    cbQReport->setCurrentIndex(-1);
    cbQReport->blockSignals(false);
    // Comes after the name is emptied, so the delete button is switched off.
    ShowGuideStep();
    ShowInfo(QStringLiteral("删除成功！"));
}

// ---- saving ----

bool TFrmQueryGuide::SaveQueryDefinition()
{
    // Stays false until the database call has succeeded, so after a failure the dialog still knows
    // that the work is unsaved.
    FSaved = false;
    TSavedQuery query;
    query.CurYear = FSession.Year;
    query.SearchName = cbQryName->currentText().trimmed();
    // Line breaks are dropped and the description is stored as a single line.
    query.Remark = mmDesc->toPlainText().remove(QLatin1Char('\n'));
    query.ReportId = FState.ReportId.toInt();
    query.TableName = FState.TableName;
    query.RepType = FState.RepType.toInt();
    query.BudgetType = FState.BudgetType;
    query.IfSpecifyResultCol = cbCol->isChecked() ? 1 : 0;
    if (cbCol->isChecked()) {
        const QString groupText = cbGruop->currentText().trimmed();
        // Grouping by the key column shows it in the group column already.
        if (FState.RepType == QStringLiteral("1") && !FKeyTitle.isEmpty() && groupText == FKeyTitle)
            RemoveResultColumn(FState, FKeyColNum);
        if (cbTop->isChecked())
            query.TopNum = sedtTop->value();
        const TGroupChoice group = GroupChoice(groupText, FKeyTitle, FKeyFName);
        const int sortType = rbDescending->isChecked() ? 2 : 1;
        const QStringList sortTitles = cbSortField->checkedItems();
        // The group is stored as the first result row with SeqNum 1 and IfGroup 1; the titles
        // follow from 2. LoadGroupAndSort tells them apart by IfGroup.
        TSavedQueryResult groupRow;
        groupRow.SeqNum = 1;
        groupRow.ColField = group.Field;
        groupRow.ColName = groupText;
        groupRow.ShowStr = groupText;
        groupRow.IfGroup = 1;
        groupRow.GroupLevel = group.Level;
        groupRow.IfSort = 1;
        groupRow.SortType = sortType;
        query.Results.append(groupRow);
        int seq = 2;
        for (const TGuideTitle &title : std::as_const(FState.Titles)) {
            TSavedQueryResult result;
            result.SeqNum = seq++;
            // The number at the start of the column name leads back to the database field, because
            // the title itself may have been reworded.
            const QString colNum = LeadingNumber(title.Column);
            for (const TGuideColumn &column : std::as_const(FState.AllCols))
                if (column.ColNum == colNum)
                    result.ColField = column.FName;
            result.ColName = title.Column;
            result.ShowStr = title.Title;
            // Sort columns are recognised by their title text, just as the sort list offers them.
            result.IfSort = sortTitles.contains(title.Title) ? 1 : 0;
            result.SortType = sortType;
            if (FState.RepType == QStringLiteral("0")) {
                bool ok = false;
                const int n = LeadingNumber(title.Row).toInt(&ok);
                // The reverse of the conversion when loading: caption number 3 with a start row of
                // 10 is stored as 3 + 10 - 1 = 12. A caption without a number gets -1.
                result.RowNum = ok ? n + FStartRow - 1 : -1;
            }
            query.Results.append(result);
        }
    }
    query.Conditions = StoredGuideConditions(ConditionRows(), FState.RepType, FStartRow, FState.AllCols,
                                             [this](const QString &colNum) { return IsYesNoColumn(colNum); });
    try {
        // The :: selects the free function with the same name as this method. The id it returns
        // becomes FDefId.
        FDefId = QString::number(::SaveQueryDefinition(FSession.SystemDb, query));
    } catch (const AppError &failure) {
        ShowError(QStringLiteral("保存失败！"), failure.message());
        return false;
    }
    FSaved = true;
    FModified = false;
    LoadQueryDefinitions();
    cbQryName->blockSignals(true);
    // The reload has refilled the combo, so the saved name is selected again. Signals are blocked
    // to keep cbQryNameChange from reloading the first page.
    cbQryName->setCurrentIndex(cbQryName->findText(query.SearchName, Qt::MatchFixedString));
    cbQryName->blockSignals(false);
    return true;
}

void TFrmQueryGuide::LoadQueryDefinitions()
{
    try {
        FDefinitions = LoadSavedQueryNames(FSession);
    } catch (const AppError &failure) {
        ShowSqlFailure(failure);
        // After a failed read the old list and combo stay, so the two still match.
        return;
    }
    // Adding the first entry selects it, which would load that definition if signals were not
    // blocked. Callers set the name they want afterwards.
    cbQryName->blockSignals(true);
    cbQryName->clear();
    for (const TcbSelCon &definition : std::as_const(FDefinitions))
        cbQryName->addItem(definition.SearchName);
    cbQryName->blockSignals(false);
}

bool ShowQueryGuide(const TSession &session, TQueryGuideList &list, bool &selectionValid, int &runQuery,
                    int &budgetType, bool *refill, QWidget *parent,
                    std::function<void(const TGuideRun &)> runUnsaved)
{
    TFrmQueryGuide dialog(session, parent);
    // Has to be in place before exec, because bbFinishClick calls it while the dialog is still
    // open.
    dialog.FRunUnsaved = std::move(runUnsaved);
    dialog.SetDefinitions(list);
    dialog.FSelectionValid = selectionValid;
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // The caller's list is replaced after acceptance or when a refill was requested; in other
    // cases it keeps its old content and index.
    if (accepted || dialog.FRefillCaller)
        list = dialog.Definitions();
    // Left unchanged on cancel, whereas selectionValid and budgetType below are written back in
    // either case.
    if (accepted)
        runQuery = dialog.FRunAfter;
    if (refill)
        *refill = dialog.FRefillCaller;
    selectionValid = dialog.FSelectionValid;
    budgetType = dialog.State().BudgetType;
    return accepted;
}
