// A statement's rows read one by one without a variant per cell: on SQLite
// from a statement of its own on the connection's handle, on PostgreSQL
// through libpq on the connection's handle (PgCursor.h), elsewhere through
// Qt SQL. Every value and error reads as Qt SQL would have given it.
#pragma once

#include "framework/SqlHandles.h"
#include "platform/SysUtils.h"

#include <QPair>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVector>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

struct sqlite3_stmt;

namespace zentar::appserver {

class TPgCursor;

// Named parameters (":NAME") and their values.
using TSqlBinds = QVector<QPair<QString, QVariant>>;

// Prepares, binds and runs the statement through Qt SQL, forward only.
// Raises Exception with the database's text.
QSqlQuery ExecNamed(const QSqlDatabase& connection, const QString& sql, const TSqlBinds& binds);

// How a cell of the current row is stored: SQLite's storage class; on
// PostgreSQL by its column's type, Other for a cell read only through Value().
enum class TSqlStorage { Null, Integer, Float, Text, Blob, Other };

class TSqlCursor {
public:
    // Raises Exception with the database's text.
    TSqlCursor(const QSqlDatabase& connection, const QString& sql, const TSqlBinds& binds);
    ~TSqlCursor();
    TSqlCursor(const TSqlCursor&) = delete;
    TSqlCursor& operator=(const TSqlCursor&) = delete;

    // False after the last row; a read that stops on an error raises.
    bool Next();
    QVariant Value(int c);
    // The current row's value as text in UTF-8 (empty for null); valid
    // until the next row.
    std::string_view Text(int c);
    double Number(int c);
    TDateTime Date(int c);

    // Cells straight from the SQLite statement or the PostgreSQL result;
    // only when Direct().
    bool Direct() const { return FStmt != nullptr || FPg != nullptr; }
    TSqlStorage Storage(int c) const;
    int64_t Integer(int c) const;
    double Float(int c) const;
    std::string_view RawText(int c) const; // a text cell in UTF-8, as the database gives it

private:
    sqlite3_stmt* FStmt = nullptr;
    std::unique_ptr<TPgCursor> FPg;
    bool FStarted = false;
    std::optional<QSqlQuery> FQuery;
    std::vector<QByteArray> FScratch;
};

} // namespace zentar::appserver
