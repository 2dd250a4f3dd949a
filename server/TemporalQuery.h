// Runs the statement a client sends to "DtsPTemporal" where it can read only
// what a session may see: the shared catalogues, and the rows of its own
// company and session of the other tables the client reads. The database
// enforces it, not the statement's text:
// - SQLite: a read-only connection whose authorizer allows SELECT, reads of
//   those tables (the restricted ones only through views of the session's
//   rows) and a list of plain functions; a progress handler stops the
//   statement after 60 s or when the client goes away.
// - PostgreSQL: the statement runs as the role TemporalRole, which may read
//   only views of those rows in the schema TemporalSchema, inside a function
//   owned by that role (so it cannot change its role back), in a read-only
//   transaction with a 60 s statement timeout, after its plan showed that it
//   scans only those tables and calls only plain functions.
// On both the temporary space, the size of a value (or row) and of the whole
// result are capped while the statement runs.
#pragma once

#include "Database.h"

#include <QString>

#include <atomic>
#include <cstdint>

namespace zentar::appserver {

inline const QString TemporalRole = QStringLiteral("zentar_temporal");
inline const QString TemporalSchema = QStringLiteral("zentar_temporal");

struct TTemporalScope {
    int Company = 0;
    int32_t Session = 0;
    const std::atomic<bool>* ClientGone = nullptr; // may be null
    int TimeLimitMs = 60000;
    int64_t TempBytes = int64_t(256) << 20;
    int64_t ValueBytes = int64_t(16) << 20;
    int64_t ResultBytes = int64_t(64) << 20;
};

// PostgreSQL: creates the role, its schema and views (idempotent, safe when
// several servers start together). Raises Exception when the database user
// may not create them; the provider is then refused on this database.
void CreateTemporalAccess(TDatabase& db);

// The statement's rows as an XML data packet. Raises Exception with
// "Consulta no permitida: …" or "Error en la consulta: …".
QString TemporalPacket(TDatabase& db, const TTemporalScope& scope, const QString& sql);

} // namespace zentar::appserver
