// Exact equality of variants for the transport tests: the same type code,
// bounds and bits, where the platform's comparison would convert.
#pragma once

#include "platform/Variants.h"

#include <gtest/gtest.h>

#include <cstring>

// Walks two variants in step and stops at the first difference, naming where it lies. Type codes
// must match before any value is read, so an integer 1 and a double 1.0 differ, and arrays must
// agree in low bound and count before their elements are compared by recursion.
inline ::testing::AssertionResult SameVariant(const Variant& a, const Variant& b, const QString& path = "v")
{
    if (a.Type() != b.Type())
        return ::testing::AssertionFailure() << path.toStdString() << ": type " << a.Type() << " != " << b.Type();
    if (a.IsArray()) {
        if (a.ArrayLowBound() != b.ArrayLowBound() || a.ArrayCount() != b.ArrayCount())
            return ::testing::AssertionFailure() << path.toStdString() << ": bounds differ";
        for (int i = a.ArrayLowBound(); i <= a.ArrayHighBound(); ++i) {
            // The path grows with each level: element 1 of an array held in element 3 is reported
            // as "v[3][1]".
            auto r = SameVariant(a[i], b[i], QStringLiteral("%1[%2]").arg(path).arg(i));
            if (!r)
                return r;
        }
        return ::testing::AssertionSuccess();
    }
    bool same = true;
    switch (a.Type()) {
    case varEmpty: case varNull: break;
    case varOleStr: same = a.RawString() == b.RawString(); break;
    case varBoolean: same = a.RawBool() == b.RawBool(); break;
    case varSingle: case varDouble: case varDate: {
        const double x = a.RawDouble(), y = b.RawDouble();
        // Comparing bits makes a NaN equal to its exact copy and tells 0.0 from -0.0, the reverse
        // of what == does.
        same = std::memcmp(&x, &y, sizeof x) == 0;
        break;
    }
    default: same = a.RawInt() == b.RawInt(); break;
    }
    if (!same)
        return ::testing::AssertionFailure() << path.toStdString() << ": " << VarDebugText(a).toStdString()
                                             << " != " << VarDebugText(b).toStdString();
    return ::testing::AssertionSuccess();
}
