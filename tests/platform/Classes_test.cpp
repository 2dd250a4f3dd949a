/*
 * Pins down how TStringList turns its lines into one text and back, by line breaks and by a
 * delimiter, and how it reads lines of the form name=value. The tests build their own lists, so
 * they share no state and can run in any order.
 */
#include "platform/Classes.h"

#include <gtest/gtest.h>

namespace {

TEST(TStringListTest, TextEndsEveryLineWithCrLf)
{
    TStringList l;
    EXPECT_EQ(l.Text(), "");
    l.Add("a");
    l.Add("");
    l.Add("b");
    EXPECT_EQ(l.Text(), "a\r\n\r\nb\r\n");
}

TEST(TStringListTest, SetTextSplitsAtAnyLineBreak)
{
    TStringList l;
    // A CrLf pair counts as one break, and the break that ends the text adds no empty line after
    // it.
    l.SetText("a\r\nb\nc\rd\r\n");
    EXPECT_EQ(l.List(), QStringList({"a", "b", "c", "d"}));
    l.SetText("x\r\n\r\n");
    EXPECT_EQ(l.List(), QStringList({"x", ""}));
    l.SetText("");
    EXPECT_EQ(l.Count(), 0);
}

TEST(TStringListTest, DelimitedTextStrictAndLoose)
{
    struct Case { QChar Delim; bool Strict; const char* Text; QStringList Lines; };
    // Strict keeps spaces and splits at the delimiter alone; loose also splits at spaces unless
    // quotes hold the words together.
    const Case cases[] = {
        {';', true, "A;B;C", {"A", "B", "C"}},
        {';', true, "A; B ;", {"A", " B ", ""}},
        {';', true, ";", {"", ""}},
        {';', true, "", {}},
        {',', false, "a b,c", {"a", "b", "c"}},
        {',', false, "\"a b\",c", {"a b", "c"}},
        {',', false, "\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
        {';', false, "a;b;", {"a", "b", ""}},
    };
    for (const Case& c : cases) {
        TStringList l;
        l.SetDelimiter(c.Delim);
        l.SetStrictDelimiter(c.Strict);
        l.SetDelimitedText(QString::fromUtf8(c.Text));
        EXPECT_EQ(l.List(), c.Lines) << c.Text;
    }
}

TEST(TStringListTest, DelimitedTextQuotesWhatWouldSplit)
{
    TStringList l;
    l.SetDelimiter(';');
    l.Add("plain");
    l.Add("with;delim");
    l.Add("say \"x\"");
    EXPECT_EQ(l.DelimitedText(), "plain;\"with;delim\";\"say \"\"x\"\"\"");
    TStringList back;
    back.SetDelimiter(';');
    back.SetDelimitedText(l.DelimitedText());
    EXPECT_EQ(back.List(), l.List());
}

TEST(TStringListTest, NameValuePairs)
{
    TStringList l;
    l.Add("Server=db1");
    l.Add("PORT=5432");
    EXPECT_EQ(l.Values("server"), "db1");
    EXPECT_EQ(l.Values("missing"), "");
    // Changing a value keeps the line's place, while an unknown name adds a line.
    l.SetValues("port", "6000");
    EXPECT_EQ(l[1], "port=6000"); // the line takes the name as given
    l.SetValues("user", "ana");
    EXPECT_EQ(l.Count(), 3);
    EXPECT_EQ(l.IndexOf("port=6000"), 1);
}

} // namespace
