// The process client against raw anchors run side by side:
//   Partition   TCampos over 1 000 000 keyed records, 20 ranges, against one
//               pass reading the key field of every record;
//   XmlRanges   ObtenerXMLData for 20 ranges covering 1 000 000 records,
//               against writing the whole copy's packet once; the heap's
//               growth over the resident copy, sampled while each range's
//               packet is alive, against twice the largest range packet;
//   Run         a whole run of N = 1, 4, 20 shares on the in-process server
//               minus the 500 ms × N stagger, against the same N shares called
//               directly through TovDCOMClient on N threads of our own,
//               logins included;
//   WaitCpu     main-thread CPU time over wall time during a 20-share run,
//               against a loop that dispatches messages without waiting.
// Ratios are printed as counters; absolute medians are the benchmark times.
#include "AppService.h"
#include "ServerObject.h"
#include "framework/Ugnproce.h"
#include "platform/DBClient.h"
#include "platform/SysUtils.h"
#include "platform/com/ComThread.h"
#include "process/uTovProcesoClient.h"
#include "remote/uTovDCOM.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <ctime>
#include <memory>
#include <thread>

using namespace zentar::appserver;

namespace {

// Times the steps of a process run by themselves and then whole runs, each beside a plainer way of
// doing the same work. Datos, ClienteXml and Servidor build their object on the first call and
// keep it, so the large data set is made once. Three globals carry an anchor's time to the
// benchmark compared with it, so the registration order at the end matters: the anchor must run
// first, and if it is filtered out the ratio is left out too.
constexpr int kRegistros = 1000000;
// Also the divisor for the records per range: 1000000 / 20 = 50000.
constexpr int kRangos = 20;

// 1 000 000 records, keys in runs of 1 to 7 equal values, indexed on the key.
TClientDataSet& Datos()
{
    static std::unique_ptr<TClientDataSet> ds;
    if (ds)
        return *ds;
    ds = std::make_unique<TClientDataSet>();
    ds->FieldDefs().Add(QStringLiteral("COD_EMPL"), ftInteger);
    ds->FieldDefs().Add(QStringLiteral("NOM_EMPL"), ftString, 30);
    ds->FieldDefs().Add(QStringLiteral("VAL_TRAN"), ftFloat);
    ds->CreateDataSet();
    // resto starts at 1 so that the first record opens a key. That key is 1000001, whose remainder
    // by 7 is 2, so it gets 3 records; 1000002 gets 4, and so on up to 7 before falling back to 1.
    int clave = 1000000, resto = 1;
    for (int i = 0; i < kRegistros; ++i) {
        if (--resto == 0) {
            ++clave;
            resto = 1 + (clave % 7);
        }
        ds->Append();
        ds->Fields()[0]->SetAsInteger(clave);
        ds->Fields()[1]->SetAsString(QStringLiteral("EMPLEADO %1").arg(clave));
        ds->Fields()[2]->SetAsFloat(i * 0.25);
        ds->Post();
    }
    return *ds;
}

double Segundos(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

// ---------------------------------------------------------------- partition

double gLecturaLlave = 0;

void BM_LeerLlave(benchmark::State& state)
{
    TClientDataSet& ds = Datos();
    TField* f = ds.FieldByName(QStringLiteral("COD_EMPL"));
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        int64_t suma = 0;
        for (int r = 0; r < ds.RecordCount(); ++r)
            suma += f->ValueAt(r).ToInt();
        // The sum has no other use; without this the compiler could drop the loop.
        benchmark::DoNotOptimize(suma);
        // Each pass overwrites the value, so BM_TCampos divides by the last pass's time.
        gLecturaLlave = Segundos(t);
        state.SetIterationTime(gLecturaLlave);
    }
}

void BM_TCampos(benchmark::State& state)
{
    TClientDataSet& ds = Datos();
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        // Created inside the timing: its setup is part of what a partition costs.
        TCampos campos;
        campos.SetDataset(&ds);
        campos.SetCamposLlave(QStringLiteral("COD_EMPL"));
        campos.SetRegistrosPorHilo(ds.RecordCount() / kRangos);
        campos.SetNumHilos(kRangos);
        // The ranges are asked for in order on the same object. The loop ends early once a range
        // reaches the last record, so there may be fewer than 20 calls.
        for (int i = 1; i <= kRangos && campos.Maximo() < ds.RecordCount(); ++i) {
            campos.SetThreadId(i);
            campos.GetNextMaxMin();
        }
        const double s = Segundos(t);
        state.SetIterationTime(s);
        if (gLecturaLlave > 0)
            state.counters["ratio_vs_key_pass"] = s / gLecturaLlave;
    }
}

