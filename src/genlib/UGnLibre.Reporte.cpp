// The error report: under the company's letterhead, the client-side
// messages and then the session's rows of GN_DLOGE, drawn with Qt for the
// preview and for PDF export.
#include "genlib/UGnLibre.h"

#include "framework/SClientDataSet.h"
#include "genlib/ReporteZentar.h"
#include "platform/DBClient.h"
#include "platform/Dialogs.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QMutexLocker>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QRegularExpression>
#include <QTextDocument>

#include <algorithm>
#include <vector>

namespace {

// This is both the size of the TXT_ERRO field and the length CopiarErrores cuts each message to,
// so the two uses have to change together.
constexpr int LargoTexto = 1024;
const QColor GrisLinea(233, 233, 233); // 15329769

// "<b>", "<i>", "<u>" and their closings are rendered; everything else is text.
QString Html(const QString& texto)
{
    // Escaping the whole text first makes angle brackets and ampersands plain characters; the
    // expression then brings back just the six permitted tags. Any other tag in a message
    // therefore prints as it was written.
    QString h = texto.toHtmlEscaped();
    static const QRegularExpression tag(QStringLiteral("&lt;(/?)([biu])&gt;"), QRegularExpression::CaseInsensitiveOption);
    h.replace(tag, QStringLiteral("<\\1\\2>"));
    // The pair has to go first: with the single characters replaced before it, one CR LF would
    // give two breaks.
    h.replace(QLatin1String("\r\n"), QLatin1String("<br>"));
    h.replace(u'\n', QLatin1String("<br>"));
    h.replace(u'\r', QLatin1String("<br>"));
    // Without pre-wrap the layout would collapse runs of spaces, and messages aligned with blanks
    // would lose their columns.
    return QStringLiteral("<span style=\"white-space: pre-wrap\">") + h + QStringLiteral("</span>");
}

// Draws one report from start to end on a paged device, keeping a running vertical position in
// device units. It holds references to the device and the content, so both have to outlive it, and
// it reads the page size once in the constructor, so the page layout has to be set before.
class TDibujo {
public:
    TDibujo(QPagedPaintDevice& device, const TContenidoRptErrores& contenido) : FDevice(device), FC(contenido)
    {
        // Device units per centimetre: at 300 dpi, 300 / 2.54 is about 118, so Cm(2.5) is about
        // 295.
        FCm = device.logicalDpiY() / 2.54;
        FAncho = device.width();
        FAlto = device.height();
    }

    void Dibujar()
    {
        QPainter p(&FDevice);
        // This has to be set before Encabezado runs, which measures and draws through FPainter.
        FPainter = &p;
        FPagina = 1;
        FY = FYInicio = Encabezado();
        for (const auto& banda : FC.Bandas) {
            int linea = 0; // the count starts again in every band
            for (const QString& texto : banda)
                Fila(texto, (++linea % 2) != 0);
        }
        // NuevaPagina writes the footer of the page it leaves, so the last page needs its own
        // here.
        Pie();
        p.end();
    }

private:
    double Cm(double v) const { return v * FCm; }

    static QFont Arial(double points, bool bold)
    {
        QFont f(QStringLiteral("Arial"));
        f.setPointSizeF(points);
        f.setBold(bold);
        return f;
    }

    void Texto(const QRectF& r, const QString& s, double points, bool bold, int flags)
    {
        FPainter->setFont(Arial(points, bold));
        FPainter->setPen(Qt::black);
        FPainter->drawText(r, flags, s);
    }

