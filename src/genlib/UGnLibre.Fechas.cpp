// Date, time and number helpers of the general library.
#include "genlib/UGnLibre.h"

#include <algorithm>
#include <cmath>

namespace {

// Milliseconds in a day, 24 * 60 * 60 * 1000. A TDateTime counts days, so a span multiplied by
// this value is in milliseconds.
constexpr int64_t kMsPorDia = 86400000;

// Start instants of the stopwatches; they outlive every instance on purpose.
std::array<TDateTime, 256> gDtCronometros{};

struct TFechaPartes {
    Word Ano = 0;
    Word Mes = 0;
    Word Dia = 0;
};

TFechaPartes Partes(TDateTime pDtFecha)
{
    TFechaPartes partes;
    DecodeDate(pDtFecha, partes.Ano, partes.Mes, partes.Dia);
    return partes;
}

// Goes by DaysInMonth: 28 February 2023 and 29 February 2024 pass, 28 February 2024 does not.
bool EsUltimoDeFebrero(const TFechaPartes& f)
{
    return f.Mes == 2 && f.Dia == DaysInMonth(f.Ano, 2);
}

// Milliseconds of a span, snapped to the microsecond first so that a span of
// whole seconds does not lose a millisecond to the date-time's rounding.
int64_t MilisegundosDe(long double pExDias)
{
    // The rounding works on microseconds and the integer division then drops what is below a
    // millisecond. A second held as 999.9999996 ms rounds to 1000000 microseconds and gives 1000
    // ms, where plain truncation would give 999.
    return std::llround(pExDias * kMsPorDia * 1000.0L) / 1000;
}

// Day counts are 16-bit for their callers: larger counts wrap.
SmallInt ComoSmallInt(int64_t pInValor)
{
    // A count of 40000 comes out as -25536.
    return static_cast<SmallInt>(pInValor);
}

QChar PrimeraLetra(const QString& pStTexto)
{
    // An empty text gives the null character, which matches neither 'A' nor 'C', so the day counts
    // return 0 for it.
    return pStTexto.isEmpty() ? QChar() : pStTexto.at(0);
}

// Days between two dates in the 30/360 calendar, both ends counted. A start
// on the last day of February and an end on the day before the end of a
// February make a period of whole months. The consolidated form adjusts only
// a start on the 31st.
SmallInt DiasComerciales(const TDtmGnLibre& pLib, TDateTime pDTFechaIni, TDateTime pDTFechaFin, bool pBoConsolidado)
{
    TFechaPartes ini = Partes(pDTFechaIni);
    TFechaPartes fin = Partes(pDTFechaFin);
    // Must be worked out before the Validar methods run, because they overwrite the day in place.
    // In the plain form, 28 February 2023 to 28 February 2024 is such a period: the end moves to
    // the 29th, both days then become 30, and the result is 360.
    const bool mesesCompletos =
        fin.Mes == 2 && EsUltimoDeFebrero(ini) && EsUltimoDeFebrero(Partes(pDTFechaFin + 1));
    if (mesesCompletos)
        ++fin.Dia;
    // Outside a period of whole months the plain form leaves a February start as it is, so the
    // 28th still counts as day 28 and not as 30.
    if (pBoConsolidado)
        pLib.ValidarLimFecCalComInic(ini.Ano, ini.Mes, ini.Dia);
    else if (mesesCompletos || ini.Mes != 2)
        pLib.ValidarLimFecCalCom(ini.Ano, ini.Mes, ini.Dia);
    pLib.ValidarLimFecCalCom(fin.Ano, fin.Mes, fin.Dia);
    // From 15 January to 31 March 2023 the end becomes day 30, so this gives 30 * 2 + 15 = 75, and
    // 76 once both ends are counted.
    const int64_t dias = 360 * (int64_t(fin.Ano) - ini.Ano) + 30 * (int64_t(fin.Mes) - ini.Mes) +
                         (int64_t(fin.Dia) - ini.Dia);
    return ComoSmallInt(mesesCompletos ? dias : dias + 1);
}

} // namespace

