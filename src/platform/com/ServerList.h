// The servers one address names: a list "host:port,host:port,…", or a DNS
// name with several addresses, and the order in which a connection tries them.
#pragma once

#include <QString>
#include <QStringList>

struct TServerTarget {
    QString Target;  // "host:port" as gRPC takes it
    QString TlsName; // the name the certificate must carry, when Target is a resolved address
};

// One target per server: list entries as given, except that a name with
// more than one address becomes one target per address (in the resolver's
// order). A name with a single address, or none yet, stays a name, so gRPC
// resolves it (and waits for it) as for a single server.
QList<TServerTarget> ResolveServerTargets(const QStringList& targets);

// The targets in the order a connection tries them: starting at first
// (taken modulo the count), wrapping round.
QList<TServerTarget> ServerOrder(const QList<TServerTarget>& targets, int first);
