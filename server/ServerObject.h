// The application server object "ZNmIcCrv.ZNmIcCrvDmr": one per connection,
// the same whether the connection is in-process or over the network.
#pragma once

#include "ServiceContext.h"
#include "platform/com/Automation.h"
#include "platform/com/ServerRegistry.h"

#include <atomic>
#include <memory>
#include <optional>

namespace zentar::appserver {

inline const QString AutomationName = QStringLiteral("ZNmIcCrv.ZNmIcCrvDmr");
inline const QString AutomationClassId = QStringLiteral("{CD4EB0F6-90E5-416E-9A71-16D2A4526EA9}");
inline const QString NotLoggedInText =
    QStringLiteral("No ha iniciado sesión en el servidor de aplicaciones: llame primero a ProgramLogin");

class TZNmIcCrvDmr : public TAutomationDispatcher {
public:
    explicit TZNmIcCrvDmr(ServiceContextPtr ctx);
    void SessionEnded() override;
    // Tells the transport when ProgramLogin has succeeded on this connection.
    bool LoggedIn() const override { return FSession.has_value(); }
    void SetPeer(const QString& host) override { FPeer = host; }

private:
    Variant Generic(QVector<Variant>& args);
    Variant Procesar(QVector<Variant>& args);
    Variant ProgramLogin(QVector<Variant>& args);
    Variant SetAppserver(QVector<Variant>& args);
    Variant BuscarFechaServidor(QVector<Variant>& args);
    Variant EjecutarSQL(QVector<Variant>& args);
    Variant DiviPol(QVector<Variant>& args);
    Variant ASGetRecords(QVector<Variant>& args);

    // Raises Exception when the connection has not logged in.
    const TSessionInfo& Session() const;

    ServiceContextPtr FCtx;
    std::optional<TSessionInfo> FSession;
    std::atomic<int32_t> FSessionId{0}; // FSession's, for SessionEnded, which may come from another thread
    QString FProtocol;
    QString FPeer;
    std::shared_ptr<std::atomic<bool>> FEnded = std::make_shared<std::atomic<bool>>(false);
};

// Registers the server class so that every connection gets its own object.
void RegisterAppServer(TServerRegistry& registry, ServiceContextPtr ctx);

} // namespace zentar::appserver
