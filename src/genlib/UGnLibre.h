// The suite's general library data module: one component whose members are
// grouped by area, each area in its own UGnLibre.<Area>.cpp.
#pragma once

#include "platform/SysUtils.h"
#include "platform/Variants.h"

#include <QChar>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>

using SmallInt = int16_t;
using Word = uint16_t;

// Rounding direction of RedondearValor.
enum TTipoRedondeo { trNormal, trPorArriba, trPorAbajo };

// A range: left bound at 0, right bound at 1.
using TArrayVar = std::array<Variant, 2>;

class TDtmGnLibre : public QObject {
    Q_OBJECT

public:
    explicit TDtmGnLibre(QObject* AOwner);
    ~TDtmGnLibre() override;

    // ------------------------------------------------------------ dates, times and numbers
    // (UGnLibre.Fechas.cpp)

    // "<d>D:<h>H:<m>M:<s>S." for the span between the two instants.
    QString TimeEllapsed(TDateTime pDtHorInic, TDateTime pDtHorFina) const;

    // Stopwatches, 256 slots shared by every instance. Action 'I' starts slot
    // pByCronometro and returns the start; 'R' returns the time elapsed since.
    TDateTime Cronometro(uint8_t pByCronometro, QChar pChAccion) const;
    void IniciarCronometro(uint8_t pByCronometro) const;
    TDateTime GetTiempoCronometro(uint8_t pByCronometro) const;

    // Days between two dates, both ends counted, in the actual ("A") or the
    // commercial 30/360 ("C") calendar; 16-bit like the callers expect.
    SmallInt DiasEntre(TDateTime pDTFechaIni, TDateTime pDTFechaFin, const QString& pStTipoDeCalentario) const;
    SmallInt DiasEntreConsol(TDateTime pDTFechaIni, TDateTime pDTFechaFin,
                             const QString& pStTipoDeCalentario) const;
    // Commercial month end: the last day of February and any 31 become 30.
    void ValidarLimFecCalCom(Word& pWoYear, Word& pWoMonth, Word& pWoDay) const;
    // Commercial period start: only a 31 becomes 30.
    void ValidarLimFecCalComInic(Word& pWoYear, Word& pWoMonth, Word& pWoDay) const;

    // A date from a month out of 1..12 (moved into the neighbouring years) and
    // a day past the month's end (pulled back to it).
    TDateTime EncodeDateC(SmallInt pSmAno, SmallInt pSmMes, SmallInt pSmDia) const;
    // Units: D days, S weeks, M months, A/Y years.
    TDateTime SumaAFecha(SmallInt pSmCantidad, QChar pChUnidad, TDateTime pTDFecha, bool pBoAjusteUnDia) const;
    // As SumaAFecha; in the commercial calendar ('C') days skip the 31sts.
    TDateTime SumaAFechaComerc(SmallInt pSmCantidad, QChar pChUnidad, TDateTime pTDFecha, bool pBoAjusteUnDia,
                               QChar pChTipoCalen) const;
    // Units: H hours, M minutes, S seconds, L milliseconds; the date is dropped.
    TDateTime SumaATiempo(SmallInt pSmCantidad, QChar pChUnidad, TDateTime pTDTiempo) const;

    TDateTime EneroPrimero(TDateTime pDTFecha) const;
    TDateTime DiciembreUltimo(TDateTime pDTFecha) const;
    TDateTime PrimerDiaDelMes(TDateTime pDTFecha) const;
    TDateTime UltimoDiaDelMes(TDateTime pDTFecha) const;
    Word Year(TDateTime pTDFecha) const;
    Word Month(TDateTime pTDFecha) const;
    Word Day(TDateTime pTDFecha) const;
    // Every fourth year, without the century rule.
    bool EsBisiesto(Word Year) const;
    // Full upper-case name with 'C', else the three-letter abbreviation.
    QString NombreMes(SmallInt pSmMes, QChar pChTipo) const;

    // Intersection of two ranges, (null, null) when they do not meet.
    TArrayVar IntersecRangNum(const Variant& pVrRango1Izq, const Variant& pVrRango1Der, const Variant& pVrRango2Izq,
                              const Variant& pVrRango2Der) const;

    // Rounds to a multiple of 10^pSmPotenciaDiez.
    long double RedondearFloat(long double pExNumero, SmallInt pSmPotenciaDiez) const;
    // Rounds to a multiple of pNumeroDeRedondeo.
    long double RedondearValor(long double pNumeroARedondear, int32_t pNumeroDeRedondeo,
                               TTipoRedondeo pTipoRedondeo) const;
    // Two decimals, looking at the third and fourth.
    long double RedondearVenez(long double pExNumero) const;

    // Rounds by a number format: formatted, then read back.
    long double FormatearFloat(const QString& pStFormato, long double pExNumero) const;
    QString FormatFloatDef(const QString& Format, const Variant& Value, long double Default) const;
    // General form with a full stop as the decimal mark.
    QString FStFormatearFlotante(long double PExValFlot) const;
    // The format is read in lower case.
    QString FormatearFecha(TDateTime pTDFecha, const QString& pStFormato) const;
    // Whole part, separator, pSmDecimales decimals.
    QString FormatearNumero(long double pExNumero, const QString& pStSeparador, SmallInt pSmDecimales) const;
    // Cuts ('D' keeps the start, 'I' the end) or fills ('D' on the left,
    // 'I' on the right) the text to exactly pSmLongitud characters.
    QString CorregirLongitud(SmallInt pSmLongitud, const QString& pStCadena, QChar pChTruncamiento,
                             QChar pChRelleno, QChar pChJustificacion) const;
    bool EsFecha(const Variant& pVrFecha) const;
    bool EsNumero(const Variant& pVrNumero) const;

    // ------------------------------------------------------------ areas to come
    // Process log store, error report, sequences, flags and file naming,
    // queries and catalogues: each area adds its own section here and its
    // implementation in UGnLibre.<Area>.cpp.
};
