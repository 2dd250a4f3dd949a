// Date, time and number helpers of the general library.
#include "genlib/UGnLibre.h"
#include "support/FixedFormatSettings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Returns midnight of the given day. TDateTime counts days, so whole numbers added to it move the
// date, as in base + 12.
TDateTime D(int y, int m, int d)
{
    return EncodeDate(y, m, d);
}

// Returns a time of day as a fraction of a day, which is why the cases can write D(...) + T(...)
// for a full instant. Used alone, it has no date part.
TDateTime T(int h, int n, int s = 0, int ms = 0)
{
    return EncodeTime(h, n, s, ms);
}

std::string S(const QString& s)
{
    return s.toStdString();
}

// Date results are compared as text cut to milliseconds, because a TDateTime is floating point and
// two routes to the same instant may differ in the last bits. The invariant settings keep this
// text independent of the global FormatSettings, which some tests change.
std::string Texto(TDateTime dt)
{
    return S(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", dt, TFormatSettings::Invariant()));
}

// Runs the action and returns the text of the Exception it throws, so a test can compare the exact
// message. Exceptions of other types pass through to the test framework.
std::string Mensaje(const std::function<void()>& accion)
{
    try {
        accion();
    } catch (const Exception& e) {
        return S(e.Message());
    }
    // A call that wrongly succeeds yields this marker, so the comparison fails with a readable
    // difference.
    return "(no error)";
}

// GoogleTest builds a new fixture, and so a new FLib, for each test. Stopwatch readings are still
// shared between instances, so tests that start one must not rely on a fresh FLib to clear it.
class UGnLibreFechas : public FixedFormatSettings {
protected:
    TDtmGnLibre FLib{nullptr};
};

// ---------------------------------------------------------------- elapsed time

TEST_F(UGnLibreFechas, TimeEllapsedSplitsTheSpanAndDropsMilliseconds)
{
    const TDateTime base = D(2024, 3, 10) + T(8, 0);
    // The second span ends in 4.9 seconds and must print 4S, since the fraction is dropped, not
    // rounded. The fourth crosses midnight but lasts 3 seconds, so it counts no day. In the last
    // one the end precedes the start, and each nonzero part carries its own minus sign.
    struct Caso {
        TDateTime ini, fin;
        const char* texto;
    } casos[] = {
        {T(0, 0), T(1, 5, 3), "0D:1H:5M:3S."},
        {base, base + 1 + (2 * 3600 + 3 * 60 + 4.9) / SecsPerDay, "1D:2H:3M:4S."},
        {base, base, "0D:0H:0M:0S."},
        {D(2024, 1, 15) + T(23, 59, 58), D(2024, 1, 16) + T(0, 0, 1), "0D:0H:0M:3S."},
        {base, base + 12, "12D:0H:0M:0S."},
        {T(1, 5, 3), T(0, 0), "0D:-1H:-5M:-3S."},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.texto);
        EXPECT_EQ(S(FLib.TimeEllapsed(c.ini, c.fin)), c.texto);
    }
}

TEST_F(UGnLibreFechas, TimeEllapsedKeepsWholeSecondsOfRealInstants)
{
    // Differences of date-times are never exact; a whole-second span must not
    // come out a second short.
    const TDateTime ini = D(2025, 6, 30) + T(7, 13, 21, 0);
    // The step of 997 seconds (16 min 37 s) shifts the hour, minute and second on every pass,
    // giving 260 spans over three days without testing every second.
    for (int segundos = 0; segundos < 3 * 86400; segundos += 997) {
        const TDateTime fin = ini + segundos / SecsPerDay;
        // Integer arithmetic gives the expected parts free of floating point error. For 997
        // seconds: dias 0, resto 997, then 997 / 3600 = 0 hours, 997 % 3600 / 60 = 16 minutes and
        // 997 % 60 = 37 seconds.
        const int dias = segundos / 86400, resto = segundos % 86400;
        const QString esperado = QString("%1D:%2H:%3M:%4S.")
                                     .arg(dias)
                                     .arg(resto / 3600)
                                     .arg(resto % 3600 / 60)
                                     .arg(resto % 60);
        // ASSERT stops at the first failing span, whose length in seconds is printed, instead of
        // repeating the failure for the rest of the loop.
        ASSERT_EQ(S(FLib.TimeEllapsed(ini, fin)), S(esperado)) << segundos;
    }
}

// ---------------------------------------------------------------- stopwatches

