/*
 * Checks the conversion between Unicode text and the current code page. The code page is one
 * setting for the whole program, which the fixture puts back after its tests. The short tests use
 * literal bytes; two longer ones convert the same text twice, first under the page name with a
 * suffix and then under the plain name, and demand equal results.
 */
#include "platform/CodePage.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

namespace {

class CodePageTest : public ::testing::Test {
protected:
    // A test that leaves ISO-8859-15 set would otherwise change what the next one sees, the
    // default page test above all.
    void TearDown() override { SetCodePage("WINDOWS-1252"); }
};

TEST_F(CodePageTest, Windows1252ByDefault)
{
    EXPECT_EQ(CodePage().toUpper(), "WINDOWS-1252");
    EXPECT_EQ(ToCodePage(QString::fromUtf8("Año €")), QByteArray("A\xF1o \x80"));
    EXPECT_EQ(FromCodePage(QByteArray("A\xF1o \x80")), QString::fromUtf8("Año €"));
}

TEST_F(CodePageTest, MissingCharactersBecomeQuestionMarks)
{
    EXPECT_EQ(ToCodePage(QString::fromUtf8("a\u4e2db")), QByteArray("a?b"));
    // The emoji is two UTF-16 units but one character, so it gives one question mark, not two.
    EXPECT_EQ(ToCodePage(QString::fromUtf8("x\U0001F600y")), QByteArray("x?y"));
}

TEST_F(CodePageTest, SettingChangesTheConversionAndUnknownNamesAreRefused)
{
    SetCodePage("ISO-8859-15");
    EXPECT_EQ(ToCodePage(QString::fromUtf8("€")), QByteArray("\xA4"));
    // A refused name must leave the page set before it in force.
    EXPECT_THROW(SetCodePage("NO-SUCH-CODEPAGE"), Exception);
    EXPECT_EQ(CodePage(), "ISO-8859-15");
}

TEST_F(CodePageTest, LargeTextRoundTrips)
{
    QString big;
    for (int i = 0; i < 100000; ++i)
        big += QString::fromUtf8("ñandú ");
    EXPECT_EQ(FromCodePage(ToCodePage(big)), big);
}

} // namespace

// The converter as iconv does it on every call: a name with a suffix never
// takes the byte table.
struct TConversion {
    QByteArray Bytes;
    // Whether Bytes read back as the text, found by converting back and not by asking
    // ToCodePageExact.
    bool Exact;
    QByteArray Appended; // the text twice through one encoder, after other bytes
};

// The answer of ToCodePageExact goes out through exactBytes and exact, apart from the returned
// struct, so that the caller can hold it against the round trip.
TConversion ConvertBoth(const QString& text, QByteArray& exactBytes, bool& exact)
{
    exact = ToCodePageExact(text, exactBytes);
    const QByteArray bytes = ToCodePage(text);
    // One encoder serves both appends because some pages, such as ISO-2022-JP, carry a shift state
    // from one character to the next.
    TCodePageEncoder encoder;
    QByteArray appended("ya escrito|");
    encoder.Append(appended, text);
    encoder.Append(appended, text);
    return {bytes, FromCodePage(bytes) == text, appended};
}

QString EveryUnit(char16_t from, char16_t to)
{
    QString s;
    // The counter is wider than a unit: with to at 0xFFFF a char16_t would wrap to 0 and the loop
    // would never end.
    for (char32_t u = from; u <= to; ++u)
        s.append(QChar(char16_t(u)));
    return s;
}

