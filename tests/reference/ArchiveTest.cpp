#include "platform/Archive.h"
#include "core/Reference.h"
#include "platform/Gbk.h"
#include "platform/Messages.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <zip.h>

namespace
{
QString WriteArchive(const QTemporaryDir &dir, const QString &name, const QString &password,
                     const QList<QPair<QString, QByteArray>> &entries)
{
    const QString path = dir.filePath(name);
    ArchiveWriter writer(path, password);
    for (const auto &e : entries)
        EXPECT_TRUE(writer.AddData(e.first, e.second)) << writer.ErrorText().toStdString();
    EXPECT_TRUE(writer.Commit()) << writer.ErrorText().toStdString();
    return path;
}

// An archive as another program might make it, names as raw bytes.
QString WriteRawArchive(const QTemporaryDir &dir, const QList<QPair<QByteArray, QByteArray>> &entries)
{
    const QString path = dir.filePath(QStringLiteral("raw.zip"));
    int error = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (const auto &e : entries) {
        zip_source_t *s = zip_source_buffer(z, e.second.constData(), zip_uint64_t(e.second.size()), 0);
        zip_file_add(z, e.first.constData(), s, ZIP_FL_ENC_RAW);
    }
    zip_close(z);
    return path;
}

QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

TEST(Archive, RoundTripWithPasswordAndGbkNames)
{
    QTemporaryDir dir;
    const QByteArray big(300000, 'x');
    const QString zip = WriteArchive(dir, QStringLiteral("pack.RAR"), QStringLiteral("secret"),
                                     {{QStringLiteral("SCHEMA.INI"), QByteArray("[a.txt]\r\n")},
                                      {QStringLiteral("单位数据.txt"), ToGbk(QStringLiteral("甲,1\r\n"))},
                                      {QStringLiteral("big.txt"), big},
                                      {QStringLiteral("empty.txt"), QByteArray()}});

    ArchiveReader reader;
    ASSERT_TRUE(reader.Open(zip, QStringLiteral("secret")));
    EXPECT_EQ(reader.EntryNames(), QStringList({QStringLiteral("SCHEMA.INI"), QStringLiteral("单位数据.txt"),
                                                QStringLiteral("big.txt"), QStringLiteral("empty.txt")}));
    QList<ArchiveEntry> entries;
    ASSERT_TRUE(reader.ReadAll(entries));
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(FromGbk(entries[1].data), QStringLiteral("甲,1\r\n"));
    EXPECT_EQ(entries[2].data, big);
    EXPECT_TRUE(entries[3].data.isEmpty());

    // Another reader sees GBK bytes in the name and decrypts with the password.
    const QString script = QStringLiteral(
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "i = z.infolist()[1]\n"
        "print(i.filename.encode('cp437').hex(), i.flag_bits & 1, z.read(i, pwd=b'secret').hex())\n");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, zip});
    ASSERT_TRUE(python.waitForFinished(30000));
    const QString out = QString::fromLatin1(python.readAllStandardOutput()).trimmed();
    EXPECT_EQ(out, QString::fromLatin1(ToGbk(QStringLiteral("单位数据.txt")).toHex()) +
                       QStringLiteral(" 1 ") + QString::fromLatin1(ToGbk(QStringLiteral("甲,1\r\n")).toHex()))
        << python.readAllStandardError().toStdString();
}

TEST(Archive, WrongPasswordDamageAndLimitsFail)
{
    QTemporaryDir dir;
    const QString zip = WriteArchive(dir, QStringLiteral("p.zip"), QStringLiteral("right"),
                                     {{QStringLiteral("a.txt"), QByteArray(5000, 'a')}});
    for (const char *password : {"wrong", "", "righ", "right "}) {
        ArchiveReader reader;
        QByteArray data;
        const bool opened = reader.Open(zip, QString::fromLatin1(password));
        EXPECT_FALSE(opened && reader.Read(QStringLiteral("a.txt"), data)) << password;
        EXPECT_TRUE(data.isEmpty());
    }

    ArchiveReader limited;
    ArchiveLimits limits;
    limits.maxEntrySize = 4999;
    ASSERT_TRUE(limited.Open(zip, QStringLiteral("right"), limits));
    QByteArray data;
    EXPECT_FALSE(limited.Read(QStringLiteral("a.txt"), data));

    QFile damaged(dir.filePath(QStringLiteral("bad.zip")));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write(ReadFile(zip).left(40));
    damaged.close();
    ArchiveReader broken;
    EXPECT_FALSE(broken.Open(damaged.fileName()));
    EXPECT_FALSE(ArchiveReader().Open(dir.filePath(QStringLiteral("missing.zip"))));
}

