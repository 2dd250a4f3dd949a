// Round trips of an empty call and transfer of a 100 MB result, in-process and
// over gRPC on the loopback, against copying the same bytes in memory.
#include "platform/com/ComThread.h"
#include "platform/com/Connection.h"
#include "platform/com/GrpcAutomationServer.h"
#include "platform/com/ServerRegistry.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr qsizetype BigChars = 50 * 1000 * 1000; // 100 MB of UTF-16

const QString& BigText()
{
    static const QString text(BigChars, QChar('x'));
    return text;
}

class TBenchServer : public TAutomationDispatcher {
public:
    TBenchServer()
    {
        RegisterMethod("Generic", [](QVector<Variant>&) { return Variant(int32_t(0)); });
        RegisterMethod("Big", [](QVector<Variant>&) { return Variant(BigText()); });
    }
};

const QString BenchClass = QStringLiteral("ZBench.Server");

QString GrpcAddress()
{
    static GrpcAutomationServer* server = [] {
        auto* s = new GrpcAutomationServer();
        s->Start("127.0.0.1:0");
        return s;
    }();
    return QStringLiteral("127.0.0.1:%1").arg(server->Port());
}

void RegisterBenchServer()
{
    static const bool registered = [] {
        TServerRegistry::Instance().Register(BenchClass, "", [] { return std::make_shared<TBenchServer>(); });
        return true;
    }();
    (void)registered;
}

void Call(benchmark::State& state, const QString& address, const char* method)
{
    RegisterBenchServer();
    TComInitializer com;
    TAutomationConnection connection;
    connection.Open(address, BenchClass);
    const AutomationObjectPtr server = connection.AppServer();
    for (auto _ : state) {
        QVector<Variant> args{Variant(), Variant()};
        benchmark::DoNotOptimize(server->Invoke(method, args));
    }
}

void BM_EmptyGenericInProcess(benchmark::State& state)
{
    Call(state, QString(), "Generic");
    state.SetItemsProcessed(state.iterations());
}

void BM_EmptyGenericGrpc(benchmark::State& state)
{
    Call(state, GrpcAddress(), "Generic");
    state.SetItemsProcessed(state.iterations());
}

void BM_BigResultInProcess(benchmark::State& state)
{
    Call(state, QString(), "Big");
    state.SetBytesProcessed(state.iterations() * BigChars * 2);
}

void BM_BigResultGrpc(benchmark::State& state)
{
    Call(state, GrpcAddress(), "Big");
    state.SetBytesProcessed(state.iterations() * BigChars * 2);
}

void BM_BigCopyInMemory(benchmark::State& state)
{
    const QString& source = BigText();
    for (auto _ : state) {
        QString copy(source.constData(), source.size()); // a real copy, not a shared reference
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(state.iterations() * BigChars * 2);
}

} // namespace

BENCHMARK(BM_EmptyGenericInProcess)->Threads(1)->Threads(20)->UseRealTime();
BENCHMARK(BM_EmptyGenericGrpc)->Threads(1)->Threads(20)->UseRealTime();
BENCHMARK(BM_BigResultInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BigResultGrpc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BigCopyInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
