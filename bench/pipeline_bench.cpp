// zentar-host --headless doing the whole job (listing the period, "Procesar"
// with the screen's default shares, the download, OpenPGP of each file)
// against the shell pipeline a user would write for the same files
// (interface_pipeline.sh beside this file: the database's own client, iconv,
// gpg), over one month of 10 000, 100 000 and 1 000 000 movements, on SQLite
// (the embedded server) and on PostgreSQL (a zentar-appserver on 127.0.0.1,
// when ZENTAR_TEST_PG_* name a server). Runs alternate, ours first; the
// figures are medians. Outside the timing, the first pair's files are
// decrypted by gpg and compared byte for byte: the shares of each of our
// files joined in order against the pipeline's one file.
#include "AppServerProcess.h"
#include "BenchUsage.h"
#include "MeasuredRun.h"
#include "MonthOfMovements.h"
#include "ServerHarness.h"
#include "support/GnuPGKeys.h"

#include "AppService.h"
#include "Database.h"
#include "platform/SysUtils.h"
#include "platform/com/ComThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

using namespace zentar::appserver;
using namespace zentar::appserver::test;

namespace {

// Runs two programs that should produce the same encrypted files, one after the other in pairs,
// and reports their times and memory peaks. Medir handles one database and size: TBaseDeDatos
// makes the data, PostgreSQL gets a server process, and each pass runs the host and then the
// script, and deletes their output. Its TCaso results go to Resumen, which prints a table and
// derives growth from neighbouring cases, so main must add them grouped by engine. Failures reach
// main as exceptions and end the program with status 1.
const QString kDesde = QStringLiteral("2024-02-01");
// Both programs get the same two dates, since a different period on either side would make times
// and files incomparable.
const QString kHasta = QStringLiteral("2024-02-29");
// The start of the file names on both sides: ours are NOMINA_*.TXT.pgp, one per share, and the
// pipeline's is NOMINA.TXT.pgp.
const QStringList kArchivos = {QStringLiteral("NOMINA"), QStringLiteral("PROVISIONES"), QStringLiteral("PARAFISCALES")};

// Takes the vector by value, so sorting leaves the caller's order alone. An even count averages
// the middle two: 1, 2, 4, 9 gives 3. An empty one gives 0, which Resumen reads as "no server".
double Mediana(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double MiB(double kib)
{
    return kib / 1024.0;
}

// The figures of one database and size.
struct TCaso {
    QString Motor;
    int Movimientos = 0;
    double PaqueteBytes = 0;
    // The two ratios are the extremes of our time over the pipeline's, pair by pair; below 1 ours
    // was faster.
    double Nuestro = 0, Tuberia = 0, RazonMin = 0, RazonMax = 0;
    double HostKiB = 0, ServidorKiB = 0, TuberiaKiB = 0; // medians of the runs' peaks
    // What Comparar said of the first pair; later pairs are not compared.
    QString Identidad;
};

// The month's movements of company 1 on a new database; its listing's
// packet size. PostgreSQL's is dropped when this goes.
class TBaseDeDatos {
public:
    TBaseDeDatos(const std::optional<TDatabaseConfig>& postgres, int movimientos, const QString& carpeta)
    {
        if (postgres) {
            FAdmin = postgres;
            Config = *postgres;
            // The process id and the size keep databases apart between simultaneous runs and
            // between sizes, as in zentar_pipeline_bench_4321_10000.
            Config.Name =
                QStringLiteral("zentar_pipeline_bench_%1_%2").arg(QCoreApplication::applicationPid()).arg(movimientos);
            // A database can't be created over a connection to itself, so this goes through the
            // configuration as it was given, which FAdmin keeps for the drop.
            TDatabase(*FAdmin).Exec(QStringLiteral("CREATE DATABASE %1").arg(Config.Name));
        } else {
            Config.Driver = TDbDriver::Sqlite;
            Config.Path = carpeta + QStringLiteral("/appserver.db");
        }
        TSettings s;
        s.Database = Config;
        s.SpoolDir = carpeta + QStringLiteral("/spool-datos");
        s.DemoPassword = TestPassword;
        s.DemoPasswordIsDefault = false;
        QElapsedTimer reloj;
        reloj.start();
        TServerRegistry registro;
        // Service and registry are local and are gone when this constructor ends, before any
        // measured program opens the database.
        TAppService servicio(s, MonthOfMovements(movimientos));
        servicio.Register(registro);
        CreadaEn = reloj.nsecsElapsed() / 1e9;
        // The rows are counted instead of trusting the requested size, because the figures per
        // movement are divided by this number.
        const auto fila = servicio.Context()->Db.FirstRow(
            QStringLiteral("SELECT COUNT(*) FROM NM_NCMOV WHERE COD_EMPR = 1"));
        Movimientos = fila ? (*fila)[0].toInt() : 0;
        PaqueteBytes = double(MonthListing(registro).size());
    }
    ~TBaseDeDatos()
    {
        // SQLite leaves nothing to drop: its file lies in the temporary folder, which Medir
        // removes.
        if (!FAdmin)
            return;
        // An exception must not leave a destructor, so a failed drop is swallowed and the database
        // stays on the server. FORCE ends sessions that are still connected, which would otherwise
        // block the drop.
        try {
            TDatabase(*FAdmin).Exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(Config.Name));
        } catch (const Exception&) {
        }
    }

    // What the measured programs connect to: for PostgreSQL the given server with the new
    // database's name.
    TDatabaseConfig Config;
    int Movimientos = 0;
    double PaqueteBytes = 0;
    double CreadaEn = 0;

private:
    std::optional<TDatabaseConfig> FAdmin;
};

// The plain text of a message, by gpg with the receiver's secret key.
QByteArray Descifrar(const QString& archivo)
{
    // The secret side of rsa.gpg, the keyring that both programs encrypt for.
    const GpgRun r = RunGpg(GnuPGKeys::Get().HomeWithSecrets({"rsa-sec.gpg"}), {"--decrypt", archivo});
    if (r.exitCode != 0)
        throw Exception(QStringLiteral("gpg --decrypt %1: %2").arg(archivo, QString::fromLocal8Bit(r.err)));
    return r.out;
}

// "idénticos", or where the first difference is.
QString Comparar(const QString& nuestros, const QString& tuberia)
{
    // Stops at the first kind of file that differs and says nothing of the kinds after it.
    for (const QString& tipo : kArchivos) {
        QByteArray nuestro;
        const QStringList partes = QDir(nuestros).entryList({tipo + QStringLiteral("_*.TXT.pgp")}, QDir::Files,
                                                            QDir::Name);
        for (const QString& p : partes)
            nuestro += Descifrar(nuestros + '/' + p);
        const QByteArray suyo = Descifrar(tuberia + '/' + tipo + QStringLiteral(".TXT.pgp"));
        if (nuestro == suyo)
            continue;
        // Length of the common start. If one text is the beginning of the other, this stops at the
        // end of the shorter one.
        qsizetype i = 0;
        while (i < nuestro.size() && i < suyo.size() && nuestro[i] == suyo[i])
            ++i;
        const qsizetype linea = nuestro.left(i).count('\n') + 1;
        return QStringLiteral("%1 difiere en la línea %2 (nuestro %3 bytes en %4 partes, tubería %5 bytes)")
            .arg(tipo)
            .arg(linea)
            .arg(nuestro.size())
            .arg(partes.size())
            .arg(suyo.size());
    }
    return QStringLiteral("idénticos");
}

// Resets another process's VmHWM so that the next read covers only what follows.
void ReiniciarPico(pid_t pid)
{
    // Linux takes a 5 written here as the order to lower the peak to the present resident size.
    std::ofstream(QStringLiteral("/proc/%1/clear_refs").arg(pid).toStdString()) << "5";
}

QProcessEnvironment EntornoHost(const QString& carpeta, const TDatabaseConfig& db, bool embebido)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Data, settings and home all point into the case's folder, so the user's own files neither
    // influence the run nor are changed by it.
    env.insert("XDG_DATA_HOME", carpeta + "/data");
    env.insert("XDG_CONFIG_HOME", carpeta + "/config");
    env.insert("HOME", carpeta);
    env.insert("ZENTAR_PASSWORD", TestPassword);
    env.remove("DISPLAY");
    // Embedded, the host opens the database itself and so needs the server's settings too.
    // Otherwise those belong to the server process, and the host gets its address through
    // --server.
    if (embebido) {
        PutDatabaseEnvironment(env, db);
        env.insert("ZENTAR_SPOOL_DIR", carpeta + "/spool-host");
        env.insert("ZENTAR_DEMO_PASSWORD", TestPassword);
    }
    return env;
}

