/*
 * Checks the general helpers: items in delimited text, code rules, key filters, file operations
 * and the program's ini file. Most text cases are tables of input and expected result run in a
 * loop, with the input added to the failure message. The file and ini tests work in a TestHome
 * folder, and the helpers there hand their error texts back in a TOutcome instead of showing them.
 */
#include "core/Public.h"
#include "core/Database.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

TEST(DelimitedItems, GetItemAndPosition)
{
    const struct {
        const char *s;
        const char *sep;
        // Counted from 1. Zero or less asks for the last item, so both 0 and -3 give "c" in
        // "a|b|c".
        int index;
        const char *item;
        // Start and length, the start counted from 1. In "ab<>cd<>ef" item 2 starts at 5 and is 2
        // long. Past the end, the start is where the item would stand once the missing separators
        // were added: item 5 of "a|b" needs three more, making 6 characters, so it starts at 7
        // with length 0.
        const char *position;
    } cases[] = {
        {"a|b|c", "|", 2, "b", "3|1"},
        {"a|b", "|", 5, "", "7|0"},
        {"", "|", 1, "", "1|0"},
        {"a|b|c", "|", 0, "c", "5|1"},
        {"a|b|c", "|", -3, "c", "5|1"},
        {"a|b|", "|", 0, "b", "3|1"},
        {"a||b", "|", 2, "", "3|0"},
        {"abc", "|", 1, "abc", "1|3"},
        {"ab<>cd<>ef", "<>", 2, "cd", "5|2"},
        {"ab<>cd<>", "<>", 3, "", "9|0"},
        {"a,b", "|", 1, "a,b", "1|3"},
        {"x|Y", "y", 1, "x|Y", "1|3"},
    };
    for (const auto &c : cases) {
        const QString s = QString::fromUtf8(c.s), sep = QString::fromUtf8(c.sep);
        // The fourth argument picks the answer: true for the item's text, false for its position.
        // The separator is matched by case, so "y" does not split "x|Y".
        EXPECT_EQ(GetDelimitedItem(s, sep, c.index, true), QString::fromUtf8(c.item))
            << c.s << " #" << c.index;
        EXPECT_EQ(GetDelimitedItem(s, sep, c.index, false), QString::fromUtf8(c.position))
            << c.s << " #" << c.index;
    }
}

TEST(DelimitedItems, Count)
{
    const struct {
        const char *s;
        const char *sep;
        // A separator ends an item, so a trailing one adds nothing: "a|b|" has 2 items and "|" has
        // 1. An empty item between two separators does count, which makes "a||b" 3.
        int count;
    } cases[] = {{"", "|", 0},          {"a", "|", 1},     {"a|b", "|", 2}, {"a|b|", "|", 2},
                 {"a||b", "|", 3},      {"|", "|", 1},     {"||", "|", 2},  {"ab<>cd", "<>", 2},
                 {"ab<>cd<>", "<>", 2}, {"中|文|", "|", 2}};
    for (const auto &c : cases)
        EXPECT_EQ(CountDelimitedItems(QString::fromUtf8(c.s), QString::fromUtf8(c.sep)), c.count) << c.s;
}

TEST(DelimitedItems, SetReplacesOrAppends)
{
    const struct {
        const char *s;
        // Index 0 replaces the last item. An index past the end adds the separators needed to
        // reach it: item 4 of "a|b" gives "a|b||x", with item 3 left empty.
        int index;
        const char *result;
    } cases[] = {
        {"a|bb|c", 2, "a|x|c"},
        {"a|b", 3, "a|b|x"},
        {"a|b", 4, "a|b||x"},
        {"a|b|", 3, "a|b|x"},
        {"a|b|c", 1, "x|b|c"},
        {"a|b|c", 3, "a|b|x"},
        {"a|b|c", 0, "a|b|x"},
        {"", 1, "x"},
        {"a|b", 2, "a|x"},
        // Straightened: value lands on item index even after a trailing separator or in an empty text.
        {"a|b|", 4, "a|b||x"},
        {"", 2, "|x"},
        {"", 3, "||x"},
    };
    for (const auto &c : cases) {
        QString s = QString::fromUtf8(c.s);
        // The text is changed in place through the last argument, hence the fresh copy for each
        // case.
        SetDelimitedItem(QStringLiteral("|"), QStringLiteral("x"), c.index, s);
        EXPECT_EQ(s, QString::fromUtf8(c.result)) << c.s << " #" << c.index;
        if (c.index > 0) {
            // Reads the value back under the same index, so Set and Get must agree on how items
            // are counted. Without the fourth argument, the item's text is returned.
            EXPECT_EQ(GetDelimitedItem(s, QStringLiteral("|"), c.index), QStringLiteral("x")) << c.s;
        }
    }
    QString multi = QStringLiteral("ab<>cd");
    SetDelimitedItem(QStringLiteral("<>"), QStringLiteral("Z"), 2, multi);
    EXPECT_EQ(multi, QStringLiteral("ab<>Z"));
}

