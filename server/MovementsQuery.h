// The accounting movements of a date range, in the one stable order that the
// provider "DtsPNmIcCrv" lists them and "Procesar" numbers them.
#pragma once

#include "Database.h"
#include "SqlCursor.h"
#include "platform/SysUtils.h"

#include <QString>
#include <QVariant>
#include <QVector>

#include <optional>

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

// A movement of the list: its number, date and counterparty as stored (the
// number is unique, so the key orders the list totally).
struct TMovementKey {
    qint64 RmtMovi = 0;
    QVariant FecProc;
    QVariant CodTerc; // null for a movement without counterparty
};
// The movement at a position (1-based) of the list of total movements, on
// the reader connection; nullopt outside 1 .. total.
std::optional<TMovementKey> MovementAt(TDatabase& db, const TMovementRange& range, int position, int total);

struct TBoundStatement {
    QString Sql;
    TSqlBinds Binds;
};
// Statements that, run one after another, read the list from the key on:
// the rows and columns of MovementsToProcessStatement, each a range of the
// date index read in its order. Their :P_LIMIT is the caller's.
QVector<TBoundStatement> MovementsFromKey(TDatabase& db, const TMovementRange& range, const TMovementKey& key);

} // namespace zentar::appserver
