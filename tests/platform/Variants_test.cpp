/*
 * Covers the Variant type from construction through conversion to comparison, arrays and Format,
 * which takes its arguments as variants. The tests tell apart two kinds of missing value: an empty
 * variant adapts to the other operand or target type, while Null matches just Null and refuses
 * conversion. Array tests write through one copy and read the other to show that values do not
 * share changes. Text results depend on the format settings, so the tests run on the
 * FixedFormatSettings fixture.
 */
#include "platform/SysUtils.h"
#include "platform/Variants.h"
#include "support/FixedFormatSettings.h"

#include <gtest/gtest.h>

namespace {

using VariantTest = FixedFormatSettings;

TEST_F(VariantTest, EveryKindHasItsTypeCode)
{
    struct Case { Variant Value; TVarType Code; };
    // Dates and amounts start as plain numbers, so they need FromDate and FromCurrency to get
    // their own codes; a bare 1.5 is varDouble. The text case also guards against overload
    // trouble: a char pointer converts to bool by itself and would then give varBoolean. An array
    // carries the varArray flag combined with its element type.
    const Case cases[] = {
        {Variant(), varEmpty},
        {Null(), varNull},
        {Variant(int16_t(5)), varSmallint},
        {Variant(int32_t(5)), varInteger},
        {Variant(1.5f), varSingle},
        {Variant(1.5), varDouble},
        {Variant::FromCurrency(1.25), varCurrency},
        {Variant::FromDate(45000.5), varDate},
        {Variant("x"), varOleStr},
        {Variant(true), varBoolean},
        {Variant(int8_t(-3)), varShortInt},
        {Variant(uint8_t(3)), varByte},
        {Variant(uint16_t(3)), varWord},
        {Variant(uint32_t(3)), varLongWord},
        {Variant(int64_t(3)), varInt64},
        {Variant(uint64_t(3)), varUInt64},
        {VarArrayCreate(0, 1), TVarType(varArray | varVariant)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VarType(c.Value), c.Code) << VarTypeAsText(c.Code).toStdString();
}

TEST_F(VariantTest, VarToStrFollowsThePlatform)
{
    struct Case { Variant Value; const char* Text; };
    // 0.1f has to be written with single precision, since widened to double it would show digits
    // after 0.1. A date without a time part shows no time. The largest unsigned value would come
    // out as -1 if it passed through a signed integer.
    const Case cases[] = {
        {Variant(), ""},
        {Null(), ""},
        {Variant(int32_t(-42)), "-42"},
        {Variant(2.5), "2.5"},
        {Variant(0.1f), "0.1"},
        {Variant::FromCurrency(12.3456), "12.3456"},
        {Variant(true), "True"},
        {Variant(false), "False"},
        {Variant::FromDate(EncodeDate(2024, 3, 5)), "05/03/2024"},
        {Variant::FromDate(EncodeDate(2024, 3, 5) + EncodeTime(9, 7, 3, 0)), "05/03/2024 09:07:03"},
        {Variant(uint64_t(18446744073709551615ULL)), "18446744073709551615"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VarToStr(c.Value), QString::fromUtf8(c.Text));
}

TEST_F(VariantTest, VarAsTypeConvertsTextsNumbersAndDates)
{
    EXPECT_EQ(VarAsType(Variant("12"), varInteger).RawInt(), 12);
    EXPECT_EQ(VarType(VarAsType(Variant("12"), varSmallint)), varSmallint);
    EXPECT_DOUBLE_EQ(VarAsType(Variant("1.5"), varDouble).RawDouble(), 1.5);
    EXPECT_EQ(VarAsType(Variant("2.5"), varInteger).RawInt(), 2); // banker's rounding
    EXPECT_EQ(VarAsType(Variant("3.5"), varInteger).RawInt(), 4);
    // True becomes -1, the same number BoolToStr uses, while in the other direction any nonzero
    // number such as 7 counts as true.
    EXPECT_EQ(VarAsType(Variant(true), varInteger).RawInt(), -1);
    EXPECT_TRUE(VarAsType(Variant("true"), varBoolean).RawBool());
    EXPECT_FALSE(VarAsType(Variant("0"), varBoolean).RawBool());
    EXPECT_TRUE(VarAsType(Variant(int32_t(7)), varBoolean).RawBool());
    EXPECT_DOUBLE_EQ(VarAsType(Variant("31/12/2024"), varDate).RawDouble(), EncodeDate(2024, 12, 31));
    EXPECT_EQ(VarType(VarAsType(Variant(45000.0), varDate)), varDate);
    // An empty variant converts to the zero of the target type: 0 for an integer, empty text for a
    // string.
    EXPECT_EQ(VarAsType(Variant(), varInteger).RawInt(), 0);
    EXPECT_EQ(VarAsType(Variant(), varOleStr).RawString(), QString());
    EXPECT_EQ(VarAsType(Variant(int32_t(5)), varOleStr).RawString(), "5");
}

TEST_F(VariantTest, VarAsTypeRefusesWithEConvertError)
{
    // Null is refused even as text, although VarToStr turns it into an empty string. The numeric
    // cases are range failures: 70000 exceeds the 16-bit maximum of 32767, and -1 is below the
    // range of a byte.
    const struct { Variant Value; TVarType To; } cases[] = {
        {Variant("abc"), varInteger},
        {Variant("abc"), varDouble},
        {Variant("abc"), varBoolean},
        {Variant("abc"), varDate},
        {Null(), varInteger},
        {Null(), varOleStr},
        {Variant(int32_t(70000)), varSmallint},
        {Variant(int32_t(-1)), varByte},
        {VarArrayCreate(0, 1), varInteger},
    };
    for (const auto& c : cases)
        EXPECT_THROW(VarAsType(c.Value, c.To), EConvertError) << VarDebugText(c.Value).toStdString();
    // The table above already requires this conversion to throw, so this block just pins the
    // wording of the message.
    try {
        VarAsType(Null(), varInteger);
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "Could not convert variant of type (Null) into type (Integer)");
    }
}

TEST_F(VariantTest, ComparisonRules)
{
    // Null equals Null but neither zero nor empty text, whereas an empty variant equals both.
    EXPECT_TRUE(Null() == Null());
    EXPECT_FALSE(Null() == Variant(int32_t(0)));
    EXPECT_FALSE(Variant("") == Null());
    EXPECT_TRUE(Variant() == Variant(int32_t(0)));
    EXPECT_TRUE(Variant() == Variant(""));
    EXPECT_TRUE(Variant(int16_t(3)) == Variant(3.0));
    // Text facing a number is compared by its numeric value. Text that is no number makes the
    // comparison false instead of raising.
    EXPECT_TRUE(Variant("10") == Variant(int32_t(10)));
    EXPECT_FALSE(Variant("abc") == Variant(int32_t(10)));
    EXPECT_TRUE(Variant("a") < Variant("b"));
    EXPECT_FALSE(Variant("a") == Variant("A")); // texts compare with case
    EXPECT_TRUE(Variant(int32_t(2)) < Variant(10.5));
    EXPECT_TRUE(Variant::FromDate(1) < Variant::FromDate(2));
    // Plain C++ would convert -1 to unsigned and find the two equal, so the signs have to be
    // considered before the values are compared.
    EXPECT_TRUE(Variant(uint64_t(UINT64_MAX)) > Variant(int64_t(-1)));
    // Null sorts below even negative numbers.
    EXPECT_TRUE(Null() < Variant(int32_t(-5)));
    EXPECT_TRUE(VarArrayOf({1, "x"}) == VarArrayOf({1, "x"}));
    EXPECT_FALSE(VarArrayOf({1, "x"}) == VarArrayOf({1, "y"}));
}

TEST_F(VariantTest, ArraysKeepBoundsAndCopiesAreIndependent)
{
    // Both bounds are inclusive, so 3 to 5 holds three elements, and indexes 2 and 6 are just
    // outside. Element 4 is not assigned and stays empty.
    Variant a = VarArrayCreate(3, 5);
    EXPECT_EQ(VarArrayLowBound(a, 1), 3);
    EXPECT_EQ(VarArrayHighBound(a, 1), 5);
    a[3] = int32_t(1);
    a[5] = "z";
    Variant b = a;
    b[3] = int32_t(99);
    EXPECT_EQ(a[3].RawInt(), 1);
    EXPECT_EQ(b[3].RawInt(), 99);
    EXPECT_EQ(b[5].RawString(), "z");
    EXPECT_TRUE(a[4].IsEmpty());
    EXPECT_THROW(a[6], EVariantError);
    EXPECT_THROW(a[2], EVariantError);

    // Nested arrays are copied deeply on write too.
    Variant outer = VarArrayOf({VarArrayOf({1, 2})});
    Variant copy = outer;
    // The write goes through two levels, so the inner array must be separated from the original as
    // well as the outer one.
    copy[0][1] = int32_t(20);
    EXPECT_EQ(outer[0][1].RawInt(), 2);
    EXPECT_EQ(copy[0][1].RawInt(), 20);

    // An element assigned from its own array survives.
    Variant self = VarArrayOf({VarArrayOf({7})});
    // The right side lives inside the array being replaced, so its value must be secured before
    // the old contents are released. Afterwards one level of nesting is gone and element 0 is 7.
    self = self[0];
    EXPECT_EQ(self[0].RawInt(), 7);
}

TEST_F(VariantTest, EmptyArrayHasBoundsZeroToMinusOne)
{
    Variant e = VarArrayCreate(0, -1);
    EXPECT_TRUE(VarIsArray(e));
    EXPECT_EQ(VarArrayLowBound(e, 1), 0);
    EXPECT_EQ(VarArrayHighBound(e, 1), -1);
    EXPECT_EQ(e.ArrayCount(), 0);
    // A high bound one below the low bound means no elements; anything lower is an error.
    EXPECT_THROW(VarArrayCreate(0, -2), EVariantError);
    // The argument is the new high bound, not a count: 2 with low bound 0 gives three elements.
    VarArrayRedim(e, 2);
    EXPECT_EQ(e.ArrayCount(), 3);
}

TEST_F(VariantTest, EmptyObjectReferenceIsClear)
{
    // A null object reference counts as clear, like an empty variant, but Null does not, since it
    // is a value of its own.
    EXPECT_TRUE(VarIsClear(Variant(VariantObjectPtr())));
    EXPECT_TRUE(VarIsClear(Variant()));
    EXPECT_FALSE(VarIsClear(Null()));
}

TEST_F(VariantTest, FormatForms)
{
    EXPECT_EQ(Format("%s-%d", {"a", int32_t(5)}), "a-5");
    // Precision on %d is a minimum number of digits that leaves out the sign, so -7 becomes
    // "-007", and longer numbers are not cut.
    EXPECT_EQ(Format("%.3d", {int32_t(7)}), "007");
    EXPECT_EQ(Format("%.3d", {int32_t(-7)}), "-007");
    EXPECT_EQ(Format("%.3d", {int32_t(1234)}), "1234");
    EXPECT_EQ(Format("100%%", {}), "100%");
    EXPECT_EQ(Format("%5s|%-3s|", {"ab", "c"}), "   ab|c  |");
    EXPECT_EQ(Format("%.2f", {1.5}), "1.50");
    // Text is not converted to suit %d, and a placeholder without an argument raises instead of
    // leaving a gap.
    EXPECT_THROW(Format("%d", {"x"}), EConvertError);
    EXPECT_THROW(Format("%s %s", {"only one"}), EConvertError);
}

} // namespace
