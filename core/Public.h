#pragma once

#include "core/Outcome.h"

#include <QChar>
#include <QString>

class TConnection;

// Shared helper routines used by every subsystem.

// Program folder and files. Paths use "/"; a "\" in any argument is taken as
// a separator, and names resolve without regard to case (platform/Paths.h).
QString GetAppPath(); // the program folder, with a trailing "/"
// Creates folder (with parents) when missing, then the empty file when
// missing; fullName := folder + "/" + fileName. False when the file could not be created.
bool EnsureFile(const QString &folder, const QString &fileName, QString &fullName);
void DeleteFileIfExists(const QString &fileName);
// Failures carry the error for the error box (oldName + "本地文件不存在,请重试！").
TOutcome MoveFileChecked(const QString &oldName, const QString &newName);
// mode 0: keep an existing target, 1: overwrite, other: copy nothing.
TOutcome CopyFileChecked(const QString &source, const QString &target, int mode);
// kind 1 read-only, 2 archive (writable), 3 system, 4 hidden, other: normal.
// On this platform only read-only/writable has an effect.
void SetFileAttr(const QString &fileName, int kind);
QString TodayStr(); // "yyyy-mm-dd"

// Pellmarsh.ini in the program folder; opened and closed for every call.
// A write that fails (read-only program folder) is said once per run: the
// first failure on a file carries the information for the caller's window.
TOutcome WriteIniString(const QString &section, const QString &key, const QString &value);
QString ReadIniString(const QString &section, const QString &key);
inline const QString kIniFileName = QStringLiteral("Pellmarsh.ini");

// Settings with built-in defaults, kept in Pellmarsh.ini ([Security]); never
// log or show their values.
QString CipherKeySetting();        // default TolvenHarquistMepaRo
QString PackPasswordSetting();     // default WrenFoldMaskitOrbely
QString DatabasePasswordSetting(); // default PlomTrevaKinrustHale

// "|"-lists: items counted from 1, index <= 0 means the last item, a
// trailing separator adds no item, sep may be several characters.
// flag true: the item's text; flag false: "P|L" (1-based position and length).
QString GetDelimitedItem(const QString &s, const QString &sep, int index, bool flag = true);
// Replaces item index of s by value or appends it (padding with separators).
void SetDelimitedItem(const QString &sep, const QString &value, int index, QString &s);
int CountDelimitedItems(const QString &s, const QString &sep);

// Yes/no values as text: "True"/"False" out; True/False/Yes/No/1/0/-1 in
// any case accepted on input, anything else is false.
QString YesNoText(bool value);
bool ParseYesNo(const QString &text);
// The same rule as an SQL condition on a column (a trusted identifier): true
// exactly when ParseYesNo reads the stored value as yes, so that a yes
// stored as 1, -1 or "True" counts the same in every statement.
QString YesNoSql(const QString &column);

// Key filters of edit boxes: the character becomes QChar(0) when dropped.
void LettersOnlyKey(QChar &key); // backspace and ASCII letters
void DigitsOnlyKey(QChar &key);  // backspace and 0-9

// Unit code rule: one decimal digit per level, each the width of that
// level's code segment. A code's place in the unit tree follows from its
// length alone.
// The rule as the system database db holds it now (Options '01'); empty when
// unset. Throws AppError when it cannot be read.
QString ReadCodeRule(TConnection db);
// Width of one level's segment; 0 outside the rule.
int LevelWidth(const QString &rule, int level);
// Length of a whole code of the given level (sum of the widths down to it);
// 0 for level 0 or below, -1 beyond the rule.
int LevelCodeLength(const QString &rule, int level);
// Level whose code length equals the code's length, 0 when none does.
int CodeLevel(const QString &rule, const QString &code);
// Parent code, empty for a first-level code or a code that fits no level.
QString ParentCodeOf(const QString &rule, const QString &code);
