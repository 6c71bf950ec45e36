/*
 * Runs a modal wizard of three steps that creates, changes, deletes or temporarily stores an
 * analysis definition, and returns the definition's Id to the caller. Step one takes a name and
 * two axes, step two fills one grid row per value to analyse, and step three gives each of those
 * rows its own page of conditions. Index k therefore means the same thing in ColValues,
 * ValueRowBases, QueryPages, QueryGrids, RowLists and RowBases. FState.AnalyseMode steers the
 * flow: 1 is a new definition, 2 a saved one being changed, 0 nothing left to save. The later
 * steps rely on the earlier ones: keys are set after the value rows exist, and conditions are
 * loaded after their pages are built.
 */
#include "query/UntAnalyseGuide.h"

#include "core/UntPublicGrid.h"
#include "platform/AppError.h"
#include "platform/Messages.h"
#include "platform/grid/DatatblWidget.h"
#include "query/AnalyseChart.h"
#include "query/AnalyseGuide.h"
#include "query/AnalyseTables.h"
#include "query/UntGuideParts.h"
#include "units/UntSelUnit.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include <memory>

namespace
{
// The numbers serve twice: as columns of dtbSetY and, from year to row, as slots of Texts in
// TColValue. cbListChange writes Texts[listColumn] and LoadValueGrid writes slots 1 to 4 directly,
// so reordering these names means changing both, along with the headings in the constructor.
enum ValueColumn { kYearColumn, kTypeColumn, kReportColumn, kFieldColumn, kRowColumn, kDefaultColumn };
// The order must agree with conditionHeadings and conditionWidths in the constructor and with the
// row literal in ShowConditions, which passes an empty string for the hidden first column.
enum ConditionColumn {
    kHiddenColumn,
    kConditionColumn,
    kFixedRowColumn,
    kRelationColumn,
    kValueColumn,
    kConnectColumn
};

// The upper limit 9999 holds only until InitYearSpin narrows it to the years on record. The start
// boxes are created with minimum 1900 and the end boxes with 0.
QSpinBox *YearSpin(QWidget *parent, const QString &name, int minimum)
{
    auto *spin = new QSpinBox(parent);
    spin->setObjectName(name);
    spin->setRange(minimum, 9999);
    return spin;
}

// Any label other than the first budget name gives "2", an empty one included, so InitValueRowKeys
// and dtbSetYChange leave before calling it when no type has been chosen.
QString BudgetTypeId(const QString &label)
{
    return label.trimmed() == BudgetTypeNames().value(0) ? QStringLiteral("1") : QStringLiteral("2");
}
} // namespace

