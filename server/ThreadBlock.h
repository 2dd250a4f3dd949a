// The per-thread block a share of a process arrives with: ten marker
// elements appended to the packed parameters.
#pragma once

#include "platform/Variants.h"

#include <QString>
#include <QVector>

#include <cstdint>

namespace zentar::appserver {

struct TThreadBlock {
    bool Present = false;   // false: no marker at all; the share is the whole range
    int32_t ThreadId = 1;
    int32_t SessionId = 0;  // 0: the caller's own session
    int32_t IdxMinimo = 0;
    int32_t IdxMaximo = 0;
    bool DebugMode = false;
    QString Sql;            // the client's query text; never run here
    bool Trx = false;
    int32_t ProgressBuffer = 1;
    bool LogCache = false;
    QString XmlData;
};

// Raises Exception naming the marker whose value is malformed, or when the
// range is inconsistent (lo > hi, negative, or only one end 0).
TThreadBlock ReadThreadBlock(const QVector<Variant>& input);

} // namespace zentar::appserver
