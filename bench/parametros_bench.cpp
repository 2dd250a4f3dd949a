// Packing and unpacking a large parameter list, and the cost of copying a
// variant array (copies share storage until the first write).
#include "diagnostics/uTovUtils.h"
#include "remote/uTovParametros.h"

#include <benchmark/benchmark.h>

namespace {

// Times the packing of a parameter list into a variant, the unpacking of that variant into another
// list, and the copy of a variant array with and without a write after it. The inputs are built
// before the timed loops, so they don't count. The two copy benchmarks belong together: their
// difference is the price of the first write.
void LlenarLista(TovParametros& lista, int cantidad)
{
    for (int i = 0; i < cantidad; ++i) {
        const QString nombre = QStringLiteral("PARAM%1").arg(i);
        // Four value types in turn: 5 gives the text "valor 5", 6 the date 45006, 7 the number
        // 3.5.
        switch (i % 4) {
        case 0: lista.SetParam(nombre, int32_t(i)); break;
        case 1: lista.SetParam(nombre, QStringLiteral("valor %1").arg(i)); break;
        case 2: lista.SetParam(nombre, Variant::FromDate(45000.0 + i)); break;
        default: lista.SetParam(nombre, i * 0.5); break;
        }
    }
}

Variant ArregloLleno(int elementos)
{
    // The argument is the highest index, not the count: 10000 elements ask for 9999.
    Variant arreglo = CrearArrayVariant(elementos - 1);
    for (int i = 0; i < elementos; ++i)
        arreglo[i] = (i % 2) ? Variant(int32_t(i)) : Variant(QStringLiteral("e%1").arg(i));
    return arreglo;
}

void BM_PackParametros(benchmark::State& state)
{
    TovParametros lista(nullptr);
    LlenarLista(lista, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Variant paquete;
        lista.AssignToVarArray(paquete);
        benchmark::DoNotOptimize(paquete);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PackParametros)->Arg(1000);

void BM_UnpackParametros(benchmark::State& state)
{
    TovParametros origen(nullptr);
    LlenarLista(origen, static_cast<int>(state.range(0)));
    Variant paquete;
    origen.AssignToVarArray(paquete);
    TovParametros destino(nullptr);
    for (auto _ : state) {
        // The same list is filled again on every pass, so from the second pass on it already holds
        // the parameters.
        destino.AssignFromVarArray(paquete);
        benchmark::DoNotOptimize(destino.Count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UnpackParametros)->Arg(1000);

void BM_CopyVariantArray(benchmark::State& state)
{
    const Variant arreglo = ArregloLleno(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Variant copia = arreglo;
        benchmark::DoNotOptimize(copia);
    }
}
BENCHMARK(BM_CopyVariantArray)->Arg(10000);

void BM_CopyVariantArrayThenWrite(benchmark::State& state)
{
    const Variant arreglo = ArregloLleno(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Variant copia = arreglo;
        // The write makes the copy take storage of its own; arreglo stays as it was, so the next
        // pass pays again.
        copia[0] = int32_t(1);
        benchmark::DoNotOptimize(copia);
    }
}
BENCHMARK(BM_CopyVariantArrayThenWrite)->Arg(10000);

} // namespace

BENCHMARK_MAIN();
