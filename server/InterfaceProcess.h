// "Procesar": one share of the interface process. Reads the date range and
// the per-thread block, processes records __IDXMINIMO..__IDXMAXIMO of the
// range's movements, writes the share's interface files into the session's
// spool folder and answers their names with the result markers.
#pragma once

#include "RemoteFunctions.h"

namespace zentar::appserver {

TFunctionResult RunInterfaceProcess(const TCaller& caller, const QVector<Variant>& input);

// The session a share works for: the caller's own, or a host session of the
// same user and company. Raises Exception otherwise.
TSessionInfo HostSession(const TCaller& c, int32_t sessionId);

} // namespace zentar::appserver
