// Values between the platform's variants and Qt SQL: the one codec the
// general library and the application server both read and write the
// tables with. Dates travel as text "yyyy-MM-dd hh:mm:ss.zzz" (wall-clock
// time, no zone) so that both engines store exactly the time given, whatever
// the server's time zone.
#pragma once

#include "platform/DB.h"
#include "platform/SysUtils.h"
#include "platform/Variants.h"

#include <QDateTime>
#include <QStringView>
#include <QVariant>

QDateTime DateTimeToQt(TDateTime d);
TDateTime QDateTimeToDateTime(const QDateTime& d);
// A date read from a driver: a date, a date-time, a day number or its text;
// ok false when the value is none of them.
TDateTime QtToDateTime(const QVariant& v, bool& ok);
// The same, 0 for null or anything unreadable.
TDateTime QtToDateTime(const QVariant& v);

// "yyyy-MM-dd hh:mm:ss.zzz", rounded to the millisecond as the platform
// decodes dates (a year outside 1..9999 reads 0000-00-00).
inline constexpr int SqlDateTimeLength = 23;
void WriteSqlDateTime(TDateTime d, char* out); // SqlDateTimeLength characters, no terminator
QString SqlDateTimeText(TDateTime d);
// The stored forms: "yyyy-MM-dd", then optionally a blank or "T",
// "hh:mm:ss", optionally ".zzz", optionally "Z". False for anything else
// (and for a day or time that does not exist).
bool TryParseSqlDateTime(const char* text, qsizetype size, TDateTime& result);
bool TryParseSqlDateTime(QStringView text, TDateTime& result);

// The value to bind for a parameter or column of the given type (ftUnknown:
// by the variant's own kind). Null and empty give a typed null. A number
// outside a 16- or 32-bit type raises Exception naming the parameter.
QVariant VariantToSql(const Variant& v, TFieldType type, const QString& name);
