// Asks a server's standard health service (grpc.health.v1) whether it is
// serving.
#pragma once

#include <QString>

#include <chrono>
#include <memory>

namespace grpc {
class Channel;
}

enum class THealth { Serving, NotServing, NoAnswer };

struct THealthAnswer {
    THealth Health = THealth::NoAnswer;
    QString Reason; // gRPC's text when there was no answer
};

// A server without the health service counts as serving.
THealthAnswer CheckHealth(const std::shared_ptr<grpc::Channel>& channel, std::chrono::system_clock::time_point deadline);

// "atendiendo", "no está atendiendo", "no responde (…)".
QString HealthText(const THealthAnswer& answer);
