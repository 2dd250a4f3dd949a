#include "platform/com/GrpcAutomationServer.h"

#include "platform/SysUtils.h"
#include "platform/com/ComThread.h"
#include "platform/com/GrpcCommon.h"
#include "platform/com/InvokeDispatch.h"
#include "platform/com/VariantWire.h"
#include "zentar.grpc.pb.h"

#include <QRandomGenerator>

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

using namespace zentar::wire;

struct TSession {
    AutomationObjectPtr Object;
    std::mutex CallMutex; // one call at a time per session
};

// Unguessable: a session id is all a call presents.
std::string NewSessionId()
{
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex().toStdString();
}

grpc::Status SessionNotFound()
{
    return grpc::Status(grpc::StatusCode::NOT_FOUND,
                        "Sesión desconocida o cerrada en el servidor de aplicaciones");
}

} // namespace

struct GrpcAutomationServer::TImpl : public Automation::WithCallbackMethod_Watch<Automation::Service> {
    class TWatchReactor : public grpc::ServerUnaryReactor {
    public:
        TWatchReactor(TImpl& server, std::string id) : FServer(server), FId(std::move(id)) {}
        void OnCancel() override { FServer.WatchCancelled(FId, this); }
        void OnDone() override { delete this; }

    private:
        TImpl& FServer;
        std::string FId;
    };

    struct TEntry {
        std::shared_ptr<TSession> Session;
        TWatchReactor* Watch = nullptr; // cleared, under Mutex, before it is finished
    };

    TImpl(TServerRegistry& registry, TServerSettings settings) : Registry(registry), Settings(std::move(settings)) {}

    TServerRegistry& Registry;
    TServerSettings Settings;
    std::unique_ptr<grpc::Server> Server;
    int BoundPort = 0;
    mutable std::mutex Mutex;
    std::unordered_map<std::string, TEntry> Sessions;

    std::shared_ptr<TSession> FindSession(const std::string& id) const
    {
        std::lock_guard lock(Mutex);
        const auto found = Sessions.find(id);
        return found == Sessions.end() ? nullptr : found->second.Session;
    }

    // Removes the session; its object goes when the last call on it ends.
    static void Release(TEntry& entry, const grpc::Status& status)
    {
        if (entry.Watch)
            entry.Watch->Finish(status);
        entry.Watch = nullptr;
        if (entry.Session && entry.Session->Object)
            entry.Session->Object->SessionEnded();
        entry.Session.reset();
    }

    void WatchCancelled(const std::string& id, TWatchReactor* reactor)
    {
        TEntry entry;
        {
            std::lock_guard lock(Mutex);
            const auto found = Sessions.find(id);
            if (found == Sessions.end() || found->second.Watch != reactor)
                return; // already finished by Disconnect or Stop
            entry = std::move(found->second);
            Sessions.erase(found);
        }
        Release(entry, grpc::Status::CANCELLED);
    }

    void DropAllSessions()
    {
        std::unordered_map<std::string, TEntry> dropped;
        {
            std::lock_guard lock(Mutex);
            dropped.swap(Sessions);
        }
        for (auto& [id, entry] : dropped)
            Release(entry, grpc::Status::OK);
    }

    grpc::Status Connect(grpc::ServerContext*, const ConnectRequest* request, ConnectReply* reply) override
    {
        auto session = std::make_shared<TSession>();
        try {
            session->Object = Registry.Create(QString::fromStdString(request->class_name()));
        } catch (const Exception& e) {
            return grpc::Status(grpc::StatusCode::NOT_FOUND, e.Message().toStdString());
        }
        const std::string id = NewSessionId();
        {
            std::lock_guard lock(Mutex);
            Sessions[id].Session = std::move(session);
        }
        reply->set_session_id(id);
        return grpc::Status::OK;
    }

    grpc::Status Disconnect(grpc::ServerContext*, const SessionRequest* request, DisconnectReply*) override
    {
        TEntry entry;
        {
            std::lock_guard lock(Mutex);
            const auto found = Sessions.find(request->session_id());
            if (found == Sessions.end())
                return grpc::Status::OK;
            entry = std::move(found->second);
            Sessions.erase(found);
        }
        Release(entry, grpc::Status::OK);
        return grpc::Status::OK;
    }

    grpc::ServerUnaryReactor* Watch(grpc::CallbackServerContext*, const SessionRequest* request, WatchReply*) override
    {
        auto* reactor = new TWatchReactor(*this, request->session_id());
        bool watched = false;
        {
            std::lock_guard lock(Mutex);
            const auto found = Sessions.find(request->session_id());
            if (found != Sessions.end() && !found->second.Watch) {
                found->second.Watch = reactor;
                watched = true;
            }
        }
        if (!watched)
            reactor->Finish(SessionNotFound());
        return reactor;
    }