TEST_F(UGnLibreFechas, StopwatchStartsAndReadsSharedAcrossInstances)
{
    // Starting a stopwatch returns its start instant, which must fall between two readings of the
    // clock taken around the call.
    const TDateTime antes = Now();
    const TDateTime inicio = FLib.Cronometro(7, u'I');
    const TDateTime despues = Now();
    EXPECT_GE(inicio, antes);
    EXPECT_LE(inicio, despues);

    // A second instance reads stopwatch 7, started through FLib, so the start instants cannot
    // belong to a single object.
    TDtmGnLibre otro(nullptr);
    const TDateTime transcurrido = otro.GetTiempoCronometro(7);
    EXPECT_GE(transcurrido, 0.0);
    // Now() is read after the elapsed time was taken, so it gives an upper bound without assuming
    // how fast the test runs.
    EXPECT_LE(transcurrido, Now() - inicio);

    otro.IniciarCronometro(8);
    // The reverse direction: started by the other instance, read by FLib. The limit is one day,
    // enough to tell an elapsed time from the current instant that an unstarted stopwatch returns,
    // which is tens of thousands of days.
    EXPECT_LT(FLib.Cronometro(8, u'R'), 1.0);
}

TEST_F(UGnLibreFechas, StopwatchNeverStartedReadsTheCurrentInstant)
{
    const TDateTime antes = Now();
    // Stopwatch 201 is used nowhere else in these tests. Since starts are shared between
    // instances, a number started by another test would return an elapsed time here and make the
    // result depend on test order.
    const TDateTime lectura = FLib.Cronometro(201, u'R');
    EXPECT_GE(lectura, antes);
    EXPECT_LE(lectura, Now());
}

TEST_F(UGnLibreFechas, StopwatchRefusesOtherActions)
{
    for (QChar accion : {QChar(u'X'), QChar(u'i'), QChar(u'r'), QChar(u' ')}) {
        EXPECT_EQ(Mensaje([&] { FLib.Cronometro(1, accion); }), "Accion inválida para la función Cronometro");
    }
}

// ---------------------------------------------------------------- day counts

TEST_F(UGnLibreFechas, CommercialMonthEndAdjustments)
{
    // As an end date, the last day of February and any 31st become day 30, while 28 February of a
    // leap year stays 28. As a start date, only the 31st moves and February is left alone. The
    // 1900 rows show that year taken as a leap year: its 28th is not the month end, and its 29th
    // is.
    struct Caso {
        Word ano, mes, dia, finDeMes, inicio;
    } casos[] = {
        {2023, 2, 28, 30, 28}, {2024, 2, 28, 28, 28}, {2024, 2, 29, 30, 29}, {1900, 2, 28, 28, 28},
        {1900, 2, 29, 30, 29}, {2023, 1, 31, 30, 30}, {2023, 4, 30, 30, 30}, {2023, 3, 15, 15, 15},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(testing::Message() << c.ano << "-" << c.mes << "-" << c.dia);
        // The call changes its arguments in place, so it works on copies and the case keeps the
        // original values for the checks.
        Word y = c.ano, m = c.mes, d = c.dia;
        FLib.ValidarLimFecCalCom(y, m, d);
        EXPECT_EQ(d, c.finDeMes);
        EXPECT_EQ(y, c.ano);
        EXPECT_EQ(m, c.mes);
        // The first call may have moved the day, for example from 28 to 30, so it is reset before
        // the start date rule is tried.
        d = c.dia;
        FLib.ValidarLimFecCalComInic(y, m, d);
        EXPECT_EQ(d, c.inicio);
    }
}

TEST_F(UGnLibreFechas, DaysBetweenInBothCalendars)
{
    // Both ends count: 1 to 31 January is 31 days in A, and a day to itself is 1. For A, hours
    // matter before the extra day is added: 23:00 to 01:00 is under one day, so 0 + 1 = 1. With
    // the dates reversed, dias stays 31 while consol gives -30 + 1 = -29. For C, 1 January to 28
    // February 2023 ends on day 30: 30 + 29 + 1 = 60. In 2024 the 28th stays, giving 30 + 27 + 1 =
    // 58. Unknown or lower case types return 0.
    struct Caso {
        TDateTime ini, fin;
        const char* tipo;
        SmallInt dias, consol;
    } casos[] = {
        {D(2023, 1, 1), D(2023, 1, 31), "A", 31, 31},
        {D(2023, 1, 31), D(2023, 1, 1), "A", 31, -29},
        {D(2023, 1, 1) + T(23, 0), D(2023, 1, 2) + T(1, 0), "A", 1, 1},
        {D(2023, 1, 1), D(2023, 1, 1), "Actual", 1, 1},
        {D(2023, 1, 1), D(2023, 1, 31), "C", 30, 30},
        {D(2023, 1, 1), D(2023, 2, 28), "C", 60, 60},
        {D(2024, 1, 1), D(2024, 2, 29), "C", 60, 60},
        {D(2024, 1, 1), D(2024, 2, 28), "C", 58, 58},
        {D(2023, 1, 31), D(2023, 3, 31), "C", 61, 61},
        {D(2023, 1, 1), D(2023, 12, 31), "C", 360, 360},
        {D(2023, 2, 28), D(2023, 3, 15), "C", 18, 18},
        {D(2023, 2, 28), D(2023, 2, 28), "C", 3, 3},
        // a start at the end of February and an end on the day before the end
        // of a February: whole months, and only the plain count moves the start
        {D(2023, 2, 28), D(2024, 2, 28), "C", 360, 362},
        {D(2023, 2, 28), D(2023, 2, 27), "C", 0, 2},
        {D(2024, 2, 29), D(2025, 2, 27), "C", 360, 361},
        {D(2023, 1, 1), D(2023, 1, 31), "X", 0, 0},
        {D(2023, 1, 1), D(2023, 1, 31), "a", 0, 0},
        {D(2023, 1, 1), D(2023, 1, 31), "c", 0, 0},
        {D(2023, 1, 1), D(2023, 1, 31), "", 0, 0},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(Texto(c.ini) + " .. " + Texto(c.fin) + " " + c.tipo);
        EXPECT_EQ(FLib.DiasEntre(c.ini, c.fin, c.tipo), c.dias);
        EXPECT_EQ(FLib.DiasEntreConsol(c.ini, c.fin, c.tipo), c.consol);
    }
}

