// zentar-host --headless end to end on the three server set-ups: the
// embedded default, zentar-appserver over gRPC on SQLite, and on PostgreSQL.
// The files it leaves are opened by GnuPG and counted against the database.
#include "HostProgram.h"
#include "support/ClosedPort.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <csignal>

namespace {

using namespace zentar::e2e;
using namespace zentar::appserver;
using namespace zentar::appserver::test;

// Selects the server a test runs against. HostHeadless is instantiated with all three values,
// HostStatus with the first two.
enum class TSetup { Embedded, AppServerSqlite, AppServerPostgres };

// Supplies the suffix of each parameterised test's name, which GoogleTest accepts only as letters,
// digits and underscores, without duplicates. Returning the enumerator's own spelling keeps both
// rules.
std::string SetupName(const ::testing::TestParamInfo<TSetup>& info)
{
    switch (info.param) {
    case TSetup::Embedded: return "Embedded";
    case TSetup::AppServerSqlite: return "AppServerSqlite";
    case TSetup::AppServerPostgres: return "AppServerPostgres";
    }
    return "";
}

// Movements of company 1 in February 2024 that make a line of each file.
struct TEsperado {
    // A type without movements gets no entry, so the size of the map is also the number of files
    // expected.
    std::map<QString, int> LineasPorArchivo; // by the file name's first word
    int Errores = 0;
};

// One harness per set-up serves the whole suite, while the host program, the server process and
// its arguments are made anew for each test. A change a test makes to the database therefore stays
// for the tests that follow it in the suite.
class HostHeadless : public ::testing::TestWithParam<TSetup> {
protected:
    // The map lives inside the function and is filled on demand by SetUp, so a set-up nobody asks
    // for never gets a database. TearDownTestSuite empties it, and a suite that runs afterwards
    // starts with fresh harnesses.
    static std::map<TSetup, std::unique_ptr<TServerHarness>>& Harnesses()
    {
        static std::map<TSetup, std::unique_ptr<TServerHarness>> m;
        return m;
    }
    static void TearDownTestSuite() { Harnesses().clear(); }

    void SetUp() override
    {
        // The reference is to the slot in the map: operator[] creates it empty on first use, and
        // the assignment below fills it for later tests too.
        auto& h = Harnesses()[GetParam()];
        if (!h)
            h = std::make_unique<TServerHarness>(GetParam() == TSetup::AppServerPostgres ? TBackend::Postgres
                                                                                        : TBackend::Sqlite);
        // Skipping here returns from SetUp before Host exists, and GoogleTest then leaves out the
        // test body, which would dereference it.
        if (h->Skipped())
            GTEST_SKIP() << "ZENTAR_TEST_PG_HOST is not set";
        ASSERT_NO_THROW(DemoKeyrings());
        Host = std::make_unique<THostProgram>(*h);
        // With the embedded server, Server stays null and ServerArgs empty. Tests rely on that
        // null to tell the two kinds of set-up apart.
        if (GetParam() != TSetup::Embedded) {
            ASSERT_NO_THROW(Server = std::make_unique<TServerProgram>(*h));
            ServerArgs = {"--server", Server->Address()};
        }
    }
    // Valid only once SetUp has filled the slot; before that, operator[] would insert a null
    // pointer and this would dereference it.
    TServerHarness& H() const { return *Harnesses()[GetParam()]; }

    // ServerArgs is read at the time of the call, so a test that restarts or replaces the server
    // must update it before asking for the arguments. Each option is followed directly by its
    // value, which the tests that swap or remove one depend on.
    QStringList Args(const QString& from, const QString& to) const
    {
        return ServerArgs + QStringList{"--headless", "--from", from, "--to", to, "--folder", Host->Folder(),
                                        "--public-keyring", DemoKeyrings().ReceiverPublic, "--secret-keyring",
                                        DemoKeyrings().SenderSecret};
    }

