/*
 * Checks writing, reading and unpacking of zip archives, with and without a password, by building
 * them in temporary folders and reading them back. ArchiveWriter takes entries and puts the
 * archive in place at Commit; ArchiveReader has to be opened before entries are listed, read or
 * extracted; UnzipArchive does both steps in one call and returns how many files it wrote, 0 when
 * the archive cannot be opened or deciphered. Python's zipfile and the unzip tool serve as
 * independent readers, so both must be installed where the tests run. Refusals are also judged by
 * what they leave in the destination folder.
 */
#include "platform/Archive.h"
#include "core/Reference.h"
#include "platform/Gbk.h"
#include "platform/Messages.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <zip.h>

namespace
{
// Failures are recorded with EXPECT, which does not stop the helper, so the path is returned even
// if an entry was refused or the commit failed. The default level 0 stands for no level being
// asked for.
QString WriteArchive(const QTemporaryDir &dir, const QString &name, const QString &password,
                     const QList<QPair<QString, QByteArray>> &entries, int level = 0)
{
    const QString path = dir.filePath(name);
    ArchiveWriter writer(path, password);
    writer.SetCompressionLevel(level);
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
        // The last argument 0 leaves ownership of the buffer with the caller. libzip reads the
        // data no earlier than zip_close, so the byte arrays in entries must stay alive and
        // unchanged until then.
        zip_source_t *s = zip_source_buffer(z, e.second.constData(), zip_uint64_t(e.second.size()), 0);
        // The raw flag stores the name bytes as given, without a guess at their encoding. This is
        // how names that ArchiveWriter refuses get into an archive.
        zip_file_add(z, e.first.constData(), s, ZIP_FL_ENC_RAW);
    }
    zip_close(z);
    return path;
}

// Gives an empty array both for an empty file and for one that cannot be opened, so a comparison
// with expected contents also fails when the file is missing.
QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

// Without a level libzip deflates (at its strongest); with one the entries
// are deflated ahead (on several threads) and carry the level bits that zip
// writes.
TEST(Archive, RoundTripWithPasswordAndGbkNames)
{
    const struct {
        int level;
        int levelBits; // general purpose flag bits 1-2
    } cases[] = {{0, 1}, {9, 1}, {1, 2}, {6, 0}};
    // Level 0 and level 9 both expect 1, the mark for maximum compression; level 1 expects 2, the
    // mark for fast, and level 6 expects 0, the mark for normal.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        QTemporaryDir dir;
        QByteArray big;
        // The numbers repeat after 977 lines, which makes roughly half a megabyte that compresses
        // well. The size check below can therefore ask for less than half of it without depending
        // on the level.
        for (int i = 0; i < 60000; ++i)
            big += QByteArray::number(i % 977) + ",\"x\"\r\n";
        // The extension says RAR but the content is zip; the readers must go by the content and
        // not by the name.
        const QString zip = WriteArchive(dir, QStringLiteral("pack.RAR"), QStringLiteral("secret"),
                                         {{QStringLiteral("SCHEMA.INI"), QByteArray("[a.txt]\r\n")},
                                          {QStringLiteral("单位数据.txt"), ToGbk(QStringLiteral("甲,1\r\n"))},
                                          {QStringLiteral("big.txt"), big},
                                          {QStringLiteral("empty.txt"), QByteArray()}},
                                         c.level);

        ArchiveReader reader;
        ASSERT_TRUE(reader.Open(zip, QStringLiteral("secret")));
        EXPECT_EQ(reader.EntryNames(),
                  QStringList({QStringLiteral("SCHEMA.INI"), QStringLiteral("单位数据.txt"),
                               QStringLiteral("big.txt"), QStringLiteral("empty.txt")}));
        QList<ArchiveEntry> entries;
        ASSERT_TRUE(reader.ReadAll(entries));
        ASSERT_EQ(entries.size(), 4);
        EXPECT_EQ(FromGbk(entries[1].data), QStringLiteral("甲,1\r\n"));
        EXPECT_EQ(entries[2].data, big);
        EXPECT_TRUE(entries[3].data.isEmpty());
        EXPECT_LT(QFileInfo(zip).size(), big.size() / 2);

        // Another reader sees GBK bytes in the name, decrypts with the
        // password and finds the big entry deflated at the level asked for.
        const QString script = QStringLiteral(
            "import sys, zipfile\n"
            "z = zipfile.ZipFile(sys.argv[1])\n"
            "i = z.infolist()[1]\n"
            "b = z.infolist()[2]\n"
            "print(i.filename.encode('cp437').hex(), i.flag_bits & 1, z.read(i, pwd=b'secret').hex(),"
            " b.compress_type, (b.flag_bits >> 1) & 3, len(z.read(b, pwd=b'secret')))\n");
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, zip});
        ASSERT_TRUE(python.waitForFinished(30000));
        const QString out = QString::fromLatin1(python.readAllStandardOutput()).trimmed();
        // The parts are the name in hex, the encryption bit, the first text in hex, method 8 for
        // deflate, the level bits and the unpacked length. Python decodes a name without the UTF-8
        // flag as cp437, so encoding it back with cp437 in the script restores the stored bytes.
        const QString expected = QString::fromLatin1(ToGbk(QStringLiteral("单位数据.txt")).toHex()) +
                                 QStringLiteral(" 1 ") +
                                 QString::fromLatin1(ToGbk(QStringLiteral("甲,1\r\n")).toHex()) +
                                 QStringLiteral(" 8 %1 %2").arg(c.levelBits).arg(big.size());
        EXPECT_EQ(out.toStdString(), expected.toStdString()) << python.readAllStandardError().toStdString();
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"),
                    {QStringLiteral("-P"), QStringLiteral("secret"), QStringLiteral("-t"), zip});
        ASSERT_TRUE(unzip.waitForFinished(30000));
        // With -t unzip deciphers and unpacks the entries without writing them and compares their
        // checksums; an exit code of 0 means it found no error.
        EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAllStandardOutput().toStdString();
    }
}

