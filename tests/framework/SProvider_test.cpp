// Providers answering records requests: parameters in both wire forms,
// held data sets, handlers, command text and the dispatcher's lookup.
#include "framework/SProvider.h"
#include "support/FixedFormatSettings.h"
#include "support/RaisedText.h"

#include "platform/SysUtils.h"

#include <gtest/gtest.h>

namespace {

using SProviderTest = FixedFormatSettings;

TEST_F(SProviderTest, ParamsFromEitherWireForm)
{
    // names and types run in parallel, one entry for each expected parameter. Only the length of
    // names is asserted, so a new case must give types the same length.
    struct TCase {
        const char* name;
        Variant wire;
        QStringList names;
        QList<TVarType> types;
    };
    // The pairs form is an array of two-element arrays, name and value. The packed form starts
    // with the marker, then has the names joined by semicolons and then the values in the same
    // order. Names without a value are dropped: "A;B" with the single value 1 gives only A. Null
    // and unassigned values stay apart, as varNull and varEmpty.
    const TCase cases[] = {
        {"unassigned", Variant(), {}, {}},
        {"null", Null(), {}, {}},
        {"empty array", VarArrayCreate(0, -1), {}, {}},
        {"pairs", VarArrayOf({VarArrayOf({"PSM_COD_EMPR", int16_t(3)}), VarArrayOf({"PST_COD_PROG", Null()})}),
         {"PSM_COD_EMPR", "PST_COD_PROG"}, {varSmallint, varNull}},
        {"packed list", VarArrayOf({"<%PARAMETROS%>", "A;B;C", Variant::FromDate(45000), "x", Variant()}),
         {"A", "B", "C"}, {varDate, varOleStr, varEmpty}},
        {"packed list shorter than its names", VarArrayOf({"<%PARAMETROS%>", "A;B", int32_t(1)}), {"A"}, {varInteger}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TParams p = SProviders::ParamsFromVariant(c.wire);
        // Asserted, not just expected, because the loop uses the count to index names and types.
        ASSERT_EQ(p.Count(), c.names.size());
        for (int i = 0; i < p.Count(); ++i) {
            EXPECT_EQ(p[i]->Name(), c.names[i]);
            EXPECT_EQ(VarType(p[i]->Value()), c.types[i]);
        }
    }
}

TEST_F(SProviderTest, MalformedParamsRaise)
{
    // In order: a plain string, a pair without its value, an array that has neither the marker nor
    // pairs inside, a name that is a number, and a name made of blanks. Only the start of the
    // message is compared.
    const Variant cases[] = {
        Variant("A=1"),
        VarArrayOf({VarArrayOf({"A"})}),
        VarArrayOf({"A", int32_t(1)}),
        VarArrayOf({VarArrayOf({int32_t(1), int32_t(2)})}),
        VarArrayOf({VarArrayOf({"  ", int32_t(2)})}),
    };
    for (const Variant& v : cases)
        EXPECT_TRUE(RaisedText([&] { SProviders::ParamsFromVariant(v); }).startsWith("Parámetros del proveedor no válidos"))
            << VarDebugText(v).toStdString();
}

TEST_F(SProviderTest, ParamsRoundTripKeepingTypes)
{
    TParams sent;
    sent.CreateParam(ftSmallint, "PSM_COD_EMPR", ptInput)->SetAsSmallInt(7);
    sent.CreateParam(ftDateTime, "P_FEC_INIC", ptInput)->SetAsDateTime(45000.5);
    // Gets no value, so the round trip also covers a parameter that was never set.
    sent.CreateParam(ftString, "PST_COD_USUA", ptInput);
    const TParams got = SProviders::ParamsFromVariant(SProviders::ParamsToVariant(sent));
    ASSERT_EQ(got.Count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i]->Name(), sent[i]->Name());
        EXPECT_EQ(VarType(got[i]->Value()), VarType(sent[i]->Value()));
        EXPECT_EQ(VarToStr(got[i]->Value()), VarToStr(sent[i]->Value()));
    }
    // An empty list travels as an unassigned Variant, which ParamsFromVariant reads back as no
    // parameters.
    EXPECT_TRUE(SProviders::ParamsToVariant(TParams()).IsEmpty());
}

