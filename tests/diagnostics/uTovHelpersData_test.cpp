/*
 * Checks the dataset helpers against a small in-memory dataset with five records whose codes run
 * from 1 to 5, so expected results can be read off as lists of codes. Besides the values, the
 * tests look at what a helper leaves behind: the current record, the editing state and whether
 * controls are enabled again. Tests that copy build a second dataset, and Codes reads the outcome
 * by walking it from the first record.
 */
#include "diagnostics/uTovHelpers.Data.h"
#include "platform/DBClient.h"

#include <gtest/gtest.h>

namespace {

class HelpersDataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The formatting settings are global, so they are set to known values before any field is
        // written as text.
        FormatSettings = TFormatSettings::Invariant();
        ds.FieldDefs().Add("COD_EMPR", ftSmallint);
        ds.FieldDefs().Add("NOMBRE", ftString, 20);
        ds.FieldDefs().Add("NOTA", ftMemo);
        ds.CreateDataSet();
        // Produces codes 1 to 5 with names n1 to n5, and leaves the last record current.
        for (int i = 1; i <= 5; ++i)
            Add(ds, i, QString("n%1").arg(i));
    }

    static void Add(TDataSet& d, int cod, const QString& nombre)
    {
        // Append and Post move the dataset to the new record, so callers that depend on a position
        // must set it afterwards.
        d.Append();
        d.FieldByName("COD_EMPR")->SetAsInteger(cod);
        d.FieldByName("NOMBRE")->SetAsString(nombre);
        d.FieldByName("NOTA")->SetAsString("nota " + nombre);
        d.Post();
    }

    // Moves the dataset and leaves it at the end, so the position must be checked before this is
    // called on the same dataset.
    static std::vector<int> Codes(TDataSet& d)
    {
        std::vector<int> out;
        for (d.First(); !d.Eof(); d.Next())
            out.push_back(d.FieldByName("COD_EMPR")->AsInteger());
        return out;
    }

    TClientDataSet ds;
};

TEST_F(HelpersDataTest, MovingHelpers)
{
    EXPECT_EQ(Primero(&ds)->RecNo(), 1);
    EXPECT_EQ(Siguiente(&ds)->RecNo(), 2);
    int scrolls = 0;
    ds.AfterScroll = [&](TDataSet*) { ++scrolls; };
    EXPECT_EQ(IrARegistro(&ds, 4)->RecNo(), 4);
    EXPECT_EQ(IrARegistro(&ds, 0)->RecNo(), 4);
    EXPECT_EQ(IrARegistro(&ds, 4)->RecNo(), 4);
    // Of the three calls just the first moves: 0 is out of range and leaves record 4 current, and
    // asking for the current record again does not scroll.
    EXPECT_EQ(scrolls, 1);
    EXPECT_FALSE(ds.ControlsDisabled());
}

TEST_F(HelpersDataTest, ValoresCamposReadsNamedFieldsOfTheCurrentRecord)
{
    ds.SetRecNo(2);
    Variant v;
    // Values come in the order of the names, whatever their case. An unknown name still takes its
    // place, as Null, so positions keep matching the list.
    ValoresCampos(&ds, "NOMBRE;XXX;cod_empr", v);
    ASSERT_EQ(v.ArrayCount(), 3);
    EXPECT_EQ(v[0].ToString(), "n2");
    EXPECT_TRUE(v[1].IsNull());
    EXPECT_EQ(v[2].ToInt(), 2);

    ValoresCampos(&ds, "", v); // every field
    EXPECT_EQ(v.ArrayCount(), 3);

    ds.EmptyDataSet();
    ValoresCampos(&ds, "NOMBRE", v);
    EXPECT_TRUE(v.IsArray());
    // Without records the result is an array with no elements, not Null, so callers can still ask
    // for its count.
    EXPECT_EQ(v.ArrayCount(), 0);
}

