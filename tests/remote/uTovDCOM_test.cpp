// The remote function client against a scripted server, the same cases over
// the in-process and the gRPC transport; and the marker operations.
#include "remote/uTovDCOM.h"
#include "support/ClosedPort.h"
#include "support/FixedFormatSettings.h"
#include "support/RemoteTestServer.h"

#include "platform/SysUtils.h"
#include "platform/com/ComThread.h"
#include "platform/com/GrpcAutomationServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace remotetest;

namespace {

// Common start of the text a failed call leaves, whichever transport carried it; the quoted
// function name follows.
const QString Prefijo = QStringLiteral("Error al llamar la función remota ");

// Builds the whole failure text. The name must arrive already quoted, with inner apostrophes
// doubled, since nothing is escaped here: "Cierre d'año" is passed as 'Cierre d''año'.
QString FalloEsperado(const QString& nombreCitado, const QString& mensaje)
{
    return Prefijo + nombreCitado + QStringLiteral("\r\nError: [AppServer.Generic].") + mensaje;
}

// Lets TovDevLog produce the XML, so the tests carry a well-formed error list without fixing its
// layout themselves.
QString ErroresXML(const QString& mensaje)
{
    TovDevLog log;
    log.AddError(mensaje, "CLAVE");
    return log.GetXMLErrors();
}

// ---------------------------------------------------------------- over both transports

class RemoteFunctionTest : public FixedFormatSettings, public ::testing::WithParamInterface<TTransporte> {
protected:
    // COM is initialised before the connection is configured for the transport under test.
    // Clearing the script means a test that sets none gets the server's default behaviour and not
    // the answer of an earlier test.
    void SetUp() override
    {
        FixedFormatSettings::SetUp();
        CoInitialize();
        Configurar(connection, GetParam());
        SetScript(nullptr);
    }
    // Undoes the set-up in reverse: the connection closes while COM is still initialised on this
    // thread, and the base fixture goes last. Clearing the script first drops closures that refer
    // to locals of the finished test body.
    void TearDown() override
    {
        SetScript(nullptr);
        connection.Close();
        CoUninitialize();
        FixedFormatSettings::TearDown();
    }

