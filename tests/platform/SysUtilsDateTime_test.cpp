/*
 * Pins down the date and time functions, where a value is a double holding days since 1899-12-30
 * with the time of day as its fraction. The tests go from encoding and decoding through formatting
 * to parsing, and the later groups use `EncodeDate` and `EncodeTime` to build their inputs and
 * expected values, so a fault there shows up further down too. Most groups are tables run row by
 * row, with a trace naming the row that failed. The fixture supplies the default format settings,
 * and tests that need other settings pass their own copy. Parsing is also checked to leave the
 * output alone when it fails.
 */
#include "platform/SysUtils.h"
#include "support/FixedFormatSettings.h"

#include <QDate>

#include <gtest/gtest.h>

namespace {

using DateTimeTest = FixedFormatSettings;

// Plain signed ints, so a row can also hold impossible parts such as month 13 or year -5.
struct Ymd {
    int Year, Month, Day;
};

// Turns a QString into a type that can be streamed into a test message.
std::string Describe(const QString& s)
{
    return s.toStdString();
}

// ---------------------------------------------------------------- encode / decode

TEST_F(DateTimeTest, EncodeDateCountsDaysFromThe1899Epoch)
{
    // The rows cover both sides of day 0 and the two ends of the supported range. Day 0 is
    // 1899-12-30, so 1900-01-01 is 2 and the day before the epoch is -1.
    const struct {
        Ymd Date;
        double Serial;
    } cases[] = {
        {{1899, 12, 30}, 0},        {{1899, 12, 31}, 1},       {{1900, 1, 1}, 2},
        {{1899, 12, 29}, -1},       {{2000, 2, 29}, 36585},    {{2024, 2, 29}, 45351},
        {{2024, 3, 1}, 45352},      {{1, 1, 1}, -693593},      {{9999, 12, 31}, 2958465},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Serial);
        // Exact comparison is right here, because a double holds whole numbers of this size
        // without rounding.
        EXPECT_EQ(EncodeDate(c.Date.Year, c.Date.Month, c.Date.Day), c.Serial);
        uint16_t y = 0, m = 0, d = 0;
        DecodeDate(c.Serial, y, m, d);
        EXPECT_EQ(y, c.Date.Year);
        EXPECT_EQ(m, c.Date.Month);
        EXPECT_EQ(d, c.Date.Day);
    }
}

TEST_F(DateTimeTest, ImpossibleDatesAreRefused)
{
    // The years run from 1 to 9999. 29 February 1900 is refused because a year divisible by 100
    // but not by 400 is no leap year.
    const Ymd cases[] = {
        {2023, 2, 29}, {1900, 2, 29}, {2024, 4, 31}, {2024, 13, 1}, {2024, 0, 1},
        {2024, 1, 0},  {2024, 1, 32}, {0, 1, 1},     {10000, 1, 1}, {-5, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Year << "-" << c.Month << "-" << c.Day);
        // An arbitrary starting value: finding it unchanged shows that the failed call wrote
        // nothing.
        TDateTime out = 123;
        EXPECT_FALSE(TryEncodeDate(c.Year, c.Month, c.Day, out));
        EXPECT_EQ(out, 123) << "result must stay untouched";
        EXPECT_THROW(EncodeDate(c.Year, c.Month, c.Day), EConvertError);
    }
}

TEST_F(DateTimeTest, EncodeDateErrorSaysWhatWasWrong)
{
    // Caught by hand because the text matters as well as the type. Only the start of the message
    // is compared, so what follows it is free to change.
    try {
        EncodeDate(2023, 2, 29);
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_TRUE(e.Message().startsWith("Invalid argument to date encode")) << Describe(e.Message());
    }
}

TEST_F(DateTimeTest, LeapYearsAndMonthLengths)
{
    // 2024 divides by 4; 2000 divides by 400 and so stays a leap year, while 1900 divides by 100
    // only and does not.
    EXPECT_TRUE(IsLeapYear(2024));
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_FALSE(IsLeapYear(2023));
    EXPECT_EQ(DaysInMonth(2024, 2), 29);
    EXPECT_EQ(DaysInMonth(2023, 2), 28);
    EXPECT_EQ(DaysInMonth(2023, 4), 30);
    EXPECT_EQ(DaysInMonth(2023, 12), 31);
}

