// The political-division catalogues through the real application server's
// provider "DtsPTemporal": on both engines the fields are the module's own,
// in its order, with its types, sizes and labels, whatever types the
// database reports.
#include "BackendTest.h"
#include "ProcesoServidor.h"
#include "framework/SClientDataSet.h"
#include "framework/Ugnproce.h"
#include "genlib/CatalogoGnLibre.h"
#include "genlib/UGnLibre.h"

#include <gtest/gtest.h>

using namespace zentar::appserver;
using namespace zentar::appserver::test;

namespace {

// Runs each test once per engine against a real server in the same process, with a session already
// started.
class CatalogosServidor : public TempUserFolders, public ::testing::WithParamInterface<TBackend> {
protected:
    void SetUp() override
    {
        TempUserFolders::SetUp();
        ResetSessionGlobals();
        srv = std::make_unique<TServidorProceso>(GetParam(), TTransport::InProcess);
        // GTEST_SKIP returns from SetUp, so no session is started without a server, and the test
        // body does not run.
        if (srv->Skipped())
            GTEST_SKIP() << "ZENTAR_TEST_PG_HOST is not set";
        srv->IniciarSesion();
    }
    void TearDown() override
    {
        // The module goes before the server, because its catalogues were opened over that server's
        // connection.
        lib.reset();
        srv.reset();
        ResetSessionGlobals();
        TempUserFolders::TearDown();
    }

