#include "Sessions.h"

#include "PasswordHash.h"
#include "ServerLog.h"
#include "SpoolFiles.h"
#include "framework/SqlValues.h"
#include "platform/SysUtils.h"

#include <QRandomGenerator>
#include <QSqlQuery>

#include <limits>
#include <thread>

namespace zentar::appserver {

namespace {

// Checking a password against this when the user is unknown takes as long
// as a real check, so timing does not tell which users exist.
const QString& DummyHash()
{
    static const QString hash = HashPassword(QStringLiteral("zentar-appserver-no-such-user"));
    return hash;
}

} // namespace

std::optional<QVariantList> TSessionStore::FindUser(const QString& user)
{
    return FDb.FirstRow(
        QStringLiteral("SELECT COD_USUA, CLA_HASH, IND_ACTI FROM GN_USUAR WHERE UPPER(COD_USUA) = UPPER(?)"),
        {Trim(user)});
}

void TSessionStore::SetPasswordSetUp(std::shared_future<void> setUp)
{
    std::lock_guard lock(FSetUpMutex);
    FPasswordSetUp = std::move(setUp);
}

bool TSessionStore::WaitForPasswordSetUp()
{
    std::shared_future<void> setUp;
    {
        std::lock_guard lock(FSetUpMutex);
        setUp = FPasswordSetUp;
    }
    if (!setUp.valid())
        return false;
    setUp.get();
    std::lock_guard lock(FSetUpMutex);
    FPasswordSetUp = {};
    return true;
}

TSessionInfo TSessionStore::CheckCredentials(const QString& user, const QString& password)
{
    if (user.size() > MaxCredentialLength || password.size() > MaxCredentialLength)
        throw Exception(LoginFailedText);
    // Beside a password set-up of the start (the demo user's): the hash
    // stored now is checked meanwhile, and again only when the set-up changed it.
    std::optional<QVariantList> found = FindUser(user);
    bool passwordOk = found && VerifyPassword(password, (*found)[1].toString());
    if (WaitForPasswordSetUp()) {
        const std::optional<QVariantList> now = FindUser(user);
        if (now && (!found || (*now)[1] != (*found)[1]))
            passwordOk = VerifyPassword(password, (*now)[1].toString());
        found = now;
    }
    if (!found) {
        VerifyPassword(password, DummyHash());
        throw Exception(LoginFailedText);
    }
    TSessionInfo info;
    info.User = Trim((*found)[0].toString());
    if (!passwordOk || Trim((*found)[2].toString()) != QLatin1String("S"))
        throw Exception(LoginFailedText);
    return info;
}

// Every read here is finished before the session row is written (FirstRow).
TSessionInfo TSessionStore::Login(const QString& user, const QString& password, int company, const QString& program,
                                  const QString& clientAddress, const QString& protocol, const QString& peer)
{
    // A locked-out attempt is not checked at all, so a right password does
    // not tell itself apart; attempts from one address wait their turns.
    const TLoginAttempt attempt = FThrottle.Begin(user, peer);
    if (attempt.Refused)
        throw Exception(LoginFailedText);
    if (attempt.Delay.count() > 0)
        std::this_thread::sleep_for(attempt.Delay);
    TSessionInfo info;
    try {
        info = CheckCredentials(user, password);
    } catch (const Exception&) {
        const TLoginFailure failure = FThrottle.Failed(user, peer, attempt.Delay.count() > 0);
        if (failure.LockoutStarted)
            ServerLog(QStringLiteral("inicio de sesión bloqueado %1 s para el usuario %2 desde la dirección %3, "
                                     "tras %4 intentos fallidos seguidos")
                          .arg(FThrottle.Settings().LockoutMs / 1000)
                          .arg(Trim(user).left(8), peer.left(60))
                          .arg(FThrottle.Settings().LockoutFailures));
        if (failure.Delay.count() > 0)
            std::this_thread::sleep_for(failure.Delay);
        throw;
    }
    // Guesses sent at once were checked together: each answers in its turn,
    // and the right one not at all once the others have locked the pair out.
    const TLoginAttempt passed = FThrottle.Passed(user, peer, attempt.Delay.count() > 0);
    if (!passed.Refused && passed.Delay.count() > 0)
        std::this_thread::sleep_for(passed.Delay);
    if (passed.Refused || !FThrottle.Succeeded(user, peer))
        throw Exception(LoginFailedText);

    if (!FDb.FirstRow(QStringLiteral("SELECT cod_empr FROM GN_EMPRE WHERE cod_empr = ?"), {company}))
        throw Exception(QStringLiteral("La empresa %1 no existe").arg(company));
    info.Company = company;
    const auto programa = FDb.FirstRow(QStringLiteral("SELECT COD_PROG FROM GN_PROGR WHERE UPPER(COD_PROG) = UPPER(?)"),
                                       {Trim(program)});
    if (!programa)
        throw Exception(QStringLiteral("El programa %1 no está registrado en el maestro de programas").arg(program));
    info.Program = Trim((*programa)[0].toString());

    // Unguessable numbers: a session number must not lead to someone else's files.
    for (int attempt = 0; attempt < 8 && info.Id == 0; ++attempt) {
        const int32_t candidate = int32_t(QRandomGenerator::system()->bounded(1, std::numeric_limits<int32_t>::max()));
        if (FDb.FirstRow(QStringLiteral("SELECT 1 FROM GN_SESIO WHERE RMT_SESI = ?"), {candidate}))
            continue;
        FDb.Exec(QStringLiteral("INSERT INTO GN_SESIO (RMT_SESI, COD_USUA, COD_EMPR, COD_PROG, DIR_CLIE, PRO_TOCO, "
                                "FEC_INIC, IND_CANC, RMT_INST) VALUES (?, ?, ?, ?, ?, ?, ?, 'N', ?)"),
                 {candidate, info.User, info.Company, info.Program, clientAddress.left(60), protocol.left(20),
                  SqlDateTimeText(Now()), FServerId});
        info.Id = candidate;
    }
    if (info.Id == 0)
        throw Exception(QStringLiteral("No se pudo asignar un número de sesión"));
    std::lock_guard lock(FMutex);
    FLive.insert(info.Id);
    return info;
}

bool TSessionStore::Live(int32_t id)
{
    std::lock_guard lock(FMutex);
    return FLive.contains(id);
}

void TSessionStore::Ended(int32_t id)
{
    {
        std::lock_guard lock(FMutex);
        FLive.remove(id);
        // Shares of it still running keep their own copy.
        FStates.remove(id);
    }
    TSpoolFolder(FSpoolDir, id).RemoveIfEmpty();
}

std::optional<TSessionInfo> TSessionStore::Find(int32_t id)
{
    const auto row = FDb.FirstRow(
        QStringLiteral("SELECT RMT_SESI, COD_USUA, COD_EMPR, COD_PROG FROM GN_SESIO WHERE RMT_SESI = ?"), {id});
    if (!row)
        return std::nullopt;
    return TSessionInfo{(*row)[0].toInt(), Trim((*row)[1].toString()), (*row)[2].toInt(), Trim((*row)[3].toString())};
}

std::shared_ptr<TSessionState> TSessionStore::State(int32_t id)
{
    std::lock_guard lock(FMutex);
    auto& state = FStates[id];
    if (!state)
        state = std::make_shared<TSessionState>();
    return state;
}

void TSessionStore::RequestCancel(int32_t id)
{
    State(id)->Cancelled = true;
    FDb.Exec(QStringLiteral("UPDATE GN_SESIO SET IND_CANC = 'S' WHERE RMT_SESI = ?"), {id});
}

void TSessionStore::ClearCancel(int32_t id)
{
    State(id)->Cancelled = false;
    FDb.Exec(QStringLiteral("UPDATE GN_SESIO SET IND_CANC = 'N' WHERE RMT_SESI = ?"), {id});
}

bool TSessionStore::CancelRequestedInDatabase(int32_t id)
{
    const auto row = FDb.FirstRow(QStringLiteral("SELECT IND_CANC FROM GN_SESIO WHERE RMT_SESI = ?"), {id});
    return row && Trim((*row)[0].toString()) == QLatin1String("S");
}

} // namespace zentar::appserver
