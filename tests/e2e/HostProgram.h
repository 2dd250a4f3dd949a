// zentar-host and zentar-appserver as the user runs them: subprocesses with
// their own data folders.
#pragma once

#include "server/ServerHarness.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace zentar::e2e {

// The receiver's public keyring and the sender's secret keyring the host
// reads, from the tests' shared GnuPG keys, and a GnuPG home holding the
// receiver's secret key.
struct TDemoKeyrings {
    QString Home;
    QString ReceiverPublic;
    QString SenderSecret;
};
const TDemoKeyrings& DemoKeyrings();
// The plain text of a message, by GnuPG; raises Exception when it fails.
QByteArray GpgDecrypt(const QString& file);

struct THostResult {
    int Status = -1;
    QString Out, Err;
};

// A zentar-appserver program on the harness's database, listening on a free
// port of 127.0.0.1; extra holds variables to add to its environment (they
// override the program's own folders).
class TServerProgram {
public:
    explicit TServerProgram(const appserver::test::TServerHarness& h,
                            const QProcessEnvironment& extra = QProcessEnvironment());
    ~TServerProgram();
    QString Address() const { return QStringLiteral("127.0.0.1:%1").arg(FPort); }
    qint64 ProcessId() const { return FProcess.processId(); }
    void Stop();

    // Its log (standard error) so far.
    QString Log();
    // Waits until the log holds text count times; false when the program
    // ended first or a bound only a fault reaches passed.
    bool WaitForLog(const QString& text, int count = 1);
    void Signal(int signal);
    // Waits for the program's end; its exit code, -1 when it crashed or was killed.
    int WaitForExit();

private:
    QTemporaryDir FDir;
    QProcess FProcess;
    int FPort = 0;
    QString FLog;
};

// The environment of a host run: its own data, settings and documents
// folders; the embedded server on the harness's database.
class THostProgram {
public:
    explicit THostProgram(const appserver::test::TServerHarness& h);

    QString Folder() const { return FDir.filePath("salida"); }
    QString DataDir() const { return FDir.filePath("data"); }
    QProcessEnvironment& Env() { return FEnv; }

    // Runs to its end with stdin as given.
    THostResult Run(const QStringList& args, const QByteArray& stdinText = {});
    // Starts it; the caller reads and waits.
    std::unique_ptr<QProcess> Start(const QStringList& args);
    static QString Program();

private:
    QTemporaryDir FDir;
    QProcessEnvironment FEnv;
};

// gRPC's own log lines as gRPC writes them to standard error
// ("E1225 06:24:03.123456 ... file.cc:12] text").
const QRegularExpression& RawGrpcLine();

// The harness's database settings as the server's environment variables.
void PutDatabase(QProcessEnvironment& env, const appserver::TDatabaseConfig& db);

} // namespace zentar::e2e
