// The same behaviour over both transports: values keep their kind and value,
// arguments come back by reference, server failures keep their text.
#include "ExactVariant.h"
#include "TestServer.h"

#include "platform/SysUtils.h"
#include "platform/com/ComThread.h"
#include "platform/com/Connection.h"
#include "platform/com/GrpcAutomationServer.h"
#include "support/RaisedText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace {

enum class TTransportKind { InProcess, Grpc };

// Runs each test once per transport. COM is initialised on the test's own thread, and the
// connections a test holds as locals are gone before TearDown uninitialises it.
class TransportTest : public ::testing::TestWithParam<TTransportKind> {
protected:
    void SetUp() override
    {
        // The format settings are global; fixing them keeps conversions between text and values
        // from depending on the machine's locale.
        FormatSettings = TFormatSettings::Invariant();
        CoInitialize();
        SharedTestGrpcServer(); // registers the test classes for both transports
    }
    void TearDown() override { CoUninitialize(); }

    // An empty address selects the in-process transport. For gRPC the port must be asked of the
    // running server, since it was started on port 0 and the system picked one.
    static QString Address()
    {
        return GetParam() == TTransportKind::Grpc ? QStringLiteral("127.0.0.1:%1").arg(SharedTestGrpcServer().Port())
                                                  : QString();
    }
    static std::unique_ptr<TAutomationConnection> Open()
    {
        auto connection = std::make_unique<TAutomationConnection>();
        connection->Open(Address(), TestServerName);
        return connection;
    }
};

// Covers what a flattening or rebasing transport would lose: a negative low bound, a low bound of
// 5, arrays inside arrays and an empty array that still has a low bound. Bounds are inclusive, so
// (-2, 0) holds three elements and (1, 0) none.
Variant NestedArray()
{
    Variant inner = VarArrayCreate(-2, 0);
    inner[-2] = int16_t(-7);
    inner[-1] = Variant::FromDate(45000.25);
    inner[0] = VarArrayOf({QStringLiteral("deep"), Null()});
    Variant outer = VarArrayCreate(5, 7);
    outer[5] = inner;
    outer[6] = VarArrayCreate(1, 0); // empty, low bound 1
    outer[7] = Variant::FromCurrencyRaw(-123456789);
    return outer;
}

// The element type belongs to the array, so it must come back as an integer array and not as one
// of variants. The unassigned middle element must keep whatever the array gave it at creation.
Variant TypedArray()
{
    Variant a = VarArrayCreate(3, 5, varInteger);
    a[3] = int32_t(1);
    a[5] = int32_t(-3); // a[4] left unassigned
    return a;
}

struct TValueCase {
    const char* Name;
    Variant Value;
};

// Four-byte UTF-8 sequences become surrogate pairs, so with the space this is five UTF-16 units.
const QString NonBmp = QString::fromUtf8("\xF0\x9F\x98\x80 \xF0\x90\x8D\x88");
// No high surrogate here is followed by a low one, so none of them form a pair. Passing the text
// through UTF-8 would replace them, which is the loss this value exposes.
const QString LoneSurrogates = QString(QChar(0xD800)) + "a" + QChar(0xDFFF) + QChar(0xDC00);
// The explicit length of 4 keeps both NULs; without it the text would end at the first one and be
// just "a".
const QString WithNuls = QString::fromUtf16(u"a\0b\0", 4);

TEST_P(TransportTest, EveryKindKeepsItsTypeAndValue)
{
    // Numbers sit at the edges of their types where they can, so a narrowing or a change of sign
    // on the way shows up. NaN is unequal to itself, so the comparison is left to SameVariant
    // instead of ==.
    const TValueCase cases[] = {
        {"empty", Variant()},
        {"null", Null()},
        {"int16", Variant(int16_t(-32768))},
        {"int32", Variant(int32_t(2147483647))},
        {"single", Variant(1.5f)},
        {"double", Variant(-0.1)},
        {"double NaN", Variant(std::numeric_limits<double>::quiet_NaN())},
        {"currency", Variant::FromCurrencyRaw(std::numeric_limits<int64_t>::min())},
        {"date", Variant::FromDate(36526.75)},
        {"string", Variant(QStringLiteral("Año ñandú €"))},
        {"empty string", Variant(QString())},
        {"non-BMP", Variant(NonBmp)},
        {"lone surrogates", Variant(LoneSurrogates)},
        {"NULs", Variant(WithNuls)},
        {"boolean", Variant(true)},
        {"int8", Variant(int8_t(-128))},
        {"uint8", Variant(uint8_t(255))},
        {"uint16", Variant(uint16_t(65535))},
        {"uint32", Variant(uint32_t(4294967295u))},
        {"int64", Variant(std::numeric_limits<int64_t>::min())},
        {"uint64", Variant(std::numeric_limits<uint64_t>::max())},
        {"error code", Variant::MakeError(int32_t(0x80020004))},
        {"nested arrays", NestedArray()},
        {"typed array", TypedArray()},
    };
    auto connection = Open();
    const AutomationObjectPtr server = connection->AppServer();
    for (const TValueCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QVector<Variant> args{c.Value};
        const Variant result = server->Invoke("Echo", args);
        EXPECT_TRUE(SameVariant(result, c.Value));
        // The argument travels back as well, so a transport could return the right result and
        // still spoil the caller's copy.
        EXPECT_TRUE(SameVariant(args.at(0), c.Value));
    }
}

