/*
 * Pins down how numbers become text: by pattern, in the general form, and as plain or
 * symbol-bearing currency. The tests are mostly tables of a value and its exact text, run row by
 * row, so rounding, grouping and sign placement are each fixed by example. Calls without settings
 * use the fixture's defaults, and those with settings show that separators and currency layout
 * come from the argument. A rule shared by the pattern and currency tests is that rounding comes
 * first and the sign is decided afterwards.
 */
#include "platform/SysUtils.h"
#include "support/FixedFormatSettings.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

class FloatFormatTest : public FixedFormatSettings {
protected:
    // Comma decimals and dot thousands, as many locales use.
    static TFormatSettings CommaDecimals()
    {
        // Both separators are swapped together, because changing only the decimal one would make
        // it the same character as the thousands one.
        TFormatSettings fs = TFormatSettings::Invariant();
        fs.DecimalSeparator = ',';
        fs.ThousandSeparator = '.';
        return fs;
    }
};

// `Expected` is UTF-8 and is converted before comparing, since some rows contain characters
// outside ASCII.
struct PatternCase {
    const char* Format;
    long double Value;
    const char* Expected;
};

TEST_F(FloatFormatTest, FormatFloatPatterns)
{
    // The double nearest to 1.005 lies slightly below it, yet 1.01 is expected, so rounding works
    // on the decimal digits and not on the binary value. A carry can add a digit and a group:
    // 999.999 becomes 1,000, with the optional decimals dropped. In the exponent forms, 98765 is
    // 9.8765E4, which rounds to 10 and so shows as 1E+5, while two leading zeros make 5 show as
    // 50.0E-1.
    const PatternCase cases[] = {
        {"#,##0.##", 1234.5, "1,234.5"},
        {"#,##0.##", 0.005, "0.01"},
        {"#,##0.##", -1234.567, "-1,234.57"},
        {"#,##0.##", 1234, "1,234"},
        {"#,##0.##", 0, "0"},
        {"#,##0.##", 999.999, "1,000"},
        {"#,##0.##", 1234567.891, "1,234,567.89"},
        {"#,##0.##", 123, "123"},
        {"#,##0", 1e15, "1,000,000,000,000,000"},
        // Rounding is half away from zero, on the decimal value written.
        {"0", 2.5, "3"},
        {"0", -2.5, "-3"},
        {"0", 3.5, "4"},
        {"0", 0.4, "0"},
        {"0", -0.4, "0"}, // no negative zero
        {"0", 1234567, "1234567"},
        {"0.00", 1.005, "1.01"},
        {"0.00", 0.125, "0.13"},
        {"0.00", 3, "3.00"},
        {"0.00", -0.001, "0.00"},
        {"00#", 7, "007"},
        {"00#", 1234, "1234"},
        {"000", 0, "000"},
        {"#,##0.00", 1234567.5, "1,234,567.50"},
        {"#,##0.00", 0.5, "0.50"},
        {"#.##", 0.5, ".5"},
        {".00", 12.5, "12.50"},
        {"0.0#", 2, "2.0"},
        {"0.0#", 2.125, "2.13"},
        {"0.###E+00", 1234.5, "1.235E+03"},
        {"0.###E+00", 0.00012, "1.2E-04"},
        {"0.00E+00", 0, "0.00E+00"},
        {"0.00E-00", 1234.5, "1.23E03"},
        {"0.00E-00", 0.0123, "1.23E-02"},
        {"0E+0", 98765, "1E+5"},
        {"00.0E+0", 5, "50.0E-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Format << " " << double(c.Value));
        EXPECT_EQ(FormatFloat(c.Format, c.Value), QString::fromUtf8(c.Expected));
    }
}

TEST_F(FloatFormatTest, SectionsForPositiveNegativeAndZero)
{
    // The section is chosen after rounding: 0.001 is 0.00 at two decimals and so uses the third
    // one. A negative section writes its own sign, here the brackets, whereas falling back to the
    // first section adds a minus. With two sections, zero uses the first.
    const PatternCase cases[] = {
        {"0.00;(0.00);'cero'", 5, "5.00"},
        {"0.00;(0.00);'cero'", -5, "(5.00)"},
        {"0.00;(0.00);'cero'", 0, "cero"},
        {"0.00;(0.00);'cero'", 0.001, "cero"},  // what shows as zero is zero
        {"0.00;(0.00);'cero'", -0.001, "cero"},
        {"0.00;;'cero'", -5, "-5.00"},          // an empty section falls back to the first
        {"0.00;(0.00)", 0, "0.00"},
        {"0.00;(0.00)", -0.001, "0.00"},
        {"#,##0.00;-#,##0.00 'CR'", -1234.5, "-1,234.50 CR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Format << " " << double(c.Value));
        EXPECT_EQ(FormatFloat(c.Format, c.Value), QString::fromUtf8(c.Expected));
    }
}

TEST_F(FloatFormatTest, LiteralTextInPatterns)
{
    // An unquoted character that is no placeholder is copied as it stands, and the minus goes
    // before it, as in -$1,234.50. Literal text may also sit between digits, so 12 in "0-0" gives
    // 1-2.
    const PatternCase cases[] = {
        {"'$'#,##0.00", 1234.5, "$1,234.50"},
        {"$#,##0.00", -1234.5, "-$1,234.50"},
        {"#,##0.00 \"kg\"", 2, "2.00 kg"},
        {"0 'u;#,0'", 3, "3 u;#,0"}, // quoted text is neither a section break nor placeholders
        {"'N.º' 000", 42, "N.º 042"},
        {"0-0", 12, "1-2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Format);
        EXPECT_EQ(FormatFloat(c.Format, c.Value), QString::fromUtf8(c.Expected));
    }
}

TEST_F(FloatFormatTest, PatternsUseTheSettingsSeparators)
{
    const TFormatSettings fs = CommaDecimals();
    // The pattern itself is still written with comma and dot; the settings only replace what is
    // shown.
    EXPECT_EQ(FormatFloat("#,##0.00", 1234567.5, fs), "1.234.567,50");
    EXPECT_EQ(FormatFloat("#,##0.##", -0.5, fs), "-0,5");
    EXPECT_EQ(FormatFloat("0.###E+00", 1234.5, fs), "1,235E+03");
}

TEST_F(FloatFormatTest, SpecialValues)
{
    // A value that is not finite ignores the pattern.
    EXPECT_EQ(FormatFloat("0.00", std::numeric_limits<double>::quiet_NaN()), "NAN");
    EXPECT_EQ(FormatFloat("0.00", std::numeric_limits<double>::infinity()), "INF");
    EXPECT_EQ(FloatToStr(-std::numeric_limits<double>::infinity()), "-INF");
    EXPECT_EQ(FormatFloat("", 1.5), "1.5") << "an empty pattern is the general form";
}

TEST_F(FloatFormatTest, FloatToStrGeneralForm)
{
    // At most 15 significant digits are kept, which hides the binary error in 0.1 + 0.2. The
    // exponent form starts at 1E15, whose whole part needs 16 digits, and on the small side it is
    // used for 0.00001 but not for 0.0001.
    const struct {
        long double Value;
        const char* Expected;
    } cases[] = {
        {0, "0"},
        {1.5, "1.5"},
        {-2.25, "-2.25"},
        {100, "100"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {999999999999999.0, "999999999999999"},
        {1e15, "1E15"},
        {1e20, "1E20"},
        {123456789012345678.0, "1.23456789012346E17"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {-1.5e-7, "-1.5E-7"},
        {1234567.125, "1234567.125"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(double(c.Value));
        EXPECT_EQ(FloatToStr(c.Value), c.Expected);
    }
    EXPECT_EQ(FloatToStr(1.5, CommaDecimals()), "1,5");
    EXPECT_EQ(FloatToStr(1.5e20, CommaDecimals()), "1,5E20");
}

TEST_F(FloatFormatTest, CurrToStrKeepsUpToFourDecimals)
{
    // The value is rounded to four decimals and then loses its trailing zeros, so 0.00004 becomes
    // 0.0000 and shows as 0.
    const struct {
        double Value;
        const char* Expected;
    } cases[] = {
        {1234.5, "1234.5"}, {2, "2"}, {-3.25, "-3.25"}, {0.123456, "0.1235"}, {0.00004, "0"}, {1e12, "1000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Value);
        EXPECT_EQ(CurrToStr(c.Value), c.Expected);
    }
    EXPECT_EQ(CurrToStr(-3.25, CommaDecimals()), "-3,25");
    // A value too large for currency raises an error instead of giving wrong digits.
    EXPECT_THROW(CurrToStr(1e300), EConvertError);
}

TEST_F(FloatFormatTest, CurrToStrFFollowsTheCurrencySettings)
{
    // `Format` places the symbol for values that aren't negative, and `NegFormat` places symbol
    // and sign together for negative ones: 0 gives ($1), 1 gives -$1, 3 gives $1-, 8 gives -1 €,
    // and 15 gives (1 $). As -0.001 rounds to zero it uses the non-negative layout and shows no
    // minus.
    const struct {
        const char* Symbol;
        int Format, NegFormat, Decimals;
        double Value;
        const char* Expected;
    } cases[] = {
        {"$", 0, 1, 2, 1234.5, "$1,234.50"},
        {"$", 0, 1, 2, -1234.5, "-$1,234.50"},
        {"$", 0, 1, 2, 0, "$0.00"},
        {"$", 0, 1, 2, 1.005, "$1.01"},
        {"$", 0, 1, 2, -0.001, "$0.00"},
        {"$", 0, 1, 2, 999.999, "$1,000.00"},
        {"$", 0, 1, 2, 1234567.891, "$1,234,567.89"},
        {"$", 0, 0, 2, -1234.5, "($1,234.50)"},
        {"$", 0, 1, 0, 1234.5, "$1,235"},
        {"$", 0, 1, 4, 1.23456, "$1.2346"},
        {"$", 2, 9, 2, -5, "-$ 5.00"},
        {"€", 3, 8, 2, 1234.5, "1,234.50 €"},
        {"€", 3, 8, 2, -1234.5, "-1,234.50 €"},
        {"€", 1, 5, 2, -1, "-1.00€"},
        {"$", 0, 15, 2, -1, "(1.00 $)"},
        {"$", 0, 3, 2, -1, "$1.00-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Expected);
        // Fresh settings for each row, so nothing carries over from the row before.
        TFormatSettings fs = TFormatSettings::Invariant();
        fs.CurrencyString = QString::fromUtf8(c.Symbol);
        fs.CurrencyFormat = c.Format;
        fs.NegCurrFormat = c.NegFormat;
        fs.CurrencyDecimals = c.Decimals;
        EXPECT_EQ(CurrToStrF(c.Value, fs), QString::fromUtf8(c.Expected));
    }
    TFormatSettings fs = CommaDecimals();
    fs.CurrencyString = "€";
    fs.CurrencyFormat = 3;
    EXPECT_EQ(CurrToStrF(1234567.5, fs), "1.234.567,50 €");
}

} // namespace
