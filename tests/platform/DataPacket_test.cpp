/*
 * Checks that a client data set written as an XML data packet and read back keeps its field
 * definitions, values, nulls and packet parameters. Tests build a data set or a packet by hand,
 * pass it through XMLData and SetXMLData, and compare records as text from Dump or the packets
 * themselves. FillEveryType supplies the sample records that several of them share. Below the data
 * set, ExpectCopyLikeRoundTrip holds CopyThroughPacket to the result of WriteDataPacket followed
 * by ReadDataPacket, with Content turning both into comparable text.
 */
#include "platform/DBClient.h"
#include "platform/DataPacket.h"

#include <cmath>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class DataPacketTest : public ::testing::Test {
protected:
    // FormatSettings is global, so it is set before each test; expected texts such as 31/01/2024
    // 10:20:30 depend on it.
    void SetUp() override { FormatSettings = TFormatSettings::Invariant(); }
};

// XMLData output is compared with this text exactly, so the two spaces after the declaration and
// the separate ROWDATA tags matter. Arguments go in unescaped: callers pass ready markup, which
// also lets them pass broken markup on purpose.
QString Packet(const QString& fields, const QString& rows, const QString& params = "<PARAMS/>")
{
    return "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>" + fields
           + "</FIELDS>" + params + "</METADATA><ROWDATA>" + rows + "</ROWDATA></DATAPACKET>";
}

// Every value of every record, as debug text, in visible order.
QStringList Dump(TDataSet& d)
{
    // Moves the data set's own cursor and leaves it at Eof, so a caller that needs a certain
    // record must position again afterwards. The text includes the value's type, as in Smallint:1,
    // so a value that returns with another type counts as a difference.
    QStringList out;
    for (d.First(); !d.Eof(); d.Next()) {
        QStringList row;
        for (int i = 0; i < d.FieldCount(); ++i)
            row << VarDebugText(d.Fields()[i]->Value());
        out << row.join(" | ");
    }
    return out;
}

// A TDateTime counts days with the time as a fraction, so the parts can be added: six hours add
// 0.25.
TDateTime DT(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0)
{
    return EncodeDate(y, m, d) + EncodeTime(h, n, s, ms);
}

// Makes three records: one with edge values, one all null and one mostly null. Other tests assert
// 3 records and 19 fields, so adding a record or a type here means changing them too.
void FillEveryType(TClientDataSet& d)
{
    // ftBCD must stay at index 10, because its Precision is set by position below.
    const TFieldType types[] = {ftString, ftFixedChar, ftWideString, ftSmallint, ftInteger, ftLargeint,
                                ftWord, ftAutoInc, ftFloat, ftCurrency, ftBCD, ftBoolean, ftDate,
                                ftTime, ftDateTime, ftMemo, ftWideMemo, ftBlob, ftGraphic};
    // For BCD the size is the number of decimals, hence 2. The field names built here are the ones
    // the FieldByName calls below look up.
    for (TFieldType t : types)
        d.FieldDefs().Add("F_" + FieldTypeName(t), t, t == ftBCD ? 2 : 30);
    d.FieldDefs()[10]->Precision = 18;
    d.CreateDataSet();
    d.Append();
    // Holds quotes, angle brackets and an ampersand, which need care inside an attribute, plus
    // characters outside ASCII and, with the euro sign, outside Latin-1.
    d.FieldByName("F_String")->SetAsString(QString::fromUtf8("Año \"1\" <a> & 'b' ñ€"));
    d.FieldByName("F_FixedChar")->SetAsString("D");
    d.FieldByName("F_WideString")->SetAsString(QString::fromUtf8("ü日本"));
    // -32768, 2147483647 and 65535 below are ends of the signed 16-bit, signed 32-bit and unsigned
    // 16-bit ranges, so a narrower or wrongly signed type would change them.
    d.FieldByName("F_Smallint")->SetAsInteger(-32768);
    d.FieldByName("F_Integer")->SetAsInteger(2147483647);
    // One past 2^53 in size, so a double cannot hold it: a path through floating point would give
    // -9007199254740992.
    d.FieldByName("F_Largeint")->SetAsLargeInt(-9007199254740993LL);
    d.FieldByName("F_Word")->SetAsInteger(65535);
    d.FieldByName("F_AutoInc")->SetAsInteger(7);
    // As a double the sum is 0.30000000000000004, so a packet with only 15 digits would read back
    // as a different number.
    d.FieldByName("F_Float")->SetAsFloat(0.1 + 0.2);
    d.FieldByName("F_Currency")->SetAsFloat(1234567.89);
    d.FieldByName("F_BCD")->SetAsFloat(-12.5);
    d.FieldByName("F_Boolean")->SetAsBoolean(true);
    d.FieldByName("F_Date")->SetAsDateTime(DT(2024, 2, 29));
    d.FieldByName("F_Time")->SetAsDateTime(EncodeTime(23, 59, 59, 999));
    d.FieldByName("F_DateTime")->SetAsDateTime(DT(1899, 12, 29, 6, 0, 0, 1)); // before day 0
    // XML parsers turn raw line breaks and tabs in attributes into spaces, so these survive only
    // if written as character references.
    d.FieldByName("F_Memo")->SetAsString("linea 1\r\nlinea\t2");
    d.FieldByName("F_WideMemo")->SetAsString(QString::fromUtf8("ω\r\n"));
    // The length is explicit because the data starts with a zero byte, which would end a C string
    // at once.
    d.FieldByName("F_Blob")->SetAsBytes(QByteArray("\x00\x01\xFF\x80z", 5));
    d.FieldByName("F_Graphic")->SetAsBytes(QByteArray("GIF89a"));
    d.Post();
    d.Append(); // every field null
    d.Post();
    d.Append();
    // Empty text must stay distinct from the null in the record before it.
    d.FieldByName("F_String")->SetAsString("");
    d.FieldByName("F_Boolean")->SetAsBoolean(false);
    d.FieldByName("F_Float")->SetAsFloat(1e-7);
    d.FieldByName("F_DateTime")->SetAsDateTime(DT(2024, 1, 31, 10, 20, 30, 456));
    d.Post();
}