// Creates and connects the widgets only; the lists of names, axes and unit types are filled by
// FormShow when the dialog is first shown.
TFrmAnalyseGuide::TFrmAnalyseGuide(const TSession &session, QWidget *parent, int itemIndex)
    : QDialog(parent), FSession(session)
{
    // Kept for FormShow, which can select the entry only after the list of definitions has been
    // loaded.
    FState.ItemIndex = itemIndex;
    setObjectName(QStringLiteral("FrmAnalyseGuide"));
    setWindowTitle(QStringLiteral("汇总分析向导"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setContextMenuPolicy(Qt::PreventContextMenu);
    // The starting size; the handler for changed grid data further down raises the fixed width
    // when the names in dtbSetY need more room.
    setFixedSize(590, 396);
    QFont songTi(QStringLiteral("宋体"));
    songTi.setPixelSize(12);
    setFont(songTi);

    auto *layout = new QVBoxLayout(this);
    nbGuider = new QStackedWidget(this);
    nbGuider->setObjectName(QStringLiteral("nbGuider"));
    layout->addWidget(nbGuider, 1);

    // Step 1.
    auto *page1 = new QWidget(nbGuider);
    auto *grid1 = new QGridLayout(page1);
    cbAnalyseName = new QComboBox(page1);
    cbAnalyseName->setObjectName(QStringLiteral("cbAnalyseName"));
    cbAnalyseName->setEditable(true);
    // A typed name must not become a list item: NamedEntry would then take it for a saved
    // definition, although the item carries no Id.
    cbAnalyseName->setInsertPolicy(QComboBox::NoInsert);
    cbAnalyseName->lineEdit()->setMaxLength(200);
    edtDescribe = new QLineEdit(page1);
    edtDescribe->setObjectName(QStringLiteral("edtDescribe"));
    edtDescribe->setMaxLength(200);
    grid1->addWidget(new QLabel(QStringLiteral("名称："), page1), 0, 0);
    grid1->addWidget(cbAnalyseName, 0, 1);
    grid1->addWidget(new QLabel(QStringLiteral("描述："), page1), 1, 0);
    grid1->addWidget(edtDescribe, 1, 1);
    auto *axes = new QGroupBox(QStringLiteral("分组设置"), page1);
    auto *axesLayout = new QGridLayout(axes);
    cbAxisX = new QComboBox(axes);
    cbAxisX->setObjectName(QStringLiteral("cbAxisX"));
    cbSeries = new QComboBox(axes);
    cbSeries->setObjectName(QStringLiteral("cbSeries"));
    lblXFrom = new QLabel(QStringLiteral("从"), axes);
    lblXTo = new QLabel(QStringLiteral("到"), axes);
    seXStartYear = YearSpin(axes, QStringLiteral("seXStartYear"), 1900);
    seXEndYear = YearSpin(axes, QStringLiteral("seXEndYear"), 0);
    lblFrom = new QLabel(QStringLiteral("从"), axes);
    lblTo = new QLabel(QStringLiteral("到"), axes);
    seStartYear = YearSpin(axes, QStringLiteral("seStartYear"), 1900);
    seEndYear = YearSpin(axes, QStringLiteral("seEndYear"), 0);
    axesLayout->addWidget(new QLabel(QStringLiteral("分类(X)轴："), axes), 0, 0);
    axesLayout->addWidget(cbAxisX, 0, 1);
    axesLayout->addWidget(lblXFrom, 0, 2);
    axesLayout->addWidget(seXStartYear, 0, 3);
    axesLayout->addWidget(lblXTo, 0, 4);
    axesLayout->addWidget(seXEndYear, 0, 5);
    axesLayout->addWidget(new QLabel(QStringLiteral("系列："), axes), 1, 0);
    axesLayout->addWidget(cbSeries, 1, 1);
    axesLayout->addWidget(lblFrom, 1, 2);
    axesLayout->addWidget(seStartYear, 1, 3);
    axesLayout->addWidget(lblTo, 1, 4);
    axesLayout->addWidget(seEndYear, 1, 5);
    grid1->addWidget(axes, 2, 0, 1, 2);
    grid1->setRowStretch(3, 1);
    nbGuider->addWidget(page1);

    // Step 2.
    auto *page2 = new QWidget(nbGuider);
    auto *page2Layout = new QVBoxLayout(page2);
    auto *values = new QGroupBox(QStringLiteral("数值(Y)轴设置"), page2);
    auto *valuesLayout = new QVBoxLayout(values);
    dtbSetY = new TDatatbl(values);
    dtbSetY->setObjectName(QStringLiteral("dtbSetY"));
    const QStringList headings{QStringLiteral("年度"),   QStringLiteral("预算/决算"),
                               QStringLiteral("报表"),   QStringLiteral("分析列"),
                               QStringLiteral("对应行"), QStringLiteral("默认值")};
    // Cells of step two are seeded by code or filled from cbList, so the columns start protected.
    // AddValueRow reopens the type column for rows without a label, and dtbSetYLfClick switches
    // the default column according to whether the clicked row has data.
    for (const QString &heading : headings) {
        DTColumn column = dtbSetY->ColumnSet().Add();
        column.SetHeading(heading);
        column.SetDataEdit(editProtected);
    }
    dtbSetY->ColumnSet().Item(kDefaultColumn).SetDataEdit(editDefault);
    valuesLayout->addWidget(dtbSetY);
    // One combo box serves all choice cells of the grid and is laid over the clicked one. It does
    // not follow the cell, so scrolling and column resizing hide it through the connections at the
    // end of the constructor.
    cbList = new QComboBox(dtbSetY);
    cbList->setObjectName(QStringLiteral("cbList"));
    cbList->hide();
    page2Layout->addWidget(values);
    nbGuider->addWidget(page2);

    // Step 3.
    auto *page3 = new QWidget(nbGuider);
    auto *page3Layout = new QVBoxLayout(page3);
    gbTopn = new QGroupBox(QStringLiteral("设置"), page3);
    gbTopn->setObjectName(QStringLiteral("gbTopn"));
    auto *topLayout = new QHBoxLayout(gbTopn);
    cbOrderValue = new QComboBox(gbTopn);
    cbOrderValue->setObjectName(QStringLiteral("cbOrderValue"));
    rbAscending = new QRadioButton(QStringLiteral("升序"), gbTopn);
    rbDescending = new QRadioButton(QStringLiteral("降序"), gbTopn);
    rbDescending->setChecked(true);
    chbIs = new QCheckBox(QStringLiteral("筛选前"), gbTopn);
    chbIs->setObjectName(QStringLiteral("chbIs"));
    seDataCount = new QSpinBox(gbTopn);
    seDataCount->setObjectName(QStringLiteral("seDataCount"));
    seDataCount->setRange(0, 20);
    seDataCount->setValue(20);
    // Enabled only while chbIs is ticked; SaveDefinition stores 0 as the count when the box is
    // disabled.
    seDataCount->setEnabled(false);
    topLayout->addWidget(new QLabel(QStringLiteral("以"), gbTopn));
    topLayout->addWidget(cbOrderValue);
    topLayout->addWidget(rbAscending);
    topLayout->addWidget(rbDescending);
    topLayout->addWidget(new QLabel(QStringLiteral("排序"), gbTopn));
    topLayout->addWidget(chbIs);
    topLayout->addWidget(seDataCount);
    topLayout->addWidget(new QLabel(QStringLiteral("条数据"), gbTopn));
    gbConditions = new QGroupBox(page3);
    gbConditions->setObjectName(QStringLiteral("gbConditions"));
    auto *conditionsLayout = new QVBoxLayout(gbConditions);
    pgSetQuery = new QTabWidget(gbConditions);
    pgSetQuery->setObjectName(QStringLiteral("pgSetQuery"));
    tsQuery0 = new QWidget(pgSetQuery);
    tsQuery0->setObjectName(QStringLiteral("tsQuery0"));
    auto *firstPageLayout = new QVBoxLayout(tsQuery0);
    firstPageLayout->setContentsMargins(0, 0, 0, 0);
    dtbQuery0 = new TDatatbl(tsQuery0);
    dtbQuery0->setObjectName(QStringLiteral("dtbQuery0"));
    const QStringList conditionHeadings{QString(),
                                        QStringLiteral("条件列"),
                                        QStringLiteral("对应行"),
                                        QStringLiteral("关系"),
                                        QStringLiteral("值"),
                                        QStringLiteral("连接条件")};
    const int conditionWidths[] = {20, 150, 120, 70, 100, 70};
    for (int c = 0; c < int(conditionHeadings.size()); ++c) {
        DTColumn column = dtbQuery0->ColumnSet().Add();
        column.SetHeading(conditionHeadings[c]);
        column.SetWidth(conditionWidths[c]);
        // The value column alone stays open for typing among the visible ones; QueryGridLfClick
        // then protects or opens it to suit the row clicked.
        column.SetDataType(c == kHiddenColumn ? dttStdCheckBox : dttString);
        if (c != kHiddenColumn && c != kValueColumn)
            column.SetDataEdit(editProtected);
    }
    dtbQuery0->ColumnSet().Item(kHiddenColumn).SetHidden(true);
    // The first condition needs a row to go into, because QueryGridChange adds a further row only
    // once a connector is chosen in the last one.
    dtbQuery0->RowSet().Add(kDTAppend);
    firstPageLayout->addWidget(dtbQuery0);
    pgSetQuery->addTab(tsQuery0, QString());
    conditionsLayout->addWidget(pgSetQuery);
    // The parent of this box matters: cbValueChange finds the grid to write to through it, and
    // DropQueryPages hands it back to the dialog before grids are deleted.
    cbValue = new QComboBox(this);
    cbValue->setObjectName(QStringLiteral("cbValue"));
    cbValue->hide();
    pmDeleCurRow = new QMenu(this);
    pmDeleCurRow->setObjectName(QStringLiteral("pmDeleCurRow"));
    N1 = pmDeleCurRow->addAction(QStringLiteral("删除当前行(&D)"));
    N1->setObjectName(QStringLiteral("N1"));
    // Has to follow the creation of cbValue, which AttachQueryGrid connects to the scrolling of
    // the grid.
    AttachQueryGrid(dtbQuery0, 0);
    page3Layout->addWidget(gbTopn);
    page3Layout->addWidget(gbConditions, 1);
    nbGuider->addWidget(page3);

    auto *buttons = new QHBoxLayout;
    btnFinish = Button(this, QStringLiteral("btnFinish"), QStringLiteral("完成"));
    btnPrior = Button(this, QStringLiteral("btnPrior"), QStringLiteral("上一步"));
    btnCancel = Button(this, QStringLiteral("btnCancel"), QStringLiteral("取消"));
    btnDelete = Button(this, QStringLiteral("btnDelete"), QStringLiteral("删除"));
    btnSave = Button(this, QStringLiteral("btnSave"), QStringLiteral("保存"));
    btnClear = Button(this, QStringLiteral("btnClear"), QStringLiteral("清空条件"));
    btnNext = Button(this, QStringLiteral("btnNext"), QStringLiteral("下一步"));
    buttons->addStretch();
    for (QPushButton *button : {btnFinish, btnPrior, btnCancel, btnDelete, btnSave, btnClear, btnNext})
        buttons->addWidget(button);
    layout->addLayout(buttons);

    connect(btnNext, &QPushButton::clicked, this, &TFrmAnalyseGuide::btnNextClick);
    connect(btnPrior, &QPushButton::clicked, this, &TFrmAnalyseGuide::btnPriorClick);
    connect(btnCancel, &QPushButton::clicked, this, &TFrmAnalyseGuide::btnCancelClick);
    // activated comes only from a choice by the user. Code that sets an index, such as
    // cbAnalyseNameChange, has to call the handler itself.
    connect(cbAxisX, &QComboBox::activated, this, &TFrmAnalyseGuide::cbAxisXChange);
    connect(cbSeries, &QComboBox::activated, this, &TFrmAnalyseGuide::cbSeriesChange);
    connect(chbIs, &QCheckBox::clicked, this, &TFrmAnalyseGuide::chbIsClick);
    connect(btnSave, &QPushButton::clicked, this, &TFrmAnalyseGuide::btnSaveClick);
    connect(btnFinish, &QPushButton::clicked, this, &TFrmAnalyseGuide::btnFinishClick);
    connect(btnDelete, &QPushButton::clicked, this, &TFrmAnalyseGuide::btnDeleteClick);
    connect(btnClear, &QPushButton::clicked, this, &TFrmAnalyseGuide::btnClearClick);
    connect(N1, &QAction::triggered, this, &TFrmAnalyseGuide::N1Click);
    connect(cbValue, &QComboBox::activated, this, &TFrmAnalyseGuide::cbValueChange);
    // Unlike activated, currentChanged is also emitted when code adds, removes or selects a tab,
    // so programPage holds the handler back during such changes.
    connect(pgSetQuery, &QTabWidget::currentChanged, this, [this] {
        if (!programPage)
            pgSetQueryChange();
    });
    connect(cbAnalyseName, &QComboBox::activated, this, &TFrmAnalyseGuide::cbAnalyseNameChange);
    connect(cbAnalyseName->lineEdit(), &QLineEdit::textEdited, this, &TFrmAnalyseGuide::cbAnalyseNameChange);

    // A report or column named in a cell shows whole: its column widens to
    // the widest text it holds (never narrows what the user widened).
    connect(dtbSetY->model(), &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &from, const QModelIndex &to) {
                const QFontMetrics metrics(dtbSetY->font());
                // An invalid index has column -1: as a start it is raised to 0, as an end it
                // leaves the loop without a pass.
                for (int c = std::max(from.column(), 0); c <= to.column() && c < dtbSetY->ColumnSet().Count();
                     ++c) {
                    int wanted = dtbSetY->columnWidth(c);
                    for (int row = 0; row < dtbSetY->RowSet().Count(); ++row)
                        wanted = std::max(
                            wanted, metrics.horizontalAdvance(dtbSetY->CellSet().Item(row, c).Value()) + 16);
                    if (wanted > dtbSetY->columnWidth(c))
                        dtbSetY->setColumnWidth(c, wanted);
                }
                // The wizard widens with its grid, as far as the screen allows,
                // so the names are read without scrolling.
                int columns = dtbSetY->verticalHeader()->isVisible() ? dtbSetY->verticalHeader()->width() : 0;
                for (int c = 0; c < dtbSetY->ColumnSet().Count(); ++c)
                    columns += dtbSetY->columnWidth(c);
                // With columns of 620 pixels in a viewport of 540 the overflow is 80, so a dialog
                // of 590 asks for 670. On a screen 700 wide it is held to 630, nine tenths of that
                // width. The dialog never shrinks here.
                const int overflow = columns - dtbSetY->viewport()->width();
                if (overflow > 0) {
                    int wider = width() + overflow;
                    if (const QScreen *screen = this->screen())
                        wider = std::min(wider, screen->availableGeometry().width() * 9 / 10);
                    if (wider > width())
                        setFixedSize(wider, height());
                }
            });
    connect(dtbSetY, &TDatatbl::OnLfClick, this, &TFrmAnalyseGuide::dtbSetYLfClick);
    connect(dtbSetY, &TDatatbl::OnChange, this, &TFrmAnalyseGuide::dtbSetYChange);
    connect(cbList, &QComboBox::activated, this, &TFrmAnalyseGuide::cbListChange);
    for (auto signal : {&TDatatbl::OnVScroll, &TDatatbl::OnHScroll})
        connect(dtbSetY, signal, cbList, &QWidget::hide);
    connect(dtbSetY, &TDatatbl::OnColSize, cbList, &QWidget::hide);
}

TFrmAnalyseGuide::~TFrmAnalyseGuide() = default;

// Steps count from 1 while stack pages count from 0, so page index 2 is step 3.
int TFrmAnalyseGuide::Step() const
{
    return nbGuider->currentIndex() + 1;
}

// A dialog can receive more than one show event. The flag lets FormShow run for the first only,
// since a second run would return to step one and reload the definition over the user's input.
void TFrmAnalyseGuide::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!shown) {
        shown = true;
        FormShow();
    }
}