// Each digit of a rule is the length of one level. Under "24" the code 110001 splits into 11 and
// 0001, so its parent is 11. A first-level code has no parent, and a code that does not end
// exactly on a level gives an empty text: 0010 stops inside the second level of "333", and ten
// digits exceed its total of nine.
TEST(CodeRule, ParentCodes)
{
    const struct {
        const char *rule;
        const char *code;
        const char *parent;
    } cases[] = {{"333", "001002", "001"},       {"333", "001", ""}, {"333", "0010", ""},
                 {"333", "001002003", "001002"}, {"333", "", ""},    {"333", "0010020030", ""},
                 {"24", "110001", "11"},         {"", "001", ""}};
    for (const auto &c : cases)
        EXPECT_EQ(ParentCodeOf(QString::fromLatin1(c.rule), QString::fromUtf8(c.code)),
                  QString::fromUtf8(c.parent))
            << c.rule << ' ' << c.code;
}

TEST(CodeRule, ReadFromOptions)
{
    TestHome home;
    EXPECT_EQ(ReadCodeRule(home.session().SystemDb), QStringLiteral("3333333"));
    // Without an options row the rule is an empty text, not an error; ParentCodeOf then finds no
    // parent for any code.
    home.session().SystemDb->Exec(QStringLiteral("delete from Options"));
    EXPECT_EQ(ReadCodeRule(home.session().SystemDb), QString());
}

TEST(KeyFilters, LettersAndDigits)
{
    const struct {
        char16_t key;
        bool letter;
        bool digit;
    } cases[] = {{u'a', true, false},   {u'Z', true, false}, {u'5', false, true},  {u'_', false, false},
                 {u'中', false, false}, {u'\b', true, true}, {u' ', false, false}, {u'é', false, false}};
    // Only plain Latin letters and ASCII digits pass, so é and 中 are refused although Unicode
    // counts them as letters. Backspace passes both filters, or the user could not correct the
    // input.
    for (const auto &c : cases) {
        // Each filter gets its own copy, because it changes the key in place: a refused key
        // becomes character 0.
        QChar letter(c.key), digit(c.key);
        LettersOnlyKey(letter);
        DigitsOnlyKey(digit);
        EXPECT_EQ(letter, c.letter ? QChar(c.key) : QChar(0)) << int(c.key);
        EXPECT_EQ(digit, c.digit ? QChar(c.key) : QChar(0)) << int(c.key);
    }
}

TEST(FileHelpers, EnsureFileCreatesFolderAndEmptyFile)
{
    TestHome home({false, false});
    QString full;
    // The missing folders are created too. The backslash is taken as a separator, and the path
    // handed back uses forward slashes.
    ASSERT_TRUE(EnsureFile(home.file(QStringLiteral("Error\\sub")), QStringLiteral("a.txt"), full));
    EXPECT_EQ(full, home.file(QStringLiteral("Error/sub/a.txt")));
    EXPECT_EQ(QFileInfo(full).size(), 0);
    QFile f(full);
    f.open(QIODevice::Append);
    // Four bytes of content, so that a second call which emptied the file or made a new one would
    // show as size 0.
    f.write("keep");
    f.close();
    ASSERT_TRUE(EnsureFile(home.file(QStringLiteral("error/SUB")), QStringLiteral("A.TXT"), full));
    EXPECT_EQ(QFileInfo(full).size(), 4); // the existing file, found in any case
}

