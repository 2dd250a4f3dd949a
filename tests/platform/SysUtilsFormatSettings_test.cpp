/*
 * Checks that a TFormatSettings, taken from the fixed Invariant values or built from a QLocale,
 * drives formatting and parsing as expected. The first tests compare single fields with literal
 * values. The later ones format one sample through the settings and compare the text with what
 * QLocale itself produces, then parse it back to show that no information is lost. The settings
 * are passed explicitly to each formatting and parsing call.
 */
#include "platform/SysUtils.h"
#include "platform/SysUtils.Locale.h"

#include <QDate>
#include <QTime>

#include <gtest/gtest.h>

namespace {

// The list mixes day-first, month-first and year-first dates, and both point and comma decimals,
// so code that assumes one layout fails for at least one name.
const char* const SampleLocales[] = {"es_CO", "es_ES", "es_MX", "en_US", "en_GB", "de_DE", "fr_FR", "pt_BR", "ja_JP"};

TEST(FormatSettingsTest, InvariantIsFixedAndSpanish)
{
    const TFormatSettings fs = TFormatSettings::Invariant();
    EXPECT_EQ(fs.ShortDateFormat, "dd/mm/yyyy");
    EXPECT_EQ(fs.DateSeparator, u'/');
    EXPECT_EQ(fs.TimeSeparator, u':');
    EXPECT_EQ(fs.DecimalSeparator, u'.');
    EXPECT_EQ(fs.ThousandSeparator, u',');
    EXPECT_EQ(fs.CurrencyString, "$");
    // Month arrays start at 0 with January and day arrays start at 0 with Sunday, so index 7 is
    // August and index 3 is Wednesday.
    EXPECT_EQ(fs.LongMonthNames[0], "enero");
    EXPECT_EQ(fs.LongMonthNames[11], "diciembre");
    EXPECT_EQ(fs.ShortMonthNames[7], "ago");
    EXPECT_EQ(fs.LongDayNames[0], "domingo");
    EXPECT_EQ(fs.LongDayNames[3], QStringLiteral("miércoles"));
    EXPECT_EQ(fs.ShortDayNames[6], QStringLiteral("sáb"));
}

TEST(FormatSettingsTest, NoConfiguredLocaleMeansTheInvariantSettings)
{
    // Qt's C locale would give English names, yet here it stands for "nothing configured" and has
    // to yield the Spanish set.
    const TFormatSettings fs = FormatSettingsFromLocale(QLocale::c());
    const TFormatSettings inv = TFormatSettings::Invariant();
    EXPECT_EQ(fs.ShortDateFormat, inv.ShortDateFormat);
    EXPECT_EQ(fs.DecimalSeparator, inv.DecimalSeparator);
    EXPECT_EQ(fs.LongMonthNames[0], inv.LongMonthNames[0]);
}

TEST(FormatSettingsTest, LocaleSeparatorsAndNames)
{
    const struct {
        const char* Locale;
        const char* ShortDate;
        char16_t DateSep, Decimal, Thousands;
        const char* January;
        const char* Sunday;
    } cases[] = {
        {"es_CO", "d/mm/yyyy", u'/', u',', u'.', "enero", "domingo"},
        {"de_DE", "dd/mm/yyyy", u'.', u',', u'.', "Januar", "Sonntag"},
        {"en_US", "m/d/yyyy", u'/', u'.', u',', "January", "Sunday"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Locale);
        const TFormatSettings fs = FormatSettingsFromLocale(QLocale(c.Locale));
        EXPECT_EQ(fs.ShortDateFormat, c.ShortDate);
        EXPECT_EQ(fs.DateSeparator, QChar(c.DateSep));
        EXPECT_EQ(fs.DecimalSeparator, QChar(c.Decimal));
        EXPECT_EQ(fs.ThousandSeparator, QChar(c.Thousands));
        EXPECT_EQ(fs.LongMonthNames[0], c.January);
        EXPECT_EQ(fs.LongDayNames[0], c.Sunday);
    }
}

TEST(FormatSettingsTest, DatesAndTimesLookAsTheLocaleShowsThem)
{
    // Day and month are both below 13, so a swapped order would read back as 3 May and fail. The
    // hour is past noon and the minute and second have one digit, which exposes clock and padding
    // differences.
    const QDate date(2024, 3, 5);
    const QTime time(14, 7, 9);
    const TDateTime dt = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 0);
    for (const char* name : SampleLocales) {
        SCOPED_TRACE(name);
        const QLocale locale(name);
        const TFormatSettings fs = FormatSettingsFromLocale(locale);
        EXPECT_EQ(FormatDateTime("dddddd", dt, fs), locale.toString(date, QLocale::LongFormat));
        EXPECT_EQ(FormatDateTime("t", dt, fs), locale.toString(time, QLocale::ShortFormat));
        // The short date reads back whatever order the locale uses.
        EXPECT_EQ(StrToDate(DateToStr(dt, fs), fs), EncodeDate(2024, 3, 5));
        // Exact equality holds only if the text keeps the 9 seconds.
        EXPECT_EQ(StrToDateTime(DateTimeToStr(dt, fs), fs), dt);
    }
}

TEST(FormatSettingsTest, NumbersAndCurrencyLookAsTheLocaleShowsThem)
{
    // Applied to both sides, so a no-break space and a plain one around the currency symbol count
    // as equal. The parameter is a copy because replace() changes the string in place.
    auto plainSpaces = [](QString s) { return s.replace(QChar(0x00A0), u' '); };
    // Not es_ES: Qt leaves its four-digit amounts ungrouped (and mis-groups
    // longer ones), where this platform always groups.
    for (const char* name : {"es_CO", "es_MX", "en_US", "en_GB", "de_DE", "fr_FR", "pt_BR", "ja_JP"}) {
        SCOPED_TRACE(name);
        const QLocale locale(name);
        const TFormatSettings fs = FormatSettingsFromLocale(locale);
        // Seven integer digits need two group separators, and the lone decimal must be padded:
        // en_US gives 1,234,567.50.
        EXPECT_EQ(FormatFloat("#,##0.00", 1234567.5, fs), locale.toString(1234567.5, 'f', 2));
        // The negative amount is tested separately because locales differ in where the sign goes.
        for (const double amount : {1234.5, -1234.5}) {
            SCOPED_TRACE(amount);
            EXPECT_EQ(plainSpaces(CurrToStrF(amount, fs)), plainSpaces(locale.toCurrencyString(amount)));
        }
        EXPECT_EQ(StrToFloat(FloatToStr(-2.5, fs), fs), -2.5L);
    }
}

} // namespace
