// What the transport benchmarks share: the 100 MB text, a gRPC server on a
// free loopback port serving the registered classes, one-time registration
// of a benchmark's server class, and the in-memory copy to compare with.
#pragma once

#include "platform/com/GrpcAutomationServer.h"
#include "platform/com/ServerRegistry.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <memory>

inline constexpr qsizetype BigChars = 50 * 1000 * 1000; // 100 MB of UTF-16

inline const QString& BigText()
{
    static const QString text(BigChars, QChar('x'));
    return text;
}

// Started on first use and kept for the whole run.
inline QString LoopbackGrpcAddress()
{
    static GrpcAutomationServer* server = [] {
        auto* s = new GrpcAutomationServer();
        s->Start("127.0.0.1:0");
        return s;
    }();
    return QStringLiteral("127.0.0.1:%1").arg(server->Port());
}

template <class TServer> void RegisterBenchServer(const QString& className)
{
    static const bool registered = [&] {
        TServerRegistry::Instance().Register(className, "", [] { return std::make_shared<TServer>(); });
        return true;
    }();
    (void)registered;
}

inline void BM_BigCopyInMemory(benchmark::State& state)
{
    const QString& source = BigText();
    for (auto _ : state) {
        QString copy(source.constData(), source.size()); // a real copy, not a shared reference
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(state.iterations() * BigChars * 2);
}
