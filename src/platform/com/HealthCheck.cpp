/*
 * Makes one health call on a channel the caller owns and reduces its outcome to three answers,
 * which HealthText then puts into words. It neither waits for a connection nor retries; the caller
 * sets the deadline and decides what to do next.
 */
#include "platform/com/HealthCheck.h"

#include "platform/com/GrpcCommon.h"
#include "health.grpc.pb.h"

#include <grpcpp/grpcpp.h>

THealthAnswer CheckHealth(const std::shared_ptr<grpc::Channel>& channel, std::chrono::system_clock::time_point deadline)
{
    grpc::health::v1::HealthCheckRequest request;
    grpc::health::v1::HealthCheckResponse response;
    grpc::ClientContext context;
    context.set_deadline(deadline);
    const grpc::Status status = grpc::health::v1::Health::NewStub(channel)->Check(&context, request, &response);
    // This status comes from a server that was reached but does not offer the service, so it must
    // be tested before the general failure below.
    if (status.error_code() == grpc::StatusCode::UNIMPLEMENTED)
        return {THealth::Serving, QString()};
    if (!status.ok())
        return {THealth::NoAnswer, GrpcText(status.error_message())};
    // Any reported status other than SERVING counts as not serving, including an unknown one.
    return {response.status() == grpc::health::v1::HealthCheckResponse::SERVING ? THealth::Serving
                                                                                : THealth::NotServing,
            QString()};
}

QString HealthText(const THealthAnswer& answer)
{
    switch (answer.Health) {
    case THealth::Serving:
        return QStringLiteral("atendiendo");
    case THealth::NotServing:
        return QStringLiteral("no está atendiendo");
    case THealth::NoAnswer:
        break;
    }
    return answer.Reason.isEmpty() ? QStringLiteral("no responde")
                                   : QStringLiteral("no responde (%1)").arg(answer.Reason);
}
