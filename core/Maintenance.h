#pragma once

#include <QString>

// Commands that change or replace data the whole program relies on check the
// login's identity themselves, menus hidden or not.
bool LoginIs(const QString &identity); // "ADMIN" or "USER", trimmed, any case
// Shows the refusal and returns false unless the login has identity.
bool RequireIdentity(const QString &identity);