// The order counts: the list is loaded, the entry selected, and then the name handler called by
// hand, because selecting by code does not emit activated.
void TFrmAnalyseGuide::FormShow()
{
    nbGuider->setCurrentIndex(0);
    ShowStep();
    LoadAnalyseList(cbAnalyseName, FSession.SystemDb, FSession.Year);
    // An index beyond the end of the list becomes -1, which selects nothing; with 3 definitions,
    // index 3 gives -1 and index 2 the last one.
    cbAnalyseName->setCurrentIndex(FState.ItemIndex < cbAnalyseName->count() ? FState.ItemIndex : -1);
    cbAnalyseNameChange();
    ShowYearRanges();
    // A failed read is reported but does not close the wizard; UnitTypeNames then stays as it was,
    // and the choices built from it do too.
    try {
        UnitTypeNames = ReadUnitTypeNames(FSession.SystemDb);
    } catch (const AppError &failure) {
        ShowSqlFailure(failure);
    }
    cbAnalyseName->setFocus();
}

// Compares the text in the box instead of using currentIndex, because typing a name does not
// select its entry. Case is ignored and the first match wins, so typing "abc" finds a saved "ABC";
// -1 means the name is not in the list.
int TFrmAnalyseGuide::NamedEntry() const
{
    const QString name = cbAnalyseName->currentText();
    for (int item = 0; item < cbAnalyseName->count(); ++item)
        if (cbAnalyseName->itemText(item).compare(name, Qt::CaseInsensitive) == 0)
            return item;
    return -1;
}

// Decides from the name whether a definition is being created or changed. It runs for each typed
// character: while the text matches no entry, description and axes are emptied and the mode is 1;
// as soon as it matches, the saved definition is read into FLoaded, shown, and the mode is 2.
void TFrmAnalyseGuide::cbAnalyseNameChange()
{
    const QString trimmed = cbAnalyseName->currentText().trimmed();
    // setEditText does not emit textEdited, so writing the trimmed name back does not call this
    // handler again.
    if (trimmed != cbAnalyseName->currentText())
        cbAnalyseName->setEditText(trimmed);
    // Cleared for each name, since btnNextClick loads the saved conditions only as long as the
    // value rows have not been touched.
    FState.ValueRowsEdited = false;
    FLoaded.reset();
    const int entry = NamedEntry();
    if (entry >= 0) {
        LoadedAnalyseId = cbAnalyseName->itemData(entry).toString();
        // If reading fails, FLoaded stays empty and the name is handled below like one that is not
        // saved.
        try {
            FLoaded = ReadAnalyse(FSession.SystemDb, LoadedAnalyseId.toInt());
        } catch (const AppError &failure) {
            ShowSqlFailure(failure);
        }
    }
    if (!FLoaded) {
        FState.AnalyseMode = 1;
        edtDescribe->clear();
        // Both boxes are emptied before either is filled, because FillAxisList passes the text of
        // the other box to AxisItems; a choice left standing would shape the new list.
        cbAxisX->clear();
        cbSeries->clear();
        FillAxisList(cbAxisX, cbSeries);
        FillAxisList(cbSeries, cbAxisX);
        ShowYearRanges();
        btnDelete->setEnabled(false);
        return;
    }
    FState.AnalyseMode = 2;
    const TAnalyseDefinition &saved = *FLoaded;
    edtDescribe->setText(saved.Remark);
    // Builds the text under which the axis lists offer a field. A negative level gives the bare
    // caption, any other the caption, a hyphen and the level name; levels above 10 use name 10, so
    // level 12 reads the same as level 10.
    const auto axisText = [](const QString &caption, int level) {
        return level < 0 ? caption : caption + u'-' + LevelNames().at(size_t(std::min(level, 10)));
    };
    // The axes are restored in turn. With the series empty the X list is filled and the saved X
    // axis selected, cbAxisXChange then fills the series list to match, and the saved series is
    // selected from that.
    cbSeries->setCurrentIndex(-1);
    FillAxisList(cbAxisX, cbSeries);
    cbAxisX->setCurrentIndex(cbAxisX->findText(axisText(saved.GatherColName, saved.GatherLevel)));
    cbAxisXChange();
    cbSeries->setCurrentIndex(cbSeries->findText(axisText(saved.ReferColName, saved.ReferLevel)));
    cbSeriesChange();
    // The saved years come last because both axis handlers reset their year boxes through
    // InitYearSpin. isVisibleTo reads what ShowYearRanges has set for the box, without depending
    // on the dialog being on screen.
    if (seXStartYear->isVisibleTo(this)) {
        seXStartYear->setValue(saved.GatherMin.toInt());
        seXEndYear->setValue(saved.GatherMax.toInt());
    }
    if (seStartYear->isVisibleTo(this)) {
        seStartYear->setValue(saved.ReferMin.toInt());
        seEndYear->setValue(saved.ReferMax.toInt());
    }
    btnDelete->setEnabled(true);
}

// Brings title, buttons and the ranking group in line with the current page. It selects no page
// itself, so it has to be called after each change of step.
void TFrmAnalyseGuide::ShowStep()
{
    const int step = Step();
    static const QStringList captions{QStringLiteral("数据分析 - 步骤一"),
                                      QStringLiteral("数据分析 - 步骤二"),
                                      QStringLiteral("数据分析 - 步骤三")};
    setWindowTitle(captions.value(step - 1));
    btnCancel->setVisible(true);
    btnDelete->setVisible(step == 1);
    btnNext->setVisible(step < 3);
    btnPrior->setVisible(step > 1);
    for (QPushButton *button : {btnFinish, btnClear, btnSave})
        button->setVisible(step == 3);
    if (step != 3)
        return;
    gbConditions->setTitle(QStringLiteral("查询条件设置"));
    // Ranking needs a single value row, a year Id other than "0" for it, and an X axis whose
    // dimension is field 4 of AnalyseAxisFields. SaveDefinition looks at the visibility of gbTopn
    // set here to decide whether the ranking is stored.
    const bool ranking = dtbSetY->RowSet().Count() == 1 && !FState.ColValues.isEmpty() &&
                         FState.ColValues[0].Ids[0] != QLatin1String("0") &&
                         AxisDimension(cbAxisX->currentText()) == AnalyseAxisFields()[4].Caption;
    gbTopn->setVisible(ranking);
    if (!ranking)
        return;
    cbOrderValue->clear();
    // The members to rank by come from the series: the unit type names when the series is field 2,
    // otherwise the names of AtBJNames.
    cbOrderValue->addItems(cbSeries->currentText() == AnalyseAxisFields()[2].Caption ? UnitTypeNames
                                                                                     : AtBJNames());
    // The first member is preselected, or none when the list is empty.
    cbOrderValue->setCurrentIndex(cbOrderValue->count() > 0 ? 0 : -1);
    // A saved definition keeps its ranking member when it is saved again.
    if (FState.AnalyseMode == 2 && FLoaded && cbOrderValue->findText(FLoaded->OrderValue) >= 0)
        cbOrderValue->setCurrentIndex(cbOrderValue->findText(FLoaded->OrderValue));
}

