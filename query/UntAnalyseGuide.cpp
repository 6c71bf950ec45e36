#include "query/UntAnalyseGuide.h"

#include "core/LoginState.h"
#include "core/UntPublicGrid.h"
#include "platform/AppError.h"
#include "platform/Messages.h"
#include "platform/grid/DatatblWidget.h"
#include "query/AnalyseChart.h"
#include "query/AnalyseGuide.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <memory>

int AnalyseGuideItemIndex = -1;
int AnalyseMode = 0;
bool ValueRowsEdited = false;
int IsTempAnalyse = 0;
QList<TColValue> ColValues;
QList<int> ValueRowBases;
TFrmAnalyseGuide *FrmAnalyseGuide = nullptr;

namespace
{
enum ValueColumn { kYearColumn, kTypeColumn, kReportColumn, kFieldColumn, kRowColumn, kDefaultColumn };

QSpinBox *YearSpin(QWidget *parent, const QString &name, int minimum)
{
    auto *spin = new QSpinBox(parent);
    spin->setObjectName(name);
    spin->setRange(minimum, 9999);
    return spin;
}

QPushButton *Button(QWidget *parent, const QString &name, const QString &caption)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

QString BudgetTypeId(const QString &label)
{
    return label.trimmed() == BudgetTypeNames().value(0) ? QStringLiteral("1") : QStringLiteral("2");
}
} // namespace

TFrmAnalyseGuide::TFrmAnalyseGuide(QWidget *parent) : QDialog(parent)
{
    FrmAnalyseGuide = this;
    setObjectName(QStringLiteral("FrmAnalyseGuide"));
    setWindowTitle(QStringLiteral("汇总分析向导"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setContextMenuPolicy(Qt::PreventContextMenu);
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
    for (const QString &heading : headings) {
        DTColumn column = dtbSetY->ColumnSet().Add();
        column.SetHeading(heading);
        column.SetDataEdit(editProtected);
    }
    dtbSetY->ColumnSet().Item(kDefaultColumn).SetDataEdit(editDefault);
    valuesLayout->addWidget(dtbSetY);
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
    new QVBoxLayout(gbConditions);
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
    // The conditions step cannot store or draw a definition yet: its buttons
    // say so instead of doing nothing.
    for (QPushButton *button : {btnFinish, btnSave, btnClear}) {
        button->setEnabled(false);
        button->setToolTip(QStringLiteral("条件设置和保存尚未提供"));
    }

    connect(btnNext, &QPushButton::clicked, this, &TFrmAnalyseGuide::btnNextClick);
    connect(btnPrior, &QPushButton::clicked, this, &TFrmAnalyseGuide::btnPriorClick);
    connect(btnCancel, &QPushButton::clicked, this, &TFrmAnalyseGuide::btnCancelClick);
    connect(cbAxisX, &QComboBox::activated, this, &TFrmAnalyseGuide::cbAxisXChange);
    connect(cbSeries, &QComboBox::activated, this, &TFrmAnalyseGuide::cbSeriesChange);
    connect(chbIs, &QCheckBox::clicked, this, &TFrmAnalyseGuide::chbIsClick);
    connect(cbAnalyseName, &QComboBox::activated, this, &TFrmAnalyseGuide::cbAnalyseNameChange);
    connect(cbAnalyseName->lineEdit(), &QLineEdit::textEdited, this, &TFrmAnalyseGuide::cbAnalyseNameChange);

    connect(dtbSetY, &TDatatbl::OnLfClick, this, &TFrmAnalyseGuide::dtbSetYLfClick);
    connect(dtbSetY, &TDatatbl::OnChange, this, &TFrmAnalyseGuide::dtbSetYChange);
    connect(cbList, &QComboBox::activated, this, &TFrmAnalyseGuide::cbListChange);
    for (auto signal : {&TDatatbl::OnVScroll, &TDatatbl::OnHScroll})
        connect(dtbSetY, signal, cbList, &QWidget::hide);
    connect(dtbSetY, &TDatatbl::OnColSize, cbList, &QWidget::hide);

    IsTempAnalyse = 0;
}

TFrmAnalyseGuide::~TFrmAnalyseGuide()
{
    if (FrmAnalyseGuide == this)
        FrmAnalyseGuide = nullptr;
}

int TFrmAnalyseGuide::Step() const
{
    return nbGuider->currentIndex() + 1;
}

void TFrmAnalyseGuide::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!shown) {
        shown = true;
        FormShow();
    }
}

void TFrmAnalyseGuide::FormShow()
{
    nbGuider->setCurrentIndex(0);
    ShowStep();
    LoadAnalyseList(cbAnalyseName);
    cbAnalyseName->setCurrentIndex(AnalyseGuideItemIndex < cbAnalyseName->count() ? AnalyseGuideItemIndex
                                                                                  : -1);
    cbAnalyseNameChange();
    ShowYearRanges();
    try {
        UnitTypeNames = ReadUnitTypeNames();
    } catch (const AppError &failure) {
        ShowInfo(failure.message());
    }
    cbAnalyseName->setFocus();
}