TEST_F(DateTimeTest, EncodeTimeIsTheFractionOfTheDay)
{
    // A half and a quarter are exact in binary, so they are compared exactly. The last moment of
    // the day is one millisecond short of 86400000, a fraction that needs a tolerance.
    EXPECT_EQ(EncodeTime(0, 0, 0, 0), 0.0);
    EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
    EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
    EXPECT_DOUBLE_EQ(EncodeTime(23, 59, 59, 999), 86399999.0 / MSecsPerDay);

    // Each row puts a single part one step outside its range, so every limit is tested by itself.
    const int bad[][4] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}, {0, -1, 0, 0}};
    for (const auto& t : bad) {
        SCOPED_TRACE(testing::Message() << t[0] << ":" << t[1] << ":" << t[2] << "." << t[3]);
        TDateTime out = 0;
        EXPECT_FALSE(TryEncodeTime(t[0], t[1], t[2], t[3], out));
        EXPECT_THROW(EncodeTime(t[0], t[1], t[2], t[3]), EConvertError);
    }
}

TEST_F(DateTimeTest, DecodeSplitsDateAndTimeTheWayThePlatformDoes)
{
    // For -1.25 the whole part -1 gives 29 December and the fraction 0.25, without its sign, gives
    // 06:00. In the last row the value is about 9 microseconds short of midnight, which rounds up
    // to a full day and has to carry into the date.
    const struct {
        TDateTime Value;
        Ymd Date;
        int Hour, Min, Sec, MSec;
    } cases[] = {
        {EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 45), {2024, 3, 5}, 14, 7, 9, 45},
        // Before the epoch the day counts towards zero and the time is the absolute fraction.
        {-1.25, {1899, 12, 29}, 6, 0, 0, 0},
        {-0.5, {1899, 12, 30}, 12, 0, 0, 0},
        {-2.75, {1899, 12, 28}, 18, 0, 0, 0},
        // A value a hair below midnight is the next day at 00:00, for date and time alike.
        {45351.9999999999, {2024, 3, 1}, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Value);
        uint16_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
        // Both functions get the same value, because they must agree on the rounding: a time of
        // 00:00 with the earlier date would be a whole day off.
        DecodeDate(c.Value, y, mo, d);
        DecodeTime(c.Value, h, mi, s, ms);
        EXPECT_EQ(y, c.Date.Year);
        EXPECT_EQ(mo, c.Date.Month);
        EXPECT_EQ(d, c.Date.Day);
        EXPECT_EQ(h, c.Hour);
        EXPECT_EQ(mi, c.Min);
        EXPECT_EQ(s, c.Sec);
        EXPECT_EQ(ms, c.MSec);
    }
}

TEST_F(DateTimeTest, DayOfWeekStartsOnSunday)
{
    // For a day number n the result is (n - 1) modulo 7, taken as non-negative, plus 1. Day 0
    // gives 7 and day -1 gives 6; -1.5 is first cut to -1, where rounding down to -2 would give
    // Thursday.
    const struct {
        TDateTime Value;
        int Day;
    } cases[] = {
        {0, 7},                              // 1899-12-30, a Saturday
        {1, 1},                              // Sunday
        {EncodeDate(2024, 2, 29), 5},        // Thursday
        {EncodeDate(2024, 3, 5) + 0.75, 3},  // Tuesday evening
        {-1, 6},                             // Friday
        {-1.5, 6},                           // still Friday: the day counts towards zero
        {-7, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Value);
        EXPECT_EQ(DayOfWeek(c.Value), c.Day);
    }
}

TEST_F(DateTimeTest, DateOfAndTimeOfSplitTheValue)
{
    const TDateTime dt = EncodeDate(2024, 3, 5) + EncodeTime(18, 0, 0, 0);
    EXPECT_EQ(DateOf(dt), EncodeDate(2024, 3, 5));
    // 18 of 24 hours is 0.75.
    EXPECT_DOUBLE_EQ(TimeOf(dt), 0.75);
}

