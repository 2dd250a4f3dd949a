#include "platform/com/GrpcAutomationServer.h"

#include "platform/SysUtils.h"
#include "platform/com/CallDeadline.h"
#include "platform/com/ComThread.h"
#include "platform/com/GrpcCommon.h"
#include "platform/com/InvokeDispatch.h"
#include "platform/com/VariantWire.h"
#include "platform/com/WireStream.h"
#include "zentar.grpc.pb.h"

#include <QRandomGenerator>

#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using namespace zentar::wire;

using Clock = std::chrono::steady_clock;

// A reply too large for one message, waiting for the client to fetch it.
struct TPendingReply {
    InvokeReply Message;
    TStreamedStrings Strings;
};

// Replies a session keeps at once; a client fetches each right after its call.
constexpr size_t MaxPendingReplies = 4;

struct TSession {
    AutomationObjectPtr Object;
    std::mutex CallMutex; // one call at a time per session
    std::atomic<bool> LoggedIn{false};
    std::atomic<bool> Ended{false};

    std::mutex RepliesMutex;
    std::map<uint64_t, std::shared_ptr<TPendingReply>> Replies;
    uint64_t LastReply = 0;

    uint64_t KeepReply(std::shared_ptr<TPendingReply> reply)
    {
        std::lock_guard lock(RepliesMutex);
        if (Replies.size() >= MaxPendingReplies)
            Replies.erase(Replies.begin()); // the oldest: its client did not want it
        Replies[++LastReply] = std::move(reply);
        return LastReply;
    }
    std::shared_ptr<TPendingReply> TakeReply(uint64_t id)
    {
        std::lock_guard lock(RepliesMutex);
        const auto found = Replies.find(id);
        if (found == Replies.end())
            return nullptr;
        auto reply = std::move(found->second);
        Replies.erase(found);
        return reply;
    }
};

// The peer's address without its port, so that all connections of one
// machine count together.
std::string PeerHost(const std::string& peer)
{
    const size_t colon = peer.rfind(':');
    const size_t scheme = peer.find(':');
    return colon == std::string::npos || colon == scheme ? peer : peer.substr(0, colon);
}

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

grpc::Status MalformedStream(const QString& text)
{
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, text.toStdString());
}

