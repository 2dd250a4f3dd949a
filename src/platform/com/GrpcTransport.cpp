/*
 * Opens a session on an application server, carries method calls over it and ends it. The
 * constructor resolves the targets, connects to one server or to the first in a list that serves,
 * stores the session id from the reply and then starts a watch call that stays open beside the
 * ordinary ones. Calls go out as one message or as a stream of parts, depending on their size and
 * on whether the result's text is wanted as it is made. WatchMutex guards the two flags that say
 * whether the session is closed and whether the watch still runs; Close and the watch's callback
 * meet there.
 */
#include "platform/com/GrpcTransport.h"

#include "platform/SysUtils.h"
#include "platform/com/GrpcCommon.h"
#include "platform/com/HealthCheck.h"
#include "platform/com/InvokeDispatch.h"
#include "platform/com/VariantWire.h"
#include "platform/com/WireStream.h"
#include "platform/com/ServerList.h"
#include "zentar.grpc.pb.h"

#include <QSysInfo>
#include <QCoreApplication>

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono;

// TLS is used when either the caller or the settings ask for it, so a false tls does not turn off
// what the settings require. With no root file named, pem_root_certs stays empty and gRPC falls
// back on its default roots.
std::shared_ptr<grpc::ChannelCredentials> Credentials(bool tls, const TConnectionSettings& s)
{
    if (!tls && !s.UsesTls())
        return grpc::InsecureChannelCredentials();
    grpc::SslCredentialsOptions options;
    if (!s.RootCAFile.isEmpty())
        options.pem_root_certs = ReadPemFile(s.RootCAFile, QStringLiteral("certificado raíz"));
    // Both names empty means no client certificate, both filled means one is sent. With a
    // certificate and no key the test is false != true and raises here, before any file of the
    // pair is read.
    if (s.ClientCertFile.isEmpty() != s.ClientKeyFile.isEmpty())
        throw Exception(QStringLiteral("El certificado del cliente y su clave privada deben darse juntos"));
    if (!s.ClientCertFile.isEmpty()) {
        options.pem_cert_chain = ReadPemFile(s.ClientCertFile, QStringLiteral("certificado del cliente"));
        options.pem_private_key = ReadPemFile(s.ClientKeyFile, QStringLiteral("clave privada del cliente"));
    }
    return grpc::SslCredentials(options);
}

// A non-empty tlsName is the name the server's certificate is checked against, in place of the
// host in the target. It serves targets that are dialled by something other than the name on their
// certificate.
grpc::ChannelArguments ChannelArguments(const TConnectionSettings& s, const QString& tlsName = QString())
{
    grpc::ChannelArguments args;
    if (!tlsName.isEmpty())
        args.SetSslTargetNameOverride(tlsName.toStdString());
    ApplyMessageLimits(args);
    // Our own subchannel, so this connection shares no TCP connection with others.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    // After this long without traffic a ping goes out, and if its answer takes longer than the
    // time-out below, gRPC closes the connection. That also ends the watch call, which is how
    // Alive learns of a peer that vanished without closing its socket.
    args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, s.KeepAliveTimeMs);
    args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, s.KeepAliveTimeoutMs);
    args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
    // A long call sends no data; keep pinging through it so a dead peer is noticed.
    args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
    // After a failed attempt the next one comes soon, well inside the
    // connection's time-out, instead of after gRPC's default second or more.
    args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 100);
    // ConnectToFirstServing waits 1100 ms for a failed channel's next attempt, a figure chosen to
    // exceed this cap. Change the two together.
    args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 1000);
    return args;
}

QString ClientInfo()
{
    return QStringLiteral("%1 pid %2").arg(QSysInfo::machineHostName()).arg(QCoreApplication::applicationPid());
}

} // namespace

// The session's state and the calls made on it. Once StartWatch has run, the object must outlive
// the watch call, because the callback holds this pointer and gRPC works on the Watch members.
struct GrpcTransport::TImpl {
    // The server in use, for messages and Peer. It is set before each connection attempt, so an
    // error names the server being tried; when a whole list fails it holds the list.
    QString Target;
    // Position in the resolved server list, not in the rotated order of trial; it stays 0 when
    // there is a single server.
    int PeerIndex = 0;
    TConnectionSettings Settings;
    std::shared_ptr<grpc::Channel> Channel;
    std::unique_ptr<zentar::wire::Automation::Stub> Stub;
    // Empty until the constructor has a successful reply. RaiseStatus relies on that to tell a
    // failed connection from a lost session.
    std::string SessionId;

