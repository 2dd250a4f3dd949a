/*
 * Runs one SQL statement and hands out its rows cell by cell through one of three back ends: a raw
 * SQLite statement, a PostgreSQL cursor or, when that cursor does not open, an ordinary QSqlQuery.
 * The constructor picks the back end, and the other methods branch on whether FPg or FStmt is set.
 * Next must return true before cells are read. Value, Text, Number and Date work with all three;
 * Storage, Integer, Float and RawText need FPg or FStmt.
 */
#include "SqlCursor.h"

#include "PgCursor.h"
#include "framework/SqlValues.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>

#include <sqlite3.h>

namespace zentar::appserver {

namespace {

// Worded as Qt's SQLite driver and QSqlError::text() word it.
[[noreturn]] void Fail(sqlite3* db, const char* what)
{
    QString text = QString::fromUtf8(sqlite3_errmsg(db));
    if (what) {
        if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
            text += QLatin1Char(' ');
        text += QLatin1String(what);
    }
    throw Exception(QStringLiteral("Error de base de datos: %1").arg(text));
}

// The value as Qt's SQLite driver binds it.
int Bind(sqlite3_stmt* stmt, int index, const QVariant& value)
{
    if (value.isNull())
        return sqlite3_bind_null(stmt, index);
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::Bool: return sqlite3_bind_int(stmt, index, value.toInt());
    // An unsigned value may exceed a 32-bit int, so it is bound as 64 bits.
    case QMetaType::UInt:
    case QMetaType::LongLong: return sqlite3_bind_int64(stmt, index, value.toLongLong());
    case QMetaType::Double: return sqlite3_bind_double(stmt, index, value.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray b = value.toByteArray();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because the local array
        // ends with this block; the same holds for the text below.
        return sqlite3_bind_blob(stmt, index, b.constData(), int(b.size()), SQLITE_TRANSIENT);
    }
    default: {
        const QByteArray text = value.toString().toUtf8();
        return sqlite3_bind_text(stmt, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    }
    }
}

} // namespace

QSqlQuery ExecNamed(const QSqlDatabase& connection, const QString& sql, const TSqlBinds& binds)
{
    QSqlQuery q(connection);
    // Rows are only walked forwards, so Qt need not keep earlier ones in memory; this has to be
    // set before the query runs.
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        throw Exception(QStringLiteral("Error de base de datos: %1").arg(q.lastError().text()));
    for (const auto& b : binds)
        q.bindValue(b.first, b.second);
    if (!q.exec())
        throw Exception(QStringLiteral("Error de base de datos: %1").arg(q.lastError().text()));
    return q;
}

TSqlCursor::TSqlCursor(const QSqlDatabase& connection, const QString& sql, const TSqlBinds& binds)
{
    sqlite3* handle = SqliteHandle(connection);
    // No SQLite handle means another driver, so the PostgreSQL cursor is tried first and Qt's own
    // query takes over if it gives nothing.
    if (!handle) {
        FPg = TPgCursor::Open(PostgresHandle(connection), sql, binds);
        if (!FPg)
            FQuery.emplace(ExecNamed(connection, sql, binds));
        return;
    }
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v2(handle, utf8.constData(), int(utf8.size()), &FStmt, nullptr) != SQLITE_OK)
        Fail(handle, "Unable to execute statement");
    for (const auto& b : binds) {
        // A name the statement does not contain has index 0, which SQLite refuses to bind, so a
        // surplus bind raises instead of being ignored.
        if (Bind(FStmt, sqlite3_bind_parameter_index(FStmt, b.first.toUtf8().constData()), b.second) != SQLITE_OK) {
            // The destructor does not run for an object whose constructor throws, so the statement
            // is released here.
            sqlite3_finalize(FStmt);
            FStmt = nullptr;
            Fail(handle, "Unable to bind parameters");
        }
    }
    // One buffer per column lets converted texts of several columns in a row be held at the same
    // time.
    FScratch.resize(size_t(sqlite3_column_count(FStmt)));
}

TSqlCursor::~TSqlCursor()
{
    if (FStmt)
        sqlite3_finalize(FStmt);
}

bool TSqlCursor::Next()
{
    if (FPg)
        return FPg->Next();
    if (!FStmt) {
        if (FQuery->next())
            return true;
        // next() returns false both at the end and on an error; only lastError() tells them apart.
        if (FQuery->lastError().isValid())
            throw Exception(QStringLiteral("Error de base de datos: %1").arg(FQuery->lastError().databaseText()));
        return false;
    }
    const int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW) {
        FStarted = true;
        return true;
    }
    // Qt reads the first row while running the statement.
    if (rc != SQLITE_DONE)
        Fail(sqlite3_db_handle(FStmt), FStarted ? nullptr : "Unable to fetch row");
    // FStarted affects only the error wording: a failure on the first step gets "Unable to fetch
    // row" added, a later one shows SQLite's text alone.
    FStarted = true;
    return false;
}

