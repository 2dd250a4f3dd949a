// How an SQLite connection waits for a lock another connection holds.
#pragma once

#include <QSqlDatabase>

// Waits in steps of a millisecond, for up to timeoutMs in all, instead of
// SQLite's own growing sleeps (up to 100 ms each): writers that queue behind
// each other for a few milliseconds each then follow one another at once.
// Does nothing on a connection of another engine or not open.
void WaitBrieflyWhenBusy(const QSqlDatabase& db, int timeoutMs);
