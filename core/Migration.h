#pragma once

#include "core/Outcome.h"

#include <QString>

class TDatabases;

// Turns the single database of the earlier release (already renamed to
// "2006J_Querrin.mdb") into the current layout: its shared tables move into
// the system database and it becomes the final-accounts database of 2006
// with links to them. The copy and the removal of the legacy tables are one
// transaction; when the copy fails nothing is dropped, the file gets its old
// name back (so the next start tries again) and the outcome carries the
// error for the error box. Ok when the data moved. The file's own schema
// steps (those of the final-accounts file of 2006 included) run when the
// year is opened.
TOutcome MigrateLegacyDb(TDatabases &databases);

// A duty name the legacy data entry produced by mistake: empty, x/X and a
// digit, a leading "-", or four leading characters that read as a number.
bool IsJunkDutyName(const QString &name);
