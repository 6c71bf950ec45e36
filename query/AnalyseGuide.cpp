#include "query/AnalyseGuide.h"

#include "core/AppSvr.h"
#include "core/Vocabulary.h"
#include "platform/AppError.h"
#include "query/AnalyseChart.h"

#include <QDate>

namespace
{
const QString kUnits = QStringLiteral("预算单位");

QString NoData(int year, const QString &what)
{
    return QStringLiteral("当前系统%1年%2无数据，不能进行汇总分析，请调整！").arg(year).arg(what);
}

// Both yearly databases of a year must open for a chart over 预算/决算.
std::optional<QString> CheckBothDatabases(int year)
{
    for (int budgetType : {1, 2}) {
        try {
            OpenYearDatabase(year, budgetType);
        } catch (const AppError &) {
            return NoData(year, BudgetTypeNames().value(budgetType - 1));
        }
    }
    return std::nullopt;
}

struct TRange {
    QString Start, End;
};

// The year range of whichever axis is 年度.
std::optional<TRange> YearAxisRange(const TStepOne &step)
{
    if (step.XText.trimmed() == AxisYearText())
        return TRange{step.XStart, step.XEnd};
    if (step.SeriesText.trimmed() == AxisYearText())
        return TRange{step.SeriesStart, step.SeriesEnd};
    return std::nullopt;
}

bool HasBudgetTypeAxis(const TStepOne &step)
{
    return step.XText.trimmed() == AxisBudgetTypeText() || step.SeriesText.trimmed() == AxisBudgetTypeText();
}
} // namespace

QString AxisYearText()
{
    return AnalyseAxisFields()[0].Caption;
}

QString AxisBudgetTypeText()
{
    return AnalyseAxisFields()[1].Caption;
}

QString AxisDimension(const QString &axisText)
{
    return axisText.section(u'-', 0, 0);
}

QStringList AxisItems(bool forSeries, const QString &otherText, const QString &codeLevels)
{
    const QString other = otherText.trimmed();
    const QString otherDimension = AxisDimension(other);
    QStringList items;
    const bool unitsOnX = forSeries && other.startsWith(kUnits);
    for (const TCaptionField &axis : AnalyseAxisFields()) {
        if (axis.Caption == kUnits || axis.Caption == other || axis.Caption == otherDimension)
            continue;
        if (unitsOnX && (axis.Caption == AxisYearText() || axis.Caption == AxisBudgetTypeText()))
            continue;
        items << axis.Caption;
    }
    if (!forSeries && other != AxisYearText() && other != AxisBudgetTypeText()) {
        const int levels = std::min<int>(int(codeLevels.size()), int(LevelNames().size()) - 1);
        for (int level = 0; level <= levels; ++level)
            items << kUnits + u'-' + LevelNames()[size_t(level)];
    }
    return items;
}

TYearSpan YearSpan()
{
    const QVariant first = AppSvr.GetValue(QStringLiteral("select Min(CurYear) from Years"), {}, kSysConn);
    const QVariant last = AppSvr.GetValue(QStringLiteral("select Max(CurYear) from Years"), {}, kSysConn);
    const int thisYear = QDate::currentDate().year();
    return {first.isNull() ? thisYear : first.toInt(), last.isNull() ? thisYear : last.toInt()};
}

std::optional<QString> CheckStepOne(const TStepOne &step, int loginYear)
{
    const QString name = step.Name.trimmed();
    if (name.isEmpty())
        return QStringLiteral("数据分析名称不能为空，请调整！");
    if (step.Name.toUcs4().size() > 100)
        return QStringLiteral("数据分析名称不能超过100个字，请调整！");
    if (step.XText.trimmed().isEmpty())
        return QStringLiteral("分类(X)轴不能为空，请调整！");
    if (step.SeriesText.trimmed().isEmpty())
        return QStringLiteral("系列不能为空，请调整！");

    QList<TRange> shown;
    if (step.XText.trimmed() == AxisYearText())
        shown << TRange{step.XStart, step.XEnd};
    if (step.SeriesText.trimmed() == AxisYearText())
        shown << TRange{step.SeriesStart, step.SeriesEnd};
    for (const TRange &range : shown)
        if (range.Start.trimmed().isEmpty() || range.End.trimmed().isEmpty())
            return QStringLiteral("年度范围不能为空，请调整！");
    for (const TRange &range : shown)
        if (range.Start.trimmed().toInt() > range.End.trimmed().toInt())
            return QStringLiteral("年度范围设置错误，请调整！");

    if (const std::optional<TRange> range = YearAxisRange(step)) {
        for (int year = range->Start.trimmed().toInt(); year <= range->End.trimmed().toInt(); ++year) {
            if (AppSvr.OpenCount(QStringLiteral("select * from Years where CurYear=?"), QVariantList{year},
                                 kSysConn) <= 0)
                return NoData(year, QString());
            if (HasBudgetTypeAxis(step))
                if (std::optional<QString> problem = CheckBothDatabases(year))
                    return problem;
        }
        return std::nullopt;
    }
    if (HasBudgetTypeAxis(step))
        return CheckBothDatabases(loginYear);
    return std::nullopt;
}

QList<TValueRowSeed> ValueRowSeeds(const TStepOne &step, int loginYear)
{
    QList<int> years{loginYear};
    if (const std::optional<TRange> range = YearAxisRange(step)) {
        years.clear();
        for (int year = range->Start.trimmed().toInt(); year <= range->End.trimmed().toInt(); ++year)
            years << year;
    }
    QStringList labels{QString()};
    if (HasBudgetTypeAxis(step))
        labels = BudgetTypeNames();
    QList<TValueRowSeed> seeds;
    for (int year : years)
        for (const QString &label : labels)
            seeds << TValueRowSeed{year, label};
    return seeds;
}

QString YearIdText(int year)
{
    const QVariant id =
        AppSvr.GetValue(QStringLiteral("select Id from Years where CurYear=?"), {year}, kSysConn);
    return id.isNull() ? QStringLiteral("0") : id.toString();
}

bool HasYearDatabase(int year, int budgetType)
{
    return AppSvr.OpenCount(QStringLiteral("select * from OperationDatabase where CurYear=? and DataType=?"),
                            QVariantList{year, budgetType}, kSysConn) > 0;
}

std::optional<TChoices> ValueCellChoices(int column, int year, int budgetType, const QString &reportId)
{
    try {
        OpenYearDatabase(year, budgetType);
    } catch (const AppError &) {
        return std::nullopt;
    }
    TChoices choices;
    TAdoQuery q(kTmpConn);
    if (column == 2) {
        q.Open(QStringLiteral("select ID, RepNum, ShowStr from ReportM where RepType=0 order by RepNum"), {});
    } else if (column == 3) {
        q.Open(QStringLiteral("select ID, ColNum, Caption from ReportCol where ReportId=? and IsFiexedCol=0 "
                              "and FieldType in (1,3,4) order by ColNum"),
               {reportId.toInt()});
    } else if (column == 4) {
        q.Open(QStringLiteral(
                   "select RowId, RowNum, ShowStr from ReportFiexedRow where ReportId=? order by RowNum"),
               {reportId.toInt()});
        if (!q.IsEmpty())
            choices.Base = q.Fields(1).toInt();
    } else {
        return choices;
    }
    for (; !q.Eof(); q.Next()) {
        const QString number =
            column == 4 ? QString::number(q.Fields(1).toInt() - choices.Base + 1) : q.Fields(1).toString();
        choices.Items << TChoice{q.Fields(0).toString(), number + u' ' + q.Fields(2).toString()};
    }
    return choices;
}
