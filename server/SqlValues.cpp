/*
 * Converts date-times and variants to values Qt SQL can bind, and turns what a query returns back
 * into TDateTime. Dates go out through one fixed text pattern with invariant settings, so the
 * machine's locale cannot change them. On the way back, date and text cells are split into a day
 * and a time that FromParts joins.
 */
#include "SqlValues.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace zentar::appserver {

QVariant SqlDateTime(TDateTime dt)
{
    return FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss.zzz"), dt, TFormatSettings::Invariant());
}

namespace {

// An invalid day gives 0 whatever the time says; an invalid time only leaves the day at midnight.
TDateTime FromParts(const QDate& d, const QTime& t)
{
    TDateTime date = 0;
    TDateTime time = 0;
    if (!d.isValid() || !TryEncodeDate(d.year(), d.month(), d.day(), date))
        return 0;
    if (t.isValid())
        TryEncodeTime(t.hour(), t.minute(), t.second(), t.msec(), time);
    return date + time;
}

} // namespace

TDateTime ToTDateTime(const QVariant& v)
{
    if (v.isNull() || !v.isValid())
        return 0;
    switch (v.typeId()) {
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        return FromParts(dt.date(), dt.time());
    }
    case QMetaType::QDate:
        return FromParts(v.toDate(), QTime(0, 0));
    case QMetaType::Double:
        return v.toDouble();
    default: {
        const QString text = v.toString().trimmed();
        const QDate d = QDate::fromString(text.left(10), Qt::ISODate);
        QTime t(0, 0);
        // The time starts after the ten date characters and one separator, a space or T:
        // "2024-03-05 14:07:09.250" leaves "14:07:09.250", whose 12 characters pick the pattern
        // with milliseconds.
        if (text.size() > 11) {
            QString timePart = text.mid(11);
            if (timePart.endsWith('Z'))
                timePart.chop(1);
            t = QTime::fromString(timePart, timePart.size() > 8 ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss"));
        }
        return FromParts(d, t);
    }
    }
}

QVariant ToSqlValue(const Variant& v)
{
    switch (VarType(v)) {
    case varEmpty:
    case varNull:
        return QVariant();
    case varDate:
        return SqlDateTime(v.RawDouble());
    case varBoolean:
        return v.RawBool() ? 1 : 0;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
        return v.ToInt();
    case varLongWord:
    case varInt64:
    case varUInt64:
        return qlonglong(v.ToInt64());
    case varSingle:
    case varDouble:
    case varCurrency:
        return v.ToDouble();
    default:
        return v.ToString();
    }
}

QString CompactDate(TDateTime dt)
{
    return FormatDateTime(QStringLiteral("yyyymmdd"), dt, TFormatSettings::Invariant());
}

} // namespace zentar::appserver