TEST_F(DataPacketTest, EveryTypeReadsBackIdentically)
{
    TClientDataSet a;
    FillEveryType(a);
    const QString xml = a.XMLData();
    // Characters such as ñ must leave as numeric references, here 241, so the text does not depend
    // on an encoding.
    for (QChar c : xml)
        ASSERT_LT(c.unicode(), 128) << "the packet must be ASCII";

    TClientDataSet b;
    b.SetXMLData(xml);
    ASSERT_EQ(b.FieldDefs().Count(), a.FieldDefs().Count());
    for (int i = 0; i < a.FieldDefs().Count(); ++i) {
        SCOPED_TRACE(a.FieldDefs()[i]->Name.toStdString());
        EXPECT_EQ(b.FieldDefs()[i]->Name, a.FieldDefs()[i]->Name);
        EXPECT_EQ(b.FieldDefs()[i]->DataType, a.FieldDefs()[i]->DataType);
        // The 30 that FillEveryType also gives to types such as ftInteger is not expected to
        // return, so only string sizes are compared.
        if (IsStringType(a.FieldDefs()[i]->DataType)) {
            EXPECT_EQ(b.FieldDefs()[i]->Size, a.FieldDefs()[i]->Size);
        }
    }
    EXPECT_EQ(Dump(b), Dump(a));
    // Writing again what was read must give the same text, which also catches losses that Dump
    // cannot show, such as field attributes.
    EXPECT_EQ(b.XMLData(), xml);
    // Dump left b at its end, so the third record is selected again by its number, counted from 1.
    b.SetRecNo(3);
    EXPECT_TRUE(b.FieldByName("F_String")->IsNull() == false);
    EXPECT_EQ(b.FieldByName("F_DateTime")->AsString(), "31/01/2024 10:20:30");
    // AsString shows no milliseconds, so they are checked on their own.
    EXPECT_EQ(FormatDateTime("zzz", b.FieldByName("F_DateTime")->AsDateTime()), "456");
}

