/*
 * Gives the other subsystems small helpers for files, ini settings, separated lists, yes/no text,
 * key filters and unit codes. File names go through ResolvePath before the disk is touched.
 * SetDelimitedItem edits at the position that GetDelimitedItem reports, so the two must count
 * alike. The code-rule functions build on LevelWidth, up to ParentCodeOf. The only state kept here
 * between calls is the set of ini paths whose write failure has been reported.
 */
#include "core/Public.h"
#include "core/Database.h"
#include "platform/HomeFolder.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

QString GetAppPath()
{
    return HomeFolder();
}

bool EnsureFile(const QString &folder, const QString &fileName, QString &fullName)
{
    const QString dir = ResolvePath(folder);
    if (!QFileInfo(dir).isDir() && !QDir().mkpath(dir))
        return false;
    const QString name = ResolvePath(JoinPath(dir, fileName));
    if (QFileInfo::exists(name)) {
        fullName = name;
        return true;
    }
    // WriteOnly truncates, so an existing file has to return before this. On false, fullName keeps
    // the caller's value.
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.close();
    fullName = name;
    return true;
}

void DeleteFileIfExists(const QString &fileName)
{
    const QString name = ResolvePath(fileName);
    if (QFileInfo(name).isFile())
        QFile::remove(name);
}

TOutcome MoveFileChecked(const QString &oldName, const QString &newName)
{
    const QString from = ResolvePath(oldName);
    const QString to = ResolvePath(newName);
    // QFile::rename does not replace an existing file, so an occupied target fails here with the
    // same text as a missing source.
    if (!QFileInfo(from).isFile() || !QFile::rename(from, to))
        return TOutcome::Error(oldName + QStringLiteral("本地文件不存在,请重试！"));
    return {QFileInfo::exists(to), {}};
}

TOutcome CopyFileChecked(const QString &source, const QString &target, int mode)
{
    const QString from = ResolvePath(source);
    const QString to = ResolvePath(target);
    if (!QFileInfo(from).isFile())
        return TOutcome::Error(source + QStringLiteral("本地文件不存在,请重试！"));
    if (mode == 1) {
        if (QFileInfo::exists(to) && !QFile::remove(to))
            return TOutcome::Error(QStringLiteral("操作失败！"));
        QFile::copy(from, to);
    } else if (mode == 0) {
        if (!QFileInfo::exists(to))
            QFile::copy(from, to);
    }
    // Success is judged by the target's presence, not by what copy returned: mode 0 with a kept
    // target succeeds, and mode 2 succeeds only when the target was there already.
    if (!QFileInfo::exists(to))
        return TOutcome::Error(QStringLiteral("拷贝出错,请重试！"));
    return {};
}

void SetFileAttr(const QString &fileName, int kind)
{
    const QString name = ResolvePath(fileName);
    if (!QFileInfo(name).isFile())
        return;
    QFile::Permissions perms = QFile::permissions(name);
    const QFile::Permissions writeBits = QFile::WriteOwner | QFile::WriteUser;
    // Read-only clears every write bit, but the other kinds give back only the owner's: group and
    // other write access does not return after a 1 and then a 0.
    if (kind == 1)
        perms &= ~(writeBits | QFile::WriteGroup | QFile::WriteOther);
    else
        perms |= writeBits;
    QFile::setPermissions(name, perms);
}

QString TodayStr()
{
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
}

TOutcome WriteIniString(const QString &section, const QString &key, const QString &value)
{
    const QString path = GetAppPath() + kIniFileName;
    if (IniFile::Write(path, section, key, value))
        return {};
    // A read-only program folder: the user learns once per run that the
    // choices of this login will not be remembered, not at every write.
    static QSet<QString> reported;
    if (reported.contains(path))
        return TOutcome::Failed();
    reported.insert(path);
    return TOutcome::Info(
        QStringLiteral("配置文件") + kIniFileName +
            QStringLiteral("无法写入（程序目录可能是只读的），本次的登录信息将不会被记住！"),
        false);
}

QString ReadIniString(const QString &section, const QString &key)
{
    return IniFile::Read(GetAppPath() + kIniFileName, section, key);
}

static QString settingOrDefault(const char *key, const char *fallback)
{
    const QString value =
        IniFile::Read(GetAppPath() + kIniFileName, QStringLiteral("Security"), QLatin1String(key));
    // An empty reading counts as unset, so a blank entry in the ini file selects the built-in
    // fallback.
    return value.isEmpty() ? QLatin1String(fallback) : value;
}

QString CipherKeySetting()
{
    return settingOrDefault("CipherKey", "TolvenHarquistMepaRo");
}

QString PackPasswordSetting()
{
    return settingOrDefault("PackPassword", "WrenFoldMaskitOrbely");
}

QString DatabasePasswordSetting()
{
    return settingOrDefault("DatabasePassword", "PlomTrevaKinrustHale");
}