    // The watch call lives as long as the session; its end means the peer is gone.
    grpc::ClientContext WatchContext;
    // Request and reply are members, not locals, because the asynchronous call still uses them
    // after StartWatch has returned.
    zentar::wire::SessionRequest WatchRequest;
    zentar::wire::WatchReply WatchReply;
    std::mutex WatchMutex;
    std::condition_variable WatchEnded;
    // True from StartWatch until the callback reports the end of the watch. Once the call has
    // started, this flag and Closed are read and written under WatchMutex.
    bool WatchRunning = false;
    bool Closed = false;

    [[noreturn]] void RaiseStatus(const grpc::Status& status, const QString& what) const;
    void StartWatch();
    void StopWatch();
    void SetDeadline(grpc::ClientContext& context) const;
    bool WaitUntilReady(system_clock::time_point deadline) const;
    grpc::Status ConnectWhenReady(const zentar::wire::ConnectRequest& request, zentar::wire::ConnectReply& reply);
    void ConnectToOne(const QString& target, bool tls, const zentar::wire::ConnectRequest& request,
                      zentar::wire::ConnectReply& reply);
    void ConnectToFirstServing(const QList<TServerTarget>& servers, bool tls, const QString& list,
                               const zentar::wire::ConnectRequest& request, zentar::wire::ConnectReply& reply);
    void InvokeStreamed(const QString& method, const zentar::wire::InvokeRequest& request,
                        const TStreamedStrings& strings, zentar::wire::InvokeReply& reply,
                        TStreamedStrings& replyStrings, ITextSink* text, TTextPlace place);
    void FetchReply(const QString& method, uint64_t id, zentar::wire::InvokeReply& reply,
                    TStreamedStrings& replyStrings, ITextSink* text, TTextPlace place);
    // The call's reply, with the streamed text of the string at place going
    // to text as it comes.
    void Call(const QString& method, QVector<Variant>& args, zentar::wire::InvokeReply& reply,
              TStreamedStrings& replyStrings, ITextSink* text, TTextPlace place = {});
};

namespace {

// Reads a streamed reply to its end. The call's status is checked first, so
// that a refusal raises the server's text rather than "incomplete".
template <typename TStream>
grpc::Status ReadStreamedReply(TStream& stream, grpc::ClientContext& context, zentar::wire::InvokeReply& reply,
                               TStreamedStrings& strings, ITextSink* text, TTextPlace place)
{
    // The parts expected are: optional text parts, one head, then the rest of the reply until the
    // reader is complete. Text goes to the sink as it arrives, so a failure later in the stream
    // can leave the sink with part of it.
    zentar::wire::StreamPart part;
    std::optional<TWireStreamReader> reader;
    try {
        bool more = stream.Read(&part);
        // A text_result call's text, as the server makes it.
        if (more && part.part_case() == zentar::wire::StreamPart::kText) {
            if (!text || !place.IsResult())
                throw Exception(QStringLiteral("Mensaje del servidor de aplicaciones mal formado: texto por delante "
                                               "de una respuesta que no lo pidió"));
            // The converter lives across the parts because a part may end in the middle of a
            // two-byte unit. Parts of 3 and 5 bytes make 8 and pass; parts of 3 and 4 make 7 and
            // are refused after the loop.
            TUtf16LeToSink ahead(*text);
            int64_t bytes = 0;
            for (; more && part.part_case() == zentar::wire::StreamPart::kText; more = stream.Read(&part)) {
                // The limit covers the sum of the text parts, and it is tested before the part is
                // handed on, so the part that exceeds it does not reach the sink.
                bytes += int64_t(part.text().size());
                if (bytes > WireMaxMessageBytes)
                    throw Exception(QStringLiteral("El mensaje de más de %1 bytes excede el límite del servidor de "
                                                   "aplicaciones").arg(WireMaxMessageBytes));
                ahead.Add(part.text().data(), int64_t(part.text().size()));
            }
            if (!ahead.Whole())
                throw Exception(QStringLiteral("Mensaje del servidor de aplicaciones mal formado: texto UTF-16 de "
                                               "longitud impar"));
        }
        if (more && part.part_case() == zentar::wire::StreamPart::kHead) {
            reader.emplace(part.head());
            // The reader asks this function where the first string should go. It parses the head
            // message to see whether that string is the one at place; a null answer leaves the
            // string among the reply's others.
            if (text)
                reader->DivertFirstString([text, place](const std::string& message, int64_t bytes) -> ITextSink* {
                    zentar::wire::InvokeReply head;
                    return head.ParseFromString(message) && IsFirstStreamedString(head, place, bytes) ? text : nullptr;
                });
            while (!reader->Complete() && stream.Read(&part))
                reader->Add(part);
            if (reader->Complete() && stream.Read(&part))
                reader->Add(part); // one part too many: refused
        }
    } catch (const Exception&) {
        // The server may still be sending. Cancelling makes Finish return without the remaining
        // parts, and the call has to be finished before the caller's stream and context are
        // destroyed.
        context.TryCancel();
        stream.Finish();
        throw;
    }
    const grpc::Status status = stream.Finish();
    if (!status.ok())
        return status;
    // An OK status without a head, for instance a stream that ended at once or after its text,
    // leaves nothing to build a reply from.
    if (!reader)
        throw Exception(QStringLiteral("Mensaje del servidor de aplicaciones mal formado: respuesta en partes sin "
                                       "cabecera"));
    reader->Finish(reply, strings);
    return status;
}

// The server (or the way to it) went away, as opposed to the server
// refusing the call: broken connection, expired keep-alive, server stopped.
bool IsLostServer(const grpc::Status& status)
{
    return status.error_code() == grpc::StatusCode::UNAVAILABLE || status.error_code() == grpc::StatusCode::CANCELLED
        || status.error_code() == grpc::StatusCode::ABORTED;
}

} // namespace

