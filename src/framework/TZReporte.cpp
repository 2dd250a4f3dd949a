/*
 * Hands the report's title, drawing function and export formats to the platform's preview; with no
 * drawing function nothing opens.
 */
#include "framework/TZReporte.h"

#include "platform/Dialogs.h"

TZReporte::TZReporte(QObject* AOwner, const QString& pTitulo, TDibujo pDibujo)
    : QObject(AOwner), FTitulo(pTitulo), FDibujo(std::move(pDibujo))
{
}

void TZReporte::Previsualizar() const
{
    if (FDibujo)
        Dialogs().PreviewDocumentWithExports(FTitulo, FDibujo, Exportaciones);
}
