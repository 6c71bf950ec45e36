/*
 * Tests the text and file helpers against exact bytes and paths: GBK conversion, ini reading and
 * writing, path lookup, the home folder and the instance lock. The disk tests each work in a
 * QTemporaryDir of their own, so they share no files. The ini test builds its input with ToGbk and
 * reads the result with FromGbk, so it leans on the conversions tested before it. The home folder
 * test changes the process environment and unsets its variable again.
 */
#include "platform/Gbk.h"
#include "platform/HomeFolder.h"
#include "platform/IniFile.h"
#include "platform/InstanceLock.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "tests/support/TestFiles.h"

namespace
{

} // namespace

TEST(Gbk, LengthCountsChineseAsTwoBytes)
{
    // Full-width digits count double like Chinese characters: ２０２６年 has 5 characters and so 10
    // bytes, while a中b is 1 + 2 + 1 = 4.
    const struct {
        QString text;
        int bytes;
    } cases[] = {{QString(), 0},
                 {QStringLiteral("abc"), 3},
                 {QStringLiteral("行政单位"), 8},
                 {QStringLiteral("a中b"), 4},
                 {QStringLiteral("２０２６年"), 10}};
    for (const auto &c : cases)
        EXPECT_EQ(GbkLength(c.text), c.bytes) << c.text.toStdString();
}

TEST(Gbk, RoundTripUsesCodePage936)
{
    const QString text = QStringLiteral("住房改革支出预算报表");
    const QByteArray bytes = ToGbk(text);
    // A round trip alone would also pass in another encoding, such as UTF-8, so the first two
    // bytes are pinned.
    EXPECT_EQ(bytes.left(2), QByteArray("\xD7\xA1")); // 住
    EXPECT_EQ(FromGbk(bytes), text);
}

TEST(Gbk, NothingOfOneTextRunsIntoTheNext)
{
    // Half a character at the end of one text (a cut field, a lone
    // surrogate) is not carried into the next conversion on the thread.
    FromGbk(QByteArray("\xD6", 1));
    // D6 is also the lead byte of 中 (D6 D0). Kept from the call above, it would make this input D6
    // D6 D0.
    EXPECT_EQ(FromGbk(QByteArray("\xD6\xD0", 2)), QStringLiteral("中"));
    ToGbk(QString(QChar(0xD83D)));
    EXPECT_EQ(ToGbk(QStringLiteral("中")), QByteArray("\xD6\xD0"));

    // Archive names and passwords are converted on several threads at once.
    const QString text = QStringLiteral("住房改革支出预算报表");
    const QByteArray bytes = ToGbk(text);
    // The threads only count mismatches; the one assertion runs after the joins.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i)
                if (ToGbk(text) != bytes || FromGbk(bytes) != text)
                    ++wrong;
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

TEST(IniFile, ProfileSemantics)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Pellmarsh.ini"));
    // The value has spaces on both sides, which reading must trim.
    WriteFileBytes(path, ToGbk(QStringLiteral(
                             "; shipped\r\n[LastLoadMess]\r\nLastUsers =  张三  \r\nLastYear=2026\r\n\r\n"
                             "[FTP SETUP]\r\nFTP=host\r\n")));

    IniFile ini(path);
    EXPECT_EQ(ini.readString(QStringLiteral("lastloadmess"), QStringLiteral("LASTUSERS")),
              QStringLiteral("张三"));
    EXPECT_EQ(ini.readString(QStringLiteral("LastLoadMess"), QStringLiteral("Missing"), QStringLiteral("d")),
              QStringLiteral("d"));

    // An existing key is changed in place and keeps the file's spelling, LastYear; the new value
    // is trimmed.
    ini.writeString(QStringLiteral("LASTLOADMESS"), QStringLiteral("lastyear"), QStringLiteral(" 2027 "));
    // A new key goes below the last key of its section, before the blank line; a new section goes
    // to the end of the file.
    ini.writeString(QStringLiteral("LastLoadMess"), QStringLiteral("LastBudget"), QStringLiteral("1"));
    ini.writeString(QStringLiteral("Back File"), QStringLiteral("path"), QStringLiteral("D:\\备份"));
    ASSERT_TRUE(ini.save());

    const QString text = FromGbk(ReadFileBytes(path));
    EXPECT_EQ(text,
              QStringLiteral(
                  "; shipped\r\n[LastLoadMess]\r\nLastUsers=张三\r\nLastYear=2027\r\nLastBudget=1\r\n\r\n"
                  "[FTP SETUP]\r\nFTP=host\r\n[Back File]\r\npath=D:\\备份\r\n"));
    EXPECT_EQ(IniFile::Read(path, QStringLiteral("back file"), QStringLiteral("PATH")),
              QStringLiteral("D:\\备份"));
}