// Entries are deflated whole up to 64 MB; a larger file streams through
// zlib in pieces, and both kinds read back byte for byte.
TEST(Archive, AFileAboveTheWholeDeflateSizeStreamsAndReadsBack)
{
    QTemporaryDir dir;
    QByteArray big;
    big.reserve(qsizetype(66) * 1024 * 1024);
    // Stops just past 65 MB, above the 64 MB limit for deflating whole and within the reserved 66
    // MB. The cast to qint64 is needed because i reaches several million, and 4,000,000 * 7919 is
    // already about 31.7 billion, far beyond a 32-bit int.
    for (int i = 0; big.size() < qsizetype(65) * 1024 * 1024; ++i)
        big += QByteArray::number(qint64(i) * 7919 % 100003) + ",\"unit\"\r\n";
    const QString source = dir.filePath(QStringLiteral("big.txt"));
    {
        // The inner block closes the file, so its buffered data is on disk before the writer reads
        // it.
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(big), big.size());
    }
    const QString zip = dir.filePath(QStringLiteral("pack.RAR"));
    ArchiveWriter writer(zip, QStringLiteral("secret"));
    writer.SetCompressionLevel(1);
    ASSERT_TRUE(writer.AddFile(QStringLiteral("big.txt"), source));
    ASSERT_TRUE(writer.AddData(QStringLiteral("small.txt"), QByteArray("1,\"a\"\r\n")));
    ASSERT_TRUE(writer.Commit()) << writer.ErrorText().toStdString();

    ArchiveReader reader;
    ASSERT_TRUE(reader.Open(zip, QStringLiteral("secret")));
    QByteArray read;
    ASSERT_TRUE(reader.Read(QStringLiteral("big.txt"), read));
    // Compared inside EXPECT_TRUE so that a failure does not print two values of 65 MB.
    EXPECT_TRUE(read == big);
    // The same array is passed again on purpose: Read has to replace the earlier 65 MB and not
    // append to them.
    ASSERT_TRUE(reader.Read(QStringLiteral("small.txt"), read));
    EXPECT_EQ(read, QByteArray("1,\"a\"\r\n"));
}

