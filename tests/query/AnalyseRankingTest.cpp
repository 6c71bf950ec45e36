// Budget units ranked by one series member, alone or grouped by the code
// prefix of a level, four to a page.

#include "AnalyseWorld.h"

#include "query/AnalyseChart.h"
#include "query/UntAnalyseM.h"

#include <QBarCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace
{
// Units of 2026 with amounts in row 4 of the budget table rk2026. Unit 300001
// has no first-level unit 300 above it.
class RankingWorld : public AnalyseWorld
{
public:
    // Units 100 and 200 get no amounts of their own, so their group totals can come only from the
    // units whose codes start with theirs. For 100 that is 50 + 70 = 120 inside and 20 outside.
    RankingWorld()
    {
        addUnit(2026, QStringLiteral("100"), QStringLiteral("部委甲"), QStringLiteral("01"), true);
        addUnit(2026, QStringLiteral("200"), QStringLiteral("部委乙"), QStringLiteral("01"), true);
        createTable(home.session().BudgetDb, QStringLiteral("rk2026"));
        const struct {
            const char *code;
            const char *name;
            const char *type;
            bool atBJ;
            double amount;
        } units[] = {
            {"100001", "甲一", "01", true, 50}, {"100002", "甲二", "02", false, 20},
            {"100003", "甲三", "02", true, 70}, {"200001", "乙一", "01", true, 10},
            {"200002", "乙二", "01", true, 90}, {"200003", "乙三", "01", false, 40},
            {"200004", "乙四", "02", true, 60}, {"300001", "丙一", "01", true, 5},
        };
        for (const auto &u : units) {
            const int id = addUnit(2026, QString::fromLatin1(u.code), QString::fromUtf8(u.name),
                                   QString::fromLatin1(u.type), u.atBJ);
            addRow(home.session().BudgetDb, QStringLiteral("rk2026"), id, 4, u.amount);
            // Row 5 holds the complement, for example 950 beside 50, so reading the wrong row
            // would give large values in reversed order.
            addRow(home.session().BudgetDb, QStringLiteral("rk2026"), id, 5, 1000 - u.amount);
        }
    }

    // Level 0 ranks single units and level 1 groups them by the first three digits of the code.
    // Sort type 2 puts the largest first and 1 the smallest, and a topNum of 0 keeps all. The
    // orderValue has to be one of the two member titles of the series axis, since that is the
    // member ranked by.
    TAnalyseDefinition ranking(const QString &name, const QString &series, int level,
                               const QString &orderValue, int sortType, int topNum,
                               QList<TAnalyseCondition> conditions = {}) const
    {
        // Any series other than IsAtBJ gets the unit type titles, so UnitTypeCode is the one other
        // series this helper suits.
        const QStringList seriesAxis =
            series == QLatin1String("IsAtBJ")
                ? QStringList{series, QStringLiteral("京内"), QStringLiteral("京外")}
                : QStringList{series, QStringLiteral("行政单位"), QStringLiteral("事业单位")};
        TAnalyseValueRow value = row(2026, QStringLiteral("1"), std::move(conditions), QStringLiteral("rk"));
        value.SortType = sortType;
        TAnalyseDefinition d =
            definition(name, {QStringLiteral("UnitCode"), QString(), QString()}, seriesAxis, {value});
        d.GatherLevel = level;
        d.TopNum = topNum;
        d.OrderValue = orderValue;
        return d;
    }
};

// Gives the categories as one comma-joined line, then a line for each series. A chart without
// units still gives a line for each: an empty one, then the bare titles.
QStringList Flatten(const TAnalyseChartData &chart)
{
    QStringList out{chart.Categories.join(u',')};
    for (const TChartSeries &series : chart.Series) {
        QStringList values;
        for (double v : series.Values)
            values << QString::number(v);
        out << series.Title + QStringLiteral(": ") + values.join(u' ');
    }
    return out;
}
} // namespace

