// The movements a share processes, read row by row without a variant per
// cell (the share's hot loop), from the first one's key on: the rows before
// the share's are never read.
#pragma once

#include "InterfaceFiles.h"
#include "MovementsQuery.h"
#include "SqlCursor.h"

#include <QSqlDatabase>
#include <QVector>

#include <optional>

namespace zentar::appserver {

class TMovementCursor {
public:
    // Records first .. first + count - 1 (1-based) of the range's total, in
    // the columns of TMovementColumn. Raises Exception with the database's
    // text.
    TMovementCursor(TDatabase& db, const TMovementRange& range, int first, int count, int total);

    // False after the last record; a read that stops on an error raises.
    bool Next();
    // The current record.
    TSqlCursor& Row() { return *FRows; }

private:
    QSqlDatabase FConnection;
    QVector<TBoundStatement> FStatements;
    qsizetype FNext = 0; // the statement to run when the current one ends
    int FLeft = 0;
    std::optional<TSqlCursor> FRows;
};

// The interface line of a row in the columns of TMovementColumn, its kind
// and account type trimmed; valid until the row's next one.
TInterfaceLine MovementLine(TSqlCursor& row);

} // namespace zentar::appserver
