/*
 * Checks a list of named parameters and the variant array it is packed into for a remote call.
 * Values enter through SetParam or GetParametro, leave through AssignToVarArray and are rebuilt by
 * AssignFromVarArray, which first discards what the list held. One name rule, blind to surrounding
 * blanks and ASCII case, governs lookup, replacement, deletion and unpacking. The last part covers
 * the typed reads and writes of a single parameter, where a value that cannot be converted reads
 * as a default instead of raising.
 */
#include "support/FixedFormatSettings.h"
#include "remote/uTovParametros.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace {

// Spelled out here and not taken from the class, so a change of the packed marker makes these
// tests fail.
const QString Marca = QStringLiteral("<%PARAMETROS%>");

class TovParametrosTest : public FixedFormatSettings {
protected:
    void SetUp() override
    {
        FixedFormatSettings::SetUp();
        // Created without a QObject owner, which leaves the unique_ptr as its sole owner; with a
        // parent it could be deleted twice.
        lista = std::make_unique<TovParametros>(nullptr);
    }

    // Gives the names as stored, in list order, with their blanks and case untouched.
    QStringList Nombres() const
    {
        QStringList nombres;
        for (int i = 0; i < lista->Count(); ++i)
            nombres << lista->ByIndex(i)->Nombre();
        return nombres;
    }

    std::unique_ptr<TovParametros> lista;
};

// A list without parameters packs to no elements at all, not even the marker: bounds 0 and -1.
TEST_F(TovParametrosTest, EmptyListPacksToEmptyArrayAndBack)
{
    Variant packed = Variant(42); // replaced, whatever it held
    lista->AssignToVarArray(packed);
    ASSERT_TRUE(VarIsArray(packed));
    EXPECT_EQ(VarArrayLowBound(packed, 1), 0);
    EXPECT_EQ(VarArrayHighBound(packed, 1), -1);

    // X is added first to show that unpacking an empty array empties the list instead of leaving
    // it alone.
    lista->SetParam("X", 1)->AssignFromVarArray(packed);
    EXPECT_EQ(lista->Count(), 0);
}

// With n parameters the array has n + 3 elements: marker, joined names, n values and a closing
// unassigned one. For A and B that makes 5, so the high bound is 4 and the values sit at 2 and 3.
TEST_F(TovParametrosTest, PackedFormHasMarkerNamesValuesAndTrailingEmpty)
{
    Variant packed;
    lista->SetParam("A", 1)->SetParam("B", "x")->AssignToVarArray(packed);

    ASSERT_EQ(VarArrayLowBound(packed, 1), 0);
    ASSERT_EQ(VarArrayHighBound(packed, 1), 4);
    EXPECT_EQ(VarType(packed[0]), varOleStr);
    EXPECT_EQ(packed[0].RawString(), Marca);
    EXPECT_EQ(packed[1].RawString(), QStringLiteral("A;B"));
    EXPECT_EQ(VarType(packed[2]), varInteger);
    EXPECT_EQ(packed[2].ToInt(), 1);
    EXPECT_EQ(VarType(packed[3]), varOleStr);
    EXPECT_EQ(packed[3].RawString(), QStringLiteral("x"));
    EXPECT_TRUE(VarIsEmpty(packed[4]));
}

