// FTP传输 against a real FTP server: packs uploaded into a folder, an
// existing one replaced only after the user agreed, anonymous and refused
// logins, and the listings of servers with and without machine listings.

#include "tests/exchange/SendServers.h"

#include "exchange/FtpUpload.h"
#include "exchange/UntFTP.h"
#include "platform/Gbk.h"
#include "platform/IniFile.h"
#include "tests/exchange/WindowDriver.h"
#include "tests/support/TestHome.h"
#include "tests/units/WidgetDriver.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeZone>
#include <QToolButton>
#include <QTreeWidget>

namespace
{
// A test's whole surroundings: a program home with the year 2026 and a logged-in user, an FTP
// server serving a temporary folder, and gFtpPort overridden with that server's port. It must
// exist before the window does, since the window is built from home.session() and shows the port
// in a field that cannot be edited.
struct FtpWorld {
    FtpWorld() : server(QStringLiteral("ftp"), root.path()), port(gFtpPort, server.port)
    {
        home.createYear(2026);
        home.loginAs(QStringLiteral("user"));
    }
    // The path is appended as it is, so it must begin with "/": "/上报/x.RAR" becomes that file
    // below the served folder.
    QString remote(const QString &path) const { return root.path() + path; }
    // Read from disk and decoded from GBK on each call, so a check sees what is stored at that
    // moment. The result is the whole text, not a parsed value.
    QString ini() const { return FromGbk(ReadFileBytes(home.file(kIniFileName))); }

    // The order of these members matters, because C++ builds them as declared: the server needs
    // the path of root, and the override needs the port of the running server. They go in reverse,
    // so the override ends before the server, and the server before its folder.
    TestHome home;
    QTemporaryDir root;
    SendServer server;
    PortOverride port;
};

// Finds a top-level row by the exact text of its first column, or gives null, so a test asserts
// the row before relying on it. The tests look it up again for each check instead of keeping the
// pointer over a refresh of the list.
QTreeWidgetItem *Row(QTreeWidget *list, const QString &name)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) == name)
            return list->topLevelItem(i);
    return nullptr;
}

// The answer to the file dialog is arranged before the click, because the click is what opens the
// dialog and the next statement would come too late.
void ChooseFile(TfrmFTP &window, const QString &path)
{
    AcceptFileDialogLater(window.OpenDialogFile, path);
    QTest::mouseClick(window.btnFile, Qt::LeftButton);
}

// Fills the fields and presses the connect button; the port is not among them because its field is
// disabled. Callers read the outcome straight afterwards without waiting, so the click must not
// return before the login has succeeded or failed.
void Login(TfrmFTP &window, const QString &user, const QString &password)
{
    window.edtServer->setText(QStringLiteral("127.0.0.1"));
    window.edtUser->setText(user);
    window.edtPassword->setText(password);
    QTest::mouseClick(window.tBtnTestNet, Qt::LeftButton);
}
} // namespace

