#include "platform/com/GrpcAutomationServer.h"

#include "platform/SysUtils.h"
#include "platform/com/ByteBudget.h"
#include "platform/com/CallDeadline.h"
#include "platform/com/ComThread.h"
#include "platform/com/GrpcCommon.h"
#include "platform/com/InvokeDispatch.h"
#include "platform/com/VariantWire.h"
#include "platform/com/WireStream.h"
#include "zentar.grpc.pb.h"

#include <QRandomGenerator>

#include <grpcpp/grpcpp.h>
#include <grpcpp/health_check_service_interface.h>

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

// A reply too large for one message, waiting for the client to fetch it;
// its bytes count against the server's budget until it is freed.
struct TPendingReply {
    InvokeReply Message;
    TStreamedStrings Strings;
    TByteReservation Bytes;
    Clock::time_point Kept;
};
using TPendingReplyPtr = std::shared_ptr<TPendingReply>;

// Replies a session keeps at once; a client fetches each right after its call.
constexpr size_t MaxPendingReplies = 4;

struct TSession {
    AutomationObjectPtr Object;
    std::mutex CallMutex; // one call at a time per session
    std::atomic<bool> LoggedIn{false};
    std::atomic<bool> Ended{false};
    // Calls running or waiting on it, and when the last one began or ended.
    std::atomic<int> Calls{0};
    std::atomic<Clock::rep> LastCall{Clock::now().time_since_epoch().count()};

    std::mutex RepliesMutex;
    std::map<uint64_t, TPendingReplyPtr> Replies;
    uint64_t LastReply = 0;

    void Touch() { LastCall = Clock::now().time_since_epoch().count(); }
    Clock::time_point LastCallTime() const { return Clock::time_point(Clock::duration(LastCall.load())); }

    // Returns the reply it dropped to make room, for the caller to free.
    uint64_t KeepReply(TPendingReplyPtr reply, TPendingReplyPtr& dropped)
    {
        std::lock_guard lock(RepliesMutex);
        if (Replies.size() >= MaxPendingReplies) {
            dropped = std::move(Replies.begin()->second); // the oldest: its client did not want it
            Replies.erase(Replies.begin());
        }
        Replies[++LastReply] = std::move(reply);
        return LastReply;
    }
    TPendingReplyPtr TakeReply(uint64_t id)
    {
        std::lock_guard lock(RepliesMutex);
        const auto found = Replies.find(id);
        if (found == Replies.end())
            return nullptr;
        auto reply = std::move(found->second);
        Replies.erase(found);
        return reply;
    }
    // Takes out the replies kept since before limit (all with the default).
    void DropReplies(std::vector<TPendingReplyPtr>& dropped, Clock::time_point limit = Clock::time_point::max())
    {
        std::lock_guard lock(RepliesMutex);
        for (auto it = Replies.begin(); it != Replies.end();) {
            if (it->second->Kept > limit) {
                ++it;
                continue;
            }
            dropped.push_back(std::move(it->second));
            it = Replies.erase(it);
        }
    }
    int ReplyCount()
    {
        std::lock_guard lock(RepliesMutex);
        return int(Replies.size());
    }
};

// A call on a session from start to end: counted, so an idle session is one
// with none, and its time noted.
class TSessionCall {
public:
    TSessionCall() = default;
    explicit TSessionCall(std::shared_ptr<TSession> session) : FSession(std::move(session))
    {
        if (FSession) {
            ++FSession->Calls;
            FSession->Touch();
        }
    }
    TSessionCall(const TSessionCall&) = delete;
    TSessionCall& operator=(const TSessionCall&) = delete;
    ~TSessionCall()
    {
        if (FSession) {
            FSession->Touch();
            --FSession->Calls;
        }
    }
    TSession* operator->() const { return FSession.get(); }
    TSession& operator*() const { return *FSession; }
    explicit operator bool() const { return FSession != nullptr; }

private:
    std::shared_ptr<TSession> FSession;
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

grpc::Status Exhausted(const char* text)
{
    return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, text);
}

grpc::Status MalformedStream(const QString& text)
{
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, text.toStdString());
}