void TFrmAnalyseGuide::cbAnalyseNameChange()
{
    AnalyseMode = 1;
    ValueRowsEdited = false;
    edtDescribe->clear();
    cbAxisX->clear();
    cbSeries->clear();
    FillAxisList(cbAxisX, cbSeries);
    FillAxisList(cbSeries, cbAxisX);
    ShowYearRanges();
    btnDelete->setEnabled(false);
}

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
    const bool ranking = dtbSetY->RowSet().Count() == 1 && !ColValues.isEmpty() &&
                         ColValues[0].Ids[0] != QLatin1String("0") &&
                         AxisDimension(cbAxisX->currentText()) == AnalyseAxisFields()[4].Caption;
    gbTopn->setVisible(ranking);
    if (!ranking)
        return;
    cbOrderValue->clear();
    cbOrderValue->addItems(cbSeries->currentText() == AnalyseAxisFields()[2].Caption ? UnitTypeNames
                                                                                     : AtBJNames());
    cbOrderValue->setCurrentIndex(cbOrderValue->count() > 0 ? 0 : -1);
}

void TFrmAnalyseGuide::btnNextClick()
{
    cbList->hide();
    try {
        if (Step() == 1) {
            if (!CheckStepOne())
                return;
            nbGuider->setCurrentIndex(1);
            FillValueGrid();
        } else if (Step() == 2) {
            if (!CheckStepTwo())
                return;
            nbGuider->setCurrentIndex(2);
        }
    } catch (const AppError &failure) {
        ShowError(failure.message());
    }
    ShowStep();
}

void TFrmAnalyseGuide::btnPriorClick()
{
    if (Step() > 1)
        nbGuider->setCurrentIndex(nbGuider->currentIndex() - 1);
    ShowStep();
}

void TFrmAnalyseGuide::btnCancelClick()
{
    if ((AnalyseMode == 1 || AnalyseMode == 2) && !cbAnalyseName->currentText().isEmpty() &&
        !AskYesNo(QStringLiteral("数据分析设置未保存，确实要退出吗？"), QStringLiteral("提示")))
        return;
    IsTempAnalyse = 0;
    QDialog::reject();
}

void TFrmAnalyseGuide::reject()
{
    btnCancelClick();
}

void TFrmAnalyseGuide::ShowYearRanges()
{
    const bool xYears = cbAxisX->currentText().trimmed() == AxisYearText();
    const bool seriesYears = cbSeries->currentText().trimmed() == AxisYearText();
    for (QWidget *widget : std::initializer_list<QWidget *>{lblXFrom, lblXTo, seXStartYear, seXEndYear})
        widget->setVisible(xYears);
    for (QWidget *widget : std::initializer_list<QWidget *>{lblFrom, lblTo, seStartYear, seEndYear})
        widget->setVisible(seriesYears);
}

void TFrmAnalyseGuide::InitYearSpin(QSpinBox *spin)
{
    const TYearSpan span = YearSpan();
    spin->setMaximum(span.Last + 1);
    spin->setValue(span.First);
}

void TFrmAnalyseGuide::FillAxisList(QComboBox *target, QComboBox *other)
{
    target->clear();
    target->addItems(AxisItems(target == cbSeries, other->currentText(), gCodeLevels));
    target->setCurrentIndex(-1);
}

