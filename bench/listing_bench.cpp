// The period listing as the screen makes it: a client data set on the
// movements' provider (AS_GetRecords on DtsPNmIcCrv) over a month of N
// movements, the server embedded in the same process or, with --grpc, in a
// child process reached over 127.0.0.1. Prints the listing's seconds and how
// much each process's peak memory grew for it, per movement. Built from any
// version of the tree, so that two builds run side by side.
#include "AppService.h"
#include "BenchUsage.h"
#include "MonthOfMovements.h"
#include "ProcessMemory.h"
#include "ServerObject.h"

#include "framework/SClientDataSet.h"
#include "framework/SDCOMConnection.h"
#include "platform/SysUtils.h"
#include "platform/com/ComThread.h"
#include "platform/com/GrpcAutomationServer.h"
#include "platform/com/ServerRegistry.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

using namespace zentar::appserver;

namespace {

// Times one Open of a client data set against the server's provider and reads process memory
// around it. main either fills the database and leaves, or measures; with gRPC it forks first, and
// Serve runs the server in the child while the parent keeps the client. Two pipes carry a fixed
// exchange: the port, a byte to take the baseline, its echo, a byte to finish, the server's
// growth. Both sides must keep this order and these sizes, since nothing in the stream tells one
// value from another.
std::unique_ptr<TAppService> Service(const TDatabaseConfig& db, const QString& spool, int movements)
{
    TSettings s;
    s.Database = db;
    s.SpoolDir = spool;
    s.DemoPassword = test::TestPassword;
    s.DemoPasswordIsDefault = false;
    return std::make_unique<TAppService>(s, MonthOfMovements(movements));
}

// The messages are a few bytes long, so a single write is expected to take one whole; anything
// less ends the process with status 3.
void WriteAll(int fd, const void* data, size_t size)
{
    if (write(fd, data, size) != ssize_t(size))
        std::exit(3);
}

// Blocks until the other process has written, which is what lets a single byte serve as a signal.
// Any result other than exactly size bytes ends the process with status 3.
void ReadAll(int fd, void* data, size_t size)
{
    if (read(fd, data, size) != ssize_t(size))
        std::exit(3);
}

// The child: serves the database over gRPC, tells its port, resets its
// peak when told and at the end tells how far the peak grew.
[[noreturn]] void Serve(int argc, char** argv, const TDatabaseConfig& db, int movements, int toParent, int fromParent)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir spool;
    TServerRegistry registry;
    auto service = Service(db, spool.path(), movements);
    service->Register(registry);
    GrpcAutomationServer server(registry);
    // Port 0 lets the system pick a free port, and the parent can't connect until it is told which
    // one.
    const int port = server.Start(QStringLiteral("127.0.0.1:0"));
    WriteAll(toParent, &port, sizeof port);
    char go = 0;
    ReadAll(fromParent, &go, 1);
    // The baseline is the resident size at this moment, after the parent has logged in, so
    // start-up and login stay out of the growth.
    const long before = StatusKb("VmRSS");
    ResetPeak();
    // The echo tells the parent that the baseline is taken; without it the listing could start
    // before the peak was reset.
    WriteAll(toParent, &go, 1);
    ReadAll(fromParent, &go, 1);
    const long growth = StatusKb("VmHWM") - before;
    WriteAll(toParent, &growth, sizeof growth);
    // Measured: gRPC's own shutdown (which may wait for its timers) is no part of it.
    std::_Exit(0);
}

void Login(SDCOMConnection& connection)
{
    QVector<Variant> args{VarArrayOf({QStringLiteral("ZENTAR"), QStringLiteral("DEMO"), test::TestPassword,
                                      QStringLiteral("U"), Variant(int32_t(1)), QStringLiteral("ZNmIccrv"),
                                      QStringLiteral("127.0.0.1"), QStringLiteral("GRPC"), QStringLiteral("N")}),
                          VarArrayOf({}), QString()};
    // A non-zero result is a refused login, whose text is then read from the third argument.
    if (connection.AppServer()->Invoke(QStringLiteral("ProgramLogin"), args).ToInt() != 0)
        throw Exception(VarToStr(args[2]));
}

} // namespace

