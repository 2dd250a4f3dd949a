// The record store refuses a value longer than a cell can hold with the
// platform's error, before it reserves room for it, and stays usable.
#include "platform/RecordStore.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(RecordStoreTest, ValueLongerThanACellIsARangeErrorAndChangesNothing)
{
    TRecordStore store(1);
    TCell* row = store.AppendRow();
    store.SetBytes(row[0], "abc", 3);
    const size_t tooLong = size_t(UINT32_MAX) + 1;

    EXPECT_THROW(store.ReserveBytes(tooLong), ERangeError);
    TCell cell;
    EXPECT_THROW(store.CommitBytes(cell, tooLong), ERangeError);
    EXPECT_TRUE(cell.Null);

    store.SetBytes(row[0], "defg", 4);
    EXPECT_EQ(store.RowCount(), 1u);
    EXPECT_EQ(store.Bytes(row[0]), "defg");
}

} // namespace
