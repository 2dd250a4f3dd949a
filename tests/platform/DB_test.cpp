/*
 * Drives TClientDataSet in memory, with no database, and checks the records, cursor, state and
 * error texts that result. The fixture opens an empty set of three fields; its helpers add records
 * and read back the visible order, so filter and index tests can state their result as a list of
 * COD values. Standalone tests build a data set with the fields they need. Writes follow one
 * order: Append, Insert or Edit, then the fields, then Post or Cancel. FormatSettings is global,
 * so tests that turn text into dates or numbers set it first.
 */
#include "platform/DB.h"
#include "platform/DBClient.h"

#include <gtest/gtest.h>

namespace {

class DataSetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FormatSettings = TFormatSettings::Invariant();
        ds.FieldDefs().Add("COD", ftInteger);
        ds.FieldDefs().Add("NOMBRE", ftString, 5);
        ds.FieldDefs().Add("VALOR", ftFloat);
        ds.CreateDataSet();
    }

    // Leaves the cursor on the new record, unless a filter hides it. Append and Post run as in
    // normal use, so the active filter and index apply.
    void Add(int cod, const QString& nombre, double valor = 0)
    {
        ds.Append();
        ds.FieldByName("COD")->SetAsInteger(cod);
        ds.FieldByName("NOMBRE")->SetAsString(nombre);
        ds.FieldByName("VALOR")->SetAsFloat(valor);
        ds.Post();
    }

    // The COD values in visible order.
    std::vector<int> Codes()
    {
        std::vector<int> out;
        // Moves the cursor and leaves it past the end, so a test that cares about the current
        // record must read it first.
        for (ds.First(); !ds.Eof(); ds.Next())
            out.push_back(ds.FieldByName("COD")->AsInteger());
        return out;
    }

    TClientDataSet ds;
};

// Gives the text of the Exception that f raises, or an empty string when f returns normally. Other
// kinds of exception pass through and fail the test.
QString MessageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QString();
}

// ---------------------------------------------------------------- cursor

TEST_F(DataSetTest, CursorMovesReportDistanceAndBounds)
{
    for (int i = 1; i <= 3; ++i)
        Add(i, "x");
    // Moved is the signed distance really covered, which can be shorter than the one asked for.
    // The steps run on one cursor, so each starts where the last one ended: MoveBy -5 from record
    // 2 gives -1, then MoveBy 10 from record 1 gives 2.
    struct Step {
        const char* Op;
        int Arg;
        int Moved, RecNo;
        bool Bof, Eof;
    };
    const Step steps[] = {
        {"First", 0, 0, 1, true, false},
        {"Next", 0, 1, 2, false, false},
        {"Next", 0, 1, 3, false, false},
        {"Next", 0, 0, 3, false, true},   // past the last: stays, Eof
        {"Prior", 0, -1, 2, false, false},
        {"MoveBy", -5, -1, 1, true, false}, // clamped at the first
        {"MoveBy", 10, 2, 3, false, true},
        {"RecNo", 2, 0, 2, false, false},
        {"Last", 0, 0, 3, false, true},
    };
    for (const Step& s : steps) {
        const std::string op = s.Op;
        int moved = 0;
        if (op == "First") ds.First();
        else if (op == "Last") ds.Last();
        else if (op == "Next") moved = ds.MoveBy(1);
        else if (op == "Prior") moved = ds.MoveBy(-1);
        else if (op == "MoveBy") moved = ds.MoveBy(s.Arg);
        else ds.SetRecNo(s.Arg);
        SCOPED_TRACE(op + " " + std::to_string(s.Arg));
        EXPECT_EQ(moved, s.Moved);
        EXPECT_EQ(ds.RecNo(), s.RecNo);
        EXPECT_EQ(ds.Bof(), s.Bof);
        EXPECT_EQ(ds.Eof(), s.Eof);
    }
}