// ---------------------------------------------------------------- range packets

// Bytes of heap in use now.
double HeapMB()
{
    // uordblks is what malloc has handed out from its arenas and hblkhd what it mapped separately,
    // as it does for large blocks such as these packets; either alone would miss part. The result
    // is in units of 1000000 bytes.
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / 1e6;
}

TovProcesoClient& ClienteXml()
{
    static std::unique_ptr<TovProcesoClient> c;
    if (!c) {
        gStCodiEmpr = QStringLiteral("1");
        c = std::make_unique<TovProcesoClient>(nullptr, ConexionHost());
        // Set up once, before any clock or heap reading starts, so that this cost stays out of
        // both.
        c->setConsulta(&Datos(), QString())->setNumHilos(kRangos);
    }
    return *c;
}

double gPaqueteCompleto = 0;

void BM_PaqueteCompleto(benchmark::State& state)
{
    TovProcesoClient& c = ClienteXml();
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const QString xml = c.Query()->XMLData();
        gPaqueteCompleto = Segundos(t);
        benchmark::DoNotOptimize(xml.size());
        state.SetIterationTime(gPaqueteCompleto);
        // A QString holds two bytes per character, hence the factor 2.
        state.counters["packet_MB"] = double(xml.size()) * 2 / 1e6;
    }
}

void BM_ObtenerXMLData(benchmark::State& state)
{
    TovProcesoClient& c = ClienteXml();
    const int R = c.Query()->RecordCount() / kRangos;
    for (auto _ : state) {
        // Read again on each pass with the client already built, so the growth leaves its resident
        // data out.
        const double antes = HeapMB();
        double pico = antes;
        QElapsedTimer t;
        t.start();
        qsizetype mayor = 0;
        for (int i = 1; i <= kRangos; ++i) {
            int lo = 0, hi = 0;
            c.CalcularRango(i, R, lo, hi);
            // The packet dies at the end of each turn, so the peak shows one range at a time and
            // not the sum of the 20.
            const QString xml = c.ObtenerXMLData(lo, hi);
            mayor = std::max(mayor, xml.size());
            pico = std::max(pico, HeapMB()); // sampled while the range's packet is alive
        }
        const double s = Segundos(t);
        state.SetIterationTime(s);
        if (gPaqueteCompleto > 0)
            state.counters["ratio_vs_whole_packet"] = s / gPaqueteCompleto;
        // What the ranges add over the resident copy, against twice the largest range packet.
        state.counters["heap_growth_MB"] = pico - antes;
        // One factor 2 is for the bytes per character, the other for the two packets: a largest
        // range of 3000000 characters gives 12 MB.
        state.counters["two_range_packets_MB"] = double(mayor) * 2 * 2 / 1e6;
    }
}

// ---------------------------------------------------------------- runs

struct TServidor {
    // Declared before Service so that it is destroyed after it: the service's database and spool
    // lie in this folder.
    QTemporaryDir Dir;
    std::unique_ptr<TAppService> Service;
};