// Fixes the exact text of a packet, so a change in attribute order, spacing or number format fails
// here even if the result could still be read. CH is left unset on purpose: a null field has no
// attribute in its ROW.
TEST_F(DataPacketTest, WritesThePlatformForm)
{
    TClientDataSet d;
    d.FieldDefs().Add("Tipo", ftString, 25);
    d.FieldDefs().Add("COD", ftInteger);
    d.FieldDefs().Add("VAL", ftCurrency);
    d.FieldDefs().Add("FEC", ftDateTime);
    d.FieldDefs().Add("OK", ftBoolean);
    d.FieldDefs().Add("TXT", ftMemo);
    d.FieldDefs().Add("CH", ftFixedChar, 1);
    d.CreateDataSet();
    d.Append();
    d.FieldByName("Tipo")->SetAsString(QString::fromUtf8("ERROR ñ"));
    d.FieldByName("COD")->SetAsInteger(1000000);
    d.FieldByName("VAL")->SetAsFloat(-1234.5);
    // Milliseconds follow the seconds as three digits with no separator, so 9:07:03 and 20 ms
    // becomes 20240305T09:07:03020.
    d.FieldByName("FEC")->SetAsDateTime(DT(2024, 3, 5, 9, 7, 3, 20));
    d.FieldByName("OK")->SetAsBoolean(true);
    d.FieldByName("TXT")->SetAsString("a\r\nb");
    d.Post();
    const QString expected = Packet(
        "<FIELD attrname=\"Tipo\" fieldtype=\"string\" WIDTH=\"25\"/>"
        "<FIELD attrname=\"COD\" fieldtype=\"i4\"/>"
        "<FIELD attrname=\"VAL\" fieldtype=\"r8\" SUBTYPE=\"Money\"/>"
        "<FIELD attrname=\"FEC\" fieldtype=\"dateTime\"/>"
        "<FIELD attrname=\"OK\" fieldtype=\"boolean\"/>"
        "<FIELD attrname=\"TXT\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>"
        "<FIELD attrname=\"CH\" fieldtype=\"string\" SUBTYPE=\"FixedChar\" WIDTH=\"1\"/>",
        "<ROW Tipo=\"ERROR &#241;\" COD=\"1000000\" VAL=\"-1234.5\" FEC=\"20240305T09:07:03020\" OK=\"TRUE\""
        " TXT=\"a&#13;&#10;b\"/>");
    EXPECT_EQ(d.XMLData().toStdString(), expected.toStdString());

    // Without records the field list is still written, and ROWDATA is present but empty.
    TClientDataSet empty;
    empty.FieldDefs().Add("A", ftString, 5);
    empty.CreateDataSet();
    EXPECT_EQ(empty.XMLData().toStdString(), Packet("<FIELD attrname=\"A\" fieldtype=\"string\" WIDTH=\"5\"/>", "").toStdString());
}

// One hand-written packet with what it must give. If Rows is empty, the record text is not
// compared for that case, though the fields and the second round trip are. Rows entries leave out
// the first column.
struct HandPacket {
    const char* Name;
    QString Xml;
    QStringList Fields; // name:type:size
    QStringList Rows;
};

