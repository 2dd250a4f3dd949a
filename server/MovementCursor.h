// The movements a share processes, read row by row without a variant per
// cell: on SQLite straight from the statement through Qt's driver handle
// (the share's hot loop), elsewhere through Qt SQL. Every value reads as Qt
// SQL would have given it.
#pragma once

#include "MovementsQuery.h"

#include <QByteArray>
#include <QSqlQuery>
#include <QVariant>

#include <array>
#include <optional>
#include <string_view>

struct sqlite3_stmt;

namespace zentar::appserver {

class TMovementCursor {
public:
    // Records first .. first + count - 1 (1-based) of the range. Raises
    // Exception with the database's text.
    TMovementCursor(TDatabase& db, const TMovementRange& range, int first, int count);
    ~TMovementCursor();
    TMovementCursor(const TMovementCursor&) = delete;
    TMovementCursor& operator=(const TMovementCursor&) = delete;

    bool Next();
    // The current row's value as text in UTF-8 (empty for null); valid
    // until the next row.
    std::string_view Text(TMovementColumn c);
    double Number(TMovementColumn c);
    TDateTime Date(TMovementColumn c);
    QVariant Value(TMovementColumn c);

private:
    static constexpr int kColumns = mcApeTerc + 1;
    sqlite3_stmt* FStmt = nullptr;
    std::optional<QSqlQuery> FQuery;
    std::array<QByteArray, kColumns> FScratch;
};

} // namespace zentar::appserver
