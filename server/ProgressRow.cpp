/*
 * Writes a share's GN_RGPRO row. InsertProgressRow creates it, and TProgressRowWriter::Write then
 * updates it by the same five key columns. The insert has to come first, since an update that
 * matches no row stores nothing.
 */
#include "ProgressRow.h"

#include "framework/SqlValues.h"

namespace zentar::appserver {

void InsertProgressRow(TDatabase& db, const TProgressKey& key, const TProgressValues& v)
{
    QSqlDatabase connection = db.Connection();
    // The delete and the insert are committed together, so replacing an earlier row is one step.
    TTransaction trx(connection);
    ExecOn(connection, QStringLiteral("DELETE FROM GN_RGPRO WHERE COD_EMPR = ? AND RMT_IPRO = ? AND COD_USUA = ? AND "
                                      "COD_PROG = ? AND RMT_THRD = ?"),
           {key.Company, key.Session, key.User, key.Program, key.Thread});
    // The total is stored only here; later updates leave NUM_RGPR as it is.
    ExecOn(connection, QStringLiteral("INSERT INTO GN_RGPRO (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, RMT_THRD, "
                                      "COD_EMPL, NOM_EMPL, NUM_RGPR, DES_RGPR, NRO_REGI, ACT_USUA, ACT_HORA, ACT_ESTA) "
                                      "VALUES (?, ?, ?, ?, ?, 0, '', ?, ?, 0, ?, ?, 'A')"),
           {key.Company, key.Session, key.User, key.Program, key.Thread, v.Total, v.Description, key.User,
            SqlDateTimeText(v.ActHora)});
    trx.Commit();
}

void TProgressRowWriter::Write(const TProgressKey& key, const TProgressValues& v)
{
    // Prepared on the first call with the connection obtained then, and reused afterwards.
    if (!FUpdate)
        FUpdate = PrepareOn(FDb.Connection(),
                            QStringLiteral("UPDATE GN_RGPRO SET COD_EMPL = ?, NOM_EMPL = ?, NRO_REGI = ?, DES_RGPR = ?, "
                                           "ACT_HORA = ? WHERE COD_EMPR = ? AND RMT_IPRO = ? AND COD_USUA = ? AND "
                                           "COD_PROG = ? AND RMT_THRD = ?"));
    // Bound by position: the five new values first, then the key in the order of the WHERE clause.
    ExecPrepared(*FUpdate, {v.CodEmpl, v.NomEmpl, v.Done, v.Description, SqlDateTimeText(v.ActHora), key.Company,
                            key.Session, key.User, key.Program, key.Thread});
}

} // namespace zentar::appserver
