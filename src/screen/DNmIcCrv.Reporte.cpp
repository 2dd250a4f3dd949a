// The process report: the company's letterhead, the process errors grouped by
// interface file, drawn with Qt for the preview, the printer and PDF, and
// written as a spreadsheet and as rich text with the same content.
#include "screen/DNmIcCrv.h"

#include "genlib/ReporteRtf.h"
#include "genlib/ReporteZentar.h"
#include "platform/SysUtils.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QTextDocument>

#include <algorithm>

namespace {

const QString TituloRepProc = QStringLiteral("REPORTE DE PROCESO");
const QString ErroresEnProceso = QStringLiteral("Errores en proceso:");
const QString CaptionNumero = QStringLiteral("N°");
const QString CaptionMensaje = QStringLiteral("Mensaje de error");
const QString PieZentar = QStringLiteral("Zentar:   ZNmIcCrv");
const QString PieOrvento = QStringLiteral("Orvento");

// Takes the value from the report's own variable handler, so the code here needs no other source
// for the date format and the user.
QString VariableRepProc(TDtmNmIcCrv& dtm, const char* nombre)
{
    Variant v;
    dtm.frxRepProcGetValue(QLatin1String(nombre), v);
    return VarToStr(v);
}

// ------------------------------------------------------------------ drawing

class TDibujoRepProc {
public:
    // Measures are given in centimetres and multiplied by FCm, the device units per centimetre:
    // 600 dpi gives 600 / 2.54, about 236. The page size is read just once, so the page layout
    // must be set before this object is made.
    TDibujoRepProc(QPagedPaintDevice& device, const TContenidoRepProc& contenido) : FDevice(device), FC(contenido)
    {
        FCm = device.logicalDpiY() / 2.54;
        FAncho = device.width();
        FAlto = device.height();
    }

    // FP points to the painter on this stack frame, so the drawing methods work only while Dibujar
    // runs. They share FY, the height where the next item goes. NuevaPagina draws the footer of
    // each page it leaves, and the call after the loop draws that of the last one.
    void Dibujar()
    {
        QPainter p(&FDevice);
        FP = &p;
        FPagina = 1;
        InicioPagina();
        for (const auto& grupo : FC.Grupos) {
            // A group's name stays with its first line.
            if (FY + Cm(0.6) + Cm(0.5) > PieArriba() && FY > FYInicio)
                NuevaPagina();
            Texto(QRectF(0, FY, FAncho, Cm(0.6)), grupo.Titulo, 9, true, false, Qt::AlignLeft | Qt::AlignVCenter);
            FY += Cm(0.6);
            for (const auto& linea : grupo.Lineas)
                Fila(linea);
        }
        Pie();
        p.end();
    }

private:
    double Cm(double v) const { return v * FCm; }
    double AnchoNumero() const { return Cm(1.5); }
    // The lowest 0.6 cm belong to the footer: Pie starts 0.1 cm below this height and is 0.5 cm
    // tall. Rows must end above it.
    double PieArriba() const { return FAlto - Cm(0.6); }

    static QFont Arial(double points, bool bold, bool italic)
    {
        QFont f(QStringLiteral("Arial"));
        f.setPointSizeF(points);
        f.setBold(bold);
        f.setItalic(italic);
        return f;
    }

    // Sets font and pen on each call, so the order of text and frames does not matter to the
    // result of either.
    void Texto(const QRectF& r, const QString& s, double points, bool bold, bool italic, int flags)
    {
        FP->setFont(Arial(points, bold, italic));
        FP->setPen(Qt::black);
        FP->drawText(r, flags, s);
    }

    void Marco(const QRectF& r)
    {
        QPen pen(Qt::black);
        // 0.02 cm is under one unit on a coarse device (about 0.76 at 96 dpi), so the width is
        // raised to 1 there; at 600 dpi it is about 4.7.
        pen.setWidthF(std::max(1.0, Cm(0.02)));
        FP->setPen(pen);
        FP->setBrush(Qt::NoBrush);
        FP->drawRect(r);
    }

