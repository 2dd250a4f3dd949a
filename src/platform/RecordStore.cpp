#include "platform/RecordStore.h"

#include "platform/SysUtils.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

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

TRecordStore::~TRecordStore()
{
    std::free(FCells);
    std::free(FArena);
}

void TRecordStore::GrowCells(size_t need)
{
    static_assert(std::is_trivially_copyable_v<TCell>);
    if (need <= FCellCap)
        return;
    const size_t cap = std::max(need, FCellCap + FCellCap / 2 + 256);
    TCell* p = static_cast<TCell*>(std::realloc(FCells, cap * sizeof(TCell)));
    if (!p)
        throw EOutOfMemory(QStringLiteral("Memoria insuficiente para %1 registros").arg(qulonglong(cap / std::max<size_t>(FStride, 1))));
    FCells = p;
    FCellCap = cap;
}

void TRecordStore::GrowArena(size_t need)
{
    if (need <= FArenaCap)
        return;
    const size_t cap = std::max(need, FArenaCap + FArenaCap / 2 + 4096);
    char* p = static_cast<char*>(std::realloc(FArena, cap));
    if (!p)
        throw EOutOfMemory(QStringLiteral("Memoria insuficiente para %1 bytes de datos de registros").arg(qulonglong(cap)));
    FArena = p;
    FArenaCap = cap;
}

void TRecordStore::Reserve(size_t rows, size_t arenaBytes)
{
    GrowCells(rows * FStride);
    GrowArena(FArenaUsed + arenaBytes);
}

TCell* TRecordStore::AppendRow()
{
    GrowCells((FRows + 1) * FStride);
    TCell* row = FCells + FRows * FStride;
    std::uninitialized_fill_n(row, FStride, TCell());
    ++FRows;
    return row;
}

void TRecordStore::InsertRow(size_t pos, const TCell* cells)
{
    // The cells may lie in the store itself, which growing can move.
    std::vector<TCell> copy(cells, cells + FStride);
    GrowCells((FRows + 1) * FStride);
    TCell* at = FCells + pos * FStride;
    std::memmove(at + FStride, at, (FRows - pos) * FStride * sizeof(TCell));
    std::copy(copy.begin(), copy.end(), at);
    ++FRows;
}

void TRecordStore::SetRow(size_t pos, const TCell* cells)
{
    TCell* row = Row(pos);
    for (size_t f = 0; f < FStride; ++f) {
        const bool sameBytes = row[f].Off == cells[f].Off && row[f].Len == cells[f].Len;
        if (UsesArena(row[f]) && !(sameBytes && UsesArena(cells[f])))
            FWaste += row[f].Len;
        row[f] = cells[f];
    }
}

void TRecordStore::EraseRow(size_t pos)
{
    Forget(Row(pos));
    TCell* at = FCells + pos * FStride;
    std::memmove(at, at + FStride, (FRows - pos - 1) * FStride * sizeof(TCell));
    --FRows;
}

void TRecordStore::Clear()
{
    std::free(FCells);
    FCells = nullptr;
    FCellCap = 0;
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
    if (FWaste < (1u << 20) || FWaste * 2 < FArenaUsed)
        return;
    const size_t cap = FArenaUsed - FWaste + 4096;
    char* arena = static_cast<char*>(std::malloc(cap));
    if (!arena)
        return;
    size_t used = 0;
    for (TCell* c = FCells; c != FCells + FRows * FStride; ++c) {
        if (!UsesArena(*c))
            continue;
        std::memcpy(arena + used, FArena + c->Off, c->Len);
        c->Off = used;
        used += c->Len;
    }
    std::free(FArena);
    FArena = arena;
    FArenaCap = cap;
    FArenaUsed = used;
    FWaste = 0;
}