TEST_F(DataPacketTest, ReadsPacketsAsOtherWritersWriteThem)
{
    // A string.uni WIDTH of 160 must give size 80, half as much, while a fixed field takes its
    // size from DECIMALS, so 2 and not 18. Lower-case element names, a time without colons, and
    // attributes such as RowState must not make the load fail.
    const HandPacket cases[] = {
        {"lower-case names, string.uni, fixed, PARAMS with values",
         "<?xml version=\"1.0\" standalone=\"yes\"?><datapacket Version=\"2.0\"><metadata><fields>"
         "<field attrname=\"NOM_EMPR\" fieldtype=\"string.uni\" WIDTH=\"160\"/>"
         "<field attrname=\"NIT_EMPR\" fieldtype=\"fixed\" DECIMALS=\"2\" WIDTH=\"18\"/>"
         "<field attrname=\"COD_EMPR\" fieldtype=\"i2\" required=\"true\"/>"
         "</fields><params DEFAULT_ORDER=\"1\" PRIMARY_KEY=\"1\" LCID=\"1033\"/></metadata><rowdata>"
         "<row NOM_EMPR=\"Compa&#241;&#237;a\" NIT_EMPR=\"900123456.75\" COD_EMPR=\"1\"/>"
         "<row COD_EMPR=\"2\"/></rowdata></datapacket>",
         {"NOM_EMPR:WideString:80", "NIT_EMPR:BCD:2", "COD_EMPR:Smallint:0"},
         {"Currency:900123456.75 | Smallint:1", "Null: | Smallint:2"}},
        {"dateTime with and without milliseconds, date, time, memo with line breaks",
         Packet("<FIELD attrname=\"FEC_PROC\" fieldtype=\"dateTime\"/>"
                "<FIELD attrname=\"F2\" fieldtype=\"dateTime\"/>"
                "<FIELD attrname=\"D\" fieldtype=\"date\"/>"
                "<FIELD attrname=\"T\" fieldtype=\"time\"/>"
                "<FIELD attrname=\"TXT_ERRO\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>",
                "<ROW RowState=\"4\" FEC_PROC=\"20240131T23:59:59999\" F2=\"20240131T10:00:00\" D=\"20240229\""
                " T=\"083000\" TXT_ERRO=\"uno&#13;&#10;dos\"/>"),
         {"FEC_PROC:DateTime:0", "F2:DateTime:0", "D:Date:0", "T:Time:0", "TXT_ERRO:Memo:0"},
         {}},
        {"empty ROWDATA, readonly, autoinc, money, per-field PARAM",
         Packet("<FIELD attrname=\"ID\" fieldtype=\"i4\" readonly=\"true\" SUBTYPE=\"Autoinc\"/>"
                "<FIELD attrname=\"VAL\" fieldtype=\"r8\" SUBTYPE=\"Money\"><PARAM Name=\"ORIGIN\" Value=\"T.VAL\"/></FIELD>",
                "", "<PARAMS LCID=\"1033\"/>"),
         {"ID:AutoInc:0", "VAL:Currency:0"},
         {}},
    };
    for (const HandPacket& c : cases) {
        SCOPED_TRACE(c.Name);
        TClientDataSet d;
        ASSERT_NO_THROW(d.SetXMLData(c.Xml));
        QStringList fields;
        for (int i = 0; i < d.FieldDefs().Count(); ++i)
            fields << QString("%1:%2:%3").arg(d.FieldDefs()[i]->Name, FieldTypeName(d.FieldDefs()[i]->DataType))
                          .arg(d.FieldDefs()[i]->Size);
        EXPECT_EQ(fields, c.Fields);
        if (!c.Rows.isEmpty()) {
            QStringList rows = Dump(d);
            // Cuts up to the first bar and the space after it, so a line of three columns keeps
            // the second and third. This needs at least two fields and no bar in the first value.
            for (QString& r : rows)
                r = r.mid(r.indexOf('|') + 2); // first column checked separately
            EXPECT_EQ(rows.join('\n').toStdString(), c.Rows.join('\n').toStdString());
        }
        // Whatever was read writes back and reads again identically.
        TClientDataSet again;
        again.SetXMLData(d.XMLData());
        EXPECT_EQ(Dump(again), Dump(d));
        // The comparison is with d's own output and not with c.Xml, whose spelling may differ from
        // what is written.
        EXPECT_EQ(again.XMLData(), d.XMLData());
    }
}

TEST_F(DataPacketTest, HandPacketValues)
{
    TClientDataSet d;
    d.SetXMLData(Packet("<FIELD attrname=\"FEC_PROC\" fieldtype=\"dateTime\"/>"
                        "<FIELD attrname=\"T\" fieldtype=\"time\"/>"
                        "<FIELD attrname=\"TXT_ERRO\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>"
                        "<FIELD attrname=\"NOM\" fieldtype=\"string\" WIDTH=\"10\"/>",
                        "<ROW FEC_PROC=\"20240131T23:59:59999\" T=\"08:30:00\" TXT_ERRO=\"uno&#13;&#10;dos\" NOM=\"a&amp;b&quot;\"/>"
                        "<ROW/>"));
    // Loading leaves the data set on the first record, so the values below are read without
    // calling First.
    EXPECT_EQ(d.RecordCount(), 2);
    EXPECT_DOUBLE_EQ(d.FieldByName("FEC_PROC")->AsDateTime(), DT(2024, 1, 31, 23, 59, 59, 999));
    EXPECT_DOUBLE_EQ(d.FieldByName("T")->AsDateTime(), EncodeTime(8, 30, 0, 0));
    EXPECT_EQ(d.FieldByName("TXT_ERRO")->AsString(), "uno\r\ndos");
    EXPECT_EQ(d.FieldByName("NOM")->AsString(), "a&b\"");
    // The second ROW has no attributes, so its text fields must be null too, not empty.
    d.Next();
    for (int i = 0; i < d.FieldCount(); ++i)
        EXPECT_TRUE(d.Fields()[i]->IsNull());
    EXPECT_TRUE(d.XMLData().contains("<PARAMS/>"));
}