    // Repeats the letterhead, the title and the column headings on every page. The body starts at
    // 2.4 cm, and 0.6 for the title plus 0.5 for the headings puts the first row at 3.5 cm.
    void InicioPagina()
    {
        Encabezado();
        FY = Cm(2.4);
        Texto(QRectF(0, FY, FAncho, Cm(0.6)), ErroresEnProceso, 9, true, false, Qt::AlignLeft | Qt::AlignVCenter);
        FY += Cm(0.6);
        const QRectF n(0, FY, AnchoNumero(), Cm(0.5));
        const QRectF m(AnchoNumero(), FY, FAncho - AnchoNumero(), Cm(0.5));
        Marco(n);
        Marco(m);
        Texto(n, CaptionNumero, 8, true, false, Qt::AlignCenter);
        // The 0.1 cm indent equals the document margin used in Fila, so the heading lines up with
        // the messages below it.
        Texto(m.adjusted(Cm(0.1), 0, 0, 0), CaptionMensaje, 8, true, false, Qt::AlignLeft | Qt::AlignVCenter);
        FY += Cm(0.5);
        // Marks the top of the usable area. A page break is taken only when FY is below this mark;
        // without that test an item too tall for any page would produce blank pages without end.
        FYInicio = FY;
    }

    void Encabezado()
    {
        if (!FC.Logo.isNull()) {
            const QRectF box(0, 0, Cm(3.5), Cm(2));
            QSizeF s = FC.Logo.size();
            // The logo fits into 3.5 by 2 cm without distortion: an image of 700 by 200 pixels is
            // drawn 3.5 cm wide and 1 cm high. Without a logo its space stays blank and the texts
            // keep their place.
            s.scale(box.size(), Qt::KeepAspectRatio);
            FP->drawImage(QRectF(box.topLeft(), s), FC.Logo);
        }
        const double x = Cm(4);
        const double anchoDerecha = Cm(4.5);
        // The company and title take what is left between the logo column and the 4.5 cm on the
        // right: a 20 cm page leaves 11.5 cm.
        const double ancho = FAncho - x - anchoDerecha;
        const int izquierda = Qt::AlignLeft | Qt::AlignVCenter;
        Texto(QRectF(x, Cm(0.2), ancho, Cm(0.6)), FC.Empresa, 10, true, false, izquierda);
        Texto(QRectF(x, Cm(1.0), ancho, Cm(0.6)), TituloRepProc, 10, true, false, izquierda);
        const double xd = FAncho - anchoDerecha;
        Texto(QRectF(xd, Cm(0.2), anchoDerecha, Cm(0.5)), QStringLiteral("Página: %1").arg(FPagina), 8, false, false,
              izquierda);
        Texto(QRectF(xd, Cm(0.7), anchoDerecha, Cm(0.5)), QStringLiteral("Fecha: ") + FC.Fecha, 8, false, false,
              izquierda);
        Texto(QRectF(xd, Cm(1.2), anchoDerecha, Cm(0.5)), QStringLiteral("Hora: ") + FC.Hora, 8, false, false,
              izquierda);
    }

    // Placed from the page's bottom edge and independent of FY, so it may be drawn at any time
    // before the page is left.
    void Pie()
    {
        const double y = PieArriba() + Cm(0.1);
        const int izquierda = Qt::AlignLeft | Qt::AlignVCenter;
        Texto(QRectF(0, y, Cm(6), Cm(0.5)), PieZentar, 8, false, false, izquierda);
        Texto(QRectF(Cm(6), y, Cm(7), Cm(0.5)), QStringLiteral("Usuario: ") + FC.Usuario, 8, false, false, izquierda);
        Texto(QRectF(FAncho - Cm(4), y, Cm(4), Cm(0.5)), PieOrvento, 8, false, true, Qt::AlignRight | Qt::AlignVCenter);
    }

    // The order matters: the footer belongs to the page being left, so it precedes newPage, and
    // the number rises before InicioPagina prints it in the new letterhead.
    void NuevaPagina()
    {
        Pie();
        FDevice.newPage();
        ++FPagina;
        InicioPagina();
    }

