#include "framework/SClientDataSet.h"

#include "framework/SProvider.h"
#include "platform/DataPacket.h"
#include "platform/SysUtils.h"

SClientDataSet::SClientDataSet(QObject* AOwner) : TClientDataSet(AOwner) {}

void SClientDataSet::OpenCursor()
{
    if (HasPreparedData() || ProviderName().isEmpty()) {
        TClientDataSet::OpenCursor();
        return;
    }
    SDCOMConnection* connection = FRemoteServer.data();
    if (!connection)
        throw Exception(QStringLiteral("%1: no tiene conexión con el servidor (RemoteServer)").arg(Name()));
    if (!connection->Opened())
        connection->Open();
    QVector<Variant> args{ProviderName(), SProviders::ParamsToVariant(Params()), CommandText(), FEmpresa,
                          FCamposAuditoria};
    // The records are read as the packet's text comes, never held whole;
    // a failure on the way leaves the data set as it was.
    TDataPacketReader packet;
    if (!connection->AppServer()->InvokeText(QStringLiteral("AS_GetRecords"), args, packet))
        throw Exception(QStringLiteral("El proveedor %1 no devolvió un paquete de datos").arg(ProviderName()));
    LoadDataPacket(packet.Finish());
}

void SClientDataSet::Refresh()
{
    Close();
    Open();
}