TSqlStorage TSqlCursor::Storage(int c) const
{
    if (FPg)
        return FPg->Storage(c);
    // SQLite types each value rather than the column, so the answer can change from row to row.
    switch (sqlite3_column_type(FStmt, c)) {
    case SQLITE_INTEGER: return TSqlStorage::Integer;
    case SQLITE_FLOAT: return TSqlStorage::Float;
    case SQLITE_NULL: return TSqlStorage::Null;
    case SQLITE_BLOB: return TSqlStorage::Blob;
    default: return TSqlStorage::Text;
    }
}

int64_t TSqlCursor::Integer(int c) const
{
    if (FPg)
        return FPg->Integer(c);
    return sqlite3_column_int64(FStmt, c);
}

double TSqlCursor::Float(int c) const
{
    if (FPg)
        return FPg->Float(c);
    return sqlite3_column_double(FStmt, c);
}

std::string_view TSqlCursor::RawText(int c) const
{
    if (FPg)
        return FPg->Raw(c);
    // The text is fetched before its size because fetching may convert the value and change its
    // byte count. The view points into SQLite's memory and does not outlive the next step.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, c));
    return {text, size_t(sqlite3_column_bytes(FStmt, c))};
}

QVariant TSqlCursor::Value(int c)
{
    if (FPg)
        return FPg->Value(c);
    if (!FStmt)
        return FQuery->value(c);
    // As Qt's SQLite driver reads a cell.
    switch (sqlite3_column_type(FStmt, c)) {
    case SQLITE_INTEGER: return QVariant(qlonglong(sqlite3_column_int64(FStmt, c)));
    case SQLITE_FLOAT: return QVariant(sqlite3_column_double(FStmt, c));
    // A typed null, so isNull() is true while the text reads as empty.
    case SQLITE_NULL: return QVariant(QMetaType(QMetaType::QString));
    case SQLITE_BLOB:
        return QVariant(
            QByteArray(static_cast<const char*>(sqlite3_column_blob(FStmt, c)), sqlite3_column_bytes(FStmt, c)));
    default:
        // The size comes in bytes and is halved to characters: 10 bytes are 5 UTF-16 units.
        return QVariant(QString(reinterpret_cast<const QChar*>(sqlite3_column_text16(FStmt, c)),
                                sqlite3_column_bytes16(FStmt, c) / qsizetype(sizeof(QChar))));
    }
}

// Text cells are returned as views without a copy and nulls as an empty view. Other cells are
// converted through Value into the column's buffer, so that view lasts only until Text converts
// the same column again.
std::string_view TSqlCursor::Text(int c)
{
    if (FPg) {
        const TSqlStorage storage = FPg->Storage(c);
        if (storage == TSqlStorage::Null)
            return {};
        if (storage == TSqlStorage::Text)
            return FPg->Raw(c);
    } else if (FStmt) {
        const int type = sqlite3_column_type(FStmt, c);
        if (type == SQLITE_NULL)
            return {};
        if (type == SQLITE_TEXT)
            return RawText(c);
    }
    // The buffers are sized up front only for SQLite; with the other back ends they grow as
    // columns are asked for.
    if (size_t(c) >= FScratch.size())
        FScratch.resize(size_t(c) + 1);
    QByteArray& scratch = FScratch[size_t(c)];
    scratch = Value(c).toString().toUtf8();
    return {scratch.constData(), size_t(scratch.size())};
}

double TSqlCursor::Number(int c)
{
    if (FPg)
        return FPg->Number(c);
    if (FStmt) {
        switch (sqlite3_column_type(FStmt, c)) {
        case SQLITE_FLOAT: return sqlite3_column_double(FStmt, c);
        case SQLITE_INTEGER: return double(sqlite3_column_int64(FStmt, c));
        case SQLITE_NULL: return 0;
        default: break;
        }
    }
    // Reached by SQLite text and blob cells and by QSqlQuery: the text "12.5" gives 12.5, and text
    // that is no number gives 0.
    return Value(c).toDouble();
}

TDateTime TSqlCursor::Date(int c)
{
    if (FPg)
        return FPg->Date(c);
    // Text dates are parsed straight from SQLite's bytes, sparing a QString; text that does not
    // parse, and the other storage types, go through Value.
    if (FStmt && sqlite3_column_type(FStmt, c) == SQLITE_TEXT) {
        TDateTime d = 0;
        const std::string_view text = RawText(c);
        if (TryParseSqlDateTime(text.data(), qsizetype(text.size()), d))
            return d;
    }
    return QtToDateTime(Value(c));
}

} // namespace zentar::appserver
