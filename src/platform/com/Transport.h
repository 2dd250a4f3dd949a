// One open session with a server object, whatever carries the calls.
#pragma once

#include "platform/Variants.h"

#include <QString>
#include <QVector>

class IAutomationTransport {
public:
    virtual ~IAutomationTransport() = default;
    // Calls a method of the session's server object; every argument comes
    // back as the server left it. Raises Exception with the server's text.
    virtual Variant Invoke(const QString& method, QVector<Variant>& args) = 0;
    // False once closed, or once the peer is known to be gone.
    virtual bool Alive() const = 0;
    // Ends the session; further calls raise Exception. Safe to repeat.
    virtual void Close() = 0;
};