TEST_P(TransportTest, ArgumentsComeBackAsTheServerLeftThem)
{
    auto connection = Open();
    const AutomationObjectPtr server = connection->AppServer();

    const Variant request = VarArrayOf({QStringLiteral("echo"), int32_t(42)});
    // The reply slot starts as an empty array and must come back as the two-element request, so
    // the old value has to be replaced whole.
    QVector<Variant> args{request, VarArrayCreate(0, -1)};
    const Variant result = server->Invoke("Generic", args);
    EXPECT_TRUE(SameVariant(result, Variant(int32_t(0))));
    EXPECT_TRUE(SameVariant(args.at(0), request));
    EXPECT_TRUE(SameVariant(args.at(1), request));

    QVector<Variant> pair{Variant(QStringLiteral("a")), Variant(int16_t(2))};
    // The two arguments differ in kind, which shows that the type moves along with the value.
    // Swap's own result is an unassigned variant.
    EXPECT_TRUE(SameVariant(server->Invoke("Swap", pair), Variant()));
    EXPECT_TRUE(SameVariant(pair.at(0), Variant(int16_t(2))));
    EXPECT_TRUE(SameVariant(pair.at(1), Variant(QStringLiteral("a"))));
}

TEST_P(TransportTest, FailuresRaiseExceptionWithTheServersText)
{
    auto connection = Open();
    const AutomationObjectPtr server = connection->AppServer();
    const QString text = QStringLiteral("No se encontró el período 2024-13 ñ");
    QVector<Variant> args{VarArrayOf({QStringLiteral("raise"), text}), Variant()};
    // Compared for equality, so a transport may not add its own words around the server's message;
    // the accented letters check its encoding.
    EXPECT_EQ(RaisedText([&] { server->Invoke("Generic", args); }), text);

    QVector<Variant> none;
    EXPECT_EQ(RaisedText([&] { server->Invoke("NoExiste", none); }), QStringLiteral("Método desconocido: NoExiste"));

    // An object reference cannot travel; refused before anything is sent.
    QVector<Variant> object{Variant(VariantObjectPtr(std::make_shared<TTestServer>()))};
    // The in-process transport must refuse too, although it could pass the pointer along, so that
    // code working with one transport works with the other.
    EXPECT_TRUE(RaisedText([&] { server->Invoke("Echo", object); }).startsWith("No se puede enviar"));

    // The session survives its failed calls.
    QVector<Variant> ok{Variant(int32_t(1))};
    EXPECT_TRUE(SameVariant(server->Invoke("Echo", ok), Variant(int32_t(1))));
}

TEST_P(TransportTest, ResultsFarBeyondDefaultMessageLimitsPass)
{
    constexpr int Chars = 20 * 1024 * 1024; // 40 MB on the wire, ten times gRPC's default
    auto connection = Open();
    QVector<Variant> args{VarArrayOf({QStringLiteral("big"), int32_t(Chars)}), Variant()};
    connection->AppServer()->Invoke("Generic", args);
    const QString text = args.at(1)[0].RawString();
    // The text comes back through the second argument, not the result. Size alone would miss
    // damaged stretches, so the characters are counted too.
    EXPECT_EQ(text.size(), Chars);
    EXPECT_EQ(text.count(QChar('x')), Chars);
}

// The counter lives in the server object, so two calls on the first connection give 2 and one on
// the second gives 1. A shared object would give 3 there.
TEST_P(TransportTest, EachConnectionHasItsOwnServerObject)
{
    auto first = Open();
    auto second = Open();
    QVector<Variant> none;
    first->AppServer()->Invoke("Count", none);
    EXPECT_TRUE(SameVariant(first->AppServer()->Invoke("Count", none), Variant(int32_t(2))));
    EXPECT_TRUE(SameVariant(second->AppServer()->Invoke("Count", none), Variant(int32_t(1))));
}

