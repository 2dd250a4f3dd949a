#include "PgCursor.h"

#include "framework/SqlValues.h"
#include "platform/CivilCalendar.h"
#include "platform/SysUtils.h"

#include <QCoreApplication>
#include <QSqlDriver>

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace zentar::appserver {

namespace {

std::atomic<TPgReads> gReads{TPgReads::Libpq};

// The type numbers Qt's driver knows, as it numbers them (its "oid" is in
// fact void's number: the oid type reads as text).
constexpr unsigned kBoolOid = 16, kByteaOid = 17, kInt8Oid = 20, kInt2Oid = 21, kInt4Oid = 23, kRegProcOid = 24,
                   kXidOid = 28, kCidOid = 29, kFloat4Oid = 700, kFloat8Oid = 701, kAbsTimeOid = 702, kRelTimeOid = 703,
                   kDateOid = 1082, kTimeOid = 1083, kTimestampOid = 1114, kTimestampTzOid = 1184, kTimeTzOid = 1266,
                   kNumericOid = 1700, kQtOidOid = 2278;

bool IsAlnum(QChar ch)
{
    const char16_t u = ch.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

// A number as Qt's driver reads a numeric or floating-point cell; false
// where it gives an invalid variant (a numeric out of the double's range).
bool ParseDouble(const char* text, size_t size, double& result)
{
    if (qstricmp(text, "NaN") == 0) {
        result = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (qstricmp(text, "Infinity") == 0 || qstricmp(text, "-Infinity") == 0) {
        result = text[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    const auto [end, ec] = std::from_chars(text, text + size, result);
    return ec == std::errc() && end == text + size;
}

// The variant type Qt gives a column of this kind (its nulls carry it too).
QMetaType QtType(int kind)
{
    static const int types[] = {QMetaType::Bool,      QMetaType::Int,        QMetaType::LongLong,
                                QMetaType::Double,    QMetaType::QDate,      QMetaType::QTime,
                                QMetaType::QDateTime, QMetaType::QByteArray, QMetaType::QString};
    return QMetaType(types[kind]);
}

QString DriverText(const char* what)
{
    return QStringLiteral("QPSQL: ") + QCoreApplication::translate("QPSQLResult", what);
}

// What Qt's driver puts in its error: the connection's message, the
// statement's SQLSTATE in brackets when there is a result, then its own words.
QString ErrorText(PGconn* conn, const PGresult* r, const char* what)
{
    QString text = QString::fromUtf8(PQerrorMessage(conn));
    if (r)
        text += QStringLiteral("(%1)").arg(QString::fromLatin1(PQresultErrorField(r, PG_DIAG_SQLSTATE)));
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char(' ');
    return QStringLiteral("Error de base de datos: %1").arg(text + DriverText(what));
}

// A number's text as PostgreSQL reads what Qt's driver writes for it, a
// constant (QVariant's shortest text, or 'NaN' and 'Infinity' quoted)
// converted to the parameter's type. False for a type the constant would
// become other than by its value (text, for one) and for a value the
// conversion refuses (Qt's error then names the constant, not the text).
bool NumberText(double d, Oid type, QByteArray& text)
{
    const bool finite = std::isfinite(d);
    switch (type) {
    case kFloat4Oid:
        if (finite && d != 0 && !(std::fabs(d) >= 1e-37 && std::fabs(d) <= 3.4e38))
            return false;
        [[fallthrough]];
    case kFloat8Oid:
    case kNumericOid:
        if (!finite)
            text = std::isnan(d) ? "NaN" : d < 0 ? "-Infinity" : "Infinity";
        else // a constant has no negative zero
            text = d == 0 ? QByteArray("0") : QVariant(d).toString().toLatin1();
        return true;
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid: {
        // Rounded half away from zero.
        const double r = std::round(d);
        const double limit = type == kInt2Oid ? 32768.0 : type == kInt4Oid ? 2147483648.0 : 9223372036854775808.0;
        if (!(r >= -limit && r < limit))
            return false;
        text = QByteArray::number(qlonglong(r));
        return true;
    }
    default: return false;
    }
}

int Digits(std::string_view s, size_t at, size_t count)
{
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return -1;
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

} // namespace

// How Qt's driver reads each type; anything else is text.
TPgCursor::TKind TPgCursor::KindOf(unsigned type)
{
    switch (type) {
    case kBoolOid: return TKind::Bool;
    case kInt8Oid: return TKind::Int8;
    case kInt2Oid:
    case kInt4Oid:
    case kQtOidOid:
    case kRegProcOid:
    case kXidOid:
    case kCidOid: return TKind::Int;
    case kNumericOid:
    case kFloat4Oid:
    case kFloat8Oid: return TKind::Double;
    case kAbsTimeOid:
    case kRelTimeOid:
    case kDateOid: return TKind::Date;
    case kTimeOid:
    case kTimeTzOid: return TKind::Time;
    case kTimestampOid:
    case kTimestampTzOid: return TKind::DateTime;
    case kByteaOid: return TKind::Bytes;
    default: return TKind::Text;
    }
}

void SetPgReads(TPgReads reads)
{
    gReads = reads;
}

TPgReads PgReads()
{
    return gReads.load();
}

// Qt's two passes in one (its named placeholders to "?", its "?" to "$n"),
// both outside '…', "…" and `…`; a "?" of the statement's own leaves it to Qt.
std::optional<TPgStatement> PgStatement(const QString& sql)
{
    TPgStatement st;
    QString out;
    out.reserve(sql.size() + 16);
    QChar closing;
    const qsizetype n = sql.size();
    for (qsizetype i = 0; i < n;) {
        const QChar ch = sql.at(i);
        if (!closing.isNull()) {
            if (ch == closing)
                closing = QChar();
            out += ch;
            ++i;
        } else if (ch == QLatin1Char(':') && (i == 0 || sql.at(i - 1) != QLatin1Char(':')) && i + 1 < n
                   && IsAlnum(sql.at(i + 1))) {
            qsizetype end = i + 2;
            while (end < n && IsAlnum(sql.at(end)))
                ++end;
            st.Holders << sql.mid(i, end - i);
            out += QLatin1Char('$') + QString::number(st.Holders.size());
            i = end;
        } else if (ch == QLatin1Char('?')) {
            return std::nullopt;
        } else {
            if (ch == QLatin1Char('\'') || ch == QLatin1Char('"') || ch == QLatin1Char('`'))
                closing = ch;
            out += ch;
            ++i;
        }
    }
    st.Sql = out.toUtf8();
    return st;
}

// As Qt reads it: QDateTime::fromString(text, Qt::ISODate) takes every digit
// of the fraction, rounds it to the millisecond and carries a rounding up
// into the seconds and on to the next day; QtToDateTime then counts days
// from 30 December 1899 and adds the time of day as a fraction (subtracts it
// before day 0).
bool TryParsePgTimestamp(std::string_view s, TDateTime& result)
{
    if (s.size() < 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':')
        return false;
    const int y = Digits(s, 0, 4), mo = Digits(s, 5, 2), d = Digits(s, 8, 2);
    const int h = Digits(s, 11, 2), mi = Digits(s, 14, 2), sec = Digits(s, 17, 2);
    if (y < 1 || d < 1 || d > DaysInMonth(y, mo) || h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 || sec > 59)
        return false;
    int msec = 0;
    if (s.size() > 19) {
        const size_t digits = s.size() - 20;
        if (s[19] != '.' || digits < 1 || digits > 9)
            return false;
        const int frac = Digits(s, 20, digits);
        if (frac < 0)
            return false;
        const double fraction = double(qulonglong(frac)) * std::pow(0.1, double(digits));
        msec = int(1000 * fraction + 0.5);
    }
    int64_t days = DaysFromCivil(y, mo, d) - UnixDateDelta;
    int64_t ms = ((int64_t(h) * 60 + mi) * 60 + sec) * 1000 + msec;
    if (ms == 86400000) {
        ++days;
        ms = 0;
    }
    const double frac = int(ms) / 86400000.0;
    result = days >= 0 ? double(days) + frac : double(days) - frac;
    return true;
}

// The value as Qt's driver binds it; false for a kind bound here differently
// from Qt (the statement then goes through Qt SQL).
bool TPgCursor::ValueOf(const QVariant& v, TValue& value)
{
    value = {};
    if (v.isNull())
        return true;
    switch (v.metaType().id()) {
    case QMetaType::QString: {
        const QString s = v.toString();
        if (s.isNull())
            return true; // Qt binds a null text as NULL
        if (s.contains(QChar(0)))
            return false;
        value.Null = false;
        value.Text = s.toUtf8();
        return true;
    }
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        value.Null = false;
        value.Text = v.toString().toUtf8();
        return true;
    case QMetaType::Double:
        value.Null = false;
        value.Number = v.toDouble();
        return true;
    default: return false;
    }
}

std::unique_ptr<TPgCursor> TPgCursor::Open(pg_conn* conn, const QString& sql, const TSqlBinds& binds)
{
    if (!conn || PgReads() != TPgReads::Libpq)
        return nullptr;
    const auto statement = PgStatement(sql);
    if (!statement)
        return nullptr;
    // A placeholder given no value is bound as NULL, as Qt binds it.
    std::vector<TValue> values(size_t(statement->Holders.size()));
    for (const auto& [name, v] : binds) {
        TValue value;
        if (!ValueOf(v, value))
            return nullptr;
        for (qsizetype i = 0; i < statement->Holders.size(); ++i)
            if (statement->Holders[i] == name)
                values[size_t(i)] = value;
    }
    std::unique_ptr<TPgCursor> cursor(new TPgCursor(conn));
    if (!cursor->Start(*statement, values))
        return nullptr;
    return cursor;
}

bool TPgCursor::Start(const TPgStatement& statement, std::vector<TValue>& values)
{
    // A result another statement left unread goes, as Qt's driver drops it.
    while (PGresult* r = PQgetResult(FConn))
        PQclear(r);
    // Parsed first, as Qt prepares before it executes: a statement that
    // cannot run fails with Qt's words for it.
    PGresult* prepared = PQprepare(FConn, "", statement.Sql.constData(), int(values.size()), nullptr);
    if (PQresultStatus(prepared) != PGRES_COMMAND_OK) {
        const QString text = ErrorText(FConn, prepared, "Unable to prepare statement");
        PQclear(prepared);
        throw Exception(text);
    }
    PQclear(prepared);
    if (std::any_of(values.begin(), values.end(), [](const TValue& v) { return v.Number.has_value(); })) {
        PGresult* described = PQdescribePrepared(FConn, "");
        if (PQresultStatus(described) != PGRES_COMMAND_OK) {
            const QString text = ErrorText(FConn, described, "Unable to prepare statement");
            PQclear(described);
            throw Exception(text);
        }
        bool sendable = true;
        for (size_t i = 0; i < values.size() && sendable; ++i)
            if (values[i].Number)
                sendable = NumberText(*values[i].Number, PQparamtype(described, int(i)), values[i].Text);
        PQclear(described);
        if (!sendable)
            return false;
    }
    std::vector<const char*> params;
    params.reserve(values.size());
    for (const TValue& v : values)
        params.push_back(v.Null ? nullptr : v.Text.constData());
    FCancelable = PQtransactionStatus(FConn) == PQTRANS_IDLE;
    if (!PQsendQueryPrepared(FConn, "", int(params.size()), params.data(), nullptr, nullptr, 0))
        throw Exception(ErrorText(FConn, nullptr, "Unable to send query"));
    FOpen = true;
    // One row at a time: a result never sits whole in memory.
    PQsetSingleRowMode(FConn);
    // Qt reads the first answer while running the statement.
    PGresult* first = PQgetResult(FConn);
    if (first)
        Columns(first);
    Take(first);
    FFirst = true;
    return true;
}

TPgCursor::~TPgCursor()
{
    if (FRow)
        PQclear(FRow);
    if (FOpen)
        Drain(FCancelable);
}

void TPgCursor::Columns(const pg_result* r)
{
    const int n = PQnfields(r);
    FKinds.resize(size_t(n));
    FTypes.resize(size_t(n));
    for (int c = 0; c < n; ++c) {
        FTypes[size_t(c)] = PQftype(r, c);
        FKinds[size_t(c)] = KindOf(FTypes[size_t(c)]);
    }
}

bool TPgCursor::SameColumns(const pg_result* r) const
{
    if (PQnfields(r) != int(FTypes.size()))
        return false;
    for (int c = 0; c < int(FTypes.size()); ++c)
        if (PQftype(r, c) != FTypes[size_t(c)])
            return false;
    return true;
}

// Until PQgetResult says the statement is over. Cancelled first when asked:
// the rows not read are not sent. A cancellation that arrives after the
// statement ended is dropped by the server.
void TPgCursor::Drain(bool cancel) noexcept
{
    if (cancel) {
        if (PGcancel* c = PQgetCancel(FConn)) {
            char error[256];
            PQcancel(c, error, sizeof error);
            PQfreeCancel(c);
        }
    }
    while (PGresult* r = PQgetResult(FConn))
        PQclear(r);
    FOpen = false;
}

void TPgCursor::Fail(pg_result* r, const char* what)
{
    const QString text = ErrorText(FConn, r, what);
    PQclear(r);
    Drain(false);
    throw Exception(text);
}

// The next answer of the statement: true with rows to read, false when it
// ended; raises on an error.
bool TPgCursor::Take(pg_result* r)
{
    FAt = 0;
    if (!r) {
        // Another statement on the connection read this one's answers.
        FOpen = false;
        throw Exception(ErrorText(FConn, nullptr, "Unable to get result"));
    }
    const bool first = FServed < 0;
    switch (PQresultStatus(r)) {
    case PGRES_SINGLE_TUPLE:
        if (!SameColumns(r))
            Fail(r, "Unable to get result");
        FServed = std::max<int64_t>(FServed, 0) + 1;
        FRow = r;
        return true;
    case PGRES_TUPLES_OK:
    case PGRES_COMMAND_OK: {
        // The statement's own end counts the rows it sent; another
        // statement's end (its answers read after another reader took
        // these) does not match them.
        const int64_t rows = PQntuples(r);
        const int64_t served = std::max<int64_t>(FServed, 0) + rows;
        if (!first
            && (!SameColumns(r) || PQresultStatus(r) != PGRES_TUPLES_OK
                || std::strtoll(PQcmdTuples(r), nullptr, 10) != served))
            Fail(r, "Unable to get result");
        Drain(false);
        FServed = served;
        if (rows > 0) { // not in single-row mode: the rows came whole
            FRow = r;
            return true;
        }
        PQclear(r);
        return false;
    }
    default:
        // Qt's driver runs a statement to its end before it gives the first
        // row, so its errors are all the statement's: worded so here too.
        Fail(r, "Unable to create query");
    }
}

bool TPgCursor::Next()
{
    if (FFirst) {
        FFirst = false;
        return FRow != nullptr;
    }
    if (FRow && FAt + 1 < PQntuples(FRow)) {
        ++FAt;
        return true;
    }
    if (FRow) {
        PQclear(FRow);
        FRow = nullptr;
    }
    if (!FOpen)
        return false;
    return Take(PQgetResult(FConn));
}

bool TPgCursor::IsNull(int c) const
{
    return PQgetisnull(FRow, FAt, c) != 0;
}

std::string_view TPgCursor::Raw(int c) const
{
    return {PQgetvalue(FRow, FAt, c), size_t(PQgetlength(FRow, FAt, c))};
}

TSqlStorage TPgCursor::Storage(int c) const
{
    if (IsNull(c))
        return TSqlStorage::Null;
    switch (FKinds[size_t(c)]) {
    case TKind::Int:
        return FTypes[size_t(c)] == kInt2Oid || FTypes[size_t(c)] == kInt4Oid ? TSqlStorage::Integer
                                                                              : TSqlStorage::Other;
    case TKind::Int8: return TSqlStorage::Integer;
    case TKind::Double: {
        double d = 0;
        const std::string_view text = Raw(c);
        return ParseDouble(text.data(), text.size(), d) ? TSqlStorage::Float : TSqlStorage::Other;
    }
    case TKind::Text: return TSqlStorage::Text;
    case TKind::Bytes: return TSqlStorage::Blob;
    default: return TSqlStorage::Other;
    }
}

int64_t TPgCursor::Integer(int c) const
{
    const std::string_view text = Raw(c);
    int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

double TPgCursor::Float(int c) const
{
    const std::string_view text = Raw(c);
    double value = 0;
    ParseDouble(text.data(), text.size(), value);
    return value;
}

// As QPSQLResult::data reads the cell.
QVariant TPgCursor::Value(int c) const
{
    const TKind kind = FKinds[size_t(c)];
    if (IsNull(c))
        return QVariant(QtType(int(kind)));
    const char* val = PQgetvalue(FRow, FAt, c);
    const int size = PQgetlength(FRow, FAt, c);
    switch (kind) {
    case TKind::Bool: return QVariant(bool(val[0] == 't'));
    case TKind::Int: return QVariant(atoi(val));
    case TKind::Int8:
        if (val[0] == '-')
            return QVariant(QByteArray::fromRawData(val, size).toLongLong());
        return QVariant(QByteArray::fromRawData(val, size).toULongLong());
    case TKind::Double: {
        double d = 0;
        return ParseDouble(val, size_t(size), d) ? QVariant(d) : QVariant();
    }
    case TKind::Date: return QVariant(QDate::fromString(QString::fromLatin1(val, size), Qt::ISODate));
    case TKind::Time: return QVariant(QTime::fromString(QString::fromLatin1(val, size), Qt::ISODate));
    case TKind::DateTime:
        return QVariant(QDateTime::fromString(QString::fromLatin1(val, size), Qt::ISODate).toLocalTime());
    case TKind::Bytes: {
        size_t length = 0;
        unsigned char* data = PQunescapeBytea(reinterpret_cast<const unsigned char*>(val), &length);
        QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(length));
        PQfreemem(data);
        return QVariant(bytes);
    }
    case TKind::Text: break;
    }
    return QVariant(QString::fromUtf8(val, size));
}

double TPgCursor::Number(int c) const
{
    if (IsNull(c))
        return 0;
    switch (FKinds[size_t(c)]) {
    case TKind::Int8: return double(Integer(c));
    case TKind::Double: {
        // A number Qt reads as an invalid variant is 0.
        double d = 0;
        const std::string_view text = Raw(c);
        return ParseDouble(text.data(), text.size(), d) ? d : 0;
    }
    default: return Storage(c) == TSqlStorage::Integer ? double(Integer(c)) : Value(c).toDouble();
    }
}

TDateTime TPgCursor::Date(int c) const
{
    if (IsNull(c))
        return 0;
    TDateTime d = 0;
    if (FKinds[size_t(c)] == TKind::DateTime && TryParsePgTimestamp(Raw(c), d))
        return d;
    return QtToDateTime(Value(c));
}

} // namespace zentar::appserver
