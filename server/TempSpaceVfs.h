// An SQLite VFS over the default one that caps the temporary files
// (sorts, DISTINCT, materialised subqueries) a statement may grow: a write
// past the cap fails with SQLITE_FULL instead of filling the disk. Only
// connections opened with it ("vfs=" in their URI) are affected, and only
// while a budget is set on the thread that runs the statement.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace zentar::appserver {

struct TTempBudget {
    explicit TTempBudget(int64_t limit) : Limit(limit) {}
    const int64_t Limit;
    std::atomic<int64_t> Used{0};     // bytes the open temporary files hold now
    std::atomic<int64_t> Peak{0};     // the most they held at once
    std::atomic<bool> Exceeded{false};
};

// The VFS's name, registered on first use.
const char* TempSpaceVfsName();

// Temporary files this thread opens on such a connection while it lives
// count against the budget.
class TTempBudgetScope {
public:
    explicit TTempBudgetScope(std::shared_ptr<TTempBudget> budget);
    ~TTempBudgetScope();
    TTempBudgetScope(const TTempBudgetScope&) = delete;
    TTempBudgetScope& operator=(const TTempBudgetScope&) = delete;

private:
    std::shared_ptr<TTempBudget> FPrevious;
};

} // namespace zentar::appserver
