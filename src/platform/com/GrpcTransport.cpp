#include "platform/com/GrpcTransport.h"

#include "platform/SysUtils.h"
#include "platform/com/GrpcCommon.h"
#include "platform/com/InvokeDispatch.h"
#include "platform/com/VariantWire.h"
#include "platform/com/WireStream.h"
#include "zentar.grpc.pb.h"

#include <QSysInfo>
#include <QCoreApplication>

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace {

using namespace std::chrono;

std::shared_ptr<grpc::ChannelCredentials> Credentials(bool tls, const TConnectionSettings& s)
{
    if (!tls && !s.UsesTls())
        return grpc::InsecureChannelCredentials();
    grpc::SslCredentialsOptions options;
    if (!s.RootCAFile.isEmpty())
        options.pem_root_certs = ReadPemFile(s.RootCAFile, QStringLiteral("certificado raíz"));
    if (s.ClientCertFile.isEmpty() != s.ClientKeyFile.isEmpty())
        throw Exception(QStringLiteral("El certificado del cliente y su clave privada deben darse juntos"));
    if (!s.ClientCertFile.isEmpty()) {
        options.pem_cert_chain = ReadPemFile(s.ClientCertFile, QStringLiteral("certificado del cliente"));
        options.pem_private_key = ReadPemFile(s.ClientKeyFile, QStringLiteral("clave privada del cliente"));
    }
    return grpc::SslCredentials(options);
}

grpc::ChannelArguments ChannelArguments(const TConnectionSettings& s)
{
    grpc::ChannelArguments args;
    ApplyMessageLimits(args);
    // Our own subchannel, so this connection shares no TCP connection with others.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, s.KeepAliveTimeMs);
    args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, s.KeepAliveTimeoutMs);
    args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
    // A long call sends no data; keep pinging through it so a dead peer is noticed.
    args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
    // After a failed attempt the next one comes soon, well inside the
    // connection's time-out, instead of after gRPC's default second or more.
    args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 100);
    args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 1000);
    return args;
}

QString ClientInfo()
{
    return QStringLiteral("%1 pid %2").arg(QSysInfo::machineHostName()).arg(QCoreApplication::applicationPid());
}

} // namespace

struct GrpcTransport::TImpl {
    QString Target;
    TConnectionSettings Settings;
    std::shared_ptr<grpc::Channel> Channel;
    std::unique_ptr<zentar::wire::Automation::Stub> Stub;
    std::string SessionId;

    // The watch call lives as long as the session; its end means the peer is gone.
    grpc::ClientContext WatchContext;
    zentar::wire::SessionRequest WatchRequest;
    zentar::wire::WatchReply WatchReply;
    std::mutex WatchMutex;
    std::condition_variable WatchEnded;
    bool WatchRunning = false;
    bool Closed = false;

    [[noreturn]] void RaiseStatus(const grpc::Status& status, const QString& what) const;
    void StartWatch();
    void StopWatch();
    void SetDeadline(grpc::ClientContext& context) const;
    bool WaitUntilReady(system_clock::time_point deadline) const;
    grpc::Status ConnectWhenReady(const zentar::wire::ConnectRequest& request, zentar::wire::ConnectReply& reply);
    void InvokeStreamed(const QString& method, const zentar::wire::InvokeRequest& request,
                        const TStreamedStrings& strings, zentar::wire::InvokeReply& reply,
                        TStreamedStrings& replyStrings);
    void FetchReply(const QString& method, uint64_t id, zentar::wire::InvokeReply& reply,
                    TStreamedStrings& replyStrings);
};

namespace {

// Reads a streamed reply to its end. The call's status is checked first, so
// that a refusal raises the server's text rather than "incomplete".
template <typename TStream>
grpc::Status ReadStreamedReply(TStream& stream, grpc::ClientContext& context, zentar::wire::InvokeReply& reply,
                               TStreamedStrings& strings)
{
    zentar::wire::StreamPart part;
    std::optional<TWireStreamReader> reader;
    try {
        if (stream.Read(&part) && part.part_case() == zentar::wire::StreamPart::kHead) {
            reader.emplace(part.head());
            while (!reader->Complete() && stream.Read(&part))
                reader->Add(part);
            if (reader->Complete() && stream.Read(&part))
                reader->Add(part); // one part too many: refused
        }
    } catch (const Exception&) {
        context.TryCancel();
        stream.Finish();
        throw;
    }
    const grpc::Status status = stream.Finish();
    if (!status.ok())
        return status;
    if (!reader)
        throw Exception(QStringLiteral("Mensaje del servidor de aplicaciones mal formado: respuesta en partes sin "
                                       "cabecera"));
    reader->Finish(reply, strings);
    return status;
}

} // namespace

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
    case grpc::StatusCode::DEADLINE_EXCEEDED:
        throw Exception(QStringLiteral("Se agotó el tiempo de espera de %1 en el servidor de aplicaciones %2")
                            .arg(what, Target));
    default:
        throw Exception(QStringLiteral("Error de comunicación con el servidor de aplicaciones %1 (%2): %3")
                            .arg(Target, what, TransportFailureText(text)));
    }
}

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
    grpc_connectivity_state state = Channel->GetState(true);
    while (state != GRPC_CHANNEL_READY) {
        if (state == GRPC_CHANNEL_SHUTDOWN || !Channel->WaitForStateChange(state, deadline))
            return false;
        state = Channel->GetState(true);
    }
    return true;
}

