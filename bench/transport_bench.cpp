// Round trips of an empty call and transfer of a 100 MB result and argument,
// in-process and over gRPC on the loopback, each beside its raw anchor run in
// the same process: a bare gRPC service that moves the same bytes (one message,
// or a stream of 1 MiB chunks copied from and into a buffer), and copying them
// in memory. The ratios are printed after the table.
#include "LoopbackBench.h"
#include "RawEcho.grpc.pb.h"

#include "platform/com/ComThread.h"
#include "platform/com/Connection.h"

#include <grpcpp/grpcpp.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace {

// Answers the calls made by both the in-process and the gRPC benchmarks. "Generic" ignores its
// arguments and returns a constant, so its time is the cost of the call itself; "Big" loads the
// way back and "Take" the way in.
class TBenchServer : public TAutomationDispatcher {
public:
    TBenchServer()
    {
        RegisterMethod("Generic", [](QVector<Variant>&) { return Variant(int32_t(0)); });
        RegisterMethod("Big", [](QVector<Variant>&) { return Variant(BigText()); });
        // Takes the text and leaves nothing to send back.
        RegisterMethod("Take", [](QVector<Variant>& args) {
            // The length must be read before the next line empties the argument, because args is a
            // reference to the caller's vector and not a copy.
            const auto size = int32_t(args[0].RawString().size());
            args[0] = Variant();
            return Variant(size);
        });
    }
};

// ---------------------------------------------------------------- the raw anchor

constexpr size_t RawBytes = size_t(BigChars) * 2;
constexpr size_t RawChunkBytes = 1024 * 1024;

// Built once, on first use, and then shared read-only by the service's handlers and the upload
// client. Callers take slices by pointer, so offset plus length must stay within RawBytes.
const std::string& RawPayload()
{
    static const std::string payload(RawBytes, 'x');
    return payload;
}

// Serves the anchors from RawPayload. A request may ask for at most RawBytes, as the handlers read
// the payload directly, and a stream of a non-zero size also needs a non-zero chunk_bytes, or its
// loop would not advance.
class TRawEcho final : public zentar::bench::RawEcho::Service {
    grpc::Status Unary(grpc::ServerContext*, const zentar::bench::Size* size, zentar::bench::Chunk* reply) override
    {
        // With bytes at 0, as BM_RawGrpcEmpty sends it, this sets an empty string and the reply
        // carries no payload.
        reply->set_data(RawPayload().data(), size->bytes());
        return grpc::Status::OK;
    }
    grpc::Status Stream(grpc::ServerContext*, const zentar::bench::Size* size,
                        grpc::ServerWriter<zentar::bench::Chunk>* writer) override
    {
        zentar::bench::Chunk chunk;
        for (size_t sent = 0; sent < size->bytes(); sent += size->chunk_bytes()) {
            // The minimum shortens the last chunk: for 2.5 MiB in chunks of 1 MiB, sent takes the
            // values 0, 1 and 2 MiB, and the third chunk holds the remaining 0.5 MiB.
            chunk.set_data(RawPayload().data() + sent, std::min<size_t>(size->chunk_bytes(), size->bytes() - sent));
            writer->Write(chunk);
        }
        return grpc::Status::OK;
    }
    grpc::Status Upload(grpc::ServerContext*, grpc::ServerReader<zentar::bench::Chunk>* reader,
                        zentar::bench::Size* reply) override
    {
        std::string received;
        zentar::bench::Chunk chunk;
        // Read returns false once the client has called WritesDone and the chunks are used up.
        // Only then is the total known and put in the reply.
        while (reader->Read(&chunk))
            received.append(chunk.data());
        reply->set_bytes(received.size());
        return grpc::Status::OK;
    }
};