TEST_F(DataPacketTest, PacketParamsAreWrittenBack)
{
    TClientDataSet d;
    d.SetXMLData(Packet("<FIELD attrname=\"A\" fieldtype=\"i4\"/>", "", "<PARAMS LCID=\"1033\" DEFAULT_ORDER=\"1\"/>"));
    // One piece of text is searched for, so the attributes must keep their order as well as their
    // values.
    EXPECT_TRUE(d.XMLData().contains("<PARAMS LCID=\"1033\" DEFAULT_ORDER=\"1\"/>"));
}

// SetXMLDataBytes must decode by the declared encoding, which a QString cannot test because it is
// already decoded. The same ñ arrives as the byte F1 in ISO-8859-1 and as C3 B1 in UTF-8.
TEST_F(DataPacketTest, DeclaredEncodingsAreHonouredForBytes)
{
    struct Case {
        const char* Encoding;
        QByteArray Value;
        QString Expected;
    };
    // The literals are split before the letter a because a hex escape takes in all the hex digits
    // that follow it. Byte 80 is the euro sign in windows-1252 but a control character in
    // ISO-8859-1, so the two cannot be treated alike. With no declared encoding, UTF-8 applies.
    const Case cases[] = {
        {"ISO-8859-1", "Espa\xF1" "a", QString::fromUtf8("España")},
        {"windows-1252", "\x80 5", QString::fromUtf8("€ 5")},
        {"UTF-8", "Espa\xC3\xB1" "a", QString::fromUtf8("España")},
        {nullptr, "Espa\xC3\xB1" "a", QString::fromUtf8("España")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Encoding ? c.Encoding : "none");
        QByteArray bytes = "<?xml version=\"1.0\"";
        if (c.Encoding)
            bytes += QByteArray(" encoding=\"") + c.Encoding + "\"";
        bytes += "?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"N\" fieldtype=\"string\" WIDTH=\"20\"/>"
                 "</FIELDS></METADATA><ROWDATA><ROW N=\"" + c.Value + "\"/></ROWDATA></DATAPACKET>";
        TClientDataSet d;
        d.SetXMLDataBytes(bytes);
        EXPECT_EQ(d.FieldByName("N")->AsString(), c.Expected);
    }
}

// A failed load must leave the records, the open state and the current position as they were. One
// data set takes all the cases in turn, so damage done by one shows at once.
TEST_F(DataPacketTest, MalformedPacketsRaiseAndChangeNothing)
{
    const char* const fields = "<FIELD attrname=\"N\" fieldtype=\"i4\"/>";
    // The faults range from text that is not XML, through a missing METADATA, a nameless field and
    // an unknown type, to single values: 12x as an integer, 30 February, SI as a boolean. The last
    // case declares the field N twice.
    const QString cases[] = {
        "",
        "no es xml",
        "<DATAPACKET><METADATA><FIELDS>",
        "<OTRO/>",
        "<DATAPACKET Version=\"2.0\"><ROWDATA/></DATAPACKET>",
        Packet("<FIELD fieldtype=\"i4\"/>", ""),
        Packet("<FIELD attrname=\"N\" fieldtype=\"raro\"/>", ""),
        Packet(fields, "<ROW N=\"12x\"/>"),
        Packet(fields, "<ROW N=\"1\">"),
        Packet(fields, "<ROW N=\"1\"/><OTRO/>"),
        Packet("<FIELD attrname=\"D\" fieldtype=\"date\"/>", "<ROW D=\"20240230\"/>"),
        Packet("<FIELD attrname=\"B\" fieldtype=\"boolean\"/>", "<ROW B=\"SI\"/>"),
        Packet("<FIELD attrname=\"B\" fieldtype=\"bin.hex\" SUBTYPE=\"Binary\"/>", "<ROW B=\"@@@\"/>"),
        Packet(fields + QString(fields), ""),
    };
    TClientDataSet d;
    d.SetXMLData(Packet("<FIELD attrname=\"KEEP\" fieldtype=\"string\" WIDTH=\"5\"/>", "<ROW KEEP=\"a\"/><ROW KEEP=\"b\"/>"));
    // Moves off the first record, so a failed load that reset the position would show as RecNo 1.
    d.Next();
    const QString before = d.XMLData();
    for (const QString& xml : cases) {
        SCOPED_TRACE(xml.toStdString());
        // Stays empty if nothing is thrown, and then fails the prefix check below.
        QString message;
        try {
            d.SetXMLData(xml);
        } catch (const Exception& e) {
            message = e.Message();
        }
        EXPECT_TRUE(message.startsWith(QString::fromUtf8("Paquete de datos XML inválido: "))) << message.toStdString();
        EXPECT_TRUE(d.Active());
        EXPECT_EQ(d.XMLData(), before);
        EXPECT_EQ(d.RecNo(), 2);
        EXPECT_EQ(d.FieldByName("KEEP")->AsString(), "b");
    }
}

