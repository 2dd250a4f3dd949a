// The progress of the shares running in this process, kept in memory. A
// share records its progress as often as its client asks (every record by
// default) at the cost of a lock; the progress provider reads it from here;
// a writer thread copies what changed to the shares' GN_RGPRO rows at most
// every FlushInterval, and each share writes its row once more at its end,
// so servers sharing the database see progress too.
#pragma once

#include "ProgressRow.h"

#include <QString>
#include <QVector>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zentar::appserver {

class TProgressBoard;

// One share's entry, made by TProgressBoard::Start.
class TShareProgress {
public:
    TShareProgress(TProgressKey key, int total, const QString& description);

    const TProgressKey& Key() const { return FKey; }
    // The latest record: its counterparty (names as read, UTF-8) and the
    // records done.
    void Set(double codEmpl, std::string_view nomTerc, std::string_view apeTerc, int done)
    {
        std::lock_guard lock(FMutex);
        FCodEmpl = codEmpl;
        FNomTerc.assign(nomTerc);
        FApeTerc.assign(apeTerc);
        FDone = done;
        FChanged = std::chrono::steady_clock::now();
        FDirty = true;
    }
    void SetDescription(const QString& description);
    TProgressValues Values() const;
    // Writes the row on the calling thread; after it the writer thread
    // leaves the row alone.
    void Finish(TProgressRowWriter& writer);

private:
    friend class TProgressBoard;
    // The writer thread's copy, when something changed.
    void WriteIfChanged(TProgressRowWriter& writer);
    TProgressValues ValuesLocked() const;

    const TProgressKey FKey;
    mutable std::mutex FMutex;
    double FCodEmpl = 0;
    std::string FNomTerc, FApeTerc;
    int FTotal = 0;
    QString FDescription;
    int FDone = 0;
    std::chrono::steady_clock::time_point FChanged;
    bool FDirty = false;
    std::mutex FWriteMutex; // one writer of the row at a time
    bool FFinished = false;
};

class TProgressBoard {
public:
    static constexpr std::chrono::milliseconds FlushInterval{200};

    explicit TProgressBoard(TDatabase& db) : FDb(db) {}
    ~TProgressBoard();
    TProgressBoard(const TProgressBoard&) = delete;
    TProgressBoard& operator=(const TProgressBoard&) = delete;

    // A share's place on the board, left when it is destroyed.
    class TTicket {
    public:
        TTicket(TProgressBoard& board, std::shared_ptr<TShareProgress> share) : FBoard(board), FShare(std::move(share)) {}
        ~TTicket() { FBoard.Remove(FShare); }
        TTicket(const TTicket&) = delete;
        TTicket& operator=(const TTicket&) = delete;
        TShareProgress* operator->() const { return FShare.get(); }

    private:
        TProgressBoard& FBoard;
        std::shared_ptr<TShareProgress> FShare;
    };
    // Writes the share's fresh row and puts it on the board.
    std::unique_ptr<TTicket> Start(const TProgressKey& key, int total, const QString& description);

    struct TRow {
        TProgressKey Key;
        TProgressValues Values;
    };
    // The session's shares running in this process.
    QVector<TRow> Running(int company, int32_t session) const;

private:
    void Remove(const std::shared_ptr<TShareProgress>& share);
    void WriterLoop();

    TDatabase& FDb;
    mutable std::mutex FMutex;
    std::vector<std::shared_ptr<TShareProgress>> FShares;
    std::condition_variable FWake;
    bool FStopping = false;
    std::thread FWriter;
};

} // namespace zentar::appserver
