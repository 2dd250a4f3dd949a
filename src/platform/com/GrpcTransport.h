// A session with a server object in another process, over gRPC. Each
// transport owns its own channel (and TCP connection), so a thread that opens
// its own connection shares nothing with the others.
#pragma once

#include "platform/com/ConnectionSettings.h"
#include "platform/com/Transport.h"

#include <memory>

class GrpcTransport : public IAutomationTransport {
public:
    // target is "host:port"; raises Exception when the server cannot be
    // reached or refuses the class.
    GrpcTransport(const QString& target, bool tls, const QString& className, const TConnectionSettings& settings);
    ~GrpcTransport() override;

    Variant Invoke(const QString& method, QVector<Variant>& args) override;
    bool Alive() const override;
    void Close() override;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
