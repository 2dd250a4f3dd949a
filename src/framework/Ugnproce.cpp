/*
 * Holds the session globals of the process and the one host connection that goes with them.
 * IniciarSesionHost copies the caller's data into the globals, configures and opens the
 * connection, logs in, and only then fills in the session's results and raises gBoSesionHost.
 * SesionHostIniciada reads that flag together with the connection's own state. The connection
 * object is made on first use and reused by later logins.
 */
#include "framework/Ugnproce.h"

QString gStProtocolo;
QString gStAliasCnx;
QString gStParSrv;
QString gStParUsu;
QString gStParPas;
QString gStParEmp;
QString gStParHpv;
QString gStVersionCliente;
QString gStFechaCliente;
QString gStServerGUID;
QString gStServerName;
QString gStServerGUIDNet;
QString gStServerNameNet;
QString gStPublicKeyToken;
std::unique_ptr<TStringList> gSlParams;

QString gStNombProg;
QString gStCodiUsua;
QString gStCodiEmpr;
QString gStPassUsua;
QString gStTipoUsuario;
QString gStDirIP;
int32_t gInSessionID = 0;

void ResetSessionGlobals()
{
    // A new string global has to be added to this list, or its value survives the reset.
    for (QString* s : {&gStProtocolo, &gStAliasCnx, &gStParSrv, &gStParUsu, &gStParPas, &gStParEmp, &gStParHpv,
                       &gStVersionCliente, &gStFechaCliente, &gStServerGUID, &gStServerName, &gStServerGUIDNet,
                       &gStServerNameNet, &gStPublicKeyToken, &gStNombProg, &gStCodiUsua, &gStCodiEmpr,
                       &gStPassUsua, &gStTipoUsuario, &gStDirIP})
        s->clear();
    gSlParams.reset();
    gInSessionID = 0;
}

// ---------------------------------------------------------------- host session

#include "framework/SDCOMConnection.h"
#include "platform/SysUtils.h"
#include "platform/com/ComThread.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace {

// Returns a reference to the pointer itself, so callers can create the connection or set it back
// to null.
SDCOMConnection*& ConexionHostPtr()
{
    static SDCOMConnection* conexion = nullptr;
    return conexion;
}

bool gBoSesionHost = false;

const QString ServidorNombre = QStringLiteral("ZNmIcCrv.ZNmIcCrvDmr");
const QString ServidorGUID = QStringLiteral("{CD4EB0F6-90E5-416E-9A71-16D2A4526EA9}");

} // namespace

SDCOMConnection* ConexionHost()
{
    SDCOMConnection*& c = ConexionHostPtr();
    if (!c) {
        c = new SDCOMConnection(nullptr);
        c->SetName(QStringLiteral("DCOMCnction"));
        // Freed with the application, or at process end when there is none.
        if (QCoreApplication::instance())
            QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [] {
                // The pointer and the flag are cleared with the object, so SesionHostIniciada
                // answers false afterwards and a later ConexionHost would build a new connection
                // instead of returning a dangling one.
                delete ConexionHostPtr();
                ConexionHostPtr() = nullptr;
                gBoSesionHost = false;
            });
    }
    return c;
}

QString DireccionIPLocal()
{
    QString ip = QStringLiteral("127.0.0.1");
    ifaddrs* lista = nullptr;
    if (getifaddrs(&lista) != 0)
        return ip;
    for (ifaddrs* i = lista; i; i = i->ifa_next) {
        // ifa_addr can be null for an interface without an address, so it is tested before its
        // family is read. Interfaces that are down are passed over as well.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK)
            || !(i->ifa_flags & IFF_UP))
            continue;
        char texto[INET_ADDRSTRLEN] = {};
        const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if (inet_ntop(AF_INET, &a->sin_addr, texto, sizeof texto)) {
            ip = QString::fromLatin1(texto);
            break;
        }
    }
    freeifaddrs(lista);
    return ip;
}

bool SesionHostIniciada()
{
    // The flag alone is not enough: a connection closed by other code counts as no session.
    return gBoSesionHost && ConexionHostPtr() && ConexionHostPtr()->Opened();
}

void CerrarSesionHost()
{
    gBoSesionHost = false;
    if (ConexionHostPtr())
        ConexionHostPtr()->Close();
}