TEST_F(SProviderTest, HeldDataSetIsSentAsItStands)
{
    // Declared before the provider, which is given a pointer to it, and so destroyed after it.
    TClientDataSet held;
    held.FieldDefs().Add("COD", ftInteger);
    held.CreateDataSet();
    held.Append();
    held.FieldByName("COD")->SetAsInteger(41);
    held.Post();
    SProvider provider(nullptr, "DtsPFijo");
    provider.SetDataSet(&held);
    SRecordsRequest request;
    // X matches nothing in the held data; the row must arrive all the same.
    request.Params = SProviders::ParamsFromVariant(VarArrayOf({VarArrayOf({"X", int32_t(1)})}));

    TClientDataSet received;
    received.SetXMLData(provider.GetRecords(request));
    ASSERT_EQ(received.RecordCount(), 1);
    EXPECT_EQ(received.FieldByName("COD")->AsInteger(), 41);
    // Sending the rows must not close the data set, which belongs to the caller.
    EXPECT_TRUE(held.Active());
}

TEST_F(SProviderTest, CommandTextOnlyWhereAllowed)
{
    SProvider provider(nullptr, "DtsPTemporal");
    QString seen;
    // Records the text only when it runs. That seen is still empty after the refusal shows that
    // the provider checks the command text before it calls the handler.
    provider.OnGetRecords = [&seen](const SRecordsRequest& r, TClientDataSet& result) {
        seen = r.CommandText;
        result.FieldDefs().Add("N", ftInteger);
        result.CreateDataSet();
    };
    SRecordsRequest request;
    request.CommandText = "select * from gn_paise";
    EXPECT_EQ(RaisedText([&] { provider.GetRecords(request); }), "El proveedor DtsPTemporal no admite texto de comando");
    EXPECT_TRUE(seen.isEmpty());
    provider.SetAllowCommandText(true);
    EXPECT_TRUE(provider.GetRecords(request).contains("DATAPACKET"));
    EXPECT_EQ(seen, request.CommandText);
}

TEST_F(SProviderTest, ProvidersWithoutDataRaise)
{
    SProvider none(nullptr, "DtsPNada");
    EXPECT_EQ(RaisedText([&] { none.GetRecords({}); }), "El proveedor DtsPNada no tiene conjunto de datos");
    SProvider idle(nullptr, "DtsPOcioso");
    // Runs but never creates the result, which gives another error than having neither handler nor
    // data set.
    idle.OnGetRecords = [](const SRecordsRequest&, TClientDataSet&) {};
    EXPECT_EQ(RaisedText([&] { idle.GetRecords({}); }), "El proveedor DtsPOcioso no produjo datos");
}

TEST_F(SProviderTest, DispatcherFindsProvidersByNameAndFillsTheRequest)
{
    SRecordsRequest seen;
    SProvider a(nullptr, "DtsPGnRgpro");
    a.OnGetRecords = [&seen](const SRecordsRequest& r, TClientDataSet& result) {
        // Copies the whole request, so that it can be examined after the call has returned.
        seen = r;
        result.FieldDefs().Add("N", ftInteger);
        result.CreateDataSet();
    };
    SProviders providers;
    providers.Add(&a);
    // The lookup ignores case; an unknown name gives a null pointer here, while AS_GetRecords
    // raises for it.
    EXPECT_EQ(providers.Find("dtspgnrgpro"), &a);
    EXPECT_EQ(providers.Find("DtsPOtro"), nullptr);

    // The request comes as values by position: the provider's name first, the parameters second,
    // Empresa fourth and CamposAuditoria fifth.
    QVector<Variant> full{"DTSPGNRGPRO", VarArrayOf({VarArrayOf({"PIN_RMT_IPRO", int32_t(12)})}), "", int16_t(4),
                          true};
    EXPECT_TRUE(providers.AS_GetRecords(full).ToString().contains("DATAPACKET"));
    EXPECT_EQ(seen.Empresa, 4);
    EXPECT_TRUE(seen.CamposAuditoria);
    ASSERT_EQ(seen.Params.Count(), 1);
    EXPECT_EQ(seen.Params[0]->AsInteger(), 12);

    // The values after the name may be left out. seen still holds 4, true and one parameter from
    // the call before, so the checks below prove that the defaults really arrive.
    QVector<Variant> nameOnly{"DtsPGnRgpro"};
    providers.AS_GetRecords(nameOnly);
    EXPECT_EQ(seen.Empresa, 0);
    EXPECT_FALSE(seen.CamposAuditoria);
    EXPECT_EQ(seen.Params.Count(), 0);

    QVector<Variant> unknown{"DtsPOtro"};
    // The message quotes the name as the caller wrote it.
    EXPECT_EQ(RaisedText([&] { providers.AS_GetRecords(unknown); }), "Proveedor no encontrado: \"DtsPOtro\"");
}

} // namespace
