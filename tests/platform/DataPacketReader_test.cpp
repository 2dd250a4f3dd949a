// Reading a packet as its text comes, and writing one in pieces: the same
// records, the same text and the same errors as the whole-text codec, with
// the pieces cut at every awkward place.
#include "platform/DBClient.h"
#include "platform/DataPacket.h"
#include "support/CollectedText.h"
#include "support/PacketDump.h"
#include "support/RaisedText.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

class DataPacketReaderTest : public ::testing::Test {
protected:
    // Sets the global formats before each test, so that settings left by another test cannot
    // change how values are read or written.
    void SetUp() override { FormatSettings = TFormatSettings::Invariant(); }
};

// Builds a packet around the given fields and rows. A rowData that is not empty replaces the whole
// ROWDATA element and rows is then ignored, which allows shapes such as a self-closing element.
QString Packet(const QString& fields, const QString& rows, const QString& rowData = QString())
{
    return "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>" + fields
           + "</FIELDS><PARAMS LCID=\"1033\"/></METADATA>" + (rowData.isEmpty() ? "<ROWDATA>" + rows + "</ROWDATA>" : rowData)
           + "</DATAPACKET>";
}

const QString kFields = "<FIELD attrname=\"S\" fieldtype=\"string\" WIDTH=\"40\"/>"
                        "<FIELD attrname=\"W\" fieldtype=\"string.uni\" WIDTH=\"80\"/>"
                        "<FIELD attrname=\"N\" fieldtype=\"r8\"/><FIELD attrname=\"I\" fieldtype=\"i4\"/>"
                        "<FIELD attrname=\"D\" fieldtype=\"dateTime\"/><FIELD attrname=\"B\" fieldtype=\"boolean\"/>"
                        "<FIELD attrname=\"M\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>"
                        "<FIELD attrname=\"G\" fieldtype=\"bin.hex\" SUBTYPE=\"Binary\"/>";

// Awkward values as another writer may send them: raw non-ASCII (astral
// characters whose surrogate pairs pieces cut), references, specials,
// control characters, empty and all-space text, nulls.
QString AwkwardRows(int copies)
{
    QString rows;
    // Each copy adds three rows: one full, one with empty, blank and false values, and one with no
    // attributes. The first argument fills the %1 marks and the second %2, so copy 3 has I 3 and N
    // -3.5.
    for (int i = 0; i < copies; ++i) {
        rows += QString::fromUtf8("<ROW S=\"ñ é € 😀%1\" W=\"&#128512;&#xF1;&lt;&amp;&quot;'&gt;\" N=\"%2.5\" I=\"%1\" "
                                  "D=\"20240229T23:59:59999\" B=\"TRUE\" M=\"a&#13;&#10;b&#9;&#1;&#31;\" G=\"AAH/gHo=\"/>")
                    .arg(i)
                    .arg(-i);
        rows += "<ROW S=\"\" W=\"   \" B=\"FALSE\"/><ROW/>";
    }
    return rows;
}

TPacketContent ReadWhole(const QString& text)
{
    const QByteArray u = text.toUtf8();
    return ReadDataPacket(u.constData(), size_t(u.size()), false);
}

// Pieces are counted in UTF-16 units, so a piece of 1 cuts an astral character between its two
// surrogates. Expect gives the full length before the first Append.
TPacketContent ReadInPieces(const QString& text, qsizetype piece)
{
    TDataPacketReader reader;
    reader.Expect(text.size());
    for (qsizetype at = 0; at < text.size(); at += piece)
        reader.Append(QStringView(text).mid(at, piece));
    return reader.Finish();
}

// Here a piece is counted in bytes and can end inside a UTF-8 sequence. The last one may be
// shorter, hence the min.
TPacketContent ReadUtf8InPieces(const QByteArray& bytes, qsizetype piece)
{
    TDataPacketReader reader;
    for (qsizetype at = 0; at < bytes.size(); at += piece)
        reader.AppendUtf8(bytes.constData() + at, size_t(std::min(piece, bytes.size() - at)));
    return reader.Finish();
}

QByteArray Rewritten(const TPacketContent& c)
{
    return WriteDataPacket(c.FieldDefs, c.Store.get(), c.Params);
}

// Compares twice: a dump of the content, then the packet written again from it, which would show a
// difference that matters to the writer.
void ExpectSameAsWhole(const QString& text, qsizetype piece)
{
    const TPacketContent whole = ReadWhole(text);
    const TPacketContent pieces = ReadInPieces(text, piece);
    EXPECT_EQ(PacketDump(pieces), PacketDump(whole)) << "pieces of " << piece;
    EXPECT_EQ(Rewritten(pieces), Rewritten(whole)) << "pieces of " << piece;
}

