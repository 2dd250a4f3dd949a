// Values between the platform's variants and Qt SQL. Dates travel as text
// "yyyy-MM-dd hh:mm:ss.zzz" (wall-clock time, no zone) so that both engines
// store exactly the time given, whatever the server's time zone.
#pragma once

#include "platform/DB.h"
#include "platform/SysUtils.h"
#include "platform/Variants.h"

#include <QDateTime>
#include <QVariant>

QDateTime DateTimeToQt(TDateTime d);
TDateTime QDateTimeToDateTime(const QDateTime& d);
// A date read from a driver: a date, a date-time or its text; ok false
// when the value is none of them.
TDateTime QtToDateTime(const QVariant& v, bool& ok);

// The value to bind for a parameter or column of the given type (ftUnknown:
// by the variant's own kind). Null and empty give a typed null. A number
// outside a 16- or 32-bit type raises Exception naming the parameter.
QVariant VariantToSql(const Variant& v, TFieldType type, const QString& name);
