/*
 * Converts between Variant arrays and vectors, and looks up marker strings in such a vector.
 */
#include "VariantArrays.h"

namespace zentar::appserver {

QVector<Variant> Elements(const Variant& v)
{
    QVector<Variant> out;
    if (!VarIsArray(v))
        return out;
    const int low = VarArrayLowBound(v, 1);
    const int high = VarArrayHighBound(v, 1);
    out.reserve(high - low + 1);
    for (int i = low; i <= high; ++i)
        out.push_back(v[i]);
    return out;
}

Variant ArrayOf(const QVector<Variant>& values)
{
    // With no values the upper bound is -1, which makes the array empty.
    Variant a = VarArrayCreate(0, int(values.size()) - 1);
    for (int i = 0; i < values.size(); ++i)
        a[i] = values[i];
    return a;
}

bool FindMarker(const QVector<Variant>& data, const QString& marker, QString& value)
{
    // Runs backwards so the last match wins: with "K=1", "K=2" and marker "K=", value becomes "2".
    for (int i = int(data.size()) - 1; i >= 0; --i) {
        if (!data[i].IsString())
            continue;
        const QString& s = data[i].RawString();
        if (s.startsWith(marker)) {
            value = s.mid(marker.size());
            return true;
        }
    }
    return false;
}

} // namespace zentar::appserver