TEST_F(DataPacketReaderTest, PiecesOfAnySizeReadAsTheWholeText)
{
    const QString text = Packet(kFields, AwkwardRows(40));
    for (const qsizetype piece : {1, 2, 3, 7, 64, 4093, 1 << 19})
        ExpectSameAsWhole(text, piece);
    const QByteArray utf8 = text.toUtf8();
    for (const qsizetype piece : {1, 2, 5, 4096})
        EXPECT_EQ(PacketDump(ReadUtf8InPieces(utf8, piece)), PacketDump(ReadWhole(text))) << "bytes of " << piece;
}

TEST_F(DataPacketReaderTest, ManyRowsCrossManyParsedPieces)
{
    // About 16 MB: the reader parses a few megabytes at a time.
    const QString text = Packet(kFields, AwkwardRows(60000));
    // Makes sure the text is longer than two stretches of 4 MiB, or the test could pass without
    // crossing from one parsed piece to another.
    ASSERT_GT(text.size(), 2 * (4 << 20));
    const TPacketContent whole = ReadWhole(text);
    EXPECT_EQ(whole.Store->RowCount(), 180000u);
    for (const qsizetype piece : {4093, 1 << 19, 1 << 23}) {
        const TPacketContent pieces = ReadInPieces(text, piece);
        EXPECT_EQ(PacketDump(pieces), PacketDump(whole)) << "pieces of " << piece;
    }
}

TEST_F(DataPacketReaderTest, PacketsOfNoRowsAndOddShapes)
{
    const QString cases[] = {
        Packet(kFields, ""),
        Packet(kFields, "", "<ROWDATA/>"),
        Packet(kFields, "", "<ROWDATA></ROWDATA>"),
        QString::fromUtf8("\xEF\xBB\xBF") + Packet(kFields, AwkwardRows(2)), // a byte-order mark
        Packet(kFields, "<!-- <ROW S=\"no\"/> --><ROW S=\"sí\"/>"), // a comment that looks like a row
        // A change log: the modification applies over the row before it, the deleted row is gone.
        Packet(kFields, "<ROW S=\"a\" I=\"1\"/><ROW RowState=\"8\" I=\"2\"/><ROW S=\"x\" RowState=\"2\"/>"),
    };
    for (const QString& text : cases)
        for (const qsizetype piece : {1, 5, 1 << 19})
            ExpectSameAsWhole(text, piece);
    // The ROWDATA element is absent here, not just empty, so the packet ends right after its
    // metadata.
    const QString noRowData = "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>" + kFields
                              + "</FIELDS></METADATA></DATAPACKET>";
    ExpectSameAsWhole(noRowData, 3);
}

TEST_F(DataPacketReaderTest, LoneSurrogatesBecomeWhatTheWholeConversionMakes)
{
    const QString lone[] = {QString(QChar(0xD83D)), QString(QChar(0xDE00)), QString(QChar(0xD83D)) + "x"};
    for (const QString& bad : lone) {
        // The half pair stands after a letter, alone in a value, and after the root, where the
        // text ends and no unit follows that could complete it.
        const QString text = Packet(kFields, "<ROW S=\"a" + bad + "\"/><ROW S=\"" + bad + "\"/>") + bad.left(1);
        for (const qsizetype piece : {1, 2, 3}) {
            // The whole read may refuse such text or accept it. Either way the pieces must do the
            // same, and the records are compared just when nothing is raised.
            const QString wholeError = RaisedText([&] { ReadWhole(text); });
            const QString piecesError = RaisedText([&] { ReadInPieces(text, piece); });
            EXPECT_EQ(piecesError, wholeError);
            if (wholeError == "<nothing raised>")
                ExpectSameAsWhole(text, piece);
        }
    }
}

TEST_F(DataPacketReaderTest, MalformedPacketsRaiseTheSameError)
{
    const QString good = Packet(kFields, AwkwardRows(30000));
    const QString cases[] = {
        "",
        "no es XML",
        good.left(good.size() / 2),                                      // cut mid rows
        good.left(good.indexOf("<ROWDATA>") + 4),                        // cut in the head
        good.left(good.size() - QString("</ROWDATA></DATAPACKET>").size()), // no closing
        good.left(good.size() - 5),                                      // the root not closed
        QString(good).replace(QStringLiteral("I=\"22000\""), QStringLiteral("I=\"22000\" I")), // a row broken far in
        QString(good).replace(QStringLiteral("I=\"29999\""), QStringLiteral("I=\"x\"")), // a bad value in a late row
        good + "<EXTRA/>", // accepted by both
        Packet(kFields, "<ROW S=\"a\"><ROW/></ROW>"), // accepted by both: what a row holds is not read
    };
    int raised = 0;
    for (const QString& text : cases) {
        const QString wholeError = RaisedText([&] { ReadWhole(text); });
        // Counts the cases refused as an invalid packet. Eight of the ten must be; without this
        // the test would also pass if neither reader raised anything.
        raised += wholeError.startsWith("Paquete de datos XML inválido");
        for (const qsizetype piece : {7, 1 << 19})
            EXPECT_EQ(RaisedText([&] { ReadInPieces(text, piece); }), wholeError) << "pieces of " << piece;
    }
    EXPECT_EQ(raised, int(std::size(cases)) - 2);
}