    // Declared before the client, which keeps its address; members are destroyed in reverse order,
    // so the connection outlives the client.
    SDCOMConnection connection;
    TovDCOMClient client{nullptr, &connection};
};

// Element 0 of the request is the function name and the input elements follow from index 1,
// keeping their kinds. Input that is not an array adds nothing: the integer 7 is sent as just
// {"F"}, the same as an unassigned or an empty one.
TEST_P(RemoteFunctionTest, RequestIsTheNameFollowedByTheInputElements)
{
    struct TCase {
        const char* name;
        Variant input;
        Variant expected;
    };
    const TCase cases[] = {
        {"unassigned", Variant(), VarArrayOf({"F"})},
        {"not an array", Variant(int32_t(7)), VarArrayOf({"F"})},
        {"empty array", VarArrayCreate(0, -1), VarArrayOf({"F"})},
        {"typed elements",
         VarArrayOf({int32_t(1), Variant::FromDate(45000.5), QStringLiteral("ñ"), Null(), true}),
         VarArrayOf({"F", int32_t(1), Variant::FromDate(45000.5), QStringLiteral("ñ"), Null(), true})},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Variant out;
        QString error;
        ASSERT_EQ(client.ExecRemoteFunction("F", c.input, out, error), 0) << error.toStdString();
        const Variant sent = LastRequest();
        // Asserted, not expected, because the loop below indexes both arrays from 0 up to the same
        // count.
        ASSERT_EQ(sent.ArrayLowBound(), 0);
        ASSERT_EQ(sent.ArrayCount(), c.expected.ArrayCount());
        for (int i = 0; i < sent.ArrayCount(); ++i) {
            // The kind is compared besides the text, since the integer 1 and the string "1" would
            // read alike through VarToStr.
            EXPECT_EQ(VarType(sent[i]), VarType(c.expected[i])) << i;
            EXPECT_EQ(VarToStr(sent[i]), VarToStr(c.expected[i])) << i;
        }
        // The client remembers the input as the caller gave it, without the name in front. Two
        // empty values are accepted by a test of their own, so the row does not depend on how ==
        // treats them.
        EXPECT_TRUE(client.vDataIn == c.input || (c.input.IsEmpty() && client.vDataIn.IsEmpty()));
    }
}

// The first reply element becomes the error text and the rest move down one place: {"", "a", 2}
// gives an empty text and the data {"a", "2"}. The server's number is returned unchanged, so a 7
// comes with both its text and its data.
TEST_P(RemoteFunctionTest, ReplyBecomesErrorTextAndData)
{
    struct TCase {
        const char* name;
        int32_t serverResult;
        Variant reply;
        int32_t result;
        QString error;
        QStringList data;
    };
    const TCase cases[] = {
        {"only the error text", 0, VarArrayOf({"aviso"}), 0, "aviso", {}},
        {"empty reply", 0, VarArrayCreate(0, -1), 0, "", {}},
        {"data after an empty text", 0, VarArrayOf({"", "a", int32_t(2)}), 0, "", {"a", "2"}},
        {"server's verdict passes through", 7, VarArrayOf({"Período cerrado", "x"}), 7, "Período cerrado", {"x"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The row is captured by reference; it belongs to the table above, which outlives every
        // call made in this loop.
        SetScript([&c](const Variant&, Variant& reply) {
            reply = c.reply;
            return c.serverResult;
        });
        Variant out;
        QString error;
        EXPECT_EQ(client.ExecRemoteFunction("F", Variant(), out, error), c.result);
        EXPECT_EQ(error, c.error);
        // Even a reply without data must yield an array, so callers can ask for its count without
        // testing the kind first.
        ASSERT_TRUE(VarIsArray(out));
        EXPECT_EQ(out.ArrayLowBound(), 0);
        ASSERT_EQ(out.ArrayCount(), c.data.size());
        for (int i = 0; i < c.data.size(); ++i)
            EXPECT_EQ(VarToStr(out[i]), c.data[i]);
    }
}

// Of the eight reply elements, the first is the error text and the two marked ones go to the log,
// which leaves five data elements. The parameter marker is not taken out: it stays as data element
// 0, so "dos" is found at 3 and the trailing empty value at 4.
TEST_P(RemoteFunctionTest, LogAndErrorMarkersAreTakenOutOfTheData)
{
    const QString xml = ErroresXML("Cuenta sin tercero");
    SetScript([xml](const Variant&, Variant& reply) {
        reply = VarArrayOf({"", TovParametros::MarcaParametros, "A;B", int32_t(1), "dos", Variant(),
                            "<%TEXTOLOG%>línea del servidor", "<%XMLERRORS%>" + xml});
        return int32_t(0);
    });
    for (const bool debug : {true, false}) {
        SCOPED_TRACE(debug ? "debug" : "no debug");
        // Log and errors are emptied on each round; otherwise the lines gathered with debug on
        // would still be there when the second round expects none.
        client.ovLog->ClearLog()->ClearErrors()->SetDebugMode(debug);
        EXPECT_EQ(client.setDataIn(Variant())->ExecRemoteFunction("Procesar"), 0);
        ASSERT_EQ(client.vDataOut.ArrayCount(), 5);
        EXPECT_EQ(VarToStr(client.vDataOut[0]), TovParametros::MarcaParametros);
        EXPECT_EQ(VarToStr(client.vDataOut[3]), "dos");
        EXPECT_TRUE(client.vDataOut[4].IsEmpty());
        EXPECT_EQ(client.ovLog->GetLog().contains("línea del servidor"), debug);
        EXPECT_EQ(client.ovLog->GetLog().contains("Ejecutando función Remota: Procesar"), debug);
        // Errors are gathered whatever the mode.
        EXPECT_TRUE(client.ovLog->HayErrores());
        EXPECT_TRUE(client.ovLog->GetXMLErrors().contains("Cuenta sin tercero"));
    }
}

// Parameters held by the client are packed behind the name: marker, names joined by semicolons,
// one value per name and a closing empty element. Two parameters therefore make 1 + 1 + 1 + 2 + 1
// = 6 elements, and the date must arrive as a date and not as a plain number.
TEST_P(RemoteFunctionTest, OwnParametersTravelPacked)
{
    client.Init()->ovParams->SetParam("gDtFecInic", Variant::FromDate(45292))->SetParam("gInSesionID", int32_t(9));
    EXPECT_EQ(client.ExecRemoteFunction("&SolicitarCancelacion"), 0);
    const Variant sent = LastRequest();
    ASSERT_EQ(sent.ArrayCount(), 6);
    EXPECT_EQ(VarToStr(sent[0]), "&SolicitarCancelacion");
    EXPECT_EQ(VarToStr(sent[1]), TovParametros::MarcaParametros);
    EXPECT_EQ(VarToStr(sent[2]), "gDtFecInic;gInSesionID");
    EXPECT_EQ(VarType(sent[3]), varDate);
    EXPECT_EQ(VarType(sent[4]), varInteger);
    EXPECT_TRUE(sent[5].IsEmpty());
}

// An exception raised in the server function does not reach the caller as an exception; it comes
// back as result 1 with the message behind the common prefix.
TEST_P(RemoteFunctionTest, FailuresBecomeResultOneWithTheirText)
{
    SetScript([](const Variant&, Variant& reply) -> int32_t {
        // The reply is filled before the throw, to show that a half-built answer is dropped.
        reply = VarArrayOf({"parcial"});
        throw Exception("División por cero");
    });
    // Both outputs start with old contents, so the checks prove that a failed call overwrites
    // them.
    Variant out = int32_t(5);
    QString error = "viejo";
    EXPECT_EQ(client.ExecRemoteFunction("Cierre d'año", Variant(), out, error), 1);
    EXPECT_EQ(error, FalloEsperado("'Cierre d''año'", "División por cero"));
    EXPECT_EQ(out.ArrayCount(), 0); // nothing of the failed reply

    // The own-data form keeps the text in StError; getValueFrom gives the default.
    EXPECT_EQ(client.Init()->ExecRemoteFunction("Procesar"), 1);
    EXPECT_EQ(client.StError(), FalloEsperado("'Procesar'", "División por cero"));
    // Index 0 would be a valid position in a good reply; the default comes back here because the
    // call itself failed.
    EXPECT_EQ(VarToStr(client.getValueFrom("Procesar", "def", 0)), "def");
}

// The index counts data elements, after the error text has been taken off: in {"", "a", "b", "c"}
// index 1 is "b". Positions 5 and -1 lie outside and give the default.
TEST_P(RemoteFunctionTest, GetValueFromReadsOneDataElement)
{
    SetScript([](const Variant&, Variant& reply) {
        reply = VarArrayOf({"", "a", "b", "c"});
        return int32_t(0);
    });
    EXPECT_EQ(VarToStr(client.getValueFrom("F", "def", 1)), "b");
    EXPECT_EQ(VarToStr(client.getValueFrom("F", "def", 5)), "def");
    EXPECT_EQ(VarToStr(client.getValueFrom("F", "def", -1)), "def");
    // A result other than 0 also gives the default, although this reply does have an element "a"
    // at index 0.
    SetScript([](const Variant&, Variant& reply) {
        reply = VarArrayOf({"no", "a"});
        return int32_t(3);
    });
    EXPECT_EQ(VarToStr(client.getValueFrom("F", "def", 0)), "def");
}

// A server that cannot be reached has to look like any other failed call: result 1 and the
// prefixed text. Over gRPC the address is a closed port; in process, the server name is one that
// is not registered.
TEST_P(RemoteFunctionTest, UnreachableServerGivesOneAndTheText)
{
    SDCOMConnection nowhere;
    nowhere.SetProtocolo(SDCOMConnection::ProtocoloDCOM);
    const TClosedPort closed;
    if (GetParam() == TTransporte::Grpc) {
        nowhere.SetServerName(RemoteTestServerName);
        nowhere.SetComputerName(closed.Address());
    } else {
        nowhere.SetServerName("ZTest.NoRegistrado");
    }
    TovDCOMClient lost(nullptr, &nowhere);
    Variant out;
    QString error;
    EXPECT_EQ(lost.ExecRemoteFunction("&Ping", VarArrayOf({"x"}), out, error), 1);
    EXPECT_TRUE(error.startsWith(Prefijo + "'&Ping'\r\nError: [AppServer.Generic].")) << error.toStdString();
    // The reason after the prefix differs between transports, so the test asks only that there is
    // one.
    EXPECT_GT(error.size(), (Prefijo + "'&Ping'\r\nError: [AppServer.Generic].").size());

    // A client without a connection reports the same kind of failure through StError instead of
    // raising.
    TovDCOMClient unattached(nullptr, nullptr);
    EXPECT_EQ(unattached.ExecRemoteFunction("&Ping"), 1);
    EXPECT_TRUE(unattached.StError().startsWith(Prefijo + "'&Ping'\r\nError: [AppServer.Generic]."));
}

// Stops the server while a call is held inside its function and expects the client to return with
// a failure. The client call and the stop run on threads of their own, so this thread can time the
// call and still let the function go.
TEST_P(RemoteFunctionTest, ServerStoppedDuringACallEndsTheCall)
{
    if (GetParam() == TTransporte::EnProceso)
        GTEST_SKIP() << "an in-process server lives as long as its connection";
    GrpcAutomationServer own;
    const int port = own.Start("127.0.0.1:0");
    SDCOMConnection conn;
    conn.SetProtocolo(SDCOMConnection::ProtocoloDCOM);
    conn.SetServerName(RemoteTestServerName);
    conn.SetComputerName(QStringLiteral("127.0.0.1:%1").arg(port));

    // The first promise tells that the call has reached the server function, the second lets that
    // function finish. The shared future can be copied into the script's closure, which a plain
    // future cannot.
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    SetScript([&entered, released](const Variant&, Variant& reply) {
        // A promise can be set only once, so this script serves a single call.
        entered.set_value();
        released.wait();
        reply = VarArrayOf({""});
        return int32_t(0);
    });
    auto call = std::async(std::launch::async, [&conn] {
        // COM is initialised per thread, and this call runs on a new one. Being declared first,
        // the initialiser is destroyed last, after the client that needs it.
        TComInitializer com;
        TovDCOMClient c(nullptr, &conn);
        Variant out;
        QString error;
        const int32_t r = c.ExecRemoteFunction("Procesar", Variant(), out, error);
        return std::make_pair(r, error);
    });
    // Without this wait the stop could come before the call has arrived, and the test would show a
    // refused connection instead of an interrupted call.
    entered.get_future().wait();
    auto stop = std::async(std::launch::async, [&own] { own.Stop(); });
    // Far beyond the server's shutdown grace; reaching it means the call hangs.
    const auto status = call.wait_for(std::chrono::seconds(60));
    // Released only after the status was taken, so a call that ended because the function returned
    // cannot pass. It must also precede the assertion: that may leave the test, and the futures of
    // std::async wait in their destructors for threads still held by the script.
    release.set_value();
    stop.wait();
    ASSERT_EQ(status, std::future_status::ready);
    const auto [result, error] = call.get();
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(error.startsWith(Prefijo + "'Procesar'\r\nError: [AppServer.Generic].")) << error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Transportes, RemoteFunctionTest,
                         ::testing::Values(TTransporte::EnProceso, TTransporte::Grpc),
                         [](const auto& info) { return TransporteName(info.param); });

// ---------------------------------------------------------------- marker elements

QStringList Textos(const Variant& v)
{
    QStringList t;
    for (int i = 0; i < v.ArrayCount(); ++i)
        t << VarToStr(v[i]);
    return t;
}

// The search keeps the last string element that contains the marker, at whatever position inside
// the text. The marker is upper-cased before comparing but the elements are not, so "<%regproc%>"
// finds "<%REGPROC%>1" and not the other way round. Elements that are not strings are passed over,
// and -1 means no match or no array.
TEST(MarcadoresTest, GetIndexParametroFindsTheLastMatchingString)
{
    struct TCase {
        const char* name;
        Variant array;
        QString marker;
        int expected;
    };
    const TCase cases[] = {
        {"not an array", Variant("<%REGPROC%>1"), "<%REGPROC%>", -1},
        {"empty array", VarArrayCreate(0, -1), "<%REGPROC%>", -1},
        {"absent", VarArrayOf({"a", int32_t(1)}), "<%REGPROC%>", -1},
        {"later one wins", VarArrayOf({"<%REGPROC%>1", "x", "<%REGPROC%>2"}), "<%REGPROC%>", 2},
        {"marker upper-cased", VarArrayOf({"<%REGPROC%>1", "x"}), "<%regproc%>", 0},
        {"element not upper-cased", VarArrayOf({"<%regproc%>1"}), "<%REGPROC%>", -1},
        {"only strings", VarArrayOf({"<%REGPROC%>", Variant(int32_t(3))}), "<%REGPROC%>", 0},
        {"contained, not leading", VarArrayOf({"x<%REGPROC%>"}), "<%REGPROC%>", 0},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TovDCOM::GetIndexParametro(c.marker, c.array), c.expected) << c.name;
}

// Returns the text of the matching element without its marker and with the ends trimmed, and
// closes the gap it leaves. An absent marker gives an empty text and an untouched array; a marker
// with nothing behind it gives the word NULL, which lets callers tell the two apart.
// "<%REGPROC%>1<%REGPROC%>2" yields "12", since every occurrence inside the element is removed.
TEST(MarcadoresTest, ExtraerParametroTakesTheValueAndRemovesTheElement)
{
    struct TCase {
        const char* name;
        Variant array;
        QString marker;
        QString value;
        QStringList rest;
    };
    const TCase cases[] = {
        {"absent leaves the array", VarArrayOf({"a", "b"}), "<%CANCELADO%>", "", {"a", "b"}},
        {"only element", VarArrayOf({"<%REGPROC%>250"}), "<%REGPROC%>", "250", {}},
        {"no value gives NULL", VarArrayOf({"a", "<%XMLERRORS%>"}), "<%XMLERRORS%>", "NULL", {"a"}},
        {"blanks and controls trimmed", VarArrayOf({"<%REGPROC%> \t150\r\n", "b"}), "<%REGPROC%>", "150", {"b"}},
        {"middle element, order kept", VarArrayOf({"a", "<%CANCELADO%>S", "c", "d"}), "<%CANCELADO%>", "S",
         {"a", "c", "d"}},
        {"every occurrence removed", VarArrayOf({"<%REGPROC%>1<%REGPROC%>2"}), "<%REGPROC%>", "12", {}},
        {"last of two", VarArrayOf({"<%REGPROC%>1", "<%REGPROC%>2"}), "<%REGPROC%>", "2", {"<%REGPROC%>1"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Works on a copy, because the extraction alters the array it is given and the table is
        // constant.
        Variant a = c.array;
        EXPECT_EQ(TovDCOM::ExtraerParametro(c.marker, a), c.value);
        ASSERT_TRUE(VarIsArray(a));
        EXPECT_EQ(a.ArrayLowBound(), 0);
        EXPECT_EQ(Textos(a), c.rest);
    }
}

// The marker is stored upper-cased and joined to the value as text, so 250 becomes one string
// element "<%REGPROC%>250" at the end. An unassigned value turns into an array of one.
TEST(MarcadoresTest, IncluirParametroAppendsMarkerAndValue)
{
    struct TCase {
        const char* name;
        Variant array;
        QStringList expected;
    };
    const TCase cases[] = {
        {"unassigned", Variant(), {"<%REGPROC%>250"}},
        {"empty array", VarArrayCreate(0, -1), {"<%REGPROC%>250"}},
        {"three elements", VarArrayOf({"a", "b", "c"}), {"a", "b", "c", "<%REGPROC%>250"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Variant a = c.array;
        TovDCOM::IncluirParametro("<%regproc%>", int32_t(250), a);
        EXPECT_EQ(Textos(a), c.expected);
        // Reads the element back, tying the two operations together: the number returns as text.
        EXPECT_EQ(TovDCOM::ExtraerParametro("<%REGPROC%>", a), "250");
    }
}

// getData accepts 0 to count - 1, here 0 to 2, and gives the default for other positions. It also
// gives it when the value is no array: "abc" at index 0 is not read as a character.
TEST(MarcadoresTest, GetDataAndContieneParams)
{
    const Variant data = VarArrayOf({"a", "b", "c"});
    EXPECT_EQ(VarToStr(TovDCOM::getData(data, 2, "d")), "c");
    for (const int index : {-1, 3, 5})
        EXPECT_EQ(VarToStr(TovDCOM::getData(data, index, "d")), "d") << index;
    EXPECT_EQ(VarToStr(TovDCOM::getData(Variant(), 0, "d")), "d");
    EXPECT_EQ(VarToStr(TovDCOM::getData(Variant("abc"), 0, "d")), "d");

    // The marker has to be in an array and match in case; as a bare string it does not count.
    EXPECT_TRUE(TovDCOM::ContieneParams(VarArrayOf({"<%PARAMETROS%>", "A", int32_t(1), Variant()})));
    EXPECT_FALSE(TovDCOM::ContieneParams(VarArrayOf({"<%parametros%>"})));
    EXPECT_FALSE(TovDCOM::ContieneParams(VarArrayCreate(0, -1)));
    EXPECT_FALSE(TovDCOM::ContieneParams(Variant("<%PARAMETROS%>")));
}

// After the reset the input and output are arrays of no elements, not unassigned values, and the
// parameter list object stays usable with a count of 0.
TEST(MarcadoresTest, InicializarEmptiesEverything)
{
    TovDCOM dcom;
    dcom.vDataIn = VarArrayOf({"a"});
    dcom.vDataOut = VarArrayOf({"b"});
    dcom.SetStError("e");
    dcom.SetJSONParams("{}");
    dcom.ovParams->SetParam("A", int32_t(1));
    dcom.Inicializar();
    EXPECT_TRUE(VarIsArray(dcom.vDataIn));
    EXPECT_EQ(dcom.vDataIn.ArrayCount(), 0);
    EXPECT_EQ(dcom.vDataOut.ArrayCount(), 0);
    EXPECT_TRUE(dcom.StError().isEmpty());
    EXPECT_TRUE(dcom.JSONParams().isEmpty());
    EXPECT_EQ(dcom.ovParams->Count(), 0);
}

// The two null arguments show that the log's side is fixed by the client class and needs no
// connection.
TEST(MarcadoresTest, ClientLogIsTheClientSide)
{
    TovDCOMClient client(nullptr, nullptr);
    EXPECT_EQ(client.ovLog->Entorno(), teCliente);
}

} // namespace
