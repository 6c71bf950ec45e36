#pragma once

#include "core/Database.h"

#include <QString>

// Fills the Province table of the system database from the text of
// "Province.txt" (one "code,name" a line; other lines are skipped), all in
// one transaction: a list cut short would pass for the whole one, and no
// later login would fill it again. A code the list holds already is kept.
// Throws AppError with SQLite's reason; nothing is written then.
void FillProvinceTable(TConnection systemDb, const QString &text);