TEST_F(DateTimeTest, ClockAgreesWithTodaysDate)
{
    // The date comes from Qt's clock, as a source independent of the functions under test.
    const QDate today = QDate::currentDate();
    const TDateTime now = Now();
    // Around midnight the two reads may straddle days.
    const TDateTime date = Date();
    // A tolerance of one day covers midnight passing between two of the reads.
    EXPECT_NEAR(DateOf(now), date, 1.0);
    EXPECT_EQ(DateOf(date), date);
    EXPECT_NEAR(date, EncodeDate(today.year(), today.month(), today.day()), 1.0);
    const TDateTime time = Time();
    // A time alone carries no day number, so it lies from 0 up to but not including 1.
    EXPECT_GE(time, 0.0);
    EXPECT_LT(time, 1.0);
}

// ---------------------------------------------------------------- formatting

TEST_F(DateTimeTest, FormatDateTimeSpecifiers)
{
    // Day, month, minute and second all have one digit, so the short and the padded specifiers
    // give different text; the 45 milliseconds do the same for z and zzz.
    const TDateTime dt = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 45); // a Tuesday
    // "mar" is expected twice, once for martes and once for marzo. An am/pm marker anywhere in the
    // pattern moves the hour to the 12-hour clock, so 14 shows as 2. "am/pm" and "a/p" are written
    // in the pattern's own letter case, while "ampm" gives the marker text "p.m.". In "h mm" the
    // space does not break the link to the hour, so mm is still minutes.
    const struct {
        const char* Format;
        const char* Expected;
    } cases[] = {
        {"d", "5"},          {"dd", "05"},          {"ddd", "mar"},
        {"dddd", "martes"},  {"ddddd", "05/03/2024"}, {"dddddd", "martes, 5 de marzo de 2024"},
        {"m", "3"},          {"mm", "03"},          {"mmm", "mar"},
        {"mmmm", "marzo"},   {"yy", "24"},          {"yyyy", "2024"},
        {"h", "14"},         {"hh", "14"},          {"n", "7"},
        {"nn", "07"},        {"s", "9"},            {"ss", "09"},
        {"z", "45"},         {"zzz", "045"},        {"t", "14:07"},
        {"tt", "14:07:09"},  {"c", "05/03/2024 14:07:09"},
        // m right after an hour is minutes; elsewhere a month.
        {"hh:mm", "14:07"},  {"hh:mm:ss", "14:07:09"}, {"mm/yyyy", "03/2024"},
        {"h mm", "14 07"},
        {"h:nn am/pm", "2:07 pm"}, {"h:nn AM/PM", "2:07 PM"}, {"h:nn a/p", "2:07 p"},
        {"h:nn ampm", "2:07 p.m."},
        {"YYYY-MM-DD HH:NN", "2024-03-05 14:07"}, // letters in any case
        {"yyyymmdd\"T\"hhnnss", "20240305T140709"},
        {"'dd' dd", "dd 05"},  {"\"Hora: \"hh", "Hora: 14"},
        {"dd 'de' mmmm", "05 de marzo"},
        {"yyy", "2024"},     {"y", "24"},
        {"e", "2024"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Format);
        EXPECT_EQ(FormatDateTime(c.Format, dt), QString::fromUtf8(c.Expected));
    }
}

TEST_F(DateTimeTest, TwelveHourClockEdges)
{
    // Hour 0 and hour 12 both show as 12 and differ only in the marker; 23 shows as 11.
    const struct {
        int Hour, Min;
        const char* Expected;
    } cases[] = {
        {0, 30, "12:30 am"}, {11, 59, "11:59 am"}, {12, 0, "12:00 pm"}, {23, 5, "11:05 pm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Expected);
        EXPECT_EQ(FormatDateTime("h:nn am/pm", EncodeTime(c.Hour, c.Min, 0, 0)), c.Expected);
    }
    // Without a marker the hour stays on the 24-hour clock.
    EXPECT_EQ(FormatDateTime("hh:nn", EncodeTime(0, 30, 0, 0)), "00:30");
}

TEST_F(DateTimeTest, SeparatorsAndNamesComeFromTheSettings)
{
    // A local copy, so the fixture's defaults stay as they are for the calls that pass no
    // settings.
    TFormatSettings fs = TFormatSettings::Invariant();
    fs.DateSeparator = '-';
    fs.TimeSeparator = '.';
    fs.ShortDateFormat = "mm/dd/yyyy";
    // The month names are indexed from 0, so index 2 is the third month.
    fs.LongMonthNames[2] = "March";
    const TDateTime dt = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 0, 0);
    // The slash and the colon in a pattern stand for the separators in the settings, and so come
    // out here as a dash and a dot.
    EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn", dt, fs), "05-03-2024 14.07");
    EXPECT_EQ(FormatDateTime("mmmm", dt, fs), "March");
    EXPECT_EQ(DateToStr(dt, fs), "03-05-2024");
    EXPECT_EQ(FormatDateTime("'a/b'", dt, fs), "a/b") << "quoted text is not substituted";
}