// Starts the raw server and its client on first use and hands the same stub to every later caller,
// including parallel benchmark threads; the initialization of a static local runs once even when
// they arrive together.
zentar::bench::RawEcho::Stub& RawStub()
{
    static auto* stub = [] {
        static TRawEcho service;
        grpc::ServerBuilder builder;
        int port = 0;
        // Port 0 lets the system choose a free port. The number is stored in port by
        // BuildAndStart, so the channel's address can only be put together after that call.
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
        builder.RegisterService(&service);
        builder.SetMaxReceiveMessageSize(-1);
        builder.SetMaxSendMessageSize(-1);
        // Declared after the static service, so it is destroyed before it: the server keeps a bare
        // pointer to the service and must not outlive it.
        static std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
        grpc::ChannelArguments args;
        // gRPC clients refuse messages over 4 MB by default, which would fail the unary transfer;
        // -1 lifts the limit. The streamed chunks would fit without it.
        args.SetMaxReceiveMessageSize(-1);
        args.SetMaxSendMessageSize(-1);
        auto channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port),
                                                 grpc::InsecureChannelCredentials(), args);
        // Released from its unique_ptr and never deleted, so the stub, and the channel it holds,
        // stay usable until the process ends.
        return zentar::bench::RawEcho::NewStub(channel).release();
    }();
    return *stub;
}

void BM_RawGrpcEmpty(benchmark::State& state)
{
    // Fetched before the loop, as in the other raw benchmarks, so that starting the server is not
    // part of the measured time.
    auto& stub = RawStub();
    for (auto _ : state) {
        zentar::bench::Size request;
        zentar::bench::Chunk reply;
        // A ClientContext serves a single call, so each pass needs a new one.
        grpc::ClientContext context;
        benchmark::DoNotOptimize(stub.Unary(&context, request, &reply).ok());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RawGrpcUnary(benchmark::State& state)
{
    auto& stub = RawStub();
    for (auto _ : state) {
        zentar::bench::Size request;
        request.set_bytes(RawBytes);
        zentar::bench::Chunk reply;
        grpc::ClientContext context;
        benchmark::DoNotOptimize(stub.Unary(&context, request, &reply).ok());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * RawBytes));
}

// The receiver puts the chunks together, as any user of the bytes must.
void BM_RawGrpcStream(benchmark::State& state)
{
    auto& stub = RawStub();
    for (auto _ : state) {
        zentar::bench::Size request;
        request.set_bytes(RawBytes);
        request.set_chunk_bytes(RawChunkBytes);
        grpc::ClientContext context;
        auto reader = stub.Stream(&context, request);
        std::string received;
        // Reserving the full size keeps regrowth of the string, and the copies it brings, out of
        // the anchor's time.
        received.reserve(RawBytes);
        zentar::bench::Chunk chunk;
        // Read must have returned false before Finish is called, since Finish delivers the status
        // that follows the last message.
        while (reader->Read(&chunk))
            received.append(chunk.data());
        benchmark::DoNotOptimize(reader->Finish().ok());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * RawBytes));
}

void BM_RawGrpcUpload(benchmark::State& state)
{
    auto& stub = RawStub();
    for (auto _ : state) {
        grpc::ClientContext context;
        zentar::bench::Size reply;
        auto writer = stub.Upload(&context, &reply);
        zentar::bench::Chunk chunk;
        for (size_t sent = 0; sent < RawBytes; sent += RawChunkBytes) {
            chunk.set_data(RawPayload().data() + sent, std::min(RawChunkBytes, RawBytes - sent));
            writer->Write(chunk);
        }
        // Ends the client's side of the stream. Without it the handler's Read loop would keep
        // waiting for chunks and Finish would not return. The reply is filled in by the time
        // Finish returns.
        writer->WritesDone();
        benchmark::DoNotOptimize(writer->Finish().ok());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * RawBytes));
}

// ---------------------------------------------------------------- the transport

const QString BenchClass = QStringLiteral("ZBench.Server");

// Shared body of the benchmarks whose method needs no real argument; address decides which
// transport is measured. It runs once in each benchmark thread, so 20 threads mean 20 connections.
// The order of the locals matters: the server object goes first, then the connection, and the COM
// initialization last.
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
    // Two bytes for each character, the same count as RawBytes, so the throughput columns of both
    // sides can be compared.
    state.SetBytesProcessed(state.iterations() * BigChars * 2);
}