TEST_F(UGnLibreFechas, DayCountsWrapAt16Bits)
{
    // The actual count is 36524 + 1 = 36525 and the commercial one 100 * 360 + 1 = 36001. Both
    // exceed 32767, the largest SmallInt, so the results come back as -29011 and -29535. Callers
    // cannot take a negative count as proof of reversed dates over such long spans.
    const TDateTime ini = D(1900, 1, 1), fin = D(2000, 1, 1); // 36 524 days apart
    EXPECT_EQ(FLib.DiasEntre(ini, fin, "A"), SmallInt(36525 - 65536));
    EXPECT_EQ(FLib.DiasEntreConsol(ini, fin, "A"), SmallInt(36525 - 65536));
    EXPECT_EQ(FLib.DiasEntre(ini, fin, "C"), SmallInt(36001 - 65536));
    EXPECT_EQ(FLib.DiasEntreConsol(ini, fin, "C"), SmallInt(36001 - 65536));
}

// ---------------------------------------------------------------- date arithmetic

TEST_F(UGnLibreFechas, EncodeDateCBringsPartsIntoRange)
{
    // Months outside 1 to 12 move the year: 14 of 2023 is February 2024, 0 is December 2022, and
    // -13 is November 2021. The day is limited only after the month is settled, so 2023/14/31
    // becomes 29 February 2024.
    struct Caso {
        SmallInt ano, mes, dia;
        TDateTime fecha;
    } casos[] = {
        {2023, 14, 31, D(2024, 2, 29)}, {2023, 0, 15, D(2022, 12, 15)}, {2023, 13, 5, D(2024, 1, 5)},
        {2023, -13, 10, D(2021, 11, 10)}, {2023, -12, 1, D(2021, 12, 1)}, {2023, 24, 1, D(2024, 12, 1)},
        {2023, 4, 31, D(2023, 4, 30)}, {2023, 11, 31, D(2023, 11, 30)}, {2023, 2, 30, D(2023, 2, 28)},
        {2024, 2, 31, D(2024, 2, 29)}, {2023, 1, 31, D(2023, 1, 31)}, {2023, 12, 31, D(2023, 12, 31)},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(testing::Message() << c.ano << "/" << c.mes << "/" << c.dia);
        EXPECT_EQ(Texto(FLib.EncodeDateC(c.ano, c.mes, c.dia)), Texto(c.fecha));
    }
}

TEST_F(UGnLibreFechas, EncodeDateCFailsOnImpossibleDays)
{
    // Only days up to 31 are lowered to the month end; 0, negative days and 32 fail. In 1900 and
    // 2100 February is limited to 29 by the four-year leap rule, and the real calendar then
    // rejects that date.
    struct Caso {
        SmallInt ano, mes, dia;
    } casos[] = {{2023, 1, 0}, {2023, 1, 32}, {2023, 5, -1}, {1900, 2, 30}, {2100, 2, 29}};
    for (const Caso& c : casos) {
        SCOPED_TRACE(testing::Message() << c.ano << "/" << c.mes << "/" << c.dia);
        EXPECT_THROW(FLib.EncodeDateC(c.ano, c.mes, c.dia), EConvertError);
    }
}

