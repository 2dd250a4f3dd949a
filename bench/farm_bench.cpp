// A farm of zentar-appserver programs on one PostgreSQL database (the server
// ZENTAR_TEST_PG_* name), 1,000,000 movements of one company, a run of 20
// shares by the process client as the screen starts it:
// - on 1 server and on 3 (the host's list), folder spool shared by them;
// - on 3 with one of them (not the host's) killed with SIGKILL once half of
//   the records are done: its shares run again elsewhere;
// - on 3 with the database spool.
// Prints each run's time and the ratios: killed / clean (goal at most 1.5),
// database spool / folder spool (goal at most 1.2). The client starts its
// workers half a second apart, so a run of 20 shares takes at least 9.5 s
// whatever the servers do.
#include "AppServerProcess.h"
#include "AppService.h"
#include "BenchUsage.h"
#include "Database.h"
#include "DemoData.h"
#include "ServerHarness.h"
#include "Settings.h"
#include "support/HostSession.h"

#include "framework/Ugnproce.h"
#include "platform/DBClient.h"
#include "platform/Dialogs.h"
#include "platform/Gauges.h"
#include "platform/SysUtils.h"
#include "platform/com/ComThread.h"
#include "process/UEstProc.h"
#include "process/uTovProcesoClient.h"

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace zentar::appserver;
using namespace zentar::appserver::test;

namespace {

constexpr int kShares = 20;

TDemoOptions MillionMovements()
{
    TDemoOptions o;
    o.Companies = 1;
    o.Months = 12;
    o.EmployeesPerCompany = 11905; // × 12 months × 7 concepts = 1,000,020
    o.LastYear = 2024;
    o.LastMonth = 12;
    return o;
}

struct TRun {
    double Seconds = 0;
    int Result = -1;
    QString Error;
};

// One run of 20 shares over the address; killAtHalf, when given, is called
// once half of the records are done.
TRun Run(TDatabase& db, const QString& address, int records, const std::function<void()>& killAtHalf = {})
{
    LogInHostSession(address, TestPassword);

    // The ranges go by record number: the client's copy needs only as many records.
    TClientDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("N"), ftInteger);
    ds.CreateDataSet();
    for (int i = 1; i <= records; ++i) {
        ds.Append();
        ds.FieldByName(QStringLiteral("N"))->SetAsInteger(i);
        ds.Post();
    }
    TovProcesoClient c(nullptr, ConexionHost());
    TGauge barra;
    QLabel info, tiempo, item;
    c.Init()->setConsulta(&ds, QString())->setNumHilos(kShares);
    c.setBarraProgreso(&barra, records, &info, &tiempo, &item, nullptr);
    c.ovParams->SetParam(QStringLiteral("gDtFecInic"), Variant::FromDate(EncodeDate(2024, 1, 1)));
    c.ovParams->SetParam(QStringLiteral("gDtFecFina"), Variant::FromDate(EncodeDate(2024, 12, 31)));
    const int32_t session = gInSessionID;
    QTimer watch;
    if (killAtHalf) {
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const auto row = db.FirstRow(QStringLiteral("SELECT COALESCE(SUM(NRO_REGI), 0) FROM GN_RGPRO WHERE RMT_IPRO = ?"),
                                         {session});
            if (row && (*row)[0].toLongLong() * 2 >= records) {
                watch.stop();
                killAtHalf();
            }
        });
        watch.start(50);
    }
    const auto start = std::chrono::steady_clock::now();
    c.Procesar();
    TRun r;
    r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.Result = c.InResultado();
    r.Error = c.StError();
    CerrarSesionHost();
    return r;
}

