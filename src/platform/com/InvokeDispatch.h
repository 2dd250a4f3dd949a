// The two ends of a wire call, shared by every transport so that all of them
// behave alike.
#pragma once

#include "platform/com/Automation.h"

struct TStreamedStrings;
class ITextSink;

namespace zentar::wire {
class InvokeRequest;
class InvokeReply;
}

// With streamed, long strings move out of the request into it.
void BuildInvokeRequest(const QString& sessionId, const QString& method, const QVector<Variant>& args,
                        zentar::wire::InvokeRequest& request, TStreamedStrings* streamed = nullptr);

// Server end: decodes the arguments (the long ones from requestStrings when
// the request was streamed), calls the method and encodes the result and
// every argument (long strings into replyStrings when given). Whatever the
// method raises comes out as Exception with its text.
void DispatchInvoke(IAutomationObject& server, const zentar::wire::InvokeRequest& request,
                    zentar::wire::InvokeReply& reply, TStreamedStrings* requestStrings = nullptr,
                    TStreamedStrings* replyStrings = nullptr);

// Client end: the result, with the returned arguments written back to args.
Variant ReadInvokeReply(const zentar::wire::InvokeReply& reply, QVector<Variant>& args,
                        TStreamedStrings* streamed = nullptr);

// Client end of InvokeText: as ReadInvokeReply, the text of the string at
// place going to text (unless the reply's reader sent it there as it came);
// false, sending nothing, when it is no string.
bool ReadInvokeTextReply(const zentar::wire::InvokeReply& reply, QVector<Variant>& args, TStreamedStrings* streamed,
                         ITextSink& text, TTextPlace place = {}, Variant* result = nullptr);
// Whether the string at place is the first of the reply's strings that
// travel apart, announced with this many bytes.
bool IsFirstStreamedString(const zentar::wire::InvokeReply& reply, TTextPlace place, int64_t bytes);