TEST_F(DateTimeTest, DateTimeToStrOmitsAMidnightTime)
{
    // A value with no time part shows the date alone, while a single second past midnight brings
    // the full time back. An empty format, in the last check, gives this same general form.
    EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 5)), "05/03/2024");
    EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 5) + EncodeTime(0, 0, 1, 0)), "05/03/2024 00:00:01");
    EXPECT_EQ(DateToStr(EncodeDate(2024, 3, 5) + 0.5), "05/03/2024");
    EXPECT_EQ(TimeToStr(EncodeDate(2024, 3, 5) + EncodeTime(8, 5, 3, 0)), "08:05:03");
    EXPECT_EQ(FormatDateTime("", EncodeDate(2024, 3, 5)), "05/03/2024");
}

TEST_F(DateTimeTest, FormatDateTimeBeforeTheEpoch)
{
    // The time is the fraction without its sign, so 0.25 shows as 06:00 on the day before the
    // epoch.
    EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn", -1.25), "29/12/1899 06:00");
}

TEST_F(DateTimeTest, SelfReferringFormatsDoNotRecurseForever)
{
    TFormatSettings fs = TFormatSettings::Invariant();
    // "ddddd" stands for the short date format, which here is "ddddd" again. The inner one has to
    // expand to nothing, so the result is empty.
    fs.ShortDateFormat = "ddddd";
    EXPECT_EQ(FormatDateTime("ddddd", 0, fs), "");
}

// ---------------------------------------------------------------- parsing

struct ParseCase {
    // `Date` is read only when `Valid` is true, so the rows that must fail leave it empty.
    const char* Text;
    bool Valid;
    Ymd Date;
};

// Runs a table of texts through `TryStrToDate` under the given settings. A wrong verdict ends this
// helper, skipping the rest of its rows, but the calling test goes on.
void ExpectDates(const TFormatSettings& fs, std::initializer_list<ParseCase> cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        // No row expects -99, so finding it afterwards means that nothing was written.
        TDateTime out = -99;
        ASSERT_EQ(TryStrToDate(c.Text, out, fs), c.Valid);
        if (c.Valid)
            EXPECT_EQ(out, EncodeDate(c.Date.Year, c.Date.Month, c.Date.Day));
        else
            EXPECT_EQ(out, -99) << "result must stay untouched";
    }
}

TEST_F(DateTimeTest, ParsesDayMonthYear)
{
    // Spaces around the numbers are accepted, and so are days and months of one digit. The
    // separator must be the one in the settings, nothing may follow the year, and a date that
    // doesn't exist is refused instead of rolling over into the next month.
    ExpectDates(FormatSettings, {
        {"05/03/2024", true, {2024, 3, 5}},
        {"5/3/2024", true, {2024, 3, 5}},
        {"  05/03/2024  ", true, {2024, 3, 5}},
        {"05 / 03 / 2024", true, {2024, 3, 5}},
        {"29/02/2024", true, {2024, 2, 29}},
        {"31/12/9999", true, {9999, 12, 31}},
        {"29/02/2023", false, {}},
        {"31/04/2024", false, {}},
        {"00/03/2024", false, {}},
        {"05/13/2024", false, {}},
        {"05/03/0000", false, {}},
        {"aa/03/2024", false, {}},
        {"05/03/2024x", false, {}},
        {"05-03-2024", false, {}},
        {"05/03/20.24", false, {}},
        {"-5/03/2024", false, {}},
        {"5", false, {}},
        {"", false, {}},
        {"/", false, {}},
        {"05/", false, {}},
    });
}

