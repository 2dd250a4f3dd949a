// Login sessions: a row per login in GN_SESIO, plus what the running shares
// of a session share in memory (its cancellation mark and share count).
#pragma once

#include "Database.h"
#include "LoginThrottle.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

namespace zentar::appserver {

inline const QString LoginFailedText = QStringLiteral("Usuario o contraseña inválidos");
inline constexpr int MaxSharesPerSession = 20;
// Longer user names or passwords are refused before any hashing.
inline constexpr int MaxCredentialLength = 256;

struct TSessionInfo {
    int32_t Id = 0;
    QString User;    // as the users table holds it
    int Company = 0;
    QString Program; // as the program master holds it
};

struct TSessionState {
    std::atomic<bool> Cancelled{false};
    std::atomic<int> Shares{0};
};

class TSessionStore {
public:
    // serverId: the number of this server (TServerInstance), kept with each session.
    TSessionStore(TDatabase& db, int32_t serverId, const TLoginThrottleSettings& throttle, QString spoolDir)
        : FDb(db), FServerId(serverId), FThrottle(throttle), FSpoolDir(std::move(spoolDir))
    {
    }

    // A new session for valid credentials; raises Exception with
    // LoginFailedText for an unknown user, a wrong password, credentials
    // over MaxCredentialLength or while the user is locked out from the
    // address (peer, the transport's; empty in-process), and with its own
    // text for an unknown company or program. Repeated failures of the user
    // or of the address make it wait.
    TSessionInfo Login(const QString& user, const QString& password, int company, const QString& program,
                       const QString& clientAddress, const QString& protocol, const QString& peer = {});
    TLoginThrottle& Throttle() { return FThrottle; }
    // A password the start-up is still setting (the demo user's): until it
    // ends, a login checks the hash stored now beside it, then checks again
    // only when the set-up changed that hash. Its failure fails the logins.
    void SetPasswordSetUp(std::shared_future<void> setUp);
    std::optional<TSessionInfo> Find(int32_t id);

    // Whether a connection of this server is logged in as the session now.
    bool Live(int32_t id);
    // The session's connection ended: it is no longer live here, and its
    // folder goes when empty.
    void Ended(int32_t id);

    std::shared_ptr<TSessionState> State(int32_t id);
    // The mark lives in memory and in the database, so that servers sharing
    // the database see it.
    void RequestCancel(int32_t id);
    void ClearCancel(int32_t id);
    bool CancelRequestedInDatabase(int32_t id);

private:
    TSessionInfo CheckCredentials(const QString& user, const QString& password);
    std::optional<QVariantList> FindUser(const QString& user);
    // True when a set-up was still going on: it has ended now.
    bool WaitForPasswordSetUp();

    TDatabase& FDb;
    int32_t FServerId;
    TLoginThrottle FThrottle;
    QString FSpoolDir;
    std::mutex FMutex;
    QHash<int32_t, std::shared_ptr<TSessionState>> FStates;
    QSet<int32_t> FLive;
    std::mutex FSetUpMutex;
    std::shared_future<void> FPasswordSetUp;
};

} // namespace zentar::appserver
