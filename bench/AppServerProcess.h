// A zentar-appserver program for a benchmark: on a database made before
// (no demo data of its own), listening on a free port of 127.0.0.1, stopped
// by SIGTERM when it goes.
#pragma once

#include "ServerHarness.h"
#include "support/ListeningPort.h"

#include "platform/SysUtils.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <csignal>

class TAppServerProcess {
public:
    // With databaseSpool the produced files go into the database, else into spoolDir.
    TAppServerProcess(const zentar::appserver::TDatabaseConfig& db, const QString& spoolDir, bool databaseSpool = false)
    {
        using zentar::appserver::test::TestPassword;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", FDir.filePath("data"));
        env.insert("XDG_CONFIG_HOME", FDir.filePath("config"));
        env.insert("ZENTAR_APPSERVER_LISTEN", "127.0.0.1:0");
        env.insert("ZENTAR_SPOOL_DIR", databaseSpool ? FDir.filePath("spool") : spoolDir);
        if (databaseSpool)
            env.insert("ZENTAR_SPOOL", "database");
        env.insert("ZENTAR_DEMO_PASSWORD", TestPassword);
        zentar::appserver::test::PutDatabaseEnvironment(env, db);
        env.insert("ZENTAR_DEMO_DATA", "0"); // made once, before
        FProcess.setProcessEnvironment(env);
        FProcess.start(QCoreApplication::applicationDirPath() + "/zentar-appserver", QStringList{});
        FProcess.setReadChannel(QProcess::StandardError);
        QString log;
        FPort = WaitForListeningPort(FProcess, log);
        if (!FPort)
            throw Exception("zentar-appserver no arrancó: " + log);
    }
    ~TAppServerProcess()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.terminate();
            FProcess.waitForFinished(60000);
        }
    }
    QString Address() const { return QStringLiteral("127.0.0.1:%1").arg(FPort); }
    pid_t ProcessId() const { return pid_t(FProcess.processId()); }
    void Kill() { ::kill(ProcessId(), SIGKILL); }

private:
    QTemporaryDir FDir;
    QProcess FProcess;
    int FPort = 0;
};
