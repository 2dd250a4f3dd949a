// Variant arrays as the calls carry them.
#pragma once

#include "platform/Variants.h"

#include <QVector>

namespace zentar::appserver {

// The elements in order; empty for anything that is not an array.
QVector<Variant> Elements(const Variant& v);
// A zero-based array of the values (an empty array when there are none).
Variant ArrayOf(const QVector<Variant>& values);
// The text after a marker: the last string element that starts with it.
// False when no element carries it.
bool FindMarker(const QVector<Variant>& data, const QString& marker, QString& value);

} // namespace zentar::appserver
