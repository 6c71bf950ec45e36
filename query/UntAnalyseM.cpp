/*
 * Lists the year's saved analyses in a combo, draws the chosen one as a bar chart and exports what
 * is on screen. Choosing an entry only stores its id in CurAnalyseId; DrawChart reads that id,
 * builds the data and hands it to ShowChart, which keeps a copy in FChart. Paging, button states
 * and export then work from FChart, AnalyseSeries and FFirstPoint, which ClearChart resets
 * together. The wizard path draws the definition it has just written and deletes it afterwards
 * when it was temporary, so a chart can outlast its combo entry.
 */
#include "query/UntAnalyseM.h"

#include "core/UntShowProgress.h"
#include "entry/UntExcelFile.h"
#include "platform/AppError.h"
#include "platform/Messages.h"
#include "query/AnalyseExport.h"
#include "query/UntAnalyseGuide.h"
#include "query/UntGuideParts.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QValueAxis>

#include <memory>
#include <optional>

namespace
{
const QString kDrawing = QStringLiteral("正在生成汇总分析图表......");
const QString kNothingChosen = QStringLiteral("未选择汇总分析集，请选择！");
// The step does not depend on PointsPerPage: with ten points to a page, the pages start at 0, 4
// and 8 and overlap.
constexpr int kPageStep = 4;
} // namespace

// ShowAnalyseGuide is initialised before FSession, but its lambda captures this and reads FSession
// only when it is called, so the order does no harm.
TFrmAnalyseM::TFrmAnalyseM(const TSession &session, QWidget *parent)
    : TFrmParentshow(parent),
      ShowAnalyseGuide([this](int itemIndex) { return RunAnalyseGuide(FSession, itemIndex); }),
      FSession(session)
{
    setObjectName(QStringLiteral("FrmAnalyseM"));
    setWindowTitle(QStringLiteral("汇总分析"));
    resize(900, 600);

    tbtnRefresh = AddToolButton(QStringLiteral("tbtnRefresh"), QStringLiteral("刷新"));
    tbtnRefresh->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    tBtnAnalyse = AddToolButton(QStringLiteral("tBtnAnalyse"), QStringLiteral("分析向导"));
    tBtnAnalyse->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    tBtnExport = AddToolButton(QStringLiteral("tBtnExport"), QStringLiteral("导出Excel"));
    tBtnExport->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));

    auto *top = new QHBoxLayout;
    Label1 = new QLabel(QStringLiteral("汇总分析集："), ClientArea());
    Label1->setObjectName(QStringLiteral("Label1"));
    cbAnalyse = new QComboBox(ClientArea());
    cbAnalyse->setObjectName(QStringLiteral("cbAnalyse"));
    cbAnalyse->setMinimumWidth(260);
    top->addWidget(Label1);
    top->addWidget(cbAnalyse);
    top->addStretch();
    ClientLayout()->addLayout(top);

    auto *chartRow = new QHBoxLayout;
    sbLeft = new QToolButton(ClientArea());
    sbLeft->setObjectName(QStringLiteral("sbLeft"));
    sbLeft->setToolTip(QStringLiteral("左移"));
    sbLeft->setArrowType(Qt::LeftArrow);
    sbRight = new QToolButton(ClientArea());
    sbRight->setObjectName(QStringLiteral("sbRight"));
    sbRight->setToolTip(QStringLiteral("右移"));
    sbRight->setArrowType(Qt::RightArrow);
    // The view takes ownership of the chart passed to it, so ClearChart empties this one chart and
    // it is never replaced.
    ChartAnalyse = new QChartView(new QChart, ClientArea());
    ChartAnalyse->setObjectName(QStringLiteral("ChartAnalyse"));
    ChartAnalyse->setRenderHint(QPainter::Antialiasing);
    ChartAnalyse->chart()->setBackgroundBrush(Qt::white);
    ChartAnalyse->chart()->legend()->hide();
    chartRow->addWidget(sbLeft);
    chartRow->addWidget(ChartAnalyse, 1);
    chartRow->addWidget(sbRight);
    ClientLayout()->addLayout(chartRow, 1);

    connect(tbtnRefresh, &QToolButton::clicked, this, &TFrmAnalyseM::tbtnRefreshClick);
    connect(tBtnAnalyse, &QToolButton::clicked, this, &TFrmAnalyseM::tBtnAnalyseClick);
    connect(tBtnExport, &QToolButton::clicked, this, &TFrmAnalyseM::tBtnExportClick);
    connect(sbLeft, &QToolButton::clicked, this, &TFrmAnalyseM::sbLeftClick);
    connect(sbRight, &QToolButton::clicked, this, &TFrmAnalyseM::sbRightClick);
    connect(cbAnalyse, &QComboBox::currentIndexChanged, this, &TFrmAnalyseM::cbAnalyseChange);

    // Must come last: it fills the combo and sets the states of buttons created above, and
    // cbAnalyseChange has to be connected by then.
    FormShow();
}

TFrmAnalyseM::~TFrmAnalyseM() = default;

