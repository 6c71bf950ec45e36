#pragma once

#include "core/Public.h"

#include <QList>
#include <QString>

// The unit code rule: one decimal digit per level, each the width of that
// level's code segment. A code's place in the unit tree follows from its
// length alone, so everything here is plain text arithmetic; the level
// arithmetic itself is the one the shared helpers use.
namespace units
{

using ::CodeLevel;
using ::LevelCodeLength;
using ::LevelWidth;
using ::ParentCodeOf;

// Groups of asterisks, one group per level, each preceded by a blank.
QString CodeRuleMask(const QString &rule);

int LevelCount(const QString &rule);
// Largest segment width of the rule (0 for an empty rule).
int WidestLevel(const QString &rule);

// First LevelCodeLength(level) characters of the code; empty when the code
// is shorter than that or the level lies outside the rule.
QString LevelPrefix(const QString &rule, const QString &code, int level);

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

// A unit's contact fields (column, caption) and the most GBK bytes each may
// hold, as the registry's boxes take them and a receipt checks them.
struct UnitFieldLimit {
    const char *Column;
    QString Caption;
    int Bytes;
};
const QList<UnitFieldLimit> &UnitFieldLimits();
// The limit of column, which must be one of UnitFieldLimits().
int UnitFieldBytes(const char *column);

// Half-open range [low, high) of the codes that begin with prefix, for
// indexable prefix matches instead of LIKE with user text.
struct CodeRange {
    QString low;
    QString high;
};
CodeRange CodePrefixRange(const QString &prefix);

} // namespace units
