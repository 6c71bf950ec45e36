/*
 * Drives the connection settings code in the test's own process: splitting a database address into
 * its parts, trying a login on a real server, reading the user's settings and saving and loading
 * the configuration file. The tests share no state: each builds the BrindleWorld or ServerDatabase
 * it needs and drops it at its end. Inputs that differ only in values sit in tables beside their
 * expected outcome, and a scoped trace names the row that failed.
 */
#include "brindle/ConnectionSettings.h"
#include "tests/brindle/BrindleFixture.h"

#include <QFile>

// Type 1 takes the whole address from the database field as host[:port]/name and ignores the
// server field; type 0 takes host and port from the server field, split by a comma or a colon, and
// the name from the database field. A missing port becomes 5432 in both. So "[fe80::2]/u" gives
// host fe80::2 without its brackets, port 5432 and database u, while "h:70000/d" is refused
// because the port is out of range.
TEST(ServerAddress, BothTypesOfSettingsNameHostPortAndDatabase)
{
    const struct {
        int type;
        QString server;
        QString database;
        QString host; // empty: refused
        int port;
        QString name;
    } cases[] = {
        {1,
         {},
         QStringLiteral("db.example:6543/budget"),
         QStringLiteral("db.example"),
         6543,
         QStringLiteral("budget")},
        {1,
         {},
         QStringLiteral("  10.0.0.5/更新库 "),
         QStringLiteral("10.0.0.5"),
         5432,
         QStringLiteral("更新库")},
        {1, {}, QStringLiteral("[::1]:7000/u"), QStringLiteral("::1"), 7000, QStringLiteral("u")},
        {1, {}, QStringLiteral("[fe80::2]/u"), QStringLiteral("fe80::2"), 5432, QStringLiteral("u")},
        {1, QStringLiteral("ignored:1"), QStringLiteral("h/d"), QStringLiteral("h"), 5432,
         QStringLiteral("d")},
        {0, QStringLiteral("sqlhost,1433"), QStringLiteral("budget"), QStringLiteral("sqlhost"), 1433,
         QStringLiteral("budget")},
        {0, QStringLiteral("sqlhost:1500"), QStringLiteral("b"), QStringLiteral("sqlhost"), 1500,
         QStringLiteral("b")},
        {0, QStringLiteral(" sqlhost "), QStringLiteral("b"), QStringLiteral("sqlhost"), 5432,
         QStringLiteral("b")},
        {1, {}, QStringLiteral("host-only"), {}, 0, {}},
        {1, {}, QStringLiteral("h/"), {}, 0, {}},
        {1, {}, QStringLiteral("/d"), {}, 0, {}},
        {1, {}, QStringLiteral("h:0/d"), {}, 0, {}},
        {1, {}, QStringLiteral("h:70000/d"), {}, 0, {}},
        {1, {}, QStringLiteral("h:x/d"), {}, 0, {}},
        {1, {}, QStringLiteral("h1,h2/d"), {}, 0, {}},
        {1, {}, QStringLiteral("a b/d"), {}, 0, {}},
        {1, {}, QStringLiteral("[::1/d"), {}, 0, {}},
        {0, {}, QStringLiteral("b"), {}, 0, {}},
        {0, QStringLiteral("h,"), QStringLiteral("b"), {}, 0, {}},
        {0, QStringLiteral("h"), QStringLiteral("  "), {}, 0, {}},
        {2, QStringLiteral("h"), QStringLiteral("b"), {}, 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.server + u'|' + c.database).toStdString());
        QString reason;
        // The braces fill a TDBCntInfo in the order server, database, user, password, type.
        const auto address =
            ServerAddress({c.server, c.database, QStringLiteral("u"), QStringLiteral("p"), c.type}, &reason);
        // A mismatch must end the test here, since the checks below dereference the address.
        ASSERT_EQ(bool(address), !c.host.isEmpty()) << reason.toStdString();
        if (!address) {
            EXPECT_FALSE(reason.isEmpty());
            continue;
        }
        EXPECT_EQ(address->Host, c.host);
        EXPECT_EQ(address->Port, c.port);
        EXPECT_EQ(address->Database, c.name);
        EXPECT_EQ(address->UserName, QStringLiteral("u"));
        EXPECT_EQ(address->Password, QStringLiteral("p"));
    }
}

// The accepted rows reach one cluster through both types of settings. The refused ones change one
// part at a time: a trailing blank in the password, which must count as part of it, an empty
// password, another user, an unknown database, and port 1 in place of the cluster's.
TEST(ConnectionTest, ChecksTheLoginOnTheServer)
{
    ServerDatabase database;
    const QString port = QString::number(database.cluster.Port());
    const QString source = database.cluster.DataSource(database.name);
    const struct {
        TDBCntInfo info;
        bool ok;
    } cases[] = {
        {database.Publisher(), true},
        {database.Reader(), true},
        {{QStringLiteral("127.0.0.1,") + port, database.name, database.reader, database.readerPassword, 0},
         true},
        {{QStringLiteral("127.0.0.1:") + port, database.name, database.publisher, database.publisherPassword,
          0},
         true},
        {database.Login(database.reader, QStringLiteral("read only ")), false},
        {database.Login(database.reader, QString()), false},
        // A password that tries to smuggle in keywords of its own.
        {database.Login(database.reader, QStringLiteral("x' dbname=postgres user=postgres")), false},
        {database.Login(QStringLiteral("postgres"), database.readerPassword), false},
        {{QString(), source + QStringLiteral("x"), database.reader, database.readerPassword, 1}, false},
        {{QString(), QStringLiteral("127.0.0.1:1/") + database.name, database.reader, database.readerPassword,
          1},
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.info.ServerName + u'|' + c.info.DBName + u'|' + c.info.Password).toStdString());
        QString reason;
        EXPECT_EQ(TestDBCntInfo(c.info, &reason), c.ok) << reason.toStdString();
        // The reason is filled on a failure and stays empty on a success, so callers can rely on
        // either sign.
        EXPECT_EQ(reason.isEmpty(), c.ok);
    }
}