void IniciarSesionHost(const TDatosSesionHost& pDatos)
{
    gStProtocolo = pDatos.Protocolo;
    gStAliasCnx = pDatos.AliasCnx;
    gStParSrv = pDatos.ParSrv;
    gStParUsu = pDatos.Usuario;
    gStParPas = pDatos.Clave;
    gStParEmp = pDatos.Empresa;
    // A program name already set stays in the global, but the login below sends pDatos.NombProg in
    // either case.
    if (gStNombProg.isEmpty())
        gStNombProg = pDatos.NombProg;
    // Server name and GUID set earlier take precedence; the built-in ones only fill the gaps.
    if (gStServerName.isEmpty())
        gStServerName = ServidorNombre;
    if (gStServerGUID.isEmpty())
        gStServerGUID = ServidorGUID;

    // ParSrv is used in one of two ways: as the computer name for DCOM, or as the connection
    // string for any other protocol. The setters of the unused way receive empty strings, so
    // nothing remains from an earlier login with the other protocol.
    const bool esDCOM = pDatos.Protocolo == SDCOMConnection::ProtocoloDCOM;
    SDCOMConnection* c = ConexionHost();
    // Lowered before closing, so any failure from here on leaves the process logged out, even if
    // an earlier session was active.
    gBoSesionHost = false;
    c->Close();
    c->SetProtocolo(pDatos.Protocolo);
    c->SetServerGUID(gStServerGUID);
    c->SetServerName(gStServerName);
    c->SetComputerName(esDCOM ? pDatos.ParSrv : QString());
    c->SetSServerGUID(esDCOM ? QString() : gStServerGUID);
    c->SetSServerName(esDCOM ? QString() : gStServerName);
    c->SetConnectionString(esDCOM ? QString() : pDatos.ParSrv);

    const QString prefijo = QStringLiteral("Error al iniciar sesión: ");
    const QString direccionIP = DireccionIPLocal();
    QString error;
    int32_t resultado = 1;
    Variant salida;
    try {
        CoInitialize();
        c->Open();
        AutomationObjectPtr servidor = c->AppServer();
        if (!esDCOM) {
            QVector<Variant> args{pDatos.Protocolo, pDatos.ParSrv};
            servidor->Invoke(QStringLiteral("Set_Appserver"), args);
        }
        int32_t empresa = 0;
        // The server receives the company as an integer: " 12 " is sent as 12, while "A1" or an
        // empty text ends the login with an exception.
        if (!TryStrToInt(Trim(pDatos.Empresa), empresa))
            throw Exception(QStringLiteral("El código de empresa '%1' no es un número").arg(pDatos.Empresa));
        // Elements 1 and 2 are placeholders that the call fills: the session data and the error
        // text. They are read back from args afterwards, so their positions matter.
        QVector<Variant> args{VarArrayOf({pDatos.AliasCnx, pDatos.Usuario, pDatos.Clave, pDatos.TipoUsuario,
                                          Variant(empresa), pDatos.NombProg, direccionIP, pDatos.Protocolo,
                                          QStringLiteral("N")}),
                              VarArrayOf(QVector<Variant>{}), QString()};
        resultado = servidor->Invoke(QStringLiteral("ProgramLogin"), args).ToInt();
        salida = args[1];
        error = VarToStr(args[2]);
    } catch (const Exception& e) {
        c->Close();
        // Failures in opening, in the call or in the company code all leave with the same prefix,
        // after the connection is closed.
        throw Exception(prefijo + e.Message());
    }
    // A zero result is not enough: without at least one element there is no session number, and
    // the login counts as failed.
    if (resultado != 0 || !salida.IsArray() || salida.ArrayCount() < 1) {
        c->Close();
        throw Exception(prefijo + error);
    }
    // Elements are counted from the array's own lower bound: session number, user, company. A
    // shorter answer falls back on the data sent; with one element, user and company both come
    // from pDatos.
    const int low = salida.ArrayLowBound();
    gInSessionID = salida[low].ToInt();
    gStCodiUsua = salida.ArrayCount() > 1 ? VarToStr(salida[low + 1]) : pDatos.Usuario;
    gStCodiEmpr = salida.ArrayCount() > 2 ? VarToStr(salida[low + 2]) : Trim(pDatos.Empresa);
    gStPassUsua = pDatos.Clave;
    gStTipoUsuario = pDatos.TipoUsuario;
    gStDirIP = direccionIP;
    gBoSesionHost = true;
}