TEST_F(DataSetTest, EmptyAndClosedDataSets)
{
    EXPECT_TRUE(ds.IsEmpty());
    // With no records the cursor is at both ends at once, which makes loops over Eof end before
    // they begin.
    EXPECT_TRUE(ds.Bof());
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.MoveBy(1), 0);
    EXPECT_EQ(MessageOf([&] { ds.Delete(); }), "Cannot perform this operation on an empty dataset");
    ds.Edit(); // on an empty data set editing starts an insert
    EXPECT_EQ(ds.State(), dsInsert);
    ds.Cancel();
    EXPECT_TRUE(ds.FieldByName("COD")->IsNull());

    ds.Close();
    // Counting is allowed on a closed data set, while moving raises. Open has nothing to load
    // after Close, as the records came from no provider or packet.
    EXPECT_EQ(ds.RecordCount(), 0);
    EXPECT_EQ(MessageOf([&] { ds.First(); }), "Cannot perform this operation on a closed dataset");
    EXPECT_EQ(MessageOf([&] { ds.Open(); }), "Missing data provider or data packet");
}

// ---------------------------------------------------------------- editing

TEST_F(DataSetTest, WritingNeedsEditOrInsertMode)
{
    Add(1, "a");
    // Post has left the data set in browse state, where a write raises before it touches the
    // value.
    EXPECT_EQ(MessageOf([&] { ds.FieldByName("COD")->SetAsInteger(2); }), "Dataset not in edit or insert mode");
    EXPECT_EQ(ds.FieldByName("COD")->AsInteger(), 1);
    EXPECT_EQ(MessageOf([&] { ds.Post(); }), "Dataset not in edit or insert mode");
}

