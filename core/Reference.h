#pragma once

// Small shared routines of amounts, resident ID numbers, date styles of date
// columns and typed texts. They keep no state; the few that depend on the
// login take the business year as an argument.

#include <QList>
#include <QString>

#include <memory>

// Rounds half away from zero: the sign times the truncation of
// |Value| * 10^Digits + 0.5, scaled back, in extended precision. Every amount
// the program rounds (sheets, formulas, audits, summaries) goes through here.
// RoundFloat(-1.26, 1) is -1.3, and RoundFloat(2.675, 2) is 2.67 because the
// double nearest 2.675 lies just below it.
double RoundFloat(double value, int digits);

// The number a text stands for, exactly as QString::toDouble reads it (ok
// false and 0 when it reads none), found without the locale machinery for
// the plain decimals that sheets hold: sign, digits, one point.
double TextToDouble(QStringView text, bool *ok = nullptr);

// Money units (ReportM.MoneyUnit): 0 元, 1 千元, 2 万元, 3 亿元, 4 persons.
// Converts an amount in unit `source` to unit `target`; equal codes and any
// code outside 0..3 leave the value as it is.
double ConvertMoneyUnit(int target, int source, double value);
int GetDecimalPlaces(int moneyUnit);
// "0." followed by `places` zeros; "0" for 0 places; "0." when negative.
QString MakeFloatFormat(int places);

// 15-digit resident ID number to the 18-digit form with its check character
// ("x" in lower case); empty when the trimmed text is not 15 digits.
QString IdCard15To18(const QString &idNo);

// Check character of an 18-character ID number from its first 17 digits
// ("x" in lower case); QChar() when they are not 17 digits.
QChar IdCardCheckChar(const QString &first17);

enum IdCardCheck : int {
    IdCardValid = 0,
    IdCardInvalid = 1,
    IdCardWrongLength = 2,
    IdCardUnknownTooLong = 3
};
// Checks an ID number; a birth date after 1 January of `businessYear` is
// invalid, and so is an 18th character other than the check character (x
// and X alike). Lengths count GBK bytes.
int CheckIdCardNo(const QString &idNo, int businessYear);

// Date styles of date columns: 12 yyyy年mm月dd日, 13 yyyy年mm月, 22 yyyy-mm-dd,
// 24 yyyy-mm, 27 yyyy.mm.dd, 28 yyyy.mm.
bool IsDateStyle(int style);
bool CheckDateText(int style, const QString &text);
QString IsoDateToStyle(int style, const QString &isoDate);
QString DateStyleToIso(int style, const QString &text);
// Width of the text column that holds a date of `style`; 0 for an unknown
// style.
int DateStyleWidth(int style);

// Turns the wide and stray blanks of typed or imported text into ordinary
// ones and trims the result: the GBK byte pairs FF FF and A3 A0 become two
// blanks, the full-width blank A1 A1 one.
QString ReplaceWideBlanks(const QString &text);

// A report column as lists of columns carry it (the designer's column list,
// the formula editor's choices). Owned by the list that created it.
struct TFieldData {
    QString FName;
    QString Caption;
    int FieldType = 0;
    bool IsFiexedCol = false;
    bool IsCanculate = false;
    bool IsOperand = false; // used by some column formula
    bool IsQuate = false;
    bool IsCheckOnce = false;
    int EditType = 0;
};
struct FieldListItem {
    QString Text; // column name, or FName + "-" + Caption in the designer's list
    std::shared_ptr<TFieldData> Data;
};
using FieldList = QList<FieldListItem>;

// Copies into target the columns of source whose type fits a column of type
// `mode`: 1 takes integers, 3 integers and singles, 4 integers, singles and
// doubles, any other mode nothing. An empty source leaves target alone.
void FillFieldList(const FieldList &source, FieldList &target, const QString &excludeName, int mode,
                   bool exclude);

// Extracts into destDir every entry (all) or those whose names contain
// nameFilter (any case). The archive is unpacked into a private temporary
// folder first, so a wrong password or a damaged entry leaves destDir as it
// was. Returns the number of files extracted, 0 on any failure.
int UnzipArchive(const QString &zipFile, const QString &destDir, const QString &password, bool all,
                 const QString &nameFilter);