    // The letterhead; its bottom.
    double Encabezado()
    {
        if (!FC.Logo.isNull()) {
            const QRectF box(0, 0, Cm(4), Cm(2.5));
            QSizeF s = FC.Logo.size();
            // The logo keeps its proportions and is centred in a box of 4 by 2.5 cm: an image of
            // 200 by 100 becomes 4 by 2 cm and starts 0.25 cm down.
            s.scale(box.size(), Qt::KeepAspectRatio);
            const QRectF r(box.center().x() - s.width() / 2, box.center().y() - s.height() / 2, s.width(), s.height());
            FPainter->drawImage(r, FC.Logo);
        }
        // The company name grows downwards and pushes the tax number with it.
        FPainter->setFont(Arial(10, true));
        const QString& nombre = FC.Empresa;
        const QRectF nombreBox(Cm(4), Cm(0.3), Cm(12), Cm(0.5));
        // The name is measured by wrapping it in a box 12 cm wide and practically endless in
        // height. Half a centimetre is the least it takes, so crece is never negative.
        const double altoNombre = std::max(
            nombreBox.height(),
            FPainter->boundingRect(QRectF(nombreBox.topLeft(), QSizeF(nombreBox.width(), 1e6)), Qt::TextWordWrap, nombre)
                .height());
        const double crece = altoNombre - nombreBox.height();
        Texto(QRectF(nombreBox.topLeft(), QSizeF(nombreBox.width(), altoNombre)), nombre, 10, true,
              Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop);
        Texto(QRectF(Cm(11), Cm(0.8) + crece, Cm(5), Cm(0.4)), QStringLiteral("NIT: ") + FC.Nit, 8, true,
              Qt::AlignLeft | Qt::AlignTop);
        Texto(QRectF(Cm(4), Cm(1.2), Cm(12), Cm(0.4)), FC.Titulo, 8, true, Qt::AlignLeft | Qt::AlignTop);
        Texto(QRectF(Cm(4), Cm(1.6), Cm(12), Cm(0.4)), FC.Definicion, 8, true, Qt::AlignLeft | Qt::AlignTop);
        const int centro = Qt::AlignLeft | Qt::AlignVCenter;
        Texto(QRectF(Cm(17), Cm(0.8), Cm(2.6), Cm(0.4)), QStringLiteral("Página: %1").arg(FPagina), 6, true, centro);
        Texto(QRectF(Cm(17), Cm(1.2), Cm(2.6), Cm(0.4)), QStringLiteral("Fecha: ") + FC.Fecha, 6, true, centro);
        Texto(QRectF(Cm(17), Cm(1.6), Cm(2.6), Cm(0.4)), QStringLiteral("Hora: ") + FC.Hora, 6, true, centro);
        // The bands start below whichever reaches lowest: the logo's box, the name or the tax
        // number. With a name 2 cm high crece is 1.5, the tax number ends at 2.7 cm, and the bands
        // start there instead of at 2.5.
        return std::max({Cm(2.5), nombreBox.top() + altoNombre, Cm(0.8) + crece + Cm(0.4)});
    }

    // Top of the footer strip, and so the lower limit for the bands: Fila measures its free space
    // against it.
    double PieArriba() const { return FAlto - Cm(0.4); }

    void Pie()
    {
        const double y = PieArriba();
        Texto(QRectF(0, y, Cm(4), Cm(0.4)), QStringLiteral("Zentar: ") + FC.Programa, 8, false,
              Qt::AlignRight | Qt::AlignVCenter);
        Texto(QRectF(Cm(6), y, Cm(5), Cm(0.4)), QStringLiteral("Usuario: ") + FC.Usuario, 8, false,
              Qt::AlignLeft | Qt::AlignVCenter);
        Texto(QRectF(Cm(11), y, Cm(5), Cm(0.4)), QStringLiteral("Zentar"), 8, false, Qt::AlignLeft | Qt::AlignVCenter);
    }

    // The order matters: the footer belongs to the page being left, so it comes before newPage,
    // and the count has to rise before Encabezado prints it.
    void NuevaPagina()
    {
        Pie();
        FDevice.newPage();
        ++FPagina;
        FY = FYInicio = Encabezado();
    }

    // One band line: a box the full width that grows with its text and
    // continues on the next page at a line boundary.
    void Fila(const QString& texto, bool gris)
    {
        QTextDocument doc;
        // With the target device set, the layout measures in that device's units, the same as FY;
        // this has to come before any height is read.
        doc.documentLayout()->setPaintDevice(&FDevice);
        doc.setDefaultFont(Arial(8, false));
        // The layout scales margins from screen pixels to the device's.
        doc.setDocumentMargin(Cm(0.05) * 96.0 / FDevice.logicalDpiY());
        doc.setTextWidth(FAncho);
        doc.setHtml(Html(texto));
        // An empty or very short message still gets a box half a centimetre high.
        const double alto = std::max(Cm(0.5), doc.size().height());

        const std::vector<double> cortes = CortesDeLineas(doc);
        double desde = 0;
        // desde is how much of the row has been drawn. With 3 cm of text, 1 cm free and the last
        // line boundary at 0.8, the first pass draws 0 to 0.8 and turns the page, and the next
        // draws 0.8 to 3 if that fits.
        while (desde < alto) {
            const double libre = PieArriba() - FY;
            if (alto - desde <= libre) {
                Tramo(doc, desde, alto, gris);
                FY += alto - desde;
                return;
            }
            double hasta = UltimoCorte(cortes, desde, libre);
            // No line boundary fits in the space left. If the page already holds rows, the same
            // stretch is tried again on a new one; at the top of a page FY equals FYInicio, so
            // another page would not help and the line is cut instead.
            if (hasta <= desde) {
                if (FY > FYInicio) {
                    NuevaPagina();
                    continue;
                }
                hasta = desde + libre; // a line taller than a page is cut where the page ends
            }
            Tramo(doc, desde, hasta, gris);
            NuevaPagina();
            desde = hasta;
        }
    }

