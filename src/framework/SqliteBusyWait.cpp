#include "framework/SqliteBusyWait.h"

#include "framework/SqlHandles.h"

#include <sqlite3.h>

#include <cstdint>
#include <thread>

namespace {

// The timeout rides in the handler's argument: no state to free.
int BusyHandler(void* timeoutMs, int calls)
{
    if (calls >= int(reinterpret_cast<intptr_t>(timeoutMs)))
        return 0; // SQLITE_BUSY for the statement
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
}

} // namespace

void WaitBrieflyWhenBusy(const QSqlDatabase& db, int timeoutMs)
{
    sqlite3* raw = db.isOpen() ? SqliteHandle(db) : nullptr;
    if (raw)
        sqlite3_busy_handler(raw, &BusyHandler, reinterpret_cast<void*>(intptr_t(timeoutMs)));
}
