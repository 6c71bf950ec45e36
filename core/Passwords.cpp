/*
 * Checks and stores user passwords, which come in three stored forms: empty for no password, an
 * Argon2 hash, and an older scrambled value. A match against a scrambled value sets upgrade, and
 * the caller then hands the password to KeepUpgradedPassword, which replaces the stored value
 * through SetUserPassword.
 */
#include "core/Passwords.h"
#include "core/Cipher.h"
#include "core/Database.h"
#include "core/Public.h"
#include "platform/AppError.h"
#include "platform/Gbk.h"

#include <sodium.h>

namespace
{
const char kHashPrefix[] = "$argon2";

// sodium_init returns 0 the first time, 1 when already initialised and -1 on failure; the static
// keeps the first answer for the whole run.
bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}
} // namespace

bool IsPasswordHash(const QString &stored)
{
    return stored.startsWith(QLatin1String(kHashPrefix));
}

QString HashPassword(const QString &password)
{
    // An empty result stands for failure as well as for an empty password, so callers must tell
    // the two apart.
    if (password.isEmpty() || !sodiumReady())
        return QString();
    const QByteArray plain = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    // Interactive limits: a login waits a fraction of a second, not more.
    if (crypto_pwhash_str(out, plain.constData(), plain.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return QString();
    return QString::fromLatin1(out);
}

bool StoredPasswordMatches(const QString &stored, const QString &password, bool *upgrade)
{
    if (upgrade)
        *upgrade = false;
    if (stored.isEmpty())
        return password.isEmpty();
    if (IsPasswordHash(stored)) {
        if (!sodiumReady())
            return false;
        const QByteArray hash = stored.toLatin1();
        const QByteArray plain = password.toUtf8();
        // The hash string carries its own salt and cost limits, so verifying needs no other stored
        // data and hashes made with other limits still match.
        return crypto_pwhash_str_verify(hash.constData(), plain.constData(), plain.size()) == 0;
    }
    // A value scrambled by an older installation.
    UnscrambleStatus status;
    const QByteArray plain = UnscrambleBytes(stored.toLatin1(), ToGbk(CipherKeySetting()), &status);
    if (status != UnscrambleStatus::Ok || FromGbk(plain) != password)
        return false;
    if (upgrade)
        *upgrade = true;
    return true;
}

int CheckUserPassword(TConnection db, const QString &userId, const QString &password)
{
    TAdoQuery query(db);
    query.Open(QStringLiteral("select pass from users where id=?"), {userId.trimmed()});
    if (query.IsEmpty())
        return PasswordNoUser;
    const QString stored = query.Fields(0).toString();
    bool upgrade = false;
    if (!StoredPasswordMatches(stored, password, &upgrade))
        return PasswordWrong;
    if (upgrade)
        KeepUpgradedPassword(db, userId, password);
    return PasswordOk;
}

bool SetUserPassword(TConnection db, const QString &userId, const QString &password)
{
    const QString stored = password.isEmpty() ? QString() : HashPassword(password);
    // Without this test a failed hash would be stored as an empty value, which
    // StoredPasswordMatches takes as no password.
    if (!password.isEmpty() && stored.isEmpty())
        return false;
    TTransaction transaction(db);
    db->Exec(QStringLiteral("update users set pass=? where ID=?"), {stored, userId.trimmed()});
    // No row means no such user: it leaves without Commit and the caller gets false rather than a
    // silent success.
    if (db->RowsAffected() == 0)
        return false;
    transaction.Commit();
    return true;
}

void KeepUpgradedPassword(TConnection db, const QString &userId, const QString &password)
{
    // The scrambled value still opens the account: a failed upgrade is
    // tried again at the next check, and the check itself stands.
    try {
        SetUserPassword(db, userId, password);
    } catch (const AppError &) {
    }
}
