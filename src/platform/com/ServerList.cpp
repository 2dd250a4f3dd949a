/*
 * Expands configured server addresses into single targets and works out the order in which to try
 * them. ResolveServerTargets separates host from port and looks up names through the system
 * resolver, which blocks the calling thread. ServerOrder then rotates the resulting list. Nothing
 * is kept between calls.
 */
#include "platform/com/ServerList.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace {

struct THostPort {
    QString Host;
    QString Port;
};

THostPort SplitTarget(const QString& target)
{
    // The last colon is the separator, because an IPv6 host has colons of its own: "[::1]:5000"
    // gives "::1" and "5000".
    const int colon = target.lastIndexOf(QLatin1Char(':'));
    QString host = target.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    return {host, target.mid(colon + 1)};
}

QStringList Addresses(const QString& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Asking for one socket type keeps the resolver from listing an address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Not found now: gRPC's own resolver tries again and reports it.
    if (getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found) != 0)
        return {};
    QStringList result;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        char text[NI_MAXHOST] = {};
        if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        // Duplicates are dropped because the caller splits a name only when it has at least two
        // distinct addresses.
        if (!result.contains(QString::fromLatin1(text)))
            result << QString::fromLatin1(text);
    }
    freeaddrinfo(found);
    return result;
}

bool IsNumeric(const QString& host)
{
    unsigned char buffer[sizeof(in6_addr)];
    const QByteArray h = host.toLatin1();
    return inet_pton(AF_INET, h.constData(), buffer) == 1 || inet_pton(AF_INET6, h.constData(), buffer) == 1;
}

} // namespace

QList<TServerTarget> ResolveServerTargets(const QStringList& targets)
{
    QList<TServerTarget> result;
    for (const QString& target : targets) {
        const THostPort hp = SplitTarget(target);
        if (IsNumeric(hp.Host)) {
            result << TServerTarget{target, QString()};
            continue;
        }
        const QStringList addresses = Addresses(hp.Host);
        if (addresses.size() < 2) {
            result << TServerTarget{target, QString()};
            continue;
        }
        // An IPv6 address gets its brackets back, or its last group would run into the port. The
        // original name goes along for the certificate check.
        for (const QString& a : addresses)
            result << TServerTarget{(a.contains(QLatin1Char(':')) ? '[' + a + ']' : a) + ':' + hp.Port, hp.Host};
    }
    return result;
}

QList<TServerTarget> ServerOrder(const QList<TServerTarget>& targets, int first)
{
    QList<TServerTarget> result;
    const int n = int(targets.size());
    if (n == 0)
        return result;
    // The second modulo handles a negative first: with 3 targets, -1 gives 2, so the order is 2,
    // 0, 1.
    const int start = ((first % n) + n) % n;
    for (int i = 0; i < n; ++i)
        result << targets[(start + i) % n];
    return result;
}
