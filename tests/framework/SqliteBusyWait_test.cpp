/*
 * Checks on a real SQLite file that WaitBrieflyWhenBusy makes a blocked writer wait for its turn,
 * but only for the time given. One connection takes the write lock; a second, on its own thread,
 * waits long enough to get through, and a third gives up after 20 ms.
 */
#include "framework/SqliteBusyWait.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Qt keeps connections under a global name and allows their use only in the thread that made them,
// so each user opens its own.
QSqlDatabase Open(const QString& name, const QString& file)
{
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
    db.setDatabaseName(file);
    EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
    return db;
}

bool Exec(const QSqlDatabase& db, const QString& sql)
{
    QSqlQuery q(db);
    return q.exec(sql);
}

// A writer behind another connection's write lock waits for it, and gives
// up with "database is locked" once its time is spent.
TEST(SqliteBusyWait, AWriterWaitsForTheLockAndGivesUpAfterItsTimeout)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("espera.db");
    {
        QSqlDatabase holder = Open("holder", file);
        ASSERT_TRUE(Exec(holder, "PRAGMA journal_mode = WAL"));
        ASSERT_TRUE(Exec(holder, "CREATE TABLE T (X INTEGER)"));

        ASSERT_TRUE(Exec(holder, "BEGIN IMMEDIATE"));
        std::atomic<bool> writing{false};
        bool written = false;
        std::thread waiter([&] {
            {
                QSqlDatabase db = Open("waiter", file);
                WaitBrieflyWhenBusy(db, 60000);
                // Set just before the write, so the lock is still held when the waiter gets here.
                writing = true;
                written = Exec(db, "INSERT INTO T (X) VALUES (2)");
            }
            // Outside the inner block, because no QSqlDatabase of that name may be alive when it
            // is removed.
            QSqlDatabase::removeDatabase("waiter");
        });
        while (!writing)
            std::this_thread::yield();
        ASSERT_TRUE(Exec(holder, "INSERT INTO T (X) VALUES (1)"));
        ASSERT_TRUE(Exec(holder, "COMMIT"));
        waiter.join();
        EXPECT_TRUE(written);

        ASSERT_TRUE(Exec(holder, "BEGIN IMMEDIATE"));
        {
            QSqlDatabase impatient = Open("impatient", file);
            WaitBrieflyWhenBusy(impatient, 20);
            QSqlQuery q(impatient);
            EXPECT_FALSE(q.exec("INSERT INTO T (X) VALUES (3)"));
            EXPECT_TRUE(q.lastError().text().contains("locked")) << q.lastError().text().toStdString();
        }
        QSqlDatabase::removeDatabase("impatient");
        ASSERT_TRUE(Exec(holder, "COMMIT"));
        QSqlQuery count(holder);
        ASSERT_TRUE(count.exec("SELECT COUNT(*) FROM T") && count.next());
        // Rows 1 and 2; the refused third left nothing behind.
        EXPECT_EQ(count.value(0).toInt(), 2);
    }
    QSqlDatabase::removeDatabase("holder");
}

} // namespace
