/*
 * Checks a reversible scrambling of bytes, of texts in GBK and of whole files line by line. The
 * output is hexadecimal: one pair for the seed, then one pair for each byte, which depends on the
 * pair before it and on a key that repeats. The text and file functions can take their key from
 * the settings, so tests that use them create a TestHome first, while the byte functions are given
 * key and seed directly. Damaged input must be reported, and a file that cannot be deciphered must
 * stay as it was.
 */
#include "core/Cipher.h"
#include "core/Public.h"
#include "platform/Gbk.h"
#include "tests/support/TestHome.h"

#include <QFile>
#include <gtest/gtest.h>

#include "tests/support/TestFiles.h"

namespace
{
// Makes every scrambling that draws its own seed use the given one for as long as the object
// lives. The destructor passes an empty function, so the fixed seed does not reach later tests.
struct FixedSeed {
    explicit FixedSeed(int seed)
    {
        SetCipherSeedSource([seed] { return seed; });
    }
    ~FixedSeed() { SetCipherSeedSource({}); }
};

} // namespace

// Vectors worked out by hand from the scrambling steps.
TEST(Cipher, VectorsByHand)
{
    // For the third case the seed is 0. The first byte gives 1 xor 65 = 0x40, the second (1+64)
    // xor 66 = 0x03, and the third (1+3) xor 65 = 0x45.
    const struct {
        QByteArray plain;
        QByteArray key;
        int seed;
        QByteArray scrambled;
    } cases[] = {
        // 'A': v=(65+16)%255=81, 81 xor 'T'(84)=5; 'B': v=(66+5)%255=71, 71 xor 'o'(111)=40
        {"A", "TolvenHarquistMepaRo", 0x10, "1005"},
        {"AB", "TolvenHarquistMepaRo", 0x10, "100528"},
        // Key of two letters: the third byte uses the first letter again.
        {QByteArray("\x01\x01\x01", 3), "AB", 0, "00400345"},
        // v=(255+0xFE)%255=0xFE, 0xFE xor 'A'=0xBF
        {QByteArray("\xFF", 1), "A", 0xFE, "FEBF"},
        {QByteArray(), "AB", 0xAB, "AB"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ScrambleBytes(c.plain, c.key, c.seed), c.scrambled) << c.scrambled.constData();
        // The variable has no starting value, so UnscrambleBytes must set it on success as well as
        // on failure.
        UnscrambleStatus status;
        EXPECT_EQ(UnscrambleBytes(c.scrambled, c.key, &status), c.plain) << c.scrambled.constData();
        EXPECT_EQ(status, UnscrambleStatus::Ok);
    }
}

TEST(Cipher, TextRoundTripsUnderTheDefaultKey)
{
    TestHome home({true, false});
    const QString texts[] = {QString(), QStringLiteral("abc"), QStringLiteral("中"),
                             QStringLiteral("北京市,住房改革支出|1|True|12.50"),
                             QStringLiteral("a text of more than twenty bytes wraps the key")};
    for (const QString &text : texts) {
        const QString once = ScrambleText(text);
        // Each GBK byte takes two digits and the seed two more: "abc" gives 8 digits and an empty
        // text gives 2.
        EXPECT_EQ(once.size(), 2 * (GbkLength(text) + 1));
        EXPECT_EQ(once, once.toUpper());
        EXPECT_EQ(UnscrambleText(once), text);
        // Scrambled with the key written out and read back without one, the text survives only if
        // this is the default key.
        EXPECT_EQ(UnscrambleText(ScrambleText(text, QStringLiteral("TolvenHarquistMepaRo"))), text);
    }
    EXPECT_EQ(ScrambleText(QStringLiteral("中")).size(), 6); // seed + two GBK bytes
}

TEST(Cipher, SeedsDifferBetweenCalls)
{
    TestHome home({true, false});
    QSet<QString> seen;
    for (int i = 0; i < 20; ++i)
        seen.insert(ScrambleText(QStringLiteral("same text")));
    // Seeds may repeat by chance, so the test does not ask for 20 different results, only for more
    // than one.
    EXPECT_GT(seen.size(), 1);
    for (const QString &s : seen)
        EXPECT_EQ(UnscrambleText(s), QStringLiteral("same text"));
}

TEST(Cipher, ZeroByteComesBackAs255)
{
    // The sum is taken modulo 255, so 0 and 255 scramble alike: with seed 7 both give 7 before the
    // key is applied. Deciphering cannot tell them apart and settles on 255.
    const QByteArray scrambled = ScrambleBytes(QByteArray("\0", 1), "Key", 7);
    EXPECT_EQ(UnscrambleBytes(scrambled, "Key"), QByteArray("\xFF"));
}

TEST(Cipher, MalformedInput)
{
    TestHome home({true, false});
    bool ok = true;
    EXPECT_EQ(UnscrambleText(QStringLiteral("zz1234"), QString(), &ok), QString());
    EXPECT_TRUE(ok); // a bad first pair is an empty text, not an error
    EXPECT_EQ(UnscrambleText(QStringLiteral("7F")), QString());
    EXPECT_EQ(UnscrambleText(QString()), QString());
    // Here the seed pair is good and the pair after it is not, which counts as an error, unlike a
    // bad first pair.
    EXPECT_EQ(UnscrambleText(QStringLiteral("10zz"), QString(), &ok), QString());
    EXPECT_FALSE(ok);
    UnscrambleStatus status;
    UnscrambleBytes("0G", "k", &status);
    EXPECT_EQ(status, UnscrambleStatus::BadFirstPair);
}

