/*
 * Gives the process base its parameter list and its data module, frees both on destruction, and
 * passes a debug mode change on to the derived class once it is stored.
 */
#include "process/uTovProceso.h"

void TregParamCNX::Inicializar()
{
    for (QString* s : {&FStAliasCnx, &FStPassUsua, &FStTipoUsuario, &FStDirIP, &FStParSrv, &FStProtocolo})
        s->clear();
}

TovProceso::TovProceso(QObject* AOwner) : QObject(AOwner)
{
    ovParams = new TovParametros(this);
    FDtmLibre = new TDtmGnLibre(this);
}

TovProceso::~TovProceso()
{
    delete ovParams;
    ovParams = nullptr;
    delete FDtmLibre;
    FDtmLibre = nullptr;
}

void TovProceso::SetDebugMode(bool v)
{
    FDebugMode = v;
    ActualizarDebugMode();
}

int32_t TovProceso::ObtenerCodiEmpr()
{
    return FInCodiEmpr;
}