TEST(FtpWindow, UploadsPacksIntoTheShownFolderAndReplacesOneOnlyWhenAllowed)
{
    FtpWorld w;
    const QString budgetPack = WriteStylePack(w.home, 1, {QStringLiteral("gz")});
    const QString finalPack = WriteStylePack(w.home, 2, {QStringLiteral("jsgz")});
    const QString budgetName = QFileInfo(budgetPack).fileName();
    // Makes both levels at once. The inner folder is not a file, so the count of files further
    // down does not include it.
    ASSERT_TRUE(QDir(w.root.path()).mkpath(QStringLiteral("上报/旧")));
    WriteFileBytes(w.remote("/上报/" + budgetName), "an older pack");

    TfrmFTP window(w.home.session());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.edtPort->text(), QString::number(w.server.port));
    EXPECT_FALSE(window.edtPort->isEnabled());
    // Uploading becomes possible only through a login: the button is off here and on after the
    // successful one below.
    EXPECT_FALSE(window.tBtnUpLoad->isEnabled());
    Login(window, QStringLiteral("packer"), QStringLiteral("secret"));
    EXPECT_EQ(w.home.messages().lastText(), QStringLiteral("FTP服务器连接成功！"));
    EXPECT_TRUE(window.tBtnUpLoad->isEnabled());
    EXPECT_EQ(window.edtCurrentDir->text(), QStringLiteral("/"));
    ASSERT_TRUE(Row(window.lvFile, QStringLiteral("上报")));
    EXPECT_EQ(Row(window.lvFile, QStringLiteral("上报"))->text(2), QStringLiteral("文件文件夹"));
    EXPECT_TRUE(window.lblSecurity->text().contains(QStringLiteral("明文")))
        << "a server without TLS is pointed out";
    EXPECT_TRUE(w.ini().contains(QStringLiteral("FTP=127.0.0.1")));
    EXPECT_TRUE(w.ini().contains(QStringLiteral("USERNAME=packer")));
    // The search covers the whole ini text, so the password may not turn up under any key.
    EXPECT_FALSE(w.ini().contains(QStringLiteral("secret"))) << "the password is never stored";

    ClickItem(window.lvFile, Row(window.lvFile, QStringLiteral("上报")), true);
    EXPECT_EQ(window.edtCurrentDir->text(), QStringLiteral("/上报"));
    ASSERT_TRUE(Row(window.lvFile, budgetName));
    // The size column shows plain bytes: "an older pack" is 13 characters long.
    EXPECT_EQ(Row(window.lvFile, budgetName)->text(1), QStringLiteral("13"));
    EXPECT_EQ(Row(window.lvFile, budgetName)->text(2), QStringLiteral("其它类型"));

    // The final-accounts pack is new there: no question.
    ChooseFile(window, finalPack);
    QTest::mouseClick(window.tBtnUpLoad, Qt::LeftButton);
    EXPECT_EQ(w.home.messages().lastText(),
              QDir::toNativeSeparators(finalPack) + QStringLiteral("上传成功！"));
    // The pack is read from the server's folder on disk, not through the window, so this checks
    // what was really stored and not just the success message.
    EXPECT_EQ(Sha1(ReadFileBytes(w.remote("/上报/" + QFileInfo(finalPack).fileName()))),
              Sha1(ReadFileBytes(finalPack)));

    // The budget pack is there already: No keeps the old one, Yes replaces it.
    ChooseFile(window, budgetPack);
    // The answer is queued before the click, since the question comes up while the click is being
    // handled.
    w.home.messages().queueYesNo(false);
    QTest::mouseClick(window.tBtnUpLoad, Qt::LeftButton);
    // After No the question is still the last text, so neither a success nor a failure was
    // reported after it.
    EXPECT_EQ(w.home.messages().lastText(), QStringLiteral("文件已经存在，是否覆盖？"));
    EXPECT_EQ(ReadFileBytes(w.remote("/上报/" + budgetName)), QByteArray("an older pack"));
    w.home.messages().queueYesNo(true);
    QTest::mouseClick(window.tBtnUpLoad, Qt::LeftButton);
    EXPECT_EQ(w.home.messages().lastText(),
              QDir::toNativeSeparators(budgetPack) + QStringLiteral("上传成功！"));
    EXPECT_EQ(Sha1(ReadFileBytes(w.remote("/上报/" + budgetName))), Sha1(ReadFileBytes(budgetPack)));
    // The row showed 13 before; the new size proves that the list is read again after an upload.
    EXPECT_EQ(Row(window.lvFile, budgetName)->text(1), QString::number(QFileInfo(budgetPack).size()));
    // The two are the budget pack and the final-accounts pack. A transfer's ".part" file still
    // lying there would make it three.
    EXPECT_EQ(QDir(w.remote("/上报")).entryList(QDir::Files).size(), 2) << "no temporary file is left";

    // Up to the root, and the same pack lands there under "/" + its name.
    QTest::mouseClick(window.sbtnUp, Qt::LeftButton);
    EXPECT_EQ(window.edtCurrentDir->text(), QStringLiteral("/"));
    // No file is chosen again, so the window must keep the chosen one after an upload and after a
    // change of folder. No answer is queued either: the root does not hold this pack yet.
    QTest::mouseClick(window.tBtnUpLoad, Qt::LeftButton);
    EXPECT_EQ(Sha1(ReadFileBytes(w.remote("/" + budgetName))), Sha1(ReadFileBytes(budgetPack)));
    EXPECT_TRUE(Row(window.lvFile, budgetName));

    // 重填 keeps the upload button; the upload then asks for a file first.
    QTest::mouseClick(window.tBtnCancel, Qt::LeftButton);
    EXPECT_TRUE(window.edtPassword->text().isEmpty());
    EXPECT_TRUE(window.tBtnUpLoad->isEnabled());
    // The password is put back so that its absence cannot be what stops the upload; the missing
    // file is then the complaint.
    window.edtPassword->setText(QStringLiteral("secret"));
    QTest::mouseClick(window.tBtnUpLoad, Qt::LeftButton);
    EXPECT_EQ(w.home.messages().lastText(), QStringLiteral("请选择要上传的文件！"));
    // Covers the whole test: a question that came up without a queued answer would be counted
    // here.
    EXPECT_EQ(w.home.messages().unscriptedQuestions(), 0);
}

