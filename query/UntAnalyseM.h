#pragma once

#include "core/Session.h"
#include "core/UntParentshow.h"
#include "query/AnalyseChart.h"
#include "query/AnalyseGuide.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QBarSet;
class QChartView;
class QComboBox;
class QLabel;
class QToolButton;

// 汇总分析: lists the login year's saved analyses and draws the chosen one as
// a bar chart.
class TFrmAnalyseM : public TFrmParentshow
{
    Q_OBJECT
public:
    explicit TFrmAnalyseM(const TSession &session, QWidget *parent = nullptr);
    ~TFrmAnalyseM() override;

    // The analysis wizard, given the index of the window's selected
    // definition; tests put a stand-in in its place.
    std::function<TAnalyseGuideResult(int itemIndex)> ShowAnalyseGuide;

    QToolButton *tbtnRefresh = nullptr;
    QToolButton *tBtnAnalyse = nullptr;
    QToolButton *tBtnExport = nullptr;
    QLabel *Label1 = nullptr;
    QComboBox *cbAnalyse = nullptr;
    QChartView *ChartAnalyse = nullptr;
    QToolButton *sbLeft = nullptr;
    QToolButton *sbRight = nullptr;

    QString CurAnalyseId;
    QStringList UnitTypeNames;
    // The bar sets of the chart on screen, one per series label.
    QList<QBarSet *> AnalyseSeries;
    // What the chart on screen was drawn from.
    TAnalyseChartData FChart;

public slots:
    void FormShow();
    void cbAnalyseChange();
    void tbtnRefreshClick();
    void tBtnAnalyseClick();
    void tBtnExportClick();
    void sbLeftClick();
    void sbRightClick();

public:
    void LoadAnalyseList(QComboBox *combo);
    void SetButtonState();
    // Draws CurAnalyseId; false when it could not (the user has been told
    // why and the chart on screen is left as it was).
    bool DrawChart();

private:
    void ShowChart(const TAnalyseChartData &chart);
    void ClearChart();
    void ShowPage();
    int FFirstPoint = 0;
    TSession FSession; // the login the window analyses for
};