// Carries a value of each common kind through packing and unpacking, into a second list so that
// nothing left in the first can hide a loss.
TEST_F(TovParametrosTest, RoundTripKeepsNamesOrderValuesAndKinds)
{
    const TDateTime momento = EncodeDate(2024, 3, 5) + EncodeTime(9, 7, 3, 0);
    lista->SetParam("gDtFecInic", Variant::FromDate(momento))
        ->SetParam("Texto", "año")
        ->SetParam("Entero", int32_t(-7))
        ->SetParam("Real", 2.5)
        ->SetParam("Logico", true)
        ->SetParam("Nulo", Null())
        ->SetParam("Arreglo", VarArrayOf({1, "dos"}));
    // The name is not in the list yet, so GetParametro appends it. SetAsDate stores a plain
    // double, unlike Variant::FromDate, and the copy has to keep that difference.
    lista->GetParametro("ComoFecha")->SetAsDate(momento);

    Variant packed;
    lista->AssignToVarArray(packed);
    TovParametros copia(nullptr);
    copia.AssignFromVarArray(packed);

    // Stops on a different count, because ByIndex gives a null pointer past the end and the loop
    // would follow it.
    ASSERT_EQ(copia.Count(), lista->Count());
    for (int i = 0; i < lista->Count(); ++i) {
        const TovParametro* original = lista->ByIndex(i);
        const TovParametro* leido = copia.ByIndex(i);
        SCOPED_TRACE(original->Nombre().toStdString());
        EXPECT_EQ(leido->Nombre(), original->Nombre());
        EXPECT_EQ(VarType(leido->Valor()), VarType(original->Valor()));
    }
    EXPECT_EQ(VarType(copia.GetParametro("gDtFecInic")->Valor()), varDate);
    EXPECT_EQ(VarType(copia.GetParametro("ComoFecha")->Valor()), varDouble);
    EXPECT_DOUBLE_EQ(copia.GetParametro("ComoFecha")->AsDateTime(), momento);
    EXPECT_EQ(copia.GetParametro("Texto")->AsString(), QStringLiteral("año"));
    EXPECT_EQ(copia.GetParametro("Entero")->AsInteger(), -7);
    EXPECT_TRUE(copia.GetParametro("Nulo")->Valor().IsNull());
    EXPECT_EQ(copia.GetParametro("Arreglo")->Valor()[1].RawString(), QStringLiteral("dos"));
}

// One packed input with the list it must produce; names and values run in parallel, so a row needs
// as many of one as of the other.
struct UnpackCase {
    const char* name;
    Variant input;
    QStringList names;
    std::vector<int32_t> values;
};

// googletest finds this by argument lookup and prints the row's name in its messages in place of
// the raw bytes of the struct.
void PrintTo(const UnpackCase& c, std::ostream* os) { *os << c.name; }

class UnpackTest : public TovParametrosTest, public ::testing::WithParamInterface<UnpackCase> {};

TEST_P(UnpackTest, BuildsExactlyTheExpectedParameters)
{
    const UnpackCase& c = GetParam();
    lista->SetParam("Previo", 99); // unpacking always starts from an empty list
    lista->AssignFromVarArray(c.input);

    EXPECT_EQ(Nombres(), c.names);
    // Asserted so that the loop cannot read past the end of the expected values.
    ASSERT_EQ(static_cast<size_t>(lista->Count()), c.values.size());
    for (int i = 0; i < lista->Count(); ++i)
        EXPECT_EQ(lista->ByIndex(i)->AsInteger(), c.values[static_cast<size_t>(i)]) << i;
}

// Names and values are paired until either runs out: "A;B;C" with 1 and 2 gives just A and B. A
// repeated name keeps its first spelling and place but takes the last value, so "A;B; a " with 1,
// 2, 3 gives A = 3, B = 2. The marker must match exactly, in case and length, or the list ends up
// empty. Row names become test names and so must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Forms, UnpackTest,
    ::testing::Values(
        UnpackCase{"MoreNamesThanValues", VarArrayOf({Marca, "A;B;C", 1, 2}), {"A", "B"}, {1, 2}},
        UnpackCase{"MatchingNamesFoldFirstNameLastValue", VarArrayOf({Marca, "A;a", 1, 2}), {"A"}, {2}},
        UnpackCase{"LaterMatchFoldsIntoEarlierPosition", VarArrayOf({Marca, "A;B; a ", 1, 2, 3}), {"A", "B"}, {3, 2}},
        UnpackCase{"TrailingSemicolonGivesEmptyName", VarArrayOf({Marca, "A;", 1, 2}), {"A", ""}, {1, 2}},
        UnpackCase{"NamesAreNotTrimmedWhenStored", VarArrayOf({Marca, " A ;B", 1, 2}), {" A ", "B"}, {1, 2}},
        UnpackCase{"ElementsAfterTheValuesIgnored",
                   VarArrayOf({Marca, "A", 1, Unassigned(), "<%HILO%>3"}), {"A"}, {1}},
        UnpackCase{"EmptyNamesText", VarArrayOf({Marca, "", 1}), {}, {}},
        UnpackCase{"NullNamesText", VarArrayOf({Marca, Null(), 1}), {}, {}},
        UnpackCase{"MarkerAlone", VarArrayOf({Marca}), {}, {}},
        UnpackCase{"LowerCaseMarker", VarArrayOf({"<%parametros%>", "A", 1}), {}, {}},
        UnpackCase{"MarkerWithBlank", VarArrayOf({Marca + " ", "A", 1}), {}, {}},
        UnpackCase{"MarkerNotAString", VarArrayOf({1, "A", 1}), {}, {}},
        UnpackCase{"EmptyArray", VarArrayCreate(0, -1), {}, {}},
        UnpackCase{"NotAnArray", Variant(Marca), {}, {}},
        UnpackCase{"Null", Null(), {}, {}},
        UnpackCase{"Unassigned", Unassigned(), {}, {}}),
    [](const ::testing::TestParamInfo<UnpackCase>& info) { return info.param.name; });

