// Pieces both ends of the gRPC transport share.
#pragma once

#include <QString>

#include <grpcpp/support/channel_arguments.h>

#include <string>

// Reads a PEM file named in the settings; raises Exception when it cannot.
std::string ReadPemFile(const QString& path, const QString& what);
// Message size limits, on a channel's or a server's arguments.
void ApplyMessageLimits(grpc::ChannelArguments& args);
// A gRPC error text as our text.
QString GrpcText(const std::string& message);
// A transport failure's raw text (gRPC's, OpenSSL's) with a Spanish lead
// saying what it means when it is a TLS failure; other texts as they are.
QString TransportFailureText(const QString& raw);
