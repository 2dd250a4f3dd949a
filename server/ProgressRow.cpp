#include "ProgressRow.h"

#include "SqlValues.h"

namespace zentar::appserver {

void TProgressRow::Start(int total, const QString& description)
{
    FTotal = total;
    QSqlDatabase db = FDb.Connection();
    TTransaction trx(db);
    ExecOn(db, QStringLiteral("DELETE FROM GN_RGPRO WHERE COD_EMPR = ? AND RMT_IPRO = ? AND COD_USUA = ? AND "
                              "COD_PROG = ? AND RMT_THRD = ?"),
           {FKey.Company, FKey.Session, FKey.User, FKey.Program, FKey.Thread});
    ExecOn(db, QStringLiteral("INSERT INTO GN_RGPRO (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, RMT_THRD, COD_EMPL, "
                              "NOM_EMPL, NUM_RGPR, DES_RGPR, NRO_REGI, ACT_USUA, ACT_HORA, ACT_ESTA) "
                              "VALUES (?, ?, ?, ?, ?, 0, '', ?, ?, 0, ?, ?, 'A')"),
           {FKey.Company, FKey.Session, FKey.User, FKey.Program, FKey.Thread, total, description.left(250), FKey.User,
            SqlDateTime(Now())});
    trx.Commit();
}

void TProgressRow::Update(double codEmpl, const QString& nomEmpl, int done, const QString& description)
{
    if (!FUpdate)
        FUpdate = PrepareOn(FDb.Connection(),
                            QStringLiteral("UPDATE GN_RGPRO SET COD_EMPL = ?, NOM_EMPL = ?, NRO_REGI = ?, DES_RGPR = ?, "
                                           "ACT_HORA = ? WHERE COD_EMPR = ? AND RMT_IPRO = ? AND COD_USUA = ? AND "
                                           "COD_PROG = ? AND RMT_THRD = ?"));
    ExecPrepared(*FUpdate, {codEmpl, nomEmpl.left(121), done, description.left(250), SqlDateTime(Now()), FKey.Company,
                            FKey.Session, FKey.User, FKey.Program, FKey.Thread});
}

} // namespace zentar::appserver
