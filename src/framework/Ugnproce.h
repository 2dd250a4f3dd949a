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