// Splits the span into days, hours, minutes and seconds, each taken from what the larger units
// leave; milliseconds are dropped. A day and a half reads "1D:12H:0M:0S.". With the end before the
// start the divisions truncate towards zero, so the parts carry the sign: 90 minutes back reads
// "0D:-1H:-30M:0S.".
QString TDtmGnLibre::TimeEllapsed(TDateTime pDtHorInic, TDateTime pDtHorFina) const
{
    const int64_t ms = MilisegundosDe(static_cast<long double>(pDtHorFina) - static_cast<long double>(pDtHorInic));
    const int64_t dias = ms / kMsPorDia;
    const int64_t horas = (ms - dias * kMsPorDia) / 3600000;
    const int64_t minutos = (ms - dias * kMsPorDia - horas * 3600000) / 60000;
    const int64_t segundos = (ms - dias * kMsPorDia - horas * 3600000 - minutos * 60000) / 1000;
    return QString::number(dias) + "D:" + QString::number(horas) + "H:" + QString::number(minutos) + "M:" +
           QString::number(segundos) + "S.";
}

// 'I' stores the current time in the slot and returns it; 'R' returns the time since then, in
// days, and leaves the slot running, so it can be read repeatedly. The uint8_t index cannot leave
// the 256 slots. The slots are shared by all instances, so two users of the same number overwrite
// each other's start.
TDateTime TDtmGnLibre::Cronometro(uint8_t pByCronometro, QChar pChAccion) const
{
    if (pChAccion == u'I') {
        gDtCronometros[pByCronometro] = Now();
        return gDtCronometros[pByCronometro];
    }
    if (pChAccion == u'R')
        return Now() - gDtCronometros[pByCronometro];
    throw Exception(QStringLiteral("Accion inválida para la función Cronometro"));
}

void TDtmGnLibre::IniciarCronometro(uint8_t pByCronometro) const
{
    Cronometro(pByCronometro, u'I');
}

TDateTime TDtmGnLibre::GetTiempoCronometro(uint8_t pByCronometro) const
{
    return Cronometro(pByCronometro, u'R');
}

// Changes its arguments in place for the 30-day month: the last day of February and any 31st
// become 30. The year matters only for choosing between 28 and 29 in February.
void TDtmGnLibre::ValidarLimFecCalCom(Word& pWoYear, Word& pWoMonth, Word& pWoDay) const
{
    if (pWoMonth == 2) {
        if (pWoDay == (EsBisiesto(pWoYear) ? 29 : 28))
            pWoDay = 30;
    } else if (pWoDay == 31) {
        pWoDay = 30;
    }
}

// Unlike ValidarLimFecCalCom, leaves the end of February untouched.
void TDtmGnLibre::ValidarLimFecCalComInic(Word& pWoYear, Word& pWoMonth, Word& pWoDay) const
{
    if (pWoDay == 31)
        pWoDay = 30;
}

// Only the first letter of the calendar type is read, in upper case: 'A' counts real days and 'C'
// uses 30-day months. Other letters give 0.
SmallInt TDtmGnLibre::DiasEntre(TDateTime pDTFechaIni, TDateTime pDTFechaFin,
                                const QString& pStTipoDeCalentario) const
{
    const QChar tipo = PrimeraLetra(pStTipoDeCalentario);
    if (tipo == u'A') {
        // The absolute value makes the order of the dates irrelevant here. Rounding to
        // milliseconds before the division keeps a span stored slightly under a whole day from
        // losing that day; the added 1 counts both ends, so the 10th to the 12th gives 3.
        const int64_t ms = std::llround(std::fabs(static_cast<long double>(pDTFechaFin) - pDTFechaIni) * kMsPorDia);
        return ComoSmallInt(ms / kMsPorDia + 1);
    }
    if (tipo == u'C')
        return DiasComerciales(*this, pDTFechaIni, pDTFechaFin, false);
    return 0;
}