TEST(RegistrySettings, MissingGroupsAndDefaults)
{
    BrindleWorld world;
    // The "keep" and the type 0 are markers: the failed read must leave the name alone, and the
    // later good read must replace both.
    TDBCntInfo info{QStringLiteral("keep"), {}, {}, {}, 0};
    TAppSvrInfo server;
    EXPECT_FALSE(ReadDBCntInfo(info));
    EXPECT_EQ(info.ServerName, QStringLiteral("keep"));
    EXPECT_FALSE(GetAppSvrInfo(server));

    world.setDbKey(QStringLiteral("srv:6543/u"), QStringLiteral("scott"), QStringLiteral("tiger"));
    // The IP and port are stored as empty strings, so the port 211 read back below is the default
    // for an empty value.
    world.setAppSvrKey(QStringLiteral("host"), QString(), QString());
    ASSERT_TRUE(ReadDBCntInfo(info));
    EXPECT_EQ(info.ServerName, QString());
    EXPECT_EQ(info.DBName, QStringLiteral("srv:6543/u"));
    EXPECT_EQ(info.UserName, QStringLiteral("scott"));
    EXPECT_EQ(info.Password, QStringLiteral("tiger"));
    EXPECT_EQ(info.DBType, 1);
    ASSERT_TRUE(GetAppSvrInfo(server));
    EXPECT_EQ(server.HostName, QStringLiteral("host"));
    EXPECT_EQ(server.HostPort, QStringLiteral("211"));
}

TEST(ConfigFile, PasswordsSurviveAndBadFilesAreRefused)
{
    BrindleWorld world;
    const QString path = world.programFile(QStringLiteral("Config.dat"));
    // The line breaks matter most here: the file holds one value to a line, so a password with a
    // raw newline would push the type out of its place. The last one adds a character outside the
    // basic plane and a control character.
    const QString passwords[] = {QString(), QStringLiteral("abc"), QStringLiteral("密码;'\"\t"),
                                 QStringLiteral("two\nlines\r"),
                                 QString::fromUcs4(U"\U0001F600\u00ff\u0001")};
    for (const QString &password : passwords) {
        SCOPED_TRACE(password.toStdString());
        SaveConfigFile(path, {QStringLiteral("srv"), QStringLiteral("库"), QStringLiteral("u"), password, 0});
        const QList<QByteArray> lines = ReadFileBytes(path).split('\n');
        // Five lines, each ended by a newline, split into six parts, the last one empty.
        ASSERT_EQ(lines.size(), 6);
        // The fourth line is the password's. It is empty only for an empty password; the "\r"
        // allows for a line ended by CR LF.
        EXPECT_EQ(lines[3].isEmpty() || lines[3] == "\r", password.isEmpty());
        if (!password.isEmpty()) {
            // The password must not stand in the file as plain text.
            EXPECT_NE(lines[3], password.toUtf8() + '\r');
        }
        const auto loaded = LoadConfigFile(path);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->Password, password);
        EXPECT_EQ(loaded->DBName, QStringLiteral("库"));
        EXPECT_EQ(loaded->DBType, 0);
    }
    const auto permissions = QFile::permissions(path);
    EXPECT_TRUE(permissions.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // In Qt's permission flags the low byte holds the bits of group and others; those of the owner
    // lie above it.
    EXPECT_EQ(int(permissions & 0x00FF), 0) << "group and others may not read it";

    // None of these has a number in the fifth line: it is empty, a letter, and empty again.
    const QByteArray bad[] = {"a\nb\nc\nd\n", "a\nb\nc\nd\nx\n", "a\nb\nc\nd\n\n"};
    for (const QByteArray &bytes : bad) {
        WriteFileBytes(path, bytes);
        EXPECT_FALSE(LoadConfigFile(path)) << bytes.toStdString();
    }
    // CR LF line ends, an empty password and a last line without a line break are all accepted.
    WriteFileBytes(path, "s\r\nd\r\nu\r\n\r\n1");
    EXPECT_TRUE(LoadConfigFile(path));
    EXPECT_FALSE(LoadConfigFile(world.programFile(QStringLiteral("none.dat"))));
    // A line break in the server name would shift each later value by a line, so saving throws,
    // and the file already there keeps its bytes, as the next check shows.
    EXPECT_THROW(SaveConfigFile(path, {QStringLiteral("a\nb"), {}, {}, {}, 1}), std::exception);
    EXPECT_EQ(ReadFileBytes(path), QByteArray("s\r\nd\r\nu\r\n\r\n1"));
}