TEST_F(DateTimeTest, ParsesByTheOrderOfTheShortDateFormat)
{
    TFormatSettings mdy = TFormatSettings::Invariant();
    // The order of the letters decides what each number means: 31/12/2024 has month 31 here and is
    // refused, not swapped into a valid date.
    mdy.ShortDateFormat = "mm/dd/yyyy";
    ExpectDates(mdy, {
        {"03/05/2024", true, {2024, 3, 5}},
        {"12/31/2024", true, {2024, 12, 31}},
        {"31/12/2024", false, {}},
    });

    TFormatSettings ymd = TFormatSettings::Invariant();
    ymd.ShortDateFormat = "yyyy/mm/dd";
    // The slashes in the format stand for this separator, so the text must use dashes. In
    // 05-03-2024 the last number would be the day, and no month has 2024 days.
    ymd.DateSeparator = '-';
    ExpectDates(ymd, {
        {"2024-03-05", true, {2024, 3, 5}},
        {"2024/03/05", false, {}},
        {"05-03-2024", false, {}},
    });

    // Only the separator changes, so the order is still day, month, year.
    TFormatSettings dotted = TFormatSettings::Invariant();
    dotted.DateSeparator = '.';
    ExpectDates(dotted, {
        {"05.03.2024", true, {2024, 3, 5}},
        {"05/03/2024", false, {}},
    });
}

TEST_F(DateTimeTest, TwoDigitYearsFallInAWindowAroundNow)
{
    // True for any current year between 2000 and 2049.
    ExpectDates(FormatSettings, {
        {"05/03/24", true, {2024, 3, 5}},
        {"05/03/00", true, {2000, 3, 5}},
        {"05/03/99", true, {1999, 3, 5}},
        {"05/03/024", true, {24, 3, 5}}, // three digits are taken as written
    });
    const int year = QDate::currentDate().year();
    // In 2030 this gives 80, and the text 01/01/80 must read as 1980, the first year of the
    // window. Taking it from the clock keeps the check true in later years.
    const int hundredAgo = (year - 50) % 100; // the oldest two-digit year
    TDateTime out = 0;
    // The number is padded to two digits, so that a remainder such as 5 is written "05" and still
    // counts as a two-digit year.
    ASSERT_TRUE(TryStrToDate(QStringLiteral("01/01/%1").arg(hundredAgo, 2, 10, QLatin1Char('0')), out));
    uint16_t y = 0, m = 0, d = 0;
    DecodeDate(out, y, m, d);
    EXPECT_EQ(y, year - 50);
}

TEST_F(DateTimeTest, DayAndMonthAloneMeanTheCurrentYear)
{
    // The missing year comes from the clock, so the expected value has to be built from the clock
    // as well.
    const int year = QDate::currentDate().year();
    TDateTime out = 0;
    ASSERT_TRUE(TryStrToDate("05/03", out));
    EXPECT_EQ(out, EncodeDate(year, 3, 5));

    TFormatSettings mdy = TFormatSettings::Invariant();
    // Leaving out the year does not affect the order: with the month first, 3/5 is 5 March.
    mdy.ShortDateFormat = "m/d/yy";
    ASSERT_TRUE(TryStrToDate("3/5", out, mdy));
    EXPECT_EQ(out, EncodeDate(year, 3, 5));
}

TEST_F(DateTimeTest, StrToDateRaisesOnBadText)
{
    EXPECT_EQ(StrToDate("05/03/2024"), EncodeDate(2024, 3, 5));
    // The message is compared whole, because it quotes the text as it was given.
    try {
        StrToDate("31/02/2024");
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'31/02/2024' is not a valid date");
    }
}

TEST_F(DateTimeTest, ShownDatesReadBack)
{
    // Includes day 0 and both ends of the range. Year 1 is the delicate one: shown as just "01" it
    // would fall into the two-digit window and read back as a year near the present.
    for (const TDateTime d : {EncodeDate(2024, 3, 5), EncodeDate(1899, 12, 30), EncodeDate(1, 1, 1), EncodeDate(9999, 12, 31)}) {
        SCOPED_TRACE(d);
        EXPECT_EQ(StrToDate(DateToStr(d)), d);
    }
}