void Print(const char* what, const TRun& r)
{
    std::printf("%-44s %8.1f s   resultado %d%s\n", what, r.Seconds, r.Result,
                r.Result > 1 || r.Error.contains("hilo. (#") ? " (con errores de hilos)" : "");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (AnswerBenchHelp(argc, argv,
                        "uso: farm_bench\n"
                        "  una ejecución de 20 partes sobre 1.000.000 de movimientos en 1 y 3 zentar-appserver\n"
                        "  sobre el PostgreSQL que nombran ZENTAR_TEST_PG_*, con un servidor matado al 50 %\n"
                        "  y con los archivos en la base de datos\n"))
        return 0;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    qputenv("XDG_DOCUMENTS_DIR", home.filePath("docs").toUtf8());
    qputenv("HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    TComInitializer com;
    FormatSettings = TFormatSettings::Invariant();
    SetDialogs(std::make_shared<TScriptedDialogs>());
    const std::optional<TDatabaseConfig> admin = TestPostgres();
    if (!admin) {
        std::fprintf(stderr, "farm_bench: ZENTAR_TEST_PG_* no nombran un servidor PostgreSQL\n");
        return 1;
    }
    TDatabaseConfig config = *admin;
    config.Name = QStringLiteral("zentar_farm_bench_%1").arg(QCoreApplication::applicationPid());
    {
        TDatabase maintenance(*admin);
        maintenance.Exec(QStringLiteral("CREATE DATABASE %1").arg(config.Name));
    }
    int status = 0;
    try {
        int records = 0;
        {
            const auto start = std::chrono::steady_clock::now();
            TSettings settings;
            settings.Database = config;
            settings.SpoolDir = home.filePath("spool-setup");
            settings.DemoData = true;
            settings.DemoPassword = TestPassword;
            settings.DemoPasswordIsDefault = false;
            TAppService service(settings, MillionMovements());
            const auto row = service.Context()->Db.FirstRow(QStringLiteral("SELECT COUNT(*) FROM NM_NCMOV WHERE COD_EMPR = 1"));
            records = row ? (*row)[0].toInt() : 0;
            std::printf("%d movimientos creados en %.1f s\n", records,
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        TDatabase db(config);
        QTemporaryDir spool;
        TRun one, three, killed, inDatabase;
        {
            TAppServerProcess a(config, spool.path(), false);
            one = Run(db, a.Address(), records);
            Print("1 servidor, carpeta", one);
        }
        {
            TAppServerProcess a(config, spool.path(), false), b(config, spool.path(), false),
                c(config, spool.path(), false);
            const QString list = a.Address() + ',' + b.Address() + ',' + c.Address();
            three = Run(db, list, records);
            Print("3 servidores, carpeta", three);
            bool killedOne = false;
            killed = Run(db, list, records, [&c, &killedOne] {
                c.Kill();
                killedOne = true;
            });
            Print("3 servidores, uno matado al 50 %", killed);
            if (!killedOne) {
                std::printf("el servidor no llegó a matarse: la ejecución terminó antes del 50 %%\n");
                status = 1;
            }
        }
        {
            TAppServerProcess a(config, spool.path(), true), b(config, spool.path(), true),
                c(config, spool.path(), true);
            inDatabase = Run(db, a.Address() + ',' + b.Address() + ',' + c.Address(), records);
            Print("3 servidores, archivos en la base de datos", inDatabase);
        }
        std::printf("3 servidores / 1 servidor           %.2f\n", three.Seconds / one.Seconds);
        std::printf("matado al 50 %% / sin interrupción   %.2f (meta <= 1.5)\n", killed.Seconds / three.Seconds);
        std::printf("base de datos / carpeta             %.2f (meta <= 1.2)\n", inDatabase.Seconds / three.Seconds);
        if (one.Result != three.Result || killed.Result != three.Result || inDatabase.Result != three.Result)
            status = 1;
    } catch (const Exception& e) {
        std::fprintf(stderr, "farm_bench: %s\n", qPrintable(e.Message()));
        status = 1;
    }
    {
        TDatabase maintenance(*admin);
        maintenance.Exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(config.Name));
    }
    return status;
}