    // Works out from the database what a run over the range should deliver, independently of the
    // host. A movement with both subaccounts assigned counts as an error; the others count as
    // lines of their type's file.
    TEsperado Esperado(const QString& from, const QString& to) const
    {
        TEsperado e;
        const QString rango = "COD_EMPR = 1 AND FEC_PROC >= ? AND FEC_PROC <= ?";
        const QString err = "SUB_CUE1 NOT IN ('.', '0') AND SUB_CUE2 NOT IN ('.', '0')";
        // The values are bound by position: start, end, then the type where the query has a third
        // placeholder. The end date is extended to its last millisecond, so movements with a time
        // of day on 2024-02-29 still fall in the range.
        const QVariantList fechas{from, to + " 23:59:59.999"};
        for (const auto& [nombre, tip] : std::map<QString, QString>{{"NOMINA", "N"}, {"PROVISIONES", "P"},
                                                                     {"PARAFISCALES", "A"}}) {
            const int n = H().ScalarInt(QString("SELECT COUNT(*) FROM NM_NCMOV WHERE %1 AND TIP_CONT = ? AND NOT (%2)")
                                            .arg(rango, err),
                                        fechas + QVariantList{tip});
            if (n > 0)
                e.LineasPorArchivo[nombre] = n;
        }
        // Unlike the line counts, this one has no condition on TIP_CONT.
        e.Errores = H().ScalarInt(QString("SELECT COUNT(*) FROM NM_NCMOV WHERE %1 AND %2").arg(rango, err), fechas);
        return e;
    }

    // The files the host says it wrote.
    static QStringList Escritos(const QString& out)
    {
        QStringList r;
        // MultilineOption makes ^ and $ match at each line of the output; without it only an
        // output made of that single line could match.
        static const QRegularExpression archivo("^Archivo: (.+)$", QRegularExpression::MultilineOption);
        for (auto it = archivo.globalMatch(out); it.hasNext();)
            r << it.next().captured(1);
        return r;
    }

