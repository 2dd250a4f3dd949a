// zentar-host: the suite's host program for the accounting-interface plug-in.
// It logs in to the application server (the embedded one by default), loads
// CNmIcCrv.odkl and shows its screen in a window, or drives it from the
// terminal in headless mode.
#include "HeadlessRun.h"
#include "HostOptions.h"
#include "HostWindow.h"
#include "PluginModule.h"
#include "RunOutcome.h"
#include "TerminalDialogs.h"
#include "TerminalOutput.h"

#include "AppService.h"
#include "GrpcLogRouting.h"
#include "PasswordPrompt.h"
#include "ProgramVersion.h"
#include "ServerLog.h"
#include "framework/Ugnproce.h"
#include "platform/Dialogs.h"
#include "platform/Folders.h"
#include "platform/ProcessSignals.h"
#include "platform/QtSpanish.h"
#include "platform/Shell.h"
#include "platform/SysUtils.h"
#include "platform/com/ComThread.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unistd.h>

using namespace zentar::host;

namespace {

void Error(const QString& text)
{
    WriteErr(text + QLatin1Char('\n'));
}

// Headless, the embedded server's log goes to its own file, never into the
// terminal's progress bar; with --verbose to standard error too.
FILE* gRegistroServidor = nullptr;
bool gRegistroEnErrores = false;
std::mutex gMutexRegistro;

void RegistrarServidorIncluido(const QString& line)
{
    {
        std::lock_guard lock(gMutexRegistro);
        if (gRegistroServidor) {
            const QByteArray bytes = line.toUtf8() + '\n';
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), gRegistroServidor);
            std::fflush(gRegistroServidor);
        }
    }
    if (gRegistroEnErrores)
        WriteErr(line + QLatin1Char('\n'));
}

