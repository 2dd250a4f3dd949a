// The error report as a spreadsheet and as rich text: the letterhead, then
// every band's lines as the drawn report has them.
#include "genlib/UGnLibre.h"

#include "genlib/ReporteRtf.h"
#include "genlib/ReporteXlsx.h"
#include "genlib/ReporteZentar.h"

#include <QRegularExpression>

namespace {

// The marks the drawn report renders: "<b>", "<i>", "<u>" and their closings.
const QRegularExpression& Marca()
{
    // Group 1 holds the slash of a closing mark and is empty for an opening one; group 2 holds the
    // letter. TextoMarcadoRtf depends on both.
    static const QRegularExpression marca(QStringLiteral("<(/?)([biu])>"), QRegularExpression::CaseInsensitiveOption);
    return marca;
}

QString SinMarcas(const QString& texto)
{
    // Removes the marks from a copy, since the message cells are given plain text and the marks
    // would show there as characters.
    return QString(texto).remove(Marca());
}

// The text with its marks as bold, italic and underline, kept inside a group.
QByteArray TextoMarcadoRtf(const QString& texto)
{
    // Closing the group ends any style still open, so a message without its closing mark cannot
    // turn the following lines bold.
    QByteArray r = "{";
    qsizetype desde = 0;
    for (auto it = Marca().globalMatch(texto); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // Only the text between marks goes through TextoRtf; the control words are added as they
        // are, each with a trailing space that ends the word and is not printed. For an "a", a
        // bold mark and a "c", the result is {a\b c}.
        r += TextoRtf(texto.mid(desde, m.capturedStart() - desde));
        const bool cierra = !m.captured(1).isEmpty();
        const QChar marca = m.captured(2).at(0).toLower();
        if (marca == u'b')
            r += cierra ? "\\b0 " : "\\b ";
        else if (marca == u'i')
            r += cierra ? "\\i0 " : "\\i ";
        else
            r += cierra ? "\\ulnone " : "\\ul ";
        desde = m.capturedEnd();
    }
    r += TextoRtf(texto.mid(desde)) + "}";
    return r;
}

THojaZentar HojaRptErrores(const TContenidoRptErrores& c)
{
    using E = TEstiloCeldaZentar;
    THojaZentar hoja = HojaReporteZentar(c.Logo);
    // The row is raised before each cell, so the first one lands in row 0. The seven letterhead
    // lines take rows 0 to 6, the extra increment leaves row 7 blank, and the first message goes
    // to row 8.
    int fila = -1;
    auto texto = [&](const QString& s, E estilo) { hoja.Celdas.push_back({++fila, 1, s, {}, estilo}); };
    texto(c.Empresa, E::Negrita);
    texto(QStringLiteral("NIT: ") + c.Nit, E::Negrita);
    texto(c.Titulo, E::Negrita);
    texto(c.Definicion, E::Negrita);
    texto(QStringLiteral("Página: 1"), E::Normal);
    texto(QStringLiteral("Fecha: ") + c.Fecha, E::Normal);
    texto(QStringLiteral("Hora: ") + c.Hora, E::Normal);
    ++fila;
    for (const auto& banda : c.Bandas)
        for (const QString& linea : banda)
            texto(SinMarcas(linea), E::Mensaje);
    ++fila;
    texto(QStringLiteral("Zentar: ") + c.Programa, E::Normal);
    texto(QStringLiteral("Usuario: ") + c.Usuario, E::Normal);
    texto(QStringLiteral("Zentar"), E::Normal);
    return hoja;
}

QByteArray DocumentoRptErrores(const TContenidoRptErrores& c)
{
    // Font sizes in RTF are half points, so 20, 16 and 12 are the 10, 8 and 6 points of the drawn
    // letterhead. The page number is a PAGE field whose stored result, 1, stands until the reader
    // updates it.
    const QByteArray encabezado =
        LogoRtf(c.Logo, 4, 2.5) + "\\pard\\f0\\fs20\\b " + TextoRtf(c.Empresa) + "\\par\n\\fs16 " +
        TextoRtf(QStringLiteral("NIT: ") + c.Nit) + "\\par\n" + TextoRtf(c.Titulo) + "\\par\n" +
        TextoRtf(c.Definicion) + "\\b0\\par\n\\fs12 " + TextoRtf(QStringLiteral("Página: ")) +
        "{\\field{\\*\\fldinst PAGE}{\\fldrslt 1}}\\tab " + TextoRtf(QStringLiteral("Fecha: ") + c.Fecha) + "\\tab " +
        TextoRtf(QStringLiteral("Hora: ") + c.Hora) + "\\par";
    const QByteArray pie = "\\pard\\f0\\fs16 " + TextoRtf(QStringLiteral("Zentar: ") + c.Programa) + "\\tab " +
                           TextoRtf(QStringLiteral("Usuario: ") + c.Usuario) + "\\tab " +
                           TextoRtf(QStringLiteral("Zentar")) + "\\par";
    QByteArray cuerpo;
    for (const auto& banda : c.Bandas) {
        int linea = 0; // odd lines shaded grey, counted again in every band
        // Shading is in hundredths of a percent: 900 is 9 percent black, about 232 of 255 and
        // close to the drawn grey. The \pard on each line resets it, so even lines stay white.
        for (const QString& texto : banda)
            cuerpo += ((++linea % 2) != 0 ? "\\pard\\shading900\\f0\\fs16 " : "\\pard\\f0\\fs16 ") +
                      TextoMarcadoRtf(texto) + "\\par\n";
    }
    return DocumentoRtfZentar(encabezado, pie, cuerpo);
}

} // namespace

void TDtmGnLibre::ExportarRptErroresXLSX(const QString& pStArchivo)
{
    ExportarXlsxZentar(HojaRptErrores(ContenidoRptErrores()), pStArchivo);
}

void TDtmGnLibre::ExportarRptErroresRTF(const QString& pStArchivo)
{
    // The content is gathered at this moment, not taken from what the preview drew.
    GuardarArchivoCompleto(pStArchivo, DocumentoRptErrores(ContenidoRptErrores()));
}