void BM_BigResultGrpc(benchmark::State& state)
{
    Call(state, LoopbackGrpcAddress(), "Big");
    state.SetBytesProcessed(state.iterations() * BigChars * 2);
}

void BM_BigArgumentGrpc(benchmark::State& state)
{
    RegisterBenchServer<TBenchServer>(BenchClass);
    TComInitializer com;
    TAutomationConnection connection;
    connection.Open(LoopbackGrpcAddress(), BenchClass);
    const AutomationObjectPtr server = connection.AppServer();
    for (auto _ : state) {
        // "Take" empties its argument, so the vector is filled again for each pass. This happens
        // inside the loop and is part of the measured time.
        QVector<Variant> args{BigText()};
        benchmark::DoNotOptimize(server->Invoke("Take", args));
    }
    state.SetBytesProcessed(state.iterations() * BigChars * 2);
}

// Keeps each benchmark's median (or its only run) to print the ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    // Called with batches of results while the benchmarks run. The base class prints them as
    // usual, and this override also notes one time in seconds under each name.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // Failed runs have no usable time, and the other aggregates, such as mean and
            // deviation, must not be taken for one.
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && !median))
                continue;
            std::string name = run.run_name.function_name;
            // The suffix appears only above one thread, so Threads(1) is stored under the plain
            // function name. The keys in PrintRatios have to follow the same pattern.
            if (run.threads > 1)
                name += "/threads:" + std::to_string(run.threads);
            // The first run is kept until a median replaces it. With repetitions of 10, 12 and 11
            // ms, 10 is stored, 12 and 11 are passed over, and the median 11 overwrites it.
            // Dividing by the unit's multiplier gives seconds: 250 in milliseconds becomes 0.25.
            if (median || !FSeconds.count(name))
                FSeconds[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
    }
    void PrintRatios() const
    {
        const std::pair<const char*, const char*> pairs[] = {
            {"BM_EmptyGenericGrpc", "BM_RawGrpcEmpty"},
            {"BM_EmptyGenericGrpc/threads:20", "BM_RawGrpcEmpty/threads:20"},
            {"BM_BigResultGrpc", "BM_RawGrpcStream"},
            {"BM_BigResultGrpc", "BM_RawGrpcUnary"},
            {"BM_BigArgumentGrpc", "BM_RawGrpcUpload"},
            {"BM_BigResultInProcess", "BM_BigCopyInMemory"},
        };
        std::printf("\n%-32s %12s   %-28s %12s   %s\n", "workload", "ours", "raw anchor", "anchor", "ratio");
        for (const auto& [ours, anchor] : pairs) {
            const auto o = FSeconds.find(ours), a = FSeconds.find(anchor);
            // A benchmark left out by a filter, or one that failed, has no entry, so its row is
            // dropped.
            if (o == FSeconds.end() || a == FSeconds.end())
                continue;
            // Above 1 the transport is slower than its anchor: 3 ms against 2 ms prints 1.50x.
            std::printf("%-32s %10.3f ms   %-28s %10.3f ms   %.2fx\n", ours, o->second * 1e3, anchor,
                        a->second * 1e3, o->second / a->second);
        }
    }

private:
    std::map<std::string, double> FSeconds;
};

} // namespace

// Wall time is measured because a blocked caller uses little CPU while other threads do the work.
// The two Threads calls register two separate runs.
BENCHMARK(BM_EmptyGenericInProcess)->Threads(1)->Threads(20)->UseRealTime();
BENCHMARK(BM_EmptyGenericGrpc)->Threads(1)->Threads(20)->UseRealTime();
BENCHMARK(BM_RawGrpcEmpty)->Threads(1)->Threads(20)->UseRealTime();
BENCHMARK(BM_BigResultInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BigResultGrpc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawGrpcStream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawGrpcUnary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BigArgumentGrpc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawGrpcUpload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BigCopyInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the flags it knows, so whatever is left is a mistake and
    // stops the program before anything runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