    // One error line: the number and the message, both framed, as tall as
    // the wrapped message; a line that does not fit continues on the next
    // page at a line boundary of the message.
    void Fila(const TContenidoRepProc::TLinea& linea)
    {
        QTextDocument doc;
        // Lets the layout measure fonts with the resolution of the output device; otherwise the
        // heights below would be in screen units and not match FY.
        doc.documentLayout()->setPaintDevice(&FDevice);
        doc.setDefaultFont(Arial(8, false, false));
        // The layout scales margins from screen pixels to the device's.
        doc.setDocumentMargin(Cm(0.1) * 96.0 / FDevice.logicalDpiY());
        const double anchoMensaje = FAncho - AnchoNumero();
        // The width has to be set before the size is read, since the wrapping decides the height.
        doc.setTextWidth(anchoMensaje);
        doc.setPlainText(linea.Mensaje);
        const double alto = std::max(Cm(0.5), doc.size().height());

        const std::vector<double> cortes = CortesDeLineas(doc);
        double desde = 0;
        bool primero = true;
        // desde and hasta are heights inside the laid-out message, not on the page. With 1000
        // units of text in lines of 100 and 450 free, the first pass draws 0 to 400, and the next
        // page goes on from 400.
        while (desde < alto) {
            const double libre = PieArriba() - FY;
            double hasta = alto;
            if (alto - desde > libre) {
                hasta = UltimoCorte(cortes, desde, libre);
                // Not even one line fits in the space left. On a used page the row moves to a new
                // one and is tried again; at the top of a page that would not help, so the cut is
                // forced and the loop still advances.
                if (hasta <= desde) {
                    if (FY > FYInicio) {
                        NuevaPagina();
                        continue;
                    }
                    hasta = desde + libre; // a line taller than a page is cut where the page ends
                }
            }
            Tramo(doc, linea.Numero, primero, desde, hasta, anchoMensaje);
            primero = false;
            FY += hasta - desde;
            // A new page is started only when text remains, so a row that ends exactly at the
            // footer leaves no empty page behind it.
            if (hasta < alto)
                NuevaPagina();
            desde = hasta;
        }
    }

    // Draws the part of the message between desde and hasta at the current FY, with frames of that
    // height. It does not move FY; Fila does so afterwards. The number appears on the first part
    // only, centred in at most 0.5 cm so that it sits by the message's first line.
    void Tramo(QTextDocument& doc, int numero, bool conNumero, double desde, double hasta, double anchoMensaje)
    {
        const double alto = hasta - desde;
        const QRectF n(0, FY, AnchoNumero(), alto);
        const QRectF m(AnchoNumero(), FY, anchoMensaje, alto);
        if (conNumero)
            Texto(QRectF(n.left(), n.top(), n.width(), std::min(alto, Cm(0.5))), IntToStr(numero), 8, false, false,
                  Qt::AlignCenter);
        // The frames are drawn after the text, so their lines stay on top.
        DibujarTramoTexto(*FP, doc, m.topLeft(), anchoMensaje, desde, hasta);
        Marco(n);
        Marco(m);
    }

    QPagedPaintDevice& FDevice;
    const TContenidoRepProc& FC;
    QPainter* FP = nullptr;
    double FCm = 1, FAncho = 0, FAlto = 0;
    double FY = 0, FYInicio = 0;
    int FPagina = 1;
};

// ------------------------------------------------------------------ rich text

constexpr int AnchoNumeroTwips = 850;

// derecha is the cell's right edge measured in twips from the start of the row, not its width. The
// border width of 10 twips is half a point.
QByteArray CeldaRtf(int derecha)
{
    return "\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10\\clbrdrb\\brdrs\\brdrw10\\clbrdrr\\brdrs\\brdrw10\\cellx" +
           QByteArray::number(derecha);
}

QByteArray FilaRtf(const QString& numero, const QString& mensaje, bool negrita)
{
    // The two cell definitions must precede the contents, and their number must match the two
    // "\\cell" marks below. 850 twips are about 1.5 cm, the width of the number column in the
    // drawn report.
    QByteArray r = "\\trowd\\trgaph70" + CeldaRtf(AnchoNumeroTwips) + CeldaRtf(AnchoUtilTwips);
    r += negrita ? "\\pard\\intbl\\qc\\b " : "\\pard\\intbl\\qc ";
    r += TextoRtf(numero) + "\\cell\\pard\\intbl\\ql " + TextoRtf(mensaje) + "\\cell";
    // Bold is switched off inside the row that switched it on; otherwise it would carry on into
    // the following rows.
    r += negrita ? "\\b0\\row\n" : "\\row\n";
    return r;
}

// Font sizes in RTF are half points, so fs20, fs18 and fs16 are the 10, 9 and 8 points of the
// drawn report. The page number is a PAGE field because the program that opens the file decides
// the page breaks; the 1 is just the result shown until the field is updated.
QByteArray DocumentoRtf(const TContenidoRepProc& c)
{
    const QByteArray encabezado =
        LogoRtf(c.Logo, 3.5, 2) + "\\pard\\f0\\fs20\\b " + TextoRtf(c.Empresa) + "\\par\n" + TextoRtf(TituloRepProc) +
        "\\b0\\par\n" + "\\fs16 " + TextoRtf(QStringLiteral("Página: ")) + "{\\field{\\*\\fldinst PAGE}{\\fldrslt 1}}\\tab " +
        TextoRtf(QStringLiteral("Fecha: ") + c.Fecha) + "\\tab " + TextoRtf(QStringLiteral("Hora: ") + c.Hora) + "\\par";
    const QByteArray pie = "\\pard\\f0\\fs16 " + TextoRtf(PieZentar) + "\\tab " + TextoRtf(QStringLiteral("Usuario: ") + c.Usuario) +
                           "\\tab {\\i " + TextoRtf(PieOrvento) + "}\\par";
    QByteArray r = "\\pard\\f0\\fs18\\b " + TextoRtf(ErroresEnProceso) + "\\b0\\par\n";
    r += "\\fs16 " + FilaRtf(CaptionNumero, CaptionMensaje, true);
    for (const auto& g : c.Grupos) {
        // Each group's title is a paragraph between table rows, and the size goes back to 8 points
        // for the rows after it.
        r += "\\pard\\fs18\\b " + TextoRtf(g.Titulo) + "\\b0\\par\n\\fs16 ";
        for (const auto& l : g.Lineas)
            r += FilaRtf(IntToStr(l.Numero), l.Mensaje, false);
    }
    return DocumentoRtfZentar(encabezado, pie, r);
}

} // namespace

