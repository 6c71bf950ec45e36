#include "../support/TestHome.h"
#include "core/Database.h"
#include "core/FaultInjection.h"
#include "core/Login.h"
#include "core/UntChangePW.h"
#include "core/UntDuty.h"
#include "core/UntSet.h"
#include "core/Years.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>

#include <gtest/gtest.h>

// A read that fails is said as a failure, with SQLite's reason, and never
// taken for an answer (a duplicate name, a used duty, an unknown user, a
// year without files): the window shows it once and nothing is written.
namespace
{
// One box: "sql执行失败！" with SQLite's reason, in its text or as its detail.
bool OnlySqlFailureShown(const ScriptedAnswerer &messages)
{
    if (messages.messages().size() != 1)
        return false;
    const ScriptedAnswerer::Message &shown = messages.messages().first();
    const QString head = QStringLiteral("sql执行失败！");
    return shown.text.startsWith(head) && (shown.text.size() > head.size() + 1 || !shown.reason.isEmpty());
}

int DutyRows(const TestHome &home, const QString &name)
{
    return home.session().SystemDb->Count(QStringLiteral("select * from Duty where D_Name=?"), {name});
}
} // namespace

TEST(ReadFailures, DutyWindowShowsAFailedCheckAndWritesNothing)
{
    TestHome home;
    home.loginAs(QStringLiteral("user"));
    TfrmDuty form(home.session());
    home.messages().clear();
    {
        TStatementFault fault(1, {}, QStringLiteral("select D_Code from Duty"));
        form.edtName->setText(QStringLiteral("巡视员"));
        form.tBtnAdd->click();
        EXPECT_TRUE(fault.Fired());
    }
    EXPECT_TRUE(OnlySqlFailureShown(home.messages())) << home.messages().texts().join('|').toStdString();
    EXPECT_EQ(DutyRows(home, QStringLiteral("巡视员")), 0);

    // Which yearly files might use a duty is not known: it is neither
    // refused as used nor deleted.
    form.tBtnAdd->click();
    ASSERT_EQ(DutyRows(home, QStringLiteral("巡视员")), 1);
    const int row =
        int(form.DBGridEh1->findItems(QStringLiteral("巡视员"), Qt::MatchExactly).value(0)->row());
    home.messages().clear();
    {
        TStatementFault fault(1, {}, QStringLiteral("select DataPath from OperationDatabase"));
        form.DBGridEh1->setCurrentCell(row, 1);
        form.DBGridEh1->selectRow(row);
        form.tBtnDelete->click();
        EXPECT_TRUE(fault.Fired());
    }
    EXPECT_TRUE(OnlySqlFailureShown(home.messages())) << home.messages().texts().join('|').toStdString();
    EXPECT_EQ(DutyRows(home, QStringLiteral("巡视员")), 1);
}

TEST(ReadFailures, OptionsWindowSaysWhyTheCodeRuleIsLocked)
{
    TestHome home;
    home.loginAs(QStringLiteral("admin"));
    home.messages().clear();
    TStatementFault fault(1, {}, QStringLiteral("select count(*) from Unit"));
    TfrmSet form(home.session());
    EXPECT_TRUE(fault.Fired());
    EXPECT_FALSE(form.CodeEditable);
    EXPECT_TRUE(OnlySqlFailureShown(home.messages())) << home.messages().texts().join('|').toStdString();
}

TEST(ReadFailures, PasswordWindowShowsAFailedReadNotAnUnknownUser)
{
    TestHome home;
    home.loginAs(QStringLiteral("admin"));
    const TConnection system = home.session().SystemDb;
    const QString userId = home.session().User.Id;
    const QVariant before = system->Value(QStringLiteral("select pass from Users where ID=?"), {userId});
    TFrmChangePW dialog(system, userId);
    dialog.show();
    dialog.EdtNew->setText(QStringLiteral("New2"));
    dialog.EdtSure->setText(QStringLiteral("New2"));
    home.messages().clear();
    {
        TStatementFault fault(1, {}, QStringLiteral("select pass"));
        dialog.BBtnOk->click();
        EXPECT_TRUE(fault.Fired());
    }
    EXPECT_TRUE(OnlySqlFailureShown(home.messages())) << home.messages().texts().join('|').toStdString();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(system->Value(QStringLiteral("select pass from Users where ID=?"), {userId}), before);
}

// Each statement of the login and of a year's opening, failed in turn.
TEST(ReadFailures, LoginAndYearOpeningStopOnAFailedRead)
{
    TestHome home;
    home.createYear(2006, 1);
    home.createYear(2026);
    struct Case {
        const char *statement;
        bool login; // else the opening of 2006, whose final file is mended first
    } cases[] = {
        {"select id, Name, pass", true},
        {"select id from Years", true},
        {"select DataType, DataPath", true},
        {"select Sys_Value from Options", true},
        {"update ReportForm set EditType=4", false},
    };
    for (const Case &c : cases) {
        TStatementFault fault(1, {}, QString::fromLatin1(c.statement));
        const TOutcome outcome =
            c.login
                ? TOutcome(PerformLogin(home.databases(), {QStringLiteral("admin"), QString(), "2026", true}))
                : TOutcome(OpenYearDatabases(home.databases(), 2006));
        EXPECT_TRUE(fault.Fired()) << c.statement;
        EXPECT_FALSE(outcome) << c.statement;
        ASSERT_EQ(outcome.notices.size(), 1) << c.statement;
        EXPECT_EQ(outcome.notices.first().kind, TNotice::Error) << c.statement;
        EXPECT_TRUE(outcome.notices.first().text.contains(TStatementFault::ErrorText(1))) << c.statement;
    }
    EXPECT_EQ(home.messages().texts(), QStringList());
}
