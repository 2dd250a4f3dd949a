// The host string split outside the plug-in: texts the grammar leaves open
// and random texts up to the longest host string.
#include "host/CNmIcCrv.Sesion.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// One text and the split it must give. Nombre appears in failure messages only: test names come
// from the case's index, because gtest allows no blanks in them and these names have some.
struct TCaso {
    const char* Nombre;
    QString Texto;
    QStringList Items;
    QString Condicion;
};

class ParametrosHostAbiertos : public ::testing::TestWithParam<TCaso> {};

TEST_P(ParametrosHostAbiertos, SplitAsDocumented)
{
    const TCaso& c = GetParam();
    const TParametrosHost r = DividirParametrosHost(c.Texto);
    EXPECT_EQ(r.Items, c.Items) << c.Nombre;
    EXPECT_EQ(r.Condicion, c.Condicion) << c.Nombre;
}

// A quote is dropped wherever it stands, and the blanks inside a quoted text do not split it.
// Quoted texts may be empty items, so two pairs of quotes give two entries, while runs of blanks
// give none.
INSTANTIATE_TEST_SUITE_P(
    FueraDeLaGramatica, ParametrosHostAbiertos,
    ::testing::Values(
        TCaso{"leading blank", "  uno dos", {"uno", "dos"}, ""},
        TCaso{"leading control characters", "\t\r\nuno", {"uno"}, ""},
        TCaso{"quote inside a word", "ab\"cd ef", {"abcd", "ef"}, ""},
        TCaso{"quote ending a word", "ab\" cd", {"ab", "cd"}, ""},
        TCaso{"unclosed quote takes the rest", "uno \" dos tres ", {"uno", "dos tres"}, ""},
        TCaso{"unclosed quote alone", "\"", {""}, ""},
        TCaso{"a quoted text right after a word", "ab\"cd\"", {"abcd"}, ""},
        TCaso{"text right after the closing quote", "\"a b\"cd", {"a b", "cd"}, ""},
        TCaso{"tab inside a word keeps the word whole", "a\tb c", {"a\tb", "c"}, ""},
        TCaso{"unclosed quoted condition", "x \"AND b = 1", {"x"}, "AND b = 1"},
        TCaso{"a lone AND", "AND", {}, "AND"},
        TCaso{"only quotes", "\"\" \"\"", {"", ""}, ""}),
    [](const auto& info) { return "Caso" + std::to_string(info.index); });

// Random texts of blanks, quotes, letters and "AND" words.
QString TextoAleatorio(std::mt19937& rnd, int largo)
{
    // "ANDES" is here because a condition is recognised by its first three letters, not by the
    // whole word. The tab counts as part of a word inside it but is trimmed at its ends.
    static const QString piezas[] = {" ", "  ", "\"", "a", "B", "z", "AND", "and", "ANDES", "x=1", "\t"};
    QString t;
    std::uniform_int_distribution<int> pieza(0, int(std::size(piezas)) - 1);
    // Each piece adds at least one character, so the loop ends. The last one may overshoot by up
    // to four, and the cut below can then leave "AN" of an "AND".
    while (t.size() < largo)
        t += piezas[pieza(rnd)];
    return t.left(largo);
}

// The same split written the plain way, for texts without quotes.
TParametrosHost SinComillas(const QString& t)
{
    TParametrosHost r;
    // Only U+0020 separates words. Other control characters are trimmed from the ends afterwards,
    // so "a\tb" stays one item, "\ta" becomes "a" and a lone "\t" disappears.
    for (const QString& w : t.split(u' ', Qt::SkipEmptyParts)) {
        QString item = w;
        while (!item.isEmpty() && item.front().unicode() <= u' ')
            item.remove(0, 1);
        while (!item.isEmpty() && item.back().unicode() <= u' ')
            item.chop(1);
        if (item.isEmpty())
            continue;
        // The first word starting with AND in either case becomes the condition. Later ones are
        // dropped and do not turn into items.
        if (item.left(3).toUpper() == "AND") {
            if (r.Condicion.isEmpty())
                r.Condicion = item;
        } else {
            r.Items.append(item);
        }
    }
    return r;
}

TEST(ParametrosHostAleatorios, EveryTextSplitsWithoutQuotesLeftInAnyEntry)
{
    // The fixed seed repeats the same texts on each run, so a failure can be reproduced.
    std::mt19937 rnd(20261223);
    std::uniform_int_distribution<int> largo(0, 400);
    for (int i = 0; i < 4000; ++i) {
        // A few of the longest texts the host may pass, the rest short.
        const int n = i % 200 == 0 ? 32767 : largo(rnd);
        const QString t = TextoAleatorio(rnd, n);
        const TParametrosHost r = DividirParametrosHost(t);
        for (const QString& item : r.Items) {
            ASSERT_FALSE(item.contains(u'"')) << t.toStdString();
            ASSERT_NE(item.left(3).toUpper(), "AND") << t.toStdString();
        }
        ASSERT_FALSE(r.Condicion.contains(u'"'));
        ASSERT_TRUE(r.Condicion.isEmpty() || r.Condicion.left(3).toUpper() == "AND");
        // The plain split knows nothing of quotes, so texts with quotes are held only to the rules
        // checked above. Mostly the short draws get here, since a long text nearly always has a
        // quote.
        if (!t.contains(u'"')) {
            const TParametrosHost esperado = SinComillas(t);
            ASSERT_EQ(r.Items, esperado.Items) << t.toStdString();
            ASSERT_EQ(r.Condicion, esperado.Condicion) << t.toStdString();
        }
    }
}

TEST(ParametrosHostAleatorios, TheLongestTextsOfEveryShapeFinish)
{
    // Shapes that make a split quadratic when each item rescans or shifts
    // the rest: one huge word, thousands of conditions, thousands of quotes.
    const QStringList textos{QString(32767, u'a'), QString("AND ").repeated(8191), QString("\"\"").repeated(16383),
                             QString("a\"").repeated(16383), QString(32767, u' ') + "x"};
    for (const QString& t : textos) {
        const TParametrosHost r = DividirParametrosHost(t);
        // An item uses up at least one character of the text, so there can't be more items than
        // characters.
        EXPECT_LE(r.Items.size(), t.size());
    }
    EXPECT_EQ(DividirParametrosHost(QString("AND ").repeated(8191)).Items.size(), 0);
    EXPECT_EQ(DividirParametrosHost(QString("\"\"").repeated(16383)).Items.size(), 16383);
}

} // namespace