TEST_F(DataPacketTest, LargePacketsKeepOrderAcrossPiecesAndOddCuts)
{
    // Over the piece size, with a comment that holds "<ROW" across a cut.
    QString rows;
    // Each row takes about 120 characters, so the 60000 rows make about 7 million, and the comment
    // put in after row 30000 adds over 4 million more.
    const QString filler(100, 'x');
    const int count = 60000;
    for (int i = 0; i < count; ++i) {
        rows += QString("<ROW N=\"%1\" S=\"%2\"/>").arg(i).arg(filler);
        // The replacement has the same length as the four dashes it covers, at offset 2097152 of
        // 4194304. A reader that cuts at the next ROW without noticing comments would cut inside
        // this one.
        if (i == 30000)
            rows += "<!-- " + QString(4 << 20, '-').replace(2 << 20, 4, "<ROW") + " -->";
    }
    const QString xml = Packet("<FIELD attrname=\"N\" fieldtype=\"i4\"/><FIELD attrname=\"S\" fieldtype=\"string\" WIDTH=\"100\"/>", rows);
    TClientDataSet d;
    d.SetXMLData(xml);
    ASSERT_EQ(d.RecordCount(), count);
    int expected = 0;
    bool inOrder = true;
    // One flag stands for 60000 checks; pieces joined out of turn would make N differ from the
    // running count.
    for (d.First(); !d.Eof(); d.Next())
        inOrder = inOrder && d.FieldByName("N")->AsInteger() == expected++;
    EXPECT_TRUE(inOrder);
    d.Last();
    EXPECT_EQ(d.FieldByName("S")->AsString(), filler);
}

TEST_F(DataPacketTest, DataLoadsIntoAnotherDataSetAndFilesRoundTrip)
{
    TClientDataSet a;
    FillEveryType(a);
    TClientDataSet b;
    // Data carries fields and records together, so b needs no definitions of its own first.
    b.SetData(a.Data());
    EXPECT_EQ(Dump(b), Dump(a));

    // The directory and its contents are deleted when dir goes out of scope.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("datos.xml");
    a.SaveToFile(path);
    TClientDataSet c;
    c.LoadFromFile(path);
    EXPECT_EQ(c.XMLData(), a.XMLData());
    // A missing file must raise without costing c what it already holds, the three records of the
    // first load.
    EXPECT_THROW(c.LoadFromFile(dir.filePath("no-existe.xml")), Exception);
    EXPECT_EQ(c.RecordCount(), 3);
}

TEST_F(DataPacketTest, EmptyDataSetKeepsFieldsAndStaysOpen)
{
    TClientDataSet a;
    FillEveryType(a);
    a.EmptyDataSet();
    EXPECT_TRUE(a.Active());
    EXPECT_TRUE(a.IsEmpty());
    // These are the 19 types of FillEveryType. The fields outlive the records, so Append works
    // without another CreateDataSet.
    EXPECT_EQ(a.FieldCount(), 19);
    a.Append();
    a.FieldByName("F_Integer")->SetAsInteger(1);
    a.Post();
    TClientDataSet b;
    b.SetXMLData(a.XMLData());
    EXPECT_EQ(b.RecordCount(), 1);
}

// The packet's content, every cell's exact bits, as text for comparison.
QStringList Content(const TPacketContent& c)
{
    // Store is used without a null check, so the content must hold a store even when it has no
    // rows.
    QStringList out;
    for (int i = 0; i < c.FieldDefs.Count(); ++i) {
        const TFieldDef& d = *c.FieldDefs[i];
        out << QStringLiteral("%1 %2 %3 %4 %5 %6")
                   .arg(d.Name)
                   .arg(int(d.DataType))
                   .arg(d.Size)
                   .arg(d.Precision)
                   .arg(d.ReadOnly)
                   .arg(d.Required);
    }
    for (const auto& p : c.Params)
        out << p.first + "=" + p.second;
    for (size_t r = 0; r < c.Store->RowCount(); ++r) {
        QStringList row;
        for (int f = 0; f < c.Store->FieldCount(); ++f) {
            const TCell& cell = c.Store->Row(r)[f];
            const std::string_view b = c.Store->Bytes(cell);
            // A null cell prints only as null, so any value left in it does not count. Hex keeps
            // zero bytes and invalid UTF-8 visible: a, NUL, b gives 610062.
            row << (cell.Null ? QStringLiteral("null")
                              : QStringLiteral("%1/%2").arg(cell.I).arg(
                                  QString::fromLatin1(QByteArray(b.data(), qsizetype(b.size())).toHex())));
        }
        out << row.join(' ');
    }
    return out;
}

