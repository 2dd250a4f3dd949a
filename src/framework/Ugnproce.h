// The host framework's session globals: one copy per host process, living in
// the framework's shared library so the host program and the plug-in see the
// same values.
#pragma once

#include "platform/Classes.h"

#include <QString>

#include <cstdint>
#include <memory>

extern QString gStProtocolo;
extern QString gStAliasCnx;
extern QString gStParSrv;
extern QString gStParUsu;
extern QString gStParPas;
extern QString gStParEmp;
extern QString gStParHpv;
extern QString gStVersionCliente;
extern QString gStFechaCliente;
extern QString gStServerGUID;
extern QString gStServerName;
extern QString gStServerGUIDNet;
extern QString gStServerNameNet;
extern QString gStPublicKeyToken;
// Created by the plug-in's loader on the first host string; may be null before.
extern std::unique_ptr<TStringList> gSlParams;

extern QString gStNombProg;
extern QString gStCodiUsua;
extern QString gStCodiEmpr;
extern QString gStPassUsua;
extern QString gStTipoUsuario;
extern QString gStDirIP;
extern int32_t gInSessionID;

// Resets every global to its start value (host start-up and tests).
void ResetSessionGlobals();

class SDCOMConnection;

// ---------------------------------------------------------------- host session
// One connection per process to the application server, shared by every
// form (TFrmFormaProcesos::DCOMCnction) and the process clients: providers,
// progress, cancellation and remote functions all run in its session.

// What the host hands over to log in.
struct TDatosSesionHost {
    QString Protocolo;        // "DCOM" or another ("GRPC")
    QString AliasCnx;
    QString ParSrv;           // DCOM: "host:port" (empty: in-process); other: "grpc://host:port"
    QString Usuario;
    QString Clave;            // kept in gStPassUsua for the workers' logins; never logged
    QString Empresa;          // company code, an integer as text
    QString NombProg;         // program registered on the server, e.g. "ZNmIccrv"
    QString TipoUsuario = QStringLiteral("U");
};

// The host connection (created on first use, owned by the framework, lives
// until CerrarSesionHost or process end). Never null.
SDCOMConnection* ConexionHost();
// Copies the session into gStProtocolo, gStAliasCnx, gStParSrv, gStParUsu,
// gStParPas, gStParEmp (and gStNombProg when empty), opens the host
// connection and logs in with the server's "ProgramLogin" (alias, user,
// password, user type, company, program, client address, protocol, "N";
// "Set_Appserver" first for protocols other than "DCOM"). On success fills
// gInSessionID, gStCodiUsua, gStCodiEmpr, gStPassUsua, gStTipoUsuario and
// gStDirIP. Raises Exception "Error al iniciar sesión: " + the server's
// text (or the connection's) and leaves those six as they were.
void IniciarSesionHost(const TDatosSesionHost& pDatos);
// The session is logged in on the host connection.
bool SesionHostIniciada();
// Closes the host connection; the session globals stay.
void CerrarSesionHost();
// The machine's first non-loopback IPv4 address, "127.0.0.1" when none.
QString DireccionIPLocal();
