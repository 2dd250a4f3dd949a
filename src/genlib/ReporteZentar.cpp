/*
 * Holds the shared steps for reports painted with Qt. ExportarPdfZentar paints into memory, adds
 * the author and subject and saves the finished bytes. For text that runs over several pages,
 * CortesDeLineas lists the possible cuts, UltimoCorte picks the one that fits the page, and
 * DibujarTramoTexto draws the part between two cuts; all three measure in the document's own
 * vertical coordinates.
 */
#include "genlib/ReporteZentar.h"

#include "genlib/PdfInfo.h"
#include "platform/OutputFiles.h"
#include "platform/SysUtils.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

void PaginaCartaZentar(QPagedPaintDevice& pDispositivo)
{
    pDispositivo.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait,
                                           QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter));
}

void ExportarPdfZentar(const std::function<void(QPagedPaintDevice&)>& pDibujar, const QString& pStArchivo)
{
    QByteArray pdf;
    {
        // The inner block ends the writer before the buffer, and both before pdf is read, so the
        // bytes are complete when AgregarInfoPdf looks for the trailer.
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setTitle(QStringLiteral("Reporte Zentar-HR"));
        writer.setCreator(QStringLiteral("Zentar-HR"));
        writer.setResolution(300);
        pDibujar(writer);
    }
    GuardarArchivoCompleto(pStArchivo,
                           AgregarInfoPdf(pdf, QStringLiteral("Orvento S.A."), QStringLiteral("Reporte Zentar-HR en PDF")));
}

QList<TPreviewExport> ExportacionesZentar(const std::function<void(const QString&)>& pPdf,
                                          const std::function<void(const QString&)>& pXlsx,
                                          const std::function<void(const QString&)>& pRtf)
{
    return {
        {QStringLiteral("Exportar a PDF"), QStringLiteral("Archivo PDF (*.pdf)"), pPdf},
        {QStringLiteral("Exportar a Excel"), QStringLiteral("Libro de Excel (*.xlsx)"), pXlsx},
        {QStringLiteral("Exportar a RTF"), QStringLiteral("Texto enriquecido (*.rtf)"), pRtf},
    };
}

void GuardarArchivoCompleto(const QString& pStArchivo, const QByteArray& pDatos)
{
    WriteOutputFile(pStArchivo, pDatos);
}

std::vector<double> CortesDeLineas(QTextDocument& pDocumento)
{
    std::vector<double> cortes;
    for (QTextBlock b = pDocumento.begin(); b.isValid(); b = b.next()) {
        const QTextLayout* l = b.layout();
        // Asking for the block's rectangle also makes the layout reach this block, so it comes
        // before the line count is read.
        const double top = pDocumento.documentLayout()->blockBoundingRect(b).top();
        for (int i = 0; i < l->lineCount(); ++i)
            cortes.push_back(top + l->lineAt(i).y() + l->lineAt(i).height());
    }
    return cortes;
}

double UltimoCorte(const std::vector<double>& pCortes, double pDesde, double pLibre)
{
    double hasta = pDesde;
    // Relies on ascending cuts, since the last match wins: with cuts 15, 30, 45, 60, pDesde 15 and
    // pLibre 32 the limit is 47 and the result 45. A result equal to pDesde means no progress,
    // which a paging loop has to handle.
    for (double c : pCortes)
        if (c > pDesde && c <= pDesde + pLibre)
            hasta = c;
    return hasta;
}

void DibujarTramoTexto(QPainter& pPainter, QTextDocument& pDocumento, const QPointF& pDestino, double pAncho,
                       double pDesde, double pHasta)
{
    pPainter.save();
    // Set before the translation, as the rectangle is in the caller's coordinates.
    pPainter.setClipRect(QRectF(pDestino, QSizeF(pAncho, pHasta - pDesde)));
    pPainter.translate(pDestino.x(), pDestino.y() - pDesde);
    pPainter.setPen(Qt::black);
    // Each line belongs to the part that holds its middle, so that every
    // line is drawn exactly once over all the parts.
    for (QTextBlock b = pDocumento.begin(); b.isValid(); b = b.next()) {
        const QTextLayout* l = b.layout();
        const QPointF origen = pDocumento.documentLayout()->blockBoundingRect(b).topLeft();
        for (int i = 0; i < l->lineCount(); ++i) {
            const QTextLine linea = l->lineAt(i);
            const double medio = origen.y() + linea.y() + linea.height() / 2;
            // The lower bound counts and the upper does not, so a middle right on a cut goes to
            // the following part alone.
            if (medio >= pDesde && medio < pHasta)
                linea.draw(&pPainter, origen);
        }
    }
    pPainter.restore();
}
