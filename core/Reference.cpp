/*
 * Checks and converts the values of a sheet: amounts, ID card numbers, dates in several display
 * styles and texts with wide blanks; it also picks fields by type and unpacks archives. The
 * functions keep no state between calls. A 15-digit card number is expanded to 18 digits first, so
 * both lengths pass the same checks of check character and birth date. A display date is checked
 * for its shape, turned into year-month-day text by DateStyleToIso and then tested against the
 * calendar by IsIsoDate.
 */
#include "core/Reference.h"

#include "core/Backup.h"
#include "core/FieldTypes.h"
#include "core/Vocabulary.h"
#include "platform/Archive.h"
#include "platform/Gbk.h"
#include "platform/WorkingFolder.h"

#include <QDir>
#include <QFile>

#include <QDate>

#include <charconv>
#include <cmath>

namespace
{
// Value of each money unit 0..3 in 元.
constexpr double kMoneyUnitValue[] = {1.0, 1000.0, 10000.0, 100000000.0};

// An empty text passes, so callers check the length as well. The ASCII bounds keep out the digits
// of other scripts, which would spoil the subtraction of u'0' in IdCardCheckChar.
bool AllDigits(const QString &text)
{
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// Digits of text[from, to) as a number; -1 when empty, too long or not digits.
int DigitsValue(QStringView text, qsizetype from, qsizetype to)
{
    if (to <= from || to - from > 4)
        return -1;
    int value = 0;
    for (qsizetype i = from; i < to; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

bool IsIsoDate(const QString &text)
{
    // Four-digit year, one- or two-digit month and day: checked directly, as
    // every date of a sheet is. Anything else takes the general reader.
    const qsizetype dash1 = text.indexOf(u'-');
    const qsizetype dash2 = dash1 < 0 ? -1 : text.indexOf(u'-', dash1 + 1);
    // In "2024-2-9" dash2 is 6 and one character follows it. A day that does not exist, such as
    // 2024-2-30, is refused below without reaching the general reader.
    if (dash1 == 4 && dash2 >= 6 && dash2 <= 7 && text.size() - dash2 - 1 >= 1 &&
        text.size() - dash2 - 1 <= 2) {
        const int year = DigitsValue(text, 0, 4);
        const int month = DigitsValue(text, 5, dash2);
        const int day = DigitsValue(text, dash2 + 1, text.size());
        if (year >= 0 && month >= 0 && day >= 0)
            return QDate(year, month, day).isValid();
    }
    return QDate::fromString(text, QStringLiteral("yyyy-M-d")).isValid();
}

// Shape of one display style. The lengths are compared with GbkLength, where a Chinese character
// takes two: style 12 runs from 6 digits + 3 * 2 = 12 to 8 + 6 = 14. separators lists every
// character of the text that is not a digit, in order.
struct StyleShape {
    int style;
    int minLength;
    int maxLength;
    const char16_t *separators;
};

constexpr StyleShape kStyles[] = {
    {12, 12, 14, u"年月日"}, {13, 9, 10, u"年月"}, {22, 8, 10, u"--"},
    {24, 6, 7, u"-"},        {27, 8, 10, u".."},   {28, 6, 7, u"."},
};

const StyleShape *FindStyle(int style)
{
    for (const StyleShape &s : kStyles)
        if (s.style == style)
            return &s;
    return nullptr;
}

// Splits a display text into its runs of digits.
QStringList DigitRuns(const QString &text)
{
    QStringList runs;
    QString current;
    for (QChar c : text) {
        if (c >= u'0' && c <= u'9') {
            current += c;
        } else if (!current.isEmpty()) {
            runs.append(current);
            current.clear();
        }
    }
    if (!current.isEmpty())
        runs.append(current);
    return runs;
}
} // namespace

double RoundFloat(double value, int digits)
{
    // Half away from zero, so a negative amount rounds like its positive
    // twin: an exact -5.00 stays -5.00 however often a sheet is saved.
    const long double scale = std::pow(10.0L, static_cast<long double>(digits));
    // Works on the magnitude and puts the sign back last: with 2 digits, -0.125 gives trunc(12.5 +
    // 0.5) / 100 = 0.13 and so -0.13, while -0.004 gives trunc(0.9) = 0.
    const long double magnitude =
        std::trunc(std::fabs(static_cast<long double>(value)) * scale + 0.5L) / scale;
    // A negative value that rounds to nothing is plain zero: -0 would be
    // drawn and exported as "-0" and compare unlike the zero it is.
    if (magnitude == 0)
        return 0.0;
    return static_cast<double>(value < 0 ? -magnitude : magnitude);
}

double TextToDouble(QStringView text, bool *ok)
{
    // Sign, up to 15 integer digits, a point and up to 15 decimals: the
    // standard library's correctly rounded reading gives the same double as
    // Qt's, at a fraction of the cost (a save reads every number of the sheet).
    char buffer[40];
    // decimals is -1 until a point is seen and then counts the digits after it, so 0 at the end
    // means a bare point as in "5.". That form, like ".5", "+5" and "1e3", is left to Qt below.
    qsizetype n = 0, digits = 0, decimals = -1;
    bool plain = !text.isEmpty() && text.size() < qsizetype(sizeof buffer);
    for (qsizetype i = 0; plain && i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= u'0' && c <= u'9') {
            if (decimals >= 0)
                ++decimals;
            else
                ++digits;
        } else if (c == u'-' && i == 0) {
        } else if (c == u'.' && decimals < 0 && digits > 0) {
            decimals = 0;
        } else {
            plain = false;
        }
        buffer[n++] = char(c);
    }
    plain = plain && digits > 0 && digits <= 15 && decimals != 0 && decimals <= 15;
    if (plain) {
        double value = 0;
        const auto [end, error] = std::from_chars(buffer, buffer + n, value);
        if (error == std::errc() && end == buffer + n) {
            if (ok)
                *ok = true;
            return value;
        }
    }
    return text.toString().toDouble(ok);
}

double ConvertMoneyUnit(int target, int source, double value)
{
    if (target == source || target < 0 || target > 3 || source < 0 || source > 3)
        return value;
    const double from = kMoneyUnitValue[source];
    const double to = kMoneyUnitValue[target];
    // Dividing by a whole factor avoids multiplying by an inexact one such as 0.1: 25 from unit 1
    // to unit 2 is 25 / (10000 / 1000) = 2.5.
    return from > to ? value * (from / to) : value / (to / from);
}

int GetDecimalPlaces(int)
{
    return 2;
}

QString MakeFloatFormat(int places)
{
    if (places == 0)
        return QStringLiteral("0");
    return QStringLiteral("0.") + QString(std::max(places, 0), u'0');
}

QChar IdCardCheckChar(const QString &first17)
{
    if (first17.size() != 17 || !AllDigits(first17))
        return {};
    const auto &weights = IdCardWeights();
    int sum = 0;
    for (int i = 0; i < 17; ++i)
        sum += (first17.at(i).unicode() - u'0') * weights[size_t(i)];
    return IdCardCheckChars().at(sum % 11);
}

QString IdCard15To18(const QString &idNo)
{
    const QString text = idNo.trimmed();
    if (GbkLength(text) != 15 || !AllDigits(text))
        return {};
    // The short number has a two-digit year after its first six digits; inserting the century
    // turns 800101 into 19800101 and gives the 6 + 2 + 9 = 17 digits that IdCardCheckChar
    // requires.
    const QString body = text.left(6) + QStringLiteral("19") + text.mid(6);
    return body + IdCardCheckChar(body);
}

int CheckIdCardNo(const QString &idNo, int businessYear)
{
    // A number starting with X skips the digit, check character and date tests; only its length is
    // limited.
    if (idNo.startsWith(u'X') || idNo.startsWith(u'x'))
        return GbkLength(idNo) > 19 ? IdCardUnknownTooLong : IdCardValid;
    const int length = GbkLength(idNo);
    if (length != 18 && length != 15)
        return IdCardWrongLength;

    QString number = idNo;
    if (length == 15) {
        // Must come before the expansion: the inserted 19 breaks the row of ones, and the result
        // would have a matching check character and the real birth date 1911-11-11.
        if (number == QStringLiteral("111111111111111"))
            return IdCardInvalid;
        number = IdCard15To18(number);
        if (number.isEmpty())
            return IdCardInvalid;
    }
    if (number == QStringLiteral("111111111111111111"))
        return IdCardInvalid;
    // The length above came from GbkLength, not from a count of characters; this size test is what
    // makes at(17) valid.
    if (number.size() != 18 || !AllDigits(number.left(17)))
        return IdCardInvalid;
    if (number.at(17).toUpper() != IdCardCheckChar(number.left(17)).toUpper())
        return IdCardInvalid;

    const QString birth = number.mid(6, 8);
    // Texts of eight digits compare in date order. With businessYear 2024 a birth on 20240101
    // still passes and 20240102 does not.
    if (birth < QStringLiteral("19000101") || birth > QString::number(businessYear) + QStringLiteral("0101"))
        return IdCardInvalid;
    // Eight digits (checked above): the date itself.
    const QDate date(DigitsValue(birth, 0, 4), DigitsValue(birth, 4, 6), DigitsValue(birth, 6, 8));
    return date.isValid() ? IdCardValid : IdCardInvalid;
}

bool IsDateStyle(int style)
{
    return FindStyle(style) != nullptr;
}

int DateStyleWidth(int style)
{
    const StyleShape *shape = FindStyle(style);
    return shape ? shape->maxLength : 0;
}

// The length and separator tests come first because DateStyleToIso looks only at the runs of
// digits and would accept any separators. A month style is tested as the first of its month, so
// "2024年13月" fails as 2024-13-01.
bool CheckDateText(int style, const QString &text)
{
    const StyleShape *shape = FindStyle(style);
    if (!shape)
        return false;
    const QString trimmed = text.trimmed();
    const int length = GbkLength(trimmed);
    if (length < shape->minLength || length > shape->maxLength)
        return false;
    QString separators;
    for (QChar c : trimmed)
        if (c < u'0' || c > u'9')
            separators += c;
    if (separators != QString::fromUtf16(shape->separators))
        return false;
    return IsIsoDate(DateStyleToIso(style, trimmed));
}

QString IsoDateToStyle(int style, const QString &isoDate)
{
    const QString text = isoDate.trimmed();
    const QString year = text.section(u'-', 0, 0);
    const QString month = text.section(u'-', 1, 1);
    const QString day = text.section(u'-', 2, 2);
    switch (style) {
    case 12:
        return year + u'年' + month + u'月' + day + u'日';
    case 13:
        return year + u'年' + month + u'月';
    case 24:
        // Counts on a two-digit month: "2024-03-15" gives "2024-03". The other styles split at the
        // dashes and copy the parts unpadded.
        return text.left(7);
    case 27:
        return year + u'.' + month + u'.' + day;
    case 28:
        return year + u'.' + month;
    default:
        return text;
    }
}

QString DateStyleToIso(int style, const QString &text)
{
    const QString trimmed = text.trimmed();
    if (style == 22 || !IsDateStyle(style))
        return trimmed;
    // Missing runs become empty parts: "2024年" in style 12 gives "2024--", which IsIsoDate
    // refuses. Digits are not padded, so "2024年3月" in style 13 becomes "2024-3-01".
    const QStringList runs = DigitRuns(trimmed);
    const QString year = runs.value(0);
    const QString month = runs.value(1);
    const bool monthStyle = style == 13 || style == 24 || style == 28;
    const QString day = monthStyle ? QStringLiteral("01") : runs.value(2);
    return year + u'-' + month + u'-' + day;
}

QString ReplaceWideBlanks(const QString &text)
{
    // Most texts hold none of the wide blanks: they are only trimmed, with
    // no searching and, untrimmed, no copy (every cell passes here on a save).
    bool wide = false;
    for (const QChar c : text)
        if (c.unicode() == 0xF8F5 || c.unicode() == 0xE5E5 || c.unicode() == 0x3000) {
            wide = true;
            break;
        }
    if (!wide) {
        qsizetype begin = 0;
        qsizetype end = text.size();
        while (begin < end && text.at(begin).unicode() <= 0x20)
            ++begin;
        while (end > begin && text.at(end - 1).unicode() <= 0x20)
            --end;
        return begin == 0 && end == text.size() ? text : text.mid(begin, end - begin);
    }
    // Decoded from GBK, a stray FF byte is U+F8F5 and the pair A3 A0 is U+E5E5.
    QString result = text;
    // Only a pair of U+F8F5 is a blank; a single one stays in the text. U+E5E5 stands for two
    // bytes and becomes two spaces. Trimming follows the replacements so that wide blanks at
    // either end go too.
    result.replace(QStringLiteral("\uF8F5\uF8F5"), QStringLiteral("  "));
    result.replace(QChar(0xE5E5), QStringLiteral("  "));
    result.replace(QChar(0x3000), QChar(u' '));
    qsizetype begin = 0;
    qsizetype end = result.size();
    while (begin < end && result.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && result.at(end - 1).unicode() <= 0x20)
        --end;
    return result.mid(begin, end - begin);
}

void FillFieldList(const FieldList &source, FieldList &target, const QString &excludeName, int mode,
                   bool exclude)
{
    // An empty source leaves target as it was, not cleared. The two must be different lists, since
    // target is emptied before source is read.
    if (source.isEmpty())
        return;
    target.clear();
    for (const FieldListItem &item : source) {
        if (exclude && item.Text == excludeName)
            continue;
        // The mode names the widest type wanted: kFieldSingle also takes integers and kFieldDouble
        // takes all three. An item without Data counts as type 0.
        const int type = item.Data ? item.Data->FieldType : 0;
        const bool fits =
            (mode == kFieldInteger && type == kFieldInteger) ||
            (mode == kFieldSingle && (type == kFieldInteger || type == kFieldSingle)) ||
            (mode == kFieldDouble && (type == kFieldInteger || type == kFieldSingle || type == kFieldDouble));
        if (fits)
            target.append(item);
    }
}

int UnzipArchive(const QString &zipFile, const QString &destDir, const QString &password, bool all,
                 const QString &nameFilter)
{
    const ArchiveNameFilter filter = [&](const QString &name) {
        return all || name.contains(nameFilter, Qt::CaseInsensitive);
    };
    const std::unique_ptr<WorkingFolder> folder = NewUnpackFolder();
    // A folder of its own beside the working folder's lock file.
    const QString unpacked = folder->filePath(QStringLiteral("files"));
    ArchiveReader reader;
    // The order matters: destDir is created only after the whole extraction has succeeded, so an
    // archive that fails to open or unpack leaves the destination untouched. The 0 returned then
    // is also the result when no file matched.
    if (!folder->isValid() || !QDir().mkpath(unpacked) || !reader.Open(zipFile, password, PackLimits()) ||
        reader.ExtractTo(unpacked, filter) < 0 || !QDir().mkpath(destDir))
        return 0;
    int moved = 0;
    const QDir from(unpacked);
    for (const QString &name : from.entryList(QDir::Files)) {
        const QString target = QDir(destDir).filePath(name);
        // Neither QFile::rename nor QFile::copy replaces an existing file, so the old one goes
        // first. A file that can be neither renamed nor copied is left out of the count, and the
        // rest still follow.
        QFile::remove(target);
        if (QFile::rename(from.filePath(name), target) || QFile::copy(from.filePath(name), target))
            ++moved;
    }
    return moved;
}