grpc::Status GrpcTransport::TImpl::ConnectWhenReady(const zentar::wire::ConnectRequest& request,
                                                    zentar::wire::ConnectReply& reply)
{
    const auto deadline = system_clock::now() + milliseconds(Settings.ConnectTimeoutMs);
    {
        grpc::ClientContext context;
        context.set_deadline(deadline);
        context.set_wait_for_ready(true);
        const grpc::Status status = Stub->Connect(&context, request, &reply);
        if (status.error_code() != grpc::StatusCode::DEADLINE_EXCEEDED ||
            Channel->GetState(false) != GRPC_CHANNEL_TRANSIENT_FAILURE)
            return status;
    }
    // Never ready: one call that does not wait brings back the channel's own
    // reason (refused, no such host, TLS handshake) instead of the time-out.
    grpc::ClientContext context;
    context.set_deadline(system_clock::now() + milliseconds(std::min(Settings.ConnectTimeoutMs, 1000)));
    return Stub->Connect(&context, request, &reply);
}

void GrpcTransport::TImpl::InvokeStreamed(const QString& method, const zentar::wire::InvokeRequest& request,
                                          const TStreamedStrings& strings, zentar::wire::InvokeReply& reply,
                                          TStreamedStrings& replyStrings)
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
    stream->WritesDone();
    const grpc::Status status = ReadStreamedReply(*stream, context, reply, replyStrings);
    if (!status.ok())
        RaiseStatus(status, QStringLiteral("la llamada a %1").arg(method));
}

void GrpcTransport::TImpl::FetchReply(const QString& method, uint64_t id, zentar::wire::InvokeReply& reply,
                                      TStreamedStrings& replyStrings)
{
    zentar::wire::FetchReplyRequest request;
    request.set_session_id(SessionId);
    request.set_streamed_reply(id);
    grpc::ClientContext context;
    SetDeadline(context);
    const auto stream = Stub->FetchReply(&context, request);
    const grpc::Status status = ReadStreamedReply(*stream, context, reply, replyStrings);
    if (!status.ok())
        RaiseStatus(status, QStringLiteral("la respuesta de %1").arg(method));
}

void GrpcTransport::TImpl::StartWatch()
{
    WatchRequest.set_session_id(SessionId);
    WatchRunning = true;
    Stub->async()->Watch(&WatchContext, &WatchRequest, &WatchReply, [this](grpc::Status) {
        std::lock_guard lock(WatchMutex);
        WatchRunning = false;
        WatchEnded.notify_all();
    });
}

void GrpcTransport::TImpl::StopWatch()
{
    WatchContext.TryCancel();
    std::unique_lock lock(WatchMutex);
    WatchEnded.wait(lock, [this] { return !WatchRunning; });
}

GrpcTransport::GrpcTransport(const QString& target, bool tls, const QString& className,
                             const TConnectionSettings& settings)
    : FImpl(std::make_unique<TImpl>())
{
    FImpl->Target = target;
    FImpl->Settings = settings;
    FImpl->Channel = grpc::CreateCustomChannel(target.toStdString(), Credentials(tls, settings),
                                               ChannelArguments(settings));
    FImpl->Stub = zentar::wire::Automation::NewStub(FImpl->Channel);

    zentar::wire::ConnectRequest request;
    request.set_class_name(className.toStdString());
    request.set_client_info(ClientInfo().toStdString());
    zentar::wire::ConnectReply reply;
    const grpc::Status status = FImpl->ConnectWhenReady(request, reply);
    if (!status.ok())
        FImpl->RaiseStatus(status, QStringLiteral("la conexión a %1").arg(className));
    FImpl->SessionId = reply.session_id();
    FImpl->StartWatch();
}

GrpcTransport::~GrpcTransport()
{
    Close();
}

Variant GrpcTransport::Invoke(const QString& method, QVector<Variant>& args)
{
    if (!Alive())
        throw Exception(QStringLiteral("La conexión con el servidor de aplicaciones %1 está cerrada").arg(FImpl->Target));
    zentar::wire::InvokeRequest request;
    TStreamedStrings strings = TStreamedStrings::Outgoing();
    BuildInvokeRequest(QString(), method, args, request, &strings);
    zentar::wire::InvokeReply reply;
    TStreamedStrings replyStrings;
    if (TravelsAsStream(request, strings)) {
        FImpl->InvokeStreamed(method, request, strings, reply, replyStrings);
        return ReadInvokeReply(reply, args, &replyStrings);
    }
    strings.Restore();
    if (FImpl->Channel->GetState(false) != GRPC_CHANNEL_READY)
        FImpl->WaitUntilReady(system_clock::now() + milliseconds(FImpl->Settings.ConnectTimeoutMs));
    request.set_session_id(FImpl->SessionId);
    grpc::ClientContext context;
    FImpl->SetDeadline(context);
    const grpc::Status status = FImpl->Stub->Invoke(&context, request, &reply);
    if (!status.ok())
        FImpl->RaiseStatus(status, QStringLiteral("la llamada a %1").arg(method));
    if (reply.streamed_reply() != 0)
        FImpl->FetchReply(method, reply.streamed_reply(), reply, replyStrings);
    return ReadInvokeReply(reply, args, &replyStrings);
}

bool GrpcTransport::Alive() const
{
    std::lock_guard lock(FImpl->WatchMutex);
    return !FImpl->Closed && FImpl->WatchRunning;
}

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
    if (peerGone)
        return;
    zentar::wire::SessionRequest request;
    request.set_session_id(FImpl->SessionId);
    zentar::wire::DisconnectReply reply;
    grpc::ClientContext context;
    context.set_deadline(system_clock::now() + milliseconds(FImpl->Settings.ConnectTimeoutMs));
    // A server that is gone frees the session itself; nothing to report here.
    FImpl->Stub->Disconnect(&context, request, &reply);
    FImpl->StopWatch();
}