// Sends a streamed message; false when the peer stopped reading.
template <typename TWriter>
bool WriteStreamed(TWriter& writer, const google::protobuf::MessageLite& message, const TStreamedStrings& strings)
{
    TWireStreamWriter parts(message, strings);
    StreamPart part;
    while (parts.Next(part))
        if (!writer.Write(part))
            return false;
    return true;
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
        std::string Peer;
        bool Pending = true; // not logged in yet
    };

    TImpl(TServerRegistry& registry, TServerSettings settings) : Registry(registry), Settings(std::move(settings)) {}

    TServerRegistry& Registry;
    TServerSettings Settings;
    std::unique_ptr<grpc::Server> Server;
    int BoundPort = 0;
    mutable std::mutex Mutex;
    std::unordered_map<std::string, TEntry> Sessions;
    // Pending sessions by age (some may have logged in or gone since), and per peer.
    std::deque<std::pair<Clock::time_point, std::string>> PendingByAge;
    std::unordered_map<std::string, int> PendingPerPeer;
    int PendingCount = 0;

    std::thread Sweeper;
    std::condition_variable SweeperWake;
    bool SweeperStop = false;

    std::atomic<int64_t> StreamedCalls{0};
    std::atomic<int64_t> StreamedReplies{0};
    std::atomic<int64_t> StreamedBytesRead{0};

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
        if (entry.Session) {
            entry.Session->Ended = true;
            if (entry.Session->Object)
                entry.Session->Object->SessionEnded();
        }
        entry.Session.reset();
    }

    // Under Mutex: the session leaves the pending count.
    void UnmarkPending(TEntry& entry)
    {
        if (!entry.Pending)
            return;
        entry.Pending = false;
        --PendingCount;
        const auto peer = PendingPerPeer.find(entry.Peer);
        if (peer != PendingPerPeer.end() && --peer->second <= 0)
            PendingPerPeer.erase(peer);
    }

    // Under Mutex: takes the session out of the table.
    TEntry Remove(std::unordered_map<std::string, TEntry>::iterator found)
    {
        UnmarkPending(found->second);
        TEntry entry = std::move(found->second);
        Sessions.erase(found);
        return entry;
    }

    // After each call: a session that has just logged in stops being pending.
    void NoteLogin(const std::string& id, TSession& session)
    {
        if (session.LoggedIn || !session.Object->LoggedIn())
            return;
        session.LoggedIn = true;
        std::lock_guard lock(Mutex);
        const auto found = Sessions.find(id);
        if (found != Sessions.end())
            UnmarkPending(found->second);
    }

    // Frees the sessions that have waited too long without logging in.
    void ExpirePending()
    {
        std::vector<TEntry> expired;
        {
            std::lock_guard lock(Mutex);
            const Clock::time_point limit = Clock::now() - std::chrono::milliseconds(Settings.PendingSessionTimeoutMs);
            while (!PendingByAge.empty() && PendingByAge.front().first <= limit) {
                const auto found = Sessions.find(PendingByAge.front().second);
                if (found != Sessions.end() && found->second.Pending)
                    expired.push_back(Remove(found));
                PendingByAge.pop_front();
            }
            // Drop what logged in or went meanwhile, so the queue stays as small as the pending set.
            if (PendingByAge.size() > size_t(2 * PendingCount + 64)) {
                std::erase_if(PendingByAge, [this](const auto& item) {
                    const auto found = Sessions.find(item.second);
                    return found == Sessions.end() || !found->second.Pending;
                });
            }
        }
        for (TEntry& entry : expired)
            Release(entry, grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED,
                                        "La sesión no inició sesión a tiempo en el servidor de aplicaciones"));
    }

    void StartSweeper()
    {
        SweeperStop = false;
        Sweeper = std::thread([this] {
            const auto period = std::chrono::milliseconds(std::clamp(Settings.PendingSessionTimeoutMs / 4, 10, 1000));
            std::unique_lock lock(Mutex);
            while (!SweeperStop) {
                SweeperWake.wait_for(lock, period);
                if (SweeperStop)
                    break;
                lock.unlock();
                ExpirePending();
                lock.lock();
            }
        });
    }

    void StopSweeper()
    {
        {
            std::lock_guard lock(Mutex);
            SweeperStop = true;
        }
        SweeperWake.notify_all();
        if (Sweeper.joinable())
            Sweeper.join();
    }

    void WatchCancelled(const std::string& id, TWatchReactor* reactor)
    {
        TEntry entry;
        {
            std::lock_guard lock(Mutex);
            const auto found = Sessions.find(id);
            if (found == Sessions.end() || found->second.Watch != reactor)
                return; // already finished by Disconnect or Stop
            entry = Remove(found);
        }
        Release(entry, grpc::Status::CANCELLED);
    }

    void DropAllSessions()
    {
        std::unordered_map<std::string, TEntry> dropped;
        {
            std::lock_guard lock(Mutex);
            dropped.swap(Sessions);
            PendingByAge.clear();
            PendingPerPeer.clear();
            PendingCount = 0;
        }
        for (auto& [id, entry] : dropped)
            Release(entry, grpc::Status::OK);
    }

    grpc::Status Connect(grpc::ServerContext* context, const ConnectRequest* request, ConnectReply* reply) override
    {
        const std::string peer = PeerHost(context->peer());
        ExpirePending();
        const std::string id = NewSessionId();
        {
            // The slot is taken before the object is made, so the bounds hold under a flood.
            std::lock_guard lock(Mutex);
            if (PendingCount >= Settings.MaxPendingSessions)
                return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                    "Demasiadas sesiones sin iniciar en el servidor de aplicaciones");
            int& fromPeer = PendingPerPeer[peer];
            if (fromPeer >= Settings.MaxPendingSessionsPerPeer)
                return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                    "Demasiadas sesiones sin iniciar desde esta dirección en el servidor de aplicaciones");
            ++fromPeer;
            ++PendingCount;
            TEntry& entry = Sessions[id];
            entry.Peer = peer;
            PendingByAge.emplace_back(Clock::now(), id);
        }
        auto session = std::make_shared<TSession>();
        try {
            session->Object = Registry.Create(QString::fromStdString(request->class_name()));
        } catch (const Exception& e) {
            std::lock_guard lock(Mutex);
            if (const auto found = Sessions.find(id); found != Sessions.end())
                Remove(found);
            return grpc::Status(grpc::StatusCode::NOT_FOUND, e.Message().toStdString());
        }
        // No call can run on it yet, so its object may be asked here.
        session->Object->SetPeer(QString::fromStdString(peer));
        session->LoggedIn = session->Object->LoggedIn();
        {
            std::lock_guard lock(Mutex);
            const auto found = Sessions.find(id);
            if (found == Sessions.end())
                return SessionNotFound(); // stopped meanwhile
            found->second.Session = std::move(session);
            if (found->second.Session->LoggedIn)
                UnmarkPending(found->second);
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
            entry = Remove(found);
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

    // Runs the call on the session's object; the reply's long strings go
    // into replyStrings.
    grpc::Status Dispatch(const std::string& id, TSession& session, const InvokeRequest& request,
                          TStreamedStrings* requestStrings, InvokeReply& reply, TStreamedStrings& replyStrings)
    {
        TComInitializer com;
        std::lock_guard lock(session.CallMutex);
        try {
            DispatchInvoke(*session.Object, request, reply, requestStrings, &replyStrings);
        } catch (const Exception& e) {
            reply.Clear();
            replyStrings = TStreamedStrings();
            NoteLogin(id, session);
            return grpc::Status(grpc::StatusCode::UNKNOWN, e.Message().toStdString());
        }
        NoteLogin(id, session);
        return grpc::Status::OK;
    }

    grpc::Status Invoke(grpc::ServerContext* context, const InvokeRequest* request, InvokeReply* reply) override
    {
        const TCallDeadlineScope deadline(context->deadline());
        const std::shared_ptr<TSession> session = FindSession(request->session_id());
        if (!session)
            return SessionNotFound();
        TStreamedStrings strings = TStreamedStrings::Outgoing();
        const grpc::Status status = Dispatch(request->session_id(), *session, *request, nullptr, *reply, strings);
        if (!status.ok())
            return status;
        try {
            if (!TravelsAsStream(*reply, strings)) {
                strings.Restore();
                return grpc::Status::OK;
            }
        } catch (const Exception& e) {
            reply->Clear();
            return grpc::Status(grpc::StatusCode::UNKNOWN, e.Message().toStdString());
        }
        // Too large for this reply: it waits for FetchReply.
        auto pending = std::make_shared<TPendingReply>();
        pending->Message.Swap(reply);
        pending->Strings = std::move(strings);
        reply->set_streamed_reply(session->KeepReply(std::move(pending)));
        return grpc::Status::OK;
    }

    grpc::Status FetchReply(grpc::ServerContext*, const FetchReplyRequest* request,
                            grpc::ServerWriter<StreamPart>* writer) override
    {
        const std::shared_ptr<TSession> session = FindSession(request->session_id());
        if (!session)
            return SessionNotFound();
        const std::shared_ptr<TPendingReply> reply = session->TakeReply(request->streamed_reply());
        if (!reply)
            return grpc::Status(grpc::StatusCode::NOT_FOUND,
                                "Respuesta desconocida o ya entregada en el servidor de aplicaciones");
        ++StreamedReplies;
        WriteStreamed(*writer, reply->Message, reply->Strings);
        return grpc::Status::OK;
    }

    grpc::Status InvokeStreamed(grpc::ServerContext* context,
                                grpc::ServerReaderWriter<StreamPart, StreamPart>* stream) override
    {
        const TCallDeadlineScope deadline(context->deadline());
        StreamPart part;
        if (!stream->Read(&part) || part.part_case() != StreamPart::kHead)
            return MalformedStream(QStringLiteral("Mensaje en partes sin cabecera"));
        const std::string id = part.head().session_id();
        const std::shared_ptr<TSession> session = FindSession(id);
        if (!session)
            return SessionNotFound();
        // Nothing more is read for a session that has not logged in.
        if (!session->LoggedIn)
            return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, StreamBeforeLoginText().toStdString());
        ++StreamedCalls;
        InvokeRequest request;
        TStreamedStrings requestStrings;
        try {
            TWireStreamReader reader(part.head());
            while (!reader.Complete()) {
                if (session->Ended)
                    return SessionNotFound();
                if (!stream->Read(&part))
                    return MalformedStream(QStringLiteral("Mensaje en partes incompleto"));
                reader.Add(part);
                StreamedBytesRead += int64_t(part.chunk().size());
            }
            if (stream->Read(&part))
                return MalformedStream(QStringLiteral("Mensaje en partes más largo de lo anunciado"));
            reader.Finish(request, requestStrings);
        } catch (const Exception& e) {
            return MalformedStream(e.Message());
        }
        InvokeReply reply;
        TStreamedStrings replyStrings = TStreamedStrings::Outgoing();
        const grpc::Status status = Dispatch(id, *session, request, &requestStrings, reply, replyStrings);
        if (!status.ok())
            return status;
        try {
            TravelsAsStream(reply, replyStrings); // raises when over the limit
        } catch (const Exception& e) {
            return grpc::Status(grpc::StatusCode::UNKNOWN, e.Message().toStdString());
        }
        ++StreamedReplies;
        WriteStreamed(*stream, reply, replyStrings);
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
    // Larger calls and replies travel as streams of smaller parts.
    builder.SetMaxReceiveMessageSize(WireMaxUnaryBytes);
    builder.SetMaxSendMessageSize(WireMaxUnaryBytes);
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
    FImpl->StartSweeper();
    return FImpl->BoundPort;
}

void GrpcAutomationServer::Stop()
{
    if (!FImpl->Server)
        return;
    FImpl->StopSweeper();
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

TGrpcServerStats GrpcAutomationServer::Stats() const
{
    TGrpcServerStats stats;
    {
        std::lock_guard lock(FImpl->Mutex);
        stats.Sessions = int(FImpl->Sessions.size());
        stats.PendingSessions = FImpl->PendingCount;
    }
    stats.StreamedCalls = FImpl->StreamedCalls;
    stats.StreamedReplies = FImpl->StreamedReplies;
    stats.StreamedBytesRead = FImpl->StreamedBytesRead;
    return stats;
}