    void Tramo(QTextDocument& doc, double desde, double hasta, bool gris)
    {
        const QRectF destino(0, FY, FAncho, hasta - desde);
        // The grey goes down first, or it would cover the text.
        if (gris)
            FPainter->fillRect(destino, GrisLinea);
        DibujarTramoTexto(*FPainter, doc, destino.topLeft(), FAncho, desde, hasta);
    }

    QPagedPaintDevice& FDevice;
    const TContenidoRptErrores& FC;
    QPainter* FPainter = nullptr;
    double FCm = 1, FAncho = 0, FAlto = 0;
    double FY = 0, FYInicio = 0; // current position; where the page's bands start
    int FPagina = 1;
};

// One line of the band per message: a log row holds its messages joined by
// CR LF, and each gets its own box, row or paragraph, shaded by its own count.
std::vector<QString> Textos(TDataSet* ds)
{
    std::vector<QString> out;
    // A data set that is null, closed or without TXT_ERRO gives an empty band, not an error.
    // CdsRptErrores can be in that state until CopiarErrores creates its table.
    if (!ds || !ds->Active())
        return out;
    const TField* f = ds->FindField(QStringLiteral("TXT_ERRO"));
    if (!f)
        return out;
    // CR LF is the first alternative so that the pair splits once. Blank pieces between repeated
    // breaks are dropped below, while the kept pieces retain their own leading spaces.
    static const QRegularExpression salto(QStringLiteral("\\r\\n|\\r|\\n"));
    for (int i = 0; i < ds->RecordCount(); ++i) {
        const QString texto = f->ValueAt(i).IsNull() ? QString() : f->ValueAt(i).ToString();
        bool alguno = false;
        for (const QString& m : texto.split(salto))
            if (!m.trimmed().isEmpty()) {
                out.push_back(m);
                alguno = true;
            }
        if (!alguno)
            out.push_back(texto); // an empty row still prints its empty line
    }
    return out;
}

} // namespace

// Resolves the report's variables by name, for the letterhead, the footer and the preview's title.
// A name not listed leaves Value as the caller passed it.
void TDtmGnLibre::RptErroresGetValue(const QString& VarName, Variant& Value)
{
    if (VarName == QLatin1String("gStCodUsua"))
        Value = gStCodUsua;
    else if (VarName == QLatin1String("gStNomProg"))
        Value = gStCodProg;
    else if (VarName == QLatin1String("gStTituloReporte"))
        Value = gStTituloRpt == QLatin1String(" ") ? QStringLiteral("Reporte Errores") : gStTituloRpt;
    else if (VarName == QLatin1String("gStRptDefinicion"))
        Value = gStRptDefinicion;
}