void TFrmAnalyseM::LoadAnalyseList(QComboBox *combo)
{
    ::LoadAnalyseList(combo, FSession.SystemDb, FSession.Year);
}

// A failure to read the unit type names is reported but leaves the window usable, with
// UnitTypeNames as it was.
void TFrmAnalyseM::FormShow()
{
    LoadAnalyseList(cbAnalyse);
    SetButtonState();
    try {
        UnitTypeNames = ReadUnitTypeNames(FSession.SystemDb);
    } catch (const AppError &failure) {
        ShowSqlFailure(failure);
    }
}

void TFrmAnalyseM::cbAnalyseChange()
{
    // Resetting the combo to -1 keeps the last id, so CurAnalyseId alone does not prove that
    // something is selected; tbtnRefreshClick tests the index as well.
    if (cbAnalyse->currentIndex() >= 0)
        CurAnalyseId = cbAnalyse->currentData().toString();
}

void TFrmAnalyseM::tbtnRefreshClick()
{
    if (cbAnalyse->currentIndex() < 0 || cbAnalyse->findText(cbAnalyse->currentText().trimmed()) < 0) {
        ShowInfo(kNothingChosen);
        return;
    }
    // The window takes no input while the chart is read and drawn. Button states set in between
    // are remembered and show once the window is enabled again.
    setEnabled(false);
    DrawChart();
    SetButtonState();
    setEnabled(true);
}

void TFrmAnalyseM::tBtnAnalyseClick()
{
    // Calling an empty std::function would throw, so an unset wizard simply does nothing.
    if (!ShowAnalyseGuide)
        return;
    const TAnalyseGuideResult result = ShowAnalyseGuide(cbAnalyse->currentIndex());
    // The reload drops the selection, which is why the index was passed to the wizard first and
    // the new entry is looked up by name below.
    LoadAnalyseList(cbAnalyse);
    if (!result.Ok) {
        ClearChart();
        SetButtonState();
        return;
    }
    const int item = cbAnalyse->findText(result.Name);
    bool drawn = false;
    // Only a definition the wizard wrote is drawn (and, if temporary, removed).
    if (item >= 0 && result.Id > 0) {
        cbAnalyse->setCurrentIndex(item);
        // Selecting the item has already set CurAnalyseId through cbAnalyseChange. It is set again
        // from the wizard's id because findText returns the first match, which may be another
        // analysis of the same name.
        CurAnalyseId = QString::number(result.Id);
        drawn = DrawChart();
    }
    if (!result.Temporary || result.Id <= 0) {
        SetButtonState();
        return;
    }
    // A definition saved only for this drawing never outlives it.
    try {
        DeleteAnalyse(FSession.SystemDb, result.Id);
    } catch (const AppError &failure) {
        ShowSqlFailure(failure);
    }
    LoadAnalyseList(cbAnalyse);
    // The drawing stays on screen though its definition is gone.
    const bool hasPoints = drawn && !AnalyseSeries.isEmpty() && AnalyseSeries.first()->count() > 0;
    // SetButtonState would switch these off, because the reload has left the combo without a
    // selection; the states are therefore taken from the drawing itself.
    for (QToolButton *button : {tBtnExport, sbLeft, sbRight})
        button->setEnabled(hasPoints);
}

// The optionals carry the cause out of the progress scope: a refusal is shown as information, an
// AppError as a database failure. Either way ShowChart is not reached and false is returned.
bool TFrmAnalyseM::DrawChart()
{
    TAnalyseChartData chart;
    std::optional<QString> refusal;
    std::optional<AppError> failure;
    {
        // Only the reading waits under the box; why it failed is told once
        // the box is gone, where its OK can be reached.
        TProgressGuard progress(kDrawing);
        try {
            chart = BuildAnalyseChart(FSession, CurAnalyseId.toInt(), UnitTypeNames);
        } catch (const TAnalyseRefusal &error) {
            refusal = error.message();
        } catch (const AppError &error) {
            failure = error;
        }
    }
    if (refusal) {
        ShowInfo(*refusal);
        return false;
    }
    if (failure) {
        ShowSqlFailure(*failure);
        return false;
    }
    {
        TProgressGuard progress(kDrawing);
        ShowChart(chart);
    }
    return true;
}

void TFrmAnalyseM::ClearChart()
{
    QChart *chart = ChartAnalyse->chart();
    chart->removeAllSeries();
    // A removed axis is the caller's again.
    for (QAbstractAxis *axis : chart->axes()) {
        chart->removeAxis(axis);
        const std::unique_ptr<QAbstractAxis> removed(axis);
    }
    chart->setTitle(QString());
    chart->legend()->hide();
    // The bar sets were deleted together with their series above, so these pointers are stale and
    // have to go in the same call.
    AnalyseSeries.clear();
    FChart = {};
    FFirstPoint = 0;
}

