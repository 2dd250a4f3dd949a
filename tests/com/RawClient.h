// A client that speaks the wire protocol itself, as an attacker would: no
// watch, no fetching unless asked, streams it may leave open.
#pragma once

#include "platform/Variants.h"
#include "platform/com/InvokeDispatch.h"
#include "zentar.grpc.pb.h"

#include <QString>
#include <QVector>

#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>

// Calls the server's Connect and Invoke through the generated stub and hands back the bare
// grpc::Status, so a test can check codes and messages. It keeps no session: Connect gives the id
// to the caller, who passes it to Invoke, so one client can drive several sessions.
class TRawClient {
public:
    explicit TRawClient(int port)
        : FStub(zentar::wire::Automation::NewStub(
              grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials())))
    {
    }
    zentar::wire::Automation::Stub& Stub() { return *FStub; }

    grpc::Status Connect(const QString& className, std::string& id)
    {
        zentar::wire::ConnectRequest request;
        request.set_class_name(className.toStdString());
        zentar::wire::ConnectReply reply;
        // A ClientContext serves a single call, so it is made anew here and in Invoke.
        grpc::ClientContext context;
        const grpc::Status status = FStub->Connect(&context, request, &reply);
        id = reply.session_id();
        return status;
    }
    grpc::Status Invoke(const std::string& id, const QString& method, const QVector<Variant>& args = {},
                        zentar::wire::InvokeReply* reply = nullptr)
    {
        zentar::wire::InvokeRequest request;
        BuildInvokeRequest(QString::fromStdString(id), method, args, request);
        // Takes the reply when the caller wants just the status.
        zentar::wire::InvokeReply own;
        grpc::ClientContext context;
        return FStub->Invoke(&context, request, reply ? reply : &own);
    }

private:
    std::unique_ptr<zentar::wire::Automation::Stub> FStub;
};
