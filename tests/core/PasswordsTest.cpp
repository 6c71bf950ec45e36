/*
 * Covers how user passwords are checked and stored in the Users table. SetUserPassword writes a
 * salted hash, or an empty text for an empty password, and CheckUserPassword compares a typed text
 * with what is stored. Values in the older scrambled form are still accepted, and the first
 * successful check replaces them by a hash.
 */
#include "core/Passwords.h"
#include "core/Cipher.h"
#include "core/Database.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

namespace
{
QString userId(const TestHome &home, const QString &name)
{
    return home.session()
        .SystemDb->Value(QStringLiteral("select ID from Users where Name=?"), {name})
        .toString();
}

// Reads the column directly, so the tests see the stored form and not just the answer of a check.
QString storedPass(const TestHome &home, const QString &id)
{
    return home.session()
        .SystemDb->Value(QStringLiteral("select Pass from Users where ID=?"), {id})
        .toString();
}
} // namespace

TEST(Passwords, ShippedUsersHaveNoPassword)
{
    TestHome home;
    const QString admin = userId(home, QStringLiteral("admin"));
    EXPECT_EQ(CheckUserPassword(home.session().SystemDb, admin, QString()), PasswordOk);
    // An empty stored password matches only an empty typed one.
    EXPECT_EQ(CheckUserPassword(home.session().SystemDb, admin, QStringLiteral("x")), PasswordWrong);
    // An unknown id has an answer of its own, even with an empty password, which would otherwise
    // match.
    EXPECT_EQ(CheckUserPassword(home.session().SystemDb, QStringLiteral("999"), QString()), PasswordNoUser);
}

TEST(Passwords, SetStoresASaltedHash)
{
    TestHome home;
    const QString user = userId(home, QStringLiteral("user"));
    // The quote and the Chinese characters show that the text reaches the hash whole.
    ASSERT_TRUE(SetUserPassword(home.session().SystemDb, user, QStringLiteral("O'Neil 密码")));
    const QString stored = storedPass(home, user);
    EXPECT_TRUE(IsPasswordHash(stored));
    EXPECT_FALSE(stored.contains(QStringLiteral("O'Neil")));
    EXPECT_EQ(CheckUserPassword(home.session().SystemDb, user, QStringLiteral("O'Neil 密码")), PasswordOk);
    EXPECT_EQ(CheckUserPassword(home.session().SystemDb, user, QStringLiteral("o'neil 密码")), PasswordWrong);
    // Each hash gets its own salt, so equal passwords give different texts and cannot be compared
    // as strings.
    EXPECT_NE(HashPassword(QStringLiteral("a")), HashPassword(QStringLiteral("a")));
    EXPECT_FALSE(SetUserPassword(home.session().SystemDb, QStringLiteral("999"), QStringLiteral("x")));
    // Clearing a password stores an empty text, not the hash of one.
    ASSERT_TRUE(SetUserPassword(home.session().SystemDb, user, QString()));
    EXPECT_EQ(storedPass(home, user), QString());
}

TEST(Passwords, ScrambledValueIsAcceptedOnceAndReplacedByAHash)
{
    TestHome home;
    const QString admin = userId(home, QStringLiteral("admin"));
    // Written straight into the table, because SetUserPassword would store a hash.
    home.session().SystemDb->Exec(QStringLiteral("update Users set Pass=? where ID=?"),
                                  {ScrambleText(QStringLiteral("secret")), admin});
    EXPECT_EQ(CheckUserPassword(home.session().SystemDb, admin, QStringLiteral("wrong")), PasswordWrong);
    // A wrong password must leave the scrambled value alone; only a match may convert it.
    EXPECT_FALSE(IsPasswordHash(storedPass(home, admin)));
    EXPECT_EQ(CheckUserPassword(home.session().SystemDb, admin, QStringLiteral("secret")), PasswordOk);
    EXPECT_TRUE(IsPasswordHash(storedPass(home, admin)));
    // This check runs against the new hash, proving that the conversion kept the same password.
    EXPECT_EQ(CheckUserPassword(home.session().SystemDb, admin, QStringLiteral("secret")), PasswordOk);
}

TEST(Passwords, StoredValueThatDoesNotDecipherNeverMatches)
{
    TestHome home;
    // Damaged values must match nothing, least of all an empty password, which is what a failed
    // deciphering could be mistaken for.
    const struct {
        const char *stored;
        const char *typed;
    } cases[] = {{"zz", ""},
                 {"zz", "zz"},
                 {"10zz", ""},
                 {"$argon2id$garbage", ""},
                 {"$argon2id$garbage", "x"},
                 // Odd lengths are damaged: read pair by pair they would give "1" and "".
                 {"1F4", "1"},
                 {"1F4", ""},
                 {"5", ""}};
    for (const auto &c : cases)
        EXPECT_FALSE(StoredPasswordMatches(QString::fromUtf8(c.stored), QString::fromUtf8(c.typed)))
            << c.stored;
    // The scrambled empty password (two digits) is the empty password.
    EXPECT_TRUE(StoredPasswordMatches(ScrambleText(QString()), QString()));
}