TEST_F(UGnLibreFechas, SumaAFechaByUnit)
{
    // Unit letters work in either case: M months, Y or A years, D days, S weeks. Month and year
    // steps keep the day where it exists and otherwise use the month end. The ajuste flag adds one
    // day to the result: 31 March plus a month is 30 April, then 1 May. A month step drops the
    // time of day, while a day step keeps it.
    struct Caso {
        SmallInt cantidad;
        char16_t unidad;
        TDateTime fecha;
        bool ajuste;
        TDateTime esperado;
    } casos[] = {
        {1, u'M', D(2023, 3, 31), false, D(2023, 4, 30)},
        {1, u'M', D(2023, 3, 31), true, D(2023, 5, 1)},
        {1, u'm', D(2024, 1, 31), false, D(2024, 2, 29)},
        {1, u'M', D(2023, 1, 31), false, D(2023, 2, 28)},
        {-1, u'M', D(2023, 1, 15), false, D(2022, 12, 15)},
        {14, u'M', D(2022, 12, 31), false, D(2024, 2, 29)},
        {1, u'M', D(2023, 1, 15) + T(10, 30), false, D(2023, 2, 15)},
        {1, u'Y', D(2024, 2, 29), false, D(2025, 2, 28)},
        {1, u'A', D(2024, 2, 29), false, D(2025, 2, 28)},
        {4, u'a', D(2024, 2, 29), false, D(2028, 2, 29)},
        {-1, u'y', D(2024, 3, 1), false, D(2023, 3, 1)},
        {10, u'D', D(2023, 1, 1) + T(10, 30), false, D(2023, 1, 11) + T(10, 30)},
        {-1, u'd', D(2023, 3, 1), true, D(2023, 3, 1)},
        {2, u'S', D(2023, 1, 1), false, D(2023, 1, 15)},
        {-1, u's', D(2023, 1, 1), false, D(2022, 12, 25)},
    };
    for (const Caso& c : casos) {
        // The cast makes the unit print as a letter; a char16_t would not be shown as one in the
        // trace.
        SCOPED_TRACE(testing::Message() << c.cantidad << char(c.unidad) << " " << Texto(c.fecha) << " " << c.ajuste);
        EXPECT_EQ(Texto(FLib.SumaAFecha(c.cantidad, c.unidad, c.fecha, c.ajuste)), Texto(c.esperado));
    }
}

TEST_F(UGnLibreFechas, SumaAFechaComercSkipsThe31stsOfTheCommercialCalendar)
{
    // With calendar C, day steps gain a day for a 31st: 60 days from 1 January give 2 March on the
    // real calendar, and 31 January pushes that to 3 March. Even a step of 0 from 31 January lands
    // on 1 February. The backward step over 31 January shows no such correction, nor do the month
    // and week steps. A lower case c behaves like the plain calendar A.
    struct Caso {
        SmallInt cantidad;
        char16_t unidad;
        TDateTime fecha;
        bool ajuste;
        char16_t calendario;
        TDateTime esperado;
    } casos[] = {
        {30, u'D', D(2023, 1, 1), false, u'C', D(2023, 2, 1)},
        {30, u'd', D(2023, 1, 1), false, u'C', D(2023, 2, 1)},
        {30, u'D', D(2022, 12, 31), true, u'C', D(2023, 2, 1)},
        {60, u'D', D(2023, 1, 1), false, u'C', D(2023, 3, 3)},
        {0, u'D', D(2023, 1, 31), false, u'C', D(2023, 2, 1)},
        {-5, u'D', D(2023, 2, 3), false, u'C', D(2023, 1, 29)},
        {30, u'D', D(2023, 1, 1), false, u'A', D(2023, 1, 31)},
        {30, u'D', D(2023, 1, 1), false, u'c', D(2023, 1, 31)},
        {1, u'M', D(2023, 3, 31), false, u'C', D(2023, 4, 30)},
        {1, u'S', D(2023, 1, 25), false, u'C', D(2023, 2, 1)},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(testing::Message() << c.cantidad << char(c.unidad) << " " << Texto(c.fecha) << " "
                                        << char(c.calendario));
        EXPECT_EQ(Texto(FLib.SumaAFechaComerc(c.cantidad, c.unidad, c.fecha, c.ajuste, c.calendario)),
                  Texto(c.esperado));
    }
}

TEST_F(UGnLibreFechas, DateArithmeticErrors)
{
    // Both methods are expected to report this same text, so the commercial one also names
    // SumaAFecha in its error, whichever calendar is passed.
    const char* unidad = "Unidad de Tiempo inválida para la función SumaAFecha";
    EXPECT_EQ(Mensaje([&] { FLib.SumaAFecha(1, u'X', D(2023, 1, 1), false); }), unidad);
    EXPECT_EQ(Mensaje([&] { FLib.SumaAFecha(1, u'H', D(2023, 1, 1), true); }), unidad);
    EXPECT_EQ(Mensaje([&] { FLib.SumaAFechaComerc(1, u'X', D(2023, 1, 1), false, u'C'); }), unidad);
    EXPECT_EQ(Mensaje([&] { FLib.SumaAFechaComerc(1, u'X', D(2023, 1, 1), false, u'A'); }), unidad);
    // the leap rule without centuries meets a calendar that has no 29 February 1900
    EXPECT_THROW(FLib.SumaAFecha(1, u'M', D(1900, 1, 31), false), EConvertError);
}