// The argument belongs to a parameter of the very list being emptied. If the list were cleared
// before the array was copied or read, the source would vanish halfway; the result must still be A
// = 5.
TEST_F(TovParametrosTest, UnpackingAValueHeldByTheListItself)
{
    Variant inner;
    TovParametros origen(nullptr);
    origen.SetParam("A", 5)->AssignToVarArray(inner);
    lista->SetParam("Paquete", inner);

    lista->AssignFromVarArray(lista->GetParametro("Paquete")->Valor());

    ASSERT_EQ(lista->Count(), 1);
    EXPECT_EQ(lista->ByIndex(0)->Nombre(), QStringLiteral("A"));
    EXPECT_EQ(lista->ByIndex(0)->AsInteger(), 5);
}

// Asking for a name is not a plain read: a missing one is appended with a Null value and is packed
// from then on.
TEST_F(TovParametrosTest, GetParametroOfMissingNameAppendsNull)
{
    lista->SetParam("A", 1);
    TovParametro* x = lista->GetParametro("X");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(lista->Count(), 2);
    // The same pointer must come back for the other case, so the lookup follows the name rule too.
    EXPECT_EQ(lista->GetParametro("x"), x); // found again, not added twice
    EXPECT_EQ(lista->Count(), 2);

    Variant packed;
    lista->AssignToVarArray(packed);
    EXPECT_EQ(packed[1].RawString(), QStringLiteral("A;X"));
    // Behind the marker, the names and the value of A, index 3 is the value of X: Null, and not
    // the unassigned kind that closes the array.
    EXPECT_TRUE(VarIsNull(packed[3]));
}

// Two names set one after the other, and whether the second is to be taken for the first.
struct NameRuleCase {
    const char* name;
    QString first;
    QString second;
    bool same;
};

void PrintTo(const NameRuleCase& c, std::ostream* os) { *os << c.name; }

class NameRuleTest : public TovParametrosTest, public ::testing::WithParamInterface<NameRuleCase> {};

// With "FECHA" and then "  fecha " one parameter is left, still called FECHA and holding 2. Names
// that do not match leave two, and the first keeps its 1.
TEST_P(NameRuleTest, SecondSetParamReplacesOnlyAMatchingName)
{
    const NameRuleCase& c = GetParam();
    lista->SetParam(c.first, 1)->SetParam(c.second, 2);

    ASSERT_EQ(lista->Count(), c.same ? 1 : 2);
    EXPECT_EQ(lista->ByIndex(0)->Nombre(), c.first); // the stored name never changes
    EXPECT_EQ(lista->ByIndex(0)->AsInteger(), c.same ? 2 : 1);
}

// Blanks and control characters are ignored at the ends but not inside, so "A B" and "AB" differ.
// Case folding stops at ASCII: "año" and "AÑO" are two names.
INSTANTIATE_TEST_SUITE_P(
    Names, NameRuleTest,
    ::testing::Values(NameRuleCase{"BlanksAndCase", "FECHA", "  fecha ", true},
                      NameRuleCase{"ControlCharacters", "\tClave\n", "CLAVE", true},
                      NameRuleCase{"StoredNameWithBlanks", " Dato ", "dato", true},
                      NameRuleCase{"NonAsciiLettersKeepCase", QStringLiteral("año"), QStringLiteral("AÑO"), false},
                      NameRuleCase{"InnerBlankMatters", "A B", "AB", false},
                      NameRuleCase{"Different", "A", "B", false}),
    [](const ::testing::TestParamInfo<NameRuleCase>& info) { return info.param.name; });