TEST(AnalyseRanking, UnitsAndGroupsAreRankedByTheChosenMember)
{
    RankingWorld w;
    const QString atBJ = QStringLiteral("IsAtBJ");
    const QString unitType = QStringLiteral("UnitTypeCode");
    const QString inside = QStringLiteral("京内");
    // Units without an amount for the chosen member are left out, so ranking by 京内 lists six of
    // the eight and omits 甲二 and 乙三. The top five then drops 丙一 with 5. At level 1, 乙 sums to 10 +
    // 90 + 60 = 160 inside and 40 outside; the last group has an empty name, hence the trailing
    // comma, because no unit 300 exists to name it.
    const struct {
        TAnalyseDefinition definition;
        QStringList drawn;
    } cases[] = {
        {w.ranking("京内前五", atBJ, 0, inside, 2, 5),
         {"乙二,甲三,乙四,甲一,乙一", "京内: 90 70 60 50 10", "京外: 0 0 0 0 0"}},
        {w.ranking("京内升序全部", atBJ, 0, inside, 1, 0),
         {"丙一,乙一,甲一,乙四,甲三,乙二", "京内: 5 10 50 60 70 90", "京外: 0 0 0 0 0 0"}},
        {w.ranking("一级合计", atBJ, 1, inside, 2, 0),
         {"部委乙,部委甲,", "京内: 160 120 5", "京外: 40 20 0"}},
        {w.ranking("事业单位前二", unitType, 0, QStringLiteral("事业单位"), 2, 2),
         {"甲三,乙四", "行政单位: 0 0", "事业单位: 70 60"}},
        {w.ranking("无单位", atBJ, 0, inside, 2, 0, {AnalyseWorld::condition("UnitCode", 0, "=", "999")}),
         {"", "京内: ", "京外: "}},
        {w.ranking("部委乙以下", atBJ, 0, inside, 2, 0,
                   {AnalyseWorld::condition("UnitCode", 0, "LIKE", "200")}),
         {"乙二,乙四,乙一", "京内: 90 60 10", "京外: 0 0 0"}},
        // The bars of a group cover every unit below it, whatever the conditions.
        {w.ranking("部委甲一级", atBJ, 1, inside, 2, 0,
                   {AnalyseWorld::condition("UnitCode", 0, "=", "100001")}),
         {"部委甲", "京内: 120", "京外: 20"}},
    };
    const QStringList unitTypes = ReadUnitTypeNames(w.sys());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.definition.GatherName.toStdString());
        // The definition is stored first and the chart built from its id, as the builder reads it
        // from the database. Earlier definitions stay there, and the id keeps the cases apart.
        const TAnalyseChartData chart =
            BuildAnalyseChart(w.session(), InsertAnalyse(w.sys(), c.definition), unitTypes);
        EXPECT_EQ(Flatten(chart), c.drawn);
        // The page size is the same for single units, groups and an empty ranking.
        EXPECT_EQ(chart.PointsPerPage, 4);
    }
}

TEST(AnalyseRanking, TheWindowShowsFourUnitsAPage)
{
    RankingWorld w;
    // Ascending with no limit gives six units, which makes one page of four and one of two.
    InsertAnalyse(w.sys(), w.ranking("全部", QStringLiteral("IsAtBJ"), 0, QStringLiteral("京内"), 1, 0));
    InsertAnalyse(w.sys(), w.ranking("无单位", QStringLiteral("IsAtBJ"), 0, QStringLiteral("京内"), 1, 0,
                                     {AnalyseWorld::condition("UnitCode", 0, "=", "999")}));
    TFrmAnalyseM form(w.session());
    form.show();
    // Reads the first and last category in view. The axis is looked up at each call, so the result
    // belongs to the chart on screen at that moment.
    const auto shown = [&form] {
        auto *axis =
            qobject_cast<QBarCategoryAxis *>(form.ChartAnalyse->chart()->axes(Qt::Horizontal).first());
        return axis->min() + QStringLiteral("-") + axis->max();
    };
    // Found by name, so the test does not depend on the order of the list.
    form.cbAnalyse->setCurrentIndex(form.cbAnalyse->findText(QStringLiteral("全部")));
    QTest::mouseClick(form.tbtnRefresh, Qt::LeftButton);
    // The four smallest amounts, 5, 10, 50 and 60, fill the first page; 70 and 90 are left for the
    // second.
    EXPECT_EQ(shown(), QStringLiteral("丙一-乙四"));
    QTest::mouseClick(form.sbRight, Qt::LeftButton);
    EXPECT_EQ(shown(), QStringLiteral("甲三-乙二"));
    QTest::mouseClick(form.sbRight, Qt::LeftButton);
    EXPECT_EQ(shown(), QStringLiteral("甲三-乙二")) << "there is no third page";
    QTest::mouseClick(form.sbLeft, Qt::LeftButton);
    EXPECT_EQ(shown(), QStringLiteral("丙一-乙四"));

    form.cbAnalyse->setCurrentIndex(form.cbAnalyse->findText(QStringLiteral("无单位")));
    QTest::mouseClick(form.tbtnRefresh, Qt::LeftButton);
    // An empty ranking has no page to turn to, so both buttons are off, and it is shown without
    // any message.
    EXPECT_FALSE(form.sbLeft->isEnabled());
    EXPECT_FALSE(form.sbRight->isEnabled());
    EXPECT_TRUE(w.home.messages().texts().isEmpty());
}
