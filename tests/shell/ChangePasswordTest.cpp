/*
 * Types into the three fields of the password dialog, clicks OK, and judges the outcome by the
 * last message, by whether the dialog is still visible, and by which password the database then
 * accepts. Every test starts with the logged-in user's password set to "Old1", and Fill acts on
 * the dialog that Open created last.
 */
#include "core/Passwords.h"
#include "core/UntChangePW.h"
#include "tests/support/TestHome.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace
{

class ChangePasswordTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home.loginAs("admin");
        userId = home.session().User.Id;
        ASSERT_TRUE(SetUserPassword(home.session().SystemDb, userId, "Old1"));
        Open(userId);
    }
    void Open(const QString &user)
    {
        dialog = std::make_unique<TFrmChangePW>(home.session().SystemDb, user);
        dialog->show();
    }
    void Fill(const QString &old, const QString &fresh, const QString &sure)
    {
        dialog->EdtOld->setText(old);
        dialog->EdtNew->setText(fresh);
        dialog->EdtSure->setText(sure);
        QTest::mouseClick(dialog->BBtnOk, Qt::LeftButton);
    }
    TestHome home;
    QString userId;
    // Declared after home so that it is destroyed first, while the database it was given still
    // exists.
    std::unique_ptr<TFrmChangePW> dialog;
};

TEST_F(ChangePasswordTest, NewPasswordIsStoredWhenConfirmed)
{
    // The confirmation differs only in case, which must be enough to refuse the change and leave
    // the old password stored.
    Fill("Old1", "New2", "new2");
    EXPECT_EQ(home.messages().lastText(), QStringLiteral("请重新确认新口令！"));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(CheckUserPassword(home.session().SystemDb, userId, "Old1"), PasswordOk);

    Fill("Old1", "New2", "New2");
    EXPECT_EQ(home.messages().lastText(), QStringLiteral("口令修改成功！"));
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(CheckUserPassword(home.session().SystemDb, userId, "New2"), PasswordOk);
    EXPECT_EQ(CheckUserPassword(home.session().SystemDb, userId, "Old1"), PasswordWrong);
}

TEST_F(ChangePasswordTest, ThirdWrongOldPasswordClosesTheDialog)
{
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        // Wrong only by its case. Attempts 1 and 2 leave the dialog open and the third closes it.
        Fill("old1", "x", "x");
        EXPECT_EQ(home.messages().lastText(), QStringLiteral("口令错误，请重新输入！"));
        EXPECT_EQ(dialog->isVisible(), attempt < 3);
    }
    EXPECT_EQ(home.messages().texts(MessageKind::Error).size(), 3);
    EXPECT_EQ(CheckUserPassword(home.session().SystemDb, userId, "Old1"), PasswordOk);
}

TEST_F(ChangePasswordTest, CounterStartsAgainWhenShown)
{
    Fill("bad", "x", "x");
    Fill("bad", "x", "x");
    dialog->hide();
    dialog->show();
    // The third wrong entry in all but the first since the dialog was shown again; a counter that
    // kept running would close it here.
    Fill("bad", "x", "x");
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(ChangePasswordTest, UnknownUserIsReported)
{
    Open("9999");
    Fill("Old1", "x", "x");
    EXPECT_EQ(home.messages().lastText(), QStringLiteral("没有此用户！"));
}

} // namespace