// A collection server's drop folder takes new files but refuses renames and
// deletes: the pack goes straight under its own name, after the overwrite
// question, and the window says so.
TEST(FtpWindow, AnUploadOnlyFolderTakesThePackUnderItsOwnName)
{
    FtpWorld w;
    const QString pack = WriteStylePack(w.home, 1, {QStringLiteral("gz")});
    const QString name = QFileInfo(pack).fileName();
    const QString newPack = WriteStylePack(w.home, 2, {QStringLiteral("jsgz")});
    WriteFileBytes(w.remote("/" + name), "an older pack");

    TfrmFTP window(w.home.session());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The user name decides what the server permits: "packer" leaves no temporary file behind in
    // the test above, while "dropper" gets the direct way checked here.
    Login(window, QStringLiteral("dropper"), QStringLiteral("secret"));
    ASSERT_TRUE(window.tBtnUpLoad->isEnabled()) << w.home.messages().texts().join("|").toStdString();
    const QString direct = QStringLiteral("\n服务器不允许改名，文件已直接以原名写入，大小已核对。");
    const struct {
        QString local;
        bool exists;
    } cases[] = {{newPack, false}, {pack, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.local.toStdString());
        const QString remoteName = QFileInfo(c.local).fileName();
        // Since deleting is refused too, the temporary file stays, named after the pack: for
        // "x.RAR" the message must mention "x.RAR.part".
        const QString partLeft = QStringLiteral("\n服务器不允许删除，临时文件") + remoteName +
                                 QStringLiteral(".part留在了服务器上。");
        ChooseFile(window, c.local);
        // Forgets the messages of the login and of the previous pass, so that the questions
        // counted below belong to this upload alone.
        w.home.messages().clear();
        if (c.exists)
            w.home.messages().queueYesNo(true);
        QTest::mouseClick(window.tBtnUpLoad, Qt::LeftButton);
        EXPECT_EQ(w.home.messages().texts(MessageKind::Question).size(), c.exists ? 1 : 0);
        // The whole text is compared, which also fixes the order: success, then the direct
        // writing, then the temporary file left behind.
        EXPECT_EQ(w.home.messages().lastText(),
                  QDir::toNativeSeparators(c.local) + QStringLiteral("上传成功！") + direct + partLeft);
        EXPECT_EQ(Sha1(ReadFileBytes(w.remote("/" + remoteName))), Sha1(ReadFileBytes(c.local)));
        ASSERT_TRUE(Row(window.lvFile, remoteName));
        EXPECT_EQ(Row(window.lvFile, remoteName)->text(1), QString::number(QFileInfo(c.local).size()));
    }
}

