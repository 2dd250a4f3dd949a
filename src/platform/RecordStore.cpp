/*
 * Stores rows as runs of FStride cells in one vector, and the cells' variable-length bytes in a
 * growing arena addressed by offset, so moving the arena leaves cells valid. Bytes are added in
 * two steps: ReserveBytes gives room at the end, then CommitBytes points a cell at it and advances
 * the used mark. Bytes dropped by SetRow and EraseRow stay in place, counted in FWaste, until
 * CompactIfWasteful rewrites the arena.
 */
#include "platform/RecordStore.h"

#include "platform/SysUtils.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {
bool UsesArena(const TCell& c) { return !c.Null && c.Len > 0; }

// A cell holds its length in 32 bits.
void CheckCellSize(size_t size)
{
    if (size > UINT32_MAX)
        throw ERangeError(QStringLiteral("Un valor de %1 bytes excede el tamaño máximo de un campo (%2 bytes)")
                              .arg(qulonglong(size))
                              .arg(qulonglong(UINT32_MAX)));
}
}

TRecordStore::~TRecordStore() { std::free(FArena); }

std::unique_ptr<TRecordStore> TRecordStore::Copy() const
{
    auto copy = std::make_unique<TRecordStore>(int(FStride));
    copy->FRows = FRows;
    copy->FCells = FCells;
    // Offsets count from the arena's start, so the copied cells fit the copied bytes unchanged.
    copy->GrowArena(FArenaUsed);
    if (FArenaUsed > 0)
        std::memcpy(copy->FArena, FArena, FArenaUsed);
    copy->FArenaUsed = FArenaUsed;
    copy->FWaste = FWaste;
    return copy;
}

void TRecordStore::GrowArena(size_t need)
{
    if (need <= FArenaCap)
        return;
    // Growing by half keeps repeated appends cheap: from 8192 bytes, a request for 9000 gives
    // 16384.
    const size_t cap = std::max(need, FArenaCap + FArenaCap / 2 + 4096);
    char* p = static_cast<char*>(std::realloc(FArena, cap));
    // A failed realloc leaves the old block intact, so the store still holds its data after the
    // throw.
    if (!p)
        throw EOutOfMemory(QStringLiteral("Memoria insuficiente para %1 bytes de datos de registros").arg(qulonglong(cap)));
    FArena = p;
    FArenaCap = cap;
}

void TRecordStore::Reserve(size_t rows, size_t arenaBytes)
{
    FCells.reserve(rows * FStride);
    GrowArena(FArenaUsed + arenaBytes);
}

TCell* TRecordStore::AppendRow()
{
    FCells.resize(FCells.size() + FStride);
    ++FRows;
    return Row(FRows - 1);
}

void TRecordStore::InsertRow(size_t pos, const TCell* cells)
{
    // The cells must not come from this store's own vector, which std::vector's range insert
    // forbids.
    FCells.insert(FCells.begin() + ptrdiff_t(pos * FStride), cells, cells + FStride);
    ++FRows;
}

void TRecordStore::SetRow(size_t pos, const TCell* cells)
{
    TCell* row = Row(pos);
    for (size_t f = 0; f < FStride; ++f) {
        // A cell with the same offset and length still uses the old bytes, so they are not waste.
        const bool sameBytes = row[f].Off == cells[f].Off && row[f].Len == cells[f].Len;
        if (UsesArena(row[f]) && !(sameBytes && UsesArena(cells[f])))
            FWaste += row[f].Len;
        row[f] = cells[f];
    }
}

void TRecordStore::EraseRow(size_t pos)
{
    Forget(Row(pos));
    auto first = FCells.begin() + ptrdiff_t(pos * FStride);
    FCells.erase(first, first + ptrdiff_t(FStride));
    --FRows;
}

void TRecordStore::Clear()
{
    FCells.clear();
    std::free(FArena);
    FArena = nullptr;
    FArenaCap = 0;
    FRows = 0;
    FArenaUsed = 0;
    FWaste = 0;
}

void TRecordStore::Forget(const TCell* cells)
{
    for (size_t f = 0; f < FStride; ++f)
        if (UsesArena(cells[f]))
            FWaste += cells[f].Len;
}

char* TRecordStore::ReserveBytes(size_t size)
{
    CheckCellSize(size); // before the arena grows for it
    GrowArena(FArenaUsed + size);
    // The pointer holds only until the arena next moves, and the room is not taken until
    // CommitBytes.
    return FArena + FArenaUsed;
}

void TRecordStore::CommitBytes(TCell& c, size_t size)
{
    CheckCellSize(size);
    c.Null = false;
    c.Off = FArenaUsed;
    c.Len = uint32_t(size);
    FArenaUsed += size;
}

void TRecordStore::SetBytes(TCell& c, const char* data, size_t size)
{
    // The source may lie in the arena itself, which growing can move.
    if (FArena && data >= FArena && data < FArena + FArenaUsed) {
        // Kept as an offset because realloc may free the block that data points into.
        const size_t off = size_t(data - FArena);
        char* dst = ReserveBytes(size);
        std::memmove(dst, FArena + off, size);
        CommitBytes(c, size);
        return;
    }
    char* dst = ReserveBytes(size);
    if (size)
        std::memcpy(dst, data, size);
    CommitBytes(c, size);
}

void TRecordStore::CompactIfWasteful()
{
    // Compacts only when waste reaches 1 MiB and half of the used bytes: with 3 MiB used, 1 MiB
    // stays but 1.5 MiB is reclaimed.
    if (FWaste < (1u << 20) || FWaste * 2 < FArenaUsed)
        return;
    const size_t cap = FArenaUsed - FWaste + 4096;
    char* arena = static_cast<char*>(std::malloc(cap));
    // Compaction only saves memory, so without a new block the old arena simply stays in use.
    if (!arena)
        return;
    size_t used = 0;
    for (TCell& c : FCells) {
        if (!UsesArena(c))
            continue;
        std::memcpy(arena + used, FArena + c.Off, c.Len);
        c.Off = used;
        used += c.Len;
    }
    std::free(FArena);
    FArena = arena;
    FArenaCap = cap;
    FArenaUsed = used;
    FWaste = 0;
}
