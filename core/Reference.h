#pragma once

// Small shared routines of amounts, resident ID numbers, date styles of date
// columns and typed texts. They keep no state; the few that depend on the
// login take the business year as an argument.

#include <QString>

// Truncates Value * 10^Digits + 0.5 toward zero and scales back, in extended
// precision. Negative values are therefore not rounded symmetrically:
// RoundFloat(-1.26, 1) is -1.2, and RoundFloat(2.675, 2) is 2.67 because the
// double nearest 2.675 lies just below it.
double RoundFloat(double value, int digits);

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

enum IdCardCheck : int {
    IdCardValid = 0,
    IdCardInvalid = 1,
    IdCardWrongLength = 2,
    IdCardUnknownTooLong = 3
};
// Checks an ID number; a birth date after 1 January of `businessYear` is
// invalid. Lengths count GBK bytes.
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
