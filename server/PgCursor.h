// A statement's rows on PostgreSQL read straight from libpq on the Qt
// connection's own handle, one row at a time (single-row mode), without a
// variant per cell and without Qt's local-time conversion of each timestamp.
// The statement, its parameters, every cell and every error read as Qt's
// PostgreSQL driver gives them; TSqlCursor reads PostgreSQL through it.
#pragma once

#include "SqlCursor.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

namespace zentar::appserver {

// How TSqlCursor reads PostgreSQL: through libpq (the default) or through
// Qt SQL, kept so that tests and benchmarks compare the two.
enum class TPgReads { Libpq, QtSql };
void SetPgReads(TPgReads reads);
TPgReads PgReads();

// A statement as Qt's driver sends it: each ":NAME" outside quotes becomes
// "$n" in order of appearance (a name used twice is two parameters), and
// Holders lists the names in that order.
struct TPgStatement {
    QByteArray Sql;
    QStringList Holders;
};
// nullopt for a statement with a "?" outside quotes, which Qt would number
// too (its values then do not match the parameters).
std::optional<TPgStatement> PgStatement(const QString& sql);

// A timestamp's text as PostgreSQL writes it ("yyyy-MM-dd hh:mm:ss" and an
// optional fraction) read as Qt's driver and QtToDateTime read it; false
// for any other form (Qt's own parser then reads it).
bool TryParsePgTimestamp(std::string_view text, TDateTime& result);

class TPgCursor {
public:
    // The running statement, or null when the values cannot be sent as
    // Qt sends them (then the caller goes through Qt SQL). Raises
    // Exception with the text Qt's driver gives.
    static std::unique_ptr<TPgCursor> Open(pg_conn* conn, const QString& sql, const TSqlBinds& binds);
    // A result not read to its end is cancelled (outside a transaction) and
    // drained: the connection is ready for its next statement.
    ~TPgCursor();
    TPgCursor(const TPgCursor&) = delete;
    TPgCursor& operator=(const TPgCursor&) = delete;

    // False after the last row; an error raises Exception.
    bool Next();

    TSqlStorage Storage(int c) const;
    // The cell's text as PostgreSQL sends it (empty for null).
    std::string_view Raw(int c) const;
    int64_t Integer(int c) const; // Storage() Integer
    double Float(int c) const;    // Storage() Float
    // As Qt's driver reads the cell.
    QVariant Value(int c) const;
    double Number(int c) const;  // as Value(c).toDouble()
    TDateTime Date(int c) const; // as QtToDateTime(Value(c))

private:
    // Qt's reading of each column type.
    enum class TKind : uint8_t { Bool, Int, Int8, Double, Date, Time, DateTime, Bytes, Text };

    // A parameter's value: null, its text, or a number whose text depends
    // on the type the statement gives the parameter.
    struct TValue {
        bool Null = true;
        QByteArray Text;
        std::optional<double> Number;
    };
    static bool ValueOf(const QVariant& v, TValue& value);

    explicit TPgCursor(pg_conn* conn) : FConn(conn) {}
    // False, with nothing running, when a value would not be sent as Qt sends it.
    bool Start(const TPgStatement& statement, std::vector<TValue>& values);
    static TKind KindOf(unsigned type);
    bool IsNull(int c) const;
    bool Take(pg_result* r);
    void Columns(const pg_result* r);
    bool SameColumns(const pg_result* r) const;
    void Drain(bool cancel) noexcept;
    [[noreturn]] void Fail(pg_result* r, const char* what);

    pg_conn* FConn;
    pg_result* FRow = nullptr;
    int FAt = 0;              // the current row in FRow
    int64_t FServed = -1;     // rows received, -1 before the first answer
    bool FFirst = false;      // FRow (or no row) is the first answer, not yet returned
    bool FOpen = false;       // answers still to come
    bool FCancelable = false; // the statement runs outside a transaction
    std::vector<TKind> FKinds;
    std::vector<unsigned> FTypes;
};

} // namespace zentar::appserver
