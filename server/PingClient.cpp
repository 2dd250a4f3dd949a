/*
 * Client calls to an application server. One asks the health service of the servers an address
 * names and joins the answers into lines. The other opens an automation connection, logs in with
 * ProgramLogin and, once accepted, sends "&Ping" through Generic. A refused login or a caught
 * Exception comes back as Result 1 with the reason as text.
 */
#include "PingClient.h"

#include "DemoData.h"
#include "ServerObject.h"
#include "VariantArrays.h"
#include "platform/SysUtils.h"
#include "platform/com/ComThread.h"
#include "platform/com/Connection.h"
#include "platform/com/GrpcTransport.h"

namespace zentar::appserver {

QString ServersHealth(const QString& address, const TConnectionSettings& settings)
{
    const TAutomationAddress where = ParseAutomationAddress(address);
    // An in-process address has no remote server to ask, so the answer is empty text.
    if (where.InProcess)
        return QString();
    QStringList lines;
    for (const QString& line : GrpcTransport::HealthOfServers(where.Targets, where.Tls, settings))
        lines << QStringLiteral("estado de %1").arg(line);
    return lines.join(QLatin1Char('\n'));
}

TPingResult PingServer(const QString& address, const QString& user, const QString& password, int company,
                       const TConnectionSettings& settings)
{
    // Declared outside the try block so that it is destroyed after the connection and the server
    // pointer, which are released first even when an exception is caught.
    TComInitializer com;
    try {
        TAutomationConnection connection(settings);
        connection.Open(address, AutomationName);
        const AutomationObjectPtr server = connection.AppServer();
        QVector<Variant> login{ArrayOf({QStringLiteral("ZENTAR"), user, password, QStringLiteral("U"),
                                        Variant(int32_t(company)), DemoProgram, QStringLiteral("127.0.0.1"),
                                        QStringLiteral("GRPC"), QStringLiteral("N")}),
                               ArrayOf({}), QString()};
        // The call writes its out values back into the vector, so login[2] holds the reason when
        // the result is not zero.
        if (server->Invoke(QStringLiteral("ProgramLogin"), login).ToInt() != 0)
            return {1, login[2].ToString()};
        QVector<Variant> ping{ArrayOf({QStringLiteral("&Ping")}), ArrayOf({})};
        const int result = server->Invoke(QStringLiteral("Generic"), ping).ToInt();
        const QVector<Variant> reply = Elements(ping[1]);
        // A reply without elements keeps the server's result and gives empty text.
        return {result, reply.isEmpty() ? QString() : VarToStr(reply[0])};
    } catch (const Exception& e) {
        return {1, e.Message()};
    }
}

} // namespace zentar::appserver