TEST(FtpWindow, AnonymousLoginAndRefusalsCarryTheServersReply)
{
    FtpWorld w;
    const QString pack = WriteStylePack(w.home, 1, {QStringLiteral("gz")});
    TfrmFTP window(w.home.session());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // An empty user is Anonymous with no password, and is remembered so.
    Login(window, QString(), QStringLiteral("ignored"));
    EXPECT_EQ(w.home.messages().lastText(), QStringLiteral("FTP服务器连接成功！"));
    EXPECT_EQ(window.edtUser->text(), QStringLiteral("Anonymous"));
    EXPECT_TRUE(window.edtPassword->text().isEmpty());
    EXPECT_TRUE(w.ini().contains(QStringLiteral("USERNAME=Anonymous")));

    // Anonymous may read only: the refusal names the file and the reason,
    // and nothing is left on the server.
    ChooseFile(window, pack);
    QTest::mouseClick(window.tBtnUpLoad, Qt::LeftButton);
    const QString refused = w.home.messages().lastText();
    EXPECT_TRUE(refused.startsWith(QDir::toNativeSeparators(pack) + QStringLiteral("上传失败！")))
        << refused.toStdString();
    EXPECT_TRUE(refused.contains(QStringLiteral("550"))) << refused.toStdString();
    // Every file name counts, so a left-over temporary file would fail this as well as the pack
    // itself.
    EXPECT_TRUE(QDir(w.root.path()).entryList(QDir::Files).isEmpty());

    // A folder that went away since the listing: the server's reply, and
    // the listing stays where it was.
    ASSERT_TRUE(QDir(w.root.path()).mkdir(QStringLiteral("gone")));
    // Connecting again reads the listing anew, which brings the folder into the list. It is
    // removed only after its row is there, so the click below acts on a row that is out of date.
    QTest::mouseClick(window.tBtnTestNet, Qt::LeftButton);
    ASSERT_TRUE(Row(window.lvFile, QStringLiteral("gone")));
    ASSERT_TRUE(QDir(w.root.path()).rmdir(QStringLiteral("gone")));
    ClickItem(window.lvFile, Row(window.lvFile, QStringLiteral("gone")), true);
    EXPECT_EQ(w.home.messages().messages().last().kind, MessageKind::Error);
    EXPECT_TRUE(w.home.messages().lastText().contains(QStringLiteral("/gone")));
    EXPECT_TRUE(w.home.messages().lastText().contains(QStringLiteral("550")))
        << w.home.messages().lastText().toStdString();
    EXPECT_EQ(window.edtCurrentDir->text(), QStringLiteral("/"));

    // A wrong password: the server's own words, and no upload possible.
    Login(window, QStringLiteral("packer"), QStringLiteral("wrong"));
    const QString denied = w.home.messages().lastText();
    EXPECT_TRUE(denied.startsWith(QStringLiteral("FTP服务器连接失败！"))) << denied.toStdString();
    EXPECT_TRUE(denied.contains(QStringLiteral("530 Authentication failed."))) << denied.toStdString();
    // The window was connected as Anonymous until now. A failed login must undo that state as
    // well: connection flag, upload button and list.
    EXPECT_EQ(window.FConnected, 0);
    EXPECT_FALSE(window.tBtnUpLoad->isEnabled());
    EXPECT_EQ(window.lvFile->topLevelItemCount(), 0);

    // No server given, and a host name that would change the address.
    for (const QString &host : {QString(), QStringLiteral("127.0.0.1/x@evil")}) {
        window.edtServer->setText(host);
        QTest::mouseClick(window.tBtnTestNet, Qt::LeftButton);
        EXPECT_TRUE(w.home.messages().lastText().startsWith(
            host.isEmpty() ? QStringLiteral("未指定FTP服务器地址！") : QStringLiteral("FTP服务器连接失败！")))
            << host.toStdString();
    }
}