// The copy must be exactly what writing and reading the packet gives, or
// fail the same way, whatever the cells hold.
void ExpectCopyLikeRoundTrip(const TFieldDefs& defs, const TRecordStore* store, const TPacketAttrs& params)
{
    // An error is a result too: each attempt keeps either its content or its message, and both are
    // compared, so a copy that succeeds where the round trip fails is caught.
    QString roundTripError, copyError;
    QStringList roundTrip, copy;
    try {
        const QByteArray bytes = WriteDataPacket(defs, store, params);
        roundTrip = Content(ReadDataPacket(bytes.constData(), size_t(bytes.size()), true));
    } catch (const Exception& e) {
        roundTripError = e.Message();
    }
    try {
        copy = Content(CopyThroughPacket(defs, store, params).Content);
    } catch (const Exception& e) {
        copyError = e.Message();
    }
    EXPECT_EQ(copyError, roundTripError);
    EXPECT_EQ(copy.join('\n').toStdString(), roundTrip.join('\n').toStdString());
    // Records said to come back as they are must really do so.
    QString sharedError;
    QStringList shared;
    try {
        // When SameRecords is set, the source's own records stand for the result, so a copy of
        // them is put in place before comparing. A wrong report, say for a value that the packet
        // would round, then differs from the round trip.
        TPacketCopy c = CopyThroughPacket(defs, store, params, TRecordSharing::WhenSame);
        if (c.SameRecords)
            c.Content.Store = store->Copy();
        shared = Content(c.Content);
    } catch (const Exception& e) {
        sharedError = e.Message();
    }
    EXPECT_EQ(sharedError, roundTripError);
    EXPECT_EQ(shared.join('\n').toStdString(), roundTrip.join('\n').toStdString());
}