TEST_P(TransportTest, ClassIsFoundByClassIdAndUnknownClassIsRefused)
{
    TAutomationConnection connection;
    // The registered id has capital letters; the lower-case form must find the same class.
    connection.Open(Address(), TestServerClassId.toLower());
    EXPECT_TRUE(connection.Connected());

    TAutomationConnection unknown;
    EXPECT_TRUE(RaisedText([&] { unknown.Open(Address(), "ZTest.NoRegistrado"); })
                    .contains("no registrada: ZTest.NoRegistrado"));
    // A refused Open must leave the connection closed, not half open.
    EXPECT_FALSE(unknown.Connected());
}

// The server pointer is taken before Close and still held after it, so Close has to cut off
// references already handed out. Asking the closed connection for a new one raises at once, before
// any call.
TEST_P(TransportTest, ClosedConnectionRefusesCalls)
{
    auto connection = Open();
    const AutomationObjectPtr server = connection->AppServer();
    EXPECT_TRUE(connection->Connected());
    connection->Close();
    EXPECT_FALSE(connection->Connected());
    QVector<Variant> none;
    EXPECT_TRUE(RaisedText([&] { server->Invoke("Count", none); }).contains("cerrada"));
    EXPECT_EQ(RaisedText([&] { connection->AppServer(); }), QStringLiteral("No hay conexión con el servidor de aplicaciones"));
}

// Initialisation counts per thread, and SetUp did it only for the test's own. The new thread must
// be refused both when it opens a connection and when it borrows one opened elsewhere.
TEST_P(TransportTest, ThreadsThatHaveNotInitialisedAreRefused)
{
    auto connection = Open();
    const AutomationObjectPtr server = connection->AppServer();
    QString openText, invokeText;
    std::thread([&] {
        TAutomationConnection own;
        openText = RaisedText([&] { own.Open(Address(), TestServerName); });
        QVector<Variant> none;
        invokeText = RaisedText([&] { server->Invoke("Count", none); });
    }).join();
    // Checked after the join, when the thread has finished writing both texts.
    EXPECT_EQ(openText, QStringLiteral("CoInitialize has not been called"));
    EXPECT_EQ(invokeText, QStringLiteral("CoInitialize has not been called"));
}

// Each worker sends texts that name its thread and call, and expects its counter to equal its own
// call number. A reply delivered to the wrong session therefore shows as a foreign text or a wrong
// count.
TEST_P(TransportTest, TwentyThreadsEachOnItsOwnConnection)
{
    constexpr int Threads = 20;
    constexpr int Calls = 25;
    // Sized before the threads start, and each worker writes only its own slot, so no lock is
    // needed.
    std::vector<QString> failures(Threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([t, &failures] {
            // Declared before the connection so that it is destroyed after it.
            TComInitializer com;
            // An exception leaving a std::thread would end the whole program, so it is kept as
            // text and reported after the joins.
            try {
                TAutomationConnection connection;
                connection.Open(Address(), TestServerName);
                const AutomationObjectPtr server = connection.AppServer();
                for (int i = 1; i <= Calls; ++i) {
                    const QString mine = QStringLiteral("hilo %1 llamada %2").arg(t).arg(i);
                    QVector<Variant> args{VarArrayOf({QStringLiteral("echo"), mine}), Variant()};
                    server->Invoke("Generic", args);
                    QVector<Variant> none;
                    if (args.at(1)[1].ToString() != mine || server->Invoke("Count", none).ToInt() != i)
                        throw Exception("respuesta de otra sesión: " + args.at(1)[1].ToString());
                }
            } catch (const Exception& e) {
                failures[t] = e.Message();
            }
        });
    for (auto& w : workers)
        w.join();
    for (int t = 0; t < Threads; ++t)
        EXPECT_TRUE(failures[t].isEmpty()) << "thread " << t << ": " << failures[t].toStdString();
}

// The lambda gives the runs readable names, ending in /InProcess and /Grpc.
INSTANTIATE_TEST_SUITE_P(BothTransports, TransportTest,
                         ::testing::Values(TTransportKind::InProcess, TTransportKind::Grpc),
                         [](const auto& info) { return info.param == TTransportKind::Grpc ? "Grpc" : "InProcess"; });

} // namespace