// Turns a failed status into an exception and never returns. What names the operation in the
// messages about time-outs and communication failures; the server's own refusals pass through
// unchanged.
void GrpcTransport::TImpl::RaiseStatus(const grpc::Status& status, const QString& what) const
{
    const QString text = GrpcText(status.error_message());
    switch (status.error_code()) {
    // Raised by the server itself: its text is the message.
    case grpc::StatusCode::UNKNOWN:
    case grpc::StatusCode::NOT_FOUND:
    case grpc::StatusCode::INVALID_ARGUMENT:
    case grpc::StatusCode::FAILED_PRECONDITION:
    case grpc::StatusCode::PERMISSION_DENIED:
        throw Exception(text);
    // A time-out raises a plain Exception even with a session open: a slow call does not show that
    // the server is gone, and the session may still be usable.
    case grpc::StatusCode::DEADLINE_EXCEEDED:
        throw Exception(QStringLiteral("Se agotó el tiempo de espera de %1 en el servidor de aplicaciones %2")
                            .arg(what, Target));
    default: {
        const QString message =
            QStringLiteral("Error de comunicación con el servidor de aplicaciones %1 (%2): %3").arg(Target, what, TransportFailureText(text));
        // A session that was open and whose server went away.
        if (!SessionId.empty() && IsLostServer(status))
            throw EConnectionLost(message, Target);
        throw Exception(message);
    }
    }
}

// Zero or less leaves the call without a deadline, so it may run as long as the server needs; a
// dead connection is then noticed by the keep-alive pings.
void GrpcTransport::TImpl::SetDeadline(grpc::ClientContext& context) const
{
    if (Settings.DeadlineMs > 0)
        context.set_deadline(system_clock::now() + milliseconds(Settings.DeadlineMs));
}

// A busy machine makes first connection attempts fail now and then although
// the server listens: the channel keeps trying until it is ready or the
// deadline passes.
bool GrpcTransport::TImpl::WaitUntilReady(system_clock::time_point deadline) const
{
    // Passing true also makes an idle channel start connecting; without it an idle channel could
    // sit unchanged until the deadline. A failed attempt does not end the loop, only shutdown or
    // the deadline does.
    grpc_connectivity_state state = Channel->GetState(true);
    while (state != GRPC_CHANNEL_READY) {
        if (state == GRPC_CHANNEL_SHUTDOWN || !Channel->WaitForStateChange(state, deadline))
            return false;
        state = Channel->GetState(true);
    }
    return true;
}

