#include "framework/SqlValues.h"

#include <cmath>
#include <limits>

namespace {

const QDate& Epoch()
{
    static const QDate d(1899, 12, 30);
    return d;
}

QString DateText(TDateTime d)
{
    return DateTimeToQt(d).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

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
    if (ms >= 86400000) {
        ms -= 86400000;
        days += d < 0 ? -1 : 1;
    }
    return QDateTime(Epoch().addDays(days), QTime::fromMSecsSinceStartOfDay(int(ms)), Qt::UTC);
}

TDateTime QDateTimeToDateTime(const QDateTime& dt)
{
    const int64_t days = Epoch().daysTo(dt.date());
    const double frac = dt.time().msecsSinceStartOfDay() / 86400000.0;
    return days >= 0 ? double(days) + frac : double(days) - frac;
}

TDateTime QtToDateTime(const QVariant& v, bool& ok)
{
    ok = true;
    switch (v.metaType().id()) {
    case QMetaType::QDateTime: return QDateTimeToDateTime(v.toDateTime());
    case QMetaType::QDate: return double(Epoch().daysTo(v.toDate()));
    case QMetaType::QTime: return v.toTime().msecsSinceStartOfDay() / 86400000.0;
    case QMetaType::Double:
    case QMetaType::Int:
    case QMetaType::LongLong: return v.toDouble();
    default: break;
    }
    const QString s = v.toString().trimmed();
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
    case ftDate: return QVariant(DateText(std::trunc(v.ToDateTime())));
    case ftTime:
    case ftDateTime:
    case ftTimeStamp: return QVariant(DateText(v.ToDateTime()));
    case ftBoolean: return QVariant(v.ToBool());
    case ftBlob:
    case ftGraphic:
    case ftBytes: {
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
    case varDate: return QVariant(DateText(v.ToDateTime()));
    case varBoolean: return QVariant(v.ToBool());
    default: return TextValue(v);
    }
}
