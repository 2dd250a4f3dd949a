// Round trips of an empty remote function through the remote function client,
// in-process and over gRPC on the loopback, with 1 and 20 client threads each
// on its own connection; and a 100 MB text result against copying the same
// bytes in memory.
#include "framework/SDCOMConnection.h"
#include "remote/uTovDCOM.h"

#include "LoopbackBench.h"

#include "platform/com/ComThread.h"

namespace {

// Generic: "Grande" replies with the big text as data element 0; anything
// else with an empty error text.
class TBenchServer : public TAutomationDispatcher {
public:
    TBenchServer()
    {
        RegisterMethod("Generic", [](QVector<Variant>& args) {
            if (args.at(0)[0].ToString() == QLatin1String("Grande"))
                args[1] = VarArrayOf({QString(), BigText()});
            else
                args[1] = VarArrayOf({QString()});
            return Variant(int32_t(0));
        });
    }
};

const QString BenchClass = QStringLiteral("ZBench.RemoteServer");

void Run(benchmark::State& state, const QString& address, const QString& function)
{
    RegisterBenchServer<TBenchServer>(BenchClass);
    TComInitializer com;
    SDCOMConnection connection;
    connection.SetProtocolo(SDCOMConnection::ProtocoloDCOM);
    connection.SetServerName(BenchClass);
    connection.SetComputerName(address);
    connection.Open();
    TovDCOMClient client(nullptr, &connection);
    for (auto _ : state) {
        if (client.Init()->ExecRemoteFunction(function) != 0) {
            state.SkipWithError(client.StError().toStdString().c_str());
            break;
        }
        benchmark::DoNotOptimize(client.vDataOut);
    }
}

void BM_EmptyRemoteFunctionInProcess(benchmark::State& state)
{
    Run(state, QString(), "&Ping");
    state.SetItemsProcessed(state.iterations());
}

void BM_EmptyRemoteFunctionGrpc(benchmark::State& state)
{
    const QString address = LoopbackGrpcAddress();
    Run(state, address, "&Ping");
    state.SetItemsProcessed(state.iterations());
}

void BM_BigResultInProcess(benchmark::State& state)
{
    Run(state, QString(), "Grande");
    state.SetBytesProcessed(state.iterations() * BigChars * 2);
}

void BM_BigResultGrpc(benchmark::State& state)
{
    const QString address = LoopbackGrpcAddress();
    Run(state, address, "Grande");
    state.SetBytesProcessed(state.iterations() * BigChars * 2);
}

} // namespace

BENCHMARK(BM_EmptyRemoteFunctionInProcess)->Threads(1)->Threads(20)->UseRealTime();
BENCHMARK(BM_EmptyRemoteFunctionGrpc)->Threads(1)->Threads(20)->UseRealTime();
BENCHMARK(BM_BigResultInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BigResultGrpc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BigCopyInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
