// A session with a server object created in this process. Calls go through
// the same encoding and decoding as over the network, so both paths behave
// alike.
#pragma once

#include "platform/com/ServerRegistry.h"
#include "platform/com/Transport.h"

#include <atomic>

struct TStreamedStrings;
namespace zentar::wire {
class InvokeReply;
}
#include <mutex>

class InProcessTransport : public IAutomationTransport {
public:
    // Raises Exception when the class is not registered.
    InProcessTransport(TServerRegistry& registry, const QString& className);
    ~InProcessTransport() override;

    Variant Invoke(const QString& method, QVector<Variant>& args) override;
    bool InvokeText(const QString& method, QVector<Variant>& args, ITextSink& text, TTextPlace place,
                    Variant* result) override;
    bool Alive() const override { return !FClosed; }
    void Close() override;

private:
    AutomationObjectPtr Server() const;
    // The call as the server's reply comes back, before it is read.
    // With text for the result, its text may go to it as the server makes it.
    void Call(const QString& method, const QVector<Variant>& args, zentar::wire::InvokeReply& reply,
              TStreamedStrings& replyStrings, ITextSink* text);

    std::mutex FCallMutex; // a session's calls run one at a time, as on the server
    mutable std::mutex FServerMutex; // FServer itself, which Close reads while a call runs
    AutomationObjectPtr FServer;
    std::atomic<bool> FClosed{false};
};
