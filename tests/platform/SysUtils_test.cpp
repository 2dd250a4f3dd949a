/*
 * Exercises the helpers for exceptions, number and boolean parsing, rounding, text and files,
 * mostly through tables of input and expected result. Parsing is checked through its raising, Try
 * and Def forms, which have to agree on what is accepted. Calls without a settings argument expect
 * the point as decimal separator, and the tests run on the FixedFormatSettings fixture. The file
 * tests extend that fixture with a temporary folder holding one small file.
 */
#include "platform/SysUtils.h"
#include "support/FixedFormatSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using SysUtilsTest = FixedFormatSettings;

// ---------------------------------------------------------------- exceptions

TEST_F(SysUtilsTest, ExceptionCarriesItsMessageAsTextAndUtf8)
{
    // Accented letters take two bytes in UTF-8, so a Latin-1 conversion would show up in what().
    // The narrow text must also follow SetMessage; a copy made just once at construction would
    // fail the last check.
    Exception e(QStringLiteral("Año inválido"));
    EXPECT_EQ(e.Message(), QStringLiteral("Año inválido"));
    EXPECT_STREQ(e.what(), "Año inválido");
    e.SetMessage(QStringLiteral("Mañana"));
    EXPECT_EQ(e.Message(), QStringLiteral("Mañana"));
    EXPECT_STREQ(e.what(), "Mañana");

    // Catching by the standard base class shows that generic handlers also receive the message.
    try {
        throw EConvertError("x");
    } catch (const std::exception& caught) {
        EXPECT_STREQ(caught.what(), "x");
    }
}

// ---------------------------------------------------------------- integers

TEST_F(SysUtilsTest, StrToIntAcceptsDecimalAndHexadecimal)
{
    // Blanks around the number are dropped, and a sign goes before the hexadecimal prefix: "-$10"
    // is -16. Leading zeros do not switch to octal, so "007" is 7.
    const struct {
        const char* Text;
        int32_t Value;
    } cases[] = {
        {"0", 0},
        {"123", 123},
        {" -45 ", -45},
        {"\t7\t", 7},
        {"+7", 7},
        {"007", 7},
        {"$FF", 255},
        {"$ff", 255},
        {"0x1A", 26},
        {"0X1a", 26},
        {"-$10", -16},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<int32_t>::min()},
        {"$7FFFFFFF", 2147483647},
        {"$FFFFFFFF", -1}, // the bit pattern
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(StrToInt(c.Text), c.Value);
        int32_t v = 0;
        EXPECT_TRUE(TryStrToInt(c.Text, v));
        EXPECT_EQ(v, c.Value);
    }
}

TEST_F(SysUtilsTest, StrToIntRefusesAnythingElse)
{
    // These include a sign cut off from its digits, prefixes without digits, group separators, and
    // values one step outside 32 bits. "$100000000" needs 33 bits, so it is refused where
    // "$FFFFFFFF" still passes as a bit pattern.
    const char* cases[] = {
        "", " ", "abc", "12a", "1 2", "1.5", "1,000", "--1", "+-1", "- 1", "$", "0x", "$G", "0x1G",
        "2147483648", "-2147483649", "$100000000", "99999999999999999999", "١٢", // Arabic-Indic digits
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        // 99 as the old value and -7 as the default differ, so a result that leaks from one form
        // into the other would be noticed.
        int32_t v = 99;
        EXPECT_FALSE(TryStrToInt(QString::fromUtf8(text), v));
        EXPECT_EQ(v, 99) << "result must stay untouched";
        EXPECT_THROW(StrToInt(QString::fromUtf8(text)), EConvertError);
        EXPECT_EQ(StrToIntDef(QString::fromUtf8(text), -7), -7);
    }
    // FAIL ends the test when nothing is thrown; without it a missing exception would pass
    // unnoticed.
    try {
        StrToInt("abc");
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'abc' is not a valid integer value");
    }
}

