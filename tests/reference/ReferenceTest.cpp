#include "core/Reference.h"
#include "platform/Gbk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <utility>

TEST(Amounts, RoundFloatRoundsHalfAwayFromZero)
{
    struct Case {
        double value;
        int digits;
        double expected;
    } cases[] = {
        {2.675, 2, 2.67},   // the double nearest 2.675 lies below it
        {-2.675, 2, -2.67}, // and so does its negative twin
        {-1.26, 1, -1.3},   // symmetric for negative values
        {-5.00, 2, -5.00},        {-0.01, 2, -0.01}, {-0.125, 2, -0.13},  {0.125, 2, 0.13},
        {1.25, 1, 1.3},           {1234.5, 0, 1235}, {-1234.5, 0, -1235}, {12345.678, -2, 12300},
        {-12345.678, -2, -12300}, {0, 2, 0},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(RoundFloat(c.value, c.digits), c.expected) << c.value << " @" << c.digits;
}

TEST(Amounts, RoundFloatToWholeNumbersAgreesWithLibraryRounding)
{
    // Whole-number amounts (integer columns, summed counts) used to be
    // rounded by the C library; RoundFloat must give the same numbers, and a
    // plain zero where the library gives one.
    const double justBelowHalf = std::nextafter(0.5, 0.0);
    for (double v :
         {0.5, 1.5, 2.5, -0.5, -1.5, -2.5, justBelowHalf, -justBelowHalf, 2.4999999999999996, 1234.5, -1234.5,
          4503599627370495.5, -4503599627370495.5, 9007199254740993.0, 0.0, -0.0, 7.0, -7.0})
        EXPECT_EQ(RoundFloat(v, 0), double(std::llround(v))) << std::setprecision(17) << v;
    // -0.4 and -0.001 round to nothing: +0, never -0.
    for (const auto &[v, digits] : {std::pair{-0.4, 0}, {-0.001, 2}, {-0.00004, 4}, {-0.0, 2}}) {
        EXPECT_EQ(RoundFloat(v, digits), 0.0) << v;
        EXPECT_FALSE(std::signbit(RoundFloat(v, digits))) << v;
    }
    // Beyond the range of a 64-bit integer the library has no answer; an
    // amount that large is already whole and stays as it is.
    EXPECT_EQ(RoundFloat(1e19, 0), 1e19);
    EXPECT_EQ(RoundFloat(-3e20, 0), -3e20);
}

TEST(Amounts, TextToDoubleReadsLikeQString)
{
    // The quick reader must agree with Qt's on every text, the plain
    // decimals it reads itself and the rest it hands on.
    for (const char *text : {"12.35",
                             "-0.001",
                             "0012",
                             "2.675",
                             "0.1",
                             "-0",
                             "1100",
                             "12345678901234.5",
                             "123456789012345",
                             "1234567890123456",
                             "0.123456789012345",
                             "9007199254740993",
                             "12.",
                             ".5",
                             "-.5",
                             "-",
                             "+12",
                             "1e5",
                             "1,000",
                             "1.2.3",
                             "",
                             "abc",
                             "12a",
                             "--1",
                             "1-2",
                             "١٢"}) {
        const QString t = QString::fromUtf8(text);
        bool quickOk = false, qtOk = false;
        const double quick = TextToDouble(t, &quickOk);
        const double qt = t.toDouble(&qtOk);
        EXPECT_EQ(quickOk, qtOk) << text;
        EXPECT_EQ(quick, qt) << text;
        EXPECT_EQ(std::signbit(quick), std::signbit(qt)) << text;
    }
}

TEST(Amounts, RoundFloatKeepsExactAmountsThroughRepeatedSaves)
{
    // A sheet draws and saves its amounts through RoundFloat every time; an
    // exact amount must come back unchanged, whatever its sign.
    for (double amount : {-5.0, -4.99, -0.3, -123456.78, 0.07, 99.99}) {
        double shown = amount;
        for (int save = 0; save < 5; ++save)
            shown = RoundFloat(shown, 2);
        EXPECT_DOUBLE_EQ(shown, amount);
    }
}

TEST(Amounts, ConvertMoneyUnitForEveryPair)
{
    struct Case {
        int target, source;
        double value, expected;
    } cases[] = {
        {2, 0, 12345, 1.2345}, {0, 3, 1, 100000000}, {4, 0, 7, 7},      {0, 4, 7, 7},      {1, 0, 1500, 1.5},
        {2, 1, 25, 2.5},       {1, 3, 1, 100000},    {2, 3, 1, 10000},  {0, 1, 2.5, 2500}, {3, 2, 10000, 1},
        {1, 1, 9, 9},          {-1, 0, 5, 5},        {0, 2, 0.0001, 1}, {3, 0, 1e8, 1},    {0, 7, 3, 3},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(ConvertMoneyUnit(c.target, c.source, c.value), c.expected)
            << c.target << "<-" << c.source << " " << c.value;
}

TEST(Amounts, DecimalPlacesAndFormats)
{
    for (int unit = -1; unit <= 4; ++unit)
        EXPECT_EQ(GetDecimalPlaces(unit), 2);
    struct Case {
        int places;
        const char *mask;
    } cases[] = {{0, "0"}, {2, "0.00"}, {4, "0.0000"}, {-1, "0."}};
    for (const Case &c : cases)
        EXPECT_EQ(MakeFloatFormat(c.places), QString::fromLatin1(c.mask));
}

TEST(IdNumbers, FifteenToEighteen)
{
    struct Case {
        const char16_t *in;
        const char16_t *out;
    } cases[] = {
        {u"110105491231002", u"11010519491231002x"}, // remainder 2: lower-case x
        {u"110105491231003", u"110105194912310038"},
        {u" 320102800115123 ", u"320102198001151230"},
        {u"32010280011512", u""},
        {u"3201028001151234", u""},
        {u"32010280011512a", u""},
        {u"", u""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IdCard15To18(QString::fromUtf16(c.in)), QString::fromUtf16(c.out))
            << QString::fromUtf16(c.in).toStdString();
}

TEST(IdNumbers, CheckResults)
{
    struct Case {
        const char16_t *number;
        int expected;
    } cases[] = {
        {u"X12345678901234567", 0},   // unknown number, 18 characters
        {u"x123456789012345678", 0},  // X followed by 18
        {u"X1234567890123456789", 3}, // X followed by 19
        {u"1234567890123456", 2},     // 16 digits
        {u"", 2},
        {u"111111111111111", 1},
        {u"111111111111111111", 1},
        {u"110105491231003", 0},
        {u"110105194912310038", 0},
        {u"11010519491231003X", 1}, // wrong check character
        {u"110105194912310037", 1},
        {u"11010519491231002X", 0}, // check character X, either case
        {u"11010519491231002x", 0},
        {u"1101051949123100A8", 1}, // a letter among the first 17
        {u"110105189912310038", 1}, // born before 1900
        {u"110105201001020032", 1}, // born after 1 January of the business year
        {u"110105201001010037", 0}, // born on that day
        {u"110105198502290036", 1}, // 29 February of a common year
        {u"440301850229001", 1},
        {u"11010519491231003中", 2}, // 19 GBK bytes: not an ID length
        {u"1101051949123100中", 1},  // 18 bytes but not digits
    };
    for (const Case &c : cases)
        EXPECT_EQ(CheckIdCardNo(QString::fromUtf16(c.number), 2010), c.expected)
            << QString::fromUtf16(c.number).toStdString();
    // A 15-digit number converts to a birth year in 19xx, later than the
    // business year only when that year is early.
    EXPECT_EQ(CheckIdCardNo(QStringLiteral("110105991231003"), 1999), 1);
}

TEST(Dates, CheckDateTextPerStyle)
{
    struct Case {
        int style;
        const char16_t *text;
        bool expected;
    } cases[] = {
        {22, u"2008-2-3", true},
        {22, u"2008/02/03", false},
        {22, u"2008-02-30", false},
        {22, u" 2008-01-05 ", true},
        {22, u"2008-01-05-", false},
        {12, u"2008年1月5日", true},
        {12, u"2008年01月05日", true},
        {12, u"2008年01月05", false},
        {13, u"2008年01月", true},
        {13, u"2008年13月", false},
        {24, u"2008-13", false},
        {24, u"2008-12", true},
        {27, u"2008.02.30", false},
        {27, u"2008.02.29", true},
        {28, u"2008.1", true},
        {28, u"2008-01", false},
        {23, u"2008-01-05", false},
        {23, u"", false},
        {22, u"", false},
        {27, u"2008..0229", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CheckDateText(c.style, QString::fromUtf16(c.text)), c.expected)
            << c.style << " " << QString::fromUtf16(c.text).toStdString();
}

TEST(Dates, ConversionsBothWays)
{
    struct Case {
        int style;
        const char16_t *iso;
        const char16_t *display;
        const char16_t *backToIso;
    } cases[] = {
        {12, u"2008-01-05", u"2008年01月05日", u"2008-01-05"},
        {13, u"2008-01-05", u"2008年01月", u"2008-01-01"},
        {22, u"2008-01-05", u"2008-01-05", u"2008-01-05"},
        {24, u"2008-01-05", u"2008-01", u"2008-01-01"},
        {27, u"2008-01-05", u"2008.01.05", u"2008-01-05"},
        {28, u"2008-01-05", u"2008.01", u"2008-01-01"},
        {23, u" 2008-01-05 ", u"2008-01-05", u"2008-01-05"},
    };
    for (const Case &c : cases) {
        const QString display = IsoDateToStyle(c.style, QString::fromUtf16(c.iso));
        EXPECT_EQ(display, QString::fromUtf16(c.display)) << c.style;
        EXPECT_EQ(DateStyleToIso(c.style, display), QString::fromUtf16(c.backToIso)) << c.style;
    }
    EXPECT_EQ(DateStyleWidth(12), 14);
    EXPECT_EQ(DateStyleWidth(13), 10);
    EXPECT_EQ(DateStyleWidth(24), 7);
    EXPECT_EQ(DateStyleWidth(23), 0);
}

TEST(Texts, WideBlanksBecomeOrdinaryOnes)
{
    struct Case {
        QByteArray gbk;
        const char16_t *expected;
    } cases[] = {
        {QByteArray("\xA1\xA1\xD5\xC5\xA1\xA1\xC8\xFD\xA1\xA1"), u"张 三"},
        {QByteArray("a\xA3\xA0"
                    "b"),
         u"a  b"},
        {QByteArray("a\xFF\xFF"
                    "b"),
         u"a  b"},
        {QByteArray(" \t x \r\n"), u"x"},
        {QByteArray(""), u""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ReplaceWideBlanks(FromGbk(c.gbk)), QString::fromUtf16(c.expected))
            << c.gbk.toHex().constData();
}