TServidor& Servidor()
{
    static std::unique_ptr<TServidor> s;
    if (s)
        return *s;
    s = std::make_unique<TServidor>();
    TSettings settings;
    settings.SpoolDir = s->Dir.filePath(QStringLiteral("spool"));
    settings.DemoPassword = QStringLiteral("bench");
    settings.DemoPasswordIsDefault = false;
    settings.Database.Path = s->Dir.filePath(QStringLiteral("bench.db"));
    TDemoOptions demo;
    demo.Companies = 1;
    // The demo data ends in March 2024, where the period asked for by Movimientos and Parametros
    // ends as well.
    demo.LastYear = 2024;
    demo.LastMonth = 3;
    s->Service = std::make_unique<TAppService>(settings, demo);
    // Must come before the login below, which looks for the server in this process.
    s->Service->Register(TServerRegistry::Instance());
    TDatosSesionHost d;
    d.Protocolo = QStringLiteral("DCOM");
    d.Usuario = QStringLiteral("DEMO");
    d.Clave = QStringLiteral("bench");
    d.Empresa = QStringLiteral("1");
    d.NombProg = QStringLiteral("ZNmIccrv");
    // Opens the session behind ConexionHost, which Movimientos and BM_Run use; main closes it at
    // the end.
    IniciarSesionHost(d);
    return *s;
}

std::unique_ptr<SClientDataSet> Movimientos()
{
    auto ds = std::make_unique<SClientDataSet>();
    ds->SetRemoteServer(ConexionHost());
    ds->SetProviderName(QStringLiteral("DtsPNmIcCrv"));
    ds->Params().CreateParam(ftDate, QStringLiteral("P_FEC_INIC"), ptInput)->SetAsDate(EncodeDate(2024, 1, 1));
    ds->Params().CreateParam(ftDate, QStringLiteral("P_FEC_FINA"), ptInput)->SetAsDate(EncodeDate(2024, 3, 31));
    ds->Open();
    return ds;
}

// The same period as Movimientos, so that the shares work on the rows whose positions they are
// given.
void Parametros(TovParametros& p)
{
    p.SetParam(QStringLiteral("gDtFecInic"), Variant::FromDate(EncodeDate(2024, 1, 1)));
    p.SetParam(QStringLiteral("gDtFecFina"), Variant::FromDate(EncodeDate(2024, 3, 31)));
}

// Indexed by the number of shares itself, so 20 needs 21 places; a benchmark argument above 20
// needs a larger array.
double gDirecto[21] = {};

// The same N shares with no orchestration: own threads, own connections and logins, one call each.
void BM_Directo(benchmark::State& state)
{
    Servidor();
    const int N = int(state.range(0));
    auto ds = Movimientos();
    // The listing is opened before the timing, and here it just supplies the count to divide.
    const int C = ds->RecordCount();
    TovParametros p(nullptr);
    Parametros(p);
    Variant packed;
    p.AssignToVarArray(packed);
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        std::vector<std::thread> hilos;
        for (int i = 1; i <= N; ++i) {
            // Positions count from 1 and the last share takes the remainder: 103 records in 4
            // shares give 1-25, 26-50, 51-75 and 76-103.
            const int lo = (i - 1) * (C / N) + 1;
            const int hi = i == N ? C : lo + C / N - 1;
            // Captured by value, so a thread keeps its own share number and limits while the loop
            // moves on.
            hilos.emplace_back([=] {
                // COM is initialised per thread. Declared first, it is released after the
                // connection and the client.
                TComInitializer com;
                SDCOMConnection cnx;
                cnx.SetProtocolo(QStringLiteral("DCOM"));
                cnx.SetServerName(AutomationName);
                cnx.Open();
                QVector<Variant> login{VarArrayOf({QString(), QStringLiteral("DEMO"), QStringLiteral("bench"),
                                                   QStringLiteral("U"), Variant(int32_t(1)),
                                                   QStringLiteral("ZNmIccrv"), QString(), QStringLiteral("DCOM"),
                                                   QStringLiteral("N")}),
                                       VarArrayOf(QVector<Variant>{}), QString()};
                cnx.AppServer()->Invoke(QStringLiteral("ProgramLogin"), login);
                TovDCOMClient cliente(nullptr, &cnx);
                // A copy per thread: the markers added below differ from share to share and must
                // not mix.
                Variant in = packed;
                for (const QString& m : {QStringLiteral("<%__THREADID%>%1").arg(i),
                                         QStringLiteral("<%__SESSIONID%>%1").arg(gInSessionID),
                                         QStringLiteral("<%__IDXMINIMO%>%1").arg(lo),
                                         QStringLiteral("<%__IDXMAXIMO%>%1").arg(hi), QStringLiteral("<%__DEBUGMODE%>0"),
                                         QStringLiteral("<%__SQL%>"), QStringLiteral("<%__TRX%>0"),
                                         QStringLiteral("<%__PROGRESSBUFFER%>1"), QStringLiteral("<%__LOGCACHE%>0"),
                                         QStringLiteral("<%__XMLDADA%>")})
                    TovDCOM::IncluirParametro(m, QString(), in);
                cliente.setDataIn(in);
                cliente.ExecRemoteFunction(QStringLiteral("Procesar"));
                cnx.Close();
            });
        }
        // Joined within the timing, so the time is that of the slowest share, logins included.
        for (auto& h : hilos)
            h.join();
        gDirecto[N] = Segundos(t);
        state.SetIterationTime(gDirecto[N]);
    }
}