// Each step is checked before its page is left, and a failed check returns with everything as it
// was. When a database read fails after the page has changed, the error is shown and ShowStep
// still runs, so the buttons fit the page now in front.
void TFrmAnalyseGuide::btnNextClick()
{
    cbList->hide();
    try {
        if (Step() == 1) {
            if (!CheckStepOne())
                return;
            nbGuider->setCurrentIndex(1);
            FillValueGrid();
            // The saved rows are written over freshly seeded ones, so FillValueGrid must have
            // created the rows and their keys first.
            if (FState.AnalyseMode == 2)
                LoadValueRows();
        } else if (Step() == 2) {
            if (!CheckStepTwo())
                return;
            nbGuider->setCurrentIndex(2);
            BuildQueryPages();
            // Once the user has clicked into the value rows the saved conditions may belong to
            // another report, so they are not loaded. BuildQueryPages comes first because
            // LoadConditions needs its grids and row bases.
            if (FState.AnalyseMode == 2 && !FState.ValueRowsEdited)
                LoadConditions();
            // LoadConditions leaves the last page it filled in front, so the first one is selected
            // again.
            SetActivePage(0);
        }
    } catch (const AppError &failure) {
        ShowSqlFailure(failure);
    }
    ShowStep();
}

// Going back from step three discards the conditions. The additional pages are deleted, while the
// grid of the first page belongs to the dialog for good and is only emptied and given its blank
// row again.
void TFrmAnalyseGuide::btnPriorClick()
{
    if (Step() == 2) {
        cbList->clear();
        nbGuider->setCurrentIndex(0);
    } else if (Step() == 3) {
        nbGuider->setCurrentIndex(1);
        DropQueryPages();
        dtbQuery0->RowSet().Reset();
        dtbQuery0->RowSet().Add(kDTAppend);
    }
    ShowStep();
}

// Asks only while something is unsaved, that is in mode 1 or 2 with a name entered. After saving
// or deleting the mode is 0 and the dialog closes at once.
void TFrmAnalyseGuide::btnCancelClick()
{
    if ((FState.AnalyseMode == 1 || FState.AnalyseMode == 2) && !cbAnalyseName->currentText().isEmpty() &&
        !AskYesNo(QStringLiteral("数据分析设置未保存，确实要退出吗？"), QStringLiteral("提示")))
        return;
    FState.IsTempAnalyse = 0;
    // The base class version is named on purpose: the override of reject calls this method, so an
    // unqualified call would recurse without end.
    QDialog::reject();
}

// Escape and the close button of the window also end in reject, so they ask the same question as
// the cancel button.
void TFrmAnalyseGuide::reject()
{
    btnCancelClick();
}

// Each axis has its own pair of year boxes with labels, shown only while that axis is set to
// years. A hidden pair keeps its values.
void TFrmAnalyseGuide::ShowYearRanges()
{
    const bool xYears = cbAxisX->currentText().trimmed() == AxisYearText();
    const bool seriesYears = cbSeries->currentText().trimmed() == AxisYearText();
    for (QWidget *widget : std::initializer_list<QWidget *>{lblXFrom, lblXTo, seXStartYear, seXEndYear})
        widget->setVisible(xYears);
    for (QWidget *widget : std::initializer_list<QWidget *>{lblFrom, lblTo, seStartYear, seEndYear})
        widget->setVisible(seriesYears);
}

// Allows one year beyond the last on record and starts at the first: for 2001 to 2005 the maximum
// is 2006 and the value 2001. The maximum is set before the value because a spin box clamps a
// value to its current range.
void TFrmAnalyseGuide::InitYearSpin(QSpinBox *spin)
{
    const TYearSpan span = YearSpan(FSession.SystemDb);
    spin->setMaximum(span.Last + 1);
    spin->setValue(span.First);
}

// Leaves nothing selected. A caller that wants to keep a choice has to remember its text
// beforehand and look it up in the new list, as AxisChanged does.
void TFrmAnalyseGuide::FillAxisList(QComboBox *target, QComboBox *other)
{
    target->clear();
    target->addItems(AxisItems(target == cbSeries, other->currentText(), FSession.CodeLevels));
    target->setCurrentIndex(-1);
}

// A choice on one axis changes what the other may offer, so the other list is refilled and its
// former choice looked up again. If that text is no longer offered, findText gives -1 and the
// other axis ends up empty, which is why the year boxes are updated a second time.
void TFrmAnalyseGuide::AxisChanged(QComboBox *changed, QComboBox *other, QSpinBox *start, QSpinBox *end)
{
    const QString remembered = other->currentText();
    ShowYearRanges();
    try {
        // Both boxes start at the first year on record, whatever they held before, so saved years
        // can be put in only after this has run.
        InitYearSpin(start);
        InitYearSpin(end);
    } catch (const AppError &failure) {
        ShowSqlFailure(failure);
    }
    FillAxisList(other, changed);
    other->setCurrentIndex(other->findText(remembered));
    ShowYearRanges();
}

void TFrmAnalyseGuide::cbAxisXChange()
{
    AxisChanged(cbAxisX, cbSeries, seXStartYear, seXEndYear);
}

void TFrmAnalyseGuide::cbSeriesChange()
{
    AxisChanged(cbSeries, cbAxisX, seStartYear, seEndYear);
}

void TFrmAnalyseGuide::chbIsClick()
{
    seDataCount->setEnabled(chbIs->isChecked());
}

// Takes the text of the box, not its value, so that the checks see what stands there even when the
// user has emptied it.
QString TFrmAnalyseGuide::YearText(const QSpinBox *spin) const
{
    return spin->cleanText();
}

// The leading colons select the free function; without them the call would look up this method
// itself.
bool TFrmAnalyseGuide::CheckStepOne()
{
    const TStepOne step{cbAnalyseName->currentText(), cbAxisX->currentText(), cbSeries->currentText(),
                        YearText(seXStartYear),       YearText(seXEndYear),   YearText(seStartYear),
                        YearText(seEndYear)};
    if (const std::optional<QString> problem = ::CheckStepOne(FYearDb, step, FSession.Year)) {
        ShowInfo(*problem);
        return false;
    }
    return true;
}

// Starts from an empty grid each time step two is entered from step one. The seeds set the number
// of rows and InitValueRowKeys reads their cells back, so it can run only after all rows have been
// added.
void TFrmAnalyseGuide::FillValueGrid()
{
    dtbSetY->RowSet().Reset();
    const TStepOne step{cbAnalyseName->currentText(), cbAxisX->currentText(), cbSeries->currentText(),
                        YearText(seXStartYear),       YearText(seXEndYear),   YearText(seStartYear),
                        YearText(seEndYear)};
    const QList<TValueRowSeed> seeds = ValueRowSeeds(step, FSession.Year);
    for (const TValueRowSeed &seed : seeds)
        AddValueRow(seed.Year, seed.Label);
    InitValueRowKeys(int(seeds.size()));
}

// An empty label means the user still has to choose the budget type, so the type column offers the
// budget names; a seeded label is fixed and the column protected. The column is set up before the
// row is added.
void TFrmAnalyseGuide::AddValueRow(int year, const QString &label)
{
    DTColumn typeColumn = dtbSetY->ColumnSet().Item(kTypeColumn);
    typeColumn.SetList(label.isEmpty() ? BudgetTypeNames().join(u'\t') : QString());
    typeColumn.SetDataEdit(label.isEmpty() ? editDefault : editProtected);
    dtbSetY->RowSet().Add(kDTAppend,
                          {QString::number(year), label, QString(), QString(), QString(), QString()});
}

// Sets up the keys behind the visible rows: Ids[0] is the year Id, Ids[1] the budget type. A row
// without a label keeps an empty Ids[1] until a type is chosen and dtbSetYChange fills it in.
void TFrmAnalyseGuide::InitValueRowKeys(int count)
{
    FState.ColValues = QList<TColValue>(count);
    FState.ValueRowBases = QList<int>(count, 0);
    for (int row = 0; row < count; ++row) {
        TColValue &value = FState.ColValues[row];
        value.Texts[0] = dtbSetY->CellSet().Item(row, kYearColumn).Value();
        const int year = value.Texts[0].toInt();
        value.Ids[0] = YearIdText(FSession.SystemDb, year);
        const QString label = dtbSetY->CellSet().Item(row, kTypeColumn).Value();
        if (label.isEmpty())
            continue;
        value.Texts[1] = label;
        value.Ids[1] = BudgetTypeId(label);
        // The year may be known and still have no database for this budget type. Id "0" marks such
        // a row as one without data: it gets no choice lists, and CheckStepTwo refuses it.
        if (!HasYearDatabase(FSession.SystemDb, year, value.Ids[1].toInt()))
            value.Ids[0] = QStringLiteral("0");
    }
}