TEST(FileHelpers, MoveAndCopyCarryTheErrorBoxText)
{
    TestHome home({false, false});
    const QString a = home.file(QStringLiteral("a.txt")), b = home.file(QStringLiteral("b.txt"));
    // With no source file, nothing is done and the text comes back as an error notice for the
    // caller to show.
    const TOutcome moved = MoveFileChecked(a, b);
    EXPECT_FALSE(moved);
    EXPECT_EQ(moved.notices,
              (QList<TNotice>{{TNotice::Error, a + QStringLiteral("本地文件不存在,请重试！")}}));
    const TOutcome copied = CopyFileChecked(a, b, 1);
    EXPECT_FALSE(copied);
    EXPECT_EQ(copied.notices,
              (QList<TNotice>{{TNotice::Error, a + QStringLiteral("本地文件不存在,请重试！")}}));

    QFile f(a);
    f.open(QIODevice::WriteOnly);
    f.write("one");
    f.close();
    EXPECT_TRUE(CopyFileChecked(a, b, 0));
    QFile g(a);
    g.open(QIODevice::WriteOnly);
    // One byte longer than the first content, so the size of the target tells which version it
    // holds: 3 for "one", 4 for "two!".
    g.write("two!");
    g.close();
    // With mode 0 an existing target counts as success although nothing is copied; mode 1 replaces
    // it.
    EXPECT_TRUE(CopyFileChecked(a, b, 0)); // keeps the existing target
    EXPECT_EQ(QFileInfo(b).size(), 3);
    EXPECT_TRUE(CopyFileChecked(a, b, 1));
    EXPECT_EQ(QFileInfo(b).size(), 4);
    // Removed first, so that the refusal of mode 7 cannot be put down to a target in the way.
    QFile::remove(b);
    const TOutcome nothing = CopyFileChecked(a, b, 7); // copies nothing
    EXPECT_FALSE(nothing);
    EXPECT_EQ(nothing.notices, (QList<TNotice>{{TNotice::Error, QStringLiteral("拷贝出错,请重试！")}}));

    const TOutcome movedNow = MoveFileChecked(a, b);
    EXPECT_TRUE(movedNow);
    EXPECT_TRUE(movedNow.notices.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(a));
    DeleteFileIfExists(b);
    // The second call finds no file and passes quietly, so callers need not check first.
    DeleteFileIfExists(b);
    EXPECT_FALSE(QFileInfo::exists(b));
    EXPECT_TRUE(home.messages().messages().isEmpty());
}

TEST(FileHelpers, SetFileAttrArchiveClearsReadOnly)
{
    TestHome home({false, false});
    const QString name = home.file(QStringLiteral("Pellmarsh.ini"));
    QFile f(name);
    f.open(QIODevice::WriteOnly);
    f.close();
    // The three write bits together. Mode 1 clears them all; mode 2 gives at least the owner's
    // back.
    const auto writeBits = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    SetFileAttr(name, 1);
    EXPECT_EQ(QFile::permissions(name) & writeBits, QFile::Permissions());
    SetFileAttr(name, 2);
    EXPECT_TRUE(QFile::permissions(name) & QFile::WriteOwner);
    SetFileAttr(home.file(QStringLiteral("missing")), 1); // left alone, no error
}

TEST(IniHelpers, ReadAndWriteTheProgramIni)
{
    TestHome home;
    EXPECT_EQ(ReadIniString(QStringLiteral("LastLoadMess"), QStringLiteral("LastBudget")),
              QStringLiteral("0"));
    EXPECT_TRUE(
        WriteIniString(QStringLiteral("LastLoadMess"), QStringLiteral("LastYear"), QStringLiteral("2026")));
    // Section and key are found in any letter case.
    EXPECT_EQ(ReadIniString(QStringLiteral("lastloadmess"), QStringLiteral("lastyear")),
              QStringLiteral("2026"));
    EXPECT_EQ(ReadIniString(QStringLiteral("nothing"), QStringLiteral("here")), QString());
    EXPECT_EQ(CipherKeySetting(), QStringLiteral("TolvenHarquistMepaRo"));
    EXPECT_TRUE(WriteIniString(QStringLiteral("Security"), QStringLiteral("PackPassword"),
                               QStringLiteral("OtherPackPassword")));
    // The setting is read when it is asked for, so a value just written takes effect without a
    // restart.
    EXPECT_EQ(PackPasswordSetting(), QStringLiteral("OtherPackPassword"));
    // With the ini file gone, the setting below must still give its built-in default rather than
    // an empty text.
    QFile::remove(home.file(QStringLiteral("Pellmarsh.ini")));
    EXPECT_EQ(DatabasePasswordSetting(), QStringLiteral("PlomTrevaKinrustHale"));
    EXPECT_EQ(TodayStr().size(), 10);
}

TEST(IniHelpers, UnwritableIniIsReportedOnce)
{
    TestHome home;
    // The ini cannot be replaced: a folder stands under its name, as good
    // as a read-only program folder for a writer that renames into place.
    ASSERT_TRUE(QFile::remove(home.file(kIniFileName)));
    ASSERT_TRUE(QDir().mkdir(home.file(kIniFileName)));
    // Gathers the three failed writes. Adding an outcome whose notice is already there does not
    // repeat it, so the user would be told once.
    TOutcome told;
    for (const char *key : {"LastUsers", "LastYear", "LastBudget"}) {
        const TOutcome written = WriteIniString("LastLoadMess", key, "0");
        EXPECT_FALSE(written) << key;
        told.add(written);
    }
    // An assertion, because the lines below read the first notice and need one to exist.
    ASSERT_EQ(told.notices.size(), 1);
    EXPECT_EQ(told.notices.first().kind, TNotice::Info);
    EXPECT_TRUE(told.texts().first().contains(kIniFileName)) << told.texts().first().toStdString();
    EXPECT_TRUE(told.texts().first().contains(QStringLiteral("无法写入")));
}
