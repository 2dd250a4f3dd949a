// A stand-in for the SQL Server connection of the "MSSQL" dialect: Qt's
// ODBC driver name, served by SQLite, recording every statement it runs in
// order. SQL Server's session settings ("SET NOCOUNT …", "SET DATEFORMAT …")
// are recorded and otherwise do nothing; everything else runs on SQLite.
#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

class TSqlServerStandIn {
public:
    // Registers the driver (once per process) and starts a new record; the
    // connections opened meanwhile must be closed before it ends.
    TSqlServerStandIn();
    ~TSqlServerStandIn();
    TSqlServerStandIn(const TSqlServerStandIn&) = delete;
    TSqlServerStandIn& operator=(const TSqlServerStandIn&) = delete;

    // The statements run since the start or the last Clear, as sent
    // (prepared ones with their placeholders as "?").
    QStringList Statements() const;
    void Clear();

    static void Record(const QString& sql);
};
