// Compact in-memory record storage for data sets: one contiguous run of
// fixed-size cells (rows × fields) and one byte arena for text and binary
// values. A Variant per cell would cost several times the packet size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// One value. Numbers, dates and booleans live in the payload; text (UTF-8)
// and bytes live in the arena at Off/Len.
struct TCell {
    union {
        int64_t I;
        double D;
        uint64_t Off;
    };
    uint32_t Len;
    bool Null;

    TCell() : I(0), Len(0), Null(true) {}
};
static_assert(sizeof(TCell) == 16);

class TRecordStore {
public:
    explicit TRecordStore(int fieldCount = 0) : FStride(fieldCount < 0 ? 0 : size_t(fieldCount)) {}
    ~TRecordStore();
    TRecordStore(const TRecordStore&) = delete;
    TRecordStore& operator=(const TRecordStore&) = delete;
    // A copy of every row and of the arena, offsets unchanged.
    std::unique_ptr<TRecordStore> Copy() const;

    int FieldCount() const { return int(FStride); }
    size_t RowCount() const { return FRows; }

    size_t ArenaBytes() const { return FArenaUsed; } // text and bytes stored, waste included
    TCell* Row(size_t r) { return FCells.data() + r * FStride; }
    const TCell* Row(size_t r) const { return FCells.data() + r * FStride; }

    void Reserve(size_t rows, size_t arenaBytes);
    TCell* AppendRow();                           // a row of nulls
    void InsertRow(size_t pos, const TCell* cells);
    void SetRow(size_t pos, const TCell* cells);  // replaces the row's cells
    void EraseRow(size_t pos);
    void Clear();

    std::string_view Bytes(const TCell& c) const
    {
        return c.Null || c.Len == 0 ? std::string_view() : std::string_view(FArena + c.Off, c.Len);
    }
    // Copies the bytes into the arena and points the cell at them.
    void SetBytes(TCell& c, const char* data, size_t size);
    // Room for size bytes at the end of the arena; commit with CommitBytes.
    char* ReserveBytes(size_t size);
    void CommitBytes(TCell& c, size_t size);

    // Drops arena bytes no row refers to any more; only while no edit
    // buffer holds arena references.
    void CompactIfWasteful();

private:
    size_t FStride;
    size_t FRows = 0;
    std::vector<TCell> FCells;
    // malloc/realloc so that reserved room costs no resident memory until
    // written and large growth can be remapped instead of copied.
    char* FArena = nullptr;
    size_t FArenaCap = 0;
    size_t FArenaUsed = 0;
    size_t FWaste = 0;

    void Forget(const TCell* cells); // counts the row's arena bytes as waste
    void GrowArena(size_t need);
};
