/*
 * Gives the running server a number backed by a lock, and clears up after servers whose lock is
 * gone. The constructor draws the number and locks it, with an advisory lock in PostgreSQL or a
 * lock file otherwise; Alive tests another number's lock; SweepLeftovers uses Alive to pick the
 * sessions of ended servers. The instance must therefore exist before the sweep. Zero is kept out
 * of use as a number: in FId it means none yet, in RMT_INST already swept.
 */
#include "ServerInstance.h"

#include "SpoolFiles.h"
#include "platform/SysUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlQuery>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <limits>
#include <vector>

namespace zentar::appserver {

namespace {

// Advisory lock keys: this class, then the instance number.
constexpr int kInstanceLockClass = 470210100;

} // namespace

TServerInstance::TServerInstance(TDatabase& db) : FDb(db)
{
    for (int attempt = 0; attempt < 8 && FId == 0; ++attempt) {
        // The upper bound is exclusive, so candidates run from 1 to 2147483646 and 0 never comes
        // up. A number another server holds fails the lock attempt and a new one is drawn, eight
        // tries in all.
        const int32_t candidate = int32_t(QRandomGenerator::system()->bounded(1, std::numeric_limits<int32_t>::max()));
        if (FDb.IsPostgres()) {
            // On a connection of its own: statements clients send run on the
            // others and are reset with every session lock they took.
            QSqlQuery row = ExecOn(FDb.HeldConnection(), QStringLiteral("SELECT pg_try_advisory_lock(?, ?)"),
                                   {kInstanceLockClass, candidate});
            if (row.next() && row.value(0).toBool())
                FId = candidate;
            continue;
        }
        QDir().mkpath(QFileInfo(LockFile(candidate)).absolutePath());
        const int fd = ::open(QFile::encodeName(LockFile(candidate)).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            throw Exception(QStringLiteral("No se pudo crear el archivo de bloqueo del servidor %1")
                                .arg(LockFile(candidate)));
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // The descriptor stays open for the life of the object, because closing it would
            // release the flock.
            FLockFd = fd;
            FId = candidate;
        } else {
            ::close(fd);
        }
    }
    if (FId == 0)
        throw Exception(QStringLiteral("No se pudo asignar un número a este servidor"));
}

TServerInstance::~TServerInstance()
{
    if (FLockFd >= 0) {
        // Removed while still locked; closing first would let another server lock this file and
        // then lose its name.
        QFile::remove(LockFile(FId));
        ::close(FLockFd);
    }
}

QString TServerInstance::LockFile(int32_t id) const
{
    // For a Path of /data/z.db and id 42 this is /data/z.db.servers/42.lock.
    return FDb.Config().Path + QStringLiteral(".servers/%1.lock").arg(id);
}

bool TServerInstance::Alive(int32_t id) const
{
    if (id == FId)
        return true;
    if (FDb.IsPostgres()) {
        // The two-key form of the lock shows its keys as classid and objid, with objsubid 2.
        const auto row = FDb.FirstRow(QStringLiteral("SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory' AND "
                                                     "classid = ? AND objid = ? AND objsubid = 2 AND granted"),
                                      {kInstanceLockClass, id});
        return row && (*row)[0].toInt() > 0;
    }
    const QByteArray path = QFile::encodeName(LockFile(id));
    // No O_CREAT: a probe must not make a lock file for a number that has none.
    const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false; // its server ended and removed it, or never had one
    // A failed flock counts as held, so in doubt the sessions are left alone.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (!held)
        ::unlink(path.constData()); // ours now, so no other server races for it
    ::close(fd);
    return held;
}

// Sessions keep the number of their server until swept, then 0, so each
// server's leftovers are looked at once. Sessions without a number come
// from servers that did not record one, all gone.
TSweepResult SweepLeftovers(TDatabase& db, const TServerInstance& instance, const QString& spoolDir)
{
    std::vector<QVariant> gone;
    {
        QSqlQuery q = db.Exec(QStringLiteral("SELECT DISTINCT RMT_INST FROM GN_SESIO WHERE RMT_INST IS NULL OR RMT_INST <> 0"));
        std::vector<QVariant> ids;
        while (q.next())
            ids.push_back(q.value(0));
        for (const QVariant& id : ids)
            if (id.isNull() || !instance.Alive(id.toInt()))
                gone.push_back(id);
    }
    TSweepResult result;
    for (const QVariant& id : gone) {
        const QString ofServer = id.isNull() ? QStringLiteral("RMT_INST IS NULL") : QStringLiteral("RMT_INST = ?");
        const QVariantList values = id.isNull() ? QVariantList{} : QVariantList{id};
        std::vector<int32_t> sessions;
        {
            QSqlQuery q = db.Exec(QStringLiteral("SELECT RMT_SESI FROM GN_SESIO WHERE ") + ofServer, values);
            while (q.next())
                sessions.push_back(q.value(0).toInt());
        }
        for (const int32_t session : sessions) {
            // Only dot files ending in .tmp go: .a.tmp is removed, a.tmp and a.txt stay.
            const QDir folder(TSpoolFolder(spoolDir, session).Path());
            for (const QString& name : folder.entryList({QStringLiteral(".*.tmp")}, QDir::Files | QDir::Hidden))
                if (QFile::remove(folder.filePath(name)))
                    ++result.TemporaryFiles;
        }
        QSqlDatabase connection = db.Connection();
        // GN_SESIO is updated last: the deletes find their sessions through RMT_INST, and once it
        // is 0 the condition matches none.
        TTransaction trx(connection);
        QSqlQuery deleted = ExecOn(connection,
                                   QStringLiteral("DELETE FROM GN_RGPRO WHERE RMT_IPRO IN (SELECT RMT_SESI FROM GN_SESIO "
                                                  "WHERE %1)").arg(ofServer),
                                   values);
        result.ProgressRows += std::max(0, deleted.numRowsAffected());
        // Files kept in the database for those sessions: nobody can ask for them any more.
        QSqlQuery files = ExecOn(connection,
                                 QStringLiteral("SELECT COUNT(DISTINCT RMT_SESI || '/' || NOM_ARCH) FROM GN_SPOOL WHERE "
                                                "RMT_SESI IN (SELECT RMT_SESI FROM GN_SESIO WHERE %1)").arg(ofServer),
                                 values);
        // Counted before the delete, which works on parts: a file in three parts counts once. The
        // slash keeps session 1 with 2a apart from session 12 with a.
        result.DatabaseFiles += files.next() ? files.value(0).toInt() : 0;
        ExecOn(connection,
               QStringLiteral("DELETE FROM GN_SPOOL WHERE RMT_SESI IN (SELECT RMT_SESI FROM GN_SESIO WHERE %1)").arg(ofServer),
               values);
        ExecOn(connection, QStringLiteral("UPDATE GN_SESIO SET RMT_INST = 0 WHERE ") + ofServer, values);
        trx.Commit();
    }
    return result;
}

} // namespace zentar::appserver
