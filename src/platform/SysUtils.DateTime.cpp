// Date-time values: encoding, decoding, the clock, formatting and parsing.
#include "platform/SysUtils.h"

#include "platform/CivilCalendar.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <cmath>
#include <cstdlib>

namespace {

// A date-time split the platform's way: whole days towards zero, and the
// time of day from the absolute fraction, both from the value rounded to
// the millisecond.
struct TimeStamp {
    int64_t Days; // since 30 December 1899
    // From 0 up to one millisecond short of a day, also for dates before the epoch.
    int64_t MSecs;
};

// Rounding comes before the split, so a value a hair below midnight moves to the next day instead
// of showing 23:59:59.999. For -1.25 the quotient gives day -1 and the absolute remainder gives
// 21600000 ms, which is 06:00.
TimeStamp ToTimeStamp(TDateTime dt)
{
    const int64_t ms = int64_t(std::nearbyint(dt * MSecsPerDay));
    const int64_t msPerDay = int64_t(MSecsPerDay);
    return {ms / msPerDay, std::llabs(ms) % msPerDay};
}

int CurrentYear()
{
    return QDate::currentDate().year();
}

} // namespace

// ---------------------------------------------------------------- encode / decode

bool IsLeapYear(int year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// A month outside 1 to 12 gives 0 days instead of reading past the table.
int DaysInMonth(int year, int month)
{
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return days[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

// On failure result keeps its old value; the throwing EncodeDate and the parser both build on this
// check.
bool TryEncodeDate(int year, int month, int day, TDateTime& result)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    // UnixDateDelta is the distance between the calendar's day count and a date value's;
    // DecodeDate adds back what is subtracted here.
    result = double(DaysFromCivil(year, month, day) - UnixDateDelta);
    return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result)
{
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
        return false;
    // The time becomes a fraction of a day: 06:00 is 21600000 ms, hence 0.25. The range check
    // keeps the result below 1, so it can be added to a date without changing the day.
    result = (((hour * 60.0 + min) * 60.0 + sec) * 1000.0 + msec) / MSecsPerDay;
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime r = 0;
    if (!TryEncodeDate(year, month, day, r))
        throw EConvertError(QStringLiteral("Invalid argument to date encode: %1-%2-%3")
                                .arg(year).arg(month).arg(day));
    return r;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec)
{
    TDateTime r = 0;
    if (!TryEncodeTime(hour, min, sec, msec, r))
        throw EConvertError(QStringLiteral("Invalid argument to time encode: %1:%2:%3.%4")
                                .arg(hour).arg(min).arg(sec).arg(msec));
    return r;
}

void DecodeDate(TDateTime dt, uint16_t& year, uint16_t& month, uint16_t& day)
{
    int64_t y = 0, m = 0, d = 0;
    CivilFromDays(ToTimeStamp(dt).Days + UnixDateDelta, y, m, d);
    // A year outside 1 to 9999 is reported as 0-0-0 rather than as an exception. Callers that use
    // the month as an index must test for 0 first, as the formatter does.
    if (y < 1 || y > 9999) {
        year = month = day = 0;
        return;
    }
    year = uint16_t(y);
    month = uint16_t(m);
    day = uint16_t(d);
}

// Takes units off from the smallest up. The hour needs no remainder because the milliseconds
// already lie within one day.
void DecodeTime(TDateTime dt, uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec)
{
    int64_t ms = ToTimeStamp(dt).MSecs;
    msec = uint16_t(ms % 1000);
    ms /= 1000;
    sec = uint16_t(ms % 60);
    ms /= 60;
    min = uint16_t(ms % 60);
    hour = uint16_t(ms / 60);
}

// Numbers the days from 1 for Sunday to 7 for Saturday: day 0 gives 6 % 7 + 1 = 7, and day 1 gives
// 0 + 1 = 1.
int DayOfWeek(TDateTime dt)
{
    // 30 December 1899 was a Saturday.
    const int64_t offset = (ToTimeStamp(dt).Days + 6) % 7;
    // The remainder keeps the sign of a negative day count, so it is lifted back into 0 to 6. Day
    // -7 gives -1, then 6, and so Saturday again.
    return int(offset < 0 ? offset + 7 : offset) + 1;
}

TDateTime Date()
{
    const QDate d = QDate::currentDate();
    return EncodeDate(d.year(), d.month(), d.day());
}

TDateTime Time()
{
    return QTime::currentTime().msecsSinceStartOfDay() / MSecsPerDay;
}

TDateTime Now()
{
    // One reading of the clock serves both parts; separate readings around midnight could join one
    // day's date to the other day's time.
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    return EncodeDate(d.year(), d.month(), d.day()) + now.time().msecsSinceStartOfDay() / MSecsPerDay;
}

TDateTime DateOf(TDateTime dt)
{
    return std::trunc(dt);
}

// Keeps the sign of the value, so -1.25 gives -0.25. Unlike DecodeTime, it does not round to the
// millisecond.
TDateTime TimeOf(TDateTime dt)
{
    return dt - std::trunc(dt);
}

// ---------------------------------------------------------------- formatting

namespace {

// Walks a format once and appends to FOut. The date-time is decoded in the constructor, and nested
// formats run through the same object, so they share the output, the twelve-hour state and the
// depth counter.
class DateTimeFormatter {
public:
    DateTimeFormatter(TDateTime dt, const TFormatSettings& fs)
        : FDateTime(dt)
        , FSettings(fs)
    {
        DecodeDate(dt, FYear, FMonth, FDay);
        DecodeTime(dt, FHour, FMin, FSec, FMSec);
    }

    // Meant for one call per object, since FOut and FTwelveHour are not reset.
    QString Run(const QString& format)
    {
        Append(format);
        return FOut;
    }

private:
    static bool StartsWithNoCase(const QString& s, qsizetype at, QStringView what)
    {
        return QStringView(s).mid(at).startsWith(what, Qt::CaseInsensitive);
    }

    void AppendNumber(int value, int minDigits)
    {
        FOut += QStringLiteral("%1").arg(value, minDigits, 10, QLatin1Char('0'));
    }

    // Whether an am/pm marker follows the hour before the next hour specifier.
    static bool TwelveHourMarkerFollows(const QString& f, qsizetype from)
    {
        // Letters inside quotes are literal text and must not count as a marker or as an hour. In
        // "h:nn am/pm" the marker is found; in "h h am/pm" the first hour stops at the second.
        bool quoted = false;
        for (qsizetype p = from; p < f.size(); ++p) {
            const QChar c = f[p];
            if (c == u'\'' || c == u'"')
                quoted = !quoted;
            else if (quoted)
                continue;
            else if (c == u'h' || c == u'H')
                return false;
            else if (c == u'a' || c == u'A')
                return StartsWithNoCase(f, p, u"am/pm") || StartsWithNoCase(f, p, u"a/p")
                    || StartsWithNoCase(f, p, u"ampm");
        }
        return false;
    }

    void Append(const QString& f)
    {
        // Nested formats (ddddd, t, c…) may name one another; two levels suffice.
        if (FLevel >= 2)
            return;
        // Counts the nesting depth. A setting that names itself, such as a short date format
        // containing "ddddd", is expanded once more and then ignored instead of recursing without
        // end.
        ++FLevel;
        QChar lastToken = u' ';
        qsizetype i = 0;
        while (i < f.size()) {
            const QChar starter = f[i++];
            // Other characters are left as they are, because some of them upper-case to an ASCII
            // letter: the long s (U+017F) becomes S and would be taken for seconds.
            QChar token = starter.unicode() < 128 ? QChar(starter.toUpper()) : starter;
            const bool letter = token >= u'A' && token <= u'Z';
            if (letter) {
                // An M whose preceding letter token is an hour means minutes. In "hh:mm" the colon
                // does not touch lastToken, so the M follows H; in "dd/mm" it follows D and stays
                // the month.
                if (token == u'M' && lastToken == u'H')
                    token = u'N';
                lastToken = token;
            }
            // Counts the run of the starter letter, this one included.
            auto count = [&] {
                // Moves i past the run, so a case calls it once and keeps the result if it needs
                // it again. The comparison is with the letter as written, so "dD" is two runs of
                // one.
                int n = 1;
                while (i < f.size() && f[i] == starter) {
                    ++i;
                    ++n;
                }
                return n;
            };
            switch (token.unicode()) {
            case u'Y':
                // One or two letters give two digits, 2024 as 24; longer runs give the year padded
                // to four.
                if (count() <= 2)
                    AppendNumber(FYear % 100, 2);
                else
                    AppendNumber(FYear, 4);
                break;
            case u'E': // era year: the Gregorian year
                AppendNumber(FYear, count() == 1 ? 1 : 2);
                break;
            case u'M': {
                const int n = count();
                // The month names are skipped for month 0, which DecodeDate returns for a year out
                // of range and which would index before the first name.
                if (n <= 2)
                    AppendNumber(FMonth, n);
                else if (FMonth >= 1)
                    FOut += n == 3 ? FSettings.ShortMonthNames[FMonth - 1] : FSettings.LongMonthNames[FMonth - 1];
                break;
            }
            case u'D': {
                const int n = count();
                const int dow = DayOfWeek(FDateTime) - 1;
                if (n <= 2)
                    AppendNumber(FDay, n);
                else if (n == 3)
                    FOut += FSettings.ShortDayNames[dow];
                else if (n == 4)
                    FOut += FSettings.LongDayNames[dow];
                else if (n == 5)
                    Append(FSettings.ShortDateFormat);
                else
                    Append(FSettings.LongDateFormat);
                break;
            }
            case u'H': {
                const int n = count();
                // The marker stands after the hour, so the format has to be searched ahead before
                // the hour is written. Once set, the flag holds for later hours too.
                if (TwelveHourMarkerFollows(f, i))
                    FTwelveHour = true;
                int h = FHour;
                // Midnight and noon both show as 12, and 13 shows as 1.
                if (FTwelveHour)
                    h = h == 0 ? 12 : (h > 12 ? h - 12 : h);
                AppendNumber(h, qMin(n, 2));
                break;
            }
            case u'N':
                AppendNumber(FMin, qMin(count(), 2));
                break;
            case u'S':
                AppendNumber(FSec, qMin(count(), 2));
                break;
            case u'Z':
                // One or two letters write the milliseconds unpadded, three or more pad them: 7
                // gives "7" or "007".
                AppendNumber(FMSec, count() < 3 ? 1 : 3);
                break;
            case u'T':
                Append(count() == 1 ? FSettings.ShortTimeFormat : FSettings.LongTimeFormat);
                break;
            case u'C':
                // The result is not needed; the call consumes the run so that "cc" writes the
                // date-time once.
                count();
                Append(FSettings.ShortDateFormat);
                // At exactly midnight the time is left out and the date stands alone.
                if (FHour != 0 || FMin != 0 || FSec != 0 || FMSec != 0) {
                    FOut += u' ';
                    Append(FSettings.LongTimeFormat);
                }
                break;
            case u'A':
                AppendMarker(f, i, starter);
                break;
            case u'/':
                if (!FSettings.DateSeparator.isNull())
                    FOut += FSettings.DateSeparator;
                break;
            case u':':
                if (!FSettings.TimeSeparator.isNull())
                    FOut += FSettings.TimeSeparator;
                break;
            case u'\'':
            case u'"': {
                // The closing quote must be the same character as the opening one, so the other
                // kind can appear inside. Without a closing quote the rest of the format is
                // literal.
                const qsizetype end = f.indexOf(starter, i);
                const qsizetype stop = end < 0 ? f.size() : end;
                FOut += QStringView(f).mid(i, stop - i);
                i = end < 0 ? f.size() : end + 1;
                break;
            }
            default:
                FOut += starter;
            }
        }
        --FLevel;
    }

    // am/pm, a/p and ampm markers (i is just past the 'a'); aaa/aaaa day names.
    void AppendMarker(const QString& f, qsizetype& i, QChar starter)
    {
        // Steps back to the 'a' itself, so that the offsets below count from the start of the
        // marker.
        const qsizetype at = i - 1;
        const bool pm = FHour >= 12;
        if (StartsWithNoCase(f, at, u"am/pm")) {
            // The letters are copied from the format and keep its case: "AM/PM" gives "PM",
            // "am/pm" gives "pm". Only "ampm" takes its text from the settings.
            FOut += QStringView(f).mid(pm ? at + 3 : at, 2);
            i = at + 5;
            FTwelveHour = true;
        } else if (StartsWithNoCase(f, at, u"a/p")) {
            FOut += f[pm ? at + 2 : at];
            i = at + 3;
            FTwelveHour = true;
        } else if (StartsWithNoCase(f, at, u"ampm")) {
            FOut += pm ? FSettings.TimePMString : FSettings.TimeAMString;
            i = at + 4;
            FTwelveHour = true;
        } else if (StartsWithNoCase(f, at, u"aaaa")) {
            FOut += FSettings.LongDayNames[DayOfWeek(FDateTime) - 1];
            i = at + 4;
        } else if (StartsWithNoCase(f, at, u"aaa")) {
            FOut += FSettings.ShortDayNames[DayOfWeek(FDateTime) - 1];
            i = at + 3;
        } else {
            // A lone 'a' is written as it is, and the scan goes on with the next character.
            FOut += starter;
        }
    }

    TDateTime FDateTime;
    // Held by reference, so the settings must outlive the formatter.
    const TFormatSettings& FSettings;
    uint16_t FYear = 0, FMonth = 0, FDay = 0, FHour = 0, FMin = 0, FSec = 0, FMSec = 0;
    bool FTwelveHour = false;
    int FLevel = 0;
    QString FOut;
};

} // namespace

QString FormatDateTime(const QString& format, TDateTime dt, const TFormatSettings& fs)
{
    return DateTimeFormatter(dt, fs).Run(format.isEmpty() ? QStringLiteral("c") : format);
}

QString DateToStr(TDateTime dt, const TFormatSettings& fs)
{
    return FormatDateTime(QStringLiteral("ddddd"), dt, fs);
}

QString TimeToStr(TDateTime dt, const TFormatSettings& fs)
{
    return FormatDateTime(QStringLiteral("tt"), dt, fs);
}

QString DateTimeToStr(TDateTime dt, const TFormatSettings& fs)
{
    return FormatDateTime(QStringLiteral("c"), dt, fs);
}

// ---------------------------------------------------------------- parsing

namespace {

enum class DateOrder { MDY, DMY, YMD };

// The order is given by the first of d, m or y in the short date format.
DateOrder DateOrderOf(const QString& shortDateFormat)
{
    for (QChar c : shortDateFormat) {
        switch (c.toUpper().unicode()) {
        case u'E':
        case u'Y':
            return DateOrder::YMD;
        case u'M':
            return DateOrder::MDY;
        case u'D':
            return DateOrder::DMY;
        default:
            break;
        }
    }
    // A format that names no day, month or year counts as month first.
    return DateOrder::MDY;
}

// Reads a text from left to right with one cursor. A failed scan leaves the cursor where it
// stopped, so a second attempt at the same text needs a new scanner.
class DateTimeScanner {
public:
    DateTimeScanner(const QString& s, const TFormatSettings& fs)
        : FText(s)
        , FSettings(fs)
    {
    }

    bool AtEnd() const { return FPos >= FText.size(); }

    bool ScanDate(TDateTime& result)
    {
        int n1 = 0, n2 = 0, n3 = 0, len1 = 0, len3 = 0, unused = 0;
        if (!ScanNumber(n1, len1) || !ScanChar(FSettings.DateSeparator) || !ScanNumber(n2, unused))
            return false;
        const DateOrder order = DateOrderOf(FSettings.ShortDateFormat);
        int y = 0, m = 0, d = 0;
        if (ScanChar(FSettings.DateSeparator)) {
            if (!ScanNumber(n3, len3))
                return false;
            // The year is windowed by the digits typed, not by its value: "24" becomes a year near
            // the present, while "0024" stays year 24.
            int yearLen = len3;
            switch (order) {
            case DateOrder::MDY: y = n3; m = n1; d = n2; break;
            case DateOrder::DMY: y = n3; m = n2; d = n1; break;
            case DateOrder::YMD: y = n1; m = n2; d = n3; yearLen = len1; break;
            }
            if (yearLen <= 2)
                y = WindowedYear(y);
        } else {
            // Two numbers: day and month of the current year.
            y = CurrentYear();
            // With two numbers, year-first formats read the month first, the same as month-first
            // ones.
            if (order == DateOrder::DMY) {
                d = n1;
                m = n2;
            } else {
                m = n1;
                d = n2;
            }
        }
        // A separator after the third number is accepted, as in "31.12.2024.". Skipping blanks
        // next lets AtEnd succeed, or puts the cursor at the time.
        ScanChar(FSettings.DateSeparator);
        ScanBlanks();
        return TryEncodeDate(y, m, d, result);
    }

    bool ScanTime(TDateTime& result)
    {
        // The marker may stand before the hour or after the time; the second place is tried only
        // when the first had none.
        int baseHour = ScanMarker();
        if (baseHour >= 0)
            ScanBlanks();
        int hour = 0, min = 0, sec = 0, msec = 0, unused = 0;
        if (!ScanNumber(hour, unused))
            return false;
        // Minutes and seconds are optional, so "7 pm" is 19:00, but a separator with no number
        // after it fails.
        if (ScanChar(FSettings.TimeSeparator)) {
            if (!ScanNumber(min, unused))
                return false;
            if (ScanChar(FSettings.TimeSeparator)) {
                if (!ScanNumber(sec, unused))
                    return false;
                if (ScanChar(FSettings.DecimalSeparator) && !ScanNumber(msec, unused))
                    return false;
            }
        }
        if (baseHour < 0)
            baseHour = ScanMarker();
        if (baseHour >= 0) {
            // With a marker the hour must be 1 to 12. Twelve counts as 0 before the base is added:
            // 12 am is 0, 12 pm is 12 and 1 pm is 13.
            if (hour == 0 || hour > 12)
                return false;
            hour = (hour == 12 ? 0 : hour) + baseHour;
        }
        ScanBlanks();
        return TryEncodeTime(hour, min, sec, msec, result);
    }

private:
    // Two-digit years fall in the 100 years from 50 years before now.
    static int WindowedYear(int y)
    {
        // With 2025 as the current year the base is 1975: 80 becomes 1980, while 24 becomes 1924,
        // lies below the base and moves on to 2024.
        const int base = CurrentYear() - 50;
        y += base / 100 * 100;
        return y < base ? y + 100 : y;
    }

    void ScanBlanks()
    {
        while (FPos < FText.size() && FText[FPos] == u' ')
            ++FPos;
    }

    bool ScanNumber(int& value, int& digits)
    {
        ScanBlanks();
        const qsizetype start = FPos;
        int n = 0;
        // Stops once the value has four significant digits, which keeps it far from overflow. In
        // "20245" the 5 stays unread, and the separator or end check that follows rejects the
        // text.
        while (FPos < FText.size() && FText[FPos] >= u'0' && FText[FPos] <= u'9' && n < 1000)
            n = n * 10 + (FText[FPos++].unicode() - u'0');
        if (FPos == start)
            return false;
        value = n;
        digits = int(FPos - start);
        return true;
    }

    bool ScanChar(QChar c)
    {
        ScanBlanks();
        if (FPos < FText.size() && FText[FPos] == c) {
            ++FPos;
            return true;
        }
        return false;
    }

    bool ScanString(const QString& word)
    {
        ScanBlanks();
        // An empty marker setting must not match, since each text starts with the empty string and
        // would seem to carry that marker.
        if (word.isEmpty() || !QStringView(FText).mid(FPos).startsWith(word, Qt::CaseInsensitive))
            return false;
        FPos += word.size();
        return true;
    }

    // 0 after an a.m. marker, 12 after a p.m. one, -1 when there is none.
    int ScanMarker()
    {
        // The plain English marker is tried after the configured one, so both forms are
        // understood.
        if (ScanString(FSettings.TimeAMString) || ScanString(QStringLiteral("AM")))
            return 0;
        if (ScanString(FSettings.TimePMString) || ScanString(QStringLiteral("PM")))
            return 12;
        return -1;
    }

    const QString& FText;
    const TFormatSettings& FSettings;
    qsizetype FPos = 0;
};

} // namespace

bool TryStrToDate(const QString& s, TDateTime& result, const TFormatSettings& fs)
{
    DateTimeScanner scan(s, fs);
    TDateTime d = 0;
    // Leftover text makes the whole parse fail, and result is written only on success.
    if (!scan.ScanDate(d) || !scan.AtEnd())
        return false;
    result = d;
    return true;
}

TDateTime StrToDate(const QString& s, const TFormatSettings& fs)
{
    TDateTime d = 0;
    if (!TryStrToDate(s, d, fs))
        throw EConvertError(QStringLiteral("'%1' is not a valid date").arg(s));
    return d;
}

bool TryStrToTime(const QString& s, TDateTime& result, const TFormatSettings& fs)
{
    DateTimeScanner scan(s, fs);
    TDateTime t = 0;
    if (!scan.ScanTime(t) || !scan.AtEnd())
        return false;
    result = t;
    return true;
}

bool TryStrToDateTime(const QString& s, TDateTime& result, const TFormatSettings& fs)
{
    DateTimeScanner scan(s, fs);
    TDateTime d = 0, t = 0;
    if (scan.ScanDate(d) && (scan.AtEnd() || (scan.ScanTime(t) && scan.AtEnd()))) {
        // The time of a date before 1899-12-30 counts away from zero too.
        result = d >= 0 ? d + t : d - t;
        return true;
    }
    // Starts over from the beginning of the text: "10:30" fails as a date at the colon and is then
    // read as a time.
    return TryStrToTime(s, result, fs);
}

TDateTime StrToDateTime(const QString& s, const TFormatSettings& fs)
{
    TDateTime dt = 0;
    if (!TryStrToDateTime(s, dt, fs))
        throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(s));
    return dt;
}