int main(int argc, char** argv)
{
    if (AnswerBenchHelp(argc, argv,
                        "uso: listing_bench (--db ARCHIVO | --pg) --movements N [--grpc] [--prepare]\n"
                        "  el listado del período (SClientDataSet sobre DtsPNmIcCrv) de un mes de N movimientos;\n"
                        "  ARCHIVO es la base SQLite, creada en el primer uso; --pg, la base PostgreSQL de\n"
                        "  ZENTAR_TEST_PG_HOST, _PORT, _USER, _PASSWORD y _DB, llenada con --prepare. Con --grpc\n"
                        "  el servidor corre en un proceso hijo en 127.0.0.1; si no, embebido. Imprime segundos y\n"
                        "  el crecimiento del pico de memoria de cada proceso por movimiento.\n"))
        return 0;
    TDatabaseConfig db;
    int movements = 100000;
    bool grpc = false, prepare = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        if (a == "--db" && i + 1 < argc)
            db.Path = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--pg" && test::TestPostgres())
            db = *test::TestPostgres();
        else if (a == "--movements" && i + 1 < argc)
            movements = std::atoi(argv[++i]);
        else if (a == "--grpc")
            grpc = true;
        else if (a == "--prepare")
            prepare = true;
    }
    if (db.Driver == TDbDriver::Sqlite && db.Path.isEmpty())
        return 2;
    // A missing SQLite file turns the run into a preparation, which ends without measuring, so the
    // figures come from the next run. PostgreSQL has no such test and needs --prepare.
    if (prepare || (db.Driver == TDbDriver::Sqlite && !QFile::exists(db.Path))) {
        // Made once, then every run lists the same rows.
        QCoreApplication app(argc, argv);
        QTemporaryDir spool;
        // Building the service is enough to fill the database; the object is dropped at once.
        Service(db, spool.path(), movements);
        return 0;
    }
    int toParent[2], fromParent[2];
    pid_t child = -1;
    int port = 0;
    if (grpc) {
        // Both pipes must exist before the fork, since the child gets its ends by inheriting them.
        if (pipe(toParent) != 0 || pipe(fromParent) != 0)
            return 3;
        // Forked before this process builds a QCoreApplication or a server: fork copies just the
        // calling thread, so objects that rely on other threads would not work in the child.
        child = fork();
        // Serve never returns, so everything below runs in the parent alone.
        if (child == 0)
            Serve(argc, argv, db, movements, toParent[1], fromParent[0]);
        ReadAll(toParent[0], &port, sizeof port);
    }
    QCoreApplication app(argc, argv);
    CoInitialize();
    FormatSettings = TFormatSettings::Invariant();
    try {
        QTemporaryDir spool;
        std::unique_ptr<TAppService> embedded;
        if (!grpc) {
            embedded = Service(db, spool.path(), movements);
            embedded->Register();
        }
        SDCOMConnection connection;
        connection.SetProtocolo(SDCOMConnection::ProtocoloDCOM);
        connection.SetServerName(AutomationName);
        // The child is reached through host and port; an empty name keeps the connection inside
        // this process.
        connection.SetComputerName(grpc ? QStringLiteral("127.0.0.1:%1").arg(port) : QString());
        connection.Open();
        Login(connection);
        SClientDataSet listing;
        listing.SetRemoteServer(&connection);
        listing.SetProviderName(QStringLiteral("DtsPNmIcCrv"));
        listing.Params().CreateParam(ftDateTime, "P_FEC_INIC", ptInput)->SetAsDateTime(MonthStart());
        listing.Params().CreateParam(ftDateTime, "P_FEC_FINA", ptInput)->SetAsDateTime(MonthEnd());
        char go = 1;
        // Asked for after the login and the parameters, so that the server's growth covers the
        // listing and not the way to it.
        if (grpc) {
            WriteAll(fromParent[1], &go, 1);
            ReadAll(toParent[0], &go, 1);
        }
        const long before = StatusKb("VmRSS");
        ResetPeak();
        QElapsedTimer clock;
        clock.start();
        listing.Open();
        const double seconds = clock.nsecsElapsed() / 1e9;
        // The peak also counts buffers that were freed again during Open, while the resident size
        // two lines down counts what is still held. Both must be read before Close releases the
        // rows. Embedded, they include the server's share.
        const long hostGrowth = StatusKb("VmHWM") - before;
        const long hostHeld = StatusKb("VmRSS") - before;
        const int count = listing.RecordCount();
        // Closed while the server still runs, so that the session ends at once.
        listing.Close();
        connection.Close();
        long serverGrowth = 0;
        if (grpc) {
            // The second byte makes the child read its peak and answer; it comes after Close, so
            // the whole session is covered.
            WriteAll(fromParent[1], &go, 1);
            ReadAll(toParent[0], &serverGrowth, sizeof serverGrowth);
            waitpid(child, nullptr, 0);
        }
        // An empty listing divides by 1 instead of 0.
        const double rows = std::max(1, count);
        // StatusKb works in units of 1024 bytes: a growth of 20480 over 100000 rows prints as
        // +20.0 MiB and 210 B per movement.
        std::printf("%d movimientos %s: %.3f s; pico del host +%.1f MiB (%.0f B por movimiento, %.0f B retenidos)",
                    count, grpc ? "por gRPC" : "embebido", seconds, hostGrowth / 1024.0,
                    hostGrowth * 1024.0 / rows, hostHeld * 1024.0 / rows);
        if (grpc)
            std::printf("; pico del servidor +%.1f MiB (%.0f B por movimiento)", serverGrowth / 1024.0,
                        serverGrowth * 1024.0 / rows);
        std::printf("\n");
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