TEST_F(DataPacketTest, CopyThroughPacketGivesTheRoundTripsRecords)
{
    TClientDataSet every;
    FillEveryType(every);
    every.SetPacketParams({{"LCID", "1033"}});
    ExpectCopyLikeRoundTrip(every.FieldDefs(), every.Store(), every.PacketParams());
    // With no store there are only definitions, and both ways must still agree and supply a store
    // for Content to read.
    ExpectCopyLikeRoundTrip(every.FieldDefs(), nullptr, {});

    TClientDataSet b;
    // b was never opened, so taking the data must open it as well.
    b.AssignDataFrom(every);
    EXPECT_EQ(b.XMLData(), every.XMLData());
    EXPECT_TRUE(b.Active());

    // Cells no field setter makes, each in its own one-row store.
    struct TCase {
        const char* Name;
        TFieldType Type;
        // A plain function pointer, so the lambdas must capture nothing. Text is set through the
        // store, while numbers go straight into the cell, where Null must be cleared by hand.
        void (*Fill)(TRecordStore&, TCell&);
    };
    // No expected value is given: a case passes if copy and round trip agree on content or error.
    // Among the texts, ED A0 80 encodes the surrogate D800, C0 AF a slash in two bytes, and E2 82
    // lacks its third byte. Among the dates, 45000.75 brings 18:00 into a date field and 3.25
    // brings three days into a time field.
    const TCase cases[] = {
        {"NUL inside text", ftString, [](TRecordStore& s, TCell& c) { s.SetBytes(c, "a\0b", 3); }},
        {"invalid UTF-8", ftString, [](TRecordStore& s, TCell& c) { s.SetBytes(c, "\xC3(\xFF", 3); }},
        {"encoded surrogate", ftString, [](TRecordStore& s, TCell& c) { s.SetBytes(c, "\xED\xA0\x80", 3); }},
        {"overlong slash", ftString, [](TRecordStore& s, TCell& c) { s.SetBytes(c, "\xC0\xAF", 2); }},
        {"truncated sequence", ftString, [](TRecordStore& s, TCell& c) { s.SetBytes(c, "ab\xE2\x82", 4); }},
        {"four-byte character", ftString, [](TRecordStore& s, TCell& c) { s.SetBytes(c, "\xF0\x9F\x98\x80", 4); }},
        {"control characters", ftMemo, [](TRecordStore& s, TCell& c) { s.SetBytes(c, "\r\n\t\x01\x7F", 5); }},
        {"empty text", ftFixedChar, [](TRecordStore& s, TCell& c) { s.SetBytes(c, "", 0); }},
        {"bytes", ftBlob, [](TRecordStore& s, TCell& c) { s.SetBytes(c, "\0\xFF\x80", 3); }},
        {"boolean 2", ftBoolean, [](TRecordStore&, TCell& c) { c.I = 2, c.Null = false; }},
        {"NaN", ftFloat, [](TRecordStore&, TCell& c) { c.D = std::nan(""), c.Null = false; }},
        {"infinity", ftFloat, [](TRecordStore&, TCell& c) { c.D = -HUGE_VAL, c.Null = false; }},
        {"negative zero", ftFloat, [](TRecordStore&, TCell& c) { c.D = -0.0, c.Null = false; }},
        {"tiny float", ftFloat, [](TRecordStore&, TCell& c) { c.D = 4.9e-324, c.Null = false; }},
        {"huge float", ftFloat, [](TRecordStore&, TCell& c) { c.D = 1.7e308, c.Null = false; }},
        {"currency of five decimals", ftCurrency, [](TRecordStore&, TCell& c) { c.D = 1.23456, c.Null = false; }},
        {"bcd of five decimals", ftBCD, [](TRecordStore&, TCell& c) { c.D = -1.23456, c.Null = false; }},
        {"fmt bcd of five decimals", ftFMTBcd, [](TRecordStore&, TCell& c) { c.D = 1.23456, c.Null = false; }},
        {"date-time below a millisecond", ftDateTime,
         [](TRecordStore&, TCell& c) { c.D = 45000.123456789, c.Null = false; }},
        {"date with a time", ftDate, [](TRecordStore&, TCell& c) { c.D = 45000.75, c.Null = false; }},
        {"time with a day", ftTime, [](TRecordStore&, TCell& c) { c.D = 3.25, c.Null = false; }},
        {"date-time past year 9999", ftDateTime, [](TRecordStore&, TCell& c) { c.D = 3000000.5, c.Null = false; }},
        {"date before year 1", ftDate, [](TRecordStore&, TCell& c) { c.D = -700000, c.Null = false; }},
        {"large integer", ftLargeint, [](TRecordStore&, TCell& c) { c.I = INT64_MIN, c.Null = false; }},
    };
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.Name);
        TFieldDefs defs;
        defs.Add("A", ftInteger);
        defs.Add("V", k.Type, IsStringType(k.Type) ? 10 : 0);
        TRecordStore store(2);
        // AppendRow gives the first cell, so this sets A. Its Null flag is separate and is cleared
        // on the next line.
        store.AppendRow()->I = 1;
        store.Row(0)[0].Null = false;
        k.Fill(store, store.Row(0)[1]);
        ExpectCopyLikeRoundTrip(defs, &store, {});
    }
}

} // namespace

namespace {

TEST_F(DataPacketTest, ADateTimeBeyondAnyCalendarIsAnErrorNotADate)
{
    // 4.0e8 days is over a million years yet fits a 32-bit integer, so a check for integer
    // overflow alone would let it through.
    const double values[] = {1e300, -1e300, std::nan(""), HUGE_VAL, 4.0e8};
    for (const TFieldType type : {ftDateTime, ftDate, ftTime}) {
        for (const double value : values) {
            SCOPED_TRACE(testing::Message() << int(type) << " " << value);
            TFieldDefs defs;
            defs.Add("F", type);
            TRecordStore store(1);
            store.AppendRow()->D = value;
            store.Row(0)[0].Null = false;
            try {
                WriteDataPacket(defs, &store, {});
                // Reached only if the write did not throw. It records a failure without ending the
                // loops, so the remaining values still run.
                ADD_FAILURE() << "written";
            } catch (const Exception& e) {
                EXPECT_TRUE(e.Message().startsWith("Fecha fuera de rango: ")) << e.Message().toStdString();
            }
        }
    }
}

} // namespace