TEST_F(DataPacketReaderTest, WrittenInPiecesItIsTheWholeTextByteForByte)
{
    TClientDataSet source;
    source.SetXMLData(Packet(kFields, AwkwardRows(20000)));
    const QByteArray whole = source.XMLDataBytes();
    for (const size_t max : {size_t(1), size_t(7), size_t(4096), size_t(1) << 20}) {
        // The pieces take over the store, so each size needs a fresh read. fromLatin1 maps one
        // byte to one character, which fits a packet text made of ASCII.
        TPacketContent copy = ReadWhole(QString::fromLatin1(whole));
        TDataPacketPieces pieces(copy.FieldDefs, std::move(copy.Store), copy.Params);
        EXPECT_EQ(pieces.Size(), size_t(whole.size()));
        QByteArray text;
        std::vector<char> buffer(max);
        for (size_t n; (n = pieces.Read(buffer.data(), max)) > 0;)
            text.append(buffer.data(), qsizetype(n));
        EXPECT_EQ(text, whole) << "pieces of " << max;
    }
    TPacketContent empty = ReadWhole(Packet(kFields, ""));
    TDataPacketPieces none(empty.FieldDefs, std::move(empty.Store), empty.Params);
    char buffer[64];
    QByteArray text;
    for (size_t n; (n = none.Read(buffer, sizeof buffer)) > 0;)
        text.append(buffer, qsizetype(n));
    // The store has been moved away, so the expected text is written with a null store, which must
    // give the same text as one with no rows.
    EXPECT_EQ(text, WriteDataPacket(empty.FieldDefs, nullptr, empty.Params));
}

TEST_F(DataPacketReaderTest, WrittenAsRowsComeItIsTheWholeTextByteForByte)
{
    TPacketContent source = ReadWhole(Packet(kFields, AwkwardRows(20000)));
    const QByteArray whole = Rewritten(source);
    // Batches of one row, of 999, which leaves a short last batch from 60000 rows, and one batch
    // that holds them all.
    for (const size_t batch : {size_t(1), size_t(999), size_t(1) << 20}) {
        TCollectedText text;
        TDataPacketWriter writer(source.FieldDefs, source.Params, text);
        // The rows come a batch at a time, each batch in a store of its own.
        for (size_t from = 0; from < source.Store->RowCount(); from += batch) {
            // The store dies at the end of each pass, so the writer cannot count on its rows after
            // Write returns.
            TRecordStore rows(source.FieldDefs.Count());
            for (size_t r = from; r < std::min(from + batch, source.Store->RowCount()); ++r) {
                TCell* cells = rows.AppendRow();
                for (int f = 0; f < source.FieldDefs.Count(); ++f) {
                    const TCell& c = source.Store->Row(r)[f];
                    const TStorageKind kind = StorageKindOf(source.FieldDefs[f]->DataType);
                    // Text and bytes live in the store and the cell just refers to them, so they
                    // are copied into the new store. Numbers and nulls are copied with the cell.
                    if (!c.Null && (kind == TStorageKind::Text || kind == TStorageKind::Bytes))
                        rows.SetBytes(cells[f], source.Store->Bytes(c).data(), c.Len);
                    else
                        cells[f] = c;
                }
            }
            writer.Write(rows);
        }
        writer.Finish();
        EXPECT_EQ(text.Text.toLatin1(), whole) << "batches of " << batch;
        // Even a single batch must go out in more than one piece.
        EXPECT_GT(text.Pieces, 1);
    }
}

TEST_F(DataPacketReaderTest, AValueThatCannotBeWrittenRaisesBeforeAnyPiece)
{
    TFieldDefs defs;
    defs.Add("D", ftDateTime);
    auto store = std::make_unique<TRecordStore>(1);
    store->AppendRow()->D = 1e300;
    store->Row(0)->Null = false;
    const QString wholeError = RaisedText([&] { WriteDataPacket(defs, store.get(), {}); });
    ASSERT_FALSE(wholeError.isEmpty());
    // The constructor itself must raise, before any Read, so a receiver does not get half a
    // packet. The whole write comes first because this call takes the store.
    EXPECT_EQ(RaisedText([&] { TDataPacketPieces(defs, std::move(store), {}); }), wholeError);
}

} // namespace
