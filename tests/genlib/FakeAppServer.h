// An application server for the library's tests, in-process, over a test
// database: EjecutarSQL runs the statement it is sent with its values bound
// in order (and records every call), DiviPol answers from a script, and the
// providers DtsPGnDloge and DtsPTemporal read the database.
#pragma once

#include "framework/SDCOMConnection.h"
#include "framework/SDatabase.h"
#include "platform/com/Automation.h"

#include <QString>
#include <QVector>

#include <memory>

struct TFakeServerState {
    SDatabase* Db = nullptr;
    QVector<QVector<Variant>> EjecutarSQLCalls;
    // EjecutarSQL answers this result and error text when ResultadoForzado is set.
    bool ResultadoForzado = false;
    Variant Resultado;
    QString Error;
    // DiviPol: the request received, and the answer.
    QVector<Variant> DiviPolRecibido;
    int DiviPolResultado = 0;
    QVector<Variant> DiviPolRespuesta;
    QString DiviPolError;
    int CatalogRequests = 0;
};

// Registers the server class (once) and points it at the state; returns a
// connection (owned by the caller) opened on it.
std::unique_ptr<SDCOMConnection> ConnectFakeServer(std::shared_ptr<TFakeServerState> state);
