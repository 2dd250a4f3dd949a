// zentar-appserver: the reference application server, or with --ping a
// client that checks one is answering.
#include "AppService.h"
#include "GrpcLogRouting.h"
#include "PasswordPrompt.h"
#include "PingClient.h"
#include "ProgramVersion.h"
#include "ServerLog.h"
#include "ServiceNotify.h"
#include "Settings.h"
#include "StopSignals.h"
#include "framework/SDCOMConnection.h"
#include "platform/ProcessSignals.h"
#include "platform/SysUtils.h"
#include "platform/com/GrpcAutomationServer.h"

#include <QCoreApplication>
#include <QTextStream>

#include <csignal>
#include <cstdlib>

using namespace zentar::appserver;

namespace {

// Exit statuses, as --help states them.
enum TExitStatus : int {
    ExitOk = 0,
    ExitPingFailed = 1,
    ExitCannotStart = 2,
};

struct TArgs {
    bool Help = false;
    bool Version = false;
    bool Verbose = false;
    QString Config;
    QString Listen;
    QString Ping;
    QString User = DemoUser;
    int Company = 1;
};

TArgs ParseArgs(const QStringList& args)
{
    TArgs a;
    for (int i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        const auto value = [&]() -> QString {
            if (i + 1 >= args.size())
                throw Exception(QStringLiteral("Falta el valor de %1").arg(arg));
            return args[++i];
        };
        if (arg == "--help" || arg == "-h")
            a.Help = true;
        else if (arg == "--version")
            a.Version = true;
        else if (arg == "--verbose")
            a.Verbose = true;
        else if (arg == "--config")
            a.Config = value();
        else if (arg == "--listen")
            a.Listen = value();
        else if (arg == "--ping")
            a.Ping = value();
        else if (arg == "--user")
            a.User = value();
        else if (arg == "--company")
            a.Company = StrToInt(value());
        else
            throw Exception(QStringLiteral("Opción desconocida: %1 (vea --help)").arg(arg));
    }
    return a;
}

int Ping(const TArgs& args)
{
    const TPingResult r = PingServer(args.Ping, args.User, ReadPassword(), args.Company,
                                     SDCOMConnection::SettingsFromEnvironment());
    QTextStream(r.Result == 0 ? stdout : stderr) << r.Text << Qt::endl;
    QTextStream(stdout) << ServersHealth(args.Ping, SDCOMConnection::SettingsFromEnvironment()) << Qt::endl;
    return r.Result == 0 ? ExitOk : ExitPingFailed;
}

int Serve(const TArgs& args)
{
    TEnvironment env = ProcessEnvironment();
    if (!args.Listen.isEmpty())
        env.insert(QStringLiteral("ZENTAR_APPSERVER_LISTEN"), args.Listen);
    const TSettings settings = LoadSettings(args.Config, env);
    CheckDemoPasswordAllowed(settings);
    // Lives until the process ends: its thread may still be waiting. Taken
    // before the first line of the log, which tells that it is.
    static TStopSignals stopSignals;
    ServerLog(DescribeSettings(settings));

    TAppService service(settings);
    service.Register();
    TServerSettings grpcSettings = GrpcServerSettings(settings);
    grpcSettings.ServingAtStart = false;
    GrpcAutomationServer server(TServerRegistry::Instance(), grpcSettings);
    const int port = server.Start(settings.Listen);
    // Only now: a client that reads this line can connect at once.
    const int colon = settings.Listen.lastIndexOf(QLatin1Char(':'));
    ServerLog(QStringLiteral("escuchando en %1:%2%3")
                  .arg(settings.Listen.left(colon))
                  .arg(port)
                  .arg(settings.TlsCert.isEmpty() ? QString() : QStringLiteral(" (TLS)")));
    NotifyReady();

    server.SetServing(true);

    WaitForStop(stopSignals, server, service.Context()->Drain, settings.DrainSeconds);
    server.Stop();
    return ExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    // A reader that went away (a closed pipe, `| head`) or the file-size
    // limit makes writes fail; it never ends the server or the ping half way.
    IgnoreWriteFailureSignals();
    QCoreApplication app(argc, argv);
    TArgs args;
    try {
        args = ParseArgs(app.arguments());
    } catch (const Exception& e) {
        ServerLog(e.Message());
        return ExitCannotStart;
    }
    if (args.Help) {
        QTextStream(stdout) << SettingsHelpText();
        return ExitOk;
    }
    if (args.Version) {
        QTextStream(stdout) << VersionLine(QStringLiteral("zentar-appserver")) << '\n';
        return ExitOk;
    }
    // gRPC's own lines (handshakes, reconnections) only when asked for.
    RouteGrpcLog(args.Verbose ? TGrpcLogSink(ServerLog) : TGrpcLogSink());
    try {
        if (!args.Ping.isEmpty())
            return Ping(args);
        return Serve(args);
    } catch (const Exception& e) {
        // Also a ping that could not be asked: no password, a bad setting.
        ServerLog(e.Message());
        return ExitCannotStart;
    }
}
