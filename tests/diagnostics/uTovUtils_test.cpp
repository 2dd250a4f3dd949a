/*
 * Exercises free helper functions that turn dates into text, pad, cut and split strings, compare
 * variant arrays, and validate a pair of dates given as values or as text. Most tests walk a table
 * of cases in one loop and name the case in the failure message; the date stamps are a
 * parameterised suite instead, so each row is a test of its own. ValidarRangoFechas depends on the
 * process-wide FormatSettings, which is why its test runs on the fixture, while ValidarTextosFecha
 * is handed its settings.
 */
#include "support/FixedFormatSettings.h"
#include "diagnostics/uTovUtils.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

using TovUtilsTest = FixedFormatSettings;

// ---------------------------------------------------------------- text and time

struct StampCase {
    // The three flags go to FechaHoraATexto in this order: separators, date part, time part.
    const char* name;
    TDateTime value;
    bool separadores, fecha, hora;
    QString expected;
};

// GoogleTest finds this overload by argument lookup and prints the case name; without it a failure
// would show the struct as raw bytes.
void PrintTo(const StampCase& c, std::ostream* os) { *os << c.name; }

class FechaHoraATextoTest : public TovUtilsTest, public ::testing::WithParamInterface<StampCase> {};

TEST_P(FechaHoraATextoTest, Formats)
{
    const StampCase& c = GetParam();
    EXPECT_EQ(FechaHoraATexto(c.value, c.separadores, c.fecha, c.hora), c.expected);
}

// Month, day, hour, minute and second all have one digit, so each shows whether it is padded with
// a zero.
const TDateTime Marzo5 = EncodeDate(2024, 3, 5) + EncodeTime(9, 7, 3, 0);

// With both parts off the result is empty, separators or not. The year is the one part that is not
// padded, so 999 stays three digits, and the last second of a day must not round up into the next
// day. The lambda makes the row's name part of the test name, so names must be unique and purely
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Stamps, FechaHoraATextoTest,
    ::testing::Values(StampCase{"DateAndTime", Marzo5, true, true, true, "2024-03-05 09:07:03"},
                      StampCase{"DigitsOnly", Marzo5, false, true, true, "20240305090703"},
                      StampCase{"TimeAlone", Marzo5, true, false, true, "09:07:03"},
                      StampCase{"TimeAloneDigits", Marzo5, false, false, true, "090703"},
                      StampCase{"DateAlone", Marzo5, true, true, false, "2024-03-05"},
                      StampCase{"DateAloneDigits", Marzo5, false, true, false, "20240305"},
                      StampCase{"Nothing", Marzo5, true, false, false, ""},
                      StampCase{"YearNotPadded", EncodeDate(999, 12, 31), true, true, false, "999-12-31"},
                      StampCase{"LastSecondOfDay", EncodeDate(2024, 1, 1) + EncodeTime(23, 59, 59, 0),
                                true, true, true, "2024-01-01 23:59:59"}),
    [](const ::testing::TestParamInfo<StampCase>& info) { return info.param.name; });

struct PadCase {
    QString text;
    int width;
    QChar fill;
    QString expected;
};

TEST(RellenarIzqTest, PadsOrCutsOnTheLeft)
{
    // The result has exactly width characters. A longer text keeps its right end, so "12345" at
    // width 3 gives "345", and width 0 gives empty text.
    const PadCase cases[] = {
        {"7", 3, '0', "007"},
        {"12345", 3, '0', "345"},
        {"abc", 3, '0', "abc"},
        {"", 2, 'x', "xx"},
        {"ab", 5, ' ', "   ab"},
        {"ab", 0, '0', ""},
    };
    for (const PadCase& c : cases)
        EXPECT_EQ(RellenarIzq(c.text, c.width, c.fill), c.expected) << c.text.toStdString() << "/" << c.width;
}

struct CutCase {
    const char* name;
    QString text;
    int width;
    QString expected;
};