double HiloCpu()
{
    timespec ts{};
    // This clock counts the calling thread alone, so both readings must be taken on the thread
    // that waits in Procesar.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void BM_Run(benchmark::State& state)
{
    Servidor();
    const int N = int(state.range(0));
    auto ds = Movimientos();
    for (auto _ : state) {
        TovProcesoClient c(nullptr, ConexionHost());
        c.Init()->setConsulta(ds.get(), QString())->setNumHilos(N);
        Parametros(*c.ovParams);
        QElapsedTimer t;
        t.start();
        const double cpu0 = HiloCpu();
        c.Procesar();
        const double pared = Segundos(t);
        const double cpu = HiloCpu() - cpu0;
        // Takes off the half second per share by which the starts are staggered: 2 s for 4 shares,
        // 10 s for 20.
        const double sinEspera = pared - 0.5 * N;
        state.SetIterationTime(pared);
        state.counters["without_stagger_s"] = sinEspera;
        // Close to 0 when the main thread sleeps while it waits, close to 1 when it spins.
        state.counters["main_cpu_over_wall"] = cpu / pared;
        if (gDirecto[N] > 0)
            state.counters["ratio_vs_direct"] = sinEspera / gDirecto[N];
    }
}

// The old wait: dispatch messages in a loop for the same kind of span.
void BM_EsperaActiva(benchmark::State& state)
{
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const double cpu0 = HiloCpu();
        // processEvents returns at once when nothing is pending, so this second is spent spinning.
        while (t.elapsed() < 1000)
            QCoreApplication::processEvents();
        const double pared = Segundos(t);
        state.SetIterationTime(pared);
        state.counters["main_cpu_over_wall"] = (HiloCpu() - cpu0) / pared;
    }
}

// With manual time the reported figure is what the benchmark passes to SetIterationTime, so setup
// inside the loop but before the clock isn't counted.
BENCHMARK(BM_LeerLlave)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TCampos)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaqueteCompleto)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObtenerXMLData)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
// Must stay before BM_Run and cover the same arguments, since BM_Run divides by the time stored
// for its own N.
BENCHMARK(BM_Directo)->Arg(1)->Arg(4)->Arg(20)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Run)->Arg(1)->Arg(4)->Arg(20)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EsperaActiva)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Has to be set before QApplication is built, which picks its platform then; this lets the
    // program run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    FormatSettings = TFormatSettings::Invariant();
    gStNombProg = QStringLiteral("ZNmIccrv");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Closed while the server still exists: it is held by a static, which outlives main's body.
    CerrarSesionHost();
    return 0;
}
