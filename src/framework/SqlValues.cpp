/*
 * Converts date and field values between the platform's variants, Qt's types and the text kept in
 * the tables. On the way out VariantToSql picks a binding by field type and sends dates through
 * WriteSqlDateTime; on the way back QtToDateTime takes whatever the driver returned, trying
 * ParseStored before Qt's slower parsers. Both directions share one convention: days count from
 * Epoch, and the fraction is the time of day counted forwards from midnight even when the day
 * number is negative.
 */
#include "framework/SqlValues.h"

#include "platform/CivilCalendar.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

const QDate& Epoch()
{
    static const QDate d(1899, 12, 30);
    return d;
}

// Fills from the right and pads with zeros, so 7 in three digits gives "007". Digits beyond the
// width are dropped, and the value must not be negative.
void PutDigits(char* out, int64_t value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
}

// Reads the stored form from any character type; no allocation.
template <class TChar> bool ParseStored(const TChar* s, qsizetype n, TDateTime& result)
{
    const auto digit = [&](qsizetype i) { return s[i] >= TChar('0') && s[i] <= TChar('9'); };
    // Neither lambda checks bounds; the length tests below have to come before each read.
    const auto number = [&](qsizetype at, int len, int& value) {
        value = 0;
        for (int i = 0; i < len; ++i) {
            if (!digit(at + i))
                return false;
            value = value * 10 + int(s[at + i] - TChar('0'));
        }
        return true;
    };
    // The mark is only dropped: no zone conversion takes place, so the wall-clock time stays as
    // written.
    if (n > 0 && s[n - 1] == TChar('Z'))
        --n;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
    if (n < 10 || !number(0, 4, y) || s[4] != TChar('-') || !number(5, 2, mo) || s[7] != TChar('-')
        || !number(8, 2, d))
        return false;
    if (n > 10) {
        if ((s[10] != TChar(' ') && s[10] != TChar('T')) || (n != 19 && n != 23) || !number(11, 2, h)
            || s[13] != TChar(':') || !number(14, 2, mi) || s[16] != TChar(':') || !number(17, 2, sec))
            return false;
        if (n == 23 && (s[19] != TChar('.') || !number(20, 3, ms)))
            return false;
    }
    // Example: "1899-12-29 06:00:00" gives date -1 and time 0.25, which combine to -1.25, not
    // -0.75.
    TDateTime date = 0, time = 0;
    if (!TryEncodeDate(y, mo, d, date) || !TryEncodeTime(h, mi, sec, ms, time))
        return false;
    // Before day 0 the time still counts forwards from midnight.
    result = date >= 0 ? date + time : date - time;
    return true;
}

// Within the Float kind only the plain number types give a Double null. The others give a text
// null, matching the text that VariantToSql binds for dates.
QVariant TypedNull(TFieldType type)
{
    switch (StorageKindOf(type)) {
    case TStorageKind::Int: return QVariant(QMetaType(QMetaType::LongLong));
    case TStorageKind::Float:
        return QVariant(QMetaType(type == ftFloat || type == ftCurrency || type == ftBCD || type == ftFMTBcd
                                      ? QMetaType::Double
                                      : QMetaType::QString));
    case TStorageKind::Bool: return QVariant(QMetaType(QMetaType::Bool));
    case TStorageKind::Bytes: return QVariant(QMetaType(QMetaType::QByteArray));
    default: return QVariant(QMetaType(QMetaType::QString));
    }
}

// Rounds before it checks, halves away from zero: for a 16-bit field 32767.4 is stored as 32767,
// while 32767.5 becomes 32768 and raises. The negated condition also turns NaN away, since
// comparisons with NaN are false.
int64_t Ranged(const Variant& v, int64_t low, int64_t high, const QString& name)
{
    const double d = v.ToDouble();
    const double r = std::round(d);
    if (!(r >= double(low) && r <= double(high)))
        throw Exception(QStringLiteral("El valor %1 no cabe en el parámetro %2").arg(VarToStr(v), name));
    return int64_t(r);
}

// Qt binds a null QString as NULL; an empty text must stay a text.
QVariant TextValue(const Variant& v)
{
    const QString s = v.ToString();
    return QVariant(s.isNull() ? QString(QLatin1String("")) : s);
}

} // namespace

QDateTime DateTimeToQt(TDateTime d)
{
    const double whole = std::trunc(d);
    int64_t ms = std::llround(std::fabs(d - whole) * 86400000.0);
    int64_t days = int64_t(whole);
    // Rounding can fill a whole day: 1.999999999999 gives 86400000 ms, which QTime cannot hold, so
    // it becomes day 2 at 0 ms.
    if (ms >= 86400000) {
        ms -= 86400000;
        days += d < 0 ? -1 : 1;
    }
    return QDateTime(Epoch().addDays(days), QTime::fromMSecsSinceStartOfDay(int(ms)), Qt::UTC);
}

// The fraction is subtracted on negative days: 1899-12-29 06:00 is day -1 with 0.25, hence -1.25.
TDateTime QDateTimeToDateTime(const QDateTime& dt)
{
    const int64_t days = Epoch().daysTo(dt.date());
    const double frac = dt.time().msecsSinceStartOfDay() / 86400000.0;
    return days >= 0 ? double(days) + frac : double(days) - frac;
}

