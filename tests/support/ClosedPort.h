// A port of 127.0.0.1 where nothing listens, held for the test's lifetime:
// bound but not listening, so connections to it are refused and no other
// test's server can be given it meanwhile (as it could a port a stopped
// server has just released). Kept for a server to come, it is bound with
// SO_REUSEPORT as gRPC binds, so that server can listen on it later.
#pragma once

#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

class TClosedPort {
public:
    enum TUse { NoServer, ForAServerToCome };

    explicit TClosedPort(TUse use = NoServer)
    {
        FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof addr;
        if (FSocket < 0 ||
            (use == ForAServerToCome && ::setsockopt(FSocket, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) ||
            ::bind(FSocket, reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
            ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
            throw std::runtime_error("no port of 127.0.0.1 could be held");
        FPort = ntohs(addr.sin_port);
    }
    ~TClosedPort() { ::close(FSocket); }
    TClosedPort(const TClosedPort&) = delete;
    TClosedPort& operator=(const TClosedPort&) = delete;

    int Port() const { return FPort; }
    QString Address() const { return QStringLiteral("127.0.0.1:%1").arg(FPort); }

private:
    int FSocket = -1;
    int FPort = 0;
};
