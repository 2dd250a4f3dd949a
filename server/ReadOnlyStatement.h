// Checks a statement a client sends for "DtsPTemporal": one SELECT (or
// WITH … SELECT), nothing else. The statement still runs on a read-only
// connection or transaction; this only turns away what never belongs there.
#pragma once

#include <QString>

namespace zentar::appserver {

// The statement without a trailing ";"; raises Exception with the reason
// when it is refused.
QString CheckReadOnlyStatement(const QString& sql);

} // namespace zentar::appserver