// Writing 100 into the caller's array afterwards must not reach the list, which still reads 1.
TEST_F(TovParametrosTest, SetParamStoresACopy)
{
    Variant arreglo = VarArrayOf({1, 2});
    lista->SetParam("A", arreglo);
    arreglo[0] = 100;
    EXPECT_EQ(lista->GetParametro("A")->Valor()[0].ToInt(), 1);
}

// Deleting goes by the same name rule, so " b " removes B. A name that is missing, even from an
// empty list, changes nothing.
TEST_F(TovParametrosTest, DeleteParamRemovesTheMatchAndKeepsOrder)
{
    lista->SetParam("A", 1)->SetParam("B", 2)->SetParam("C", 3);

    lista->DeleteParam(" b ");
    EXPECT_EQ(Nombres(), (QStringList{"A", "C"}));

    lista->DeleteParam("Z");
    EXPECT_EQ(Nombres(), (QStringList{"A", "C"}));

    lista->DeleteParam("A");
    lista->DeleteParam("C");
    EXPECT_EQ(lista->Count(), 0);
    lista->DeleteParam("C");
    EXPECT_EQ(lista->Count(), 0);
}

// Out-of-range positions, negative ones included, give a null pointer and no exception, so callers
// have to test the result.
TEST_F(TovParametrosTest, ByIndexOutsideTheListGivesNothing)
{
    EXPECT_EQ(lista->ByIndex(0), nullptr);
    lista->SetParam("A", 1)->SetParam("B", 2);
    for (int index : {-1, 2, 1000})
        EXPECT_EQ(lista->ByIndex(index), nullptr) << index;
    EXPECT_EQ(lista->ByIndex(1)->Nombre(), QStringLiteral("B"));
}

TEST_F(TovParametrosTest, ClearEmptiesAndChains)
{
    EXPECT_EQ(lista->SetParam("A", 1)->Clear(), lista.get());
    EXPECT_EQ(lista->Count(), 0);
    // Null and not 1: the lookup made a new parameter, and nothing of the cleared one is left.
    EXPECT_EQ(lista->GetParametro("A")->Valor().IsNull(), true);
}

// Each line ends in CR LF, the last one too. Null and unassigned values both print as nothing
// after the equals sign, so the text cannot tell them apart.
TEST_F(TovParametrosTest, ToStringOneLinePerParameter)
{
    EXPECT_EQ(lista->ToString(), QString());
    lista->SetParam("A", 1)->SetParam("B", Null())->SetParam("C", Unassigned())->SetParam("D", "x y");
    EXPECT_EQ(lista->ToString(), QStringLiteral("A = 1\r\nB = \r\nC = \r\nD = x y\r\n"));
}

// Fixes only that an array value does not raise; how it is printed is left open.
TEST_F(TovParametrosTest, ToStringDoesNotFailOnArrays)
{
    lista->SetParam("A", VarArrayOf({1, 2}));
    EXPECT_NO_THROW(lista->ToString());
}

// A list created with an owner must not be deleted by the caller: destroying the owner destroys
// it, and the QPointer then turns null by itself.
TEST_F(TovParametrosTest, OwnerReleasesTheList)
{
    auto owner = std::make_unique<QObject>();
    QPointer<TovParametros> owned = new TovParametros(owner.get());
    owned->SetParam("A", 1);
    owner.reset();
    EXPECT_TRUE(owned.isNull());
}

// ---------------------------------------------------------------- typed views

// Only the views a row names are checked; the rest follow the platform's rules.
struct ViewCase {
    const char* name;
    Variant value;
    // An optional left empty is a view the row makes no claim about, which differs from one
    // expected to be 0 or false.
    std::optional<QString> asString;
    std::optional<int32_t> asInteger;
    std::optional<double> asFloat;
    std::optional<bool> asBoolean;
    std::optional<double> asDateTime;
};

void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.name; }

class TypedViewTest : public TovParametrosTest, public ::testing::WithParamInterface<ViewCase> {};

