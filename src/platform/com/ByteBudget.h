// Bytes a server may hold at once for one purpose, taken before they are
// spent and given back when they are freed.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

class TByteBudget {
public:
    explicit TByteBudget(int64_t limit) : FLimit(limit) {}
    // False, taking nothing, when the bytes would go over the limit.
    bool TryTake(int64_t bytes)
    {
        int64_t used = FUsed.load();
        do {
            if (bytes > FLimit - used)
                return false;
        } while (!FUsed.compare_exchange_weak(used, used + bytes));
        return true;
    }
    void Give(int64_t bytes) { FUsed -= bytes; }
    int64_t Used() const { return FUsed.load(); }
    int64_t Limit() const { return FLimit; }

private:
    const int64_t FLimit;
    std::atomic<int64_t> FUsed{0};
};

// Bytes taken from a budget for as long as it lives.
class TByteReservation {
public:
    TByteReservation() = default;
    TByteReservation(TByteBudget& budget, int64_t bytes)
    {
        if (budget.TryTake(bytes)) {
            FBudget = &budget;
            FBytes = bytes;
        }
    }
    TByteReservation(TByteReservation&& other) noexcept
        : FBudget(std::exchange(other.FBudget, nullptr)), FBytes(std::exchange(other.FBytes, 0))
    {
    }
    TByteReservation& operator=(TByteReservation&& other) noexcept
    {
        if (this != &other) {
            Release();
            FBudget = std::exchange(other.FBudget, nullptr);
            FBytes = std::exchange(other.FBytes, 0);
        }
        return *this;
    }
    ~TByteReservation() { Release(); }
    // False when the budget had not room for them.
    explicit operator bool() const { return FBudget != nullptr; }

private:
    void Release()
    {
        if (FBudget)
            FBudget->Give(FBytes);
        FBudget = nullptr;
        FBytes = 0;
    }
    TByteBudget* FBudget = nullptr;
    int64_t FBytes = 0;
};