TEST_F(DateTimeTest, ParsesTimes)
{
    // With a marker the hour must lie from 1 to 12, so 13:00 pm and 0:30 am are refused; 12 am
    // becomes hour 0, 12 pm stays 12, and 2 pm becomes 14. The marker may stand before or after
    // the time. An hour alone is enough, but a trailing colon is not. The dot is accepted before
    // milliseconds, not between hours and minutes.
    const struct {
        const char* Text;
        bool Valid;
        int Hour, Min, Sec, MSec;
    } cases[] = {
        {"14:07", true, 14, 7, 0, 0},
        {"14:07:09", true, 14, 7, 9, 0},
        {"14:07:09.045", true, 14, 7, 9, 45},
        {" 8:05 ", true, 8, 5, 0, 0},
        {"14", true, 14, 0, 0, 0},
        {"2:07 pm", true, 14, 7, 0, 0},
        {"2:07 PM", true, 14, 7, 0, 0},
        {"2:07 p.m.", true, 14, 7, 0, 0},
        {"pm 2:07", true, 14, 7, 0, 0},
        {"12:00 am", true, 0, 0, 0, 0},
        {"12:30 PM", true, 12, 30, 0, 0},
        {"11:59 a.m.", true, 11, 59, 0, 0},
        {"13:00 pm", false, 0, 0, 0, 0},
        {"0:30 am", false, 0, 0, 0, 0},
        {"24:00", false, 0, 0, 0, 0},
        {"14:60", false, 0, 0, 0, 0},
        {"14:07:60", false, 0, 0, 0, 0},
        {"14:07:", false, 0, 0, 0, 0},
        {"14.07", false, 0, 0, 0, 0},
        {"ab", false, 0, 0, 0, 0},
        {"14:07 x", false, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TDateTime out = -99;
        ASSERT_EQ(TryStrToTime(c.Text, out), c.Valid);
        // Both sides are built from the same whole parts, so they are compared exactly.
        if (c.Valid)
            EXPECT_EQ(out, EncodeTime(c.Hour, c.Min, c.Sec, c.MSec));
        else
            EXPECT_EQ(out, -99);
    }
}

TEST_F(DateTimeTest, ParsesDateWithOptionalTimeOrTimeAlone)
{
    const TDateTime day = EncodeDate(2024, 3, 5);
    // 29/12/1899 06:00 is day -1 with a quarter of a day taken further down, -1.25. Adding the
    // quarter would give -0.75, which decodes as 18:00 on 30 December. A good date does not save a
    // bad time: 25:00 makes the whole text invalid.
    const struct {
        const char* Text;
        bool Valid;
        TDateTime Expected;
    } cases[] = {
        {"05/03/2024 14:07:09", true, day + EncodeTime(14, 7, 9, 0)},
        {"05/03/2024  2:07 pm", true, day + EncodeTime(14, 7, 0, 0)},
        {"05/03/2024", true, day},
        {"14:07", true, EncodeTime(14, 7, 0, 0)},
        {"29/12/1899 06:00", true, -1.25}, // the time counts away from zero before the epoch
        {"05/03/2024 25:00", false, 0},
        {"05/03/2024 14:07 x", false, 0},
        {"31/02/2024 14:07", false, 0},
        {"hoy", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TDateTime out = -99;
        ASSERT_EQ(TryStrToDateTime(c.Text, out), c.Valid);
        if (c.Valid) {
            // The expected values are sums of a day and a fraction, so they are compared with a
            // small tolerance.
            EXPECT_DOUBLE_EQ(out, c.Expected);
        }
    }
    // The error quotes the whole text, not just the time that was wrong.
    try {
        StrToDateTime("05/03/2024 25:00");
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'05/03/2024 25:00' is not a valid date and time");
    }
    // The round trip uses whole seconds, because the text form shows no milliseconds.
    EXPECT_DOUBLE_EQ(StrToDateTime(DateTimeToStr(day + EncodeTime(9, 30, 15, 0))), day + EncodeTime(9, 30, 15, 0));
}

} // namespace