void DesviarRegistroServidor(bool pVerbose)
{
    const QString carpeta = LocalAppDataFolder() + QStringLiteral("/Orvento/Zentar/Wrk");
    QDir().mkpath(carpeta);
    const QByteArray ruta = QFile::encodeName(carpeta + QStringLiteral("/zentar-appserver.log"));
    const int fd = ::open(ruta.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    gRegistroServidor = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
    gRegistroEnErrores = pVerbose || !gRegistroServidor;
    zentar::appserver::SetServerLogSink(&RegistrarServidorIncluido);
}

// Argument 9: the program's version and build date.
QString VersionFecha()
{
    const QDate fecha = QDate::fromString(QString::fromLatin1(__DATE__).simplified(), QStringLiteral("MMM d yyyy"));
    return zentar::appserver::ProjectVersion() + QLatin1Char(';') + fecha.toString(Qt::ISODate);
}

bool HayPantalla(const TEnvironment& env)
{
    if (env.value(QStringLiteral("QT_QPA_PLATFORM")) == QLatin1String("offscreen"))
        return false;
    return !env.value(QStringLiteral("DISPLAY")).isEmpty() || !env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
}

const char16_t* U16(const QString& s)
{
    return reinterpret_cast<const char16_t*>(s.utf16());
}

// Qt's notes about its platform are no news to the user: the offscreen
// platform's list of what it cannot do in headless mode, and the runtime
// folder Qt falls back to when XDG_RUNTIME_DIR is unset (a plain login over
// ssh or a container has none; the host keeps nothing there).
QtMessageHandler gAvisosPrevio = nullptr;
bool gSinVentana = false;

void SinAvisosDePlataforma(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    if (gSinVentana && msg.contains(QLatin1String("This plugin does not support")))
        return;
    if (msg.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    // On a line of its own, not glued onto the progress bar.
    CloseProgressBar();
    if (gAvisosPrevio)
        gAvisosPrevio(type, context, msg);
}

int Ejecutar(QApplication& app, const THostOptions& o, bool sinVentana)
{
    CoInitialize();
    std::shared_ptr<TTerminalDialogs> terminal;
    if (sinVentana) {
        terminal = std::make_shared<TTerminalDialogs>();
        if (qEnvironmentVariableIsSet("ZENTAR_KEY_PASSPHRASE"))
            terminal->SetFraseDePaso(qEnvironmentVariable("ZENTAR_KEY_PASSPHRASE"));
        SetDialogs(terminal);
        SetShell(std::make_shared<TTerminalShell>());
    }

    TDatosSesionHost sesion;
    sesion.Protocolo = o.Protocol;
    sesion.AliasCnx = o.Alias;
    sesion.ParSrv = ServerParameter(o);
    sesion.Usuario = o.User;
    sesion.Empresa = o.Company;
    sesion.NombProg = QStringLiteral("ZNmIccrv");
    try {
        if (sesion.ParSrv.isEmpty()) {
            if (sinVentana)
                DesviarRegistroServidor(o.Verbose);
            zentar::appserver::RegisterEmbeddedAppServer();
        }
        sesion.Clave = zentar::appserver::ReadPassword();
        IniciarSesionHost(sesion);
    } catch (const Exception& e) {
        Error(e.Message());
        return ExitNoInicia;
    }

    std::unique_ptr<TPluginModule> modulo;
    try {
        modulo = std::make_unique<TPluginModule>(o.Module.isEmpty() ? TPluginModule::DefaultPath() : o.Module);
    } catch (const Exception& e) {
        Error(e.Message());
        return ExitNoInicia;
    }
    const uint32_t id = modulo->LoadDllW(0, U16(o.Protocol), U16(o.Alias), U16(sesion.ParSrv), U16(o.User),
                                         U16(sesion.Clave), U16(o.Company), U16(o.Params), U16(VersionFecha()));
    QWidget* pantalla = id ? QWidget::find(WId(id)) : nullptr;
    if (!pantalla) {
        const QString motivo = modulo->LastError();
        Error(QStringLiteral("El módulo no abrió su pantalla: %1")
                  .arg(motivo.isEmpty() ? QStringLiteral("ventana desconocida") : motivo));
        if (id)
            modulo->UnLoadDll();
        return ExitNoInicia;
    }

    int estado = ExitOk;
    if (sinVentana) {
        try {
            estado = RunHeadless(o, pantalla, *terminal);
        } catch (const ERechazoMostrado&) {
            // The screen's error box already said why, once.
            estado = ExitNoInicia;
        } catch (const Exception& e) {
            Error(e.Message());
            estado = ExitNoInicia;
        }
        modulo->UnLoadDll();
    } else {
        {
            THostWindow ventana(*modulo, pantalla);
            auto dialogos = std::make_shared<TDialogosRegistrados>(CreateQtDialogs(&ventana));
            SetDialogs(dialogos);
            const TCorridasVentana corridas(pantalla, *dialogos);
            ventana.show();
            // The options' dates and keyrings are typed in for the user; the
            // screen shows its own errors.
            try {
                LlenarPantalla(o, pantalla, [](const std::function<void()>& paso) { paso(); });
            } catch (const Exception& e) {
                Error(e.Message());
            }
            app.exec();
            estado = corridas.Informar();
            // The screen belongs to the module: freed before the window
            // that holds it and before the application object.
            modulo->UnLoadDll();
        }
        SetDialogs(CreateQtDialogs());
    }
    CerrarSesionHost();
    modulo.reset();
    return estado;
}

} // namespace

int main(int argc, char** argv)
{
    // A reader that went away (`| head`, a closed terminal) makes writes to
    // standard output fail quietly, and the file-size limit a file's write
    // with its reason; the run goes on to its end.
    IgnoreWriteFailureSignals();
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const TEnvironment env = ProcessEnvironment();
    THostOptions o;
    try {
        o = ParseHostOptions(args, env);
    } catch (const Exception& e) {
        Error(e.Message());
        return ExitNoInicia;
    }
    if (o.Help) {
        std::fputs(HelpText().toLocal8Bit().constData(), stdout);
        return ExitOk;
    }
    if (o.Version) {
        std::fputs((zentar::appserver::VersionLine(QStringLiteral("zentar-host")) + QLatin1Char('\n'))
                       .toLocal8Bit()
                       .constData(),
                   stdout);
        return ExitOk;
    }
    const bool sinVentana = o.Headless || !HayPantalla(env);
    if (sinVentana)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    gSinVentana = sinVentana;
    gAvisosPrevio = qInstallMessageHandler(SinAvisosDePlataforma);
    // gRPC's own lines (a failed handshake, a reconnection) belong to
    // debugging; the transport's errors reach the user in Spanish anyway.
    if (o.Debug || o.Verbose)
        zentar::appserver::RouteGrpcLog([](const QString& linea) { Error(linea); });
    else
        zentar::appserver::RouteGrpcLog({});
    QApplication app(argc, argv);
    // The dialogs' caption. A display name would be appended by Qt to every
    // window title, which already names Zentar.
    QApplication::setApplicationName(QStringLiteral("Zentar"));
    InstallQtSpanishTranslations();
    return Ejecutar(app, o, sinVentana);
}
