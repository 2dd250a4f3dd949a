#include "framework/SClientDataSet.h"

#include "framework/SProvider.h"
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
    QByteArray bytes;
    {
        const Variant packet = connection->AppServer()->Invoke(QStringLiteral("AS_GetRecords"), args);
        if (!packet.IsString())
            throw Exception(QStringLiteral("El proveedor %1 no devolvió un paquete de datos").arg(ProviderName()));
        bytes = packet.RawString().toUtf8();
    } // a large packet's text is gone before its records are built
    LoadDataPacket(bytes.constData(), size_t(bytes.size()), false);
}

void SClientDataSet::Refresh()
{
    Close();
    Open();
}
