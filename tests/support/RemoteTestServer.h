// A small application server for the remote-call and remote-data-set tests,
// served in-process and over gRPC on 127.0.0.1.
//
// Generic(request, reply) records the request and runs the current script
// (the default echoes the request's data into the reply after an empty error
// text). AS_GetRecords answers two providers:
//   "DtsPPrueba"  one row per parameter received (NOMBRE, TIPO = variant type
//                 code, VALOR = its text), then rows "#EMPRESA", "#AUDITORIA"
//                 and "#COMANDO" with the request's other parts; then the
//                 rows of ExtraRows. Command text allowed.
//   "DtsPFalla"   raises FallaProveedor.
//   "DtsPCorte"   a packet of CorteFilas rows as a text made as it is sent
//                 (or, to a client that takes it so, written to it as made),
//                 which raises FalloAMitad once half of it has gone.
//   "DtsPTrunco"  the first half of that packet, as if it were all.
#pragma once

#include "framework/SDCOMConnection.h"
#include "platform/Variants.h"
#include "platform/com/Automation.h"
#include "platform/com/GrpcAutomationServer.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

inline const QString RemoteTestServerName = QStringLiteral("ZTest.RemoteServer");
inline const QString RemoteTestServerClassId = QStringLiteral("{A3E07C21-64B9-4F0D-8C5A-71D2E9B46F18}");
inline const QString FallaProveedor = QStringLiteral("Tabla inexistente: NM_NOHAY");
inline const QString FalloAMitad = QStringLiteral("Se perdió la conexión con la base de datos");
constexpr int CorteFilas = 40000;

namespace remotetest {

using TGenericScript = std::function<int32_t(const Variant& request, Variant& reply)>;

// Thread-safe: the gRPC server runs scripts on its own threads.
void SetScript(TGenericScript script); // nullptr: the echo
Variant LastRequest();
void SetExtraRows(const QStringList& names); // more "DtsPPrueba" rows
void Register();

enum class TTransporte { EnProceso, Grpc };
std::string TransporteName(TTransporte t);

// One gRPC server for a test program, started on first use.
int GrpcPort();
// Points the connection at the test server over the transport (protocol
// "DCOM", the computer name addressing it).
void Configurar(SDCOMConnection& connection, TTransporte transporte);

} // namespace remotetest