TEST(Archive, WrongPasswordDamageAndLimitsFail)
{
    QTemporaryDir dir;
    const QString zip = WriteArchive(dir, QStringLiteral("p.zip"), QStringLiteral("right"),
                                     {{QStringLiteral("a.txt"), QByteArray(5000, 'a')}});
    // Besides a plainly wrong password this tries none, one that lacks the last letter and one
    // with a trailing space, so a password that is trimmed or compared by prefix would be noticed.
    for (const char *password : {"wrong", "", "righ", "right "}) {
        ArchiveReader reader;
        QByteArray data;
        const bool opened = reader.Open(zip, QString::fromLatin1(password));
        // The refusal may come from Open or from Read; either will do, as long as no data reaches
        // the caller.
        EXPECT_FALSE(opened && reader.Read(QStringLiteral("a.txt"), data)) << password;
        EXPECT_TRUE(data.isEmpty());
    }

    ArchiveReader limited;
    ArchiveLimits limits;
    // One byte below the 5000 of the entry. Open still succeeds here, and the limit takes effect
    // when the entry is read.
    limits.maxEntrySize = 4999;
    ASSERT_TRUE(limited.Open(zip, QStringLiteral("right"), limits));
    QByteArray data;
    EXPECT_FALSE(limited.Read(QStringLiteral("a.txt"), data));

    QFile damaged(dir.filePath(QStringLiteral("bad.zip")));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // A zip file keeps its directory at the end, so the first 40 bytes hold the start of an entry
    // but nothing to find it by.
    damaged.write(ReadFile(zip).left(40));
    damaged.close();
    ArchiveReader broken;
    EXPECT_FALSE(broken.Open(damaged.fileName()));
    EXPECT_FALSE(ArchiveReader().Open(dir.filePath(QStringLiteral("missing.zip"))));
}

TEST(Archive, EntriesWithFoldersAreNeverWritten)
{
    QTemporaryDir dir;
    // Five of the six names carry a path: a parent folder, a subfolder, a root, a drive letter and
    // a backslash. They are skipped one by one and do not make the archive unreadable, so ok.txt
    // is still delivered.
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

    // Two levels deep, so that ../evil.txt would land in out, still inside the temporary folder,
    // where the check below can look for it. The folder does not exist yet; unpacking has to
    // create it.
    const QString dest = dir.filePath(QStringLiteral("out/deeper"));
    EXPECT_EQ(UnzipArchive(zip, dest, {}, true, {}), 1);
    EXPECT_EQ(ReadFile(dest + QStringLiteral("/ok.txt")), QByteArray("fine"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("out/evil.txt"))));
    EXPECT_FALSE(QFileInfo::exists(dest + QStringLiteral("/sub")));
    EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("ok.txt")});

    ArchiveWriter writer(dir.filePath(QStringLiteral("w.zip")));
    // The writer refuses the same kinds of names that the reader skips, and the empty name as
    // well.
    for (const char *bad : {"a/b.txt", "..", "a\\b", "", "c:x"})
        EXPECT_FALSE(writer.AddData(QString::fromLatin1(bad), "x")) << bad;
    EXPECT_TRUE(writer.AddData(QStringLiteral("Name.txt"), "x"));
    // Names that differ only in case count as duplicates, since they would overwrite each other on
    // a file system that ignores case.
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
    // The count is both the expected return value and the number of files found afterwards. The
    // filter ignores case: "report" picks ReportM.txt and ReportCol.txt, "schema" picks
    // SCHEMA.INI. A wrong or empty password gives 0, just like a filter that matches nothing.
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
        // A new folder for each case, or files from an earlier case would be counted again.
        QTemporaryDir out;
        EXPECT_EQ(UnzipArchive(zip, out.path(), QString::fromLatin1(c.password), c.all,
                               QString::fromLatin1(c.filter)),
                  c.count)
            << c.filter << " " << c.password;
        EXPECT_EQ(QDir(out.path()).entryList(QDir::Files).size(), c.count) << c.filter << " " << c.password;
    }
    EXPECT_EQ(UnzipArchive(dir.filePath(QStringLiteral("none.zip")), dir.path(), {}, true, {}), 0);
    // The failures above, including the missing archive, are reported through the return value
    // alone and raise no message.
    EXPECT_TRUE(answers.messages().isEmpty());

    // An existing file of the same name is replaced.
    QTemporaryDir out;
    QFile old(out.filePath(QStringLiteral("ReportM.txt")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old contents");
    old.close();
    // The old text is longer than the new one, so reading back exactly "m" shows that the file was
    // replaced and not written over from its start.
    EXPECT_EQ(UnzipArchive(zip, out.path(), QStringLiteral("pw"), false, QStringLiteral("ReportM")), 1);
    EXPECT_EQ(ReadFile(out.filePath(QStringLiteral("ReportM.txt"))), QByteArray("m"));
}

// Unpacked under the program folder, where the next start finds what a killed
// run left, never in the system's temporary folder.
TEST(Archive, UnzipArchiveWorksInTheProgramFolder)
{
    TestHome home({true, false});
    QTemporaryDir dir;
    const QString zip = WriteArchive(dir, QStringLiteral("t.zip"), QStringLiteral("pw"),
                                     {{QStringLiteral("ReportM.txt"), "m"}});
    const QString out = dir.filePath(QStringLiteral("out"));
    {
        // The guard covers just the unpacking. The temporary folder and the archive are made
        // before it, because QTemporaryDir itself works in the system's temporary folder.
        const NoSystemTempFolder noSystemTemp;
        EXPECT_EQ(UnzipArchive(zip, out, QStringLiteral("pw"), true, {}), 1);
    }
    EXPECT_EQ(QDir(out).entryList(QDir::Files), QStringList{QStringLiteral("ReportM.txt")});
    // A successful run must clear away its working folder under the program folder as well.
    EXPECT_TRUE(UnpackFoldersIn(home.file(QString())).isEmpty());
}

TEST(Archive, CommitReplacesTheOldArchiveWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.zip"));
    WriteArchive(dir, QStringLiteral("a.zip"), {}, {{QStringLiteral("one.txt"), "1"}});
    // Same path, other entry. Finding two.txt alone shows that the second archive was not merged
    // into the first, and the folder listing shows that no working file stays beside it.
    WriteArchive(dir, QStringLiteral("a.zip"), {}, {{QStringLiteral("two.txt"), "2"}});
    ArchiveReader reader;
    ASSERT_TRUE(reader.Open(path));
    EXPECT_EQ(reader.EntryNames(), QStringList{QStringLiteral("two.txt")});
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("a.zip")});

    ArchiveWriter empty(dir.filePath(QStringLiteral("empty.zip")));
    // libzip by default leaves no file behind for an archive without entries, so this case needs a
    // check of its own: the result must exist and open.
    ASSERT_TRUE(empty.Commit());
    ArchiveReader emptyReader;
    ASSERT_TRUE(emptyReader.Open(dir.filePath(QStringLiteral("empty.zip"))));
    EXPECT_TRUE(emptyReader.EntryNames().isEmpty());
}