TEST_F(UGnLibreFechas, SumaATiempoCarriesAndDropsTheDate)
{
    // Letters differ in meaning from SumaAFecha: here M is minutes and S seconds, with H for hours
    // and L for milliseconds. Excess carries upward: 10:59:00 plus 90 seconds is 1 minute 30, the
    // minutes reach 60, and the result is 11:00:30. An unknown unit raises no error and returns
    // the time unchanged, but without its date.
    struct Caso {
        SmallInt cantidad;
        char16_t unidad;
        TDateTime tiempo;
        TDateTime esperado;
    } casos[] = {
        {30, u'M', T(10, 45), T(11, 15)},
        {90, u's', T(10, 59), T(11, 0, 30)},
        {1500, u'L', T(10, 0, 59, 800), T(10, 1, 1, 300)},
        {3600, u'S', T(10, 0), T(11, 0)},
        {2, u'h', D(2023, 5, 6) + T(21, 0), T(23, 0)},
        {-5, u'M', T(10, 30), T(10, 25)},
        {5, u'X', D(2023, 5, 6) + T(10, 0, 0, 250), T(10, 0, 0, 250)},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(testing::Message() << c.cantidad << char(c.unidad) << " " << Texto(c.tiempo));
        EXPECT_EQ(Texto(FLib.SumaATiempo(c.cantidad, c.unidad, c.tiempo)), Texto(c.esperado));
    }
}

TEST_F(UGnLibreFechas, SumaATiempoFailsPastMidnightAndOnWrappedParts)
{
    // Carrying stops at the hour: 22 + 3 = 25 is not a valid hour, and the result does not roll
    // into the next day.
    EXPECT_THROW(FLib.SumaATiempo(3, u'H', T(22, 0)), EConvertError);
    EXPECT_THROW(FLib.SumaATiempo(1, u'M', T(23, 59)), EConvertError);
    EXPECT_THROW(FLib.SumaATiempo(-11, u'H', T(10, 0)), EConvertError);
    // Nothing is borrowed from the hour: 5 - 10 leaves the minutes out of range and the call
    // fails, although 9:55 would be a valid time. The -5 minutes from 10:30 in the test above work
    // because the minutes stay positive.
    EXPECT_THROW(FLib.SumaATiempo(-10, u'M', T(10, 5)), EConvertError);
}

TEST_F(UGnLibreFechas, YearAndMonthBoundsDropTheTime)
{
    const TDateTime fecha = D(2023, 8, 15) + T(10, 30);
    EXPECT_EQ(Texto(FLib.EneroPrimero(fecha)), Texto(D(2023, 1, 1)));
    EXPECT_EQ(Texto(FLib.DiciembreUltimo(fecha)), Texto(D(2023, 12, 31)));
    EXPECT_EQ(Texto(FLib.PrimerDiaDelMes(fecha)), Texto(D(2023, 8, 1)));
    EXPECT_EQ(Texto(FLib.UltimoDiaDelMes(fecha)), Texto(D(2023, 8, 31)));
    EXPECT_EQ(FLib.Year(fecha), 2023);
    EXPECT_EQ(FLib.Month(fecha), 8);
    EXPECT_EQ(FLib.Day(fecha), 15);
}

TEST_F(UGnLibreFechas, LastDayOfTheMonthFollowsTheRealCalendar)
{
    // Unlike EsBisiesto, this follows the century rule: February 1900 ends on the 28th. The
    // January dates late in the month check that a following, shorter month does not disturb the
    // result.
    struct Caso {
        TDateTime fecha, ultimo;
    } casos[] = {
        {D(2024, 2, 10), D(2024, 2, 29)}, {D(2023, 2, 28), D(2023, 2, 28)}, {D(2023, 12, 31), D(2023, 12, 31)},
        {D(2023, 4, 1), D(2023, 4, 30)},  {D(2023, 1, 31), D(2023, 1, 31)}, {D(1900, 2, 10), D(1900, 2, 28)},
        {D(1900, 1, 31), D(1900, 1, 31)}, {D(2100, 1, 30), D(2100, 1, 31)},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(Texto(c.fecha));
        EXPECT_EQ(Texto(FLib.UltimoDiaDelMes(c.fecha)), Texto(c.ultimo));
    }
}

TEST_F(UGnLibreFechas, LeapYearsAreEveryFourthYear)
{
    // Only divisibility by four counts, so 1900 and 2100 are leap years here though the real
    // calendar has no 29 February in them. The commercial month ends and EncodeDateC show the same
    // rule in their 1900 cases.
    struct Caso {
        Word ano;
        bool bisiesto;
    } casos[] = {{1900, true}, {2000, true}, {2100, true}, {2024, true}, {2023, false}, {2022, false}, {1901, false}};
    for (const Caso& c : casos)
        EXPECT_EQ(FLib.EsBisiesto(c.ano), c.bisiesto) << c.ano;
}

