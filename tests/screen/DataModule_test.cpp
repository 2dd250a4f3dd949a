// The interface data module on the real server: the movements query with its
// account types, labels and record count; the process errors and the report
// variables.
#include "ScreenFixture.h"

#include "framework/SqlValues.h"
#include "framework/TZSDBQbe.h"
#include "framework/Ugnproce.h"
#include "process/UINFOP50.h"
#include "screen/DNmIcCrv.h"
#include "screen/UNmIcCrv.h"

#include <gtest/gtest.h>

#include <QLabel>

using namespace zentar::appserver;

namespace {

class DataModuleTest : public ScreenFixture {
protected:
    void SetUp() override
    {
        // The fixture must be ready first: AbrirPantalla and the harness used below come from it.
        ScreenFixture::SetUp();
        AbrirPantalla();
    }

    // Inserts one movement dated 15 June 2025. The number also sets the third party (900001 gives
    // 1900001), so each row differs even when the sub-accounts repeat.
    void Movimiento(int numero, const QString& sub1, const QString& sub2)
    {
        harness->Db().Exec(
            QStringLiteral("INSERT INTO NM_NCMOV (RMT_MOVI, COD_EMPR, TIP_CONT, FEC_PROC, CCO_RELA, OBS_ERVA, COD_CUEN, "
                           "COD_CLAV, COD_TERC, VAL_TRAN, SUB_CUE1, SUB_CUE2) VALUES (?, 1, 'N', ?, 'ADM01', 'Prueba', "
                           "'510506', 'SUELDO', ?, 1500.5, ?, ?)"),
            {numero, SqlDateTimeText(EncodeDate(2025, 6, 15)), 1000000.0 + numero, sub1, sub2});
    }

