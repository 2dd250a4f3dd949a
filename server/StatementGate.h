// How many statements clients send run at once, in the whole server and in
// one session: past either limit a statement is refused at once, before it
// takes a connection or any memory.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

namespace zentar::appserver {

class TStatementGate {
public:
    // Held while the statement runs.
    class TPass {
    public:
        TPass(TStatementGate& gate, int32_t session) : FGate(&gate), FSession(session) {}
        TPass(TPass&& other) noexcept : FGate(other.FGate), FSession(other.FSession) { other.FGate = nullptr; }
        TPass(const TPass&) = delete;
        TPass& operator=(const TPass&) = delete;
        TPass& operator=(TPass&&) = delete;
        ~TPass();

    private:
        TStatementGate* FGate;
        int32_t FSession;
    };

    // Raises Exception "Error en la consulta: …" when the server already runs
    // serverLimit statements or the session sessionLimit.
    TPass Enter(int32_t session, int serverLimit, int sessionLimit);
    int Running() const;

private:
    void Leave(int32_t session);

    mutable std::mutex FMutex;
    int FRunning = 0;
    std::map<int32_t, int> FPerSession;
};

} // namespace zentar::appserver