SmallInt TDtmGnLibre::DiasEntreConsol(TDateTime pDTFechaIni, TDateTime pDTFechaFin,
                                      const QString& pStTipoDeCalentario) const
{
    const QChar tipo = PrimeraLetra(pStTipoDeCalentario);
    if (tipo == u'A') {
        // The sign is kept, unlike in DiasEntre: from the 12th back to the 10th this gives -2 + 1
        // = -1, where DiasEntre gives 3.
        const int64_t ms = std::llround((static_cast<long double>(pDTFechaFin) - pDTFechaIni) * kMsPorDia);
        return ComoSmallInt((ms + kMsPorDia) / kMsPorDia);
    }
    if (tipo == u'C')
        return DiasComerciales(*this, pDTFechaIni, pDTFechaFin, true);
    return 0;
}

// Builds a date from parts that may overflow: months outside 1 to 12 move into neighbouring years,
// and a day past the end of a short month is cut to its last day. Other bad days, such as 0 or 32,
// go on to EncodeDate unchanged.
TDateTime TDtmGnLibre::EncodeDateC(SmallInt pSmAno, SmallInt pSmMes, SmallInt pSmDia) const
{
    SmallInt ano = pSmAno;
    SmallInt mes = pSmMes;
    SmallInt dia = pSmDia;
    // Each turn shifts by one year: month 14 of 2023 becomes month 2 of 2024, and month 0 becomes
    // December of the year before.
    while (mes < 1 || mes > 12) {
        if (mes > 0) {
            mes = SmallInt(mes - 12);
            ano = SmallInt(ano + 1);
        } else {
            mes = SmallInt(mes + 12);
            ano = SmallInt(ano - 1);
        }
    }
    // Has to follow the month loop, since the limit depends on the final month and year.
    if (mes == 2 && dia >= 29 && dia <= 31)
        dia = EsBisiesto(Word(ano)) ? 29 : 28;
    else if ((mes == 4 || mes == 6 || mes == 9 || mes == 11) && dia == 31)
        dia = 30;
    return EncodeDate(ano, mes, dia);
}

// The unit may be in either case: D days, S weeks, M months, A or Y years. Days and weeks keep the
// time of day; months and years rebuild the date and drop it. The one-day adjustment comes first
// and can change the month: 31 January 2023 plus one month is 28 February, but 1 March with the
// adjustment.
TDateTime TDtmGnLibre::SumaAFecha(SmallInt pSmCantidad, QChar pChUnidad, TDateTime pTDFecha,
                                  bool pBoAjusteUnDia) const
{
    const TDateTime fecha = pBoAjusteUnDia ? pTDFecha + 1 : pTDFecha;
    switch (pChUnidad.toUpper().unicode()) {
    case u'D':
        return fecha + pSmCantidad;
    case u'S':
        return fecha + 7 * pSmCantidad;
    case u'M': {
        const TFechaPartes partes = Partes(fecha);
        // The sum may leave the range 1 to 12, and EncodeDateC brings it back: March minus 5 is
        // month -2, which becomes October of the year before.
        return EncodeDateC(SmallInt(partes.Ano), SmallInt(partes.Mes + pSmCantidad), SmallInt(partes.Dia));
    }
    case u'A':
    case u'Y': {
        const TFechaPartes partes = Partes(fecha);
        return EncodeDateC(SmallInt(partes.Ano + pSmCantidad), SmallInt(partes.Mes), SmallInt(partes.Dia));
    }
    default:
        throw Exception(QStringLiteral("Unidad de Tiempo inválida para la función SumaAFecha"));
    }
}

TDateTime TDtmGnLibre::SumaAFechaComerc(SmallInt pSmCantidad, QChar pChUnidad, TDateTime pTDFecha,
                                        bool pBoAjusteUnDia, QChar pChTipoCalen) const
{
    if (pChTipoCalen != u'C' || pChUnidad.toUpper() != u'D')
        return SumaAFecha(pSmCantidad, pChUnidad, pTDFecha, pBoAjusteUnDia);

    // Commercial months have 30 days, so every 31st passed over is skipped.
    const TDateTime fecha = pBoAjusteUnDia ? pTDFecha + 1 : pTDFecha;
    int dias31 = 0;
    // Both the start date and the last date reached are examined. For 30 January 2023 plus 5 days
    // one 31st is found, so the result is 5 February instead of the 4th.
    for (int i = 0; i <= pSmCantidad; ++i)
        if (Partes(fecha + i).Dia == 31)
            ++dias31;
    return fecha + pSmCantidad + dias31;
}

