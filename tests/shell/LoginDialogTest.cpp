/*
 * Drives the login dialog with clicks and keys against a prepared program folder: refused and
 * accepted logins, creating a year, focus and tab order, the choice of budget type, and the
 * banner. The tests open the dialog through open(), which prepares and activates it, and the login
 * tests enter their data with fill(). Results are read from the recorded messages, the dialog's
 * session, the files on disk and the ini settings. Those settings are read while the dialog opens,
 * so a test has to write them before calling open().
 */
#include "app/UntLogin.h"
#include "core/Database.h"
#include "core/Passwords.h"
#include "core/Public.h"
#include "tests/support/TestHome.h"

#include <QComboBox>
#include <QDate>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace
{
// A program folder with the years 2007 (kept from an earlier version) and
// 2026, and "user" holding the password "Secret".
class LoginDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A year below the 2008 limit, so that it can be picked from the list and then refused.
        home.createYear(2007);
        home.createYear(2026);
        const TConnection db = home.session().SystemDb;
        const QString userId = db->Value("select id from users where Name='user'").toString();
        ASSERT_TRUE(SetUserPassword(db, userId, "Secret"));
        db->Exec("insert into users(Name, Pass, User_identity) values('leaver', '', 'USER')");
        // Drops whatever the preparation reported, so the tests see only messages from the dialog.
        home.messages().clear();
    }

    // Opens the dialog as the main window does and shows it.
    std::unique_ptr<TFrmLogin> open()
    {
        auto dialog = std::make_unique<TFrmLogin>(home.session(), false);
        EXPECT_TRUE(dialog->FormShow());
        // A user's budget login of a year without templates asks for the
        // year's template pack; these logins have none and cancel the dialog.
        auto *cancelPackDialog = new QTimer(dialog.get());
        // The pack dialog would hold up the login, so a timer looks for it every 10 ms and rejects
        // it. The timer is a child of the login dialog, so the raw pointer it uses cannot outlive
        // that dialog.
        QObject::connect(cancelPackDialog, &QTimer::timeout, dialog.get(), [d = dialog.get()] {
            if (d->dlgOpen1 && d->dlgOpen1->isVisible())
                d->dlgOpen1->reject();
        });
        cancelPackDialog->start(10);
        dialog->show();
        dialog->activateWindow();
        // Keyboard focus is given only within the active window, so the focus checks depend on
        // this wait.
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
        return dialog;
    }

    // Fills the fields as a user does: picks from the lists, types the password.
    static void fill(TFrmLogin &dialog, const QString &user, const QString &password, const QString &year)
    {
        // A text that is not in the list gives index -1, which clears the selection. The cases
        // with an empty user or year rely on this.
        dialog.cmbUser->setCurrentIndex(dialog.cmbUser->findText(user));
        dialog.edtPW->clear();
        QTest::keyClicks(dialog.edtPW, password);
        dialog.CBYear->setCurrentIndex(dialog.CBYear->findText(year));
    }

    TestHome home;
};
} // namespace