void TFrmAnalyseGuide::AxisChanged(QComboBox *changed, QComboBox *other, QSpinBox *start, QSpinBox *end)
{
    const QString remembered = other->currentText();
    ShowYearRanges();
    InitYearSpin(start);
    InitYearSpin(end);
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

QString TFrmAnalyseGuide::YearText(const QSpinBox *spin) const
{
    return spin->cleanText();
}

bool TFrmAnalyseGuide::CheckStepOne()
{
    const TStepOne step{cbAnalyseName->currentText(), cbAxisX->currentText(), cbSeries->currentText(),
                        YearText(seXStartYear),       YearText(seXEndYear),   YearText(seStartYear),
                        YearText(seEndYear)};
    if (const std::optional<QString> problem = ::CheckStepOne(step, gCurYear)) {
        ShowInfo(*problem);
        return false;
    }
    return true;
}

void TFrmAnalyseGuide::FillValueGrid()
{
    dtbSetY->RowSet().Reset();
    const TStepOne step{cbAnalyseName->currentText(), cbAxisX->currentText(), cbSeries->currentText(),
                        YearText(seXStartYear),       YearText(seXEndYear),   YearText(seStartYear),
                        YearText(seEndYear)};
    const QList<TValueRowSeed> seeds = ValueRowSeeds(step, gCurYear);
    for (const TValueRowSeed &seed : seeds)
        AddValueRow(seed.Year, seed.Label);
    InitValueRowKeys(int(seeds.size()));
}

void TFrmAnalyseGuide::AddValueRow(int year, const QString &label)
{
    DTColumn typeColumn = dtbSetY->ColumnSet().Item(kTypeColumn);
    typeColumn.SetList(label.isEmpty() ? BudgetTypeNames().join(u'\t') : QString());
    typeColumn.SetDataEdit(label.isEmpty() ? editDefault : editProtected);
    dtbSetY->RowSet().Add(kDTAppend,
                          {QString::number(year), label, QString(), QString(), QString(), QString()});
}

void TFrmAnalyseGuide::InitValueRowKeys(int count)
{
    ColValues = QList<TColValue>(count);
    ValueRowBases = QList<int>(count, 0);
    for (int row = 0; row < count; ++row) {
        TColValue &value = ColValues[row];
        value.Texts[0] = dtbSetY->CellSet().Item(row, kYearColumn).Value();
        const int year = value.Texts[0].toInt();
        value.Ids[0] = YearIdText(year);
        const QString label = dtbSetY->CellSet().Item(row, kTypeColumn).Value();
        if (label.isEmpty())
            continue;
        value.Texts[1] = label;
        value.Ids[1] = BudgetTypeId(label);
        if (!HasYearDatabase(year, value.Ids[1].toInt()))
            value.Ids[0] = QStringLiteral("0");
    }
}

bool TFrmAnalyseGuide::CheckStepTwo()
{
    dtbSetY->CurCell().EndEdit();
    for (int row = 0; row < dtbSetY->RowSet().Count(); ++row) {
        const auto cell = [&](int column) { return dtbSetY->CellSet().Item(row, column).Value(); };
        if (ColValues.value(row).Ids[0] == QLatin1String("0")) {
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

void TFrmAnalyseGuide::dtbSetYChange(int row, int column)
{
    Q_UNUSED(column);
    if (row < 0 || row >= ColValues.size())
        return;
    const QString label = dtbSetY->CellSet().Item(row, kTypeColumn).Value();
    if (label.isEmpty())
        return;
    TColValue &value = ColValues[row];
    value.Texts[1] = label;
    value.Ids[1] = BudgetTypeId(label);
    const int year = value.Texts[0].toInt();
    if (!HasYearDatabase(year, value.Ids[1].toInt())) {
        for (int cleared : {kReportColumn, kFieldColumn, kRowColumn})
            dtbSetY->CellSet().Item(row, cleared).SetValue(QString());
        value.Ids[0] = QStringLiteral("0");
    } else {
        dtbSetY->CellSet().Item(row, kDefaultColumn).SetValue(QString());
        value.Ids[0] = YearIdText(year);
    }
}

void TFrmAnalyseGuide::dtbSetYLfClick(int row, int column)
{
    cbList->hide();
    if (AnalyseMode == 2)
        ValueRowsEdited = true;
    if (row < 0 || row >= ColValues.size())
        return;
    dtbSetYChange(row, column);
    const TColValue &value = ColValues[row];
    const bool hasData = value.Ids[0] != QLatin1String("0");
    dtbSetY->ColumnSet().Item(kDefaultColumn).SetDataEdit(hasData ? editProtected : editEditable);
    const auto filled = [&](int cell) { return !dtbSetY->CellSet().Item(row, cell).Value().isEmpty(); };
    const bool offered = (column == kReportColumn && filled(kTypeColumn)) ||
                         ((column == kFieldColumn || column == kRowColumn) && filled(kReportColumn));
    if (!hasData || !offered)
        return;
    listRow = row;
    listColumn = column;
    PlaceEditorOnCell(dtbSetY, cbList, row, column);
    try {
        FillChoiceList(column, row);
    } catch (const AppError &failure) {
        cbList->hide();
        ShowError(failure.message());
    }
}

void TFrmAnalyseGuide::FillChoiceList(int column, int row)
{
    const TColValue &value = ColValues[row];
    const std::optional<TChoices> choices =
        ValueCellChoices(column, value.Texts[0].toInt(), value.Ids[1].toInt(), value.Ids[2]);
    if (!choices)
        return;
    cbList->clear();
    if (column == kRowColumn)
        ValueRowBases[row] = choices->Base;
    for (const TChoice &choice : choices->Items)
        cbList->addItem(choice.Text, choice.Id);
    cbList->setCurrentIndex(cbList->findText(dtbSetY->CellSet().Item(row, column).Value()));
}

void TFrmAnalyseGuide::cbListChange()
{
    if (listRow < 0 || listRow >= ColValues.size() || cbList->currentIndex() < 0)
        return;
    DTCell cell = dtbSetY->CellSet().Item(listRow, listColumn);
    const QString old = cell.Value();
    cell.SetValue(cbList->currentText());
    ColValues[listRow].Texts[size_t(listColumn)] = cbList->currentText();
    ColValues[listRow].Ids[size_t(listColumn)] = cbList->currentData().toString();
    if (listColumn == kReportColumn && old != cbList->currentText())
        for (int cleared : {kFieldColumn, kRowColumn})
            dtbSetY->CellSet().Item(listRow, cleared).SetValue(QString());
}

TAnalyseGuideResult RunAnalyseGuide(int itemIndex)
{
    TAnalyseGuideResult result;
    auto form = std::make_unique<TFrmAnalyseGuide>();
    AnalyseGuideItemIndex = itemIndex;
    if (form->exec() == QDialog::Accepted) {
        result.Ok = true;
        result.Name = form->cbAnalyseName->currentText();
        result.Id = form->FAnalyseId;
        result.Temporary = IsTempAnalyse == 1;
    }
    return result;
}
