// Late-bound automation objects: methods are called by name and every
// argument is passed by reference.
#pragma once

#include "platform/TextPieces.h"
#include "platform/Variants.h"

#include <QHash>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

class IAutomationObject : public IVariantObject {
public:
    // Raises Exception for an unknown method or a failure inside it.
    virtual Variant Invoke(const QString& method, QVector<Variant>& args) = 0;
    // As Invoke, the text of the string at place (the result unless told)
    // going to text piece by piece (a server object's proxy passes it on as
    // it comes); false, sending nothing, when it is no string. With result,
    // the call's result (unassigned when it was the text).
    virtual bool InvokeText(const QString& method, QVector<Variant>& args, ITextSink& text, TTextPlace place = {},
                            Variant* result = nullptr)
    {
        const Variant r = Invoke(method, args);
        if (result)
            *result = r;
        return SendPlacedText(r, args, place, text);
    }
    // The client's session has ended (closed, vanished or the server
    // stopping), possibly while one of its calls still runs, so that a long
    // call can stop early. Called once, from any thread.
    virtual void SessionEnded() {}
    // Whether the client has proved who it is. Until then the transport keeps
    // the session among the pending ones (bounded, and freed when they wait
    // too long) and refuses its large calls. An object without a login step
    // keeps the default. Asked only between calls on the session.
    virtual bool LoggedIn() const { return true; }
    // The address the client connects from (without its port), told once
    // before its first call; empty in-process. For limits per address.
    virtual void SetPeer(const QString& host) {}
};
using AutomationObjectPtr = std::shared_ptr<IAutomationObject>;

// Base for objects whose methods are a table of handlers. Names are matched
// without regard to case, as late binding does.
class TAutomationDispatcher : public IAutomationObject {
public:
    using THandler = std::function<Variant(QVector<Variant>& args)>;

    Variant Invoke(const QString& method, QVector<Variant>& args) override;
    bool HasMethod(const QString& method) const;

protected:
    void RegisterMethod(const QString& method, THandler handler);

private:
    QHash<QString, THandler> FMethods;
};