TEST_F(UGnLibreFechas, MonthNames)
{
    const char* completos[] = {"ENERO", "FEBRERO", "MARZO", "ABRIL", "MAYO", "JUNIO",
                               "JULIO", "AGOSTO", "SEPTIEMBRE", "OCTUBRE", "NOVIEMBRE", "DICIEMBRE"};
    // The short names are the first three letters of the full ones.
    const char* cortos[] = {"ENE", "FEB", "MAR", "ABR", "MAY", "JUN", "JUL", "AGO", "SEP", "OCT", "NOV", "DIC"};
    for (SmallInt mes = 1; mes <= 12; ++mes) {
        EXPECT_EQ(S(FLib.NombreMes(mes, u'C')), completos[mes - 1]);
        EXPECT_EQ(S(FLib.NombreMes(mes, u'A')), cortos[mes - 1]);
        // Only a capital C selects the full name; a lower case c gives the short one, as A does.
        EXPECT_EQ(S(FLib.NombreMes(mes, u'c')), cortos[mes - 1]);
    }
    // Months outside 1 to 12 give an empty string instead of an error, whatever the name type.
    for (SmallInt mes : {SmallInt(0), SmallInt(13), SmallInt(-1)}) {
        EXPECT_EQ(S(FLib.NombreMes(mes, u'C')), "") << mes;
        EXPECT_EQ(S(FLib.NombreMes(mes, u'X')), "") << mes;
    }
}

// ---------------------------------------------------------------- ranges

TEST_F(UGnLibreFechas, RangeIntersection)
{
    // Ranges include both ends, so 1..5 and 5..10 meet in 5..5, while 1..5 and 6..10 have nothing
    // in common and return Null at both ends. The bounds may also be strings or dates, as long as
    // they can be compared.
    struct Caso {
        Variant l1, r1, l2, r2, izquierda, derecha;
    } casos[] = {
        {1, 10, 5, 20, 5, 10},
        {5, 20, 1, 10, 5, 10},
        {1, 5, 5, 10, 5, 5},
        {1, 5, 6, 10, Null(), Null()},
        {"A", "M", "C", "Z", "C", "M"},
        {Variant::FromDate(D(2023, 1, 1)), Variant::FromDate(D(2023, 6, 30)), Variant::FromDate(D(2023, 3, 1)),
         Variant::FromDate(D(2023, 12, 31)), Variant::FromDate(D(2023, 3, 1)), Variant::FromDate(D(2023, 6, 30))},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(S(VarDebugText(c.l1) + " " + VarDebugText(c.r1) + " " + VarDebugText(c.l2) + " " +
                       VarDebugText(c.r2)));
        const TArrayVar r = FLib.IntersecRangNum(c.l1, c.r1, c.l2, c.r2);
        // Types are compared separately because equal values can have different types, as the tie
        // test below shows with 5 and 5.0.
        EXPECT_EQ(VarType(r[0]), VarType(c.izquierda));
        EXPECT_EQ(VarType(r[1]), VarType(c.derecha));
        // For an empty intersection the type check has already proved both ends Null, so no values
        // are compared.
        if (!VarIsNull(c.izquierda)) {
            EXPECT_TRUE(r[0] == c.izquierda);
            EXPECT_TRUE(r[1] == c.derecha);
        }
    }
}

TEST_F(UGnLibreFechas, RangeIntersectionTakesTheSecondRangeOnTies)
{
    // Both ranges have equal bounds, and only the type reveals which was returned: varDouble means
    // the second range's bounds were taken.
    const TArrayVar r = FLib.IntersecRangNum(Variant(int32_t(5)), Variant(int32_t(9)), Variant(5.0), Variant(9.0));
    EXPECT_EQ(VarType(r[0]), varDouble);
    EXPECT_EQ(VarType(r[1]), varDouble);
}

// ---------------------------------------------------------------- rounding

TEST_F(UGnLibreFechas, RedondearFloatRoundsHalvesUpButNeverNegatives)
{
    // The number is divided by ten to the given power, rounded and scaled back: 1250 with power 2
    // is 12.5, then 13, then 1300, while 1249.99 falls to 1200. Negative numbers just lose their
    // fraction, so -2.7 becomes -2.
    struct Caso {
        long double numero;
        SmallInt potencia;
        long double esperado;
    } casos[] = {
        {-2.5L, 0, -2}, {-2.7L, 0, -2}, {2.5L, 0, 3}, {2.4L, 0, 2}, {1234, 2, 1200}, {1250, 2, 1300},
        {1249.99L, 2, 1200}, {0, 3, 0},
    };
    for (const Caso& c : casos)
        EXPECT_DOUBLE_EQ(double(FLib.RedondearFloat(c.numero, c.potencia)), double(c.esperado))
            << double(c.numero) << " " << c.potencia;
    // the power of ten is single precision, so decimals come out approximate
    EXPECT_NEAR(double(FLib.RedondearFloat(1.2351L, -2)), 1.24, 1e-6);
}

