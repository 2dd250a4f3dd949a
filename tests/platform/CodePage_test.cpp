#include "platform/CodePage.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

namespace {

class CodePageTest : public ::testing::Test {
protected:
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
    EXPECT_EQ(ToCodePage(QString::fromUtf8("x\U0001F600y")), QByteArray("x?y"));
}

TEST_F(CodePageTest, SettingChangesTheConversionAndUnknownNamesAreRefused)
{
    SetCodePage("ISO-8859-15");
    EXPECT_EQ(ToCodePage(QString::fromUtf8("€")), QByteArray("\xA4"));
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