TEST(Archive, NamesAreRawGbkWithoutTheFlagAndReadByTheFlag)
{
    QTemporaryDir dir;
    // The GBK bytes of "住位" (d7 a1 ce bb) are also valid UTF-8.
    const QString name = QStringLiteral("住位.txt");
    const QString zip =
        WriteArchive(dir, QStringLiteral("n.zip"), QStringLiteral("pw"),
                     {{name, QByteArray("x")}, {QStringLiteral("ascii.txt"), QByteArray("y")}});
    ArchiveReader reader;
    ASSERT_TRUE(reader.Open(zip, QStringLiteral("pw")));
    // Read as UTF-8, d7 a1 ce bb would give the two letters U+05E1 and U+03BB. A reader that
    // tested the bytes for valid UTF-8 would return the wrong name, so the flag has to decide.
    EXPECT_EQ(reader.EntryNames(), QStringList({name, QStringLiteral("ascii.txt")}));
    QByteArray data;
    EXPECT_TRUE(reader.Read(name, data)) << reader.ErrorText().toStdString();
    EXPECT_EQ(data, QByteArray("x"));

    // Python's zipfile sees the raw GBK bytes and no UTF-8 flag, and still
    // deciphers the entry; an archive it writes itself flags its UTF-8 names.
    const QString utf8Zip = dir.filePath(QStringLiteral("py.zip"));
    const QString script = QStringLiteral(
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "i = z.infolist()[0]\n"
        "print(i.filename.encode('cp437').hex(), i.flag_bits & 0x800, z.read(i, pwd=b'pw').decode())\n"
        "with zipfile.ZipFile(sys.argv[2], 'w') as w:\n"
        "    w.writestr('工资(元).txt', 'u')\n");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, zip, utf8Zip});
    ASSERT_TRUE(python.waitForFinished(30000));
    // The 0 is the UTF-8 flag bit, unset, and x is the deciphered content. The same script run
    // also wrote py.zip, so it must have finished before that archive is opened below.
    EXPECT_EQ(QString::fromLatin1(python.readAllStandardOutput()).trimmed(),
              QString::fromLatin1(ToGbk(name).toHex()) + QStringLiteral(" 0 x"))
        << python.readAllStandardError().toStdString();
    ArchiveReader utf8;
    ASSERT_TRUE(utf8.Open(utf8Zip));
    EXPECT_EQ(utf8.EntryNames(), QStringList{QStringLiteral("工资(元).txt")});
}