    std::unique_ptr<TServidorProceso> srv;
    // Created with the fixture, before SetUp has a server; this works because the connection is
    // only passed in later, by LocalQuerys.
    std::unique_ptr<TDtmGnLibre> lib = std::make_unique<TDtmGnLibre>(nullptr);
};

INSTANTIATE_TEST_SUITE_P(Backends, CatalogosServidor, ::testing::Values(TBackend::Sqlite, TBackend::Postgres),
                         BackendParamName);

// One column as the module declares it. Tamano is the length of a text field and 0 for numbers and
// dates.
struct TCampoEsperado {
    const char* Nombre;
    TFieldType Tipo;
    int Tamano;
    const char* Etiqueta;
};

TEST_P(CatalogosServidor, FieldsTypesSizesAndLabelsAreTheModulesOwn)
{
    QString pais, dpto, mpio, loca;
    // This single call both resolves the names and opens the four catalogues that the rest of the
    // test inspects. The locality is passed as null.
    lib->LocalQuerys(ConexionHost(), Variant(int32_t(169)), Variant(int32_t(5)), Variant(int32_t(1)), Null(), pais,
                     dpto, mpio, loca);
    EXPECT_EQ(pais, "COLOMBIA");
    EXPECT_EQ(dpto, "ANTIOQUIA");

    // The order within each list counts, as fields are compared by index. A column without a label
    // of its own shows its field name, as abr_pais does, while cod_pais shows "Pais". The
    // departments keep their name in a field called nom_mpio, told apart by its label.
    const struct {
        SClientDataSet* Catalogo;
        std::vector<TCampoEsperado> Campos;
    } casos[] = {
        {lib->QryPais,
         {{"cod_pais", ftSmallint, 0, "Pais"},
          {"nom_pais", ftString, 40, "Nombre Pais"},
          {"abr_pais", ftString, 8, "abr_pais"},
          {"ind_pais", ftInteger, 0, "ind_pais"},
          {"cod_mone", ftSmallint, 0, "cod_mone"},
          {"act_usua", ftString, 8, "act_usua"},
          {"act_hora", ftDateTime, 0, "act_hora"},
          {"act_esta", ftString, 1, "act_esta"}}},
        {lib->QryDpto,
         {{"cod_dpto", ftSmallint, 0, "cod_dpto"},
          {"nom_mpio", ftString, 30, "Nombre Departamento"},
          {"cod_pais", ftSmallint, 0, "cod_pais"}}},
        {lib->QryMpio,
         {{"cod_pais", ftSmallint, 0, "cod_pais"},
          {"cod_dpto", ftSmallint, 0, "cod_dpto"},
          {"cod_mpio", ftSmallint, 0, "cod_mpio"},
          {"nom_mpio", ftString, 30, "nom_mpio"}}},
        {lib->QryLoca,
         {{"cod_pais", ftSmallint, 0, "cod_pais"},
          {"cod_dpto", ftSmallint, 0, "cod_dpto"},
          {"cod_mpio", ftSmallint, 0, "cod_mpio"},
          {"cod_loca", ftSmallint, 0, "cod_loca"},
          {"nom_mpio", ftString, 30, "nom_mpio"}}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Catalogo->Name().toStdString());
        ASSERT_TRUE(c.Catalogo->Active());
        // An ASSERT, because the loop indexes the fields by the expected count and would run past
        // the end of a shorter catalogue.
        ASSERT_EQ(c.Catalogo->FieldCount(), int(c.Campos.size()));
        for (int i = 0; i < int(c.Campos.size()); ++i) {
            const TField* f = c.Catalogo->Fields()[i];
            SCOPED_TRACE(c.Campos[size_t(i)].Nombre);
            EXPECT_EQ(f->FieldName(), c.Campos[size_t(i)].Nombre);
            EXPECT_EQ(f->DataType(), c.Campos[size_t(i)].Tipo) << FieldTypeName(f->DataType()).toStdString();
            EXPECT_EQ(f->Size(), c.Campos[size_t(i)].Tamano);
            EXPECT_EQ(f->DisplayLabel(), QString::fromUtf8(c.Campos[size_t(i)].Etiqueta));
        }
        // A catalogue without rows could pass all the structure checks above, so at least one
        // record is required.
        EXPECT_GT(c.Catalogo->RecordCount(), 0);
    }

    // The values arrive in their types: numbers compare as numbers, the
    // audit time as a date.
    ASSERT_TRUE(lib->QryPais->Locate("cod_pais", Variant(int32_t(169))));
    EXPECT_EQ(lib->QryPais->FieldByName("cod_pais")->Value(), Variant(int16_t(169)));
    EXPECT_EQ(lib->QryPais->FieldByName("nom_pais")->AsString(), "COLOMBIA");
    EXPECT_EQ(lib->QryPais->FieldByName("ind_pais")->AsInteger(), 57);
    // Dates count in days, so the tolerance of 1.0 is a whole day, wide enough for a clock or time
    // zone difference between the database and the test.
    EXPECT_NEAR(lib->QryPais->FieldByName("act_hora")->AsDateTime(), Now(), 1.0);
    // Several key fields are separated by semicolons, with their values in an array in the same
    // order: country 169, department 11.
    ASSERT_TRUE(lib->QryDpto->Locate("cod_pais;cod_dpto", VarArrayOf({Variant(int32_t(169)), Variant(int32_t(11))})));
    EXPECT_EQ(lib->QryDpto->FieldByName("nom_mpio")->AsString(), "BOGOTA D.C.");
}

// As persistent fields: the packet's other columns are left out, a declared
// field it lacks fails the opening.
TEST(Catalogo, TheDeclaredFieldsTakeThePacketsValuesAndNothingElse)
{
    // The packet differs from the declaration on purpose. It has a column nobody declared, gives
    // the code and the time as strings, and puts cod_pais before act_hora. Its second row has
    // neither of the two declared values.
    const QString conTodo =
        R"(<?xml version="1.0" standalone="yes"?><DATAPACKET Version="2.0"><METADATA><FIELDS>)"
        R"(<FIELD attrname="otro" fieldtype="i4"/><FIELD attrname="cod_pais" fieldtype="string" WIDTH="3"/>)"
        R"(<FIELD attrname="act_hora" fieldtype="string" WIDTH="23"/></FIELDS><PARAMS/></METADATA><ROWDATA>)"
        R"(<ROW otro="1" cod_pais="57" act_hora="2024-02-29 13:45:10.250"/><ROW otro="2"/></ROWDATA></DATAPACKET>)";
    // Declared in the reverse of the packet's order; the field list must follow the declaration,
    // so act_hora comes out as field 0.
    TCatalogoGnLibre catalogo(nullptr, {{"act_hora", ftDateTime}, {"cod_pais", ftSmallint, 0, "Pais"}});
    catalogo.SetXMLData(conTodo);
    ASSERT_EQ(catalogo.FieldCount(), 2);
    EXPECT_EQ(catalogo.Fields()[0]->FieldName(), "act_hora");
    EXPECT_EQ(catalogo.FieldByName("cod_pais")->DisplayLabel(), "Pais");
    // The string "57" arrives as a 16-bit number, the declared type deciding and not the packet's.
    EXPECT_EQ(catalogo.FieldByName("cod_pais")->Value(), Variant(int16_t(57)));
    // A moment is the day number plus the fraction of the day, so the two encoded parts can be
    // added; the 250 milliseconds must survive the conversion.
    EXPECT_DOUBLE_EQ(catalogo.FieldByName("act_hora")->AsDateTime(),
                     EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 10, 250));
    // An attribute left out of the row reads as null, not as 0 or the earliest date.
    catalogo.Next();
    EXPECT_TRUE(catalogo.FieldByName("cod_pais")->IsNull());
    EXPECT_TRUE(catalogo.FieldByName("act_hora")->IsNull());

    TCatalogoGnLibre incompleto(nullptr, {{"cod_pais", ftSmallint}, {"nom_pais", ftString, 40}});
    // nom_pais is declared but not in the packet. The opening throws and leaves the dataset
    // closed, so no caller works with a half-filled catalogue.
    EXPECT_THROW(incompleto.SetXMLData(conTodo), Exception);
    EXPECT_FALSE(incompleto.Active());
}

} // namespace