TEST_P(TypedViewTest, ReadsConvertOrGiveTheDefaultWithoutRaising)
{
    const ViewCase& c = GetParam();
    const TovParametro p("P", c.value);
    if (c.asString) {
        EXPECT_EQ(p.AsString(), *c.asString);
    }
    if (c.asInteger) {
        EXPECT_EQ(p.AsInteger(), *c.asInteger);
    }
    if (c.asFloat) {
        EXPECT_DOUBLE_EQ(p.AsFloat(), *c.asFloat);
    }
    if (c.asBoolean) {
        EXPECT_EQ(p.AsBoolean(), *c.asBoolean);
    }
    // One expected number serves both reads, so AsDate has to keep the time of day: 45356.75 is
    // not cut to 45356.
    if (c.asDateTime) {
        EXPECT_DOUBLE_EQ(p.AsDateTime(), *c.asDateTime);
        EXPECT_DOUBLE_EQ(p.AsDate(), *c.asDateTime);
    }
}

// For values with nothing to convert: all five views are checked and must give an empty text, zero
// or false.
ViewCase Defaults(const char* name, const Variant& v)
{
    return ViewCase{name, v, QString(), 0, 0.0, false, 0.0};
}

// Text is converted where it can be: "12" reads as 12 and as true, "abc" as 0 and false, and
// "FALSE" is recognised in capitals. For numbers any value but zero is true, so 0.25 reads as
// true.
INSTANTIATE_TEST_SUITE_P(
    Values, TypedViewTest,
    ::testing::Values(
        Defaults("Null", Null()),
        Defaults("Unassigned", Unassigned()),
        Defaults("EmptyObjectReference", Variant(VariantObjectPtr())),
        Defaults("Array", VarArrayOf({1, 2})),
        ViewCase{"TextThatIsNoNumber", Variant("abc"), QStringLiteral("abc"), 0, 0.0, false, 0.0},
        ViewCase{"TextInteger", Variant("12"), QStringLiteral("12"), 12, 12.0, true, {}},
        ViewCase{"TextFloat", Variant("0.25"), {}, {}, 0.25, {}, {}},
        ViewCase{"TextTrue", Variant("true"), {}, {}, {}, true, {}},
        ViewCase{"TextFalse", Variant("FALSE"), {}, {}, {}, false, {}},
        ViewCase{"Integer", Variant(int32_t(7)), QStringLiteral("7"), 7, 7.0, true, 7.0},
        ViewCase{"ZeroInteger", Variant(int32_t(0)), QStringLiteral("0"), 0, 0.0, false, 0.0},
        ViewCase{"Double", Variant(0.25), QStringLiteral("0.25"), {}, 0.25, true, 0.25},
        ViewCase{"DateTime", Variant::FromDate(45356.75), {}, {}, 45356.75, {}, 45356.75}),
    [](const ::testing::TestParamInfo<ViewCase>& info) { return info.param.name; });

// The writer decides the stored kind, whatever was there before; a new parameter starts as Null.
// SetAsDateTime stores a date and SetAsDate a double, yet both keep the fraction, here 0.75 for
// 18:00.
TEST(TovParametroTest, WritesStoreTheirKind)
{
    const TDateTime momento = EncodeDate(2024, 3, 5) + EncodeTime(18, 0, 0, 0);
    TovParametro p("P");
    EXPECT_TRUE(p.Valor().IsNull());

    p.SetAsString("x");
    EXPECT_EQ(VarType(p.Valor()), varOleStr);
    p.SetAsInteger(3);
    EXPECT_EQ(VarType(p.Valor()), varInteger);
    p.SetAsFloat(1.5);
    EXPECT_EQ(VarType(p.Valor()), varDouble);
    p.SetAsBoolean(true);
    EXPECT_EQ(VarType(p.Valor()), varBoolean);
    p.SetAsDateTime(momento);
    EXPECT_EQ(VarType(p.Valor()), varDate);
    EXPECT_DOUBLE_EQ(p.AsDate(), momento); // the time of day is kept
    p.SetAsDate(momento);
    EXPECT_EQ(VarType(p.Valor()), varDouble);
    EXPECT_DOUBLE_EQ(p.AsDateTime(), momento);
}

} // namespace