TEST(Archive, CapsCountTheTotalAndLeaveTheDestinationUnchanged)
{
    QTemporaryDir dir;
    const QString zip = WriteArchive(dir, QStringLiteral("c.zip"), {},
                                     {{QStringLiteral("a.txt"), QByteArray(3000, 'a')},
                                      {QStringLiteral("b.txt"), QByteArray(3000, 'b')},
                                      {QStringLiteral("c.txt"), QByteArray(3000, 'c')},
                                      {QStringLiteral("d.txt"), QByteArray(3000, 'd')}});
    const QString dest = dir.filePath(QStringLiteral("dest"));
    ASSERT_TRUE(QDir().mkpath(dest));
    QFile old(dest + QStringLiteral("/a.txt"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();

    struct Case {
        const char *what;
        ArchiveLimits limits;
        bool extracts;
    };
    // Limits are given as entry size, total size and number of entries. Four entries of 3000 bytes
    // make 12000, which exceeds 10000 in the first case; 2999 and 3 each miss by one in the next
    // two. The last case meets its limits exactly, so they are inclusive. It has to stay last,
    // because it overwrites the old a.txt that the refused cases expect to find.
    const Case cases[] = {{"each entry fits, together too large", {4000, 10000, 100}, false},
                          {"one entry too large", {2999, 100000, 100}, false},
                          {"too many entries", {4000, 100000, 3}, false},
                          {"all within the caps", {3000, 12000, 4}, true}};
    for (const Case &c : cases) {
        ArchiveReader reader;
        const bool opened = reader.Open(zip, {}, c.limits);
        // Extraction runs before ReadAll, and -1 stands for a refusal by Open as well as by
        // ExtractTo, since a limit may take effect in either.
        const int written = opened ? reader.ExtractTo(dest) : -1;
        QList<ArchiveEntry> entries;
        EXPECT_EQ(opened && reader.ReadAll(entries), c.extracts) << c.what;
        EXPECT_EQ(written, c.extracts ? 4 : -1) << c.what;
        if (c.extracts)
            continue;
        EXPECT_FALSE(reader.ErrorText().isEmpty()) << c.what;
        // "No error" is libzip's text when nothing went wrong in the library. Exceeding a limit is
        // not a libzip error, so the reader has to supply its own reason.
        EXPECT_NE(reader.ErrorText(), QStringLiteral("No error")) << c.what;
        EXPECT_EQ(ReadFile(dest + QStringLiteral("/a.txt")), QByteArray("old")) << c.what;
        // Hidden files are listed too, so that a partly written file under a dotted name would not
        // go unnoticed.
        EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{QStringLiteral("a.txt")})
            << c.what;
    }
    EXPECT_EQ(ReadFile(dest + QStringLiteral("/d.txt")), QByteArray(3000, 'd'));

    // The defaults refuse four entries of 256 MB by their declared sizes,
    // before a byte is read.
    EXPECT_LT(ArchiveLimits().maxTotalSize, qint64(4) * 256 * 1024 * 1024);
    // A pack may be held to a tighter total than other archives but not to a looser one.
    EXPECT_LE(PackLimits().maxTotalSize, ArchiveLimits().maxTotalSize);
}

TEST(Archive, ExtractionNeverWritesThroughASymbolicLink)
{
    QTemporaryDir dir;
    const QString zip = WriteArchive(
        dir, QStringLiteral("l.zip"), {},
        {{QStringLiteral("a.txt"), QByteArray("new")}, {QStringLiteral("b.txt"), QByteArray("bee")}});
    const QString outside = dir.filePath(QStringLiteral("outside.txt"));
    QFile victim(outside);
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.write("precious");
    victim.close();
    const QString dest = dir.filePath(QStringLiteral("dest"));
    ASSERT_TRUE(QDir().mkpath(dest));
    // The link sits at b.txt, the second entry, so that a.txt would already be in place if the
    // entries were simply written in order. Its absence at the end shows that a refusal leaves no
    // part of the archive behind.
    ASSERT_TRUE(QFile::link(outside, dest + QStringLiteral("/b.txt")));

    ArchiveReader reader;
    ASSERT_TRUE(reader.Open(zip));
    EXPECT_EQ(reader.ExtractTo(dest), -1);
    EXPECT_TRUE(reader.ErrorText().contains(QStringLiteral("symbolic link")))
        << reader.ErrorText().toStdString();
    EXPECT_EQ(ReadFile(outside), QByteArray("precious"));
    // The link itself must survive too; replacing it with a regular file would spare the target
    // but still change the destination.
    EXPECT_TRUE(QFileInfo(dest + QStringLiteral("/b.txt")).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(dest + QStringLiteral("/a.txt")));
}