    SClientDataSet* Qry() { return Dtm().QryNmIcCrv; }
};

TEST_F(DataModuleTest, TheAccountTypeFollowsTheSubAccountsThroughTheProvider)
{
    struct TCaso {
        QString Sub1, Sub2, Tipo;
    };
    // Both "." and "0" mean no sub-account. With {"0", "5"} the first sub-account is skipped and
    // the type is "5"; with {"4", "7"} both are set and the type is "ERR"; with neither it is
    // "OL".
    const TCaso casos[] = {
        {"4", ".", "4"}, {".", ".", "OL"}, {"4", "7", "ERR"}, {".", "7", "7"}, {"0", "0", "OL"}, {"0", "5", "5"},
        {"4", "0", "4"},
    };
    int numero = 900000;
    // The numbers run from 900001 to 900007 in table order, and the loop at the end pairs row i
    // with casos[i].
    for (const TCaso& c : casos)
        Movimiento(++numero, c.Sub1, c.Sub2);
    // The same day at both ends still finds the rows, as the query includes both limits.
    Fechas("15/06/2025", "15/06/2025");
    Frm().ZSDBQbe1->click();
    ASSERT_TRUE(Qry()->Active());
    // Fatal on purpose: with more rows than cases the loop below would read past the end of casos.
    ASSERT_EQ(Qry()->RecordCount(), int(std::size(casos)));
    EXPECT_EQ(Frm().LblNroRegistros->text(), QString("Nro. Registros: %1").arg(std::size(casos)));
    int i = 0;
    for (Qry()->First(); !Qry()->Eof(); Qry()->Next(), ++i)
        EXPECT_EQ(Trim(Qry()->FieldByName("TIP_CUEN")->AsString()), casos[i].Tipo) << i;
}

TEST_F(DataModuleTest, TheMovementsQueryCarriesItsStatementLineByLine)
{
    EXPECT_EQ(Qry()->ProviderName(), "DtsPNmIcCrv");
    // The whole text is compared, with the CR LF that ends each line, the last one too, so a
    // change in spacing or line breaks also fails here.
    EXPECT_EQ(Qry()->CommandText(),
              "SELECT TIP_CONT, FEC_PROC, CCO_RELA, OBS_ERVA,\r\n"
              "COD_CUEN, COD_CLAV, COD_TERC, VAL_TRAN,\r\n"
              "CASE WHEN SUB_CUE2<>'.' AND SUB_CUE2<>'0' AND SUB_CUE1<>'.' AND SUB_CUE1<>'0' THEN 'ERR'\r\n"
              "WHEN SUB_CUE1<>'.' AND SUB_CUE1<>'0' THEN SUB_CUE1\r\n"
              "WHEN SUB_CUE2<>'.' AND SUB_CUE2<>'0' THEN SUB_CUE2\r\n"
              "ELSE 'OL' END TIP_CUEN\r\n"
              "FROM NM_NCMOV\r\n"
              "WHERE (FEC_PROC >= :P_FEC_INIC) AND\r\n"
              "(FEC_PROC <= :P_FEC_FINA)\r\n");
}

TEST_F(DataModuleTest, FieldsKeepTheirOrderLabelsAndTheCurrencyDisplay)
{
    Fechas("01/01/2024", "31/01/2024");
    Frm().ZSDBQbe1->click();
    ASSERT_TRUE(Qry()->Active());
    // This count rests on the movements the test database holds for January 2024; adding rows in
    // that month changes it.
    EXPECT_EQ(Frm().LblNroRegistros->text(), "Nro. Registros: 280");
    // Both lists run in parallel, in the order of the SELECT, with the computed TIP_CUEN last.
    const QStringList nombres{"TIP_CONT", "FEC_PROC", "CCO_RELA", "OBS_ERVA", "COD_CUEN",
                              "COD_CLAV", "COD_TERC", "VAL_TRAN", "TIP_CUEN"};
    const QStringList etiquetas{"Tipo Contabilización", "Fecha de Proceso", "Centro de costos", "Observaciones",
                                "Cuenta", "Clave", "Tercero", "Valor", "Tipo Cuenta"};
    ASSERT_EQ(Qry()->FieldCount(), 9);
    for (int i = 0; i < 9; ++i) {
        // Upper case on the field's side, so the case in which the names arrive does not matter.
        EXPECT_EQ(Qry()->Fields()[i]->FieldName().toUpper(), nombres[i]);
        EXPECT_EQ(Qry()->Fields()[i]->DisplayLabel(), etiquetas[i]);
    }
    EXPECT_TRUE(Qry()->FieldByName("VAL_TRAN")->Currency());
    EXPECT_EQ(Qry()->FieldByName("VAL_TRAN")->DisplayText(), CurrToStrF(Qry()->FieldByName("VAL_TRAN")->AsFloat()));

    Qry()->Close();
    // Closing the query must also bring the label back to zero, not leave the last count.
    EXPECT_EQ(Frm().LblNroRegistros->text(), "Nro. Registros: 0");
    // A range without movements.
    Fechas("01/01/2023", "31/01/2023");
    Frm().ZSDBQbe1->click();
    EXPECT_EQ(Frm().LblNroRegistros->text(), "Nro. Registros: 0");
}

TEST_F(DataModuleTest, RepProcErrorStoresTrimmedMessagesAndTellsOnlyAVisibleWindowOfErrors)
{
    TFrmInfoP50 ventana;
    TClientDataSet* cds = Dtm().cdsProcErrors;
    ASSERT_TRUE(cds->Active());
    EXPECT_EQ(cds->RecordCount(), 0);

    struct TCaso {
        const char* Nombre;
        int Reg;
        QString Msg;
        bool Error;
        bool Ventana, Visible;
        QString Guardado, EnVentana; // EnVentana null: the window is not told
    };
    const QString largo = QString(3000, u'x');
    // The stored text is trimmed at both ends and cut at 2048 characters, while the window gets
    // the message as it came: " tres \n" from file 3 is stored as "tres" but shown as "3 -  tres
    // \n", with two spaces after the dash.
    const TCaso casos[] = {
        {"no window", 1, "  uno\r\n", true, false, false, "uno", {}},
        {"hidden window", 2, "\tdos", true, true, false, "dos", {}},
        {"visible window, an error", 3, " tres \n", true, true, true, "tres", "3 -  tres \n"},
        {"visible window, not an error", 1, "cuatro", false, true, true, "cuatro", {}},
        {"a long message is cut", 2, largo, false, false, false, largo.left(2048), {}},
    };
    int n = 0;
    for (const TCaso& c : casos) {
        SCOPED_TRACE(c.Nombre);
        ventana.setVisible(c.Visible);
        // A known text, so that a label left alone can be told from one written again.
        ventana.LUltimoError->setText("sin cambio");
        Dtm().frmInformacion = c.Ventana ? &ventana : nullptr;
        Dtm().RepProcError(c.Reg, c.Msg, c.Error);
        // The data set is not emptied between cases: each call adds one row.
        ASSERT_EQ(cds->RecordCount(), ++n);
        // Locate also moves to the row found, so the next check reads the file number of this
        // message. The stored messages all differ, so there is one match.
        ASSERT_TRUE(cds->Locate("MSG_ERRO", c.Guardado));
        EXPECT_EQ(cds->FieldByName("REG_ERRO")->AsInteger(), c.Reg);
        // isNull, not isEmpty: a case without a window text leaves the member null.
        if (c.EnVentana.isNull())
            EXPECT_EQ(ventana.LUltimoError->text(), "sin cambio");
        else
            EXPECT_TRUE(ventana.LUltimoError->text().endsWith(c.EnVentana)) << ventana.LUltimoError->text().toStdString();
    }
    // Ordered by file number.
    QList<int> orden;
    for (cds->First(); !cds->Eof(); cds->Next())
        orden << cds->FieldByName("REG_ERRO")->AsInteger();
    // Added as 1, 2, 3, 1, 2 and read back sorted.
    EXPECT_EQ(orden, (QList<int>{1, 1, 2, 2, 3}));
    // ventana is local to this test, so the module must not keep its address after it ends.
    Dtm().frmInformacion = nullptr;
}

TEST_F(DataModuleTest, ReportVariablesAreNamedInAnyCase)
{
    // The global differs in spelling from the report variable, gStCodUsua, that gives its value.
    gStCodiUsua = "DEMO";
    struct TCaso {
        QString Nombre, Valor;
    };
    const TCaso casos[] = {
        {"gStCodUsua", "DEMO"}, {"GSTCODUSUA", "DEMO"}, {"gstdateformat", "dd/mm/yyyy"},
        {"gStDateFormat", "dd/mm/yyyy"}, {"CanRegRecha", "previo"}, {"otra", "previo"},
    };
    for (const TCaso& c : casos) {
        // A name that is not handled must leave the value as it was, which "previo" makes visible;
        // CanRegRecha is expected to do so too.
        Variant v = QStringLiteral("previo");
        Dtm().frxRepProcGetValue(c.Nombre, v);
        EXPECT_EQ(VarToStr(v), c.Valor) << c.Nombre.toStdString();
    }
}

} // namespace
