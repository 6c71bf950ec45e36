/*
 * Turns a code rule into masks and prefixes, checks typed names, numbers and phones, and holds the
 * byte limits of the contact fields. The functions work on their arguments and constant tables
 * alone, so they need no database and no order of calls.
 */
#include "units/CodeRule.h"

#include <QList>
#include <QStringList>

#include <algorithm>

namespace units
{

namespace
{

// Both the check and its message read this one list, so the two cannot drift apart.
const QString kForbiddenNameCharacters = QStringLiteral("\\/:*?\"<>|");

} // namespace

// Levels count from 1 while the string counts from 0, hence i + 1. The rule "32" gives " *** **".
QString CodeRuleMask(const QString &rule)
{
    QString mask;
    for (int i = 0; i < rule.size(); ++i)
        mask += QLatin1Char(' ') + QString(LevelWidth(rule, i + 1), QLatin1Char('*'));
    return mask;
}

int LevelCount(const QString &rule)
{
    return int(rule.size());
}

int WidestLevel(const QString &rule)
{
    int widest = 0;
    for (int i = 0; i < rule.size(); ++i)
        widest = std::max(widest, LevelWidth(rule, i + 1));
    return widest;
}

// With rule "33", level 1 of 001002 is 001 and level 2 the whole code; level 2 of 001 would need
// six characters and gives an empty text.
QString LevelPrefix(const QString &rule, const QString &code, int level)
{
    const int length = LevelCodeLength(rule, level);
    if (length <= 0 || length > code.size())
        return QString();
    return code.left(length);
}

// Accepts ASCII digits only, not those of other scripts. An empty text passes, so callers that
// need a value must check for it.
bool IsDigitsOnly(const QString &text)
{
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// Empty text and values out of range fail: 2147483647 passes, 2147483648 does not.
bool IsIntegerText(const QString &text)
{
    bool ok = false;
    text.trimmed().toInt(&ok);
    return ok;
}

// The first problem found wins, in the order empty, forbidden character, too long. Blanks at the
// ends count towards the length, since only the emptiness test trims.
NameProblem CheckUnitNameText(const QString &name)
{
    if (name.trimmed().isEmpty())
        return NameProblem::Empty;
    for (const QChar c : name)
        if (c.unicode() < 0x7F && kForbiddenNameCharacters.contains(c))
            return NameProblem::ForbiddenCharacter;
    // Characters of the text, not bytes or UTF-16 units: a name of 100
    // Chinese characters is fine whatever its encoded size.
    if (name.toUcs4().size() > MaxUnitNameLength)
        return NameProblem::TooLong;
    return NameProblem::None;
}

QString ForbiddenNameCharactersMessage()
{
    QStringList characters;
    for (const QChar c : kForbiddenNameCharacters)
        characters << QString(c);
    return QStringLiteral("单位名称中不能出现下列字符之一：") + QLatin1Char('\r') +
           characters.join(QLatin1Char(' ')) + QStringLiteral("，请修改！");
}

// Checks characters, not their arrangement, so an empty text or a lone hyphen passes.
bool IsPhoneText(const QString &text)
{
    for (const QChar c : text)
        if (c != QLatin1Char('-') && (c < QLatin1Char('0') || c > QLatin1Char('9')))
            return false;
    return true;
}

QString PhoneCharactersMessage()
{
    return QStringLiteral("联系人电话只能由数字和\"-\"组成，请重新输入！");
}

// Built on first use and kept until the program ends, so the reference stays valid. At two GBK
// bytes per Chinese character, 20 bytes hold ten of them.
const QList<UnitFieldLimit> &UnitFieldLimits()
{
    static const QList<UnitFieldLimit> limits{{"Principal", QStringLiteral("单位负责人"), 20},
                                              {"PersonnelPrincipal", QStringLiteral("人事负责人"), 20},
                                              {"HndlePrincipal", QStringLiteral("经办负责人"), 20},
                                              {"LinkPerson", QStringLiteral("联系人姓名"), 20},
                                              {"LinkPhone", QStringLiteral("联系人电话"), 20},
                                              {"Address", QStringLiteral("地址"), 200},
                                              {"Remark", QStringLiteral("备注"), 400}};
    return limits;
}

int UnitFieldBytes(const char *column)
{
    for (const UnitFieldLimit &limit : UnitFieldLimits())
        if (qstrcmp(limit.Column, column) == 0)
            return limit.Bytes;
    // An unknown column stops a debug build here; where assertions are compiled out the limit
    // becomes 0.
    Q_ASSERT_X(false, "UnitFieldBytes", column);
    return 0;
}

// For "001" the range takes in 001 and 001002 but not 002. An empty prefix covers every code.
CodeRange CodePrefixRange(const QString &prefix)
{
    // U+FFFF sorts after every character a code can hold, in SQLite's
    // binary comparison of UTF-8 text as well.
    return {prefix, prefix + QChar(0xFFFF)};
}

} // namespace units
