/*
 * Drives the year window through its buttons and checks what it leaves behind: its session, its
 * fields, the announced signal, the ini entry and the messages. Answers to yes/no questions are
 * queued before the click that asks them, because the click runs the whole switch before it
 * returns.
 */
#include "app/UntYear.h"
#include "core/Public.h"
#include "core/Years.h"
#include "tests/support/TestHome.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace
{

TEST(YearWindow, SwitchesOnlyToAYearWithADatabaseOfTheLoginsBudgetType)
{
    TestHome home;
    home.createYear(2026, 0);
    // 2007 gets no budget database, so it is offered in the list but cannot be opened for a budget
    // login.
    ASSERT_TRUE(CreateYearDatabasesFor(home.databases(), 2007, false));
    home.createYear(2027, 0);
    const TOpenedYear current = OpenYearDatabases(home.databases(), 2026);
    ASSERT_TRUE(current);

    TfrmYear form(current.AppliedTo(home.session()));
    QList<TSession> announced;
    QObject::connect(&form, &TfrmYear::YearOpened, [&](const TSession &session) { announced << session; });
    EXPECT_EQ(form.EdtCurYear->text(), QStringLiteral("2026年"));
    // 2007 and 2027; the current year is not offered.
    ASSERT_EQ(form.cbChangeYear->count(), 2);

    form.cbChangeYear->setCurrentIndex(form.cbChangeYear->findText(QStringLiteral("2007年")));
    home.messages().queueYesNo(true);
    QTest::mouseClick(form.tbChangeYear, Qt::LeftButton);
    EXPECT_EQ(home.messages().lastText(), QStringLiteral("2007年业务数据库连接失败！请检查！"));
    // A failed switch leaves the session alone and announces nothing.
    EXPECT_EQ(form.Session().Year, 2026);
    EXPECT_TRUE(announced.isEmpty());

    form.cbChangeYear->setCurrentIndex(form.cbChangeYear->findText(QStringLiteral("2027年")));
    home.messages().queueYesNo(true);
    QTest::mouseClick(form.tbChangeYear, Qt::LeftButton);
    ASSERT_EQ(announced.size(), 1);
    EXPECT_EQ(announced[0].Year, 2027);
    EXPECT_EQ(announced[0].BudgetDbPath, "2027Y_Querrin.mdb");
    EXPECT_EQ(announced[0].BudgetType, TBudgetType::Budget);
    EXPECT_EQ(form.Session().Year, 2027);
    // After a switch the field shows the bare number, without the suffix it had at opening.
    EXPECT_EQ(form.EdtCurYear->text(), "2027");
    EXPECT_EQ(ReadIniString("LastLoadMess", "LastYear"), "2027");
    EXPECT_EQ(form.cbChangeYear->findText(QStringLiteral("2027年")), -1);
}

TEST(YearWindow, CreatingProposesTheNextYearAndRefusesAnExistingOne)
{
    TestHome home;
    home.createYear(2026, 0);
    TfrmYear form(home.session());
    QTest::mouseClick(form.BtnCreateYear, Qt::LeftButton);
    EXPECT_EQ(form.edtYear->value(), 2027);
    // Switching is locked while a year is being entered, and comes back after a successful save.
    EXPECT_FALSE(form.tbChangeYear->isEnabled());

    form.edtYear->setValue(2026);
    QTest::mouseClick(form.BtnSaveYear, Qt::LeftButton);
    EXPECT_EQ(home.messages().lastText(),
              QStringLiteral("在当前系统中已经存在【2026】年度，请重新填写要创建的年度！"));

    form.edtYear->setValue(2027);
    QTest::mouseClick(form.BtnSaveYear, Qt::LeftButton);
    EXPECT_TRUE(YearExists(home.session().SystemDb, 2027));
    // Saving also moves the window's session to the new year.
    EXPECT_EQ(form.Session().Year, 2027);
    EXPECT_EQ(form.Session().YearFolder, "2027/");
    EXPECT_TRUE(form.tbChangeYear->isEnabled());
}

} // namespace