TEST(FtpListing, ServersWithAndWithoutMachineListings)
{
    // Each line holds facts ended by ";", then one space, then the name, which may contain spaces
    // itself. The folder's own entry (cdir) and its parent (pdir) are left out, so four lines give
    // two entries.
    const QList<TFtpEntry> mlsd =
        ParseMachineListing("type=cdir;modify=20260101000000; .\r\n"
                            "type=pdir;modify=20260101000000; ..\r\n"
                            "type=dir;modify=20260301120000; 上报\r\n"
                            "type=file;size=1234;modify=20260302083000;UNIX.owner=ftp; 2026年 表样.RAR\r\n");
    ASSERT_EQ(mlsd.size(), 2);
    EXPECT_TRUE(mlsd[0].IsDir);
    EXPECT_EQ(mlsd[0].Name, QStringLiteral("上报"));
    EXPECT_EQ(mlsd[1].Name, QStringLiteral("2026年 表样.RAR"));
    EXPECT_EQ(mlsd[1].Size, 1234);
    EXPECT_EQ(mlsd[1].Owner, QStringLiteral("ftp"));
    // The modify fact is in UTC: 20260302083000 is 08:30:00 on 2 March 2026, whatever the time
    // zone of the machine.
    EXPECT_EQ(mlsd[1].Modified.toUTC(), QDateTime(QDate(2026, 3, 2), QTime(8, 30), QTimeZone::utc()));

    // The last argument stands for today, which keeps the test independent of the clock. The
    // "total" line and "." are skipped, so five lines give three entries.
    const QList<TFtpEntry> unix = ParseUnixListing("total 3\r\n"
                                                   "drwxr-xr-x 2 owner grp 4096 Dec 17 06:15 .\r\n"
                                                   "drwxr-xr-x 2 owner grp 4096 Dec 17 06:15 上 报\r\n"
                                                   "-rw-r--r-- 1 ftp   grp  99 Nov  3  2025 a b.RAR\r\n"
                                                   "-rw-r--r-- 1 ftp   grp  7 Dec 30 23:59 last.RAR\r\n",
                                                   QDate(2026, 12, 17));
    ASSERT_EQ(unix.size(), 3);
    EXPECT_EQ(unix[0].Name, QStringLiteral("上 报"));
    EXPECT_TRUE(unix[0].IsDir);
    // Without a year the date is taken as this year's if it is not after today: Dec 17 is today
    // itself, hence 2026. The time counts as local.
    EXPECT_EQ(unix[0].Modified, QDateTime(QDate(2026, 12, 17), QTime(6, 15)));
    EXPECT_EQ(unix[1].Name, QStringLiteral("a b.RAR"));
    EXPECT_EQ(unix[1].Size, 99);
    EXPECT_EQ(unix[1].Owner, QStringLiteral("ftp"));
    // Here the year stands where the time would be, so it is taken as written, without comparing
    // it with today.
    EXPECT_EQ(unix[1].Modified.date(), QDate(2025, 11, 3));
    EXPECT_EQ(unix[2].Modified.date(), QDate(2025, 12, 30))
        << "a date without year after today is last year's";

    // A name is added to the current folder, ".." goes up one level but never above "/", and a
    // name beginning with "/" replaces the current folder: "/a" with "/c/./d" gives "/c/d". The
    // last column checks that the root does not yield "//x.RAR".
    const struct {
        const char *current, *name, *folder, *file;
    } paths[] = {
        {"/", "上报", "/上报", "/上报/x.RAR"},
        {"/a/b", "..", "/a", "/a/x.RAR"},
        {"/a", "..", "/", "/x.RAR"},
        {"/", "..", "/", "/x.RAR"},
        {"/a", "/c/./d", "/c/d", "/c/d/x.RAR"},
    };
    for (const auto &p : paths) {
        const QString folder = ResolveRemoteFolder(QString::fromUtf8(p.current), QString::fromUtf8(p.name));
        EXPECT_EQ(folder, QString::fromUtf8(p.folder)) << p.current << " + " << p.name;
        EXPECT_EQ(RemoteFilePath(folder, QStringLiteral("x.RAR")), QString::fromUtf8(p.file));
    }
}
