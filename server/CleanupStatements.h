// The only statements "EjecutarSQL" runs: the clean-up deletes of a
// session's log and progress rows that the general library sends. The
// client's text only selects one of them; the server runs its own copy with
// the values bound.
#pragma once

#include "Database.h"
#include "Sessions.h"
#include "platform/Variants.h"

#include <QString>
#include <QVector>

namespace zentar::appserver {

struct TCleanupStatement {
    QString Table;     // GN_DLOGE, GN_LOGPR or GN_RGPRO
    QString Sql;       // the server's copy, parameters by name
    QString SessionParam;
};

// Nullptr when the text is none of the allowed shapes.
const TCleanupStatement* MatchCleanupStatement(const QString& sql);

// input: the statement text, then its four values (company, session, user,
// program). Runs the matching clean-up for the caller's own session and
// company only; 0 on success with the rows deleted in output, else 1 and the
// reason in error. Never raises.
int RunCleanupStatement(TDatabase& db, const TSessionInfo& session, const QVector<Variant>& input, Variant& output,
                        QString& error);

} // namespace zentar::appserver
