// gRPC's own log (connection and TLS troubles, in gRPC's format) goes
// through the program's log instead of straight to standard error.
#pragma once

#include <QString>

#include <functional>

namespace zentar::appserver {

using TGrpcLogSink = std::function<void(const QString& line)>;

// With a sink every line gRPC logs reaches it as "gRPC: <message>
// (<file>:<line>)"; without one the lines are dropped, except gRPC's own
// failed assertions, which precede an abort and go to standard error.
// Call it before the first channel or server is made.
void RouteGrpcLog(TGrpcLogSink sink);

} // namespace zentar::appserver
