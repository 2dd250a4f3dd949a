/*
 * Admits or refuses statements by two counts, one for the server and one per session, both guarded
 * by one mutex. Enter counts a statement and returns a pass, whose destructor calls Leave to take
 * it off again, also when the statement throws.
 */
#include "StatementGate.h"

#include "platform/SysUtils.h"

namespace zentar::appserver {

TStatementGate::TPass::~TPass()
{
    // A pass that was moved from has no gate, so one admission is given back once.
    if (FGate)
        FGate->Leave(FSession);
}

TStatementGate::TPass TStatementGate::Enter(int32_t session, int serverLimit, int sessionLimit)
{
    std::lock_guard lock(FMutex);
    const auto found = FPerSession.find(session);
    const int own = found == FPerSession.end() ? 0 : found->second;
    // Both limits are checked before either count changes, so a refusal leaves nothing to undo.
    if (own >= sessionLimit)
        throw Exception(QStringLiteral("Error en la consulta: la sesión ya ejecuta %1 consulta(s) a la vez; "
                                       "espere a que termine")
                            .arg(sessionLimit));
    if (FRunning >= serverLimit)
        throw Exception(QStringLiteral("Error en la consulta: el servidor ya ejecuta %1 consultas a la vez; "
                                       "intente de nuevo en unos momentos")
                            .arg(serverLimit));
    ++FPerSession[session];
    ++FRunning;
    return TPass(*this, session);
}

int TStatementGate::Running() const
{
    std::lock_guard lock(FMutex);
    return FRunning;
}

void TStatementGate::Leave(int32_t session)
{
    std::lock_guard lock(FMutex);
    --FRunning;
    const auto found = FPerSession.find(session);
    // A session's entry goes with its last statement, so the map does not grow with old sessions.
    if (found != FPerSession.end() && --found->second <= 0)
        FPerSession.erase(found);
}

} // namespace zentar::appserver