    std::unique_ptr<THostProgram> Host;
    // Null for the embedded set-up. Declared after Host, so it is destroyed before it.
    std::unique_ptr<TServerProgram> Server;
    QStringList ServerArgs;
};

TEST_P(HostHeadless, RunsTheMonthAndLeavesOneMessagePerFileWithEveryLine)
{
    const TEsperado esperado = Esperado("2024-02-01", "2024-02-29");
    // With nothing expected, the loop over the messages would have nothing to check.
    ASSERT_FALSE(esperado.LineasPorArchivo.empty());
    // The report goes to a directory of its own, because the delivery folder must hold nothing but
    // messages when it is counted below.
    QTemporaryDir informes;
    const QString informe = informes.filePath("errores.pdf");
    const THostResult r = Host->Run(Args("2024-02-01", "2024-02-29") + QStringList{"--report", informe});
    SCOPED_TRACE(r.Out.toStdString() + r.Err.toStdString());
    // Movements left out as errors give status 1 even though every file is delivered; 0 needs a
    // range without them.
    EXPECT_EQ(r.Status, esperado.Errores > 0 ? 1 : 0);
    EXPECT_TRUE(r.Out.contains("Llave Pública Receptor: RSA Receptor <rsa@example.com> (RSA 2048bit) - Subkey (RSA 2048bit)"));
    EXPECT_TRUE(r.Out.contains("Llave Privada Emisor: Ed Receptor <ed@example.com>"));
    EXPECT_TRUE(r.Out.contains("Tiempo de Ejecución: "));
    EXPECT_FALSE((r.Out + r.Err).contains(TestPassword));

    // The error report as "Errores" shows it: one entry per movement left out.
    if (esperado.Errores > 0) {
        QProcess texto;
        texto.start("pdftotext", {informe, "-"});
        ASSERT_TRUE(texto.waitForFinished(60000));
        const QString contenido = QString::fromUtf8(texto.readAllStandardOutput());
        EXPECT_TRUE(contenido.contains("Reporte de Errores")) << contenido.toStdString();
        EXPECT_EQ(contenido.count("tiene las dos subcuentas asignadas"), esperado.Errores) << contenido.toStdString();
    }

    const QStringList enCarpeta = QDir(Host->Folder()).entryList(QDir::Files, QDir::Name);
    QStringList pgp = enCarpeta.filter(QRegularExpression("\\.pgp$"));
    EXPECT_EQ(pgp.size(), int(esperado.LineasPorArchivo.size())) << enCarpeta.join(",").toStdString();
    EXPECT_EQ(enCarpeta.size(), pgp.size()) << "no plain file stays behind";
    // The host prints paths and the folder listing gives bare names, so the paths are cut down
    // first. The lists are then compared in order, which requires the host to announce its files
    // sorted by name.
    QStringList escritos = Escritos(r.Out);
    for (QString& e : escritos)
        e = QFileInfo(e).fileName();
    EXPECT_EQ(escritos, pgp);
    for (const QString& nombre : pgp) {
        const QByteArray texto = GpgDecrypt(QDir(Host->Folder()).filePath(nombre));
        // The type is the text before the first underscore: a name starting with NOMINA_ gives
        // NOMINA, the key used in the expected counts.
        const QString tipo = nombre.section('_', 0, 0);
        ASSERT_TRUE(esperado.LineasPorArchivo.count(tipo)) << nombre.toStdString();
        // Counting line ends equals counting lines only if the last line is terminated too, so a
        // message cut short before its final CRLF fails here.
        EXPECT_EQ(texto.count("\r\n"), esperado.LineasPorArchivo.at(tipo)) << nombre.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Servidores, HostHeadless,
                         ::testing::Values(TSetup::Embedded, TSetup::AppServerSqlite, TSetup::AppServerPostgres),
                         SetupName);

// Each way the host cannot start, with its one line and status 3, nothing written.
class HostStatus : public HostHeadless {};

TEST_P(HostStatus, EachFailureToStartHasItsLineAndStatusThree)
{
    QFile basura(Host->DataDir() + "/basura.gpg");
    // Opening a file for writing does not create its directory, so the path has to exist first.
    QDir().mkpath(Host->DataDir());
    ASSERT_TRUE(basura.open(QIODevice::WriteOnly));
    basura.write("esto no es un llavero");
    // Closing flushes the text to disk before the host reads the file as a keyring.
    basura.close();

    // Extra holds options that replace or extend the normal arguments. A null Clave means the
    // right password; any other value is put in the environment as it stands. Texto is the message
    // expected on standard error.
    const struct {
        const char* Caso;
        QStringList Extra;
        const char* Clave;
        const char* Texto;
    } casos[] = {
        {"unknown option", {"--bogus"}, nullptr, "Opción desconocida: --bogus"},
        {"password on the command line", {"--password", "x"}, nullptr, "no se acepta en la línea de órdenes"},
        {"wrong password", {}, "otra-clave", "Usuario o contraseña inválidos"},
        {"bad date", {"--from", "31/31/2024"}, nullptr, "Fecha no válida: 31/31/2024"},
        {"report in a format it cannot write",
         {"--report", "/tmp/errores.docx"},
         nullptr,
         "Formato de informe no soportado"},
        {"unreadable keyring", {"--public-keyring", "/no/existe.gpg"}, nullptr, "No se puede leer el llavero"},
        {"not a keyring", {"--public-keyring", basura.fileName()}, nullptr, "no es un archivo de llaves OpenPGP"},
        {"missing module", {"--module", "/no/existe/CNmIcCrv.odkl"}, nullptr, "No se pudo cargar el módulo"},
        // No ZENTAR_PASSWORD and standard input at its end.
        {"no password", {}, "", "No se dio la contraseña"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Caso);
        // The environment outlives the iteration, so the password is set in both branches;
        // otherwise the wrong one would carry over into the next case.
        if (c.Clave)
            Host->Env().insert("ZENTAR_PASSWORD", c.Clave);
        else
            Host->Env().insert("ZENTAR_PASSWORD", TestPassword);
        QStringList args = Args("2024-02-01", "2024-02-29");
        for (int i = 0; i < c.Extra.size(); ++i) {
            // An option already present gets its value replaced in place: for --from 31/31/2024
            // the old date is overwritten and the index moves past the new one. Anything not
            // present is appended piece by piece, as with --password and then x.
            const int at = args.indexOf(c.Extra[i]);
            if (at >= 0 && i + 1 < c.Extra.size() && !c.Extra[i + 1].startsWith("--")) {
                args[at + 1] = c.Extra[++i];
            } else {
                args << c.Extra[i];
            }
        }
        const THostResult r = Host->Run(args);
        EXPECT_EQ(r.Status, 3) << r.Out.toStdString() << r.Err.toStdString();
        // Said once by the host; the embedded server's own log may name it too.
        const QStringList propias = r.Err.split('\n').filter(QRegularExpression("^(?!\\S+ \\S+ zentar-appserver: )"));
        EXPECT_EQ(propias.join('\n').count(QString::fromUtf8(c.Texto)), 1) << "said once\n" << r.Err.toStdString();
        EXPECT_FALSE((r.Out + r.Err).contains(TestPassword));
        // A folder that was never created also lists as empty, so this holds whether or not the
        // host got as far as making it.
        EXPECT_TRUE(QDir(Host->Folder()).entryList(QDir::Files).isEmpty());
    }
}

// The error report in the format the file's extension names, whatever its case.
TEST_P(HostStatus, TheErrorReportIsWrittenAsSpreadsheetOrRichText)
{
    const TEsperado esperado = Esperado("2024-02-01", "2024-02-29");
    // Relies on February keeping its errors in the shared database; the test that clears errors
    // touches January only.
    ASSERT_GT(esperado.Errores, 0);
    QTemporaryDir informes;
    const struct {
        const char* Archivo;
        std::function<QString(const QString&)> Texto;
    } casos[] = {
        {"errores.xlsx",
         [](const QString& f) {
             QProcess p;
             // An xlsx file is a zip archive whose cell texts are usually kept in this one part;
             // -p writes it to standard output without extracting any file.
             p.start("unzip", {"-p", f, "xl/sharedStrings.xml"});
             EXPECT_TRUE(p.waitForFinished(60000));
             return QString::fromUtf8(p.readAllStandardOutput());
         }},
        {"ERRORES.RTF",
         [](const QString& f) {
             QFile in(f);
             EXPECT_TRUE(in.open(QIODevice::ReadOnly));
             // Latin-1 maps each byte to one character, so no byte is lost in decoding, and the
             // phrases looked for are plain ASCII.
             return QString::fromLatin1(in.readAll());
         }},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Archivo);
        const QString informe = informes.filePath(c.Archivo);
        const THostResult r = Host->Run(Args("2024-02-01", "2024-02-29") + QStringList{"--report", informe});
        SCOPED_TRACE(r.Out.toStdString() + r.Err.toStdString());
        EXPECT_EQ(r.Status, 1);
        EXPECT_TRUE(r.Out.contains("Informe: " + informe));
        const QString contenido = c.Texto(informe);
        EXPECT_TRUE(contenido.contains("Reporte de Errores")) << contenido.toStdString();
        EXPECT_EQ(contenido.count("tiene las dos subcuentas asignadas"), esperado.Errores) << contenido.toStdString();
    }
}

TEST_P(HostStatus, AStoppedServerIsUnreachable)
{
    if (!Server)
        GTEST_SKIP() << "the embedded server cannot stop";
    Server->Stop();
    // Its port is free for any program now: the host goes to one where
    // nothing can listen.
    const TClosedPort closed;
    // Replaced before Args is called, since that is when the address is taken. The port object
    // stays in scope until the host has finished.
    ServerArgs = {"--server", closed.Address()};
    const THostResult r = Host->Run(Args("2024-02-01", "2024-02-29"));
    EXPECT_EQ(r.Status, 3) << r.Out.toStdString() << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains("Error al iniciar sesión")) << r.Err.toStdString();
    EXPECT_TRUE(QDir(Host->Folder()).entryList(QDir::Files).isEmpty());
}