// The pipeline's connection through libpq's own variables; the password too.
QProcessEnvironment EntornoTuberia(const QString& carpeta, const TDatabaseConfig& db)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("GNUPGHOME", carpeta + "/gnupg-tuberia");
    QDir().mkpath(carpeta + "/gnupg-tuberia");
    // gpg warns about a home that others can read, so the folder is kept to its owner.
    QFile::setPermissions(carpeta + "/gnupg-tuberia", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (db.Driver == TDbDriver::Postgres) {
        env.insert("PGHOST", db.Host);
        env.insert("PGPORT", QString::number(db.Port));
        env.insert("PGUSER", db.User);
        env.insert("PGPASSWORD", db.Password);
        env.insert("PGDATABASE", db.Name);
    }
    return env;
}

TCaso Medir(const std::optional<TDatabaseConfig>& postgres, int movimientos, int corridas)
{
    // Declared first and so destroyed last: the database and the server's spool live inside it.
    QTemporaryDir temporal;
    const QString carpeta = temporal.path();
    const bool embebido = !postgres;
    TBaseDeDatos base(postgres, movimientos, carpeta);
    TCaso c;
    c.Motor = embebido ? QStringLiteral("SQLite") : QStringLiteral("PostgreSQL");
    c.Movimientos = base.Movimientos;
    c.PaqueteBytes = base.PaqueteBytes;
    std::printf("%s, %d movimientos (creados en %.1f s; paquete del listado %.1f MiB, %.0f bytes por movimiento)\n",
                qPrintable(c.Motor), c.Movimientos, base.CreadaEn, c.PaqueteBytes / 1048576.0,
                c.PaqueteBytes / c.Movimientos);
    std::fflush(stdout);

    // Declared after base, so the server process goes before base drops the database it uses. It
    // serves all the runs of the case.
    std::unique_ptr<TAppServerProcess> servidor;
    if (!embebido)
        servidor = std::make_unique<TAppServerProcess>(base.Config, carpeta + "/spool-servidor");
    const GnuPGKeys& llaves = GnuPGKeys::Get();
    const QProcessEnvironment envHost = EntornoHost(carpeta, base.Config, embebido);
    const QProcessEnvironment envTuberia = EntornoTuberia(carpeta, base.Config);
    // The macro is joined to the text at compile time, so the build must define it as a quoted
    // string.
    const QString guion = QStringLiteral(ZENTAR_BENCH_DIR "/interface_pipeline.sh");

    std::vector<double> nuestro, tuberia, razon, host, serv, tub;
    for (int i = 0; i < corridas; ++i) {
        const QString salidaNuestra = carpeta + QStringLiteral("/nuestro-%1").arg(i);
        const QString salidaTuberia = carpeta + QStringLiteral("/tuberia-%1").arg(i);
        QDir().mkpath(salidaTuberia);
        QStringList args = {"--headless",
                            "--from",
                            kDesde,
                            "--to",
                            kHasta,
                            "--folder",
                            salidaNuestra,
                            "--public-keyring",
                            llaves.File("rsa.gpg"),
                            "--secret-keyring",
                            llaves.File("ed-sec.gpg")};
        if (servidor) {
            args << "--server" << servidor->Address();
            // Done before every run, or the peak read after it would include earlier runs and
            // start-up.
            ReiniciarPico(servidor->ProcessId());
        }
        const TMeasuredRun a = RunMeasured(QCoreApplication::applicationDirPath() + "/zentar-host", args, envHost);
        // The demo data leaves some movements with both sub-accounts: "finished with errors".
        if (a.Status != 0 && a.Status != 1)
            throw Exception(QStringLiteral("zentar-host terminó con el estado %1").arg(a.Status));
        // Embedded, this list stays empty and its median is 0.
        if (servidor)
            serv.push_back(ProcStatusKiB(servidor->ProcessId(), "VmHWM"));
        // SQLite needs its file as an extra argument; for PostgreSQL the connection comes from the
        // environment.
        const QStringList argsTuberia = embebido
            ? QStringList{guion, "sqlite", base.Config.Path, llaves.File("rsa.gpg"), salidaTuberia, kDesde, kHasta}
            : QStringList{guion, "pg", llaves.File("rsa.gpg"), salidaTuberia, kDesde, kHasta};
        const TMeasuredRun b = RunMeasured(QStringLiteral("/bin/bash"), argsTuberia, envTuberia);
        if (b.Status != 0)
            throw Exception(QStringLiteral("interface_pipeline.sh terminó con el estado %1").arg(b.Status));
        // Has to happen before the folders are removed below.
        if (i == 0)
            c.Identidad = Comparar(salidaNuestra, salidaTuberia);
        QDir(salidaNuestra).removeRecursively();
        QDir(salidaTuberia).removeRecursively();
        nuestro.push_back(a.Seconds);
        tuberia.push_back(b.Seconds);
        // Divided within the pair, whose two runs lie next to each other in time, so a slow spell
        // of the machine weighs on both sides.
        razon.push_back(a.Seconds / b.Seconds);
        host.push_back(a.PeakKiB);
        // The script spreads its work over several processes, so the peak of its whole tree is
        // taken, where the host counts with its own.
        tub.push_back(b.TreePeakKiB);
        std::printf("  par %d: nuestro %.3f s (%.1f MiB), tubería %.3f s (%.1f MiB)\n", i + 1, a.Seconds,
                    MiB(a.PeakKiB), b.Seconds, MiB(b.TreePeakKiB));
        std::fflush(stdout);
    }
    c.Nuestro = Mediana(nuestro);
    c.Tuberia = Mediana(tuberia);
    // The extremes need at least one run, which main ensures by raising --runs to 1.
    c.RazonMin = *std::min_element(razon.begin(), razon.end());
    c.RazonMax = *std::max_element(razon.begin(), razon.end());
    c.HostKiB = Mediana(host);
    c.ServidorKiB = Mediana(serv);
    c.TuberiaKiB = Mediana(tub);
    std::printf("  mediana de %d: nuestro %.3f s, tubería %.3f s, razón %.2f (por par %.2f a %.2f); descifrados: %s\n",
                corridas, c.Nuestro, c.Tuberia, c.Nuestro / c.Tuberia, c.RazonMin, c.RazonMax, qPrintable(c.Identidad));
    std::fflush(stdout);
    return c;
}