TDateTime TDtmGnLibre::SumaATiempo(SmallInt pSmCantidad, QChar pChUnidad, TDateTime pTDTiempo) const
{
    Word hora = 0;
    Word minuto = 0;
    Word segundo = 0;
    Word milisegundo = 0;
    // Only the time of day is taken apart, so the result carries no date from pTDTiempo.
    DecodeTime(pTDTiempo, hora, minuto, segundo, milisegundo);
    switch (pChUnidad.toUpper().unicode()) {
    case u'H':
        hora = Word(hora + pSmCantidad);
        break;
    case u'M':
        minuto = Word(minuto + pSmCantidad);
        break;
    case u'S':
        segundo = Word(segundo + pSmCantidad);
        break;
    case u'L':
        milisegundo = Word(milisegundo + pSmCantidad);
        break;
    // An unknown unit returns the same time, whereas SumaAFecha throws.
    default:
        break;
    }
    // The carries run from the smallest unit up, because each one can overflow the next: 10:59:30
    // plus 45 seconds gives 75 seconds, then 60 minutes, then 11:00:15. The hours are not reduced.
    segundo = Word(segundo + milisegundo / 1000);
    milisegundo %= 1000;
    minuto = Word(minuto + segundo / 60);
    segundo %= 60;
    hora = Word(hora + minuto / 60);
    minuto %= 60;
    return EncodeTime(hora, minuto, segundo, milisegundo);
}

TDateTime TDtmGnLibre::EneroPrimero(TDateTime pDTFecha) const
{
    return EncodeDate(Partes(pDTFecha).Ano, 1, 1);
}

TDateTime TDtmGnLibre::DiciembreUltimo(TDateTime pDTFecha) const
{
    return EncodeDate(Partes(pDTFecha).Ano, 12, 31);
}

TDateTime TDtmGnLibre::PrimerDiaDelMes(TDateTime pDTFecha) const
{
    const TFechaPartes partes = Partes(pDTFecha);
    // Encoding from the parts also drops the time of day.
    return EncodeDate(partes.Ano, partes.Mes, 1);
}

// By the real calendar: going through SumaAFecha would fail on 29 to 31
// January of the century years that EsBisiesto counts as leap.
TDateTime TDtmGnLibre::UltimoDiaDelMes(TDateTime pDTFecha) const
{
    const TFechaPartes partes = Partes(pDTFecha);
    return EncodeDate(partes.Ano, partes.Mes, DaysInMonth(partes.Ano, partes.Mes));
}

Word TDtmGnLibre::Year(TDateTime pTDFecha) const
{
    return Partes(pTDFecha).Ano;
}

Word TDtmGnLibre::Month(TDateTime pTDFecha) const
{
    return Partes(pTDFecha).Mes;
}

Word TDtmGnLibre::Day(TDateTime pTDFecha) const
{
    return Partes(pTDFecha).Dia;
}

// ValidarLimFecCalCom and EncodeDateC take the length of February from here, whereas
// EsUltimoDeFebrero and UltimoDiaDelMes ask DaysInMonth.
bool TDtmGnLibre::EsBisiesto(Word Year) const
{
    return Year % 4 == 0;
}

QString TDtmGnLibre::NombreMes(SmallInt pSmMes, QChar pChTipo) const
{
    static const char* const kCompletos[12] = {"ENERO", "FEBRERO", "MARZO", "ABRIL", "MAYO", "JUNIO",
                                               "JULIO", "AGOSTO", "SEPTIEMBRE", "OCTUBRE", "NOVIEMBRE",
                                               "DICIEMBRE"};
    if (pSmMes < 1 || pSmMes > 12)
        return {};
    const QString nombre = QString::fromLatin1(kCompletos[pSmMes - 1]);
    // 'C' gives the whole name and other values its first three letters: month 9 is "SEPTIEMBRE"
    // or "SEP".
    return pChTipo == u'C' ? nombre : nombre.left(3);
}