// Stops at the first row with a problem. Missing data is tested before missing entries, as a row
// without data gets no lists to complete it from. The default value is not required.
bool TFrmAnalyseGuide::CheckStepTwo()
{
    // Ends an edit still open in the grid before the cells are read.
    dtbSetY->CurCell().EndEdit();
    for (int row = 0; row < dtbSetY->RowSet().Count(); ++row) {
        const auto cell = [&](int column) { return dtbSetY->CellSet().Item(row, column).Value(); };
        if (FState.ColValues.value(row).Ids[0] == QLatin1String("0")) {
            // The two texts go into one arg call, which replaces %2 and %3 together, so a percent
            // sign in the first is not taken for a place marker. Rows are numbered from 1 in the
            // message.
            ShowInfo(QStringLiteral("第%1行%2年%3无数据，请调整！")
                         .arg(row + 1)
                         .arg(cell(kYearColumn), cell(kTypeColumn)));
            return false;
        }
        for (int column : {kTypeColumn, kReportColumn, kFieldColumn, kRowColumn})
            if (cell(column).trimmed().isEmpty()) {
                ShowInfo(QStringLiteral("第%1行设置不完整，请调整！").arg(row + 1));
                return false;
            }
    }
    return true;
}

// Brings the keys of the whole row up to date with its budget type, whichever column was changed.
// dtbSetYLfClick calls it as well, so that its decisions rest on current keys.
void TFrmAnalyseGuide::dtbSetYChange(int row, int column)
{
    Q_UNUSED(column);
    if (row < 0 || row >= FState.ColValues.size())
        return;
    const QString label = dtbSetY->CellSet().Item(row, kTypeColumn).Value();
    // Without a chosen type there is nothing to look up, and BudgetTypeId would turn the empty
    // label into "2".
    if (label.isEmpty())
        return;
    TColValue &value = FState.ColValues[row];
    value.Texts[1] = label;
    value.Ids[1] = BudgetTypeId(label);
    const int year = value.Texts[0].toInt();
    try {
        if (!HasYearDatabase(FSession.SystemDb, year, value.Ids[1].toInt())) {
            // A report, column and row chosen before cannot stand without the database they were
            // read from.
            for (int cleared : {kReportColumn, kFieldColumn, kRowColumn})
                dtbSetY->CellSet().Item(row, cleared).SetValue(QString());
            value.Ids[0] = QStringLiteral("0");
        } else {
            // A typed default value applies to rows without data only, and this row now has data.
            dtbSetY->CellSet().Item(row, kDefaultColumn).SetValue(QString());
            value.Ids[0] = YearIdText(FSession.SystemDb, year);
        }
    } catch (const AppError &failure) {
        // Unread, the row counts as one without data until it is read.
        value.Ids[0] = QStringLiteral("0");
        ShowSqlFailure(failure);
    }
}

// Offers the choice list for a report, column or row cell. The cells build on each other: a report
// needs the budget type, and a column or row needs the report. Other cells, and rows without data,
// get no list.
void TFrmAnalyseGuide::dtbSetYLfClick(int row, int column)
{
    cbList->hide();
    // A click alone counts as an edit when a saved definition is being changed, even if no cell
    // changes; btnNextClick then leaves the saved conditions unloaded.
    if (FState.AnalyseMode == 2)
        FState.ValueRowsEdited = true;
    if (row < 0 || row >= FState.ColValues.size())
        return;
    dtbSetYChange(row, column);
    const TColValue &value = FState.ColValues[row];
    const bool hasData = value.Ids[0] != QLatin1String("0");
    // The default value can be typed only where there is no data to read. The setting belongs to
    // the column, so it is renewed for the row at each click.
    dtbSetY->ColumnSet().Item(kDefaultColumn).SetDataEdit(hasData ? editProtected : editEditable);
    const auto filled = [&](int cell) { return !dtbSetY->CellSet().Item(row, cell).Value().isEmpty(); };
    const bool offered = (column == kReportColumn && filled(kTypeColumn)) ||
                         ((column == kFieldColumn || column == kRowColumn) && filled(kReportColumn));
    if (!hasData || !offered)
        return;
    // Remembered because cbListChange writes the choice to this cell, not to whichever cell is
    // current by then.
    listRow = row;
    listColumn = column;
    PlaceEditorOnCell(dtbSetY, cbList, row, column);
    try {
        FillChoiceList(column, row);
    } catch (const AppError &failure) {
        cbList->hide();
        ShowSqlFailure(failure);
    }
}

void TFrmAnalyseGuide::FillChoiceList(int column, int row)
{
    const TColValue &value = FState.ColValues[row];
    const std::optional<TChoices> choices =
        ValueCellChoices(FYearDb, column, value.Texts[0].toInt(), value.Ids[1].toInt(), value.Ids[2]);
    if (!choices)
        return;
    cbList->clear();
    // The base belongs to the row choices of the chosen report. SaveDefinition hands it on
    // together with the value keys.
    if (column == kRowColumn)
        FState.ValueRowBases[row] = choices->Base;
    // The item shows the text and carries the Id; cbListChange copies both into ColValues.
    for (const TChoice &choice : choices->Items)
        cbList->addItem(choice.Text, choice.Id);
    // The list drops down as wide as its longest choice, wider than the cell.
    const QFontMetrics metrics(cbList->view()->font());
    int longest = 0;
    for (int i = 0; i < cbList->count(); ++i)
        longest = std::max(longest, metrics.horizontalAdvance(cbList->itemText(i)));
    // With a longest text of 180 pixels and a scroll bar of 17, the list opens at least 213 wide:
    // 180 + 16 + 17.
    cbList->view()->setMinimumWidth(longest + 16 + cbList->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    // Selects the present content of the cell, or nothing when it is not among the choices. Being
    // set by code, the index does not trigger cbListChange.
    cbList->setCurrentIndex(cbList->findText(dtbSetY->CellSet().Item(row, column).Value()));
}

// Writes the choice to the grid cell and, under the same column number, to the text and Id kept
// for the row, so the visible grid and the stored keys agree.
void TFrmAnalyseGuide::cbListChange()
{
    if (listRow < 0 || listRow >= FState.ColValues.size() || cbList->currentIndex() < 0)
        return;
    DTCell cell = dtbSetY->CellSet().Item(listRow, listColumn);
    const QString old = cell.Value();
    cell.SetValue(cbList->currentText());
    FState.ColValues[listRow].Texts[size_t(listColumn)] = cbList->currentText();
    FState.ColValues[listRow].Ids[size_t(listColumn)] = cbList->currentData().toString();
    // Columns and rows belong to a report, so another report empties both cells. Choosing the same
    // report again keeps them, which is why the old text is read before it is overwritten.
    if (listColumn == kReportColumn && old != cbList->currentText())
        for (int cleared : {kFieldColumn, kRowColumn})
            dtbSetY->CellSet().Item(listRow, cleared).SetValue(QString());
}

// ---- step 3: condition pages ----

void TFrmAnalyseGuide::AttachQueryGrid(TDatatbl *grid, int page)
{
    // The shared handlers find a grid's page by its tag.
    grid->setProperty("Tag", page);
    grid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grid, &QWidget::customContextMenuRequested, this,
            [this, grid](const QPoint &at) { pmDeleCurRow->popup(grid->viewport()->mapToGlobal(at)); });
    // The grid is captured because all pages share these handlers and the signals carry only row
    // and column.
    connect(grid, &TDatatbl::OnChange, this,
            [this, grid](int row, int column) { QueryGridChange(grid, row, column); });
    connect(grid, &TDatatbl::OnLfClick, this,
            [this, grid](int row, int column) { QueryGridLfClick(grid, row, column); });
    connect(grid, &TDatatbl::OnLfDblClick, this,
            [this, grid](int row, int column) { QueryGridLfDblClick(grid, row, column); });
    for (auto signal : {&TDatatbl::OnVScroll, &TDatatbl::OnHScroll})
        connect(grid, signal, cbValue, &QWidget::hide);
}

int TFrmAnalyseGuide::PageOf(const TDatatbl *grid) const
{
    return grid->property("Tag").toInt();
}

