#pragma once

#include "core/Database.h"

#include <QString>

// User passwords. Stored as salted slow hashes; a scrambled value left by an
// older database is checked with the cipher once and replaced by a hash.

enum PasswordCheck : int { PasswordOk = 1, PasswordWrong = 2, PasswordNoUser = 3 };

// 1 correct, 2 wrong, 3 no such user (users on db, the system database). An
// empty stored password matches only an empty typed one. Throws AppError when
// the user cannot be read.
int CheckUserPassword(TConnection db, const QString &userId, const QString &password);
// Same check for a stored value (upgraded is set when the caller should store
// HashPassword(password) in its place).
bool StoredPasswordMatches(const QString &stored, const QString &password, bool *upgrade = nullptr);
// Stores the hash of the plain password (the empty password is stored empty).
// False when there is no such user or the password cannot be hashed; throws
// AppError when the statement fails.
bool SetUserPassword(TConnection db, const QString &userId, const QString &password);
// Replaces a scrambled stored value that has just matched by its hash; a
// failure leaves the scrambled value, which goes on matching.
void KeepUpgradedPassword(TConnection db, const QString &userId, const QString &password);
QString HashPassword(const QString &password);
bool IsPasswordHash(const QString &stored);
