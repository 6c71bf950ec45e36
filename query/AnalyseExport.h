#pragma once

#include "query/AnalyseChart.h"

#include <QString>

// Writes a drawn analysis into an Excel workbook: the series titles in row 1
// from column B, each point's label in column A and its values beside it, and
// a clustered column chart of that table titled with the first line of the
// chart's title. The old file stays when the export fails (AppError).
void ExportAnalyseChart(const TAnalyseChartData &chart, const QString &fileName);