    grpc::Status Invoke(grpc::ServerContext*, const InvokeRequest* request, InvokeReply* reply) override
    {
        const std::shared_ptr<TSession> session = FindSession(request->session_id());
        if (!session)
            return SessionNotFound();
        TComInitializer com;
        std::lock_guard lock(session->CallMutex);
        try {
            DispatchInvoke(*session->Object, *request, *reply);
            CheckWireMessageSize(*reply);
        } catch (const Exception& e) {
            reply->Clear();
            return grpc::Status(grpc::StatusCode::UNKNOWN, e.Message().toStdString());
        }
        return grpc::Status::OK;
    }
};

GrpcAutomationServer::GrpcAutomationServer(TServerRegistry& registry, TServerSettings settings)
    : FImpl(std::make_unique<TImpl>(registry, std::move(settings)))
{
}

GrpcAutomationServer::~GrpcAutomationServer()
{
    Stop();
}

namespace {

std::shared_ptr<grpc::ServerCredentials> ServerCredentials(const TServerSettings& s)
{
    if (s.CertFile.isEmpty() && s.KeyFile.isEmpty())
        return grpc::InsecureServerCredentials();
    if (s.CertFile.isEmpty() || s.KeyFile.isEmpty())
        throw Exception(QStringLiteral("El certificado del servidor y su clave privada deben darse juntos"));
    grpc::SslServerCredentialsOptions options;
    options.pem_key_cert_pairs.push_back({ReadPemFile(s.KeyFile, QStringLiteral("clave privada del servidor")),
                                          ReadPemFile(s.CertFile, QStringLiteral("certificado del servidor"))});
    if (!s.ClientCAFile.isEmpty()) {
        options.pem_root_certs = ReadPemFile(s.ClientCAFile, QStringLiteral("certificado raíz de los clientes"));
        options.client_certificate_request = GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY;
    }
    return grpc::SslServerCredentials(options);
}

} // namespace

int GrpcAutomationServer::Start(const QString& address)
{
    if (FImpl->Server)
        throw Exception(QStringLiteral("El servidor de aplicaciones ya está en marcha en el puerto %1").arg(FImpl->BoundPort));
    const TServerSettings& s = FImpl->Settings;
    grpc::ServerBuilder builder;
    FImpl->BoundPort = 0;
    builder.AddListeningPort(address.toStdString(), ServerCredentials(s), &FImpl->BoundPort);
    builder.RegisterService(FImpl.get());
    builder.SetMaxReceiveMessageSize(WireMaxMessageBytes);
    builder.SetMaxSendMessageSize(WireMaxMessageBytes);
    builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIME_MS, s.KeepAliveTimeMs);
    builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, s.KeepAliveTimeoutMs);
    builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
    // Clients ping during long calls that send no data; that is allowed.
    builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, s.MinClientPingIntervalMs);
    builder.AddChannelArgument(GRPC_ARG_HTTP2_MAX_PING_STRIKES, 0);
    builder.AddChannelArgument(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
    FImpl->Server = builder.BuildAndStart();
    if (!FImpl->Server || FImpl->BoundPort == 0) {
        FImpl->Server.reset();
        throw Exception(QStringLiteral("No se pudo abrir el servidor de aplicaciones en %1").arg(address));
    }
    return FImpl->BoundPort;
}

void GrpcAutomationServer::Stop()
{
    if (!FImpl->Server)
        return;
    FImpl->DropAllSessions();
    // Calls still running get a moment to end, then are cancelled.
    FImpl->Server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
    FImpl->Server->Wait();
    FImpl->DropAllSessions(); // any that connected while stopping
    FImpl->Server.reset();
    FImpl->BoundPort = 0;
}

bool GrpcAutomationServer::Running() const
{
    return FImpl->Server != nullptr;
}

int GrpcAutomationServer::Port() const
{
    return FImpl->BoundPort;
}

int GrpcAutomationServer::SessionCount() const
{
    std::lock_guard lock(FImpl->Mutex);
    return int(FImpl->Sessions.size());
}

int GrpcAutomationServer::WatchedSessionCount() const
{
    std::lock_guard lock(FImpl->Mutex);
    int watched = 0;
    for (const auto& [id, entry] : FImpl->Sessions)
        if (entry.Watch)
            ++watched;
    return watched;
}
