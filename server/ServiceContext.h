// What every server object of one service shares.
#pragma once

#include "Database.h"
#include "Sessions.h"
#include "Settings.h"

#include <memory>

namespace zentar::appserver {

struct TServiceContext {
    explicit TServiceContext(TSettings settings)
        : Settings(std::move(settings)), Db(Settings.Database), Sessions(Db)
    {
    }
    TSettings Settings;
    TDatabase Db;
    TSessionStore Sessions;
};
using ServiceContextPtr = std::shared_ptr<TServiceContext>;

} // namespace zentar::appserver
