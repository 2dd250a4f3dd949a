// One open session with a server object, whatever carries the calls.
#pragma once

#include "platform/SysUtils.h"
#include "platform/TextPieces.h"
#include "platform/Variants.h"

#include <QString>
#include <QVector>

class IAutomationTransport {
public:
    virtual ~IAutomationTransport() = default;
    // Calls a method of the session's server object; every argument comes
    // back as the server left it. Raises Exception with the server's text.
    virtual Variant Invoke(const QString& method, QVector<Variant>& args) = 0;
    // As Invoke, the text of the string at place (the result unless told)
    // going to text piece by piece as it comes, never whole; false, sending
    // nothing, when it is no string. With result, the call's result (which
    // reads as unassigned when it was the text).
    virtual bool InvokeText(const QString& method, QVector<Variant>& args, ITextSink& text, TTextPlace place = {},
                            Variant* result = nullptr)
    {
        const Variant r = Invoke(method, args);
        if (result)
            *result = r;
        return SendPlacedText(r, args, place, text);
    }
    // False once closed, or once the peer is known to be gone.
    virtual bool Alive() const = 0;
    // Ends the session; further calls raise Exception. Safe to repeat.
    virtual void Close() = 0;
    // The server the session is with ("host:port"; empty in-process) and its
    // place in the address's list of servers.
    virtual QString Peer() const { return {}; }
    virtual int PeerIndex() const { return 0; }
};

// Raised when the server a session was with is lost (connection broken,
// keep-alive expired, server stopped) rather than by the server's own
// refusal, so a caller can run the work again elsewhere.
class EConnectionLost : public Exception {
public:
    EConnectionLost(const QString& message, const QString& server) : Exception(message), FServer(server) {}
    const QString& Server() const { return FServer; }

private:
    QString FServer;
};
