#pragma once

#include <QString>

// The unit code rule: one decimal digit per level, each the width of that
// level's code segment. A code's place in the unit tree follows from its
// length alone, so everything here is plain text arithmetic.
namespace units
{

// Groups of asterisks, one group per level, each preceded by a blank.
QString CodeRuleMask(const QString &rule);

int LevelCount(const QString &rule);
// Width of one level's segment; 0 outside the rule.
int LevelWidth(const QString &rule, int level);
// Length of a whole code of the given level (sum of the widths down to it);
// 0 for level 0 or below, -1 beyond the rule.
int LevelCodeLength(const QString &rule, int level);
// Largest segment width of the rule (0 for an empty rule).
int WidestLevel(const QString &rule);

// Level whose code length equals the code's length, 0 when none does.
int CodeLevel(const QString &rule, const QString &code);
// First LevelCodeLength(level) characters of the code; empty when the code
// is shorter than that or the level lies outside the rule.
QString LevelPrefix(const QString &rule, const QString &code, int level);
// Parent code, empty for a first-level code or a code that fits no level.
QString ParentCodeOf(const QString &rule, const QString &code);

bool IsDigitsOnly(const QString &text);
// True when the text converts to a (32-bit) integer, blanks around allowed.
bool IsIntegerText(const QString &text);

enum class NameProblem { None, Empty, ForbiddenCharacter, TooLong };
constexpr int MaxUnitNameLength = 100;
// The name rule without the sibling check, which needs the database.
NameProblem CheckUnitNameText(const QString &name);
QString ForbiddenNameCharactersMessage();

// A telephone number may hold digits and hyphens only.
bool IsPhoneText(const QString &text);
QString PhoneCharactersMessage();

// Half-open range [low, high) of the codes that begin with prefix, for
// indexable prefix matches instead of LIKE with user text.
struct CodeRange {
    QString low;
    QString high;
};
CodeRange CodePrefixRange(const QString &prefix);

} // namespace units
