#pragma once

#include "core/Outcome.h"
#include "core/Session.h"

#include <QString>

// Commands that change or replace data the whole program relies on check the
// login's identity themselves, menus hidden or not.
bool LoginIs(const TSessionUser &user, const QString &identity); // "ADMIN" or "USER", trimmed, any case
// Not ok, with the refusal for the information box, unless the user logged
// in with identity.
TOutcome RequireIdentity(const TSessionUser &user, const QString &identity);