// Makes one waiting call for the whole time-out and, if the channel was failing when it expired, a
// short second one for the reason. If the server comes up just then, the second call can succeed
// and open the session.
grpc::Status GrpcTransport::TImpl::ConnectWhenReady(const zentar::wire::ConnectRequest& request,
                                                    zentar::wire::ConnectReply& reply)
{
    const auto deadline = system_clock::now() + milliseconds(Settings.ConnectTimeoutMs);
    {
        grpc::ClientContext context;
        context.set_deadline(deadline);
        // Without this the call would fail at the channel's first failed connection attempt
        // instead of staying queued while the channel retries.
        context.set_wait_for_ready(true);
        const grpc::Status status = Stub->Connect(&context, request, &reply);
        // A time-out on a channel that is not failing is returned as it is: the server was reached
        // but slow, or the attempt was still pending, so there is no connection error to fetch.
        if (status.error_code() != grpc::StatusCode::DEADLINE_EXCEEDED ||
            Channel->GetState(false) != GRPC_CHANNEL_TRANSIENT_FAILURE)
            return status;
    }
    // Never ready: one call that does not wait brings back the channel's own
    // reason (refused, no such host, TLS handshake) instead of the time-out.
    grpc::ClientContext context;
    // This comes on top of the time already spent: with a time-out of 5000 the whole can take
    // about 6000 ms, with 300 about 600.
    context.set_deadline(system_clock::now() + milliseconds(std::min(Settings.ConnectTimeoutMs, 1000)));
    return Stub->Connect(&context, request, &reply);
}

// Sends the whole request before reading any of the reply. The session id travels through the part
// writer, so the caller need not set it in the request.
void GrpcTransport::TImpl::InvokeStreamed(const QString& method, const zentar::wire::InvokeRequest& request,
                                          const TStreamedStrings& strings, zentar::wire::InvokeReply& reply,
                                          TStreamedStrings& replyStrings, ITextSink* text, TTextPlace place)
{
    grpc::ClientContext context;
    SetDeadline(context);
    const auto stream = Stub->InvokeStreamed(&context);
    TWireStreamWriter parts(request, strings, SessionId);
    zentar::wire::StreamPart part;
    // A refusing server stops reading; its status says why.
    while (parts.Next(part))
        if (!stream->Write(part))
            break;
    // Also done after a broken write: the status can be had only by going on to read the stream
    // and finish it.
    stream->WritesDone();
    const grpc::Status status = ReadStreamedReply(*stream, context, reply, replyStrings, text, place);
    if (!status.ok())
        RaiseStatus(status, QStringLiteral("la llamada a %1").arg(method));
}

// Collects a reply the server kept back because the single-message call returned just its number.
// The id is taken by value, since the caller passes it out of the same reply object that is
// overwritten here.
void GrpcTransport::TImpl::FetchReply(const QString& method, uint64_t id, zentar::wire::InvokeReply& reply,
                                      TStreamedStrings& replyStrings, ITextSink* text, TTextPlace place)
{
    zentar::wire::FetchReplyRequest request;
    request.set_session_id(SessionId);
    request.set_streamed_reply(id);
    grpc::ClientContext context;
    SetDeadline(context);
    const auto stream = Stub->FetchReply(&context, request);
    const grpc::Status status = ReadStreamedReply(*stream, context, reply, replyStrings, text, place);
    if (!status.ok())
        RaiseStatus(status, QStringLiteral("la respuesta de %1").arg(method));
}

void GrpcTransport::TImpl::StartWatch()
{
    WatchRequest.set_session_id(SessionId);
    // Set before the call starts, because the callback runs on a gRPC thread and may come at once.
    // Set afterwards, it could overwrite the callback's false, and StopWatch would wait for an end
    // that had already come.
    WatchRunning = true;
    Stub->async()->Watch(&WatchContext, &WatchRequest, &WatchReply, [this](grpc::Status) {
        // The lock is held through notify_all, so StopWatch cannot return, and the object cannot
        // be destroyed, while the condition variable is still in use.
        std::lock_guard lock(WatchMutex);
        WatchRunning = false;
        WatchEnded.notify_all();
    });
}

// Returns only when the callback has run. Cancelling merely asks for the end, and destroying the
// object before the callback would leave it with a dangling pointer.
void GrpcTransport::TImpl::StopWatch()
{
    WatchContext.TryCancel();
    std::unique_lock lock(WatchMutex);
    WatchEnded.wait(lock, [this] { return !WatchRunning; });
}