TEST(Archive, EntriesWithFoldersAreNeverWritten)
{
    QTemporaryDir dir;
    const QString zip = WriteRawArchive(dir, {{"../evil.txt", "x"},
                                              {"sub/inner.txt", "y"},
                                              {"/abs.txt", "z"},
                                              {"c:win.txt", "w"},
                                              {"..\\back.txt", "v"},
                                              {"ok.txt", "fine"}});
    ArchiveReader reader;
    ASSERT_TRUE(reader.Open(zip));
    EXPECT_EQ(reader.EntryNames(), QStringList{QStringLiteral("ok.txt")});
    EXPECT_EQ(reader.SkippedNames().size(), 5);

    const QString dest = dir.filePath(QStringLiteral("out/deeper"));
    EXPECT_EQ(UnzipArchive(zip, dest, {}, true, {}), 1);
    EXPECT_EQ(ReadFile(dest + QStringLiteral("/ok.txt")), QByteArray("fine"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("out/evil.txt"))));
    EXPECT_FALSE(QFileInfo::exists(dest + QStringLiteral("/sub")));
    EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("ok.txt")});

    ArchiveWriter writer(dir.filePath(QStringLiteral("w.zip")));
    for (const char *bad : {"a/b.txt", "..", "a\\b", "", "c:x"})
        EXPECT_FALSE(writer.AddData(QString::fromLatin1(bad), "x")) << bad;
    EXPECT_TRUE(writer.AddData(QStringLiteral("Name.txt"), "x"));
    EXPECT_FALSE(writer.AddData(QStringLiteral("NAME.TXT"), "y"));
    EXPECT_FALSE(writer.AddFile(QStringLiteral("f.txt"), dir.filePath(QStringLiteral("nope"))));
}

TEST(Archive, UnzipArchiveAllOrFiltered)
{
    QTemporaryDir dir;
    ScriptedAnswerer answers;
    const QString zip = WriteArchive(dir, QStringLiteral("t.zip"), QStringLiteral("pw"),
                                     {{QStringLiteral("SCHEMA.INI"), "s"},
                                      {QStringLiteral("ReportM.txt"), "m"},
                                      {QStringLiteral("ReportCol.txt"), "c"}});
    struct Case {
        bool all;
        const char *filter;
        const char *password;
        int count;
    } cases[] = {
        {true, "", "pw", 3},     {false, "report", "pw", 2}, {false, "schema", "pw", 1},
        {false, "zzz", "pw", 0}, {true, "", "bad", 0},       {true, "", "", 0},
    };
    for (const Case &c : cases) {
        QTemporaryDir out;
        EXPECT_EQ(UnzipArchive(zip, out.path(), QString::fromLatin1(c.password), c.all,
                               QString::fromLatin1(c.filter)),
                  c.count)
            << c.filter << " " << c.password;
        EXPECT_EQ(QDir(out.path()).entryList(QDir::Files).size(), c.count) << c.filter << " " << c.password;
    }
    EXPECT_EQ(UnzipArchive(dir.filePath(QStringLiteral("none.zip")), dir.path(), {}, true, {}), 0);
    EXPECT_TRUE(answers.messages().isEmpty());

    // An existing file of the same name is replaced.
    QTemporaryDir out;
    QFile old(out.filePath(QStringLiteral("ReportM.txt")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old contents");
    old.close();
    EXPECT_EQ(UnzipArchive(zip, out.path(), QStringLiteral("pw"), false, QStringLiteral("ReportM")), 1);
    EXPECT_EQ(ReadFile(out.filePath(QStringLiteral("ReportM.txt"))), QByteArray("m"));
}

TEST(Archive, CommitReplacesTheOldArchiveWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.zip"));
    WriteArchive(dir, QStringLiteral("a.zip"), {}, {{QStringLiteral("one.txt"), "1"}});
    WriteArchive(dir, QStringLiteral("a.zip"), {}, {{QStringLiteral("two.txt"), "2"}});
    ArchiveReader reader;
    ASSERT_TRUE(reader.Open(path));
    EXPECT_EQ(reader.EntryNames(), QStringList{QStringLiteral("two.txt")});
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("a.zip")});

    ArchiveWriter empty(dir.filePath(QStringLiteral("empty.zip")));
    ASSERT_TRUE(empty.Commit());
    ArchiveReader emptyReader;
    ASSERT_TRUE(emptyReader.Open(dir.filePath(QStringLiteral("empty.zip"))));
    EXPECT_TRUE(emptyReader.EntryNames().isEmpty());
}