TArrayVar TDtmGnLibre::IntersecRangNum(const Variant& pVrRango1Izq, const Variant& pVrRango1Der,
                                       const Variant& pVrRango2Izq, const Variant& pVrRango2Der) const
{
    // The overlap runs from the greater left end to the smaller right end. Ranges that only touch
    // still meet: 1 to 5 and 5 to 9 give 5 to 5, while 1 to 4 and 5 to 9 give two Nulls.
    const Variant& izquierda = pVrRango1Izq > pVrRango2Izq ? pVrRango1Izq : pVrRango2Izq;
    const Variant& derecha = pVrRango1Der < pVrRango2Der ? pVrRango1Der : pVrRango2Der;
    if (izquierda <= derecha)
        return {izquierda, derecha};
    return {Null(), Null()};
}

// Rounds to a multiple of a power of ten: 1250 with exponent 2 is 12.5 hundreds, which goes up to
// 13 and returns 1300.
long double TDtmGnLibre::RedondearFloat(long double pExNumero, SmallInt pSmPotenciaDiez) const
{
    // Single precision on purpose: callers rely on the same results as ever.
    const float potencia = static_cast<float>(std::pow(10.0L, pSmPotenciaDiez));
    const long double cociente = pExNumero / potencia;
    long double entero = Int(cociente);
    if (Frac(cociente) >= 0.5L)
        entero += 1;
    return potencia * entero;
}

long double TDtmGnLibre::RedondearValor(long double pNumeroARedondear, int32_t pNumeroDeRedondeo,
                                        TTipoRedondeo pTipoRedondeo) const
{
    // Floating-point division by zero would yield an infinity or NaN without stopping, so the
    // exception is raised by hand.
    if (pNumeroDeRedondeo == 0)
        throw Exception(QStringLiteral("Floating point division by zero"));
    const double cociente = static_cast<double>(pNumeroARedondear / pNumeroDeRedondeo);
    const long double fraccion = Frac(cociente);
    // An exact multiple leaves here, so trPorArriba does not lift it: 1200 in steps of 50 stays
    // 1200. For 1234 the quotient is 24.68, giving 1250 with trNormal or trPorArriba and 1200 with
    // trPorAbajo.
    if (fraccion <= 0)
        return pNumeroDeRedondeo * static_cast<long double>(cociente);
    long double entero = Int(cociente);
    switch (pTipoRedondeo) {
    case trNormal:
        if (fraccion >= 0.5L)
            entero += 1;
        break;
    case trPorArriba:
        entero += 1;
        break;
    case trPorAbajo:
        break;
    }
    return pNumeroDeRedondeo * entero;
}

long double TDtmGnLibre::RedondearVenez(long double pExNumero) const
{
    long double numero = pExNumero;
    const long double centesimas = (numero - Int(numero)) * 100;
    const double centesimasDbl = static_cast<double>(centesimas);
    // The digit after the hundredths is itself rounded before the test, so 2.3446 yields 4.6, then
    // 5, and ends as 2.35, while 2.344 stays at 2.34.
    const int64_t siguiente = Round(Frac(centesimasDbl) * 10);
    if (siguiente >= 5)
        numero = Int(numero) + (Int(centesimas) + 1) / 100;
    const long double escalado = numero * std::pow(10.0L, 2);
    // Doubling the fraction adds one when it is at least a half. This also repairs a value such as
    // 2.35 whose product by 100 falls just under 235.
    return (Int(escalado) + Int(2 * Frac(escalado))) / 100;
}

long double TDtmGnLibre::FormatearFloat(const QString& pStFormato, long double pExNumero) const
{
    // Rounds through text, so the format must produce something StrToFloat can read back;
    // thousands separators would make it fail.
    return StrToFloat(FormatFloat(pStFormato, pExNumero));
}

QString TDtmGnLibre::FormatFloatDef(const QString& Format, const Variant& Value, long double Default) const
{
    // A value that does not convert to a number is replaced by Default, so no conversion error
    // reaches the caller.
    if (EsNumero(Value))
        return FormatFloat(Format, Value.ToDouble());
    return FormatFloat(Format, Default);
}