TEST_F(CodePageTest, ConversionsAgreeWithIconvOnEveryCall)
{
    QByteArray everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte.append(char(b));
    // The ranges around the surrogates mix lone halves with a real pair: from 0xDBFE to 0xDC02,
    // 0xDBFF and 0xDC00 stand together and form one character, and the units beside them stay
    // alone.
    const QString texts[] = {
        QString(),
        QStringLiteral("abc\r\n"),
        QString::fromUtf8("Año ñandú €\r\nÁÉÍÓÚ\r\n"),
        QString::fromUtf8("omega Ω\r\n"),
        QString::fromUtf8("x\U0001F600y"),
        QString(QChar(u'a')) + QChar(char16_t(0xD800)) + QChar(u'ñ') + QChar(char16_t(0xDC00))
            + QChar(char16_t(0xD801)),
        QString(QChar(u'\0')) + QStringLiteral("\x7F\x01"),
        QString::fromUtf8("a\u0301 e\u0300 Vi\u1EC7t \u00C1"),
        EveryUnit(1, 0x600) + EveryUnit(0x2000, 0x2200) + EveryUnit(0x2500, 0x2600),
        EveryUnit(0xD7FE, 0xD802) + EveryUnit(0xDBFE, 0xDC02) + EveryUnit(0xDFFE, 0xE001) + EveryUnit(0xFFF0, 0xFFFF),
    };
    for (const char* page : {"WINDOWS-1252", "ISO-8859-15", "CP850", "KOI8-R", "CP1258", "TCVN", "UTF-8", "IBM037",
                             "SHIFT_JIS", "ISO-2022-JP"}) {
        const QString name = QLatin1String(page);
        SetCodePage(name + "//");
        const QString readAll = FromCodePage(everyByte);
        std::vector<TConversion> expected;
        for (const QString& t : texts) {
            QByteArray b;
            bool e = false;
            expected.push_back(ConvertBoth(t, b, e));
        }
        SetCodePage(name);
        EXPECT_EQ(FromCodePage(everyByte), readAll) << page;
        for (size_t i = 0; i < std::size(texts); ++i) {
            QByteArray exactBytes;
            bool exact = false;
            const TConversion got = ConvertBoth(texts[i], exactBytes, exact);
            EXPECT_EQ(got.Bytes, expected[i].Bytes) << page << " text " << i;
            EXPECT_EQ(exact, expected[i].Exact) << page << " text " << i;
            EXPECT_EQ(got.Appended, expected[i].Appended) << page << " text " << i;
            // The bytes are compared just when the conversion is exact; otherwise the test asks
            // nothing of them.
            if (exact) {
                EXPECT_EQ(exactBytes, expected[i].Bytes) << page << " text " << i;
            }
        }
    }
}

TEST_F(CodePageTest, EachCharacterIsExactOnlyWhenItReadsBackAsItself)
{
    for (const char* page : {"WINDOWS-1252", "ISO-8859-15", "CP850"}) {
        const QString name = QLatin1String(page);
        const QString units = EveryUnit(0x20, 0x2FFF);
        SetCodePage(name + "//");
        std::vector<bool> expected;
        for (const QChar u : units)
            expected.push_back(FromCodePage(ToCodePage(QString(u))) == QString(u));
        SetCodePage(name);
        for (qsizetype i = 0; i < units.size(); ++i) {
            QByteArray bytes;
            // Stops at the first difference, as there are 12256 units and one mistake could fail
            // thousands of them.
            ASSERT_EQ(ToCodePageExact(QString(units[i]), bytes), expected[size_t(i)])
                << page << " U+" << std::hex << int(units[i].unicode());
        }
    }
}

TEST_F(CodePageTest, ExactConversionTable)
{
    struct TCase {
        const char* CodePage;
        QString Text;
        bool Exact;
        QByteArray Bytes;
    };
    // Literals are cut after some hex escapes because the escape would take a following a as
    // another digit. The UTF-16 bytes need their length, since they contain zeros.
    const TCase cases[] = {
        {"WINDOWS-1252", QString(), true, QByteArray()},
        {"WINDOWS-1252", QStringLiteral("uno\r\ndos\r\n"), true, "uno\r\ndos\r\n"},
        {"WINDOWS-1252", QString::fromUtf8("Ñandú €\r\n"), true,
         "\xD1"
         "and\xFA \x80\r\n"},
        {"WINDOWS-1252", QString::fromUtf8("omega Ω\r\n"), false, {}},
        {"WINDOWS-1252", QString::fromUtf8("x\U0001F600y"), false, {}},
        {"ISO-8859-15", QString::fromUtf8("€"), true, "\xA4"},
        {"ISO-8859-1", QString::fromUtf8("€"), false, {}},
        // Multi-byte and non-ASCII code pages go through iconv as a whole.
        {"UTF-8", QString::fromUtf8("año Ω\r\n"), true, "a\xC3\xB1o \xCE\xA9\r\n"},
        {"UTF-16", QStringLiteral("a"), true,
         QByteArray("\xFF\xFE"
                    "a\0",
                    4)},
        {"IBM037", QStringLiteral("A1\r\n"), true, "\xC1\xF1\x0D\x25"},
    };
    for (const TCase& c : cases) {
        SetCodePage(QLatin1String(c.CodePage));
        QByteArray bytes;
        ASSERT_EQ(ToCodePageExact(c.Text, bytes), c.Exact) << c.CodePage << " " << c.Text.toStdString();
        if (c.Exact) {
            EXPECT_EQ(bytes, c.Bytes) << c.CodePage << " " << c.Text.toStdString();
            EXPECT_EQ(FromCodePage(bytes), c.Text) << c.CodePage;
        }
    }
}