// Gathers everything the report shows into one value, which both the drawing and the rich text
// take, so their contents come from the same rules. Without an open company record the logo and
// the company line stay empty.
TContenidoRepProc TDtmNmIcCrv::ContenidoRepProc()
{
    TContenidoRepProc c;
    if (QryGnEmpre->Active() && !QryGnEmpre->IsEmpty()) {
        const TField* logo = QryGnEmpre->FindField(QStringLiteral("BMP_REPO"));
        // Image data that cannot be read leaves the logo null, and the drawn letterhead then skips
        // it.
        if (logo && !logo->IsNull())
            c.Logo.loadFromData(logo->AsBytes());
        const TField* nombre = QryGnEmpre->FindField(QStringLiteral("NOM_EMPR"));
        const TField* nit = QryGnEmpre->FindField(QStringLiteral("NIT_EMPR"));
        c.Empresa = (nombre ? Trim(nombre->AsString()) : QString()) + QStringLiteral(" NIT: ") +
                    (nit ? nit->AsString() : QString());
    }
    const QString formato = VariableRepProc(*this, "gStDateFormat");
    // The clock is read once, so date and time belong to the same moment even around midnight.
    const TDateTime ahora = Now();
    c.Fecha = FormatDateTime(formato, ahora);
    c.Hora = FormatDateTime(QStringLiteral("hh:nn:ss"), ahora);
    c.Usuario = VariableRepProc(*this, "gStCodUsua");

    const TField* reg = cdsProcErrors->FieldByName(QStringLiteral("REG_ERRO"));
    const TField* msg = cdsProcErrors->FieldByName(QStringLiteral("MSG_ERRO"));
    // A group is opened whenever REG_ERRO differs from that of the row before, so rows of one file
    // must be adjacent: 3, 3, 5, 3 gives three groups and not two.
    for (int i = 0; i < cdsProcErrors->RecordCount(); ++i) {
        // A null or a text that is not a whole number becomes 0, so such rows share the number 0
        // with real zeros.
        const int32_t r = reg->ValueAt(i).IsNull() ? 0 : VarToStr(reg->ValueAt(i)).toInt();
        if (c.Grupos.empty() || c.Grupos.back().RegErro != r)
            c.Grupos.push_back({r, NombreArchivoRepProc(r), {}});
        auto& lineas = c.Grupos.back().Lineas;
        // Numbering starts again at 1 in each group, as it is taken from the lines that the group
        // holds so far.
        lineas.push_back({int(lineas.size()) + 1, VarToStr(msg->ValueAt(i))});
    }
    return c;
}

// The page layout is set first because the drawing object reads the page's size when it is made.
// The content is kept in a local variable because that object holds just a reference to it.
void TDtmNmIcCrv::frxRepProcDibujar(QPagedPaintDevice& pDispositivo)
{
    PaginaCartaZentar(pDispositivo);
    const TContenidoRepProc contenido = ContenidoRepProc();
    TDibujoRepProc(pDispositivo, contenido).Dibujar();
}

// Passes the same drawing routine that serves the other devices, so the PDF breaks its pages by
// the same rules.
void TDtmNmIcCrv::frxPDFExport1(const QString& pStArchivo)
{
    ExportarPdfZentar([this](QPagedPaintDevice& d) { frxRepProcDibujar(d); }, pStArchivo);
}

// The whole document is built in memory before the file is written, so a failure while gathering
// the content does not touch the file.
void TDtmNmIcCrv::frxRTFExport1(const QString& pStArchivo)
{
    GuardarArchivoCompleto(pStArchivo, DocumentoRtf(ContenidoRepProc()));
}
