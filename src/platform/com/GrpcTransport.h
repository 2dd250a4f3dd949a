// A session with a server object in another process, over gRPC. Each
// transport owns its own channel (and TCP connection), so a thread that opens
// its own connection shares nothing with the others.
#pragma once

#include "platform/com/ConnectionSettings.h"
#include "platform/com/Transport.h"

#include <QStringList>

#include <memory>

class GrpcTransport : public IAutomationTransport {
public:
    // targets are "host:port", one per server: with one, the session waits
    // for it within the connection time-out; with several (or a name with
    // several addresses) it goes to the first, from settings.FirstServer on,
    // that answers and whose health service says serving. Raises Exception
    // when no server can be reached or the server refuses the class.
    GrpcTransport(const QStringList& targets, bool tls, const QString& className, const TConnectionSettings& settings);
    ~GrpcTransport() override;

    Variant Invoke(const QString& method, QVector<Variant>& args) override;
    bool InvokeText(const QString& method, QVector<Variant>& args, ITextSink& text, TTextPlace place,
                    Variant* result) override;
    bool Alive() const override;
    QString Peer() const override;
    int PeerIndex() const override;
    void Close() override;

    // One line per server of the list: "host:port atendiendo", "… no está
    // atendiendo", "… no responde (…)". Never raises for a server that
    // cannot be reached.
    static QStringList HealthOfServers(const QStringList& targets, bool tls, const TConnectionSettings& settings);

private:
    // Raises Exception when closed, EConnectionLost when the peer is gone.
    void CheckAlive() const;
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
