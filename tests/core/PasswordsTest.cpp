#include "core/Passwords.h"
#include "core/AppSvr.h"
#include "core/Cipher.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

namespace
{
QString userId(const QString &name)
{
    return AppSvr.GetValue(QStringLiteral("select ID from Users where Name=?"), {name}, kSysConn).toString();
}

QString storedPass(const QString &id)
{
    return AppSvr.GetValue(QStringLiteral("select Pass from Users where ID=?"), {id}, kSysConn).toString();
}
} // namespace

TEST(Passwords, ShippedUsersHaveNoPassword)
{
    TestHome home;
    const QString admin = userId(QStringLiteral("admin"));
    EXPECT_EQ(CheckUserPassword(admin, QString()), PasswordOk);
    // An empty stored password matches only an empty typed one.
    EXPECT_EQ(CheckUserPassword(admin, QStringLiteral("x")), PasswordWrong);
    EXPECT_EQ(CheckUserPassword(QStringLiteral("999"), QString()), PasswordNoUser);
}

TEST(Passwords, SetStoresASaltedHash)
{
    TestHome home;
    const QString user = userId(QStringLiteral("user"));
    ASSERT_TRUE(SetUserPassword(user, QStringLiteral("O'Neil 密码")));
    const QString stored = storedPass(user);
    EXPECT_TRUE(IsPasswordHash(stored));
    EXPECT_FALSE(stored.contains(QStringLiteral("O'Neil")));
    EXPECT_EQ(CheckUserPassword(user, QStringLiteral("O'Neil 密码")), PasswordOk);
    EXPECT_EQ(CheckUserPassword(user, QStringLiteral("o'neil 密码")), PasswordWrong);
    EXPECT_NE(HashPassword(QStringLiteral("a")), HashPassword(QStringLiteral("a")));
    EXPECT_FALSE(SetUserPassword(QStringLiteral("999"), QStringLiteral("x")));
    ASSERT_TRUE(SetUserPassword(user, QString()));
    EXPECT_EQ(storedPass(user), QString());
}

TEST(Passwords, ScrambledValueIsAcceptedOnceAndReplacedByAHash)
{
    TestHome home;
    const QString admin = userId(QStringLiteral("admin"));
    AppSvr.ExecSQL(QStringLiteral("update Users set Pass=? where ID=?"),
                   {ScrambleText(QStringLiteral("secret")), admin}, kSysConn);
    EXPECT_EQ(CheckUserPassword(admin, QStringLiteral("wrong")), PasswordWrong);
    EXPECT_FALSE(IsPasswordHash(storedPass(admin)));
    EXPECT_EQ(CheckUserPassword(admin, QStringLiteral("secret")), PasswordOk);
    EXPECT_TRUE(IsPasswordHash(storedPass(admin)));
    EXPECT_EQ(CheckUserPassword(admin, QStringLiteral("secret")), PasswordOk);
}

TEST(Passwords, StoredValueThatDoesNotDecipherNeverMatches)
{
    TestHome home;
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
