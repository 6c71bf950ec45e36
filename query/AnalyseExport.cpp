/*
 * Lays a computed chart out as one worksheet and draws a column chart that refers to those cells,
 * so the table has to be written first and the ranges must match where it went. All workbook work
 * happens in the callback given to sheet::WriteXlsxFile. A false return from the callback, or any
 * other failed write, ends as an AppError carrying the reason in why.
 */
#include "query/AnalyseExport.h"

#include "platform/AppError.h"
#include "platform/sheet/SheetXlsx.h"

#include <xlsxwriter.h>

namespace
{
// Column letters of a sheet column counted from 0, without "$".
QByteArray ColumnName(int column)
{
    // LXW_MAX_COL_NAME_LENGTH leaves room for the longest column name and its terminating zero.
    // Column 1 gives "B", column 26 gives "AA".
    char name[LXW_MAX_COL_NAME_LENGTH] = {};
    lxw_col_to_name(name, lxw_col_t(column), 0);
    return QByteArray(name);
}

// A chart of 600 by 300 points whose corner lies 100 points right of and
// below A1, at the 96 pixels an inch of a default chart's 480 by 288.
constexpr double kPixelsPerPoint = 96.0 / 72.0;
} // namespace

void ExportAnalyseChart(const TAnalyseChartData &chart, const QString &fileName)
{
    const int points = chart.Categories.size();
    QString why;
    const bool written = sheet::WriteXlsxFile(
        fileName,
        [&](lxw_workbook *book) {
            lxw_worksheet *sheet = workbook_add_worksheet(book, "Sheet1");
            if (!sheet)
                return false;
            for (int k = 0; k < chart.Series.size(); ++k)
                worksheet_write_string(sheet, 0, lxw_col_t(k + 1), chart.Series[k].Title.toUtf8().constData(),
                                       nullptr);
            for (int j = 0; j < points; ++j) {
                worksheet_write_string(sheet, lxw_row_t(j + 1), 0, chart.Categories[j].toUtf8().constData(),
                                       nullptr);
                // Values.value(j) yields 0 when a series is shorter than the category list, so its
                // missing points are written as zeros.
                for (int k = 0; k < chart.Series.size(); ++k)
                    worksheet_write_number(sheet, lxw_row_t(j + 1), lxw_col_t(k + 1),
                                           chart.Series[k].Values.value(j), nullptr);
            }
            lxw_chart *columns = workbook_add_chart(book, LXW_CHART_COLUMN);
            if (!columns)
                return false;
            // Data starts in sheet row 2, below the titles: 3 points end in row 4, giving A2:A4.
            const QByteArray lastRow = QByteArray::number(points + 1);
            const QByteArray labels = "=Sheet1!$A$2:$A$" + lastRow;
            for (int k = 0; k < chart.Series.size(); ++k) {
                const QByteArray column = ColumnName(k + 1);
                const QByteArray values = "=Sheet1!$" + column + "$2:$" + column + "$" + lastRow;
                lxw_chart_series *series = chart_add_series(columns, labels.constData(), values.constData());
                if (!series)
                    return false;
                // The name is a reference to the title cell, not a copy, so editing that cell in
                // Excel renames the series.
                chart_series_set_name(series, QByteArray("=Sheet1!$" + column + "$1").constData());
            }
            const QByteArray title = chart.Title.section(u'\n', 0, 0).trimmed().toUtf8();
            if (!title.isEmpty())
                chart_title_set_name(columns, title.constData());
            lxw_chart_options place = {};
            // The offset is truncated from 133.33 to 133 pixels. The scales come out as 800/480,
            // about 1.67, and 400/288, about 1.39.
            place.x_offset = int32_t(100 * kPixelsPerPoint);
            place.y_offset = int32_t(100 * kPixelsPerPoint);
            place.x_scale = 600 * kPixelsPerPoint / 480;
            place.y_scale = 300 * kPixelsPerPoint / 288;
            return worksheet_insert_chart_opt(sheet, 0, 0, columns, &place) == LXW_NO_ERROR;
        },
        &why);
    if (!written)
        throw AppError(QStringLiteral("图表导出失败！") + why);
}