TEST_F(LoginDialogTest, RefusalsSayWhyAndPutTheFocusOnTheField)
{
    auto dialog = open();
    // If the name were not listed, fill() would select nothing and the case would test an empty
    // user instead.
    ASSERT_TRUE(dialog->cmbUser->findText("leaver") >= 0);
    // A user removed from the database after the dialog listed it.
    home.session().SystemDb->Exec("delete from users where Name='leaver'");
    // The password is compared with case, and a user who no longer exists gets the same message as
    // a wrong password. The focus is expected on the field that has to be corrected.
    struct Case {
        const char *user, *password, *year;
        QString message;
        QWidget *focus;
    } cases[] = {
        {"", "Secret", "2026", QStringLiteral("登陆用户不能为空，请选择！"), dialog->cmbUser},
        {"user", "Secret", "", QStringLiteral("年度不能为空！"), dialog->CBYear},
        {"user", "Secret", "2007", QStringLiteral("年度不能小于2008！"), dialog->CBYear},
        {"user", "secret", "2026", QStringLiteral("密码错误，请重新输入！"), dialog->edtPW},
        {"user", "", "2026", QStringLiteral("密码错误，请重新输入！"), dialog->edtPW},
        {"leaver", "", "2026", QStringLiteral("密码错误，请重新输入！"), dialog->edtPW},
    };
    for (const Case &c : cases) {
        home.messages().clear();
        fill(*dialog, c.user, c.password, c.year);
        // Moves the focus away from all the fields, so that finding it on the right one afterwards
        // is the work of the refusal.
        dialog->BBtnCancel->setFocus();
        QTest::mouseClick(dialog->BBtnOk, Qt::LeftButton);
        EXPECT_EQ(home.messages().texts(), QStringList{c.message}) << c.user << "/" << c.year;
        EXPECT_EQ(dialog->focusWidget(), c.focus) << c.user << "/" << c.year;
        EXPECT_TRUE(dialog->isVisible());
        // A refused login must leave no user in the session.
        EXPECT_TRUE(dialog->Session().User.Name.isEmpty());
    }

    // The same dialog still accepts a correct login after the six refusals.
    fill(*dialog, "user", "Secret", "2026");
    QTest::mouseClick(dialog->BBtnOk, Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    const TSession &session = dialog->Session();
    EXPECT_EQ(session.User.Name, "user");
    EXPECT_EQ(session.User.Identity, "USER");
    EXPECT_EQ(session.Year, 2026);
    EXPECT_EQ(session.BudgetDbPath, "2026Y_Querrin.mdb");
    EXPECT_EQ(session.CodeLevels, ReadCodeRule(session.SystemDb));
    EXPECT_EQ(session.LoginDate, TodayStr());
    // The name is stored for the next start, where the dialog selects it again.
    EXPECT_EQ(ReadIniString("LastLoadMess", "LastUsers"), "user");
}

TEST_F(LoginDialogTest, EnterInTheYearListLogsIn)
{
    auto dialog = open();
    fill(*dialog, "user", "Secret", "2026");
    QTest::keyClick(dialog->CBYear, Qt::Key_Return);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(LoginDialogTest, YearPanelRefusesYearsOutOfRangeAndDuplicates)
{
    auto dialog = open();
    QTest::mouseClick(dialog->BBtnSet, Qt::LeftButton);
    ASSERT_TRUE(dialog->YearPanelOpen());
    // OK stays disabled while the year panel is open and comes back once the panel closes.
    EXPECT_FALSE(dialog->BBtnOk->isEnabled());
    EXPECT_EQ(dialog->edtYear->value(), QDate::currentDate().year() + 1);

    // Only the arrows change the year: typed digits are ignored.
    dialog->edtYear->setValue(2998);
    QTest::keyClicks(dialog->edtYear, "12");
    EXPECT_EQ(dialog->edtYear->value(), 2998);
    QTest::keyClick(dialog->edtYear, Qt::Key_Up);
    ASSERT_EQ(dialog->edtYear->value(), 2999);

    // 2999 itself is refused, so 2998 is the highest year that can be created, and it is the one
    // used further down.
    struct Case {
        int year;
        QString message;
    } refused[] = {
        {2999, QStringLiteral("年度的数值应该在1900－2999之间，请重新填写！")},
        {2026, QStringLiteral("在当前系统中已经存在【2026】年度，请重新填写要创建的年号！")},
    };
    for (const Case &c : refused) {
        home.messages().clear();
        dialog->edtYear->setValue(c.year);
        QTest::mouseClick(dialog->tBtnYearCreate, Qt::LeftButton);
        EXPECT_EQ(home.messages().texts(), QStringList{c.message});
        EXPECT_TRUE(dialog->YearPanelOpen());
        EXPECT_EQ(dialog->focusWidget(), dialog->edtYear);
    }
    // A refused year must leave no file behind.
    EXPECT_FALSE(QFile::exists(home.file("2999Y_Querrin.mdb")));

    home.messages().clear();
    dialog->edtYear->setValue(2998);
    QTest::mouseClick(dialog->tBtnYearCreate, Qt::LeftButton);
    EXPECT_TRUE(home.messages().texts().isEmpty()) << home.messages().lastText().toStdString();
    EXPECT_FALSE(dialog->YearPanelOpen());
    EXPECT_TRUE(dialog->BBtnOk->isEnabled());
    EXPECT_EQ(dialog->CBYear->currentText(), "2998");
    EXPECT_TRUE(QFile::exists(home.file("2998Y_Querrin.mdb")));
    // The new year is open: a dialog closed now leaves the login on it.
    EXPECT_EQ(dialog->Session().Year, 2998);
    EXPECT_EQ(dialog->Session().BudgetDbPath, "2998Y_Querrin.mdb");

    // 取消 closes the panel without creating anything.
    QTest::mouseClick(dialog->BBtnSet, Qt::LeftButton);
    // 2500 is a valid and unused year, so only the cancelling keeps its file from being created.
    dialog->edtYear->setValue(2500);
    QTest::mouseClick(dialog->tbtnYearCancel, Qt::LeftButton);
    EXPECT_FALSE(dialog->YearPanelOpen());
    EXPECT_FALSE(QFile::exists(home.file("2500Y_Querrin.mdb")));
}

TEST_F(LoginDialogTest, FocusStartsOnTheFirstEmptyFieldAndTabsTopToBottom)
{
    {
        // No remembered user: the user list comes first.
        auto dialog = open();
        EXPECT_EQ(dialog->cmbUser->currentIndex(), -1);
        EXPECT_EQ(QApplication::focusWidget(), dialog->cmbUser);
    }
    // Written after the first dialog has gone and before the next one opens, which then selects
    // this user and starts on the password.
    WriteIniString("LastLoadMess", "LastUsers", "user");
    WriteIniString("LastLoadMess", "LastYear", "2026");
    WriteIniString("LastLoadMess", "LastBudget", "0");
    auto dialog = open();
    EXPECT_EQ(dialog->cmbUser->currentText(), "user");
    EXPECT_EQ(QApplication::focusWidget(), dialog->edtPW);

    // rbnYu stands for both budget buttons: a group of radio buttons is a single tab stop, on the
    // checked one, and the stored "0" checks rbnYu.
    const QList<QWidget *> order = {dialog->cmbUser, dialog->edtPW,  dialog->CBYear,    dialog->rbnYu,
                                    dialog->BBtnSet, dialog->BBtnOk, dialog->BBtnCancel};
    dialog->cmbUser->setFocus();
    for (int i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), order[i]) << "tab " << i;
    }
    // Starts from BBtnCancel, where the forward loop ended, and so expects order[5] down to
    // order[0].
    for (int i = order.size() - 2; i >= 0; --i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), order[i]) << "back tab " << i;
    }
}