// Walks the list while pos tracks the 1-based start of the current item. With "a,bb,c" and index 2
// the second round gives pos 1 + 1 + 1 = 3 and "bb", so flag false returns "3|2". An index of 0 or
// less never equals count, so the loop runs on to the last item.
QString GetDelimitedItem(const QString &s, const QString &sep, int index, bool flag)
{
    QString w = s;
    if (!w.endsWith(sep))
        w += sep;
    const int sepLen = sep.size();
    int count = 0;
    int pos = 0;
    QString item;
    int from = 0; // the front of w that is already consumed
    do {
        pos = (count == 0) ? 1 : pos + item.size() + sepLen;
        const int at = sepLen > 0 ? w.indexOf(sep, from) : -1;
        if (at < 0) {
            item = w.mid(from);
            from = w.size();
        } else {
            item = w.mid(from, at - from);
            from = at + sepLen;
        }
        ++count;
    } while (from < w.size() && count != index);
    if (index > count) {
        // Past the end, pos is where the item would start after padding: "a" with index 3 gives 1
        // + 1 + 1 * (3 - 1) = 4. SetDelimitedItem picks its branch by this.
        pos = pos + item.size() + sepLen * (index - count);
        item.clear();
    }
    if (flag)
        return item;
    return QString::number(pos) + QLatin1Char('|') + QString::number(item.size());
}

int CountDelimitedItems(const QString &s, const QString &sep)
{
    if (s.isEmpty())
        return 0;
    if (sep.isEmpty())
        return 1;
    QString w = s;
    if (!w.endsWith(sep))
        w += sep;
    int count = 0;
    int from = 0;
    while (from < w.size()) {
        const int at = w.indexOf(sep, from);
        from = at + sep.size();
        ++count;
    }
    return count;
}

void SetDelimitedItem(const QString &sep, const QString &value, int index, QString &s)
{
    const QString pl = GetDelimitedItem(s, sep, index, false);
    const int p = pl.section(QLatin1Char('|'), 0, 0).toInt();
    const int l = pl.section(QLatin1Char('|'), 1, 1).toInt();
    const int len = s.size();
    // Item 2 of "a,bb,c" is at 3|2, so left(2), value and mid(4) are joined. A position of len +
    // 1, as for item 2 of "a,", means that value goes straight to the end.
    if (p < len) {
        s = s.left(p - 1) + value + s.mid(p - 1 + l);
    } else if (p == len + 1) {
        s += value;
    } else if (p == len) {
        s = s.left(len - 1) + value;
    } else {
        // Counted the way GetDelimitedItem counts, so that an empty text or
        // one ending with the separator does not put value one item too far.
        int n = CountDelimitedItems(s, sep);
        if (s.isEmpty())
            n = 1;
        if (n >= index)
            return;
        const bool endsWithSep = !s.isEmpty() && s.endsWith(sep);
        // Separators lead up to the new item, one fewer when the text already ends with one:
        // setting item 3 to "x" turns both "a" and "a," into "a,,x".
        s += sep.repeated(index - n - (endsWithSep ? 1 : 0)) + value;
    }
}

QString YesNoText(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

bool ParseYesNo(const QString &text)
{
    const QString t = text.trimmed().toLower();
    return t == u"true" || t == u"yes" || t == u"1" || t == u"-1";
}

QString YesNoSql(const QString &column)
{
    // coalesce turns a null into '', which makes the condition false rather than null; without it
    // a "not" around the condition would drop the rows holding null.
    return QStringLiteral("lower(trim(coalesce(%1,''))) in ('true','yes','1','-1')").arg(column);
}

void LettersOnlyKey(QChar &key)
{
    const char16_t c = key.unicode();
    if (c == u'\b' || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))
        return;
    key = QChar(0);
}

void DigitsOnlyKey(QChar &key)
{
    const char16_t c = key.unicode();
    if (c == u'\b' || (c >= u'0' && c <= u'9'))
        return;
    key = QChar(0);
}

QString ReadCodeRule(TConnection db)
{
    const QVariant value = db->Value(QStringLiteral("select Sys_Value from Options where Sys_Code='01'"));
    return value.isNull() ? QString() : value.toString();
}

int LevelWidth(const QString &rule, int level)
{
    if (level < 1 || level > rule.size())
        return 0;
    const QChar c = rule.at(level - 1);
    return c.isDigit() ? c.digitValue() : 0;
}

int LevelCodeLength(const QString &rule, int level)
{
    if (level <= 0)
        return 0;
    if (level > rule.size())
        return -1;
    int sum = 0;
    for (int i = 1; i <= level; ++i)
        sum += LevelWidth(rule, i);
    return sum;
}

// Adds up widths until they equal the code's length: under rule "322" a code of 5 characters is
// level 2 and one of 4 fits none. When a 0 in the rule gives two levels the same length, the upper
// level wins.
int CodeLevel(const QString &rule, const QString &code)
{
    int sum = 0;
    for (int level = 1; level <= rule.size(); ++level) {
        sum += LevelWidth(rule, level);
        if (sum == code.size())
            return level;
    }
    return 0;
}

QString ParentCodeOf(const QString &rule, const QString &code)
{
    const int level = CodeLevel(rule, code);
    // Also keeps level - 1 inside the rule, so the length below is never -1. Under "322" a
    // 7-character code is level 3 and its parent is the first 3 + 2 = 5 characters.
    if (level < 2)
        return QString();
    return code.left(LevelCodeLength(rule, level - 1)).trimmed();
}
