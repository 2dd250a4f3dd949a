/*
 * Helpers for gRPC code: they load PEM files, set the message size limits on a channel and turn
 * gRPC's UTF-8 error text into QString, with a Spanish explanation in front for known TLS
 * failures.
 */
#include "platform/com/GrpcCommon.h"

#include "platform/SysUtils.h"
#include "platform/com/VariantWire.h"

#include <QFile>

std::string ReadPemFile(const QString& path, const QString& what)
{
    QFile file(path);
    // Opened without the Text flag, so the bytes reach the caller with their line endings
    // unchanged.
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("No se pudo leer el %1 \"%2\": %3").arg(what, path, file.errorString()));
    return file.readAll().toStdString();
}

void ApplyMessageLimits(grpc::ChannelArguments& args)
{
    // Without this, gRPC refuses received messages above its 4 MB default.
    args.SetMaxReceiveMessageSize(WireMaxUnaryBytes);
    args.SetMaxSendMessageSize(WireMaxUnaryBytes);
}

QString GrpcText(const std::string& message)
{
    // The explicit size keeps any embedded NUL from cutting the text short.
    return QString::fromUtf8(message.data(), qsizetype(message.size()));
}

QString TransportFailureText(const QString& raw)
{
    struct TLead {
        const char* Names;
        const char* Lead;
    };
    // The first that the raw text names, most specific first.
    static const TLead leads[] = {
        {"certificate verify failed",
         "conexión TLS rechazada: el certificado del servidor no es de confianza (ZENTAR_TLS_CA debe nombrar "
         "la autoridad que lo firmó)"},
        {"not in peer certificate",
         "conexión TLS rechazada: el certificado del servidor no corresponde a su dirección"},
        {"certificate required",
         "conexión TLS rechazada: el servidor pide un certificado de cliente "
         "(ZENTAR_TLS_CERT y ZENTAR_TLS_KEY)"},
        {"andshake", "falló el saludo TLS con el servidor"},
        {"SSL_ERROR", "falló la conexión TLS con el servidor"},
    };
    // The match is case-sensitive, so "andshake" finds both "Handshake" and "handshake". A text
    // with "SSL_ERROR_SSL" and "certificate verify failed" gets the certificate lead, as that
    // entry comes first.
    for (const TLead& l : leads)
        if (raw.contains(QLatin1String(l.Names)))
            return QString::fromUtf8(l.Lead) + QStringLiteral(": ") + raw;
    return raw;
}
