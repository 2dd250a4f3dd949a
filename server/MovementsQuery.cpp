#include "MovementsQuery.h"

#include "framework/SqlValues.h"
#include "screen/SentenciaNmIcCrv.h"

#include <QStringList>

#include <algorithm>

namespace zentar::appserver {

namespace {

// The screen's statement, with the session's company (the client never
// chooses it), any columns the caller adds after TIP_CUEN, the last of its
// select list, and any conditions the caller adds after the company's.
QString Select(const QString& extraColumns, const QString& extraConditions = QString())
{
    QStringList lines = SentenciaNmIcCrv();
    const qsizetype from = lines.indexOf(QStringLiteral("FROM NM_NCMOV"));
    lines[std::max<qsizetype>(from, 1) - 1] += extraColumns;
    lines << QStringLiteral("AND (COD_EMPR = :P_COD_EMPR)");
    if (!extraConditions.isEmpty())
        lines << extraConditions;
    return lines.join(QLatin1Char('\n'));
}

// The screen's table and conditions, with the company: what is counted and
// what the list's keys are looked up in.
QString PeriodOfCompany()
{
    QStringList lines = SentenciaNmIcCrv();
    lines.erase(lines.begin(), lines.begin() + std::max<qsizetype>(lines.indexOf(QStringLiteral("FROM NM_NCMOV")), 0));
    lines << QStringLiteral("AND (COD_EMPR = :P_COD_EMPR)");
    return lines.join(QLatin1Char('\n'));
}

const QString kOrder = QStringLiteral("FEC_PROC, COD_TERC, RMT_MOVI");

// An expression's value as the database gives it back exactly when bound
// again: PostgreSQL's own text (a date-time keeps its microseconds, a double
// every digit), SQLite's stored value.
QString Exact(const TDatabase& db, const char* expression)
{
    return db.IsPostgres() ? QStringLiteral("CAST(%1 AS VARCHAR)").arg(QLatin1String(expression))
                           : QLatin1String(expression);
}

// A condition that picks a small part of the period. SQLite without
// statistics takes the period's two bounds for narrower than any equality on
// the date, and would walk the period instead.
QString Narrow(const TDatabase& db, const QString& condition)
{
    return db.IsPostgres() ? condition : QStringLiteral("likelihood(%1, 0.001)").arg(condition);
}

// The processing query on the screen's rows that meet extraConditions, in
// the list's order, with limit after the order.
QString ToProcess(const QString& extraConditions, const QString& limit)
{
    return QStringLiteral("SELECT M.TIP_CONT, M.FEC_PROC, M.CCO_RELA, M.OBS_ERVA, M.COD_CUEN, M.COD_CLAV, "
                          "M.COD_TERC, M.VAL_TRAN, M.TIP_CUEN, M.RMT_MOVI, M.SUB_CUE1, M.SUB_CUE2, "
                          "T.NOM_TERC, T.APE_TERC FROM (")
        + Select(QStringLiteral(", RMT_MOVI, SUB_CUE1, SUB_CUE2"), extraConditions)
        + QStringLiteral(") M LEFT JOIN GN_TERCE T ON T.COD_TERC = M.COD_TERC ORDER BY M.FEC_PROC, M.COD_TERC, "
                         "M.RMT_MOVI ")
        + limit;
}

} // namespace

QString MovementsStatement()
{
    return Select(QString()) + QStringLiteral("\nORDER BY ") + kOrder;
}

TSqlBinds MovementBinds(const TMovementRange& range)
{
    return {{QStringLiteral(":P_FEC_INIC"), SqlDateTimeText(range.FecInic)},
            {QStringLiteral(":P_FEC_FINA"), SqlDateTimeText(range.FecFina)},
            {QStringLiteral(":P_COD_EMPR"), range.Company}};
}

int CountMovements(TDatabase& db, const TMovementRange& range)
{
    QSqlQuery q = ExecNamed(db.Connection(), QStringLiteral("SELECT COUNT(*) ") + PeriodOfCompany(),
                            MovementBinds(range));
    return q.next() ? q.value(0).toInt() : 0;
}

QString MovementsToProcessStatement()
{
    return ToProcess(QString(), QStringLiteral("LIMIT :P_LIMIT OFFSET :P_OFFSET"));
}

TSqlBinds MovementBinds(const TMovementRange& range, int first, int count)
{
    return MovementBinds(range) + TSqlBinds{{QStringLiteral(":P_LIMIT"), count}, {QStringLiteral(":P_OFFSET"), first - 1}};
}

std::optional<TMovementKey> MovementAt(TDatabase& db, const TMovementRange& range, int position, int total)
{
    if (position < 1 || position > total)
        return std::nullopt;
    // The date index answers this alone, walked from the nearer end: the
    // descending order is the ascending one reversed, NULLs included, on
    // both databases. The names keep the order on the columns, not on
    // their text.
    const bool fromEnd = position > total - position + 1;
    TSqlCursor q(db.ReaderConnection(),
                 QStringLiteral("SELECT RMT_MOVI, %1 AS KEY_FEC, %2 AS KEY_TERC ")
                         .arg(Exact(db, "FEC_PROC"), Exact(db, "COD_TERC"))
                     + PeriodOfCompany() + QStringLiteral("\nORDER BY ")
                     + (fromEnd ? QStringLiteral("FEC_PROC DESC, COD_TERC DESC, RMT_MOVI DESC") : kOrder)
                     + QStringLiteral(" LIMIT 1 OFFSET :P_OFFSET"),
                 MovementBinds(range)
                     + TSqlBinds{{QStringLiteral(":P_OFFSET"), fromEnd ? total - position : position - 1}});
    if (!q.Next())
        return std::nullopt;
    return TMovementKey{q.Value(0).toLongLong(), q.Value(1), q.Value(2)};
}

QVector<TBoundStatement> MovementsFromKey(TDatabase& db, const TMovementRange& range, const TMovementKey& key)
{
    const QString limit = QStringLiteral("LIMIT :P_LIMIT");
    const TSqlBinds binds = MovementBinds(range);
    const TSqlBinds date{{QStringLiteral(":P_KEY_FEC"), key.FecProc}};
    const QString keyDate = QStringLiteral("AND (%1)").arg(Narrow(db, QStringLiteral("FEC_PROC = :P_KEY_FEC")));
    // Within a date the rows of a null counterparty come together, before or
    // after all the others as the database sorts NULL; a row value compares
    // only rows whose counterparty is not null.
    const bool nullCodTerc = key.CodTerc.isNull();
    QVector<TBoundStatement> parts;
    if (nullCodTerc)
        parts.push_back(
            {ToProcess(keyDate + QStringLiteral(" AND (COD_TERC IS NULL) AND (RMT_MOVI >= :P_KEY_MOVI)"), limit),
             binds + date + TSqlBinds{{QStringLiteral(":P_KEY_MOVI"), key.RmtMovi}}});
    else
        parts.push_back(
            {ToProcess(keyDate + QStringLiteral(" AND ((COD_TERC, RMT_MOVI) >= (:P_KEY_TERC, :P_KEY_MOVI))"), limit),
             binds + date
                 + TSqlBinds{{QStringLiteral(":P_KEY_TERC"), key.CodTerc},
                             {QStringLiteral(":P_KEY_MOVI"), key.RmtMovi}}});
    const bool nullsFirst = !db.IsPostgres(); // ascending, as each sorts by default
    if (nullCodTerc == nullsFirst)
        parts.push_back({ToProcess(keyDate
                                       + (nullsFirst ? QStringLiteral(" AND (COD_TERC IS NOT NULL)")
                                                     : QStringLiteral(" AND (COD_TERC IS NULL)")),
                                   limit),
                         binds + date});
    // The later dates: the period itself, from the next date with movements
    // on, so that the period's own range is the index's.
    TSqlCursor next(db.ReaderConnection(),
                    QStringLiteral("SELECT %1 FROM NM_NCMOV WHERE (COD_EMPR = :P_COD_EMPR) AND (FEC_PROC > :P_KEY_FEC)")
                        .arg(Exact(db, "MIN(FEC_PROC)")),
                    {{QStringLiteral(":P_COD_EMPR"), range.Company}, {QStringLiteral(":P_KEY_FEC"), key.FecProc}});
    if (next.Next() && !next.Value(0).isNull()) {
        TSqlBinds later = binds;
        for (auto& b : later)
            if (b.first == QLatin1String(":P_FEC_INIC"))
                b.second = next.Value(0);
        parts.push_back({ToProcess(QString(), limit), later});
    }
    return parts;
}

} // namespace zentar::appserver