TEST(RecortarTextoTest, CutsWithThreeDots)
{
    // 3997 + 3 makes exactly 4000 characters, and the distinct last three show that the dots
    // replace them once the text is longer.
    const QString cuatroMil = QString(3997, 'a') + "bcd";
    // The dots count towards the width: "abcdef" at 5 keeps 2 letters and adds 3 dots. Below 3
    // only as many dots as fit are left.
    const CutCase cases[] = {
        {"LongerThanWidth", cuatroMil + "efghi", 4000, QString(3997, 'a') + "..."},
        {"ExactlyWidth", cuatroMil, 4000, cuatroMil},
        {"Shorter", "abc", 4000, "abc"},
        {"OneOver", "abcdef", 5, "ab..."},
        {"MinimumWidth", "abcdef", 3, "..."},
        {"WidthBelowThreeDoesNotOverflow", "abcdef", 2, ".."},
    };
    for (const CutCase& c : cases) {
        const QString cut = RecortarTexto(c.text, c.width);
        EXPECT_EQ(cut, c.expected) << c.name;
        // The max keeps the bound sensible should a case with a negative width be added.
        EXPECT_LE(cut.size(), std::max(c.width, 0)) << c.name;
    }
}

struct SplitCase {
    const char* name;
    QString text;
    QString separator;
    QStringList expected;
};

TEST(SepararTextoTest, SplitsAtTheFirstSeparatorCharacter)
{
    // An empty separator means a blank, and only the first character of a longer one counts, so
    // ",;" leaves "b;c" whole. Empty text gives no pieces at all, whereas "a;" gives two.
    const SplitCase cases[] = {
        {"Fields", "COD_EMPR;FEC_PROC", ";", {"COD_EMPR", "FEC_PROC"}},
        {"EmptyPiecesKept", "a;;b", ";", {"a", "", "b"}},
        {"TrailingSeparator", "a;", ";", {"a", ""}},
        {"PiecesNotTrimmed", " a ; b", ";", {" a ", " b"}},
        {"OnlyFirstCharacterCounts", "a,b;c", ",;", {"a", "b;c"}},
        {"BlankWhenNoSeparator", "a b", "", {"a", "b"}},
        {"NoSeparatorInText", "abc", ";", {"abc"}},
        {"EmptyText", "", ";", {}},
    };
    for (const SplitCase& c : cases) {
        TStringList lista;
        // An entry left from before must be gone afterwards: the list is refilled, not extended.
        lista.Add("previous");
        TStringList& result = SepararTexto(lista, c.text, c.separator);
        // The returned reference is the caller's own list, so calls can be chained without a copy.
        EXPECT_EQ(&result, &lista) << c.name;
        EXPECT_EQ(lista.List(), c.expected) << c.name;
    }
}

// ---------------------------------------------------------------- variant arrays

struct CountCase {
    const char* name;
    Variant value;
    int count;
    bool empty;
};

TEST(VariantArrayTest, CountsAndEmptiness)
{
    // Having no elements and being empty are different answers: empty text, the number 5 and an
    // array without elements all count 0, yet are not empty. Only unassigned, null and an empty
    // object reference are.
    const CountCase cases[] = {
        {"Unassigned", Unassigned(), 0, true},
        {"Null", Null(), 0, true},
        {"EmptyObjectReference", Variant(VariantObjectPtr()), 0, true},
        {"Number", Variant(5), 0, false},
        {"EmptyText", Variant(""), 0, false},
        {"EmptyArray", VarArrayCreate(0, -1), 0, false},
        {"ThreeElements", VarArrayOf({1, "x", Null()}), 3, false},
        {"CreatedWithBoundFour", CrearArrayVariant(4), 5, false},
    };
    for (const CountCase& c : cases) {
        EXPECT_EQ(ContarElementos(c.value), c.count) << c.name;
        EXPECT_EQ(EsArrayConElementos(c.value), c.count > 0) << c.name;
        EXPECT_EQ(EsVacio(c.value), c.empty) << c.name;
    }
}

struct EqualCase {
    const char* name;
    Variant a;
    Variant b;
    bool equal;
};