TEST_F(HelpersDataTest, CamposInexistentes)
{
    struct Case {
        QString Campos;
        QString Faltantes;
    };
    // Missing names keep the order in which they were asked for, and upper or lower case makes no
    // difference.
    const Case cases[] = {
        {"COD_EMPR;XXX", "XXX"},
        {"YYY;COD_EMPR;XXX", "YYY;XXX"},
        {"cod_empr;nombre", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        // Starts with other text to show that the result is overwritten even when nothing is
        // missing.
        QString faltantes = "basura";
        CamposInexistentes(&ds, c.Campos, faltantes);
        EXPECT_EQ(faltantes.toStdString(), c.Faltantes.toStdString()) << c.Campos.toStdString();
    }
    ds.Close();
    QString faltantes = "basura";
    // On a closed dataset nothing is reported, not even a name that does not exist.
    CamposInexistentes(&ds, "XXX", faltantes);
    EXPECT_TRUE(faltantes.isEmpty());
}

TEST(EstaEnListaTest, TrimmedAndCaseInsensitive)
{
    TStringList l;
    l.Add(" Cod_Empr ");
    l.Add("NOMBRE");
    EXPECT_TRUE(EstaEnLista("cod_empr", l));
    EXPECT_TRUE(EstaEnLista("  nombre", l));
    // The whole name has to match: "COD" is just the beginning of an item.
    EXPECT_FALSE(EstaEnLista("COD", l));
    EXPECT_TRUE(EstaEnLista("b", QString("a; B ;c")));
    EXPECT_FALSE(EstaEnLista("d", QString("a;b")));
}

TEST_F(HelpersDataTest, CopiarRegistroCopiesSharedFieldsExceptTheExcluded)
{
    TClientDataSet dest;
    dest.FieldDefs().Add("NOMBRE", ftString, 20);
    // The integer type differs from the smallint of the source; fields are paired by name. PROPIO
    // has no counterpart there.
    dest.FieldDefs().Add("COD_EMPR", ftInteger);
    dest.FieldDefs().Add("NOTA", ftMemo);
    dest.FieldDefs().Add("PROPIO", ftString, 5);
    dest.CreateDataSet();
    ds.SetRecNo(3);
    // Leaves the new record unposted, so the caller still has to call Post.
    CopiarRegistro(&dest, &ds, "cod_empr");
    EXPECT_EQ(dest.State(), dsInsert); // empty destination: appended
    dest.Post();
    EXPECT_EQ(dest.FieldByName("NOMBRE")->AsString(), "n3");
    EXPECT_TRUE(dest.FieldByName("COD_EMPR")->IsNull());
    EXPECT_EQ(dest.FieldByName("NOTA")->AsString(), "nota n3");

    ds.SetRecNo(4);
    CopiarRegistro(&dest, &ds);
    EXPECT_EQ(dest.State(), dsEdit); // not empty: the current record is edited
    dest.Post();
    // The second copy overwrote the first record instead of adding one, and with no exclusions the
    // code now arrives as well.
    EXPECT_EQ(dest.RecordCount(), 1);
    EXPECT_EQ(dest.FieldByName("COD_EMPR")->AsInteger(), 4);
}

TEST_F(HelpersDataTest, AnexarDatasetAppendsEveryRecordAndRestoresPositions)
{
    TClientDataSet dest;
    dest.FieldDefs().Assign(ds.FieldDefs());
    dest.CreateDataSet();
    Add(dest, 100, "propio");
    // Leaves an edit open on purpose, to see what becomes of it when records are appended.
    dest.Edit();
    dest.FieldByName("NOMBRE")->SetAsString("pendiente");
    ds.SetRecNo(3);
    AnexarDataset(&dest, &ds, "NOTA");
    EXPECT_EQ(Codes(dest), (std::vector<int>{100, 1, 2, 3, 4, 5}));
    dest.First();
    EXPECT_EQ(dest.FieldByName("NOMBRE")->AsString(), "pendiente"); // the pending edit was posted
    dest.Next();
    EXPECT_TRUE(dest.FieldByName("NOTA")->IsNull());
    // Codes was run on the destination only, so this is the position left by AnexarDataset.
    EXPECT_EQ(ds.RecNo(), 3);
    EXPECT_FALSE(ds.ControlsDisabled());
    EXPECT_FALSE(dest.ControlsDisabled());
}

TEST_F(HelpersDataTest, DatasetAXMLSlicesByRecordNumber)
{
    struct Case {
        int Desde, Hasta;
        std::vector<int> Codes;
    };
    // Both ends are included and count from 1. An end past the last record stops there, so 4 to 99
    // gives 4 and 5; a reversed range still gives XML, with no records in it.
    const Case cases[] = {
        {2, 4, {2, 3, 4}},
        {1, 5, {1, 2, 3, 4, 5}},
        {4, 99, {4, 5}},
        {5, 5, {5}},
        {4, 2, {}},
    };
    for (const Case& c : cases) {
        ds.SetRecNo(3);
        QString xml;
        DatasetAXML(&ds, c.Desde, c.Hasta, xml);
        SCOPED_TRACE(std::to_string(c.Desde) + ".." + std::to_string(c.Hasta));
        ASSERT_FALSE(xml.isEmpty());
        TClientDataSet back;
        back.SetXMLData(xml);
        EXPECT_EQ(Codes(back), c.Codes);
        EXPECT_EQ(ds.RecNo(), 3);
    }
}

TEST_F(HelpersDataTest, DatasetAXMLFollowsTheIndexAndGivesEmptyOnFailure)
{
    ds.SetIndexFieldNames("NOMBRE");
    ds.First();
    ds.Edit();
    ds.FieldByName("NOMBRE")->SetAsString("z");
    ds.Post(); // record 1 moves to the end of the index
    QString xml;
    DatasetAXML(&ds, 1, 2, xml);
    TClientDataSet back;
    back.SetXMLData(xml);
    // By name the order is now n2, n3, n4, n5, z, so positions 1 and 2 hold codes 2 and 3.
    EXPECT_EQ(Codes(back), (std::vector<int>{2, 3}));

    // A required field left empty makes the copy fail.
    TClientDataSet req;
    req.FieldDefs().Add("A", ftString, 5);
    req.CreateDataSet();
    req.Append();
    req.Post();
    req.Append();
    req.FieldByName("A")->SetAsString("x");
    req.Post();
    // Set only after both records are posted; set earlier, it would stand in the way of posting
    // the empty one.
    req.FieldDefs()[0]->Required = true;
    req.SetRecNo(2);
    xml = "basura";
    DatasetAXML(&req, 1, 2, xml);
    // On failure the previous text is cleared and no exception gets out, and the position and the
    // controls are restored as after a success.
    EXPECT_TRUE(xml.isEmpty());
    EXPECT_EQ(req.RecNo(), 2);
    EXPECT_FALSE(req.ControlsDisabled());
}

} // namespace