// Sends a streamed message. A text made as it is sent may fail on the way:
// the call then ends with its error after the parts already sent.
template <typename TWriter>
grpc::Status WriteStreamed(TWriter& writer, const google::protobuf::MessageLite& message,
                           const TStreamedStrings& strings)
{
    try {
        TWireStreamWriter parts(message, strings);
        StreamPart part;
        while (parts.Next(part))
            if (!writer.Write(part))
                break; // the peer stopped reading
    } catch (const Exception& e) {
        return grpc::Status(grpc::StatusCode::UNKNOWN, e.Message().toStdString());
    }
    return grpc::Status::OK;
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
    // Per peer: how many are pending, and their ids oldest first (some may
    // have logged in or gone since).
    struct TPeerPending {
        int Count = 0;
        std::deque<std::string> Ids;
    };
    std::unordered_map<std::string, TPeerPending> PendingPerPeer;
    int PendingCount = 0;
    TByteBudget UnfetchedReplyBytes{Settings.MaxUnfetchedReplyBytes};
    TByteBudget StreamedCallBytes{Settings.MaxStreamedCallBytes};

    std::thread Sweeper;
    std::condition_variable SweeperWake;
    bool SweeperStop = false;

    std::atomic<int64_t> StreamedCalls{0};
    std::atomic<int64_t> StreamedReplies{0};
    std::atomic<int64_t> StreamedBytesRead{0};

    // The session, with the call counted before the sweeper can see it idle.
    std::shared_ptr<TSession> FindSession(const std::string& id, std::optional<TSessionCall>& call) const
    {
        std::lock_guard lock(Mutex);
        const auto found = Sessions.find(id);
        if (found == Sessions.end() || !found->second.Session)
            return nullptr;
        call.emplace(found->second.Session);
        return found->second.Session;
    }

    // Removes the session and frees its replies; its object goes when the
    // last call on it ends.
    static void Release(TEntry& entry, const grpc::Status& status)
    {
        if (entry.Watch)
            entry.Watch->Finish(status);
        entry.Watch = nullptr;
        if (entry.Session) {
            entry.Session->Ended = true;
            if (entry.Session->Object)
                entry.Session->Object->SessionEnded();
            std::vector<TPendingReplyPtr> replies;
            entry.Session->DropReplies(replies);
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
        if (peer != PendingPerPeer.end() && --peer->second.Count <= 0)
            PendingPerPeer.erase(peer);
    }

    // Under Mutex: the oldest pending session of the peer that no call is
    // using, out of the table; nullopt when there is none.
    std::optional<TEntry> TakeOldestPending(const std::string& peer)
    {
        const auto found = PendingPerPeer.find(peer);
        if (found == PendingPerPeer.end())
            return std::nullopt;
        std::deque<std::string>& ids = found->second.Ids;
        for (auto it = ids.begin(); it != ids.end();) {
            const auto session = Sessions.find(*it);
            if (session == Sessions.end() || !session->second.Pending) {
                it = ids.erase(it);
                continue;
            }
            // Still being made, or logging in right now: it stays.
            if (!session->second.Session || session->second.Session->Calls > 0) {
                ++it;
                continue;
            }
            ids.erase(it);
            return Remove(session); // may erase the peer's record
        }
        return std::nullopt;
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

    // Frees the logged-in sessions idle too long, and the replies not fetched in time.
    void ExpireIdle()
    {
        std::vector<TEntry> expired;
        std::vector<TPendingReplyPtr> replies; // freed outside the lock
        {
            std::lock_guard lock(Mutex);
            const Clock::time_point now = Clock::now();
            const Clock::time_point replyLimit = now - std::chrono::milliseconds(Settings.UnfetchedReplyTimeoutMs);
            for (auto it = Sessions.begin(); it != Sessions.end();) {
                TEntry& entry = it->second;
                if (entry.Pending || !entry.Session) {
                    ++it;
                    continue;
                }
                entry.Session->DropReplies(replies, replyLimit);
                const std::chrono::milliseconds limit(entry.Watch ? Settings.IdleSessionTimeoutMs
                                                                  : Settings.UnwatchedSessionTimeoutMs);
                if (entry.Session->Calls > 0 || now - entry.Session->LastCallTime() < limit) {
                    ++it;
                    continue;
                }
                expired.push_back(std::move(entry));
                it = Sessions.erase(it);
            }
        }
        for (TEntry& entry : expired)
            Release(entry, grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED,
                                        "La sesión se cerró por inactividad en el servidor de aplicaciones"));
    }

    void StartSweeper()
    {
        SweeperStop = false;
        Sweeper = std::thread([this] {
            const int shortest = std::min({Settings.PendingSessionTimeoutMs, Settings.IdleSessionTimeoutMs,
                                           Settings.UnwatchedSessionTimeoutMs, Settings.UnfetchedReplyTimeoutMs});
            const auto period = std::chrono::milliseconds(std::clamp(shortest / 4, 10, 1000));
            std::unique_lock lock(Mutex);
            while (!SweeperStop) {
                SweeperWake.wait_for(lock, period);
                if (SweeperStop)
                    break;
                lock.unlock();
                ExpirePending();
                ExpireIdle();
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
        std::optional<TEntry> givenWay;
        {
            // The slot is taken before the object is made, so the bounds hold under a flood.
            std::lock_guard lock(Mutex);
            if (PendingCount >= Settings.MaxPendingSessions)
                return Exhausted("Demasiadas sesiones sin iniciar en el servidor de aplicaciones");
            // A peer at its bound: its oldest gives way, so that a flood
            // from an address cannot keep its real users out.
            const auto fromPeer = PendingPerPeer.find(peer);
            if (fromPeer != PendingPerPeer.end() && fromPeer->second.Count >= Settings.MaxPendingSessionsPerPeer) {
                givenWay = TakeOldestPending(peer);
                if (!givenWay)
                    return Exhausted("Demasiadas sesiones sin iniciar desde esta dirección en el servidor de aplicaciones");
            }
            TPeerPending& pending = PendingPerPeer[peer];
            ++pending.Count;
            pending.Ids.push_back(id);
            if (pending.Ids.size() > size_t(2 * pending.Count + 64)) {
                std::erase_if(pending.Ids, [this](const std::string& item) {
                    const auto found = Sessions.find(item);
                    return found == Sessions.end() || !found->second.Pending;
                });
            }
            ++PendingCount;
            TEntry& entry = Sessions[id];
            entry.Peer = peer;
            PendingByAge.emplace_back(Clock::now(), id);
        }
        if (givenWay)
            Release(*givenWay, grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                            "La sesión sin iniciar dio paso a otra más reciente desde la misma "
                                            "dirección en el servidor de aplicaciones"));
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

    // Runs the call on the session's object, its call lock held by the
    // caller; the reply's long strings go into replyStrings.
    grpc::Status Dispatch(const std::string& id, TSession& session, const InvokeRequest& request,
                          TStreamedStrings* requestStrings, InvokeReply& reply, TStreamedStrings& replyStrings)
    {
        TComInitializer com;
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
        std::optional<TSessionCall> call;
        const std::shared_ptr<TSession> session = FindSession(request->session_id(), call);
        if (!session)
            return SessionNotFound();
        TStreamedStrings strings = TStreamedStrings::Outgoing();
        {
            std::lock_guard lock(session->CallMutex);
            const grpc::Status status = Dispatch(request->session_id(), *session, *request, nullptr, *reply, strings);
            if (!status.ok())
                return status;
        }
        try {
            if (!TravelsAsStream(*reply, strings)) {
                strings.Restore();
                return grpc::Status::OK;
            }
        } catch (const Exception& e) {
            reply->Clear();
            return grpc::Status(grpc::StatusCode::UNKNOWN, e.Message().toStdString());
        }
        // Too large for this reply: it waits for FetchReply, if the server
        // has room for it.
        auto pending = std::make_shared<TPendingReply>();
        pending->Bytes = TByteReservation(UnfetchedReplyBytes, WireMessageBytes(*reply, strings));
        if (!pending->Bytes) {
            reply->Clear();
            return Exhausted("El servidor de aplicaciones tiene demasiadas respuestas grandes sin recoger; "
                             "vuelva a intentarlo en unos segundos");
        }
        pending->Message.Swap(reply);
        pending->Strings = std::move(strings);
        pending->Kept = Clock::now();
        TPendingReplyPtr dropped;
        reply->set_streamed_reply(session->KeepReply(std::move(pending), dropped));
        return grpc::Status::OK;
    }

    grpc::Status FetchReply(grpc::ServerContext*, const FetchReplyRequest* request,
                            grpc::ServerWriter<StreamPart>* writer) override
    {
        std::optional<TSessionCall> call;
        const std::shared_ptr<TSession> session = FindSession(request->session_id(), call);
        if (!session)
            return SessionNotFound();
        const TPendingReplyPtr reply = session->TakeReply(request->streamed_reply());
        if (!reply)
            return grpc::Status(grpc::StatusCode::NOT_FOUND,
                                "Respuesta desconocida o ya entregada en el servidor de aplicaciones");
        ++StreamedReplies;
        return WriteStreamed(*writer, reply->Message, reply->Strings);
    }

    grpc::Status InvokeStreamed(grpc::ServerContext* context,
                                grpc::ServerReaderWriter<StreamPart, StreamPart>* stream) override
    {
        const TCallDeadlineScope deadline(context->deadline());
        StreamPart part;
        if (!stream->Read(&part) || part.part_case() != StreamPart::kHead)
            return MalformedStream(QStringLiteral("Mensaje en partes sin cabecera"));
        const std::string id = part.head().session_id();
        std::optional<TSessionCall> call;
        const std::shared_ptr<TSession> session = FindSession(id, call);
        if (!session)
            return SessionNotFound();
        // Nothing more is read for a session that has not logged in, unless
        // it is small (a call that takes its result as it is made).
        if (!session->LoggedIn && !StreamHeadIsSmall(part.head()))
            return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, StreamBeforeLoginText().toStdString());
        // The call lock from the head on: a session uploads one call at a time.
        std::unique_lock callLock(session->CallMutex, std::try_to_lock);
        if (!callLock.owns_lock())
            return Exhausted("La sesión ya tiene una llamada en curso en el servidor de aplicaciones");
        InvokeRequest request;
        TStreamedStrings requestStrings;
        TByteReservation inFlight;
        try {
            TWireStreamReader reader(part.head());
            // What the head announces is room taken before any chunk is read.
            inFlight = TByteReservation(StreamedCallBytes, reader.TotalBytes());
            if (!inFlight)
                return Exhausted("El servidor de aplicaciones está recibiendo demasiados datos a la vez; "
                                 "vuelva a intentarlo en unos segundos");
            ++StreamedCalls;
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
        // A client that takes its result's text as it is made gets it ahead of the reply.
        TTextPartWriter text([stream](const StreamPart& p) { return stream->Write(p); });
        {
            const TCallTextSinkScope scope(request.text_result() ? &text : nullptr);
            const grpc::Status status = Dispatch(id, *session, request, &requestStrings, reply, replyStrings);
            if (!status.ok())
                return status;
        }
        try {
            text.Flush();
        } catch (const Exception& e) {
            return grpc::Status(grpc::StatusCode::UNKNOWN, e.Message().toStdString());
        }
        try {
            TravelsAsStream(reply, replyStrings); // raises when over the limit
        } catch (const Exception& e) {
            return grpc::Status(grpc::StatusCode::UNKNOWN, e.Message().toStdString());
        }
        ++StreamedReplies;
        return WriteStreamed(*stream, reply, replyStrings);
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
    // gRPC's own grpc.health.v1 service, so clients and load balancers can
    // tell a serving server from a starting or draining one.
    grpc::EnableDefaultHealthCheckService(true);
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
    SetServing(s.ServingAtStart);
    FImpl->StartSweeper();
    return FImpl->BoundPort;
}

void GrpcAutomationServer::SetServing(bool serving)
{
    if (FImpl->Server && FImpl->Server->GetHealthCheckService())
        FImpl->Server->GetHealthCheckService()->SetServingStatus(serving);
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
    stats.StreamedCallBytes = FImpl->StreamedCallBytes.Used();
    stats.UnfetchedReplyBytes = FImpl->UnfetchedReplyBytes.Used();
    std::vector<std::shared_ptr<TSession>> sessions;
    {
        std::lock_guard lock(FImpl->Mutex);
        for (const auto& [id, entry] : FImpl->Sessions)
            if (entry.Session)
                sessions.push_back(entry.Session);
    }
    for (const auto& session : sessions)
        stats.UnfetchedReplies += session->ReplyCount();
    return stats;
}
