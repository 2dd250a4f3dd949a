#include "MovementsQuery.h"

#include "framework/SqlValues.h"
#include "screen/SentenciaNmIcCrv.h"

#include <QStringList>

#include <algorithm>

namespace zentar::appserver {

namespace {

// The screen's statement, with the session's company (the client never
// chooses it) and any columns the caller adds after TIP_CUEN, the last of
// its select list.
QString Select(const QString& extraColumns)
{
    QStringList lines = SentenciaNmIcCrv();
    const qsizetype from = lines.indexOf(QStringLiteral("FROM NM_NCMOV"));
    lines[std::max<qsizetype>(from, 1) - 1] += extraColumns;
    lines << QStringLiteral("AND (COD_EMPR = :P_COD_EMPR)");
    return lines.join(QLatin1Char('\n'));
}

const QString kOrder = QStringLiteral("FEC_PROC, COD_TERC, RMT_MOVI");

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
    QSqlQuery q = ExecNamed(db.Connection(),
                            QStringLiteral("SELECT COUNT(*) FROM NM_NCMOV WHERE (FEC_PROC >= :P_FEC_INIC) AND "
                                           "(FEC_PROC <= :P_FEC_FINA) AND (COD_EMPR = :P_COD_EMPR)"),
                            MovementBinds(range));
    return q.next() ? q.value(0).toInt() : 0;
}

QString MovementsToProcessStatement()
{
    return QStringLiteral("SELECT M.TIP_CONT, M.FEC_PROC, M.CCO_RELA, M.OBS_ERVA, M.COD_CUEN, M.COD_CLAV, "
                          "M.COD_TERC, M.VAL_TRAN, M.TIP_CUEN, M.RMT_MOVI, M.SUB_CUE1, M.SUB_CUE2, "
                          "T.NOM_TERC, T.APE_TERC FROM (")
        + Select(QStringLiteral(", RMT_MOVI, SUB_CUE1, SUB_CUE2"))
        + QStringLiteral(") M LEFT JOIN GN_TERCE T ON T.COD_TERC = M.COD_TERC ORDER BY M.FEC_PROC, M.COD_TERC, "
                         "M.RMT_MOVI LIMIT :P_LIMIT OFFSET :P_OFFSET");
}

TSqlBinds MovementBinds(const TMovementRange& range, int first, int count)
{
    return MovementBinds(range) + TSqlBinds{{QStringLiteral(":P_LIMIT"), count}, {QStringLiteral(":P_OFFSET"), first - 1}};
}

} // namespace zentar::appserver