// For a single server, without a health check: the time-out goes to waiting for that server, as
// there is no other to turn to.
void GrpcTransport::TImpl::ConnectToOne(const QString& target, bool tls, const zentar::wire::ConnectRequest& request,
                                        zentar::wire::ConnectReply& reply)
{
    Target = target;
    Channel = grpc::CreateCustomChannel(target.toStdString(), Credentials(tls, Settings), ChannelArguments(Settings));
    Stub = zentar::wire::Automation::NewStub(Channel);
    const grpc::Status status = ConnectWhenReady(request, reply);
    if (!status.ok())
        RaiseStatus(status, QStringLiteral("la conexión a %1").arg(QString::fromStdString(request.class_name())));
}

// Each server in turn until one answers, is serving and opens the session.
// A refused or unreachable server is passed over at its first failed
// attempt, so the others keep their time; rounds repeat while the
// connection's time-out lasts, for servers whose first attempt just failed.
// The session stays with the server it opened on: a channel that balances
// over the list would move later calls to a server without the session.
void GrpcTransport::TImpl::ConnectToFirstServing(const QList<TServerTarget>& servers, bool tls, const QString& list,
                                                 const zentar::wire::ConnectRequest& request,
                                                 zentar::wire::ConnectReply& reply)
{
    // Each candidate keeps its channel from round to round, so connection attempts go on in the
    // background while others are tried, and its latest failure for the final message.
    struct TCandidate {
        TServerTarget Server;
        int Index = 0;
        std::shared_ptr<grpc::Channel> Channel;
        QString Reason;
    };
    std::vector<TCandidate> candidates;
    const int n = int(servers.size());
    for (int i = 0; i < n; ++i) {
        // Rotates the list to begin at FirstServer and wraps around. With 3 servers and
        // FirstServer 4 the order is 1, 2, 0; adding n before the second remainder brings a
        // negative one back into range.
        const int index = ((Settings.FirstServer + i) % n + n) % n;
        candidates.push_back({servers[index], index, nullptr, QString()});
    }
    // One deadline for all servers and rounds together, not one for each server.
    const auto deadline = system_clock::now() + milliseconds(Settings.ConnectTimeoutMs);
    for (int round = 0; system_clock::now() < deadline; ++round) {
        for (TCandidate& c : candidates) {
            if (system_clock::now() >= deadline)
                break;
            if (!c.Channel)
                c.Channel = grpc::CreateCustomChannel(c.Server.Target.toStdString(), Credentials(tls, Settings),
                                                      ChannelArguments(Settings, c.Server.TlsName));
            grpc_connectivity_state state = c.Channel->GetState(true);
            // Failed in an earlier round: wait for its next attempt (the
            // reconnect back-off is at most a second).
            if (round > 0 && state == GRPC_CHANNEL_TRANSIENT_FAILURE) {
                c.Channel->WaitForStateChange(state, std::min(deadline, system_clock::now() + milliseconds(1100)));
                state = c.Channel->GetState(true);
            }
            // Waits out the idle and connecting states. A failure ends the wait, unlike in
            // WaitUntilReady, so that the next server gets its turn.
            while (state != GRPC_CHANNEL_READY && state != GRPC_CHANNEL_TRANSIENT_FAILURE
                   && state != GRPC_CHANNEL_SHUTDOWN && c.Channel->WaitForStateChange(state, deadline))
                state = c.Channel->GetState(true);
            if (state != GRPC_CHANNEL_READY) {
                c.Reason = QStringLiteral("no responde");
                continue;
            }
            // The health check and the Connect call share this one second: if the check takes 300
            // ms, 700 remain for opening the session. A server that accepts connections but hangs
            // therefore cannot use up the others' time.
            const auto callDeadline = std::min(deadline, system_clock::now() + milliseconds(1000));
            const THealthAnswer health = CheckHealth(c.Channel, callDeadline);
            if (health.Health != THealth::Serving) {
                c.Reason = HealthText(health);
                continue;
            }
            // Set before the session is open, because RaiseStatus reads Target and the call needs
            // the stub. If this server fails, the next candidate overwrites them.
            Target = c.Server.Target;
            PeerIndex = c.Index;
            Channel = c.Channel;
            Stub = zentar::wire::Automation::NewStub(Channel);
            grpc::ClientContext context;
            context.set_deadline(callDeadline);
            const grpc::Status status = Stub->Connect(&context, request, &reply);
            if (status.ok())
                return;
            // A refusal, such as an invalid class, ends the search at once with the server's text.
            // A lost connection or a time-out only moves on to the next candidate.
            if (!IsLostServer(status) && status.error_code() != grpc::StatusCode::DEADLINE_EXCEEDED)
                RaiseStatus(status, QStringLiteral("la conexión a %1").arg(QString::fromStdString(request.class_name())));
            c.Reason = QStringLiteral("no abrió la sesión (%1)").arg(GrpcText(status.error_message()));
        }
        // None took the session this round: a pause before asking again
        // those that answer but are not serving.
        std::this_thread::sleep_until(std::min(deadline, system_clock::now() + milliseconds(100)));
    }
    // These may still belong to the last candidate tried, which holds no session for us.
    Target = list;
    Channel.reset();
    Stub.reset();
    QStringList reasons;
    // A reason is empty when the deadline passed before that candidate was tried.
    for (const TCandidate& c : candidates)
        reasons << QStringLiteral("%1 %2").arg(c.Server.Target, c.Reason.isEmpty() ? QStringLiteral("no responde") : c.Reason);
    throw Exception(QStringLiteral("Ningún servidor de aplicaciones de la lista %1 está atendiendo: %2")
                        .arg(list, reasons.join(QStringLiteral("; "))));
}