// Gathers what the drawn report and the exports show. Each drawing and each export calls it again,
// so the date, the time and the rows can differ between them.
TContenidoRptErrores TDtmGnLibre::ContenidoRptErrores()
{
    TContenidoRptErrores c;
    const TDataSet* empresa = FQryGnEmpre.data();
    if (empresa && empresa->Active() && !empresa->IsEmpty()) {
        const TField* logo = empresa->FindField(QStringLiteral("BMP_REPO"));
        if (logo && !logo->IsNull())
            c.Logo.loadFromData(logo->AsBytes());
        const TField* nombre = empresa->FindField(QStringLiteral("NOM_EMPR"));
        const TField* nit = empresa->FindField(QStringLiteral("NIT_EMPR"));
        c.Empresa = nombre ? Trim(nombre->AsString()) : QString();
        c.Nit = nit ? Trim(nit->AsString()) : QString();
    }
    auto variable = [this](const char* nombre) {
        Variant v;
        RptErroresGetValue(QLatin1String(nombre), v);
        return VarToStr(v);
    };
    c.Titulo = variable("gStTituloReporte");
    c.Definicion = variable("gStRptDefinicion");
    c.Programa = variable("gStNomProg");
    c.Usuario = variable("gStCodUsua");
    c.Fecha = DateToStr(Date());
    c.Hora = TimeToStr(Time());
    {
        // CopiarErrores appends under the same mutex, so the messages are copied out while no
        // append is under way. The lock ends before the log rows are read.
        QMutexLocker lock(&FMtxRptErrores);
        c.Bandas.push_back(Textos(CdsRptErrores));
    }
    c.Bandas.push_back(Textos(QryGnDloge));
    return c;
}

void TDtmGnLibre::DibujarRptErrores(QPagedPaintDevice& pDispositivo)
{
    // The layout comes first because TDibujo reads the page size when constructed; the content is
    // a named local because TDibujo keeps only a reference to it.
    PaginaCartaZentar(pDispositivo);
    const TContenidoRptErrores contenido = ContenidoRptErrores();
    TDibujo(pDispositivo, contenido).Dibujar();
}

void TDtmGnLibre::GenerarRptError(int32_t pInSessionID, SClientDataSet* pQryGnEmpre, bool /*pBoCliente*/)
{
    // Kept for the letterhead, which is built later, when the preview or an export calls back.
    // With null, the letterhead has no company data and the log query keeps the server it had.
    FQryGnEmpre = pQryGnEmpre;
    if (pQryGnEmpre)
        QryGnDloge->SetRemoteServer(pQryGnEmpre->RemoteServer());
    // Closing and reopening makes the query run with the new session's parameters. It has to be
    // open before the preview, whose callbacks read its rows through ContenidoRptErrores.
    QryGnDloge->Close();
    QryGnDloge->Params().ParamByName(QStringLiteral("PSM_COD_EMPR"))->SetAsSmallInt(gSmCodigoEmpresa);
    QryGnDloge->Params().ParamByName(QStringLiteral("PIN_RMT_LOGP"))->SetAsInteger(pInSessionID);
    QryGnDloge->Open();
    Variant titulo;
    RptErroresGetValue(QStringLiteral("gStTituloReporte"), titulo);
    Dialogs().PreviewDocumentWithExports(
        VarToStr(titulo), [this](QPagedPaintDevice& d) { DibujarRptErrores(d); },
        ExportacionesZentar([this](const QString& f) { ExportarRptErroresPDF(f); },
                            [this](const QString& f) { ExportarRptErroresXLSX(f); },
                            [this](const QString& f) { ExportarRptErroresRTF(f); }));
}

// Adds the messages of an XML packet to those already held, so several calls build up one list. A
// packet without TEX_EROR throws before the list is touched.
void TDtmGnLibre::CopiarErrores(const QString& pStErrores)
{
    CdsRptErrorAux->SetXMLData(pStErrores);
    const TField* texto = CdsRptErrorAux->FindField(QStringLiteral("TEX_EROR"));
    if (!texto)
        throw Exception(QStringLiteral("CopiarErrores: el paquete no tiene el campo TEX_EROR"));
    QMutexLocker lock(&FMtxRptErrores);
    // The table is created on first use, under the lock so that two callers cannot both create it.
    if (!CdsRptErrores->Active()) {
        CdsRptErrores->FieldDefs().Clear();
        CdsRptErrores->FieldDefs().Add(QStringLiteral("TXT_ERRO"), ftString, LargoTexto);
        CdsRptErrores->CreateDataSet();
    }
    for (int i = 0; i < CdsRptErrorAux->RecordCount(); ++i) {
        const Variant v = texto->ValueAt(i);
        CdsRptErrores->Append();
        CdsRptErrores->FieldByName(QStringLiteral("TXT_ERRO"))->SetAsString(VarToStr(v).left(LargoTexto));
        CdsRptErrores->Post();
    }
}

void TDtmGnLibre::ExportarRptErroresPDF(const QString& pStArchivo)
{
    ExportarPdfZentar([this](QPagedPaintDevice& d) { DibujarRptErrores(d); }, pStArchivo);
}