// The rollback restores the previous value of programPage, not false. BuildQueryPages can
// therefore call this in its loop without losing its own guard.
void TFrmAnalyseGuide::SetActivePage(int page)
{
    const QScopedValueRollback<bool> setting(programPage, true);
    pgSetQuery->setCurrentIndex(page);
}

// Null when the page has no grid, as for a value row without data, or when no tab is selected;
// callers have to test for it.
TDatatbl *TFrmAnalyseGuide::ActiveGrid() const
{
    return FState.QueryGrids.value(pgSetQuery->currentIndex(), nullptr);
}

// Makes one page per value row, in the same order. The state lists are sized first and then filled
// by index, so a page without data keeps its place with a null grid.
void TFrmAnalyseGuide::BuildQueryPages()
{
    // Pages added or taken away here are no page change of the user's.
    const QScopedValueRollback<bool> building(programPage, true);
    DropQueryPages();
    const int count = dtbSetY->RowSet().Count();
    FState.QueryPages = QList<QWidget *>(count, nullptr);
    FState.QueryGrids = QList<TDatatbl *>(count, nullptr);
    FState.RowLists = QStringList(count);
    FState.RowBases = QList<int>(count, 0);
    if (count == 0)
        return;
    // Page 0 uses the tab and grid made in the constructor; its relation and connector lists are
    // set here, while CreateQueryGrid sets those of the other grids.
    FState.QueryPages[0] = tsQuery0;
    FState.QueryGrids[0] = dtbQuery0;
    dtbQuery0->ColumnSet().Item(kRelationColumn).SetList(ConditionChoiceList(1));
    dtbQuery0->ColumnSet().Item(kConnectColumn).SetList(ConditionChoiceList(2));
    SetActivePage(0);
    LoadPageLists(0);
    pgSetQuery->setTabText(0, ConditionPageCaption(FState.ColValues.value(0)));
    for (int i = 1; i < count; ++i) {
        auto *page = new QWidget(pgSetQuery);
        page->setObjectName(QStringLiteral("tsQuery%1").arg(i));
        new QVBoxLayout(page);
        page->layout()->setContentsMargins(0, 0, 0, 0);
        pgSetQuery->addTab(page, QString());
        FState.QueryPages[i] = page;
        // The tab is kept without caption or grid so that page numbers still match the value rows.
        if (FState.ColValues.value(i).Ids[0] == QLatin1String("0"))
            continue;
        pgSetQuery->setTabText(i, ConditionPageCaption(FState.ColValues.value(i)));
        SetActivePage(i);
        // The grid must exist before its lists are loaded, because LoadPageLists returns at once
        // while the entry in QueryGrids is null.
        CreateQueryGrid(i);
        LoadPageLists(i);
    }
    SetActivePage(0);
}

// Repeats the column design of dtbQuery0, so a heading or width changed in the constructor applies
// to all pages. The page widget and its layout must already stand in FState.QueryPages.
TDatatbl *TFrmAnalyseGuide::CreateQueryGrid(int page)
{
    auto *grid = new TDatatbl(FState.QueryPages[page]);
    grid->setObjectName(QStringLiteral("dtbQuery%1").arg(page));
    FState.QueryPages[page]->layout()->addWidget(grid);
    FState.QueryGrids[page] = grid;
    grid->ColumnSet().SetLabelType(0);
    grid->RowSet().SetAllowAutoRowInsert(false);
    grid->RowSet().SetTrapInsertKey(false);
    grid->RowSet().SetTrapDeleteKey(false);
    AttachQueryGrid(grid, page);
    for (int c = 0; c < dtbQuery0->ColumnSet().Count(); ++c) {
        const DTColumn design = dtbQuery0->ColumnSet().Item(c);
        DTColumn column = grid->ColumnSet().Add();
        column.SetDataType(c == kHiddenColumn ? dttStdCheckBox : dttString);
        column.SetDataLen(design.DataLen());
        column.SetWidth(design.Width());
        column.SetHeading(design.Heading());
        column.SetHeadAlign(design.HeadAlign());
        column.SetDataAlign(design.DataAlign());
        // Data type and protection are not copied from the first grid but set by the same rule as
        // in the constructor; a change to that rule has to be made in both places.
        if (c != kHiddenColumn && c != kValueColumn)
            column.SetDataEdit(editProtected);
    }
    grid->ColumnSet().Item(kHiddenColumn).SetHidden(true);
    grid->ColumnSet().Item(kRelationColumn).SetList(ConditionChoiceList(1));
    grid->ColumnSet().Item(kConnectColumn).SetList(ConditionChoiceList(2));
    grid->SetRowHeight(dtbQuery0->RowHeight());
    grid->RowSet().Add(kDTAppend);
    grid->show();
    return grid;
}

// Returns to the single permanent page and can be called when no other page exists. The state
// lists are cut back along with the tabs, so they hold no pointer to a deleted page or grid.
void TFrmAnalyseGuide::DropQueryPages()
{
    // The chooser outlives every grid it is laid on.
    cbValue->hide();
    cbValue->setParent(this);
    const QScopedValueRollback<bool> dropping(programPage, true);
    // Working from the end leaves index 0 alone. removeTab only detaches the page, so it is
    // deleted explicitly, which also destroys the grid inside it and that grid's connections.
    while (pgSetQuery->count() > 1) {
        QWidget *page = pgSetQuery->widget(pgSetQuery->count() - 1);
        pgSetQuery->removeTab(pgSetQuery->count() - 1);
        delete page;
    }
    FState.QueryPages = QList<QWidget *>{tsQuery0};
    FState.QueryGrids = QList<TDatatbl *>{dtbQuery0};
}

// Reading the lists again gives the opened page its fixed rows back, which QueryGridChange or
// QueryGridLfClick may have emptied for a unit attribute.
void TFrmAnalyseGuide::pgSetQueryChange()
{
    LoadPageLists(pgSetQuery->currentIndex());
}

// Reads the condition columns and fixed rows offered for the report of a page. A page number out
// of range, -1 included, or a page without a grid is passed over; if nothing can be read, the
// lists already in the grid stay.
void TFrmAnalyseGuide::LoadPageLists(int page)
{
    TDatatbl *grid = FState.QueryGrids.value(page, nullptr);
    if (!grid || page >= FState.ColValues.size())
        return;
    const TColValue &value = FState.ColValues[page];
    std::optional<TConditionLists> lists;
    try {
        lists = ConditionPageLists(FYearDb, value.Texts[0].toInt(), value.Ids[1].toInt(), value.Ids[2]);
    } catch (const AppError &failure) {
        ShowSqlFailure(failure);
    }
    if (!lists)
        return;
    grid->ColumnSet().Item(kConditionColumn).SetList(lists->Columns);
    grid->ColumnSet().Item(kFixedRowColumn).SetList(lists->Rows);
    // Base and row list are kept beside the grid: LoadConditions needs the base to name stored
    // rows, and the grid handlers put the list back after a unit attribute has cleared it.
    FState.RowBases[page] = lists->Base;
    FState.RowLists[page] = lists->Rows;
}

// Keeps the rows and lists of a page in step with what is entered. A condition on a unit attribute
// has no fixed row, so that cell and its list are emptied; a report column gets the page's list
// back.
void TFrmAnalyseGuide::QueryGridChange(TDatatbl *grid, int row, int column)
{
    const int page = PageOf(grid);
    const QString text = grid->CellSet().Item(row, column).Value().trimmed();
    // Only a connector in the last row asks for another condition: with three rows, choosing one
    // in row index 2 adds row 3, while changing one in row 0 or 1 adds nothing.
    if (column == kConnectColumn && !text.isEmpty() && row == grid->RowSet().Count() - 1)
        grid->RowSet().Add(kDTAppend);
    if (column != kConditionColumn)
        return;
    if (IsUnitAttribute(text)) {
        grid->CellSet().Item(row, kFixedRowColumn).SetValue(QString());
        grid->ColumnSet().Item(kFixedRowColumn).SetList(QString());
        // A value entered for the former column does not carry over to a unit attribute.
        grid->CellSet().Item(row, kValueColumn).SetValue(QString());
    } else {
        grid->ColumnSet().Item(kFixedRowColumn).SetList(FState.RowLists.value(page));
    }
}

