// What a PostgreSQL statement really uses, read from its plan
// (EXPLAIN (VERBOSE, FORMAT JSON)): every relation it scans, every function
// it calls (in scans and in the deparsed expressions) and every type it
// casts to, checked against lists of what a client's statement may use.
// Anything the reader does not recognise is refused.
#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

namespace zentar::appserver {

struct TPlanAllowance {
    QSet<QString> Relations; // "schema.name", lower case
    QSet<QString> Functions; // of pg_catalog, lower case
};

// Raises Exception "Consulta no permitida: …" naming what is not allowed.
void CheckPostgresPlan(const QByteArray& explainJson, const TPlanAllowance& allowed);

} // namespace zentar::appserver
