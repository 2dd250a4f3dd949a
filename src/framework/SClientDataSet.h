// A client data set on a named provider of the application server. Opening
// asks the server object of RemoteServer for the provider's records
// (AS_GetRecords, see framework/SProvider.h) with the data set's params,
// command text, company and audit-fields switch, and loads the packet that
// comes back. Closing keeps nothing; every Open fetches again.
#pragma once

#include "framework/SDCOMConnection.h"
#include "platform/DBClient.h"

#include <QPointer>

#include <cstdint>

class SClientDataSet : public TClientDataSet {
    Q_OBJECT
public:
    explicit SClientDataSet(QObject* AOwner = nullptr);

    // Not owned.
    SDCOMConnection* RemoteServer() const { return FRemoteServer.data(); }
    void SetRemoteServer(SDCOMConnection* c) { FRemoteServer = c; }
    int16_t Empresa() const { return FEmpresa; }
    void SetEmpresa(int16_t v) { FEmpresa = v; }
    bool CamposAuditoria() const { return FCamposAuditoria; }
    void SetCamposAuditoria(bool b) { FCamposAuditoria = b; }

    // Closes and opens again.
    void Refresh();

protected:
    // With a provider name the records come from the server (the connection
    // is opened when needed); without one, from a packet loaded locally.
    // Errors of the server or the provider raise Exception with its text.
    void OpenCursor() override;

private:
    QPointer<SDCOMConnection> FRemoteServer;
    int16_t FEmpresa = 0;
    bool FCamposAuditoria = false;
};
