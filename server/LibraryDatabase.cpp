#include "LibraryDatabase.h"

#include "framework/SDatabase.h"

namespace zentar::appserver {

std::unique_ptr<SDatabase> OpenLibraryDatabase(const TDatabaseConfig& config)
{
    auto db = std::make_unique<SDatabase>();
    db->SetName(QStringLiteral("DBGnLibreServidor"));
    if (config.Driver == TDbDriver::Sqlite) {
        db->SetDriverName(QStringLiteral("SQLITE"));
        db->SetDataBaseName(config.Path);
    } else {
        db->SetDriverName(QStringLiteral("PG"));
        db->SetServer(config.Host);
        db->SetPort(config.Port);
        db->SetDataBaseName(config.Name);
        db->SetUserName(config.User);
        db->SetPassword(config.Password);
    }
    // As many connections of ended threads wait as the server pools for its own.
    db->SetIdleLimit(config.PoolSize);
    db->Open();
    return db;
}

} // namespace zentar::appserver
