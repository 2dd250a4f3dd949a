#include "platform/com/GrpcCommon.h"

#include "platform/SysUtils.h"
#include "platform/com/VariantWire.h"

#include <QFile>

std::string ReadPemFile(const QString& path, const QString& what)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("No se pudo leer el %1 \"%2\": %3").arg(what, path, file.errorString()));
    return file.readAll().toStdString();
}

void ApplyMessageLimits(grpc::ChannelArguments& args)
{
    args.SetMaxReceiveMessageSize(WireMaxUnaryBytes);
    args.SetMaxSendMessageSize(WireMaxUnaryBytes);
}

QString GrpcText(const std::string& message)
{
    return QString::fromUtf8(message.data(), qsizetype(message.size()));
}
