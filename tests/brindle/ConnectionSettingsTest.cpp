#include "brindle/ConnectionSettings.h"
#include "tests/brindle/BrindleFixture.h"

#include <QFile>

TEST(ConnectionString, BothFormatsWithQuotingAndParseBack)
{
    const struct {
        TDBCntInfo info;
        QString expected;
    } cases[] = {
        {{QStringLiteral("srv"), QStringLiteral("db"), QStringLiteral("sa"), QStringLiteral("pw"), 0},
         QStringLiteral("Provider=SQLOLEDB.1;Persist Security Info=True;User ID=sa;Initial Catalog=db;"
                        "Data Source=srv;Password=pw")},
        {{QString(), QStringLiteral("/data/u.db"), QStringLiteral("scott"), QStringLiteral("tiger"), 1},
         QStringLiteral(
             "Provider=OraOLEDB.Oracle.1;Persist Security Info=True;User ID=scott;Data Source=/data/u.db;"
             "Password=tiger;Extended Properties=\"\"")},
        {{QString(), QStringLiteral("d"), QStringLiteral("u"), QStringLiteral("a;b"), 1},
         QStringLiteral("Provider=OraOLEDB.Oracle.1;Persist Security Info=True;User ID=u;Data Source=d;"
                        "Password=\"a;b\";Extended Properties=\"\"")},
        {{QString(), QStringLiteral("d"), QStringLiteral("it's"), QStringLiteral("say \"hi\";"), 1},
         QStringLiteral(
             "Provider=OraOLEDB.Oracle.1;Persist Security Info=True;User ID=\"it's\";Data Source=d;"
             "Password='say \"hi\";';Extended Properties=\"\"")},
        {{QStringLiteral(" s"), QStringLiteral("d"), QStringLiteral("u"), QStringLiteral("'\"both\"'"), 0},
         QStringLiteral("Provider=SQLOLEDB.1;Persist Security Info=True;User ID=u;Initial Catalog=d;"
                        "Data Source=\" s\";Password=\"'\"\"both\"\"'\"")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        const QString text = ConnectionString(c.info);
        EXPECT_EQ(text, c.expected);
        const auto parts = ParseConnectionString(text);
        ASSERT_TRUE(parts);
        EXPECT_EQ(parts->value(QStringLiteral("password")), c.info.Password);
        EXPECT_EQ(parts->value(QStringLiteral("user id")), c.info.UserName);
        EXPECT_EQ(parts->value(QStringLiteral("data source")),
                  c.info.DBType == 0 ? c.info.ServerName : c.info.DBName);
    }
    EXPECT_TRUE(ConnectionString({QStringLiteral("s"), QStringLiteral("d"), {}, {}, 2}).isEmpty());
    EXPECT_FALSE(ParseConnectionString(QStringLiteral("Password=\"open")));
    EXPECT_FALSE(ParseConnectionString(QStringLiteral("a=b;junk")));
}

TEST(ConnectionTest, OpensOnlyAnExistingSqliteDatabase)
{
    BrindleWorld world;
    const QString good = world.makeServerDatabase();
    WriteFileBytes(world.path(QStringLiteral("text.db")), QByteArray(200, 'x'));
    WriteFileBytes(world.path(QStringLiteral("empty.db")), QByteArray());
    QDir(world.path({})).mkpath(QStringLiteral("folder.db"));
    const QString base = world.path({});
    const struct {
        int type;
        QString server;
        QString database;
        bool ok;
    } cases[] = {
        {1, {}, good, true},
        {0, base, QStringLiteral("server.db"), true},
        {1, {}, world.path(QStringLiteral("missing.db")), false},
        {1, {}, world.path(QStringLiteral("text.db")), false},
        {1, {}, world.path(QStringLiteral("empty.db")), false},
        {1, {}, world.path(QStringLiteral("folder.db")), false},
        {0, base, QStringLiteral("../server.db"), false},
        {0, {}, QStringLiteral("server.db"), false},
        {2, base, good, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.database.toStdString());
        QString reason;
        EXPECT_EQ(
            TestDBCntInfo({c.server, c.database, QStringLiteral("u"), QStringLiteral("p"), c.type}, &reason),
            c.ok)
            << reason.toStdString();
    }
    EXPECT_FALSE(QFile::exists(world.path(QStringLiteral("missing.db"))));
}

TEST(RegistrySettings, MissingGroupsAndDefaults)
{
    BrindleWorld world;
    TDBCntInfo info{QStringLiteral("keep"), {}, {}, {}, 0};
    TAppSvrInfo server;
    EXPECT_FALSE(ReadDBCntInfo(info));
    EXPECT_EQ(info.ServerName, QStringLiteral("keep"));
    EXPECT_FALSE(GetAppSvrInfo(server));

    world.setDbKey(QStringLiteral("/srv/u.db"), QStringLiteral("scott"), QStringLiteral("tiger"));
    world.setAppSvrKey(QStringLiteral("host"), QString(), QString());
    ASSERT_TRUE(ReadDBCntInfo(info));
    EXPECT_EQ(info.ServerName, QString());
    EXPECT_EQ(info.DBName, QStringLiteral("/srv/u.db"));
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
    const QString passwords[] = {QString(), QStringLiteral("abc"), QStringLiteral("密码;'\"\t"),
                                 QStringLiteral("two\nlines\r"),
                                 QString::fromUcs4(U"\U0001F600\u00ff\u0001")};
    for (const QString &password : passwords) {
        SCOPED_TRACE(password.toStdString());
        SaveConfigFile(path, {QStringLiteral("srv"), QStringLiteral("库"), QStringLiteral("u"), password, 0});
        const QList<QByteArray> lines = ReadFileBytes(path).split('\n');
        ASSERT_EQ(lines.size(), 6);
        EXPECT_EQ(lines[3].isEmpty() || lines[3] == "\r", password.isEmpty());
        if (!password.isEmpty()) {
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
    EXPECT_EQ(int(permissions & 0x00FF), 0) << "group and others may not read it";

    const QByteArray bad[] = {"a\nb\nc\nd\n", "a\nb\nc\nd\nx\n", "a\nb\nc\nd\n\n"};
    for (const QByteArray &bytes : bad) {
        WriteFileBytes(path, bytes);
        EXPECT_FALSE(LoadConfigFile(path)) << bytes.toStdString();
    }
    WriteFileBytes(path, "s\r\nd\r\nu\r\n\r\n1");
    EXPECT_TRUE(LoadConfigFile(path));
    EXPECT_FALSE(LoadConfigFile(world.programFile(QStringLiteral("none.dat"))));
    EXPECT_THROW(SaveConfigFile(path, {QStringLiteral("a\nb"), {}, {}, {}, 1}), std::exception);
    EXPECT_EQ(ReadFileBytes(path), QByteArray("s\r\nd\r\nu\r\n\r\n1"));
}
