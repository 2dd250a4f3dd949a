// The real application server for the process client's tests: a fresh
// database, reached by the host session in-process (the process-wide class
// registry lends the harness's classes) or over gRPC on 127.0.0.1, with the
// host session logged in as DEMO of company 1.
#pragma once

#include "ServerHarness.h"
#include "framework/SClientDataSet.h"
#include "platform/Dialogs.h"
#include "platform/com/GrpcAutomationServer.h"
#include "support/TempUserFolders.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

#include <memory>
#include <tuple>

using zentar::appserver::test::TBackend;
using zentar::appserver::test::TServerHarness;
using zentar::appserver::test::TTransport;

struct TServidorProceso {
    // Skipped() when PostgreSQL is asked for and not configured.
    TServidorProceso(TBackend backend, TTransport transport);
    ~TServidorProceso();
    bool Skipped() const { return FHarness->Skipped(); }
    // Logs the host session in (DCOM addressing: the computer name).
    void IniciarSesion(const QString& protocolo = QStringLiteral("DCOM"));
    // The movements of January to March 2024 of the session's company, on
    // the host connection, through "DtsPNmIcCrv".
    std::unique_ptr<SClientDataSet> Movimientos(QObject* owner = nullptr);
    // Stops the gRPC server (the peer goes away).
    void DetenerGrpc();
    QString Direccion() const { return FDireccion; }
    TServerHarness& Harness() { return *FHarness; }

    TTransport FTransport;
    std::unique_ptr<TServerHarness> FHarness;
    std::unique_ptr<GrpcAutomationServer> FGrpc;
    QString FDireccion;
};

// Holds every share of the process before its first record while it lives;
// Cuando(accion) runs accion in the event loop once a share is held, so a
// test acts while a share is known to be running.
class TRetencionDeHilos {
public:
    TRetencionDeHilos();
    ~TRetencionDeHilos();
    void Cuando(std::function<void()> accion);
    // The shares go on.
    void Soltar();

private:
    QTimer FEspera;
    std::function<void()> FAccion;
};

// A run's fixture: temporary user folders, scripted dialogs, the server.
class ProcesoTest : public TempUserFolders {
protected:
    void SetUp() override;
    void TearDown() override;
    // Starts the server; returns false (and skips) when it is not available.
    bool Arrancar(TBackend backend, TTransport transport);

    std::shared_ptr<TScriptedDialogs> Dlg;
    std::unique_ptr<TServidorProceso> Srv;
};
