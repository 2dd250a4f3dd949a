// A report that a data module offers for preview: a title and the drawing
// of its pages. Data modules own them as children; a process form finds them
// through OvAsignarRptPreview and lists them in its "Reportes" menu.
#pragma once

#include "platform/Dialogs.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QPagedPaintDevice;

class TZReporte : public QObject {
    Q_OBJECT
public:
    using TDibujo = std::function<void(QPagedPaintDevice&)>;

    TZReporte(QObject* AOwner, const QString& pTitulo, TDibujo pDibujo);

    QString Titulo() const { return FTitulo; }
    void SetTitulo(const QString& v) { FTitulo = v; }
    const TDibujo& Dibujo() const { return FDibujo; }
    // File formats the preview offers beside printing.
    QList<TPreviewExport> Exportaciones;

    // Opens the platform's print preview on the report.
    void Previsualizar() const;

private:
    QString FTitulo;
    TDibujo FDibujo;
};
