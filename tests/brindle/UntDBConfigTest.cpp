/*
 * Works the database settings dialog with simulated keys and clicks, then checks its widgets, the
 * messages shown and the saved configuration. Each test sets up its BrindleWorld before opening
 * the dialog, because the dialog loads Config.dat from there as it opens. Tests plant that file
 * with SaveConfigFile to steer the opening state, or read it back with LoadConfigFile after a
 * save. Messages are inspected through ScriptedAnswerer, which also supplies queued answers to
 * yes/no questions.
 */
#include "brindle/UntDBConfig.h"
#include "tests/brindle/BrindleFixture.h"

#include "platform/Messages.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace
{
// The dialog as SetCntInfo shows it, kept open so the test can work it.
struct OpenDialog {
    // show returns at once, unlike exec, so the test can go on to send events. Waiting for
    // exposure makes sure the window is on screen before they arrive.
    OpenDialog()
    {
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
    // Clearing first makes the typed text replace the old content instead of being added to it.
    void type(QLineEdit *edit, const QString &text)
    {
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    // Moves one entry per key press, so from 0 to 1 is a single Down. The index must exist in the
    // list: past either end the keys change nothing and the loop would not finish.
    void choose(int index)
    {
        dialog.cbDBType->setFocus();
        while (dialog.cbDBType->currentIndex() < index)
            QTest::keyClick(dialog.cbDBType, Qt::Key_Down);
        while (dialog.cbDBType->currentIndex() > index)
            QTest::keyClick(dialog.cbDBType, Qt::Key_Up);
    }
    void click(QPushButton *button) { QTest::mouseClick(button, Qt::LeftButton); }
    TFrmDBConfig dialog;
};
} // namespace

TEST(DBConfigDialog, OpensOnTheStoredDatabaseType)
{
    BrindleWorld world;
    ScriptedAnswerer answers;
    {
        // The scope destroys this dialog before Config.dat is written, so the next one starts from
        // the new file.
        OpenDialog open;
        EXPECT_EQ(open.dialog.windowTitle(), QStringLiteral("数据库连接信息设置"));
        EXPECT_EQ(open.dialog.cbDBType->currentText(), QStringLiteral("ORACLE"));
        EXPECT_FALSE(open.dialog.pnlServerName->isVisible());
        EXPECT_EQ(open.dialog.height(), 188);
        EXPECT_TRUE(open.dialog.edtDBName->text().isEmpty());
        EXPECT_EQ(open.dialog.edtPassword->echoMode(), QLineEdit::Password);
    }
    const QString config = world.programFile(QStringLiteral("Config.dat"));
    // The last value is the stored type, which runs opposite to the list position: stored 0 is SQL
    // SERVER at index 1, stored 1 is ORACLE at index 0.
    SaveConfigFile(config, {QStringLiteral("srv"), QStringLiteral("db"), QStringLiteral("sa"),
                            QStringLiteral("秘密"), 0});
    {
        OpenDialog open;
        EXPECT_EQ(open.dialog.cbDBType->currentText(), QStringLiteral("SQL SERVER"));
        EXPECT_TRUE(open.dialog.pnlServerName->isVisible());
        // The server name panel accounts for the difference in height, 220 - 188 = 32.
        EXPECT_EQ(open.dialog.height(), 220);
        EXPECT_EQ(open.dialog.edtServerName->text(), QStringLiteral("srv"));
        EXPECT_EQ(open.dialog.edtPassword->text(), QStringLiteral("秘密"));
        // Switching there and back checks that both the panel and the height follow the selection,
        // not just the stored type.
        open.choose(0);
        EXPECT_FALSE(open.dialog.pnlServerName->isVisible());
        EXPECT_EQ(open.dialog.height(), 188);
        open.choose(1);
        EXPECT_EQ(open.dialog.height(), 220);
    }
    // A server name stored with the ORACLE type is still loaded into its field, though the panel
    // holding it is hidden.
    SaveConfigFile(config, {QStringLiteral("hidden"), QStringLiteral("db"), QStringLiteral("sa"), {}, 1});
    OpenDialog open;
    EXPECT_EQ(open.dialog.cbDBType->currentText(), QStringLiteral("ORACLE"));
    EXPECT_FALSE(open.dialog.pnlServerName->isVisible());
    EXPECT_EQ(open.dialog.edtServerName->text(), QStringLiteral("hidden"));
    EXPECT_TRUE(answers.messages().isEmpty());
}

TEST(DBConfigDialog, RefusesIncompleteInputForTestAndSave)
{
    BrindleWorld world;
    ScriptedAnswerer answers;
    OpenDialog open;
    // Index 1 is SQL SERVER, the type for which a server name is required; the first case depends
    // on it.
    open.choose(1);
    open.type(open.dialog.edtDBName, QStringLiteral("db"));
    open.type(open.dialog.edtUserName, QStringLiteral("sa"));
    const struct {
        QLineEdit *blank;
        QString message;
    } cases[] = {
        {open.dialog.edtServerName, QStringLiteral("SQLSERVER数据库连接必须指定服务器名称")},
        {open.dialog.edtDBName, QStringLiteral("请输入正确的数据库名称")},
        {open.dialog.edtUserName, QStringLiteral("请输入正确的用户名称")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        // All three fields are refilled each round, as the previous round left one of them blank.
        // Only the field under test is then wrong, and its three spaces must count as empty.
        open.type(open.dialog.edtServerName, QStringLiteral("srv"));
        open.type(open.dialog.edtDBName, QStringLiteral("db"));
        open.type(open.dialog.edtUserName, QStringLiteral("sa"));
        open.type(c.blank, QStringLiteral("   "));
        for (QPushButton *button : {open.dialog.btnTest, open.dialog.btnOk}) {
            // Clearing before each click makes the size check count this button's messages alone.
            answers.clear();
            open.click(button);
            ASSERT_EQ(answers.messages().size(), 1);
            EXPECT_EQ(answers.messages()[0].kind, MessageKind::Info);
            EXPECT_EQ(answers.lastText(), c.message);
            EXPECT_TRUE(c.blank->hasFocus());
        }
    }
    // After six refused clicks, three cases with two buttons each, the dialog must still be open
    // and nothing written.
    EXPECT_TRUE(open.dialog.isVisible());
    EXPECT_FALSE(QFile::exists(world.programFile(QStringLiteral("Config.dat"))));
}

TEST(DBConfigDialog, TestsTheTypedConnection)
{
    BrindleWorld world;
    ServerDatabase database;
    ScriptedAnswerer answers;
    OpenDialog open;
    // The type is left at ORACLE, so the address goes into the database name field as
    // host:port/database and no server name is needed.
    open.type(open.dialog.edtUserName, database.reader);
    open.type(open.dialog.edtPassword, database.readerPassword);
    open.type(open.dialog.edtDBName, database.cluster.DataSource(database.name));
    open.click(open.dialog.btnTest);
    // Only the password changes between the two clicks, so the second result comes from the
    // refused login.
    open.type(open.dialog.edtPassword, QStringLiteral("wrong"));
    open.click(open.dialog.btnTest);
    ASSERT_EQ(answers.messages().size(), 2);
    EXPECT_EQ(answers.messages()[0].kind, MessageKind::Info);
    EXPECT_EQ(answers.messages()[0].text, QStringLiteral("数据库连接成功！"));
    EXPECT_EQ(answers.messages()[1].kind, MessageKind::Error);
    EXPECT_EQ(answers.messages()[1].caption, QStringLiteral("提示信息"));
    EXPECT_EQ(answers.messages()[1].text, QStringLiteral("数据库连接失败，请检查所指定的连接参数是否正确"));
    // Checked after one success and one failure: neither path may leave an override cursor behind.
    EXPECT_FALSE(QApplication::overrideCursor());
}

TEST(DBConfigDialog, SavesAfterTheQuestion)
{
    BrindleWorld world;
    const QString config = world.programFile(QStringLiteral("Config.dat"));
    ScriptedAnswerer answers;
    OpenDialog open;
    // The server name panel is hidden for ORACLE, yet the text must still reach the saved file.
    open.type(open.dialog.edtServerName, QStringLiteral("hidden srv"));
    open.type(open.dialog.edtDBName, QStringLiteral("orcl"));
    open.type(open.dialog.edtUserName, QStringLiteral("scott"));
    open.type(open.dialog.edtPassword, QStringLiteral("t;ger"));

    // The answer is queued before the click because the question is asked and answered while the
    // click is being handled.
    answers.queueYesNo(false);
    open.click(open.dialog.btnOk);
    EXPECT_EQ(answers.messages().at(0).caption, QStringLiteral("确认信息"));
    EXPECT_EQ(answers.messages().at(0).text, QStringLiteral("确定要保存当前设定吗？"));
    EXPECT_TRUE(open.dialog.isVisible());
    EXPECT_FALSE(QFile::exists(config));

    answers.clear();
    answers.queueYesNo(true);
    open.click(open.dialog.btnOk);
    EXPECT_FALSE(open.dialog.isVisible());
    EXPECT_EQ(open.dialog.result(), QDialog::Accepted);
    EXPECT_EQ(answers.lastText(), QStringLiteral("配置文件保存成功!"));
    const auto saved = LoadConfigFile(config);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->ServerName, QStringLiteral("hidden srv"));
    EXPECT_EQ(saved->DBName, QStringLiteral("orcl"));
    EXPECT_EQ(saved->Password, QStringLiteral("t;ger"));
    // The untouched selection, ORACLE at index 0, is saved as 1.
    EXPECT_EQ(saved->DBType, 1);
    // Checks the raw bytes as well: the type is the last line of the file, and lines end in CR LF.
    EXPECT_TRUE(ReadFileBytes(config).endsWith("\r\n1\r\n"));
}

TEST(DBConfigDialog, AFailedSaveSaysSo)
{
    BrindleWorld world;
    // A folder where the file should go: no rename can replace it.
    QDir(world.program()).mkpath(QStringLiteral("Config.dat"));
    ScriptedAnswerer answers;
    {
        OpenDialog open;
        open.type(open.dialog.edtDBName, QStringLiteral("other"));
        open.type(open.dialog.edtUserName, QStringLiteral("u"));
        open.click(open.dialog.btnOk);
    }
    // The failure must be the last message, whatever was shown before it.
    EXPECT_EQ(answers.messages().last().caption, QStringLiteral("错误提示"));
    EXPECT_EQ(answers.lastText(), QStringLiteral("配置保存失败，请重新设置数据库连接参数"));
    // The folder must survive the attempt; a failed save may not remove what stood in its place.
    EXPECT_TRUE(QFileInfo(world.programFile(QStringLiteral("Config.dat"))).isDir());
}
