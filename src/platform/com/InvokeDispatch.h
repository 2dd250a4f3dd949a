// The two ends of a wire call, shared by every transport so that all of them
// behave alike.
#pragma once

#include "platform/com/Automation.h"

namespace zentar::wire {
class InvokeRequest;
class InvokeReply;
}

void BuildInvokeRequest(const QString& sessionId, const QString& method, const QVector<Variant>& args,
                        zentar::wire::InvokeRequest& request);

// Server end: decodes the arguments, calls the method and encodes the result
// and every argument. Whatever the method raises comes out as Exception with
// its text.
void DispatchInvoke(IAutomationObject& server, const zentar::wire::InvokeRequest& request,
                    zentar::wire::InvokeReply& reply);

// Client end: the result, with the returned arguments written back to args.
Variant ReadInvokeReply(const zentar::wire::InvokeReply& reply, QVector<Variant>& args);
