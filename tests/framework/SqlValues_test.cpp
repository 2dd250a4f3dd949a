// The one SQL value codec: date-times written as the engines store them and
// read back from every form a driver hands over.
#include "framework/SqlValues.h"
#include "support/FixedFormatSettings.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

TEST(SqlDateTimeCodec, WritesTheStoredTextAndReadsItBackToTheMillisecond)
{
    struct TCase {
        TDateTime Value;
        const char* Text;
    };
    // Covers day zero, the last millisecond of a leap day, and the years 1 and 9999. In a negative
    // value the fraction still counts forward from midnight: -1.25 is the day before day zero,
    // plus a quarter of a day, so 06:00. The last case lies 0.4 ms before midnight and is rounded
    // up to it.
    const TCase cases[] = {
        {0, "1899-12-30 00:00:00.000"},
        {EncodeDate(2024, 1, 31), "2024-01-31 00:00:00.000"},
        {EncodeDate(2024, 2, 29) + EncodeTime(23, 59, 59, 999), "2024-02-29 23:59:59.999"},
        {EncodeDate(2024, 12, 31) + EncodeTime(12, 0, 0, 1), "2024-12-31 12:00:00.001"},
        {EncodeDate(1, 1, 1), "0001-01-01 00:00:00.000"},
        {EncodeDate(9999, 12, 31) + EncodeTime(23, 59, 59, 0), "9999-12-31 23:59:59.000"},
        {-1.25, "1899-12-29 06:00:00.000"},
        // Rounded to the millisecond, carrying into the next day.
        {EncodeDate(2024, 3, 31) + (86400000 - 0.4) / MSecsPerDay, "2024-04-01 00:00:00.000"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(SqlDateTimeText(c.Value), QString::fromLatin1(c.Text));
        // The platform's own formatter says the same.
        EXPECT_EQ(SqlDateTimeText(c.Value),
                  FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", c.Value, TFormatSettings::Invariant()));
        TDateTime back = 0;
        ASSERT_TRUE(TryParseSqlDateTime(QString::fromLatin1(c.Text), back));
        // Compared as text, not as numbers, since the last bits of the double may differ from the
        // original.
        EXPECT_EQ(SqlDateTimeText(back), QString::fromLatin1(c.Text));
        // The overload for raw characters takes their length from the caller.
        EXPECT_TRUE(TryParseSqlDateTime(c.Text, qsizetype(strlen(c.Text)), back));
        EXPECT_EQ(SqlDateTimeText(back), QString::fromLatin1(c.Text));
    }
    // Any instant of the clock comes back as it went.
    for (int i = 0; i < 2000; ++i) {
        // The day never passes 28, so the date exists in each month, and the largest product, 1999
        // * 7919 = 15830081, fits an int. For i = 1 the value is 2001-02-02 00:00:07.919.
        const TDateTime d = EncodeDate(2000 + i % 30, 1 + i % 12, 1 + i % 28) + (i * 7919 % 86400000) / MSecsPerDay;
        TDateTime back = 0;
        ASSERT_TRUE(TryParseSqlDateTime(SqlDateTimeText(d), back));
        // Both sides are rounded to whole milliseconds, which is all the text can carry.
        EXPECT_EQ(std::llround(back * MSecsPerDay), std::llround(d * MSecsPerDay)) << d;
        EXPECT_EQ(DateTimeToQt(d).toString("yyyy-MM-dd HH:mm:ss.zzz"), SqlDateTimeText(d)) << d;
    }
}

TEST(SqlDateTimeCodec, ReadsTheFormsDriversGiveAndRefusesTheRest)
{
    struct TCase {
        const char* Name;
        QVariant Value;
        bool Ok;
        const char* Expected; // as SqlDateTimeText
    };
    // The T and the Z are accepted, but the clock time is taken as written, with no shift to local
    // time. A plain number is a day count: 45322.5 is noon of 2024-01-31. February 30 is refused,
    // not moved into March.
    const TCase cases[] = {
        {"stored text", QString("2024-01-31 08:30:15.250"), true, "2024-01-31 08:30:15.250"},
        {"without milliseconds", QString("2024-01-31 08:30:15"), true, "2024-01-31 08:30:15.000"},
        {"date only", QString("2024-01-31"), true, "2024-01-31 00:00:00.000"},
        {"ISO with T and Z", QString("2024-01-31T08:30:15.250Z"), true, "2024-01-31 08:30:15.250"},
        {"blanks around", QString("  2024-01-31 08:30:15.250 "), true, "2024-01-31 08:30:15.250"},
        {"date-time", QDateTime(QDate(2024, 1, 31), QTime(8, 30, 15, 250)), true, "2024-01-31 08:30:15.250"},
        {"date", QDate(2024, 1, 31), true, "2024-01-31 00:00:00.000"},
        {"day number", 45322.5, true, "2024-01-31 12:00:00.000"},
        {"no such day", QString("2024-02-30"), false, ""},
        {"words", QString("ayer"), false, ""},
        {"empty", QString(""), false, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Starts as the opposite of what is expected, so QtToDateTime has to set it on success and
        // on failure alike.
        bool ok = !c.Ok;
        const TDateTime d = QtToDateTime(c.Value, ok);
        EXPECT_EQ(ok, c.Ok);
        // Without the flag, unreadable input gives 0. That is also the valid instant 1899-12-30
        // 00:00, so callers who must tell the two apart need the flag.
        if (c.Ok)
            EXPECT_EQ(SqlDateTimeText(d), QString::fromLatin1(c.Expected));
        else
            EXPECT_EQ(QtToDateTime(c.Value), 0);
    }
    EXPECT_EQ(QtToDateTime(QVariant()), 0);
    // The fast reader takes only the stored shapes.
    TDateTime d = 0;
    // The month and hour need two digits, the fraction three, the date its dashes, and the
    // separator has to be one the codec knows.
    for (const char* text : {"2024-1-31", "2024/01/31", "2024-01-31 8:30:15", "2024-01-31 08:30:15.2",
                             "2024-01-31x08:30:15", "20240131"})
        EXPECT_FALSE(TryParseSqlDateTime(QString::fromLatin1(text), d)) << text;
}

} // namespace