// If anything here raises, the watch has not started, so there is no callback to wait for and the
// members can simply be freed.
GrpcTransport::GrpcTransport(const QStringList& targets, bool tls, const QString& className,
                             const TConnectionSettings& settings)
    : FImpl(std::make_unique<TImpl>())
{
    FImpl->Settings = settings;
    zentar::wire::ConnectRequest request;
    request.set_class_name(className.toStdString());
    request.set_client_info(ClientInfo().toStdString());
    zentar::wire::ConnectReply reply;
    const QList<TServerTarget> servers = ResolveServerTargets(targets);
    // A lone server with its own TLS name takes the list path too, because ConnectToOne builds its
    // channel without a name override.
    if (servers.size() == 1 && servers.first().TlsName.isEmpty())
        FImpl->ConnectToOne(servers.first().Target, tls, request, reply);
    else
        FImpl->ConnectToFirstServing(servers, tls, targets.join(QLatin1Char(',')), request, reply);
    // The id must be stored before StartWatch, which copies it into the watch request.
    FImpl->SessionId = reply.session_id();
    FImpl->StartWatch();
}

// Opens a temporary channel to each server and no session. The servers are asked one after
// another, so their waits add up.
QStringList GrpcTransport::HealthOfServers(const QStringList& targets, bool tls, const TConnectionSettings& settings)
{
    QStringList lines;
    for (const TServerTarget& server : ResolveServerTargets(targets)) {
        const auto channel = grpc::CreateCustomChannel(server.Target.toStdString(), Credentials(tls, settings),
                                                       ChannelArguments(settings, server.TlsName));
        // A look, not a wait: a server that does not answer soon is reported so.
        const auto deadline =
            system_clock::now() + milliseconds(std::min(2000, settings.ConnectTimeoutMs / int(targets.size())));
        // The result is not needed: the check below has the same deadline and reports the failure
        // together with its reason.
        channel->WaitForConnected(deadline);
        lines << server.Target + QLatin1Char(' ') + HealthText(CheckHealth(channel, deadline));
    }
    return lines;
}

GrpcTransport::~GrpcTransport()
{
    Close();
}