TEST(IniFile, MissingFileReadsEmptyAndWriteCreatesIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("new.ini"));
    // No default is given, so a missing file yields an empty string.
    EXPECT_EQ(IniFile::Read(path, QStringLiteral("a"), QStringLiteral("b")), QString());
    EXPECT_TRUE(IniFile::Write(path, QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")));
    EXPECT_EQ(IniFile::Read(path, QStringLiteral("A"), QStringLiteral("B")), QStringLiteral("c"));
}

TEST(Paths, NormalizeTurnsBackslashesIntoSlashes)
{
    // Runs of separators shrink to one slash, but a trailing one is kept.
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"C:\\a\\b.txt", "C:/a/b.txt"}, {"/home/x\\\\2026\\", "/home/x/2026/"}, {"a//b", "a/b"}, {"", ""}};
    for (const auto &c : cases)
        EXPECT_EQ(NormalizePath(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    EXPECT_EQ(JoinPath(QStringLiteral("/p/"), QStringLiteral("\\2026\\Cell")),
              QStringLiteral("/p/2026/Cell"));
}

TEST(Paths, ResolveFindsNamesWrittenInAnotherCase)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("2026/Cell"));
    WriteFileBytes(dir.filePath(QStringLiteral("2026/Cell/2026_1_7.REP")), "x");
    const QString base = dir.path() + QLatin1Char('/');

    // The spelling on disk wins, file extension included, which matters where file names are
    // case-sensitive.
    EXPECT_EQ(ResolvePath(base + QStringLiteral("2026\\cell\\2026_1_7.rep")),
              base + QStringLiteral("2026/Cell/2026_1_7.REP"));
    EXPECT_TRUE(FileExistsCI(base + QStringLiteral("2026/CELL/2026_1_7.Rep")));
    EXPECT_TRUE(FolderExistsCI(base + QStringLiteral("2026/cell")));
    // A file yet to be created keeps its name, under the folder as it exists.
    EXPECT_EQ(ResolvePath(base + QStringLiteral("2026/cell/new.rep")),
              base + QStringLiteral("2026/Cell/new.rep"));
}

TEST(HomeFolder, ArgumentThenEnvironmentThenDataFolder)
{
    // Set before the first two checks, so that they show --home winning over the variable in both
    // its forms.
    qputenv("PELLMARSH_HOME", "/tmp/pm-env-home");
    EXPECT_EQ(
        ChooseHomeFolder({QStringLiteral("pellmarsh"), QStringLiteral("--home"), QStringLiteral("/srv/pm")}),
        QStringLiteral("/srv/pm"));
    EXPECT_EQ(ChooseHomeFolder({QStringLiteral("pellmarsh"), QStringLiteral("--home=/srv/q")}),
              QStringLiteral("/srv/q"));
    EXPECT_EQ(ChooseHomeFolder({QStringLiteral("pellmarsh")}), QStringLiteral("/tmp/pm-env-home"));
    qunsetenv("PELLMARSH_HOME");
    EXPECT_FALSE(ChooseHomeFolder({QStringLiteral("pellmarsh")}).isEmpty());
}

TEST(HomeFolder, NewFolderIsPrivate)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("a/b"));
    // Neither a nor b exists yet, so the parent has to be made as well.
    EXPECT_TRUE(CreatePrivateFolder(folder));
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther),
              QFile::Permissions());
    EXPECT_FALSE(CreatePrivateFolder(folder)); // exists: nothing to seed
}

TEST(InstanceLock, SecondCopyIsRefused)
{
    QTemporaryDir dir;
    InstanceLock first(QStringLiteral("QDTarnwell"), dir.path());
    ASSERT_TRUE(first.tryLock());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("QDTarnwell.lock"))));
    // The first lock is still in scope and held, so the refusal must also work within one process.
    InstanceLock second(QStringLiteral("QDTarnwell"), dir.path());
    EXPECT_FALSE(second.tryLock());
}
