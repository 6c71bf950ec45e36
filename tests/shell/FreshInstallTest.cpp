/*
 * Starts the program on a home that has not been connected to a database, logs in for final
 * accounts, and follows the province list from the system database through the yearly file to the
 * combo box of the unit registry.
 */
#include "ShellFixture.h"

#include "core/Database.h"
#include "units/UntUnit.h"

#include <QComboBox>
#include <QDate>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace
{

// A final-accounts unit needs a province; on a fresh installation the list
// comes with the shipped files, so the first login neither complains nor
// leaves the registry without provinces.
TEST(FreshInstall, FinalAccountsLoginFindsTheShippedProvinces)
{
    // Declared before home and result, so its destructor runs after theirs.
    LoginRunnerReset reset;
    TestHome::Options options;
    options.connect = false;
    TestHome home(options);
    QTemporaryDir lockDir;
    // Taken from today's date, and used again below to build the name of the yearly file.
    const QString next = QString::number(QDate::currentDate().year() + 1);
    TStartupResult result = StartProgram(home, lockDir, [&](TFrmLogin &dialog) {
        // Final accounts must be chosen before LogIn submits the dialog, since the session's
        // budget type follows from it.
        dialog.rbnJue->setChecked(true);
        return LogIn(dialog, "user", next);
    });
    ASSERT_NE(result.MainWindow, nullptr);
    TFrmMain &main = *result.MainWindow;
    EXPECT_EQ(main.FSession.BudgetType, TBudgetType::FinalAccounts);
    EXPECT_FALSE(home.messages().contains(QStringLiteral("省份文件不存在！")))
        << home.messages().texts().join("|").toStdString();
    const TConnection db = main.FSession.SystemDb;
    EXPECT_EQ(db->Count("select * from Province"), 31);
    EXPECT_EQ(db->Value("select ProName from Province where ProCode='110000'").toString(),
              QStringLiteral("北京市"));
    EXPECT_TRUE(main.FSession.Databases->HasProvinceTable(home.file(next + "J_Querrin.mdb")));

    QTest::mouseClick(main.ToolButton("tBtnRecieveStyle"), Qt::LeftButton);
    auto *registry = qobject_cast<TfrmUnit *>(CurrentChildForm());
    ASSERT_NE(registry, nullptr);
    // The same number as the table's rows, so the list has no blank or repeated entry on top of
    // the provinces.
    EXPECT_EQ(registry->cbProvince->count(), 31);
    EXPECT_NE(registry->cbProvince->findText(QStringLiteral("北京市")), -1);
    main.CloseCurrentChild();
    main.hide();
}

} // namespace
