#pragma once

// Copying the layout of a template from another year's database (or from
// another template of the same year) onto the template open in the designer.
// The source file is only read: it is attached read-only to the target's
// yearly database for the copy.

#include "core/BudgetType.h"
#include "core/Database.h"

#include <QList>
#include <QString>

struct StyleYear {
    int YearId = 0;
    int Year = 0;
    QString BudgetFile; // relative to the program folder; empty when the year has none
    QString FinalFile;
    QString FileFor(TBudgetType type) const { return type == TBudgetType::Budget ? BudgetFile : FinalFile; }
};
// Years with their database files, from the system database.
QList<StyleYear> LoadStyleYears(TConnection systemDb);

struct StyleSource {
    int Id = 0;
    QString Text; // Caption "-" ShowStr
};
// Templates of kind repType in the yearly file (relative to the program
// folder); the template excludeId is left out (the open one, when the file is
// the login year's). Empty when the file is missing; AppError when it is
// there but cannot be read.
QList<StyleSource> LoadStyleReports(const QString &file, int repType, int excludeId);

// Cells of the source template that hold a formula over other templates.
int CountCrossFormulas(const QString &file, int sourceReportId);

// Replaces every layout row of targetId (in db) by a copy of
// sourceId's in file, re-pointing the copies by column identifier and fixed
// row number; formulas over other templates are dropped and their cells made
// editable; other templates' formulas over the target follow its columns by
// name. One transaction: the first failing statement rolls everything back
// and throws AppError.
void CopyTemplateStyle(TConnection db, const QString &file, int sourceId, int targetId);