TEST_F(DataSetTest, InsertGoesBeforeTheCurrentRecordAppendAtTheEnd)
{
    Add(1, "a");
    Add(3, "c");
    ds.First();
    ds.Next(); // on 3
    // The new record takes the place of the one with COD 3, which moves down, so its RecNo is 2.
    ds.Insert();
    ds.FieldByName("COD")->SetAsInteger(2);
    ds.Post();
    EXPECT_EQ(ds.RecNo(), 2);
    Add(4, "d");
    EXPECT_EQ(ds.RecNo(), 4);
    EXPECT_EQ(Codes(), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(DataSetTest, CancelDiscardsAndMovingPostsPendingEdits)
{
    Add(1, "a");
    Add(2, "b");
    ds.First();
    ds.Edit();
    ds.FieldByName("NOMBRE")->SetAsString("zz");
    // Reads during an edit give the pending value; Cancel brings back the stored one.
    EXPECT_EQ(ds.FieldByName("NOMBRE")->AsString(), "zz");
    ds.Cancel();
    EXPECT_EQ(ds.FieldByName("NOMBRE")->AsString(), "a");

    ds.Edit();
    ds.FieldByName("NOMBRE")->SetAsString("yy");
    ds.Next(); // a modified edit is posted before moving
    EXPECT_EQ(ds.State(), dsBrowse);
    ds.First();
    EXPECT_EQ(ds.FieldByName("NOMBRE")->AsString(), "yy");

    ds.Append();
    ds.FieldByName("COD")->SetAsInteger(9);
    ds.Cancel();
    EXPECT_EQ(ds.RecordCount(), 2);
}

TEST_F(DataSetTest, DeleteRemovesTheCurrentRecordAndStaysInPlace)
{
    for (int i = 1; i <= 3; ++i)
        Add(i, "x");
    ds.SetRecNo(2);
    ds.Delete();
    EXPECT_EQ(ds.FieldByName("COD")->AsInteger(), 3);
    ds.Delete(); // the last one: the cursor falls back to the new last
    EXPECT_EQ(ds.FieldByName("COD")->AsInteger(), 1);
    EXPECT_EQ(Codes(), (std::vector<int>{1}));
}

// A copy holds the same records until one side changes them; a change on
// either side never shows in the other, whichever writes first.
TEST_F(DataSetTest, ACopySharesTheRecordsUntilEitherSideChangesThem)
{
    // One way to change a data set. Each runs twice, once on the copy and once on its source,
    // because either side may be the first to write.
    struct TCase {
        const char* Name;
        void (*Change)(TClientDataSet&);
    };
    const TCase cases[] = {
        {"edit text", [](TClientDataSet& d) { d.SetRecNo(2), d.Edit(), d.FieldByName("NOMBRE")->SetAsString("otro"), d.Post(); }},
        {"edit number", [](TClientDataSet& d) { d.Edit(), d.FieldByName("VALOR")->SetAsFloat(-7.5), d.Post(); }},
        {"append", [](TClientDataSet& d) { d.Append(), d.FieldByName("COD")->SetAsInteger(9), d.Post(); }},
        {"insert", [](TClientDataSet& d) { d.First(), d.Insert(), d.FieldByName("NOMBRE")->SetAsString("ñ"), d.Post(); }},
        {"delete", [](TClientDataSet& d) { d.Last(), d.Delete(); }},
        {"empty", [](TClientDataSet& d) { d.EmptyDataSet(); }},
    };
    for (int i = 1; i <= 3; ++i)
        Add(i, QStringLiteral("n%1").arg(i), i * 1.25);
    const QString before = ds.XMLData();
    for (const TCase& k : cases)
        for (const bool changeTheCopy : {true, false}) {
            SCOPED_TRACE(testing::Message() << k.Name << (changeTheCopy ? " in the copy" : " in the source"));
            TClientDataSet source;
            // A fresh source for every pass keeps ds itself unchanged, so before stays the right
            // text to compare with.
            source.AssignDataFrom(ds);
            TClientDataSet copy;
            copy.AssignDataFrom(source);
            EXPECT_EQ(copy.Store(), source.Store()); // no second set of records
            EXPECT_EQ(copy.XMLData(), before);
            TClientDataSet& changed = changeTheCopy ? copy : source;
            TClientDataSet& other = changeTheCopy ? source : copy;
            k.Change(changed);
            EXPECT_NE(changed.XMLData(), before);
            EXPECT_EQ(other.XMLData(), before);
            EXPECT_NE(copy.Store(), source.Store());
        }
    // A data set assigned from itself keeps its records.
    ds.AssignDataFrom(ds);
    EXPECT_EQ(ds.XMLData(), before);
}

// A value the packet would not give back as it is makes a real copy.
TEST(DataSetCopyTest, RecordsAPacketWouldChangeAreCopiedNotShared)
{
    TClientDataSet source;
    source.FieldDefs().Add("M", ftCurrency);
    source.CreateDataSet();
    source.Append();
    // A currency value travels in the packet with four decimals: 1.23456 becomes 1.2346. Sharing
    // would let the copy show the unrounded number, so the copy gets its own records and the
    // source keeps its value.
    source.FieldByName("M")->SetAsFloat(1.23456);
    source.Post();
    TClientDataSet copy;
    copy.AssignDataFrom(source);
    EXPECT_NE(copy.Store(), source.Store());
    EXPECT_EQ(copy.FieldByName("M")->AsFloat(), 1.2346);
    EXPECT_EQ(source.FieldByName("M")->AsFloat(), 1.23456);
}

TEST_F(DataSetTest, ValuesAreNotCutToTheFieldSize)
{
    // The field is declared with size 5 and the text has 25 characters; the size does not limit
    // what is stored.
    Add(1, "mucho mas largo que cinco");
    EXPECT_EQ(ds.FieldByName("NOMBRE")->AsString(), "mucho mas largo que cinco");
}

TEST_F(DataSetTest, ReadOnlyAndRequiredFieldsAreEnforced)
{
    TClientDataSet c;
    c.FieldDefs().Add("ID", ftInteger, 0, true);
    c.FieldDefs().Add("RO", ftString, 10)->ReadOnly = true;
    c.CreateDataSet();
    c.Append();
    EXPECT_EQ(MessageOf([&] { c.FieldByName("RO")->SetAsString("x"); }), "Field 'RO' cannot be modified");
    // A required field is checked at Post, not while the fields are filled. The refused Post
    // leaves the insert open, so the caller can supply the value and post again.
    EXPECT_EQ(MessageOf([&] { c.Post(); }), "Field 'ID' must have a value");
    EXPECT_EQ(c.State(), dsInsert);
    c.FieldByName("ID")->SetAsInteger(1);
    c.Post();
    EXPECT_EQ(c.RecordCount(), 1);
}

// ---------------------------------------------------------------- fields

TEST_F(DataSetTest, FieldLookupIsCaseInsensitiveAndReportsMissingNames)
{
    EXPECT_EQ(ds.FindField("nombre"), ds.FieldByName("NOMBRE"));
    EXPECT_EQ(ds.FindField("XXX"), nullptr);
    EXPECT_EQ(MessageOf([&] { ds.FieldByName("XXX"); }), "Field 'XXX' not found");
}

TEST(FieldTest, TypedViewsConvertByFieldType)
{
    // This test has no fixture, so it sets the formats itself; the dates below depend on day,
    // month, year order.
    FormatSettings = TFormatSettings::Invariant();
    struct Case {
        TFieldType Type;
        QString Input;
        QString AsString;
        TVarType ValueType;
    };
    // 9000000000 does not fit in 32 bits, so it shows that the large type is not narrowed. Dates
    // with and without time share varDate and differ in their text.
    const Case cases[] = {
        {ftString, "abc", "abc", varOleStr},
        {ftSmallint, "-12", "-12", varSmallint},
        {ftInteger, "123456", "123456", varInteger},
        {ftLargeint, "9000000000", "9000000000", varInt64},
        {ftFloat, "2.5", "2.5", varDouble},
        {ftBoolean, "true", "True", varBoolean},
        {ftDate, "31/01/2024", "31/01/2024", varDate},
        {ftDateTime, "31/01/2024 10:20:30", "31/01/2024 10:20:30", varDate},
        {ftMemo, "linea1\r\nlinea2", "linea1\r\nlinea2", varOleStr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FieldTypeName(c.Type).toStdString());
        TClientDataSet d;
        d.FieldDefs().Add("F", c.Type, 20);
        d.CreateDataSet();
        d.Append();
        d.FieldByName("F")->SetAsString(c.Input);
        d.Post();
        EXPECT_EQ(d.FieldByName("F")->AsString(), c.AsString);
        EXPECT_EQ(VarType(d.FieldByName("F")->Value()), c.ValueType);
        EXPECT_FALSE(d.FieldByName("F")->IsNull());
    }
}

TEST(FieldTest, BadTextAndOutOfRangeValuesAreRefused)
{
    TClientDataSet d;
    d.FieldDefs().Add("S", ftSmallint);
    d.CreateDataSet();
    d.Append();
    EXPECT_THROW(d.FieldByName("S")->SetAsString("abc"), Exception);
    // A small integer ends at 32767. A refused value leaves the field as it was, here null, and
    // empty text clears it without an error.
    EXPECT_THROW(d.FieldByName("S")->SetAsInteger(70000), Exception);
    EXPECT_TRUE(d.FieldByName("S")->IsNull());
    d.FieldByName("S")->SetAsString("");
    EXPECT_TRUE(d.FieldByName("S")->IsNull());
}

TEST(FieldTest, DisplayTextShowsCurrencyAndDatesByTheFormatSettings)
{
    FormatSettings = TFormatSettings::Invariant();
    TClientDataSet d;
    d.FieldDefs().Add("VAL_TRAN", ftFloat);
    d.FieldDefs().Add("MONEY", ftCurrency);
    d.FieldDefs().Add("FEC", ftDateTime);
    d.FieldDefs().Add("BLOB", ftBlob);
    d.CreateDataSet();
    d.FieldByName("VAL_TRAN")->SetCurrency(true);
    d.Append();
    d.FieldByName("VAL_TRAN")->SetAsFloat(1234.5);
    d.FieldByName("MONEY")->SetAsFloat(-7);
    d.FieldByName("FEC")->SetAsDateTime(EncodeDate(2024, 1, 31) + EncodeTime(10, 20, 30, 0));
    d.Post();
    // The currency flag changes both texts: the display adds the symbol and thousands separators,
    // the plain text keeps two decimals.
    EXPECT_EQ(d.FieldByName("VAL_TRAN")->DisplayText(), "$1,234.50");
    EXPECT_EQ(d.FieldByName("VAL_TRAN")->AsString(), "1234.50");
    EXPECT_EQ(d.FieldByName("MONEY")->DisplayText(), CurrToStrF(-7));
    EXPECT_EQ(d.FieldByName("FEC")->DisplayText(), "31/01/2024 10:20:30");
    EXPECT_EQ(d.FieldByName("BLOB")->DisplayText(), "(Blob)");

    // Display text is built when asked for, so a change of the global formats shows at once
    // without touching the record. The settings go back at the end for the tests that follow.
    FormatSettings.ShortDateFormat = "yyyy-mm-dd";
    FormatSettings.DateSeparator = '-';
    EXPECT_EQ(d.FieldByName("FEC")->DisplayText(), "2024-01-31 10:20:30");
    FormatSettings = TFormatSettings::Invariant();
}

TEST(FieldTest, DisplaySettingsSurviveReopening)
{
    TClientDataSet d;
    d.FieldDefs().Add("A", ftString, 10);
    d.CreateDataSet();
    TField* f = d.FieldByName("A");
    f->SetDisplayLabel("Etiqueta");
    const QString xml = d.XMLData();
    d.SetXMLData(xml);
    // Loading a packet keeps the same field object, so a pointer taken before the reload stays
    // good and its label is kept.
    EXPECT_EQ(d.FieldByName("A"), f);
    EXPECT_EQ(d.FieldByName("A")->DisplayLabel(), "Etiqueta");
}

// ---------------------------------------------------------------- Locate

TEST_F(DataSetTest, LocateFindsByOneOrSeveralFields)
{
    Add(1, "Ana", 10);
    Add(2, "Beto", 20);
    Add(2, "Bruno", 30);
    struct Case {
        QString Fields;
        Variant Values;
        TLocateOptions Options;
        bool Found;
        int RecNo;
    };
    // Values holds one value, or an array with one for each name in Fields. A search that finds
    // nothing leaves the cursor where it was, which is record 1 here because of the call to First.
    const Case cases[] = {
        {"COD", Variant(2), 0, true, 2},
        {"COD;NOMBRE", VarArrayOf({Variant(2), Variant("Bruno")}), 0, true, 3},
        {"nombre", Variant("bruno"), 0, false, 1},
        {"NOMBRE", Variant("bruno"), loCaseInsensitive, true, 3},
        {"NOMBRE", Variant("Br"), loPartialKey, true, 3},
        {"NOMBRE", Variant("b"), loPartialKey | loCaseInsensitive, true, 2},
        {"VALOR", Variant(30.0), 0, true, 3},
        {"COD", Variant("2"), 0, true, 2}, // converted to the field's type
        {"COD", Variant(7), 0, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Fields.toStdString() + " " + VarDebugText(c.Values).toStdString());
        ds.First();
        EXPECT_EQ(ds.Locate(c.Fields, c.Values, c.Options), c.Found);
        EXPECT_EQ(ds.RecNo(), c.RecNo);
    }
}

TEST_F(DataSetTest, LocateMatchesNullKeysAndSeesOnlyFilteredRecords)
{
    Add(0, "cero");
    Add(1, "uno");
    ds.Append();
    ds.FieldByName("COD")->SetAsInteger(5);
    ds.Post(); // NOMBRE null
    EXPECT_TRUE(ds.Locate("NOMBRE", Null()));
    EXPECT_EQ(ds.FieldByName("COD")->AsInteger(), 5);
    ds.SetFilter("COD > 0");
    ds.SetFiltered(true);
    // The record with COD 0 is still stored, but Locate must not find it, as the cursor could not
    // stand on a hidden record.
    EXPECT_FALSE(ds.Locate("COD", Variant(0)));
    EXPECT_TRUE(ds.Locate("COD", Variant(1)));
}

// ---------------------------------------------------------------- Filter

TEST_F(DataSetTest, FilterExpressions)
{
    Add(0, "ERROR", 1.5);
    Add(1, "WARNING", -2);
    Add(2, "ERROR", 3);
    Add(3, "error", 0);
    struct Case {
        QString Filter;
        TFilterOptions Options;
        std::vector<int> Codes;
    };
    // A star at the end matches any rest: 'ERR*' finds both ERROR records. With foNoPartialCompare
    // the star is an ordinary character and nothing matches. Letter case counts by default, so the
    // record with 'error' equals 'ERROR' just under foCaseInsensitive.
    const Case cases[] = {
        {"COD > 0", 0, {1, 2, 3}},
        {"NOMBRE = 'ERROR'", 0, {0, 2}},
        {"NOMBRE = 'ERROR'", foCaseInsensitive, {0, 2, 3}},
        {"nombre <> 'ERROR' AND cod >= 1", 0, {1, 3}},
        {"COD = 0 OR (VALOR < 0 AND NOMBRE = 'WARNING')", 0, {0, 1}},
        {"NOT (COD <= 1)", 0, {2, 3}},
        {"VALOR > 1.4", 0, {0, 2}},
        {"NOMBRE = 'ERR*'", 0, {0, 2}},
        {"NOMBRE = 'ERR*'", foNoPartialCompare, {}},
        {"NOMBRE IS NOT NULL", 0, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Filter.toStdString());
        ds.SetFilterOptions(c.Options);
        ds.SetFilter(c.Filter);
        ds.SetFiltered(true);
        EXPECT_EQ(Codes(), c.Codes);
        EXPECT_EQ(ds.RecordCount(), int(c.Codes.size()));
    }
    ds.SetFiltered(false);
    EXPECT_EQ(ds.RecordCount(), 4);
}

TEST_F(DataSetTest, BadFiltersRaiseAndKeepTheOldOne)
{
    Add(1, "a");
    Add(2, "b");
    ds.SetFilter("COD > 1");
    ds.SetFiltered(true);
    // Five are broken in syntax and the last names an unknown field. SetFilter must raise before
    // it replaces anything, so both the filter text and the view stay.
    for (const char* bad : {"COD >", "COD = 'abc", "(COD = 1", "COD 1", "= 1", "XXX = 1"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ds.SetFilter(bad), Exception);
        EXPECT_EQ(ds.Filter(), "COD > 1");
        EXPECT_EQ(Codes(), (std::vector<int>{2}));
    }
}

TEST_F(DataSetTest, PostedRecordsFailingTheFilterLeaveTheView)
{
    Add(1, "a");
    ds.SetFilter("COD > 0");
    ds.SetFiltered(true);
    Add(0, "hidden");
    EXPECT_EQ(ds.RecordCount(), 1);
    ds.SetFiltered(false);
    EXPECT_EQ(ds.RecordCount(), 2);
}

// ---------------------------------------------------------------- IndexFieldNames

TEST_F(DataSetTest, IndexIsStableAndKeepsTheCurrentRecord)
{
    Add(2, "b1");
    Add(1, "a1");
    Add(2, "b2");
    Add(1, "a2");
    ds.SetRecNo(3); // b2
    ds.SetIndexFieldNames("COD");
    // The cursor follows the record, not the position: b2 was third and is fourth after sorting.
    // Equal keys keep their stored order, so a1 stays before a2.
    EXPECT_EQ(ds.FieldByName("NOMBRE")->AsString(), "b2");
    QStringList names;
    for (ds.First(); !ds.Eof(); ds.Next())
        names << ds.FieldByName("NOMBRE")->AsString();
    EXPECT_EQ(names, QStringList({"a1", "a2", "b1", "b2"}));

    ds.SetIndexFieldNames("COD;NOMBRE");
    Add(1, "a0"); // goes to its sorted place
    EXPECT_EQ(ds.RecNo(), 1);
    ds.SetIndexFieldNames("");
    EXPECT_EQ(Codes(), (std::vector<int>{2, 1, 2, 1, 1})); // stored order again
    EXPECT_THROW(ds.SetIndexFieldNames("XXX"), Exception);
}

TEST(IndexTest, NullsSortFirstAndTextByCodePoint)
{
    TClientDataSet d;
    d.FieldDefs().Add("S", ftString, 10);
    d.CreateDataSet();
    for (const char* s : std::initializer_list<const char*>{"b", nullptr, "a", "B", "ñ"}) {
        d.Append();
        if (s)
            d.FieldByName("S")->SetAsString(QString::fromUtf8(s));
        d.Post();
    }
    d.SetIndexFieldNames("S");
    QStringList out;
    for (d.First(); !d.Eof(); d.Next())
        out << (d.FieldByName("S")->IsNull() ? "<null>" : d.FieldByName("S")->AsString());
    // The order follows the character codes: B is 0x42, a 0x61, b 0x62 and ñ 0xF1, so capitals
    // come before small letters.
    EXPECT_EQ(out, QStringList({"<null>", "B", "a", "b", QString::fromUtf8("ñ")}));
}

// ---------------------------------------------------------------- events and notifications

TEST_F(DataSetTest, EventsFire)
{
    int opened = 0, closed = 0, posted = 0;
    // The handlers are set after SetUp has opened the data set, so they count just the reload.
    // Active must already have its new value when they run.
    ds.AfterOpen = [&](TDataSet* d) { EXPECT_TRUE(d->Active()); ++opened; };
    ds.AfterClose = [&](TDataSet* d) { EXPECT_FALSE(d->Active()); ++closed; };
    ds.AfterPost = [&](TDataSet*) { ++posted; };
    Add(1, "a");
    ds.SetXMLData(ds.XMLData()); // reload: close then open
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(ds.RecordCount(), 1);
}

TEST_F(DataSetTest, DisabledControlsGetOneLayoutChangeAtTheEnd)
{
    int layout = 0, data = 0;
    QObject::connect(&ds, &TDataSet::LayoutChanged, [&] { ++layout; });
    QObject::connect(&ds, &TDataSet::DataChanged, [&] { ++data; });
    ds.DisableControls();
    // Calls nest: two disables need two enables, and the first EnableControls still sends nothing.
    ds.DisableControls();
    Add(1, "a");
    Add(2, "b");
    ds.EnableControls();
    EXPECT_TRUE(ds.ControlsDisabled());
    EXPECT_EQ(layout + data, 0);
    ds.EnableControls();
    EXPECT_FALSE(ds.ControlsDisabled());
    // One LayoutChanged stands for both records added meanwhile. After that a normal edit sends
    // DataChanged again.
    EXPECT_EQ(layout, 1);
    Add(3, "c");
    EXPECT_GT(data, 0);
}

// ---------------------------------------------------------------- params

TEST(ParamsTest, ByNameTypesAndCopies)
{
    TParams p;
    p.CreateParam(ftDateTime, "P_FEC_INIC", ptInput);
    TParam* cod = p.CreateParam(ftUnknown, "COD_EMPR", ptInput);
    EXPECT_TRUE(cod->IsNull());
    // A parameter of unknown type takes its type from the value set on it.
    cod->SetAsSmallInt(3);
    EXPECT_EQ(cod->DataType(), ftSmallint);
    EXPECT_EQ(p.ParamByName("cod_empr")->AsInteger(), 3);
    EXPECT_EQ(p.FindParam("nada"), nullptr);
    EXPECT_EQ(MessageOf([&] { p.ParamByName("nada"); }), "Parameter 'nada' not found");

    TParams copy(p);
    copy.ParamByName("COD_EMPR")->SetAsString("x");
    EXPECT_EQ(p.ParamByName("COD_EMPR")->AsInteger(), 3);
    EXPECT_EQ(copy.Items(0)->Name(), "P_FEC_INIC");
    EXPECT_EQ(copy.Count(), 2);

    TParam v;
    v.SetValue(Variant(2.5));
    EXPECT_EQ(v.DataType(), ftFloat);
    // A date drops the time of day: 45322.75 is 18:00 on 31 January 2024 and becomes 45322.
    v.SetAsDate(45322.75);
    EXPECT_EQ(v.AsDateTime(), 45322.0);
}

} // namespace
