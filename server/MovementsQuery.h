// The accounting movements of a date range, in the one stable order that the
// provider "DtsPNmIcCrv" lists them and "Procesar" numbers them.
#pragma once

#include "Database.h"
#include "SqlCursor.h"
#include "platform/SysUtils.h"

#include <QString>

namespace zentar::appserver {

struct TMovementRange {
    TDateTime FecInic = 0;
    TDateTime FecFina = 0;
    int Company = 0;
};

// The provider's statement: the nine listed fields, the session's company,
// ordered by date, counterparty and movement number.
QString MovementsStatement();
// Its parameters :P_FEC_INIC, :P_FEC_FINA and :P_COD_EMPR for the range.
TSqlBinds MovementBinds(const TMovementRange& range);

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
// The range's parameters and records first .. first + count - 1 (1-based).
TSqlBinds MovementBinds(const TMovementRange& range, int first, int count);

} // namespace zentar::appserver