// Chooses among three routes: a streamed call, a single message with a single reply, or a single
// message whose reply is then fetched as a stream. The caller decodes the reply in the same way
// after each of them.
void GrpcTransport::TImpl::Call(const QString& method, QVector<Variant>& args, zentar::wire::InvokeReply& reply,
                                TStreamedStrings& replyStrings, ITextSink* text, TTextPlace place)
{
    zentar::wire::InvokeRequest request;
    TStreamedStrings strings = TStreamedStrings::Outgoing();
    BuildInvokeRequest(QString(), method, args, request, &strings);
    // A result's text taken as it is made comes on the streamed call's own
    // stream; an argument's comes with the reply's other strings.
    const bool textAhead = text && place.IsResult();
    request.set_text_result(textAhead);
    const bool large = TravelsAsStream(request, strings);
    if (textAhead || large) {
        InvokeStreamed(method, request, strings, reply, replyStrings, text, place);
        // Tells the code that reads the reply whether the result's text was requested ahead of it.
        // It stays false for a large call without a sink or with the text in an argument.
        replyStrings.TextAhead = textAhead;
        return;
    }
    // Only the request is sent on this route, so strings set aside for streaming have to be put
    // back before the call.
    strings.Restore();
    // An ordinary call fails at once on a channel that is between connection attempts, so this
    // gives it time to recover. The call is made even if the wait fails, and its status then
    // supplies the error.
    if (Channel->GetState(false) != GRPC_CHANNEL_READY)
        WaitUntilReady(system_clock::now() + milliseconds(Settings.ConnectTimeoutMs));
    request.set_session_id(SessionId);
    grpc::ClientContext context;
    SetDeadline(context);
    const grpc::Status status = Stub->Invoke(&context, request, &reply);
    if (!status.ok())
        RaiseStatus(status, QStringLiteral("la llamada a %1").arg(method));
    // Zero means that the reply is complete as it came.
    if (reply.streamed_reply() != 0)
        FetchReply(method, reply.streamed_reply(), reply, replyStrings, text, place);
}

// Tested before a call is sent; a server lost during the call is reported by RaiseStatus instead.
void GrpcTransport::CheckAlive() const
{
    if (Alive())
        return;
    const QString text = QStringLiteral("La conexión con el servidor de aplicaciones %1 está cerrada").arg(FImpl->Target);
    // Taken only after Alive has returned, because Alive locks the same non-recursive mutex.
    // Closed is tested first, so a session closed on purpose is not reported as lost.
    std::lock_guard lock(FImpl->WatchMutex);
    if (FImpl->Closed)
        throw Exception(text);
    throw EConnectionLost(text, FImpl->Target); // its watch ended: the server is gone
}

Variant GrpcTransport::Invoke(const QString& method, QVector<Variant>& args)
{
    CheckAlive();
    zentar::wire::InvokeReply reply;
    TStreamedStrings replyStrings;
    // With no sink, text_result stays false and the result's text comes inside the reply.
    FImpl->Call(method, args, reply, replyStrings, nullptr);
    return ReadInvokeReply(reply, args, &replyStrings);
}

bool GrpcTransport::InvokeText(const QString& method, QVector<Variant>& args, ITextSink& text, TTextPlace place,
                                    Variant* result)
{
    CheckAlive();
    zentar::wire::InvokeReply reply;
    TStreamedStrings replyStrings;
    FImpl->Call(method, args, reply, replyStrings, &text, place);
    return ReadInvokeTextReply(reply, args, &replyStrings, text, place, result);
}

QString GrpcTransport::Peer() const
{
    return FImpl->Target;
}

int GrpcTransport::PeerIndex() const
{
    return FImpl->PeerIndex;
}

// Reports what the watch has seen so far: after a silent loss it stays true until the keep-alive
// time-out ends the watch.
bool GrpcTransport::Alive() const
{
    std::lock_guard lock(FImpl->WatchMutex);
    return !FImpl->Closed && FImpl->WatchRunning;
}

// Can be called repeatedly, and the destructor does so: the first call sets Closed under the lock
// and later ones return. The lock is released before the network call, because the watch's
// callback needs it.
void GrpcTransport::Close()
{
    bool peerGone = false;
    {
        std::lock_guard lock(FImpl->WatchMutex);
        if (FImpl->Closed)
            return;
        FImpl->Closed = true;
        peerGone = !FImpl->WatchRunning;
    }
    // The watch has already ended, so there is neither a session to disconnect nor a callback to
    // wait for.
    if (peerGone)
        return;
    zentar::wire::SessionRequest request;
    request.set_session_id(FImpl->SessionId);
    zentar::wire::DisconnectReply reply;
    grpc::ClientContext context;
    // Bounds the wait, so closing does not hang on a server that is connected but does not answer.
    context.set_deadline(system_clock::now() + milliseconds(FImpl->Settings.ConnectTimeoutMs));
    // A server that is gone frees the session itself; nothing to report here.
    FImpl->Stub->Disconnect(&context, request, &reply);
    // Runs whatever Disconnect returned, since the callback must be over before the object can go.
    FImpl->StopWatch();
}
