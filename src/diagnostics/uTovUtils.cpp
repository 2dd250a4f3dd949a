/*
 * Formats times, cuts and splits text, compares variant arrays and checks date ranges, keeping no
 * state between calls. The array functions rest on ContarElementos, where 0 stands for an empty
 * array as well as for a value that is no array. Date checks go from text to dates to their order:
 * ValidarRangoFechas adds the global format, ValidarTextosFecha parses through LeerFecha, and
 * ValidarFechas words the order error.
 */
#include "diagnostics/uTovUtils.h"

#include <algorithm>
#include <exception>

namespace {

QString DosDigitos(int valor)
{
    return QStringLiteral("%1").arg(valor, 2, 10, QLatin1Char('0'));
}

// Elements counted from each array's own low bound, so arrays compare by position.
const Variant& ElementoEn(const Variant& arreglo, int posicion)
{
    // With bounds 1 to 3 in one array and 0 to 2 in the other, position 0 reads index 1 and index
    // 0.
    return arreglo[VarArrayLowBound(arreglo, 1) + posicion];
}

bool ElementosIguales(const Variant& a, const Variant& b)
{
    try {
        return a == b;
    } catch (const std::exception&) {
        // Values the platform cannot compare are not equal.
        return false;
    }
}

} // namespace

// ---------------------------------------------------------------- text and time

QString FechaHoraATexto(TDateTime dateTime, bool pSeparadores, bool pFecha, bool pHora)
{
    QString texto;
    if (pFecha) {
        uint16_t anio = 0, mes = 0, dia = 0;
        DecodeDate(dateTime, anio, mes, dia);
        const QString sep = pSeparadores ? QStringLiteral("-") : QString();
        texto += QString::number(anio) + sep + DosDigitos(mes) + sep + DosDigitos(dia);
    }
    if (pHora) {
        uint16_t hora = 0, minuto = 0, segundo = 0, mseg = 0;
        // Milliseconds are decoded but not shown, so 09:07:03.999 gives 09:07:03 and not the next
        // second.
        DecodeTime(dateTime, hora, minuto, segundo, mseg);
        const QString sep = pSeparadores ? QStringLiteral(":") : QString();
        if (pFecha && pSeparadores)
            texto += QLatin1Char(' ');
        texto += DosDigitos(hora) + sep + DosDigitos(minuto) + sep + DosDigitos(segundo);
    }
    return texto;
}

QString RellenarIzq(const QString& pTexto, int pAncho, QChar pCaracter)
{
    if (pAncho <= 0)
        return QString();
    // Padding first and then cutting from the right serves both cases. With width 3 and "0", "7"
    // becomes "0007" and then "007", while "12345" ends as "345".
    return (StringOfChar(pCaracter, pAncho) + pTexto).right(pAncho);
}

QString RecortarTexto(const QString& pTexto, int pAncho)
{
    if (pTexto.size() <= pAncho)
        return pTexto;
    const int ancho = std::max(pAncho, 0);
    // Widths under 3 have room for dots only: width 5 turns "abcdefgh" into "ab...", width 2 into
    // "..", and a negative width into an empty text.
    const int puntos = std::min(ancho, 3);
    return pTexto.left(ancho - puntos) + StringOfChar(QLatin1Char('.'), puntos);
}

TStringList& SepararTexto(TStringList& pLista, const QString& pTexto, const QString& pSeparador)
{
    pLista.Clear();
    // Splitting an empty text would give one empty piece; returning here gives none, so callers
    // can tell that no list was given.
    if (pTexto.isEmpty())
        return pLista;
    const QChar separador = pSeparador.isEmpty() ? QLatin1Char(' ') : pSeparador.at(0);
    for (const QString& pieza : pTexto.split(separador, Qt::KeepEmptyParts))
        pLista.Add(pieza);
    return pLista;
}

// ---------------------------------------------------------------- variant arrays

