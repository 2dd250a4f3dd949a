#include "MovementCursor.h"

#include "framework/SqlValues.h"

#include <QSqlDriver>

#include <sqlite3.h>

namespace zentar::appserver {

namespace {

sqlite3* SqliteHandle(const QSqlDatabase& connection)
{
    const QVariant handle = connection.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.data());
}

[[noreturn]] void Fail(sqlite3* db)
{
    throw Exception(QStringLiteral("Error de base de datos: %1").arg(QString::fromUtf8(sqlite3_errmsg(db))));
}

} // namespace

TMovementCursor::TMovementCursor(TDatabase& db, const TMovementRange& range, int first, int count)
{
    // A second connection: progress and log statements run while this one is read.
    const QSqlDatabase connection = db.ReaderConnection();
    sqlite3* handle = db.IsPostgres() ? nullptr : SqliteHandle(connection);
    if (!handle) {
        FQuery.emplace(OpenMovementsToProcess(db, range, first, count));
        return;
    }
    const QByteArray sql = MovementsToProcessStatement().toUtf8();
    if (sqlite3_prepare_v2(handle, sql.constData(), int(sql.size()), &FStmt, nullptr) != SQLITE_OK)
        Fail(handle);
    const auto index = [&](const char* name) { return sqlite3_bind_parameter_index(FStmt, name); };
    const QByteArray fecInic = SqlDateTimeText(range.FecInic).toLatin1();
    const QByteArray fecFina = SqlDateTimeText(range.FecFina).toLatin1();
    if (sqlite3_bind_text(FStmt, index(":P_FEC_INIC"), fecInic.constData(), int(fecInic.size()), SQLITE_TRANSIENT)
            != SQLITE_OK
        || sqlite3_bind_text(FStmt, index(":P_FEC_FINA"), fecFina.constData(), int(fecFina.size()), SQLITE_TRANSIENT)
            != SQLITE_OK
        || sqlite3_bind_int(FStmt, index(":P_COD_EMPR"), range.Company) != SQLITE_OK
        || sqlite3_bind_int(FStmt, index(":P_LIMIT"), count) != SQLITE_OK
        || sqlite3_bind_int(FStmt, index(":P_OFFSET"), first - 1) != SQLITE_OK) {
        sqlite3_finalize(FStmt);
        FStmt = nullptr;
        Fail(handle);
    }
}

TMovementCursor::~TMovementCursor()
{
    if (FStmt)
        sqlite3_finalize(FStmt);
}

bool TMovementCursor::Next()
{
    if (!FStmt)
        return FQuery->next();
    const int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        Fail(sqlite3_db_handle(FStmt));
    return false;
}

QVariant TMovementCursor::Value(TMovementColumn c)
{
    if (!FStmt)
        return FQuery->value(c);
    // As Qt's SQLite driver reads a cell.
    switch (sqlite3_column_type(FStmt, c)) {
    case SQLITE_INTEGER: return QVariant(qlonglong(sqlite3_column_int64(FStmt, c)));
    case SQLITE_FLOAT: return QVariant(sqlite3_column_double(FStmt, c));
    case SQLITE_NULL: return QVariant(QMetaType(QMetaType::QString));
    case SQLITE_BLOB:
        return QVariant(QByteArray(static_cast<const char*>(sqlite3_column_blob(FStmt, c)),
                                   sqlite3_column_bytes(FStmt, c)));
    default:
        return QVariant(QString(reinterpret_cast<const QChar*>(sqlite3_column_text16(FStmt, c)),
                                sqlite3_column_bytes16(FStmt, c) / qsizetype(sizeof(QChar))));
    }
}

std::string_view TMovementCursor::Text(TMovementColumn c)
{
    if (FStmt) {
        const int type = sqlite3_column_type(FStmt, c);
        if (type == SQLITE_NULL)
            return {};
        if (type == SQLITE_TEXT) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, c));
            return {text, size_t(sqlite3_column_bytes(FStmt, c))};
        }
    }
    FScratch[c] = Value(c).toString().toUtf8();
    return {FScratch[c].constData(), size_t(FScratch[c].size())};
}

double TMovementCursor::Number(TMovementColumn c)
{
    if (FStmt) {
        switch (sqlite3_column_type(FStmt, c)) {
        case SQLITE_FLOAT: return sqlite3_column_double(FStmt, c);
        case SQLITE_INTEGER: return double(sqlite3_column_int64(FStmt, c));
        case SQLITE_NULL: return 0;
        default: break;
        }
    }
    return Value(c).toDouble();
}

TDateTime TMovementCursor::Date(TMovementColumn c)
{
    if (FStmt && sqlite3_column_type(FStmt, c) == SQLITE_TEXT) {
        TDateTime d = 0;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, c));
        if (TryParseSqlDateTime(text, sqlite3_column_bytes(FStmt, c), d))
            return d;
    }
    return QtToDateTime(Value(c));
}

} // namespace zentar::appserver
