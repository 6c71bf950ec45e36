/*
 * Pins the text helpers behind unit codes and unit entries with literal cases. A rule string such
 * as 3222 holds one digit per level, the width of that level's segment, and a code is its segments
 * run together, so most answers come from running sums of those digits. The other checks cover the
 * text of names, phones and numbers, and the string range that picks out a code with what lies
 * below it. No case needs a database or leaves state for the next.
 */
#include "units/CodeRule.h"

#include <gtest/gtest.h>

using namespace units;

TEST(CodeRule, MaskDrawsOneGroupPerLevel)
{
    EXPECT_EQ(CodeRuleMask("3333333"), " *** *** *** *** *** *** ***");
    EXPECT_EQ(CodeRuleMask("3222"), " *** ** ** **");
    EXPECT_EQ(CodeRuleMask(""), "");
}

// A code has a level only when its length equals a running sum of the rule's digits. Under 3222
// the sums are 3, 5, 7 and 9, so 00101 is level 2; under 333 the length 4 of 0010 falls between 3
// and 6 and gives level 0. An empty parent stands both for a top-level code and for one that does
// not fit, so callers must look at the level to tell them apart.
TEST(CodeRule, LevelsFollowCodeLength)
{
    struct Case {
        const char *rule;
        const char *code;
        int level;
        const char *parent;
    } cases[] = {
        {"3333333", "", 0, ""},
        {"3333333", "001", 1, ""},
        {"3333333", "001002", 2, "001"},
        {"3333333", "0010020", 0, ""},
        {"3333333", "001002003004005006007", 7, "001002003004005006"},
        {"3333333", "001002003004005006007008", 0, ""},
        {"3222", "001", 1, ""},
        {"3222", "00101", 2, "001"},
        {"3222", "0010101", 3, "00101"},
        {"333", "0010", 0, ""},
        {"", "001", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.rule) + " / " + c.code);
        EXPECT_EQ(CodeLevel(c.rule, c.code), c.level);
        EXPECT_EQ(ParentCodeOf(c.rule, c.code), QString(c.parent));
    }
}

// Past the last level the two lookups answer differently: the length is -1, because 0 is already
// the length at level 0, while the width is 0. For 3222 the length at level 4 is 3+2+2+2 = 9.
TEST(CodeRule, LengthsAndWidths)
{
    EXPECT_EQ(LevelCodeLength("3222", 0), 0);
    EXPECT_EQ(LevelCodeLength("3222", 1), 3);
    EXPECT_EQ(LevelCodeLength("3222", 4), 9);
    EXPECT_EQ(LevelCodeLength("3222", 5), -1);
    EXPECT_EQ(LevelWidth("3252", 3), 5);
    EXPECT_EQ(LevelWidth("3252", 5), 0);
    EXPECT_EQ(WidestLevel("3252"), 5);
    EXPECT_EQ(WidestLevel(""), 0);
    EXPECT_EQ(LevelPrefix("3333333", "001002003", 2), "001002");
    // A code too short for the level asked gives an empty prefix, not the part that is there.
    EXPECT_EQ(LevelPrefix("3333333", "001", 2), "");
}

// Length counts characters, not QChars: the last case holds 99 plus a surrogate pair, 101 QChars,
// and still passes the limit of 100.
TEST(CodeRule, NameRule)
{
    struct Case {
        QString name;
        NameProblem problem;
    } cases[] = {
        {"", NameProblem::Empty},
        {"   ", NameProblem::Empty},
        {"财政部", NameProblem::None},
        {"O'Brien 单位", NameProblem::None},
        {"单位?", NameProblem::ForbiddenCharacter},
        {"a\\b", NameProblem::ForbiddenCharacter},
        {"a/b", NameProblem::ForbiddenCharacter},
        {"a|b", NameProblem::ForbiddenCharacter},
        {"a\"b", NameProblem::ForbiddenCharacter},
        {"全角？号", NameProblem::None},
        {QString(100, QChar(0x4E2D)), NameProblem::None},
        {QString(101, QChar(0x4E2D)), NameProblem::TooLong},
        // A character outside the basic plane is still one character.
        {QString(100, QChar(0x4E2D)).left(99) + QString::fromUcs4(U"\U00020000"), NameProblem::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(CheckUnitNameText(c.name), c.problem);
    }
    EXPECT_EQ(ForbiddenNameCharactersMessage(),
              QString("单位名称中不能出现下列字符之一：\r\\ / : * ? \" < > |，请修改！"));
}

TEST(CodeRule, SmallTextChecks)
{
    EXPECT_TRUE(IsIntegerText("001"));
    EXPECT_TRUE(IsIntegerText(" 12 "));
    EXPECT_FALSE(IsIntegerText("财政部"));
    EXPECT_FALSE(IsIntegerText(""));
    EXPECT_TRUE(IsPhoneText("010-12345678"));
    EXPECT_TRUE(IsPhoneText(""));
    EXPECT_FALSE(IsPhoneText("010 1234"));
    EXPECT_TRUE(IsDigitsOnly("0123"));
    EXPECT_FALSE(IsDigitsOnly("01a"));
    EXPECT_EQ(PhoneCharactersMessage(), QString("联系人电话只能由数字和\"-\"组成，请重新输入！"));
}

// The range is half open and compares as text: low is the code itself, and high sorts after
// 001999999 but not after 002.
TEST(CodeRule, PrefixRangeHoldsExactlyTheSubtree)
{
    const CodeRange range = CodePrefixRange("001");
    for (const char *inside : {"001", "001000", "001999999"})
        EXPECT_TRUE(range.low <= QString(inside) && QString(inside) < range.high) << inside;
    for (const char *outside : {"000999", "002", "00"})
        EXPECT_FALSE(range.low <= QString(outside) && QString(outside) < range.high) << outside;
}
