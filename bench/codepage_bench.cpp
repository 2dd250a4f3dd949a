// An interface file's text (about 8 MB, ~1 % non-ASCII) to and from the code
// page: Windows-1252 by table, and the same code page named with a suffix,
// which iconv converts on every call.
#include "platform/CodePage.h"

#include <benchmark/benchmark.h>

namespace {

const QString& Texto()
{
    static const QString texto = [] {
        QString t;
        // The amount wraps at 7919: row 8000 starts with 00008000 and holds 81,00, so amounts take
        // one to four digits and rows differ in length.
        for (int i = 0; i < 100000; ++i)
            t += QStringLiteral("%1;1001593;VALENTINA MORENO VARGAS;510506;Provisión de cesantías;%2,00;D\r\n")
                     .arg(i, 8, 10, QLatin1Char('0'))
                     .arg(i % 7919);
        return t;
    }();
    return texto;
}

const char* const Paginas[] = {"WINDOWS-1252", "WINDOWS-1252//"};

void BM_ToCodePageExact(benchmark::State& state)
{
    // The conversion calls take no page argument, so the page must be selected before them.
    SetCodePage(QLatin1String(Paginas[state.range(0)]));
    QByteArray bytes;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ToCodePageExact(Texto(), bytes));
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetLabel(Paginas[state.range(0)]);
    // size() counts UTF-16 units; each of these characters takes one byte in Windows-1252, so the
    // rate is in bytes produced, not bytes read.
    state.SetBytesProcessed(int64_t(state.iterations()) * Texto().size());
}
// Each Arg indexes Paginas without a range check; a page added there needs its own Arg in all
// three registrations.
BENCHMARK(BM_ToCodePageExact)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FromCodePage(benchmark::State& state)
{
    SetCodePage(QLatin1String(Paginas[state.range(0)]));
    // Encoded after the page is set and before the loop, so the input matches the page and only
    // decoding is timed.
    const QByteArray bytes = ToCodePage(Texto());
    for (auto _ : state)
        benchmark::DoNotOptimize(FromCodePage(bytes));
    state.SetLabel(Paginas[state.range(0)]);
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_FromCodePage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ToCodePage(benchmark::State& state)
{
    SetCodePage(QLatin1String(Paginas[state.range(0)]));
    for (auto _ : state)
        benchmark::DoNotOptimize(ToCodePage(Texto()));
    state.SetLabel(Paginas[state.range(0)]);
    state.SetBytesProcessed(int64_t(state.iterations()) * Texto().size());
}
BENCHMARK(BM_ToCodePage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
