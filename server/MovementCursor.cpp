/*
 * Walks a run of the movement list row by row. The constructor looks up the key of the first
 * record and prepares the statements that go on from it; Next chains them into one sequence until
 * the count is used up, and MovementLine turns the current row into an interface line.
 */
#include "MovementCursor.h"

#include <algorithm>

namespace zentar::appserver {

// A second connection: progress and log statements run while this one is read.
TMovementCursor::TMovementCursor(TDatabase& db, const TMovementRange& range, int first, int count, int total)
    : FConnection(db.ReaderConnection()), FLeft(std::max(count, 0))
{
    if (FLeft == 0)
        return;
    if (const auto key = MovementAt(db, range, first, total))
        FStatements = MovementsFromKey(db, range, *key);
}

bool TMovementCursor::Next()
{
    while (FLeft > 0) {
        if (FRows && FRows->Next()) {
            --FLeft;
            return true;
        }
        FRows.reset();
        if (FNext == FStatements.size())
            return false;
        const TBoundStatement& s = FStatements[FNext++];
        // The limit is what is still owed: of 5 records, a first statement that yields 2 leaves
        // the next to run with 3.
        FRows.emplace(FConnection, s.Sql, s.Binds + TSqlBinds{{QStringLiteral(":P_LIMIT"), FLeft}});
    }
    FRows.reset();
    return false;
}

TInterfaceLine MovementLine(TSqlCursor& row)
{
    TInterfaceLine line;
    line.TipCont = TrimUtf8(row.Text(mcTipCont));
    line.FecProc = row.Date(mcFecProc);
    line.CodCuen = row.Text(mcCodCuen);
    line.TipCuen = TrimUtf8(row.Text(mcTipCuen));
    line.CcoRela = row.Text(mcCcoRela);
    line.CodClav = row.Text(mcCodClav);
    line.CodTerc = row.Number(mcCodTerc);
    line.ValTran = row.Number(mcValTran);
    line.ObsErva = row.Text(mcObsErva);
    return line;
}

} // namespace zentar::appserver