TEST_F(LoginDialogTest, BudgetAndFinalAccountsAreOneChoice)
{
    // Only "0" and "1" select a side. An empty or unknown value leaves both buttons off.
    const struct {
        const char *stored;
        bool yu, jue;
    } cases[] = {{"0", true, false}, {"1", false, true}, {"", false, false}, {"x", false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        WriteIniString("LastLoadMess", "LastBudget", c.stored);
        // Opened anew for each case, because the stored choice is applied when the dialog opens.
        auto dialog = open();
        EXPECT_EQ(dialog->rbnYu->isChecked(), c.yu);
        EXPECT_EQ(dialog->rbnJue->isChecked(), c.jue);
        // A click on the side already chosen keeps it; the other side takes over.
        for (QRadioButton *clicked :
             {dialog->rbnJue, dialog->rbnJue, dialog->rbnYu, dialog->rbnYu, dialog->rbnJue}) {
            QTest::mouseClick(clicked, Qt::LeftButton);
            EXPECT_TRUE(clicked->isChecked());
            // The clicks cover a first choice, repeated clicks on either side and changes in both
            // directions; after each one exactly one button is checked.
            EXPECT_NE(dialog->rbnYu->isChecked(), dialog->rbnJue->isChecked());
        }
    }
}

// The banner names the system on two lines, each whole: "住房改革支出" is not
// broken after "支".
TEST_F(LoginDialogTest, BannerLinesFitThePicture)
{
    auto dialog = open();
    for (const char *name : {"lblBannerTitle", "lblBannerSub"}) {
        auto *label = dialog->findChild<QLabel *>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr) << name;
        ASSERT_TRUE(label->isVisible()) << name;
        EXPECT_FALSE(label->wordWrap()) << name;
        // With word wrap off the text is drawn as one line, so it is cut off unless its width fits
        // the label.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width())
            << name;
        EXPECT_LE(label->sizeHint().height(), label->height()) << name;
        // Keeps the text from being made to fit by shrinking it. A font sized in pixels reports -1
        // here and fails as well.
        EXPECT_GE(label->font().pointSize(), 8) << name << " still readable";
    }
}