TEST(VariantArrayTest, ArraysIguales)
{
    // Two arrays without elements are not equal here, and neither are two equal scalars: both
    // sides must be arrays with at least one element. Null equals null, and "abc" against 2 has to
    // give false without a conversion error getting out.
    const EqualCase cases[] = {
        {"BothEmpty", VarArrayCreate(0, -1), VarArrayCreate(0, -1), false},
        {"SameElements", VarArrayOf({1, "x", true}), VarArrayOf({1, "x", true}), true},
        {"OneDiffers", VarArrayOf({1, "x"}), VarArrayOf({1, "y"}), false},
        {"SecondLonger", VarArrayOf({1, 2}), VarArrayOf({1, 2, 3}), false},
        {"SecondShorter", VarArrayOf({1, 2, 3}), VarArrayOf({1, 2}), false},
        {"FirstEmpty", VarArrayCreate(0, -1), VarArrayOf({1}), false},
        {"NotArrays", Variant(1), Variant(1), false},
        {"ArrayAndScalar", VarArrayOf({1}), Variant(1), false},
        {"NullsEqual", VarArrayOf({Null()}), VarArrayOf({Null()}), true},
        {"TextAgainstNumber", VarArrayOf({"abc"}), VarArrayOf({2}), false},
    };
    for (const EqualCase& c : cases)
        EXPECT_EQ(ArraysIguales(c.a, c.b), c.equal) << c.name;
}

TEST(VariantArrayTest, CrearArrayVariantHasUnassignedElementsFromZero)
{
    // The argument is the upper bound and not the count, so 2 gives the three elements 0, 1 and 2,
    // and -1 gives none.
    const Variant a = CrearArrayVariant(2);
    ASSERT_TRUE(VarIsArray(a));
    EXPECT_EQ(VarArrayLowBound(a, 1), 0);
    EXPECT_EQ(VarArrayHighBound(a, 1), 2);
    for (int i = 0; i <= 2; ++i)
        EXPECT_TRUE(VarIsEmpty(a[i])) << i;
    EXPECT_EQ(ContarElementos(CrearArrayVariant(0)), 1);
    EXPECT_EQ(ContarElementos(CrearArrayVariant(-1)), 0);
}

// ---------------------------------------------------------------- date validation

const QString NoValida = QStringLiteral(" no es válida o no ha sido definida");

struct DatesCase {
    const char* name;
    TDateTime a, b;
    QString message;
};

TEST(ValidarFechasTest, Messages)
{
    const TDateTime enero = EncodeDate(2024, 1, 1);
    const TDateTime dic = EncodeDate(2024, 12, 31);
    // A date of 0 means not defined, and with both missing only the first is reported. The order
    // check includes the time of day: noon against midnight of the same date (enero + 0.5 and
    // enero) is reversed. The two blanks after "fecha" in that message are part of the expected
    // text.
    const DatesCase cases[] = {
        {"Valid", enero, dic, ""},
        {"SameDay", enero, enero, ""},
        {"FirstMissing", 0, dic, "La fecha desde" + NoValida},
        {"BothMissing", 0, 0, "La fecha desde" + NoValida},
        {"SecondMissing", enero, 0, "La fecha hasta" + NoValida},
        {"Reversed", dic, enero, "La fecha  desde no puede ser mayor que la fecha hasta"},
        {"ReversedByTime", enero + 0.5, enero, "La fecha  desde no puede ser mayor que la fecha hasta"},
    };
    for (const DatesCase& c : cases) {
        // Starts with old text so that a valid pair is seen to clear the message.
        QString mensaje = "stale";
        EXPECT_EQ(ValidarFechas("desde", "hasta", mensaje, c.a, c.b), c.message.isEmpty()) << c.name;
        EXPECT_EQ(mensaje, c.message) << c.name;
    }
}

struct TextsCase {
    const char* name;
    QString a, b;
    QString message;
};