TEST_F(UGnLibreFechas, RedondearValorToMultiples)
{
    // trNormal moves up from half the multiple: 1250 leaves a remainder of 50 out of 100 and gives
    // 1300, while 1249 gives 1200. trPorArriba raises any remainder, so 1201 becomes 1300, but
    // exact multiples stay as they are. The negative inputs come back unchanged.
    struct Caso {
        long double numero;
        int32_t multiplo;
        TTipoRedondeo tipo;
        long double esperado;
    } casos[] = {
        {1234, 100, trNormal, 1200},   {1234, 100, trPorArriba, 1300}, {1234, 100, trPorAbajo, 1200},
        {1250, 100, trNormal, 1300},   {1249, 100, trNormal, 1200},    {1200, 100, trPorArriba, 1200},
        {1200, 100, trPorAbajo, 1200}, {1.5L, 1, trNormal, 2},         {1201, 100, trPorArriba, 1300},
        {-1250, 100, trNormal, -1250}, {-1234, 100, trPorArriba, -1234},
    };
    for (const Caso& c : casos)
        EXPECT_DOUBLE_EQ(double(FLib.RedondearValor(c.numero, c.multiplo, c.tipo)), double(c.esperado))
            << double(c.numero) << " " << c.multiplo << " " << c.tipo;
}

TEST_F(UGnLibreFechas, RedondearValorRefusesAZeroMultiple)
{
    EXPECT_THROW(FLib.RedondearValor(1234, 0, trNormal), Exception);
}

TEST_F(UGnLibreFechas, RedondearVenezLooksAtTheFourthDecimal)
{
    // The result has two decimals, but the fourth can decide it. In 1.2346 the 6 lifts the third
    // decimal from 4 to 5, which then rounds up to 1.24; in 1.2345 the 5 is not enough and the
    // result is 1.23. A third decimal of 5 rounds up by itself, as in 2.675 to 2.68.
    struct Caso {
        long double numero, esperado;
    } casos[] = {
        {1.2346L, 1.24L}, {1.2345L, 1.23L}, {1.2355L, 1.24L}, {2.675L, 2.68L}, {1.999L, 2.0L},
        {5, 5},           {1.23L, 1.23L},   {0.005L, 0.01L},
    };
    for (const Caso& c : casos)
        EXPECT_NEAR(double(FLib.RedondearVenez(c.numero)), double(c.esperado), 1e-12) << double(c.numero);
    // the same through double inputs
    EXPECT_NEAR(double(FLib.RedondearVenez(1.2345)), 1.23, 1e-12);
    // Values that start as double carry a larger representation error than the long double
    // literals, and these two lie on either side of the fourth decimal limit, where that error
    // could change the result.
    EXPECT_NEAR(double(FLib.RedondearVenez(1.2346)), 1.24, 1e-12);
}

// ---------------------------------------------------------------- formatting

TEST_F(UGnLibreFechas, FormatearFloatRoundsByTheFormatInEitherDecimalMark)
{
    for (QChar marca : {QChar(u'.'), QChar(u',')}) {
        FormatSettings.DecimalSeparator = marca;
        // The thousand separator takes the opposite mark, so the two are never the same character
        // and a number stays unambiguous.
        FormatSettings.ThousandSeparator = marca == u'.' ? u',' : u'.';
        SCOPED_TRACE(S(QString(marca)));
        // The result is a number again, not text, so it must be the same under both marks.
        EXPECT_DOUBLE_EQ(double(FLib.FormatearFloat("0.00", 2.71828L)), 2.72);
        EXPECT_DOUBLE_EQ(double(FLib.FormatearFloat("0", 2.5L)), 3.0);
        EXPECT_DOUBLE_EQ(double(FLib.FormatearFloat("0.0", -1.26L)), -1.3);
    }
}