// Lists and protection are set for a whole column although they depend on the condition in each
// row, so they are renewed for the clicked row every time. Unit type and the in-Beijing attribute
// take their value from cbValue, report columns open for typing at once, and a unit code can also
// be picked by double click.
void TFrmAnalyseGuide::QueryGridLfClick(TDatatbl *grid, int row, int column)
{
    cbValue->hide();
    grid->CurCell().EndEdit();
    if (row < 0 || column < 0)
        return;
    const int page = PageOf(grid);
    const QString kind = grid->CellSet().Item(row, kConditionColumn).Value().trimmed();
    const bool chosenValue = kind == UnitTypeCaption() || kind == AtBJCaption();
    // Values that must match one of a fixed set of names are protected against typing.
    grid->ColumnSet().Item(kValueColumn).SetDataEdit(chosenValue ? editProtected : editEditable);
    if (IsUnitAttribute(kind)) {
        if (column == kFixedRowColumn) {
            grid->CellSet().Item(row, kFixedRowColumn).SetValue(QString());
            grid->ColumnSet().Item(kFixedRowColumn).SetList(QString());
        }
    } else {
        grid->ColumnSet().Item(kFixedRowColumn).SetList(FState.RowLists.value(page));
        if (column == kValueColumn) {
            grid->CurCell().SetAllowCellEdit(true);
            grid->CurCell().SetPosition(row, column);
            grid->CurCell().BeginEdit();
        }
    }
    if (column != kValueColumn || !chosenValue)
        return;
    // Placing the chooser ties it to this grid, which cbValueChange relies on to find the target.
    PlaceEditorOnCell(grid, cbValue, row, column);
    cbValue->clear();
    cbValue->addItems(kind == UnitTypeCaption() ? UnitTypeNames : AtBJNames());
    cbValue->setCurrentIndex(cbValue->findText(grid->CellSet().Item(row, column).Value()));
}

// The target is the current cell of the grid the chooser lies on. When its parent is the dialog,
// as after DropQueryPages, the cast gives null and nothing is written.
void TFrmAnalyseGuide::cbValueChange()
{
    auto *grid = qobject_cast<TDatatbl *>(cbValue->parentWidget());
    if (!grid || grid->CurCell().Row() < 0)
        return;
    grid->CellSet().Item(grid->CurCell().Row(), grid->CurCell().Column()).SetValue(cbValue->currentText());
}

// Opens the unit picker for the value of a unit code condition only. Cancelling it leaves the cell
// unchanged.
void TFrmAnalyseGuide::QueryGridLfDblClick(TDatatbl *grid, int row, int column)
{
    if (row < 0 || column != kValueColumn ||
        grid->CellSet().Item(row, kConditionColumn).Value().trimmed() != UnitCodeCaption())
        return;
    grid->CurCell().EndEdit();
    const std::optional<TUnitChoices> picked = RunUnitPicker(
        FSession, {.SelectScope = QStringLiteral("All"), .SingleSelect = 1, .TreeKind = 1}, this);
    if (!picked)
        return;
    // One unit is asked for, and constFirst needs at least one in the result.
    grid->CellSet().Item(row, kValueColumn).SetValue(picked->constFirst().Code);
}

// Serves both the menu entry, with mode 0 for the current row, and the clear button, with mode 1
// for the page. A page without a grid returns before any question is asked.
void TFrmAnalyseGuide::DeleteConditionRows(const QString &question, int mode)
{
    TDatatbl *grid = ActiveGrid();
    if (!grid || !AskYesNo(question, kInfoCaption))
        return;
    // The row under the chooser may be about to disappear.
    cbValue->hide();
    DataTableDeleteRows(grid, mode);
}

void TFrmAnalyseGuide::N1Click()
{
    DeleteConditionRows(QStringLiteral("确定要删除该行条件吗？"), 0);
}

void TFrmAnalyseGuide::btnClearClick()
{
    DeleteConditionRows(QStringLiteral("确定要删除该页所有查询条件吗？"), 1);
}

// Returns the rows as they stand, blank ones included, so judging them is left to the caller. A
// page without a grid gives an empty list, which keeps the lists gathered by SaveDefinition
// aligned with the value rows.
QList<TConditionRow> TFrmAnalyseGuide::ConditionRows(int page) const
{
    QList<TConditionRow> rows;
    TDatatbl *grid = FState.QueryGrids.value(page, nullptr);
    if (!grid)
        return rows;
    grid->CurCell().EndEdit();
    for (int r = 0; r < grid->RowSet().Count(); ++r) {
        const auto cell = [&](int column) { return grid->CellSet().Item(r, column).Value(); };
        rows << TConditionRow{cell(kConditionColumn), cell(kFixedRowColumn), cell(kRelationColumn),
                              cell(kValueColumn), cell(kConnectColumn)};
    }
    return rows;
}

// Replaces all rows of the page. With no conditions to show, one blank row is added so that the
// user can still enter one.
void TFrmAnalyseGuide::ShowConditions(int page, const QList<TConditionRow> &rows)
{
    TDatatbl *grid = FState.QueryGrids.value(page, nullptr);
    if (!grid)
        return;
    grid->RowSet().Reset();
    for (const TConditionRow &row : rows)
        grid->RowSet().Add(kDTAppend, {QString(), row.Column, row.Row, row.Relation, row.Value, row.Connect});
    if (grid->RowSet().Count() == 0)
        grid->RowSet().Add(kDTAppend);
}

bool TFrmAnalyseGuide::CheckStepThree()
{
    // The count matters only while the ranking group is offered and its box ticked.
    if (gbTopn->isVisibleTo(this) && chbIs->isChecked() && seDataCount->cleanText().trimmed().isEmpty()) {
        ShowInfo(QStringLiteral("筛选数据数不能为空，请调整！"));
        return false;
    }
    QList<TConditionPage> pages;
    // Pages without a grid are passed along too, marked as such, so that problem->Page can be used
    // directly as a tab index.
    for (int p = 0; p < pgSetQuery->count(); ++p)
        pages << TConditionPage{pgSetQuery->tabText(p), FState.QueryGrids.value(p, nullptr) != nullptr,
                                ConditionRows(p)};
    if (const std::optional<TConditionProblem> problem = CheckConditionPages(pages)) {
        // The page at fault is brought to the front before the message appears, so the user sees
        // what it refers to.
        SetActivePage(problem->Page);
        ShowInfo(problem->Message);
        return false;
    }
    SetActivePage(pgSetQuery->count() - 1);
    return true;
}

// ---- saving ----

TStepOne TFrmAnalyseGuide::StepOneState() const
{
    // The fields are set by position: name, X axis, series, X years, series years. CheckStepOne
    // and FillValueGrid build the same value, so a change to TStepOne has to be made in all three
    // places.
    return TStepOne{cbAnalyseName->currentText(), cbAxisX->currentText(), cbSeries->currentText(),
                    YearText(seXStartYear),       YearText(seXEndYear),   YearText(seStartYear),
                    YearText(seEndYear)};
}

// Gathers the three steps into one definition and inserts or updates it. A quiet call stores a
// temporary copy: it always inserts, skips the test for a repeated name and reports only failures.
// FAnalyseId is set on success, and false means the wizard has to stay open.
bool TFrmAnalyseGuide::SaveDefinition(bool quiet)
{
    if (!CheckStepThree())
        return false;
    const int mode = quiet ? 1 : FState.AnalyseMode;
    // Mode 0 has nothing to save, so pressing save twice does not store the definition twice.
    if (mode != 1 && mode != 2)
        return false;
    TAnalyseInput input;
    input.StepOne = StepOneState();
    input.Remark = edtDescribe->text();
    if (gbTopn->isVisibleTo(this)) {
        // A count of 0 stands for an unticked box: ticked with 5 stores 5, unticked stores 0
        // whatever the spin box shows, and LoadValueGrid ticks the box again for any count but 0.
        input.TopNum = seDataCount->isEnabled() ? seDataCount->value() : 0;
        input.SortType = rbAscending->isChecked() ? 1 : 2;
        input.OrderValue = cbOrderValue->currentText();
    }
    input.Values = FState.ColValues;
    input.ValueBases = FState.ValueRowBases;
    for (int p = 0; p < FState.ColValues.size(); ++p)
        input.Conditions << ConditionRows(p);
    input.RowBases = FState.RowBases;
    input.UnitTypeNames = UnitTypeNames;
    const QString failed = mode == 1 ? QStringLiteral("数据分析保存失败！请稍后再试。")
                                     : QStringLiteral("据分析修改失败！请稍后再试。");
    try {
        const TAnalyseDefinition definition = BuildAnalyseDefinition(FYearDb, input, FSession.Year);
        if (mode == 1) {
            // A temporary copy may carry the name of the saved definition it was made from, so
            // only a regular save tests the name.
            if (!quiet && AnalyseNameTaken(FSession.SystemDb, definition.GatherName, FSession.Year)) {
                ShowInfo(QStringLiteral("数据分析名称重复，请修改！"));
                return false;
            }
            FAnalyseId = InsertAnalyse(FSession.SystemDb, definition);
            if (!quiet)
                ShowInfo(QStringLiteral("数据分析保存成功！"));
        } else {
            // The name decides which definition is overwritten. If its entry is gone, the
            // exception thrown here is caught below and shown with the general failure text.
            const int entry = NamedEntry();
            if (entry < 0)
                throw AppError(QStringLiteral("数据分析已不存在！"));
            const int id = cbAnalyseName->itemData(entry).toInt();
            UpdateAnalyse(FSession.SystemDb, id, definition);
            FAnalyseId = id;
            ShowInfo(QStringLiteral("数据分析修改成功！"));
        }
    } catch (const AppError &failure) {
        ShowError(failed + u'\n' + failure.message());
        return false;
    }
    // Marks everything as saved: finishing then closes directly and cancelling asks nothing.
    FState.AnalyseMode = 0;
    return true;
}

