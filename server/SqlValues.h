// Values between the platform's variants and Qt SQL. Date-times travel to
// the database as "yyyy-MM-dd hh:mm:ss.zzz" text, which both engines compare
// and convert alike and no time zone touches.
#pragma once

#include "platform/SysUtils.h"
#include "platform/Variants.h"

#include <QVariant>

namespace zentar::appserver {

QVariant SqlDateTime(TDateTime dt);
// A value read from a date-time column (QDateTime, QDate or text); 0 for null.
TDateTime ToTDateTime(const QVariant& v);
// A variant argument as a value to bind; dates become SqlDateTime.
QVariant ToSqlValue(const Variant& v);
// yyyymmdd of a date-time.
QString CompactDate(TDateTime dt);

} // namespace zentar::appserver
