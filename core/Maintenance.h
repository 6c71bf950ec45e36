#pragma once

#include "core/Outcome.h"

#include <QString>

// Commands that change or replace data the whole program relies on check the
// login's identity themselves, menus hidden or not.
bool LoginIs(const QString &identity); // "ADMIN" or "USER", trimmed, any case
// Not ok, with the refusal for the information box, unless the login has
// identity.
TOutcome RequireIdentity(const QString &identity);
