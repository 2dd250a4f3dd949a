// zentar-host --headless end to end (login, listing, the process on the
// embedded server, download, OpenPGP) over a month of 50 000 and 100 000
// movements, against the sum of its parts run in the same program on the
// same database: the server's "Procesar" called directly with the remote
// client, plus `gpg --encrypt --armor` of the files it produced. The run's
// 500 ms start stagger is taken off the host's time where the worker does
// not cover it: the host waits while its one worker runs, so only the part
// of the 500 ms beyond the parts' own process time is idle. Also the host's
// peak memory against the size of the movements' data packet, whole and as
// the growth from one month size to the next.
#include "BenchUsage.h"
#include "MeasuredRun.h"
#include "MonthOfMovements.h"
#include "server/ServerHarness.h"
#include "support/GnuPGKeys.h"

#include "AppService.h"
#include "platform/SysUtils.h"
#include "platform/com/ComThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
using namespace zentar::appserver;
using namespace zentar::appserver::test;

namespace {

// The receiver's public keyring and a sender's secret keyring from the
// tests' GnuPG keys, and a GnuPG home that knows the receiver.
struct TClaves {
    QString Home, Publico, Secreto;
};
const TClaves& Claves()
{
    static const TClaves c = [] {
        const GnuPGKeys& k = GnuPGKeys::Get();
        TClaves r{k.HomeWithSecrets({"rsa-sec.gpg"}), k.File("rsa.gpg"), k.File("ed-sec.gpg")};
        RunGpg(r.Home, {"--import", r.Publico});
        return r;
    }();
    return c;
}

// With --keep DIR the databases stay in DIR/N for profiling the host by hand.
QString gConservar;

struct TMedida {
    double PicoMiB = 0, PaqueteMiB = 0;
};

TMedida Medir(int movimientos)
{
    QTemporaryDir temporal;
    struct {
        QString ruta;
        QString path() const { return ruta; }
        QString filePath(const QString& f) const { return ruta + "/" + f; }
    } dir{gConservar.isEmpty() ? temporal.path() : gConservar + "/" + QString::number(movimientos)};
    QDir().mkpath(dir.path());
    QFile::remove(dir.filePath("appserver.db"));
    TSettings s;
    s.Database.Path = dir.filePath("appserver.db");
    s.SpoolDir = dir.filePath("spool-partes");
    s.DemoPassword = TestPassword;
    s.DemoPasswordIsDefault = false;
    TServerRegistry registro;
    auto servicio = std::make_unique<TAppService>(s, MonthOfMovements(movimientos));
    servicio->Register(registro);
    const TDateTime inic = MonthStart(), fina = MonthEnd();

    // The listing's packet, for the memory figure.
    const QString paquete = MonthListing(registro);
    // The parts: a remote client that logs in and calls "Procesar", then gpg
    // on the files it produced.
    const int n = movimientos;
    QElapsedTimer reloj;
    reloj.start();
    TTestClient cliente(registro, QString());
    cliente.Login();
    const double login = reloj.nsecsElapsed() / 1e9;
    const TReply r = cliente.Generic("Procesar", ProcesarInput(inic, fina, 1, cliente.SessionId(), 1, n));
    const double procesar = reloj.nsecsElapsed() / 1e9;
    QStringList archivos;
    for (QDirIterator it(s.SpoolDir, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        archivos << it.next();
    reloj.restart();
    for (const QString& a : archivos)
        RunGpg(Claves().Home, {"--trust-model", "always", "--yes", "--encrypt", "--armor", "--recipient",
                               "rsa@example.com", "--output", a + ".asc", a});
    const double gpg = reloj.nsecsElapsed() / 1e9;
    cliente.Close();
    servicio.reset();

    if (!gConservar.isEmpty()) // the database as the host finds it, for runs by hand
        QFile::copy(s.Database.Path, dir.filePath("antes-del-host.db"));
    // The whole: the host on the embedded server over the same database.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("HOME", dir.path());
    env.insert("ZENTAR_DB_DRIVER", "SQLITE");
    env.insert("ZENTAR_DB_PATH", s.Database.Path);
    env.insert("ZENTAR_SPOOL_DIR", dir.filePath("spool-host"));
    env.insert("ZENTAR_DEMO_PASSWORD", TestPassword);
    env.insert("ZENTAR_PASSWORD", TestPassword);
    env.remove("DISPLAY");
    const TMeasuredRun host = RunMeasured(QCoreApplication::applicationDirPath() + "/zentar-host",
                                          {"--headless", "--from", "2024-02-01", "--to", "2024-02-29", "--folder",
                                           dir.filePath("salida"), "--public-keyring", Claves().Publico,
                                           "--secret-keyring", Claves().Secreto},
                                          env);
    const double espera = std::max(0.0, 0.5 - procesar);
    const double hostSinEspera = host.Seconds - espera;
    const double partes = procesar + gpg;
    std::printf("%d movimientos (%d archivos, Procesar %s, salida del host %d)\n", n, int(archivos.size()),
                r.Result == 0 ? "0" : "con error", host.Status);
    std::printf("  host sin la espera no cubierta (%.3f s): %.3f s; partes: inicio de sesión y Procesar %.3f s "
                "(sesión %.3f s) + gpg %.3f s = %.3f s; razón %.2f\n",
                espera, hostSinEspera, procesar, login, gpg, partes, hostSinEspera / partes);
    if (!gConservar.isEmpty())
        std::printf("  base: %s; llaveros: %s %s\n", qPrintable(s.Database.Path), qPrintable(Claves().Publico),
                    qPrintable(Claves().Secreto));
    std::printf("  memoria máxima del host: %.1f MiB; paquete de datos: %.1f MiB; razón %.2f\n", host.PeakKiB / 1024.0,
                paquete.size() / 1048576.0, host.PeakKiB * 1024.0 / double(paquete.size()));
    return {host.PeakKiB / 1024.0, paquete.size() / 1048576.0};
}

} // namespace

int main(int argc, char** argv)
{
    if (AnswerBenchHelp(argc, argv,
                        "uso: host_bench [--keep CARPETA]\n"
                        "  zentar-host --headless de extremo a extremo sobre 50 000 y 100 000 movimientos\n"
                        "  frente a sus partes; --keep deja las bases de datos en CARPETA\n"))
        return 0;
    QCoreApplication app(argc, argv);
    CoInitialize();
    FormatSettings = TFormatSettings::Invariant();
    const QStringList args = QCoreApplication::arguments();
    if (const int i = args.indexOf("--keep"); i > 0 && i + 1 < args.size())
        gConservar = QDir(args[i + 1]).absolutePath();
    try {
        Claves();
        const TMedida a = Medir(50000), b = Medir(100000);
        std::printf("crecimiento de 50 000 a 100 000: memoria %.1f MiB por %.1f MiB de paquete; razón %.2f\n",
                    b.PicoMiB - a.PicoMiB, b.PaqueteMiB - a.PaqueteMiB,
                    (b.PicoMiB - a.PicoMiB) / (b.PaqueteMiB - a.PaqueteMiB));
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
