// What every server object of one service shares.
#pragma once

#include "Database.h"
#include "Drain.h"
#include "LibraryDatabase.h"
#include "ServerInstance.h"
#include "ProgressBoard.h"
#include "Sessions.h"
#include "SpoolRetention.h"
#include "Settings.h"
#include "StatementGate.h"
#include "framework/SDatabase.h"

#include <memory>

namespace zentar::appserver {

struct TServiceContext {
    explicit TServiceContext(TSettings settings)
        : Settings(std::move(settings)), Db(Settings.Database), Instance(Db),
          Sessions(Db, Instance.Id(), Settings.LoginThrottle, Settings.SpoolDir), Progress(Db)
    {
    }
    TSettings Settings;
    TDatabase Db;
    TServerInstance Instance;
    TSessionStore Sessions;
    // The running shares' progress; gone before the database it writes to.
    TProgressBoard Progress;
    // Statements clients send that run now.
    TStatementGate Statements;
    // Opened once the schema exists; the process log store writes through it.
    std::unique_ptr<SDatabase> LibraryDb;
    // Started once the spool folder exists; ends first, before the sessions it asks.
    std::unique_ptr<TSpoolRetention> SpoolRetention;
    TDrain Drain;
};
using ServiceContextPtr = std::shared_ptr<TServiceContext>;

} // namespace zentar::appserver