TEST_P(HostStatus, AFaultlessRangeSucceedsAndAnEmptyRangeDoesNotStart)
{
    // January without movements of account type "ERR".
    QSqlQuery q(H().Db().Connection());
    // With SUB_CUE2 set to '.', no January movement of the company can have both subaccounts
    // assigned, so the run has no error to report and can end with 0.
    ASSERT_TRUE(q.exec("UPDATE NM_NCMOV SET SUB_CUE2 = '.' WHERE COD_EMPR = 1 AND FEC_PROC >= '2024-01-01' "
                       "AND FEC_PROC <= '2024-01-31 23:59:59.999'"));
    const THostResult ok = Host->Run(Args("2024-01-01", "2024-01-31"));
    EXPECT_EQ(ok.Status, 0) << ok.Out.toStdString() << ok.Err.toStdString();
    EXPECT_TRUE(ok.Out.contains("Proceso terminado Exitosamente")) << ok.Out.toStdString();

    const THostResult vacio = Host->Run(Args("2025-06-01", "2025-06-30"));
    EXPECT_TRUE(vacio.Out.contains("Nro. Registros: 0")) << vacio.Out.toStdString();
    // The host counts the records and prints the zero, then ends with the status of a run that
    // never started, not with that of a successful one.
    EXPECT_EQ(vacio.Status, 3) << vacio.Out.toStdString() << vacio.Err.toStdString();
}

// No signal of this number is pending for the process any more.
bool SenalEntregada(pid_t pid, int senal)
{
    // The kernel's masks give signal n the bit n - 1: SIGINT is 2, so its bit is 0x2.
    const quint64 bit = quint64(1) << (senal - 1);
    // Polls every 100 microseconds for up to 100000 rounds, at least ten seconds in all, before
    // giving up.
    for (int i = 0; i < 100000; ++i) {
        QFile status(QString("/proc/%1/status").arg(pid));
        // No status file means the process is gone, which counts as a failure because the signal
        // can no longer be known to have been taken.
        if (!status.open(QIODevice::ReadOnly))
            return false;
        bool pendiente = false;
        // SigPnd covers signals pending for the thread, ShdPnd those pending for the whole
        // process, where kill puts them. Both labels are seven characters long, so mid(7) leaves
        // just the hexadecimal mask.
        for (const QByteArray& linea : status.readAll().split('\n'))
            if (linea.startsWith("SigPnd:") || linea.startsWith("ShdPnd:"))
                pendiente = pendiente || (linea.mid(7).trimmed().toULongLong(nullptr, 16) & bit);
        if (!pendiente)
            return true;
        QThread::usleep(100);
    }
    return false;
}

