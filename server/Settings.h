// Settings of the application server: a settings file, then environment
// variables that override it, then the command line.
#pragma once

#include "LoginThrottle.h"
#include "platform/com/GrpcAutomationServer.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace zentar::appserver {

enum class TDbDriver { Sqlite, Postgres };

struct TDatabaseConfig {
    TDbDriver Driver = TDbDriver::Sqlite;
    QString Path;      // SQLite file
    QString Host;      // PostgreSQL
    int Port = 5432;
    QString Name;
    QString User;
    QString Password;  // never logged
    // PostgreSQL connections the server holds at most, each with a second
    // one for long reads that other statements interleave with.
    int PoolSize = 16;
};

struct TSettings {
    QString ConfigFile;   // the file read, empty when none
    QString Listen = QStringLiteral("127.0.0.1:47021");
    QString TlsCert;
    QString TlsKey;
    TDatabaseConfig Database;
    QString SpoolDir;
    // Produced files in the database ([server] spool = database, PostgreSQL
    // only) instead of SpoolDir, which then holds only files being written.
    bool SpoolInDatabase = false;
    int DrainSeconds = 300; // SIGTERM: how long running shares may take before the server exits
    bool DemoData = true;
    QString DemoPassword; // never logged
    bool DemoPasswordIsDefault = true;
    // Statements clients send ("DtsPTemporal"): temporary space, the size of
    // one value and of the whole result, how many run at once in the server
    // and in one session.
    int64_t StatementTempBytes = int64_t(256) << 20;
    int64_t StatementValueBytes = int64_t(16) << 20;
    int64_t StatementResultBytes = int64_t(64) << 20;
    int StatementsAtOnce = 8;
    int StatementsPerSession = 1;
    // A logged-in connection with no call for this long is closed.
    int SessionIdleTimeoutMs = 30 * 60 * 1000;
    // Files an ended session left in the spool folder are removed after this long.
    int64_t SpoolRetentionMs = int64_t(24) * 60 * 60 * 1000;
    // Fixed limits, not read from the file or the environment; tests shorten them.
    int ClientStatementTimeLimitMs = 60000;
    TLoginThrottleSettings LoginThrottle;
};

// Environment as name → value, so callers and tests pass their own.
using TEnvironment = QHash<QString, QString>;
TEnvironment ProcessEnvironment();
// An XDG base folder: the variable's value, else HOME + "/" + fallback.
QString XdgDir(const TEnvironment& env, const QString& var, const QString& fallback);

// Reads the settings file (configFile, or the default one under
// XDG_CONFIG_HOME when empty and present) and applies the environment.
// Raises Exception for an unreadable explicit file or a bad value.
TSettings LoadSettings(const QString& configFile, const TEnvironment& env);

QString DefaultConfigFile(const TEnvironment& env);
// The gRPC server's settings these call for.
TServerSettings GrpcServerSettings(const TSettings& s);
QString SettingsHelpText();
// One line for the log: everything but secrets.
QString DescribeSettings(const TSettings& s);
bool IsLoopbackListen(const QString& listen);

inline constexpr const char* DefaultDemoPassword = "zentar";

} // namespace zentar::appserver
