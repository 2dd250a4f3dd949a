// Round trips of an empty call and transfer of a 100 MB result, in-process and
// over gRPC on the loopback, against copying the same bytes in memory.
#include "LoopbackBench.h"

#include "platform/com/ComThread.h"
#include "platform/com/Connection.h"

#include <cstring>
#include <vector>

namespace {

class TBenchServer : public TAutomationDispatcher {
public:
    TBenchServer()
    {
        RegisterMethod("Generic", [](QVector<Variant>&) { return Variant(int32_t(0)); });
        RegisterMethod("Big", [](QVector<Variant>&) { return Variant(BigText()); });
    }
};

const QString BenchClass = QStringLiteral("ZBench.Server");

void Call(benchmark::State& state, const QString& address, const char* method)
{
    RegisterBenchServer<TBenchServer>(BenchClass);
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
    Call(state, LoopbackGrpcAddress(), "Generic");
    state.SetItemsProcessed(state.iterations());
}

void BM_BigResultInProcess(benchmark::State& state)
{
    Call(state, QString(), "Big");
    state.SetBytesProcessed(state.iterations() * BigChars * 2);
}

void BM_BigResultGrpc(benchmark::State& state)
{
    Call(state, LoopbackGrpcAddress(), "Big");
    state.SetBytesProcessed(state.iterations() * BigChars * 2);
}

} // namespace

BENCHMARK(BM_EmptyGenericInProcess)->Threads(1)->Threads(20)->UseRealTime();
BENCHMARK(BM_EmptyGenericGrpc)->Threads(1)->Threads(20)->UseRealTime();
BENCHMARK(BM_BigResultInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BigResultGrpc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BigCopyInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
