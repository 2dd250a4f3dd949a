/*
 * Carries out a delete that a client asks for as SQL text, through checks that end at the first
 * failure: number and type of the inputs, the text, the two numbers, and whether the values belong
 * to the session. The text is compared without white space or case against a fixed list, and the
 * list's own copy is what gets prepared. The database is not touched until all checks have passed.
 * A refusal or a database error returns 1 with the reason in error and 0 in output.
 */
#include "CleanupStatements.h"

#include "genlib/UGnLibre.h"
#include "platform/SysUtils.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVector>

#include <cmath>
#include <limits>

namespace zentar::appserver {

namespace {

// Letters and symbols only, upper case: what is left when layout is ignored.
QString Shape(const QString& sql)
{
    // "delete  from t" and "DELETE FROM T" both give "DELETEFROMT". Blanks and case inside quoted
    // text are lost too, so the result is fit for comparison only, not for running.
    QString out;
    out.reserve(sql.size());
    for (const QChar c : sql)
        if (!c.isSpace())
            out += c.toUpper();
    return out;
}

// An added statement must also use the three parameter names that RunCleanupStatement binds for
// all of them; only the session's parameter varies.
const QVector<TCleanupStatement>& Statements()
{
    // The library's own texts: what it sends is what is accepted.
    static const QVector<TCleanupStatement> list = {
        {QStringLiteral("GN_DLOGE"), TDtmGnLibre::TextoBorrarDetalleLog(), QStringLiteral(":PIN_RMT_LOGP")},
        {QStringLiteral("GN_LOGPR"), TDtmGnLibre::TextoBorrarLog(), QStringLiteral(":PIN_RMT_LOGP")},
        {QStringLiteral("GN_RGPRO"), TDtmGnLibre::TextoBorrarRegistroProc(), QStringLiteral(":PIN_RMT_IPRO")},
    };
    return list;
}

} // namespace

// The pointer leads into the static list, so it stays valid and the caller must not delete it.
const TCleanupStatement* MatchCleanupStatement(const QString& sql)
{
    const QString shape = Shape(sql);
    for (const TCleanupStatement& s : Statements())
        if (Shape(s.Sql) == shape)
            return &s;
    return nullptr;
}

namespace {

bool ScalarInt(const Variant& v, int32_t& out)
{
    if (VarIsArray(v) || VarIsEmpty(v) || VarIsNull(v))
        return false;
    try {
        const double d = v.ToDouble();
        // Takes 7.0 but refuses 7.5, 2147483648 and NaN, which differs even from itself. The range
        // is tested before the cast because converting a double outside it is undefined.
        if (d != std::floor(d) || d < std::numeric_limits<int32_t>::min() || d > std::numeric_limits<int32_t>::max())
            return false;
        out = int32_t(d);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

} // namespace

int RunCleanupStatement(TDatabase& db, const TSessionInfo& session, const QVector<Variant>& input, Variant& output,
                        QString& error)
{
    output = Variant(int32_t(0));
    if (input.size() != 5 || !input[0].IsString()) {
        error = QStringLiteral("EjecutarSQL: se espera la sentencia y sus cuatro valores");
        return 1;
    }
    const TCleanupStatement* statement = MatchCleanupStatement(input[0].RawString());
    if (!statement) {
        error = QStringLiteral("EjecutarSQL: sentencia no permitida");
        return 1;
    }
    int32_t company = 0;
    int32_t sessionId = 0;
    if (!ScalarInt(input[1], company) || !ScalarInt(input[2], sessionId) || !input[3].IsString()
        || !input[4].IsString()) {
        error = QStringLiteral("EjecutarSQL: valores no válidos para la sentencia");
        return 1;
    }
    // The user is compared without outer blanks or case, so " ana " matches a session of "Ana".
    if (company != session.Company || sessionId != session.Id
        || UpperCase(Trim(input[3].RawString())) != UpperCase(session.User)) {
        error = QStringLiteral("EjecutarSQL: solo puede borrar los registros de su propia sesión y empresa");
        return 1;
    }
    try {
        // Opening the connection can raise as well, so it stands inside the try and ends up in
        // error.
        QSqlQuery query(db.Connection());
        if (!query.prepare(statement->Sql))
            throw Exception(query.lastError().text());
        query.bindValue(QStringLiteral(":PSM_COD_EMPR"), company);
        query.bindValue(statement->SessionParam, sessionId);
        query.bindValue(QStringLiteral(":PST_COD_USUA"), input[3].RawString());
        query.bindValue(QStringLiteral(":PST_COD_PROG"), input[4].RawString());
        if (!query.exec())
            throw Exception(query.lastError().databaseText());
        // Deleting no rows is still a success, with 0 in output.
        output = Variant(int32_t(query.numRowsAffected()));
        error.clear();
        return 0;
    } catch (const Exception& e) {
        error = QStringLiteral("EjecutarSQL: %1").arg(e.Message());
        return 1;
    }
}

} // namespace zentar::appserver
