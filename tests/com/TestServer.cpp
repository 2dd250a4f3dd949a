/*
 * Gives the transport tests a server whose replies can be predicted from the arguments: the
 * constructor registers lambdas by name, and the test's calls run them. Whole and piecewise texts
 * both draw their characters from PatternUnit, so one can be compared with the other.
 * SharedTestGrpcServer registers the class before it starts listening, and later callers get that
 * same running server.
 */
#include "TestServer.h"

#include <algorithm>

#include "platform/SysUtils.h"
#include "platform/com/GrpcAutomationServer.h"
#include "platform/com/ServerRegistry.h"

#include <QThread>

TTestServer::TTestServer()
{
    RegisterMethod("Generic", [](QVector<Variant>& args) -> Variant {
        const Variant request = args.at(0);
        const QString command = request[0].ToString();
        if (command == "raise")
            throw Exception(request[1].ToString());
        if (command == "sleep") {
            // Announced before the sleep, so a listener knows the call is in progress. An empty
            // std::function would throw if called, hence the test.
            if (OnSleepStarted)
                OnSleepStarted();
            QThread::msleep(request[1].ToInt());
        }
        // "sleep" falls through to here, so it answers with its request, as does a command not
        // named above.
        if (command == "big")
            args[1] = VarArrayOf({QString(request[1].ToInt(), QChar('x'))});
        else
            args[1] = request;
        return int32_t(0);
    });
    RegisterMethod("Echo", [](QVector<Variant>& args) { return args.at(0); });
    RegisterMethod("Swap", [](QVector<Variant>& args) {
        std::swap(args[0], args[1]);
        return Variant();
    });
    RegisterMethod("Count", [this](QVector<Variant>&) { return int32_t(++FCount); });
    RegisterMethod("Take", [](QVector<Variant>& args) {
        // Halving clears the hash's top bit, so it fits a signed int64_t. It is taken before
        // args[0] is emptied.
        const auto hash = int64_t(qHash(args.at(0).RawString()) / 2);
        args[0] = Variant();
        return Variant(hash);
    });
    RegisterMethod("Make", [](QVector<Variant>& args) { return Variant(PatternText(args.at(0).ToInt())); });
    RegisterMethod("MakeLater", [](QVector<Variant>& args) {
        return TextSourceVariant(std::make_shared<TPatternSource>(args.at(0).ToInt()));
    });
    // (chars, made as sent, lead chars) -> 42, and args[1] := [lead text, the text, "fin"].
    RegisterMethod("MakeInReply", [](QVector<Variant>& args) {
        const int chars = args.at(0).ToInt();
        const Variant text = args.at(1).ToBool() ? TextSourceVariant(std::make_shared<TPatternSource>(chars))
                                                 : Variant(PatternText(chars));
        args[1] = VarArrayOf({QString(args.at(2).ToInt(), QChar('l')), text, QStringLiteral("fin")});
        return int32_t(42);
    });
}

namespace {

char16_t PatternUnit(qsizetype i)
{
    // 7919 is odd, so 65536 consecutive indexes give every 16-bit value once: 0 gives 13, 1 gives
    // 7932, and 9 wraps to 5748.
    return char16_t(ushort(i * 7919 + 13));
}

} // namespace

QString PatternText(qsizetype n)
{
    QString text(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        text[i] = QChar(PatternUnit(i));
    return text;
}

// Piece size follows the position: at 0 at most 1000 units, at 1000 at most 1223. At the end it
// returns 0.
qsizetype TPatternSource::Read(char16_t* to, qsizetype max)
{
    // Uneven pieces, as a text made on the way may give them.
    const qsizetype n = std::min({max, FLength - FRead, qsizetype(1000 + FRead % 777)});
    for (qsizetype i = 0; i < n; ++i)
        to[i] = PatternUnit(FRead + i);
    FRead += n;
    return n;
}

void RegisterTestServer()
{
    TServerRegistry::Instance().Register(TestServerName, TestServerClassId,
                                         [] { return std::make_shared<TTestServer>(); });
}

GrpcAutomationServer& SharedTestGrpcServer()
{
    // A local static is initialised once even if several threads arrive together.
    static GrpcAutomationServer* server = [] {
        RegisterTestServer();
        auto* s = new GrpcAutomationServer(); // lives until the program ends
        s->Start("127.0.0.1:0");
        return s;
    }();
    return *server;
}