QString TDtmGnLibre::FStFormatearFlotante(long double PExValFlot) const
{
    QString texto = FloatToStr(PExValFlot);
    // FloatToStr follows the regional decimal separator but writes no thousands separators, so one
    // replacement is enough.
    const qsizetype coma = texto.indexOf(u',');
    if (coma >= 0)
        texto[coma] = u'.';
    return texto;
}

QString TDtmGnLibre::FormatearFecha(TDateTime pTDFecha, const QString& pStFormato) const
{
    // Lower-casing covers the whole format, including any quoted literal text inside it.
    return FormatDateTime(LowerCase(pStFormato), pTDFecha);
}

QString TDtmGnLibre::FormatearNumero(long double pExNumero, const QString& pStSeparador, SmallInt pSmDecimales) const
{
    if (!std::isfinite(pExNumero))
        return FloatToStr(pExNumero);
    // Beyond 18 digits an extended has nothing left to tell: the rest is zeros.
    const int decimales = std::max<int>(pSmDecimales, 0);
    // The limit also keeps the scale within int64_t, which holds 10^18 but not 10^19.
    const int calculados = std::min(decimales, 18);
    const int64_t escala = static_cast<int64_t>(std::pow(10.0L, calculados));

    const long double absoluto = std::fabs(pExNumero);
    long double entero = Int(absoluto);
    int64_t fraccion = std::llround(Frac(absoluto) * escala);
    // Rounding can fill the fraction: 2.996 with two decimals gives 100 hundredths, which become
    // one more unit and "00". With no decimals the scale is 1, and this same carry rounds 2.5 to
    // 3.
    if (fraccion >= escala) {
        entero += 1;
        fraccion -= escala;
    }

    // The sign is decided after rounding, so -0.004 with two decimals shows no minus.
    QString texto = (pExNumero < 0 && (entero != 0 || fraccion != 0)) ? QStringLiteral("-") : QString();
    texto += FormatFloat(QStringLiteral("0"), entero);
    // The fraction is an integer and has lost its leading zeros; padding on the left turns 7 back
    // into "07" for 5.07.
    if (decimales > 0)
        texto += pStSeparador +
                 CorregirLongitud(SmallInt(calculados), QString::number(fraccion), u'D', u'0', u'D') +
                 QString(decimales - calculados, u'0');
    return texto;
}

// The letters name sides. Cutting "ABCDE" to 3 gives "ABC" with 'D' and "CDE" with 'I'; filling
// "7" to 3 with zeros gives "007" with 'D' and "700" with 'I'. Another letter gives an empty text,
// but only if a cut or a fill is needed. Negative lengths count as 0.
QString TDtmGnLibre::CorregirLongitud(SmallInt pSmLongitud, const QString& pStCadena, QChar pChTruncamiento,
                                      QChar pChRelleno, QChar pChJustificacion) const
{
    const qsizetype longitud = std::max<qsizetype>(pSmLongitud, 0);
    if (pStCadena.size() == longitud)
        return pStCadena;
    if (pStCadena.size() > longitud) {
        if (pChTruncamiento == u'D')
            return pStCadena.left(longitud);
        if (pChTruncamiento == u'I')
            return pStCadena.right(longitud);
        return {};
    }
    const QString relleno(longitud - pStCadena.size(), pChRelleno);
    if (pChJustificacion == u'D')
        return relleno + pStCadena;
    if (pChJustificacion == u'I')
        return pStCadena + relleno;
    return {};
}

// Tests by trying the conversion. Only the two variant errors mean "not a date"; other exceptions
// reach the caller, while EsNumero turns every failure into false.
bool TDtmGnLibre::EsFecha(const Variant& pVrFecha) const
{
    try {
        VarAsType(pVrFecha, varDate);
        return true;
    } catch (const EVariantTypeCastError&) {
        return false;
    } catch (const EVariantError&) {
        return false;
    }
}

bool TDtmGnLibre::EsNumero(const Variant& pVrNumero) const
{
    try {
        VarAsType(pVrNumero, varDouble);
        return true;
    } catch (...) {
        return false;
    }
}