TEST_F(UGnLibreFechas, FormatFloatDefFallsBackForNonNumbers)
{
    // Text that reads as a number is formatted like one. Other text and Null use the default,
    // which goes through the same format: 9 becomes 9.00.
    struct Caso {
        Variant valor;
        const char* texto;
    } casos[] = {
        {3.14159, "3.14"}, {int32_t(7), "7.00"}, {"2.5", "2.50"}, {"abc", "9.00"}, {Null(), "9.00"},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(S(FLib.FormatFloatDef("0.00", c.valor, 9)), c.texto) << S(VarDebugText(c.valor));
}

TEST_F(UGnLibreFechas, FStFormatearFlotanteAlwaysUsesAFullStop)
{
    for (QChar marca : {QChar(u'.'), QChar(u',')}) {
        FormatSettings.DecimalSeparator = marca;
        FormatSettings.ThousandSeparator = marca == u'.' ? u',' : u'.';
        SCOPED_TRACE(S(QString(marca)));
        EXPECT_EQ(S(FLib.FStFormatearFlotante(1.5L)), "1.5");
        EXPECT_EQ(S(FLib.FStFormatearFlotante(-0.25L)), "-0.25");
        // No thousand separator appears in the output, whichever mark is set.
        EXPECT_EQ(S(FLib.FStFormatearFlotante(1234567)), "1234567");
    }
}

TEST_F(UGnLibreFechas, FormatearFechaReadsTheFormatInLowerCase)
{
    const TDateTime fecha = D(2024, 3, 5) + T(14, 7, 9);
    // Upper and lower case formats give the same text. Minutes are written NN, so MM keeps meaning
    // the month, and single letters leave out the leading zero.
    struct Caso {
        const char* formato;
        const char* texto;
    } casos[] = {
        {"DD/MM/YYYY", "05/03/2024"}, {"dd/mm/yyyy", "05/03/2024"}, {"YYYYMMDD", "20240305"},
        {"HH:NN:SS", "14:07:09"},     {"D/M/YY", "5/3/24"},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(S(FLib.FormatearFecha(fecha, c.formato)), c.texto) << c.formato;
}

TEST_F(UGnLibreFechas, FormatearNumeroTruncatesTheWholePartAndCarries)
{
    // The whole part is cut, and the fraction is rounded apart and may carry: 1.999 gives 1 and
    // 1.00, so 2,00. The sign survives a carry in -0.999 but disappears when all digits are zero,
    // as in -0.001. An empty separator joins the digits, so 1234.5 becomes 123450. Negative
    // decimals act as 0.
    struct Caso {
        long double numero;
        const char* separador;
        SmallInt decimales;
        const char* texto;
    } casos[] = {
        {1.999L, ",", 2, "2,00"},
        {1234.5L, ".", 2, "1234.50"},
        {1234.56L, ".", 2, "1234.56"},
        {1234.5L, "", 2, "123450"},
        {2.7L, ".", 2, "2.70"},
        {-1234.56L, ".", 2, "-1234.56"},
        {-0.999L, ".", 2, "-1.00"},
        {-0.001L, ".", 2, "0.00"},
        {0.05L, ".", 2, "0.05"},
        {0.125L, ".", 2, "0.13"},
        {7, ".", 3, "7.000"},
        {2.7L, ".", 0, "3"},
        {2.4L, ".", 0, "2"},
        {3.14159L, ".", -1, "3"},
        {7, ".", 20, "7.00000000000000000000"},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(S(FLib.FormatearNumero(c.numero, c.separador, c.decimales)), c.texto)
            << double(c.numero) << " " << c.decimales;
}

TEST_F(UGnLibreFechas, CorregirLongitudCutsOrFills)
{
    struct Caso {
        SmallInt longitud;
        const char* cadena;
        char16_t corte, relleno, justificacion;
        const char* texto;
    } casos[] = {
        {5, "42", u'D', u'0', u'D', "00042"}, {5, "42", u'D', u'0', u'I', "42000"},
        {1, "42", u'I', u'0', u'D', "2"},     {1, "42", u'D', u'0', u'D', "4"},
        {2, "42", u'X', u'0', u'X', "42"},    {1, "42", u'X', u'0', u'D', ""},
        {5, "42", u'D', u'0', u'X', ""},      {5, "42", u'D', u'0', u'd', ""},
        {1, "42", u'i', u'0', u'D', ""},      {0, "42", u'D', u'0', u'D', ""},
        {-1, "42", u'I', u'0', u'D', ""},     {3, "", u'D', u'*', u'I', "***"},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(S(FLib.CorregirLongitud(c.longitud, c.cadena, c.corte, c.relleno, c.justificacion)), c.texto)
            << c.longitud << " '" << c.cadena << "' " << char(c.corte) << char(c.justificacion);
}

TEST_F(UGnLibreFechas, NumberAndDateChecks)
{
    // Numbers also pass as dates, since a date is stored as a count of days, and a date value
    // passes as a number. Date text is only a date, and Null is neither.
    struct Caso {
        Variant valor;
        bool numero, fecha;
    } casos[] = {
        {int32_t(42), true, true},
        {3.5, true, true},
        {"abc", false, false},
        {"05/03/2024", false, true},
        {Variant::FromDate(D(2024, 3, 5)), true, true},
        {Null(), false, false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(S(VarDebugText(c.valor)));
        EXPECT_EQ(FLib.EsNumero(c.valor), c.numero);
        EXPECT_EQ(FLib.EsFecha(c.valor), c.fecha);
    }
    // Numeric text counts as a number, so the check looks at whether the value converts, not only
    // at its type.
    EXPECT_TRUE(FLib.EsNumero("12.5"));
}

} // namespace
