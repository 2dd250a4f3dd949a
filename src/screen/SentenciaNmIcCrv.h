// The statement of the movements query QryNmIcCrv, line by line. The
// application server's provider "DtsPNmIcCrv" builds its own statement on
// these lines, so what the screen lists and what the server selects are
// one text.
#pragma once

#include <QString>
#include <QStringList>

inline const QStringList& SentenciaNmIcCrv()
{
    static const QStringList lineas = {
        QStringLiteral("SELECT TIP_CONT, FEC_PROC, CCO_RELA, OBS_ERVA,"),
        QStringLiteral("COD_CUEN, COD_CLAV, COD_TERC, VAL_TRAN,"),
        QStringLiteral("CASE WHEN SUB_CUE2<>'.' AND SUB_CUE2<>'0' AND SUB_CUE1<>'.' AND SUB_CUE1<>'0' THEN 'ERR'"),
        QStringLiteral("WHEN SUB_CUE1<>'.' AND SUB_CUE1<>'0' THEN SUB_CUE1"),
        QStringLiteral("WHEN SUB_CUE2<>'.' AND SUB_CUE2<>'0' THEN SUB_CUE2"),
        QStringLiteral("ELSE 'OL' END TIP_CUEN"),
        QStringLiteral("FROM NM_NCMOV"),
        QStringLiteral("WHERE (FEC_PROC >= :P_FEC_INIC) AND"),
        QStringLiteral("(FEC_PROC <= :P_FEC_FINA)"),
    };
    return lineas;
}