void WriteSqlDateTime(TDateTime d, char* out)
{
    // The platform's split: rounded to the millisecond, whole days towards
    // zero, the time of day from the absolute remainder.
    const int64_t msPerDay = int64_t(MSecsPerDay);
    // Rounding the total before splitting it lets a carry past midnight reach the day. For -1.25
    // the total is -108000000 ms: the division gives day -1 and the absolute remainder 21600000
    // ms, which is 06:00.
    const int64_t total = int64_t(std::nearbyint(d * MSecsPerDay));
    int64_t y = 0, m = 0, day = 0;
    CivilFromDays(total / msPerDay + UnixDateDelta, y, m, day);
    // Four digits cannot hold other years. Only the date part turns to zeros; the time of day is
    // still written.
    if (y < 1 || y > 9999)
        y = m = day = 0;
    int64_t ms = std::llabs(total) % msPerDay;
    PutDigits(out, y, 4);
    out[4] = '-';
    PutDigits(out + 5, m, 2);
    out[7] = '-';
    PutDigits(out + 8, day, 2);
    out[10] = ' ';
    // The time is taken apart from the smallest unit up, so the order of these steps matters:
    // 45296789 ms leaves 789, then 56 seconds, 34 minutes and 12 hours.
    PutDigits(out + 20, ms % 1000, 3);
    ms /= 1000;
    PutDigits(out + 17, ms % 60, 2);
    ms /= 60;
    PutDigits(out + 14, ms % 60, 2);
    PutDigits(out + 11, ms / 60, 2);
    out[13] = out[16] = ':';
    out[19] = '.';
}

QString SqlDateTimeText(TDateTime d)
{
    char text[SqlDateTimeLength];
    WriteSqlDateTime(d, text);
    return QString::fromLatin1(text, SqlDateTimeLength);
}

bool TryParseSqlDateTime(const char* text, qsizetype size, TDateTime& result)
{
    return ParseStored(text, size, result);
}

bool TryParseSqlDateTime(QStringView text, TDateTime& result)
{
    return ParseStored(text.utf16(), text.size(), result);
}

TDateTime QtToDateTime(const QVariant& v)
{
    if (v.isNull() || !v.isValid())
        return 0;
    bool ok = false;
    const TDateTime d = QtToDateTime(v, ok);
    return ok ? d : 0;
}

TDateTime QtToDateTime(const QVariant& v, bool& ok)
{
    ok = true;
    switch (v.metaType().id()) {
    case QMetaType::QDateTime: return QDateTimeToDateTime(v.toDateTime());
    case QMetaType::QDate: return double(Epoch().daysTo(v.toDate()));
    // A bare time has no day and becomes a fraction of day 0: 06:00 gives 0.25.
    case QMetaType::QTime: return v.toTime().msecsSinceStartOfDay() / 86400000.0;
    case QMetaType::Double:
    case QMetaType::Int:
    case QMetaType::LongLong: return v.toDouble();
    default: break;
    }
    const QString s = v.toString().trimmed();
    TDateTime stored = 0;
    // The stored form goes first because it is the common case and needs no further allocation;
    // the Qt formats below serve text written in other ways.
    if (TryParseSqlDateTime(s, stored))
        return stored;
    QDateTime dt = QDateTime::fromString(s, Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(s, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (!dt.isValid())
        dt = QDateTime::fromString(s, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!dt.isValid()) {
        const QDate date = QDate::fromString(s, Qt::ISODate);
        if (date.isValid())
            return double(Epoch().daysTo(date));
        ok = false;
        return 0;
    }
    return QDateTimeToDateTime(dt);
}

// The declared field type decides the binding. Only ftUnknown leaves the first switch without
// returning and falls back on the variant's own kind in the second.
QVariant VariantToSql(const Variant& v, TFieldType type, const QString& name)
{
    if (v.IsNull() || v.IsEmpty())
        return TypedNull(type);
    switch (type) {
    case ftSmallint:
    case ftShortint:
    case ftByte:
        return QVariant(int(Ranged(v, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max(), name)));
    case ftInteger:
    case ftWord:
    case ftAutoInc:
        // ftWord belongs here because its upper values, up to 65535, do not fit a signed 16-bit
        // range.
        return QVariant(int(Ranged(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), name)));
    case ftLongWord:
    case ftLargeint: return QVariant(qlonglong(v.ToInt64()));
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
    case ftMemo:
    case ftWideMemo: return TextValue(v);
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd: return QVariant(v.ToDouble());
    // Dropping the fraction stores a pure date at midnight, so equal dates give equal text.
    case ftDate: return QVariant(SqlDateTimeText(std::trunc(v.ToDateTime())));
    case ftTime:
    case ftDateTime:
    case ftTimeStamp: return QVariant(SqlDateTimeText(v.ToDateTime()));
    case ftBoolean: return QVariant(v.ToBool());
    case ftBlob:
    case ftGraphic:
    case ftBytes: {
        // An array is copied element by element, one byte each, from its own low bound; any other
        // value is stored as the UTF-8 bytes of its text.
        if (v.IsArray()) {
            QByteArray b;
            for (int i = v.ArrayLowBound(); i <= v.ArrayHighBound(); ++i)
                b.append(char(v.At(i).ToInt()));
            return QVariant(b);
        }
        return QVariant(v.ToString().toUtf8());
    }
    case ftUnknown: break;
    }
    // The mask removes the array and by-reference flags, leaving the basic kind to compare.
    switch (VarType(v) & varTypeMask) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord: return QVariant(v.ToInt());
    case varLongWord:
    case varInt64:
    case varUInt64: return QVariant(qlonglong(v.ToInt64()));
    case varSingle:
    case varDouble:
    case varCurrency: return QVariant(v.ToDouble());
    case varDate: return QVariant(SqlDateTimeText(v.ToDateTime()));
    case varBoolean: return QVariant(v.ToBool());
    default: return TextValue(v);
    }
}
