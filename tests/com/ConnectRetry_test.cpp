// Opening a connection on a machine so busy that the first attempts fail:
// the transport keeps trying within its time-out instead of giving up.
#include "TestServer.h"

#include "platform/SysUtils.h"
#include "platform/com/ComThread.h"
#include "platform/com/Connection.h"
#include "platform/com/GrpcAutomationServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Puts a TCP front between a client connection and a real server to prove that Open survives
// refused attempts. Listen and ConnectTo make the two loopback ends, and TFlakyFront closes its
// first clients at once, then gives each later one its own connection to the server and a thread
// running Pump. The accepting thread and the pumps share the stop flag, which the destructor
// raises before joining them. The test passes only if a real call gets its answer through the
// front.
int Listen(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, so the system picks a free one and getsockname
    // reads it back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), size) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
        throw Exception("no se pudo escuchar en 127.0.0.1");
    port = ntohs(addr.sin_port);
    return fd;
}

int ConnectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Copies both ways between two sockets until either side closes.
void Pump(int a, int b, const std::atomic<bool>& stop)
{
    char buffer[16384];
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    while (!stop) {
        // The 100 ms limit lets an idle pump notice the stop flag, since no data may ever arrive
        // to wake it.
        if (::poll(fds, 2, 100) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0 || ::write(fds[1 - i].fd, buffer, size_t(n)) != n)
                return;
        }
    }
}

// A front to a server that drops its first connections at once, as a
// server too busy to take them would, then passes the rest through.
class TFlakyFront {
public:
    TFlakyFront(int target, int dropped) : FTarget(target), FDropped(dropped)
    {
        FListener = Listen(FPort);
        // Started in the constructor's body, when FPumps, declared after the thread, already
        // exists for Accept to fill.
        FAccepter = std::thread([this] { Accept(); });
    }
    ~TFlakyFront()
    {
        // The flag goes up first, then the shutdown wakes the blocked accept. The accepting thread
        // is joined before FPumps is walked because it is the one that appends to it.
        FStop = true;
        ::shutdown(FListener, SHUT_RDWR);
        FAccepter.join();
        for (auto& t : FPumps)
            t.join();
        ::close(FListener);
    }
    int Port() const { return FPort; }
    int Accepted() const { return FAccepted; }

private:
    void Accept()
    {
        while (!FStop) {
            const int client = ::accept(FListener, nullptr, nullptr);
            if (client < 0)
                return;
            // With FDropped at 3, clients 1, 2 and 3 are closed and the fourth is the first passed
            // on.
            if (++FAccepted <= FDropped) {
                ::close(client);
                continue;
            }
            const int server = ConnectTo(FTarget);
            if (server < 0) {
                ::close(client);
                continue;
            }
            FPumps.emplace_back([this, client, server] {
                Pump(client, server, FStop);
                ::close(client);
                ::close(server);
            });
        }
    }

    const int FTarget;
    const int FDropped;
    int FListener = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::atomic<int> FAccepted{0};
    std::thread FAccepter;
    std::vector<std::thread> FPumps;
};

TEST(ConnectRetry, FirstAttemptsThatFailAreTriedAgainWithinTheTimeOut)
{
    FormatSettings = TFormatSettings::Invariant();
    CoInitialize();
    // The inner block destroys the connection, the front and the server before CoUninitialize
    // runs.
    RegisterTestServer();
    {
        GrpcAutomationServer server;
        const int port = server.Start("127.0.0.1:0");
        TFlakyFront front(port, 3);

        TAutomationConnection connection;
        connection.Open(QStringLiteral("127.0.0.1:%1").arg(front.Port()), TestServerName);
        EXPECT_TRUE(connection.Connected());
        EXPECT_GT(front.Accepted(), 3) << "the dropped attempts were made, and one after them";
        QVector<Variant> args{Variant(QStringLiteral("hola"))};
        EXPECT_EQ(VarToStr(connection.AppServer()->Invoke("Echo", args)), "hola");
        connection.Close();
        server.Stop();
    }
    CoUninitialize();
}

} // namespace
