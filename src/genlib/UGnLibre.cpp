#include "genlib/UGnLibre.h"

TDtmGnLibre::TDtmGnLibre(QObject* AOwner)
    : QObject(AOwner)
{
}

TDtmGnLibre::~TDtmGnLibre() = default;
