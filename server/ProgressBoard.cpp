/*
 * Holds running shares' progress in memory and copies changes to their database rows from a
 * background thread. Start inserts the row, lists the share and launches the thread on first use;
 * WriterLoop then has each listed share write itself if dirty, until the destructor stops it. In a
 * share, FMutex guards the values and FWriteMutex, taken before it, puts row writes in order. The
 * board's own mutex guards the list and the stop flag.
 */
#include "ProgressBoard.h"

#include "ServerLog.h"

#include <algorithm>

namespace zentar::appserver {

namespace {

// The wall-clock time of a moment the steady clock gave.
TDateTime WallTimeOf(std::chrono::steady_clock::time_point t)
{
    // The steady clock has no date, so the age of t is taken off the current time as a fraction of
    // a day: 12 hours ago subtracts 0.5.
    const auto ago = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t);
    return Now() - double(ago.count()) / MSecsPerDay;
}

} // namespace

TShareProgress::TShareProgress(TProgressKey key, int total, const QString& description)
    : FKey(std::move(key)), FTotal(total), FDescription(description),
      FChanged(std::chrono::steady_clock::now())
{
}

void TShareProgress::SetDescription(const QString& description)
{
    std::lock_guard lock(FMutex);
    FDescription = description;
    FChanged = std::chrono::steady_clock::now();
    FDirty = true;
}

// The caller must hold FMutex. The outer Trim drops the joining space when one of the two names is
// empty.
TProgressValues TShareProgress::ValuesLocked() const
{
    TProgressValues v;
    v.CodEmpl = FCodEmpl;
    const QString nom = Trim(QString::fromUtf8(FNomTerc.data(), qsizetype(FNomTerc.size())));
    const QString ape = Trim(QString::fromUtf8(FApeTerc.data(), qsizetype(FApeTerc.size())));
    v.NomEmpl = Trim(nom + QLatin1Char(' ') + ape).left(121);
    v.Total = FTotal;
    v.Description = FDescription.left(250);
    v.Done = FDone;
    v.ActHora = WallTimeOf(FChanged);
    return v;
}

TProgressValues TShareProgress::Values() const
{
    std::lock_guard lock(FMutex);
    return ValuesLocked();
}

void TShareProgress::WriteIfChanged(TProgressRowWriter& writer)
{
    // Held during the database write, so Finish waits for a copy under way and no older copy can
    // follow its final one.
    std::lock_guard write(FWriteMutex);
    if (FFinished)
        return;
    TProgressValues v;
    {
        std::lock_guard lock(FMutex);
        if (!FDirty)
            return;
        // Cleared together with taking the copy, so a change made during the write sets it again
        // and goes out next time.
        FDirty = false;
        v = ValuesLocked();
    }
    try {
        writer.Write(FKey, v);
    } catch (const Exception& e) {
        std::lock_guard lock(FMutex);
        FDirty = true; // tried again next time
        ServerLog(QStringLiteral("sesión %1, hilo %2: no se pudo escribir el progreso: %3")
                      .arg(FKey.Session)
                      .arg(FKey.Thread)
                      .arg(e.Message()));
    }
}

void TShareProgress::Finish(TProgressRowWriter& writer)
{
    std::lock_guard write(FWriteMutex);
    // Set before writing, so the writer thread leaves the row alone even if this write raises. The
    // exception goes to the caller.
    FFinished = true;
    writer.Write(FKey, Values());
}

TProgressBoard::~TProgressBoard()
{
    {
        std::lock_guard lock(FMutex);
        FStopping = true;
    }
    FWake.notify_all();
    if (FWriter.joinable())
        FWriter.join();
}

std::unique_ptr<TProgressBoard::TTicket> TProgressBoard::Start(const TProgressKey& key, int total,
                                                              const QString& description)
{
    auto share = std::make_shared<TShareProgress>(key, total, description);
    // The row must exist before the share is listed, because the writer only updates rows. If the
    // insert raises, nothing is left on the board.
    InsertProgressRow(FDb, key, share->Values());
    std::lock_guard lock(FMutex);
    FShares.push_back(share);
    if (!FWriter.joinable())
        FWriter = std::thread([this] { WriterLoop(); });
    return std::make_unique<TTicket>(*this, std::move(share));
}

void TProgressBoard::Remove(const std::shared_ptr<TShareProgress>& share)
{
    std::lock_guard lock(FMutex);
    FShares.erase(std::remove(FShares.begin(), FShares.end(), share), FShares.end());
}

QVector<TProgressBoard::TRow> TProgressBoard::Running(int company, int32_t session) const
{
    std::lock_guard lock(FMutex);
    QVector<TRow> rows;
    for (const auto& s : FShares)
        if (s->Key().Company == company && s->Key().Session == session)
            rows.push_back({s->Key(), s->Values()});
    return rows;
}

void TProgressBoard::WriterLoop()
{
    TProgressRowWriter writer(FDb);
    std::unique_lock lock(FMutex);
    while (!FStopping) {
        // Waits out the interval, or wakes at once when the destructor sets the flag.
        FWake.wait_for(lock, FlushInterval, [this] { return FStopping; });
        if (FStopping)
            break;
        // Writing from a copy keeps the board unlocked during database work, and the shared
        // pointers keep a share alive if it is removed meanwhile.
        const auto shares = FShares;
        lock.unlock();
        for (const auto& s : shares)
            s->WriteIfChanged(writer);
        lock.lock();
    }
}

} // namespace zentar::appserver
