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
    for (QString* s : {&gStProtocolo, &gStAliasCnx, &gStParSrv, &gStParUsu, &gStParPas, &gStParEmp, &gStParHpv,
                       &gStVersionCliente, &gStFechaCliente, &gStServerGUID, &gStServerName, &gStServerGUIDNet,
                       &gStServerNameNet, &gStPublicKeyToken, &gStNombProg, &gStCodiUsua, &gStCodiEmpr,
                       &gStPassUsua, &gStTipoUsuario, &gStDirIP})
        s->clear();
    gSlParams.reset();
    gInSessionID = 0;
}