// A writer makes whole pairs only; a last single digit would decipher into an
// invented byte ("5CD963" is "12", with "F" behind it a third byte appeared).
TEST(Cipher, OddLengthLinesAreDamaged)
{
    TestHome home({true, false});
    const QByteArray key = ToGbk(QStringLiteral("TolvenHarquistMepaRo"));
    // Seed 0x5C is 92. '1' gives 92+49=141, xor 'T' = 0xD9, and '2' gives (217+50)%255=12, xor 'o'
    // = 0x63.
    ASSERT_EQ(UnscrambleBytes("5CD963", key), QByteArray("12"));
    // A single "5" has no complete first pair, yet it is reported as BadPair. The odd length
    // decides before the first pair is judged.
    for (const QByteArray &odd : {QByteArray("5CD963F"), QByteArray("5"), QByteArray("5CD")}) {
        UnscrambleStatus status = UnscrambleStatus::Ok;
        EXPECT_EQ(UnscrambleBytes(odd, key, &status), QByteArray()) << odd.constData();
        EXPECT_EQ(status, UnscrambleStatus::BadPair) << odd.constData();
        bool ok = true;
        EXPECT_EQ(UnscrambleText(QString::fromLatin1(odd), QString(), &ok), QString());
        EXPECT_FALSE(ok) << odd.constData();
    }
    const QString name = home.file(QStringLiteral("Dept.txt"));
    // The first line is sound and the second has a digit too many. One damaged line is enough to
    // refuse the file.
    const QByteArray content = "5CD963\r\n5CD963F\r\n";
    WriteFileBytes(name, content);
    EXPECT_FALSE(DecryptTextFile(name));
    EXPECT_EQ(ReadFileBytes(name), content);
}

TEST(Cipher, KeyComesFromTheSettings)
{
    TestHome home({true, false});
    FixedSeed seed(0x10);
    EXPECT_EQ(ScrambleText(QStringLiteral("A")), QStringLiteral("1005"));
    // The new key differs only in its first letter, which is the one used for a text of one byte.
    // It must apply to the very next call.
    ASSERT_TRUE(WriteIniString(QStringLiteral("Security"), QStringLiteral("CipherKey"),
                               QStringLiteral("ZolvenHarquistMepaRo")));
    // 81 xor 'Z'(90) = 11
    EXPECT_EQ(ScrambleText(QStringLiteral("A")), QStringLiteral("100B"));
}

TEST(Cipher, FilesRoundTripLineByLine)
{
    TestHome home({true, false});
    const QString name = home.file(QStringLiteral("Unit.txt"));
    const QByteArray plain = ToGbk(QStringLiteral("\"001\",\"行政单位\"\r\n\r\nlast line without end"));
    WriteFileBytes(name, plain);

    ASSERT_TRUE(EncryptTextFile(name));
    const QList<QByteArray> lines = ReadFileBytes(name).split('\n');
    // The fourth part is the empty rest after the last line feed.
    ASSERT_EQ(lines.size(), 4);    // three lines, each ended by CR LF
    EXPECT_EQ(lines[1].size(), 3); // the empty line: two digits and CR
    for (const QByteArray &line : lines.mid(0, 3))
        EXPECT_TRUE(line.endsWith('\r'));

    ASSERT_TRUE(DecryptTextFile(name));
    // The source had no line end after its last line. Encryption adds one to every line, so the
    // round trip returns the text with CR LF appended.
    EXPECT_EQ(ReadFileBytes(name), plain + "\r\n");
    EXPECT_FALSE(QFile::exists(home.file(QStringLiteral("Unit.tmp"))));
}

TEST(Cipher, EmptyLinesDecipherToEmptyLines)
{
    TestHome home({true, false});
    const QString name = home.file(QStringLiteral("Unit.txt"));
    const QByteArray key = ToGbk(QStringLiteral("TolvenHarquistMepaRo"));
    // An empty line in the middle and one extra line end at the end.
    WriteFileBytes(name, ScrambleBytes("abc", key, 3) + "\r\n\r\n" + ScrambleBytes("d", key, 4) + "\r\n\r\n");
    ASSERT_TRUE(DecryptTextFile(name));
    EXPECT_EQ(ReadFileBytes(name), QByteArray("abc\r\n\r\nd\r\n\r\n"));
}

TEST(Cipher, DecryptFailsOnALineThatIsNotHexAndKeepsTheFile)
{
    TestHome home({true, false});
    const QString name = home.file(QStringLiteral("Dept.txt"));
    // The bad line stands between two good ones, so the failure comes after a line has already
    // been deciphered. The file on disk must still be unchanged byte for byte.
    const QByteArray content = ScrambleBytes("abc", ToGbk(QStringLiteral("TolvenHarquistMepaRo")), 3) +
                               "\r\nnot hex\r\n" + ScrambleBytes("d", "TolvenHarquistMepaRo", 4) + "\r\n";
    WriteFileBytes(name, content);
    EXPECT_FALSE(DecryptTextFile(name));
    EXPECT_EQ(ReadFileBytes(name), content);
    EXPECT_FALSE(EncryptTextFile(home.file(QStringLiteral("missing.txt"))));
}