TEST_F(SysUtilsTest, StrToInt64CoversTheWideRange)
{
    EXPECT_EQ(StrToInt64("9223372036854775807"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(StrToInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(StrToInt64(" 2147483648 "), 2147483648LL);
    EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
    // The same eight digits that give -1 in StrToInt are an ordinary positive value here, because
    // the sign bit is now bit 63. Sixteen F digits are needed to reach -1.
    EXPECT_EQ(StrToInt64("$FFFFFFFF"), 4294967295LL);
    int64_t v = 0;
    EXPECT_FALSE(TryStrToInt64("9223372036854775808", v));
    EXPECT_FALSE(TryStrToInt64("-9223372036854775809", v));
    // Seventeen hexadecimal digits need 65 bits, one more than fits.
    EXPECT_FALSE(TryStrToInt64("$10000000000000000", v));
    EXPECT_THROW(StrToInt64("12x"), EConvertError);
    EXPECT_EQ(StrToIntDef("42", -7), 42);
    // The minimum is written as a subtraction because 9223372036854775808 on its own does not fit
    // a signed 64-bit literal.
    EXPECT_EQ(IntToStr(-9223372036854775807LL - 1), "-9223372036854775808");
    EXPECT_EQ(IntToStr(42), "42");
}

// ---------------------------------------------------------------- floats

TEST_F(SysUtilsTest, StrToFloatReadsTheSettingsDecimalSeparator)
{
    const struct {
        const char* Text;
        long double Value;
    } cases[] = {
        {"1.5", 1.5L}, {" -2.25 ", -2.25L}, {"+3", 3}, {".5", 0.5L}, {"5.", 5}, {"1e3", 1000},
        {"1.5E-2", 0.015L}, {"-2e+2", -200}, {"0", 0}, {"00012.50", 12.5L},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        // 0.015 has no exact binary form, hence a tolerance. Near 1000 neighbouring doubles lie
        // about 1e-13 apart, so for the larger values 1e-15 amounts to equality.
        EXPECT_NEAR(double(StrToFloat(c.Text)), double(c.Value), 1e-15);
    }
    TFormatSettings comma = TFormatSettings::Invariant();
    comma.DecimalSeparator = ',';
    comma.ThousandSeparator = '.';
    EXPECT_EQ(StrToFloat("1,5", comma), 1.5L);
    long double v = 0;
    // With the comma as decimal separator the point is refused, both as a decimal mark and between
    // thousands. Reading does not skip group separators, even though ThousandSeparator is set.
    EXPECT_FALSE(TryStrToFloat("1.5", v, comma));
    EXPECT_FALSE(TryStrToFloat("1.234,5", v, comma));
}

TEST_F(SysUtilsTest, StrToFloatRefusesMalformedText)
{
    // An exponent needs digits on both sides of the "e", and a lone point or sign is no number.
    // "0x10" is refused although StrToInt takes hexadecimal, and so is "nan", although the C
    // library's strtod reads it.
    const char* cases[] = {"", " ", "abc", "1,000.5", "1,5", "1.5.2", "1e", "e5", ".", "-", "1e+", "1 5", "0x10", "1.5x", "nan"};
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        long double v = 99;
        EXPECT_FALSE(TryStrToFloat(text, v));
        EXPECT_EQ(v, 99);
        EXPECT_THROW(StrToFloat(text), EConvertError);
        EXPECT_EQ(StrToFloatDef(text, -1), -1);
    }
    try {
        StrToFloat("x");
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'x' is not a valid floating point value");
    }
}

TEST_F(SysUtilsTest, TryStrToFloatIntoADoubleRefusesWhatDoesNotFit)
{
    double d = 0;
    EXPECT_TRUE(TryStrToFloat("2.5", d));
    EXPECT_EQ(d, 2.5);
    // 1e400 is beyond the largest double, about 1.8e308, so it must be refused instead of turning
    // into infinity. The variable keeps the 2.5 from the earlier call.
    EXPECT_FALSE(TryStrToFloat("1e400", d));
    EXPECT_EQ(d, 2.5);
}

// ---------------------------------------------------------------- booleans

TEST_F(SysUtilsTest, StrToBoolTakesWordsOrNumbers)
{
    // Words match in any letter case, and a number counts as true when it is not zero, which is
    // why "2.5" is true and "0.0" false.
    const struct {
        const char* Text;
        bool Value;
    } cases[] = {
        {"True", true}, {"true", true}, {"TRUE", true}, {"False", false}, {"fAlSe", false},
        {"1", true}, {"-1", true}, {"0", false}, {"2.5", true}, {"0.0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(StrToBool(c.Text), c.Value);
    }
    // Abbreviations, other words and empty text are refused rather than read as false.
    for (const char* text : {"yes", "", "verdadero", "T"}) {
        SCOPED_TRACE(text);
        bool v = true;
        EXPECT_FALSE(TryStrToBool(text, v));
        EXPECT_THROW(StrToBool(text), EConvertError);
    }
    try {
        StrToBool("yes");
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'yes' is not a valid boolean value");
    }
}

TEST_F(SysUtilsTest, BoolToStrWordsOrNumbers)
{
    // Words are the default form. In the numeric form true is -1, which StrToBool reads back as
    // true.
    EXPECT_EQ(BoolToStr(true), "True");
    EXPECT_EQ(BoolToStr(false), "False");
    EXPECT_EQ(BoolToStr(true, false), "-1");
    EXPECT_EQ(BoolToStr(false, false), "0");
}

// ---------------------------------------------------------------- rounding

TEST_F(SysUtilsTest, RoundIsBankersRounding)
{
    // Exact halves go to the even neighbour: 1.5 and 2.5 both give 2, while 3.5 gives 4. Values
    // such as 2.6 are not ties and go to the nearest integer. The halves are exact in binary, so
    // these are true ties.
    const struct {
        long double Value;
        int64_t Rounded;
    } cases[] = {
        {0.5L, 0}, {1.5L, 2}, {2.5L, 2}, {3.5L, 4}, {-0.5L, 0}, {-1.5L, -2}, {-2.5L, -2},
        {2.4L, 2}, {2.6L, 3}, {-2.6L, -3}, {1e12L + 0.5L, 1000000000000LL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(double(c.Value));
        EXPECT_EQ(Round(c.Value), c.Rounded);
    }
}

TEST_F(SysUtilsTest, TruncFracAndIntWorkTowardsZero)
{
    // Frac keeps the sign of its argument, so Int and Frac add up to the input: -2.0 plus -0.75 is
    // -2.75. Rounding down would give -3 for -2.7 instead of -2.
    EXPECT_EQ(Trunc(2.7L), 2);
    EXPECT_EQ(Trunc(-2.7L), -2);
    EXPECT_EQ(Frac(2.75L), 0.75L);
    EXPECT_EQ(Frac(-2.75L), -0.75L);
    EXPECT_EQ(Int(2.75L), 2.0L);
    EXPECT_EQ(Int(-2.75L), -2.0L);
}

TEST_F(SysUtilsTest, RoundingOutsideTheIntegerRangeRaises)
{
    // The limit lies near 9.22e18, so 1e19 is out on either side. NaN compares false with both
    // bounds, so a check that looks just for "too small" or "too large" would let it through.
    for (const long double v : {1e19L, -1e19L, (long double)std::numeric_limits<double>::infinity(),
                                (long double)std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(double(v));
        EXPECT_THROW(Round(v), EConvertError);
        EXPECT_THROW(Trunc(v), EConvertError);
    }
    // The lower bound itself, minus two to the 63rd, is still a valid result.
    EXPECT_EQ(Trunc(-9223372036854775808.0L), std::numeric_limits<int64_t>::min());
}

// ---------------------------------------------------------------- text

TEST_F(SysUtilsTest, TrimRemovesControlCharactersAndBlanks)
{
    // The length is passed because the text ends in an embedded NUL, at which fromUtf16 would
    // otherwise stop. The blank between x and y must survive.
    const QString s = QString::fromUtf16(u"\t\r\n \x01x y\x1f \0", 11);
    EXPECT_EQ(Trim(s), "x y");
    EXPECT_EQ(TrimLeft(s), QString::fromUtf16(u"x y\x1f \0", 6));
    EXPECT_EQ(TrimRight(s), QString::fromUtf16(u"\t\r\n \x01x y"));
    // The outer blanks go, but the no-break space has code 160 and therefore stays.
    EXPECT_EQ(Trim(QStringLiteral(" \u00A0x\u00A0 ")), QStringLiteral("\u00A0x\u00A0")) << "code > 32 stays";
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(Trim(""), "");
}

TEST_F(SysUtilsTest, CaseChangesTouchAsciiLettersOnly)
{
    // Only a to z change, so "ñandú" becomes "ñANDú" with its accented letters as they were. A
    // switch to Qt's toUpper would break this.
    EXPECT_EQ(UpperCase(QStringLiteral("año ñandú, élite z")), QStringLiteral("AñO ñANDú, éLITE Z"));
    EXPECT_EQ(LowerCase(QStringLiteral("ÁRBOL Ñ AZ")), QStringLiteral("Árbol Ñ az"));
    EXPECT_TRUE(SameText("Abc", "aBC"));
    EXPECT_TRUE(SameText("", ""));
    EXPECT_FALSE(SameText("abc", "abd"));
    EXPECT_FALSE(SameText("abc", "abcd"));
    // SameText folds case by the same ASCII rule, so the two forms of this letter count as
    // different.
    EXPECT_FALSE(SameText(QStringLiteral("ñ"), QStringLiteral("Ñ")));
}

TEST_F(SysUtilsTest, StringOfCharAndQuotedStr)
{
    EXPECT_EQ(StringOfChar('x', 3), "xxx");
    EXPECT_EQ(StringOfChar('x', 0), "");
    // A negative count yields empty text, like zero, and does not raise.
    EXPECT_EQ(StringOfChar('x', -2), "");
    EXPECT_EQ(QuotedStr("O'Brien"), "'O''Brien'");
    // Each inner quote is doubled and one is added at either end, so two quotes become four plus
    // two, six in all.
    EXPECT_EQ(QuotedStr("''"), "''''''");
    EXPECT_EQ(QuotedStr(""), "''");
}

// ---------------------------------------------------------------- files

TEST_F(SysUtilsTest, FileNameParts)
{
    // FilePath keeps the last slash and Dir drops it, except for the root, which stays "/". The
    // extension runs from the last dot of the name and includes it, so "file." yields just ".".
    const struct {
        const char* Path;
        const char* FilePath;
        const char* Dir;
        const char* Name;
        const char* Ext;
    } cases[] = {
        {"/home/u/a.txt", "/home/u/", "/home/u", "a.txt", ".txt"},
        {"/home/u.v/file", "/home/u.v/", "/home/u.v", "file", ""}, // a dot in a folder is no extension
        {"a.tar.gz", "", "", "a.tar.gz", ".gz"},
        {"/a.txt", "/", "/", "a.txt", ".txt"},
        {"dir/", "dir/", "dir", "", ""},
        {"dir/file.", "dir/", "dir", "file.", "."},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(ExtractFilePath(c.Path), c.FilePath);
        EXPECT_EQ(ExtractFileDir(c.Path), c.Dir);
        EXPECT_EQ(ExtractFileName(c.Path), c.Name);
        EXPECT_EQ(ExtractFileExt(c.Path), c.Ext);
    }
}

TEST_F(SysUtilsTest, ChangeFileExtAndTrailingDelimiter)
{
    // The new extension is given with its dot, and only the last one is replaced: "x.tar.gz" keeps
    // ".tar". A dot inside a folder name is ignored, and an empty extension removes the old one.
    EXPECT_EQ(ChangeFileExt("/a/b.txt", ".pgp"), "/a/b.pgp");
    EXPECT_EQ(ChangeFileExt("/a.b/c", ".txt"), "/a.b/c.txt");
    EXPECT_EQ(ChangeFileExt("x.tar.gz", ".zip"), "x.tar.zip");
    EXPECT_EQ(ChangeFileExt("x.txt", ""), "x");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/tmp"), "/tmp/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/tmp/"), "/tmp/");
    EXPECT_EQ(IncludeTrailingPathDelimiter(""), "") << "an empty folder must not become the root";
}

// Gives each test its own folder with one file in it, so the tests can create and delete freely
// without affecting one another.
class FileHelpersTest : public SysUtilsTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first, so its settings are in place before the folder is used. A
        // failed ASSERT in SetUp keeps the test body from running.
        SysUtilsTest::SetUp();
        ASSERT_TRUE(FDir.isValid());
        FFile = FDir.filePath("datos.txt");
        // The local QFile closes when SetUp returns, so the file is complete and no longer open
        // when a test checks or deletes it.
        QFile f(FFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // QTemporaryDir removes the folder and its contents on destruction, so the tests need no
    // clean-up of their own.
    QTemporaryDir FDir;
    QString FFile;
};

TEST_F(FileHelpersTest, ExistenceTellsFilesFromFolders)
{
    EXPECT_TRUE(FileExists(FFile));
    EXPECT_FALSE(DirectoryExists(FFile));
    EXPECT_TRUE(DirectoryExists(FDir.path()));
    EXPECT_FALSE(FileExists(FDir.path()));
    EXPECT_FALSE(FileExists(FDir.filePath("missing")));
    EXPECT_FALSE(DirectoryExists(FDir.filePath("missing")));
    // An empty path is neither a file nor a folder; it must not be taken for the current
    // directory.
    EXPECT_FALSE(FileExists(""));
    EXPECT_FALSE(DirectoryExists(""));
}

TEST_F(FileHelpersTest, ForceDirectoriesCreatesTheWholeChain)
{
    // None of the three levels exists yet, so a plain mkdir of the last one would fail.
    const QString deep = FDir.filePath("a/b/c");
    EXPECT_TRUE(ForceDirectories(deep));
    EXPECT_TRUE(DirectoryExists(deep));
    EXPECT_TRUE(ForceDirectories(deep)) << "an existing folder is fine";
    EXPECT_TRUE(ForceDirectories(FDir.filePath("d/e/")));
    EXPECT_FALSE(ForceDirectories(""));
    EXPECT_FALSE(ForceDirectories(FFile + "/sub")) << "a file is in the way";
    // The path exists, but as a file, so it must not be reported as a folder that is ready to use.
    EXPECT_FALSE(ForceDirectories(FFile));
}

TEST_F(FileHelpersTest, DeleteFileRemovesFilesOnly)
{
    const QString folder = FDir.filePath("carpeta");
    // The folder is empty on purpose: even one that could be removed has to be refused and left in
    // place.
    ASSERT_TRUE(QDir().mkdir(folder));
    EXPECT_FALSE(DeleteFile(folder));
    EXPECT_TRUE(DirectoryExists(folder));
    EXPECT_FALSE(DeleteFile(FDir.filePath("missing")));
    EXPECT_TRUE(DeleteFile(FFile));
    EXPECT_FALSE(FileExists(FFile));
}

} // namespace