void Resumen(const std::vector<TCaso>& casos)
{
    std::printf("\n%-10s %10s %9s %9s %6s %12s %9s %9s %9s  %s\n", "base", "movim.", "nuestro", "tubería", "razón",
                "por par", "host", "servidor", "tubería", "descifrados");
    for (const TCaso& c : casos) {
        const QString servidor = c.ServidorKiB > 0 ? QString::asprintf("%.1f MiB", MiB(c.ServidorKiB)) : "-";
        std::printf("%-10s %10d %7.2f s %7.2f s %6.2f %5.2f-%-5.2f %5.1f MiB %9s %5.1f MiB  %s\n", qPrintable(c.Motor),
                    c.Movimientos, c.Nuestro, c.Tuberia, c.Nuestro / c.Tuberia, c.RazonMin, c.RazonMax, MiB(c.HostKiB),
                    qPrintable(servidor), MiB(c.TuberiaKiB), qPrintable(c.Identidad));
    }
    // The growth of memory from one size to the next, per movement, against
    // what the listing's packet grows.
    for (size_t i = 1; i < casos.size(); ++i) {
        // Neighbours are compared within one engine; the step from the last SQLite case to the
        // first PostgreSQL one is skipped.
        const TCaso &a = casos[i - 1], &b = casos[i];
        if (a.Motor != b.Motor)
            continue;
        const double n = b.Movimientos - a.Movimientos;
        // Taking differences cancels what a process needs whatever the size. From 10000 to 100000
        // movements, 20480 KiB more is 20480 * 1024 / 90000, or 233 bytes per movement.
        const double host = (b.HostKiB - a.HostKiB) * 1024 / n, paquete = (b.PaqueteBytes - a.PaqueteBytes) / n;
        std::printf("%s de %d a %d: host %.0f bytes más por movimiento", qPrintable(a.Motor), a.Movimientos,
                    b.Movimientos, host);
        if (b.ServidorKiB > 0)
            std::printf(", servidor %.0f", (b.ServidorKiB - a.ServidorKiB) * 1024 / n);
        std::printf(", tubería %.0f; paquete %.0f bytes por movimiento; host / paquete %.2f\n",
                    (b.TuberiaKiB - a.TuberiaKiB) * 1024 / n, paquete, host / paquete);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (AnswerBenchHelp(argc, argv,
                        "uso: pipeline_bench [--runs N] [--sizes N,N,...]\n"
                        "  zentar-host --headless (listado, Procesar, descarga, OpenPGP) frente a la tubería\n"
                        "  sqlite3/psql | iconv | gpg de interface_pipeline.sh, alternados, medianas de N corridas\n"
                        "  (5); tamaños por omisión 10000,100000,1000000 movimientos; SQLite embebido y\n"
                        "  PostgreSQL (un zentar-appserver en 127.0.0.1) cuando ZENTAR_TEST_PG_* lo nombran\n"))
        return 0;
    QCoreApplication app(argc, argv);
    CoInitialize();
    FormatSettings = TFormatSettings::Invariant();
    const QStringList args = QCoreApplication::arguments();
    int corridas = 5;
    std::vector<int> tamanos = {10000, 100000, 1000000};
    // indexOf gives -1 when the option is missing. Text that is no number converts to 0 and so
    // becomes one run.
    if (const int i = args.indexOf("--runs"); i > 0 && i + 1 < args.size())
        corridas = std::max(1, args[i + 1].toInt());
    // The given sizes replace the default ones. Pieces that are not positive numbers are dropped,
    // and if none remains the table has just its heading.
    if (const int i = args.indexOf("--sizes"); i > 0 && i + 1 < args.size()) {
        tamanos.clear();
        for (const QString& t : args[i + 1].split(','))
            if (t.toInt() > 0)
                tamanos.push_back(t.toInt());
    }
    try {
        std::vector<TCaso> casos;
        // The SQLite cases all go in before the PostgreSQL ones, because Resumen takes growth
        // between neighbours.
        for (const int n : tamanos)
            casos.push_back(Medir(std::nullopt, n, corridas));
        if (const std::optional<TDatabaseConfig> pg = TestPostgres()) {
            for (const int n : tamanos)
                casos.push_back(Medir(pg, n, corridas));
        } else {
            std::printf("PostgreSQL: skipped (ZENTAR_TEST_PG_HOST no está definida)\n");
        }
        Resumen(casos);
    } catch (const Exception& e) {
        std::fprintf(stderr, "pipeline_bench: %s\n", e.Message().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