int ContarElementos(const Variant& v)
{
    if (!VarIsArray(v))
        return 0;
    return std::max(v.ArrayCount(), 0);
}

bool EsArrayConElementos(const Variant& v)
{
    return ContarElementos(v) > 0;
}

bool EsVacio(const Variant& v)
{
    return VarIsClear(v) || VarIsNull(v);
}

bool ArraysIguales(const Variant& a, const Variant& b)
{
    const int n = ContarElementos(a);
    // Two empty arrays, or two values that are no arrays, do not count as equal. Equal lengths
    // also keep the loop within the bounds of b.
    if (n == 0 || ContarElementos(b) != n)
        return false;
    for (int i = 0; i < n; ++i) {
        if (!ElementosIguales(ElementoEn(a, i), ElementoEn(b, i)))
            return false;
    }
    return true;
}

Variant CrearArrayVariant(int n)
{
    // n is the upper bound, not the number of elements: 3 gives four elements, and -1 or less
    // gives an empty array.
    return VarArrayCreate(0, std::max(n, -1), varVariant);
}

// ---------------------------------------------------------------- date validation

bool ValidarFechas(const QString& pNombreA, const QString& pNombreB, QString& pMensaje,
                   TDateTime pFechaA, TDateTime pFechaB)
{
    // Zero stands for a date that was not set. Only the first problem found is reported, and equal
    // dates pass.
    if (pFechaA == 0)
        pMensaje = QStringLiteral("La fecha ") + pNombreA + QStringLiteral(" no es válida o no ha sido definida");
    else if (pFechaB == 0)
        pMensaje = QStringLiteral("La fecha ") + pNombreB + QStringLiteral(" no es válida o no ha sido definida");
    else if (pFechaA > pFechaB)
        pMensaje = QStringLiteral("La fecha  ") + pNombreA + QStringLiteral(" no puede ser mayor que la fecha ") + pNombreB;
    else
        pMensaje.clear();
    return pMensaje.isEmpty();
}

namespace {

bool LeerFecha(const QString& pTexto, const TFormatSettings& pFormato, TDateTime& pFecha)
{
    TDateTime fecha = 0;
    // A text that parses to date 0 is refused too, in line with ValidarFechas, where 0 means
    // undefined.
    if (!TryStrToDate(pTexto, fecha, pFormato) || fecha == 0)
        return false;
    pFecha = fecha;
    return true;
}

} // namespace

bool ValidarTextosFecha(const QString& pTextoA, const QString& pTextoB, TDateTime& pFechaA,
                        TDateTime& pFechaB, const TFormatSettings& pFormato, const QString& pNombreA,
                        const QString& pNombreB, QString& pMensaje)
{
    pMensaje.clear();
    TDateTime fechaA = 0, fechaB = 0;
    if (!LeerFecha(pTextoA, pFormato, fechaA))
        pMensaje = QStringLiteral("La fecha ") + pNombreA + QStringLiteral(" no es válida");
    else if (!LeerFecha(pTextoB, pFormato, fechaB))
        pMensaje = QStringLiteral("La fecha ") + pNombreB + QStringLiteral(" no es válida");
    else if (fechaA > fechaB)
        ValidarFechas(QStringLiteral("inicial"), QStringLiteral("final"), pMensaje, fechaA, fechaB);

    // ValidarFechas is reached only with two non-zero dates out of order, so that branch always
    // leaves a message too.
    if (!pMensaje.isEmpty())
        return false;
    pFechaA = fechaA;
    pFechaB = fechaB;
    return true;
}

bool ValidarRangoFechas(const QString& pTextoA, const QString& pTextoB, TDateTime& pFechaA,
                        TDateTime& pFechaB, const QString& pNombreA, const QString& pNombreB,
                        QString& pMensaje)
{
    return ValidarTextosFecha(pTextoA, pTextoB, pFechaA, pFechaB, FormatSettings, pNombreA, pNombreB, pMensaje);
}
