// The accounting movements of a date range, in the one stable order that the
// provider "DtsPNmIcCrv" lists them and "Procesar" numbers them.
#pragma once

#include "Database.h"
#include "platform/SysUtils.h"

#include <QSqlQuery>
#include <QString>
#include <QVariant>

namespace zentar::appserver {

struct TMovementRange {
    TDateTime FecInic = 0;
    TDateTime FecFina = 0;
    int Company = 0;
};

// The provider's statement: the nine listed fields, the session's company,
// ordered by date, counterparty and movement number.
QString MovementsStatement();
QSqlQuery OpenMovementsList(TDatabase& db, const TMovementRange& range);

// Columns of the processing query, in order.
enum TMovementColumn {
    mcTipCont, mcFecProc, mcCcoRela, mcObsErva, mcCodCuen, mcCodClav, mcCodTerc, mcValTran, mcTipCuen,
    mcRmtMovi, mcSubCue1, mcSubCue2, mcNomTerc, mcApeTerc
};
int CountMovements(TDatabase& db, const TMovementRange& range);
// Records :P_OFFSET + 1 .. :P_OFFSET + :P_LIMIT of the list, with the
// movement's number, its sub-accounts and its counterparty's name, in the
// columns above.
QString MovementsToProcessStatement();
QSqlQuery OpenMovementsToProcess(TDatabase& db, const TMovementRange& range, int first, int count);

} // namespace zentar::appserver