void TFrmAnalyseM::ShowChart(const TAnalyseChartData &data)
{
    // Clearing first also sets FFirstPoint back to 0. The argument must not be FChart itself,
    // since that is emptied before the copy is made.
    ClearChart();
    FChart = data;
    QChart *chart = ChartAnalyse->chart();
    chart->setTitle(data.Title);
    auto *bars = new QBarSeries;
    bars->setLabelsVisible(true);
    bars->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
    for (const TChartSeries &series : data.Series) {
        auto *set = new QBarSet(series.Title);
        for (double value : series.Values)
            set->append(value);
        bars->append(set);
        AnalyseSeries << set;
    }
    chart->addSeries(bars);

    // The category axis takes each label once; units of one name still need
    // a place of their own.
    QStringList categories;
    for (const QString &label : data.Categories) {
        // Repeated labels get zero-width spaces until they are unique: three units named A become
        // A, A plus one and A plus two, which look alike. Without this the axis would drop the
        // repeats and later bars would stand over the wrong names.
        QString shown = label;
        while (categories.contains(shown))
            shown += QChar(0x200B);
        categories << shown;
    }
    auto *axisX = new QBarCategoryAxis;
    axisX->append(categories);
    chart->addAxis(axisX, Qt::AlignBottom);
    // A series can be attached only to an axis that its chart already holds, hence addSeries and
    // addAxis before this.
    bars->attachAxis(axisX);
    auto *axisY = new QValueAxis;
    axisY->setLabelFormat(QStringLiteral("%.2f"));
    chart->addAxis(axisY, Qt::AlignLeft);
    bars->attachAxis(axisY);
    double low = 0;
    double high = 0;
    for (const TChartSeries &series : data.Series)
        for (double value : series.Values) {
            low = qMin(low, value);
            high = qMax(high, value);
        }
    // Both bounds start at 0, so the zero line is in range. Values 10 to 50 give 0 to 55, values
    // -5 to -2 give -5 to 0, and all zeros give 0 to 1 instead of an empty range.
    axisY->setRange(low, high > low ? high * 1.1 : low + 1);
    chart->legend()->setVisible(true);
    chart->legend()->setAlignment(Qt::AlignRight);
    ShowPage();
}

void TFrmAnalyseM::ShowPage()
{
    auto *axisX = ChartAnalyse->chart()->axes(Qt::Horizontal).isEmpty()
                      ? nullptr
                      : qobject_cast<QBarCategoryAxis *>(ChartAnalyse->chart()->axes(Qt::Horizontal).first());
    if (!axisX || axisX->count() == 0)
        return;
    // With 10 categories, 6 to a page and a first point of 4, the last index is min(10, 10) - 1 =
    // 9. A page size of 0 or less shows everything from the first point on.
    const int last = FChart.PointsPerPage > 0 ? qMin(FFirstPoint + FChart.PointsPerPage, axisX->count()) - 1
                                              : axisX->count() - 1;
    // The range is given by label, not by index, so it relies on the unique labels made in
    // ShowChart.
    axisX->setRange(axisX->at(FFirstPoint), axisX->at(last));
}

void TFrmAnalyseM::SetButtonState()
{
    const bool hasPoints =
        cbAnalyse->currentIndex() >= 0 && !AnalyseSeries.isEmpty() && AnalyseSeries.first()->count() > 0;
    for (QToolButton *button : {tBtnExport, sbLeft, sbRight})
        button->setEnabled(hasPoints);
}

void TFrmAnalyseM::sbLeftClick()
{
    if (FFirstPoint - kPageStep < 0)
        return;
    FFirstPoint -= kPageStep;
    ShowPage();
}

void TFrmAnalyseM::sbRightClick()
{
    // With 10 categories the first point goes 0, 4, 8 and stops there, since 12 would lie past the
    // end and ShowPage would ask for a missing label.
    if (FFirstPoint + kPageStep >= FChart.Categories.size())
        return;
    FFirstPoint += kPageStep;
    ShowPage();
}

void TFrmAnalyseM::tBtnExportClick()
{
    if (FChart.Categories.isEmpty())
        return;
    // The proposal names a file in the folder the dialog shows, nothing more.
    QString proposed = FChart.Title.section(u'\n', 0, 0).trimmed();
    // Slashes would be read as folder separators: a title 2023/2024 is proposed as 2023-2024.
    proposed.replace(u'/', u'-').replace(u'\\', u'-');
    const QString file = AskExcelExportFile(this, proposed);
    if (file.isEmpty())
        return;
    if (QFileInfo::exists(file) &&
        !AskYesNo(QStringLiteral("该文件已经存在,是否覆盖？"), QStringLiteral("提示")))
        return;
    try {
        // Declared inside the try block so that it is gone before the handler shows the error.
        TProgressGuard progress(QStringLiteral("正在导出图表......"));
        // The export uses the drawn data, not the combo, so a chart whose definition was deleted
        // can still be exported.
        ExportAnalyseChart(FChart, file);
    } catch (const AppError &failure) {
        ShowError(failure.message());
        return;
    }
    ShowInfo(QStringLiteral("图表导出结束！"));
}
