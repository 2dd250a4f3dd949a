// zentar-appserver under a service manager: it says READY=1 on the socket
// NOTIFY_SOCKET names once it answers calls and STOPPING=1 when it stops, and
// leaves the time stamps to the journal when standard error is the journal.
#include "PingClient.h"
#include "RemoteFunctions.h"
#include "ServerHarness.h"
#include "support/ListeningPort.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace zentar::appserver;
using namespace zentar::appserver::test;

namespace {

// The service manager's end: a datagram socket at a path or, for a name
// starting with "@", in the abstract namespace.
class TNotifySocket {
public:
    explicit TNotifySocket(const QString& name) : FName(name)
    {
        FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray bytes = QFile::encodeName(name);
        std::memcpy(addr.sun_path, bytes.constData(), size_t(bytes.size()));
        if (name.startsWith('@'))
            addr.sun_path[0] = '\0';
        FBound = ::bind(FFd, reinterpret_cast<sockaddr*>(&addr),
                        socklen_t(offsetof(sockaddr_un, sun_path) + bytes.size()))
            == 0;
    }
    ~TNotifySocket() { ::close(FFd); }
    bool Bound() const { return FBound; }
    const QString& Name() const { return FName; }

    // The next message; empty when the program ended without sending one or
    // a bound only a fault reaches has passed.
    QByteArray Next(QProcess& program)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        bool ended = false;
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{FFd, POLLIN, 0};
            if (::poll(&p, 1, 0) == 1) {
                char buffer[4096];
                const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
                return n > 0 ? QByteArray(buffer, int(n)) : QByteArray();
            }
            // Once it has ended, what it sent before is already queued.
            if (ended)
                return {};
            ended = program.state() == QProcess::NotRunning || program.waitForFinished(20);
        }
        return {};
    }

private:
    QString FName;
    int FFd = -1;
    bool FBound = false;
};

QString StatText(const QString& file)
{
    struct stat st {};
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        return {};
    return QStringLiteral("%1:%2").arg(qulonglong(st.st_dev)).arg(qulonglong(st.st_ino));
}

struct TNotifyCase {
    const char* Name;
    bool Abstract;        // the socket in the abstract namespace
    bool JournalIsStderr; // JOURNAL_STREAM names the program's standard error
};

class ServiceNotify : public ::testing::TestWithParam<TNotifyCase> {};

TEST_P(ServiceNotify, ReadyOnceItAnswersStoppingWhenItStops)
{
    const TNotifyCase& c = GetParam();
    QTemporaryDir dir;
    const QString name = c.Abstract
        ? QStringLiteral("@zentar-notify-%1-%2").arg(::getpid()).arg(QRandomGenerator::global()->generate())
        : dir.filePath("notify");
    TNotifySocket socket(name);
    ASSERT_TRUE(socket.Bound()) << name.toStdString();

    const QString log = dir.filePath("stderr.log");
    QFile(log).open(QIODevice::WriteOnly);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("ZENTAR_APPSERVER_LISTEN", "127.0.0.1:0");
    env.insert("ZENTAR_DEMO_PASSWORD", TestPassword);
    env.insert("NOTIFY_SOCKET", name);
    // A variable inherited from a service is about another stream.
    env.insert("JOURNAL_STREAM", c.JournalIsStderr ? StatText(log) : QStringLiteral("1:1"));
    QProcess server;
    server.setProcessEnvironment(env);
    server.setStandardErrorFile(log);
    server.start(QCoreApplication::applicationDirPath() + "/zentar-appserver", {});

    const QByteArray ready = socket.Next(server);
    ASSERT_TRUE(ready.split('\n').contains("READY=1")) << ready.toStdString();
    // Ready means listening: the port is logged and a call answers at once.
    QFile logFile(log);
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(logFile.readAll());
    const int port = ListeningPort(text);
    ASSERT_GT(port, 0) << text.toStdString();
    const TPingResult ping = PingServer(QStringLiteral("127.0.0.1:%1").arg(port), "DEMO", TestPassword, 1);
    EXPECT_EQ(ping.Result, 0) << ping.Text.toStdString();
    EXPECT_EQ(ping.Text, PingText);

    server.terminate();
    const QByteArray stopping = socket.Next(server);
    EXPECT_TRUE(stopping.split('\n').contains("STOPPING=1")) << stopping.toStdString();
    server.waitForFinished(60000);
    ASSERT_EQ(server.state(), QProcess::NotRunning);
    EXPECT_EQ(server.exitCode(), 0);

    logFile.seek(0);
    const QStringList lines = QString::fromUtf8(logFile.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    static const QRegularExpression stamp("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d zentar-appserver: ");
    for (const QString& line : lines) {
        if (c.JournalIsStderr)
            EXPECT_TRUE(line.startsWith("zentar-appserver: ")) << line.toStdString();
        else
            EXPECT_TRUE(stamp.match(line).hasMatch()) << line.toStdString();
    }
}

TEST(ServiceNotifyRefused, AServerThatCannotStartNeverSaysReady)
{
    QTemporaryDir dir;
    TNotifySocket socket(dir.filePath("notify"));
    ASSERT_TRUE(socket.Bound());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    // The documented demo password on a network address: refused at start.
    env.insert("ZENTAR_APPSERVER_LISTEN", "0.0.0.0:0");
    env.remove("ZENTAR_DEMO_PASSWORD");
    env.insert("NOTIFY_SOCKET", socket.Name());
    QProcess server;
    server.setProcessEnvironment(env);
    server.start(QCoreApplication::applicationDirPath() + "/zentar-appserver", {});
    EXPECT_EQ(socket.Next(server), QByteArray());
    server.waitForFinished(60000);
    ASSERT_EQ(server.state(), QProcess::NotRunning);
    EXPECT_EQ(server.exitCode(), 2);
}

INSTANTIATE_TEST_SUITE_P(Sockets, ServiceNotify,
                         ::testing::Values(TNotifyCase{"PathToTheJournal", false, true},
                                           TNotifyCase{"AbstractNotTheJournal", true, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
