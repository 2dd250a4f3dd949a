// The movements a share processes, read row by row without a variant per
// cell (the share's hot loop).
#pragma once

#include "MovementsQuery.h"
#include "SqlCursor.h"

namespace zentar::appserver {

class TMovementCursor : public TSqlCursor {
public:
    // Records first .. first + count - 1 (1-based) of the range, in the
    // columns of TMovementColumn. Raises Exception with the database's text.
    TMovementCursor(TDatabase& db, const TMovementRange& range, int first, int count);
};

} // namespace zentar::appserver