TEST(ValidarTextosFechaTest, MessagesAndResults)
{
    // No case parses to this value, so finding it afterwards proves the output was not written.
    const TDateTime sinCambio = -1;
    // The reversed message says inicial and final although the names passed are desde and hasta;
    // the other messages use the names given. 30/12/1899 is a real date, but its value is 0 and so
    // it is refused.
    const TextsCase cases[] = {
        {"Valid", "01/01/2024", "31/12/2024", ""},
        {"Reversed", "31/12/2024", "01/01/2024", "La fecha  inicial no puede ser mayor que la fecha final"},
        {"FirstUnparseable", "xx", "01/01/2024", "La fecha desde no es válida"},
        {"FirstEmpty", "", "01/01/2024", "La fecha desde no es válida"},
        {"FirstImpossibleDay", "30/02/2024", "01/03/2024", "La fecha desde no es válida"},
        {"SecondUnparseable", "01/01/2024", "32/01/2024", "La fecha hasta no es válida"},
        {"DayZero", "30/12/1899", "01/01/2024", "La fecha desde no es válida"},
    };
    const TFormatSettings diaMesAnio = TFormatSettings::Invariant();
    for (const TextsCase& c : cases) {
        TDateTime a = sinCambio, b = sinCambio;
        QString mensaje = "stale";
        const bool ok = ValidarTextosFecha(c.a, c.b, a, b, diaMesAnio, "desde", "hasta", mensaje);
        EXPECT_EQ(mensaje, c.message) << c.name;
        EXPECT_EQ(ok, c.message.isEmpty()) << c.name;
        // Outputs are set only when the whole pair is valid. In SecondUnparseable the first text
        // is a good date, and still a must keep its old value.
        if (c.message.isEmpty()) {
            EXPECT_DOUBLE_EQ(a, StrToDate(c.a, diaMesAnio)) << c.name;
            EXPECT_DOUBLE_EQ(b, StrToDate(c.b, diaMesAnio)) << c.name;
        } else {
            EXPECT_EQ(a, sinCambio) << c.name;
            EXPECT_EQ(b, sinCambio) << c.name;
        }
    }
}

TEST_F(TovUtilsTest, ValidarTextosFechaParsesWithTheGivenSettings)
{
    TFormatSettings iso = TFormatSettings::Invariant();
    // The format and the separator both change, so parsing with day-first settings could not read
    // these texts.
    iso.ShortDateFormat = "yyyy-mm-dd";
    iso.DateSeparator = '-';
    TDateTime a = 0, b = 0;
    QString mensaje;
    EXPECT_TRUE(ValidarTextosFecha("2024-01-31", "2024-02-01", a, b, iso, "inicial", "final", mensaje));
    EXPECT_EQ(mensaje, QString());
    EXPECT_DOUBLE_EQ(a, EncodeDate(2024, 1, 31));
    EXPECT_DOUBLE_EQ(b, EncodeDate(2024, 2, 1));
}

TEST_F(TovUtilsTest, ValidarRangoFechasUsesTheProcessSettings)
{
    TDateTime a = 0, b = 0;
    QString mensaje;
    EXPECT_FALSE(ValidarRangoFechas("31/12/2024", "01/01/2024", a, b, "inicial", "final", mensaje));
    EXPECT_EQ(mensaje, QStringLiteral("La fecha  inicial no puede ser mayor que la fecha final"));

    // The function reads the settings at each call, so from here the month comes first:
    // "12/01/2024" is 1 December, and "31/12/2024" fails for having a month 31.
    FormatSettings.ShortDateFormat = "mm/dd/yyyy";
    EXPECT_TRUE(ValidarRangoFechas("12/01/2024", "12/31/2024", a, b, "inicial", "final", mensaje));
    EXPECT_DOUBLE_EQ(a, EncodeDate(2024, 12, 1));
    EXPECT_DOUBLE_EQ(b, EncodeDate(2024, 12, 31));
    EXPECT_FALSE(ValidarRangoFechas("31/12/2024", "12/31/2024", a, b, "inicial", "final", mensaje));
    EXPECT_EQ(mensaje, QStringLiteral("La fecha inicial no es válida"));
}

} // namespace