void TFrmAnalyseGuide::btnSaveClick()
{
    SaveDefinition(false);
}

// There are three ways out: already saved, saved now, or stored as a temporary copy when the user
// declines to save. The dialog is accepted only after a definition has been stored, so a failed
// save leaves it open.
void TFrmAnalyseGuide::btnFinishClick()
{
    if (FState.AnalyseMode == 0) {
        FState.IsTempAnalyse = 0;
        accept();
        return;
    }
    if (AskYesNo(QStringLiteral("数据分析设置未保存，是否保存后再进行图表分析？"), QStringLiteral("提示"))) {
        FState.IsTempAnalyse = 0;
        if (SaveDefinition(false))
            accept();
        return;
    }
    // A temporary copy: the saved definition stays as it was.
    const int mode = FState.AnalyseMode;
    FState.AnalyseMode = 1;
    FState.IsTempAnalyse = 1;
    if (SaveDefinition(true)) {
        accept();
        return;
    }
    // Restores the mode after a failed copy, so that a later save of an existing definition still
    // updates it and does not insert a new one.
    FState.AnalyseMode = mode;
    FState.IsTempAnalyse = 0;
}

// Removes the named definition and empties step one. The Id is taken from the entry before the
// list is reloaded, since the reload replaces the entries.
void TFrmAnalyseGuide::btnDeleteClick()
{
    if (!AskYesNo(QStringLiteral("确实要删除所选择的数据分析吗？"), QStringLiteral("提示")))
        return;
    const int entry = NamedEntry();
    if (entry < 0)
        return;
    const int id = cbAnalyseName->itemData(entry).toInt();
    try {
        DeleteAnalyse(FSession.SystemDb, id);
    } catch (const AppError &failure) {
        ShowError(QStringLiteral("数据分析删除失败！请稍后再试。"), failure.message());
        return;
    }
    // RunAnalyseGuide returns this Id, so it must not go on naming a deleted definition.
    if (FAnalyseId == id)
        FAnalyseId = 0;
    ShowInfo(QStringLiteral("数据分析删除成功！"));
    LoadAnalyseList(cbAnalyseName, FSession.SystemDb, FSession.Year);
    // Nothing is left to save, so cancelling asks no question; choosing or typing a name sets mode
    // 1 or 2 again.
    FState.AnalyseMode = 0;
    FLoaded.reset();
    edtDescribe->clear();
    cbAxisX->clear();
    cbSeries->clear();
    ShowYearRanges();
    btnDelete->setEnabled(false);
}

// ---- loading a saved definition ----

void TFrmAnalyseGuide::LoadValueRows()
{
    // If the axes or years no longer fit the saved rows, the freshly seeded rows stay as they are.
    if (FLoaded && SavedRowsFit(*FLoaded, StepOneState()))
        LoadValueGrid();
}

// Requires a loaded definition. Saved row k goes to grid row k, as far as both exist: three saved
// rows against two seeded ones fill two.
void TFrmAnalyseGuide::LoadValueGrid()
{
    const TAnalyseDefinition &saved = *FLoaded;
    const int count = std::min<int>(int(saved.Rows.size()), int(FState.ColValues.size()));
    for (int k = 0; k < count; ++k) {
        const TAnalyseValueRow &row = saved.Rows[k];
        TColValue &value = FState.ColValues[k];
        const QString label =
            row.BudgetType == QLatin1String("1") ? BudgetTypeNames().value(0) : BudgetTypeNames().value(1);
        dtbSetY->CellSet().Item(k, kTypeColumn).SetValue(label);
        value.Texts[1] = label;
        value.Ids[1] = row.BudgetType;
        // A row saved without a year Id has no report to look up, so only its budget type is
        // restored.
        if (row.YearId == 0)
            continue;
        const std::optional<TValueRowTexts> texts =
            LoadedValueRowTexts(FYearDb, value.Texts[0].toInt(), row.BudgetType.toInt(), row);
        if (!texts)
            return;
        dtbSetY->CellSet().Item(k, kReportColumn).SetValue(texts->Report);
        value.Ids[2] = row.ReportId;
        value.Texts[2] = texts->Report;
        dtbSetY->CellSet().Item(k, kFieldColumn).SetValue(texts->Column);
        value.Texts[3] = texts->Column;
        // The base is restored with the row text, since SaveDefinition passes it along even when
        // the row list is never opened.
        FState.ValueRowBases[k] = texts->Base;
        dtbSetY->CellSet().Item(k, kRowColumn).SetValue(texts->Row);
        value.Texts[4] = texts->Row;
    }
    const bool units = AxisDimension(cbAxisX->currentText()) == AnalyseAxisFields()[4].Caption ||
                       AxisDimension(cbSeries->currentText()) == AnalyseAxisFields()[4].Caption;
    // The ranking settings apply to a single value row with data and a unit dimension on one of
    // the axes. A saved count of -1 leaves the controls untouched.
    if (dtbSetY->RowSet().Count() != 1 || FState.ColValues.value(0).Ids[0] == QLatin1String("0") || !units ||
        saved.TopNum == -1)
        return;
    chbIs->setChecked(saved.TopNum != 0);
    seDataCount->setValue(saved.TopNum);
    // setChecked does not emit clicked, so the handler is called to enable or disable the count.
    chbIsClick();
    if (!saved.Rows.isEmpty())
        (saved.Rows.last().SortType == 1 ? rbAscending : rbDescending)->setChecked(true);
}

// Fills the condition pages from the saved definition. Pages are matched to saved rows by year Id
// and budget type, not by position; a page with no match keeps its blank row.
void TFrmAnalyseGuide::LoadConditions()
{
    if (!FLoaded)
        return;
    for (int page = 0; page < FState.QueryGrids.size() && page < FState.ColValues.size(); ++page) {
        if (!FState.QueryGrids[page])
            continue;
        SetActivePage(page);
        const TColValue &value = FState.ColValues[page];
        const TAnalyseValueRow *saved = nullptr;
        for (const TAnalyseValueRow &row : FLoaded->Rows)
            if (QString::number(row.YearId) == value.Ids[0] && row.BudgetType == value.Ids[1]) {
                saved = &row;
                break;
            }
        if (!saved)
            continue;
        QList<TConditionRow> rows;
        for (const TAnalyseCondition &condition : saved->Conditions) {
            QString fixedRow;
            // Unit attributes have no fixed row, so their row text stays empty and no lookup is
            // made.
            if (!IsUnitAttribute(condition.ColName)) {
                // Turns the stored row number into the text the grid offers, counted from the base
                // that LoadPageLists recorded for this page.
                const std::optional<QString> text =
                    FixedRowText(FYearDb, value.Texts[0].toInt(), value.Ids[1].toInt(), value.Ids[2],
                                 condition.RowNum, FState.RowBases.value(page));
                if (!text)
                    return;
                fixedRow = *text;
            }
            rows << ShownCondition(condition, fixedRow, UnitTypeNames);
        }
        ShowConditions(page, rows);
    }
}

// Runs the wizard and reads the result before the form is destroyed. After a cancel the default
// result is returned; Temporary tells the caller that Id names a copy the user chose not to save.
TAnalyseGuideResult RunAnalyseGuide(const TSession &session, int itemIndex)
{
    TAnalyseGuideResult result;
    auto form = std::make_unique<TFrmAnalyseGuide>(session, nullptr, itemIndex);
    if (form->exec() == QDialog::Accepted) {
        result.Ok = true;
        result.Name = form->cbAnalyseName->currentText();
        result.Id = form->FAnalyseId;
        result.Temporary = form->State().IsTempAnalyse == 1;
    }
    return result;
}
