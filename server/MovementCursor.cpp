#include "MovementCursor.h"

namespace zentar::appserver {

// A second connection: progress and log statements run while this one is read.
TMovementCursor::TMovementCursor(TDatabase& db, const TMovementRange& range, int first, int count)
    : TSqlCursor(db.ReaderConnection(), MovementsToProcessStatement(), MovementBinds(range, first, count))
{
}

} // namespace zentar::appserver
