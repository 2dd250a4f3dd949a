// zentar-appserver: the reference application server, or with --ping a
// client that checks one is answering.
#include "AppService.h"
#include "PasswordPrompt.h"
#include "PingClient.h"
#include "ServerLog.h"
#include "Settings.h"
#include "platform/SysUtils.h"
#include "platform/com/GrpcAutomationServer.h"

#include <QCoreApplication>
#include <QTextStream>

#include <csignal>
#include <pthread.h>

using namespace zentar::appserver;

namespace {

struct TArgs {
    bool Help = false;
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

int Serve(const TArgs& args)
{
    TEnvironment env = ProcessEnvironment();
    if (!args.Listen.isEmpty())
        env.insert(QStringLiteral("ZENTAR_APPSERVER_LISTEN"), args.Listen);
    const TSettings settings = LoadSettings(args.Config, env);
    CheckDemoPasswordAllowed(settings);
    ServerLog(DescribeSettings(settings));

    // Signals are taken by sigwait below, so every thread must block them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    TAppService service(settings);
    service.Register();
    TServerSettings grpcSettings;
    grpcSettings.CertFile = settings.TlsCert;
    grpcSettings.KeyFile = settings.TlsKey;
    GrpcAutomationServer server(TServerRegistry::Instance(), grpcSettings);
    const int port = server.Start(settings.Listen);
    const int colon = settings.Listen.lastIndexOf(QLatin1Char(':'));
    ServerLog(QStringLiteral("escuchando en %1:%2").arg(settings.Listen.left(colon)).arg(port));

    int signal = 0;
    sigwait(&stopSignals, &signal);
    ServerLog(QStringLiteral("deteniendo (señal %1)").arg(signal));
    server.Stop();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    try {
        const TArgs args = ParseArgs(app.arguments());
        if (args.Help) {
            QTextStream(stdout) << SettingsHelpText();
            return 0;
        }
        if (!args.Ping.isEmpty()) {
            const TPingResult r = PingServer(args.Ping, args.User, ReadPassword(), args.Company);
            QTextStream(r.Result == 0 ? stdout : stderr) << r.Text << '\n';
            return r.Result == 0 ? 0 : 1;
        }
        return Serve(args);
    } catch (const Exception& e) {
        ServerLog(e.Message());
        return 2;
    }
}