// Ctrl-C during a run: sent while the host waits for the folder answer, so
// both reach it once the run has begun. The server holds each share before
// its first record until it is cancelled or its client is gone, so the run
// cannot end before the cancellation arrives, however fast the machine.
TEST_P(HostStatus, CtrlCCancelsInDebugModeAndIsRefusedThenAbandonedOtherwise)
{
    QProcessEnvironment hold;
    hold.insert("ZENTAR_TEST_HOLD_SHARES", "1");
    // The variable has to be in the environment of the process that serves the shares. A separate
    // server is restarted with it and ServerArgs follows the new address; the embedded one runs
    // inside the host, so the host's environment gets it.
    if (Server) {
        Server.reset();
        ASSERT_NO_THROW(Server = std::make_unique<TServerProgram>(H(), hold));
        ServerArgs = {"--server", Server->Address()};
    } else {
        Host->Env().insert(hold);
    }
    const struct {
        const char* Caso;
        bool Debug;
        int Senales;
        QStringList Textos;
    } casos[] = {
        {"debug: the server cancels", true, 1, {"Solicitando la cancelación al servidor", "Proceso Cancelado."}},
        {"no debug: refused, then abandoned", false, 2,
         {"no se puede cancelar fuera del modo de depuración", "Proceso abandonado."}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Caso);
        QStringList args = Args("2024-02-01", "2024-02-29");
        // The folder's value goes first, while the option is still there to locate it. Without
        // --folder the host asks for it on standard input, which gives the test a point at which
        // to hold it.
        args.removeAt(args.indexOf("--folder") + 1);
        args.removeAll("--folder");
        if (c.Debug)
            args << "--debug";
        auto p = Host->Start(args);
        QString out;
        // Reads until the record count appears, which shows that the host has got past its
        // start-up. The loop also ends if the process stops or stays silent for a minute, and the
        // assertion below then fails with the output so far.
        while (!out.contains("Nro. Registros:") && p->state() == QProcess::Running && p->waitForReadyRead(60000))
            out += QString::fromLocal8Bit(p->readAllStandardOutput());
        ASSERT_TRUE(out.contains("Nro. Registros:")) << out.toStdString() << p->readAllStandardError().toStdString();
        for (int i = 0; i < c.Senales; ++i) {
            ::kill(pid_t(p->processId()), SIGINT);
            // Two pending signals of a kind are one: the next goes once this one is taken.
            ASSERT_TRUE(SenalEntregada(pid_t(p->processId()), SIGINT));
        }
        // The answer that lets the run begin is written only after all the signals have been
        // taken.
        p->write((Host->Folder() + "\n").toLocal8Bit());
        p->closeWriteChannel();
        ASSERT_TRUE(p->waitForFinished(120000));
        out += QString::fromLocal8Bit(p->readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(p->readAllStandardError());
        // Status 2 is shared by a run the server cancelled and one the host abandoned; only the
        // texts tell them apart.
        EXPECT_EQ(p->exitCode(), 2) << out.toStdString() << err.toStdString();
        for (const QString& t : c.Textos)
            EXPECT_TRUE((out + err).contains(t)) << t.toStdString() << "\n" << out.toStdString() << err.toStdString();
        // The developer log the cancellation opens is a file, and named so.
        if (c.Debug) {
            EXPECT_TRUE(out.contains(QRegularExpression("(^|\n)Archivo: [^\n]*/ZNmIccrv\\.log\n")))
                << out.toStdString();
        }
        EXPECT_FALSE(out.contains(QRegularExpression("Carpeta: [^\n]*\\.log"))) << out.toStdString();
        // Nothing half made: the server keeps a cancelled share's files to itself.
        EXPECT_TRUE(QDir(Host->Folder()).entryList(QDir::Files).isEmpty())
            << QDir(Host->Folder()).entryList(QDir::Files).join(",").toStdString();
    }
}

// PostgreSQL is left out here. The tests of the base fixture are not repeated either, since TEST_P
// ties each test to the fixture it names.
INSTANTIATE_TEST_SUITE_P(Servidores, HostStatus, ::testing::Values(TSetup::Embedded, TSetup::AppServerSqlite),
                         SetupName);

} // namespace
