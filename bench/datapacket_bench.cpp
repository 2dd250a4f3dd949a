// XML data packets of the movements query: writing and reading a packet of
// 1,000,000 rows, against pugixml's own parse of the same bytes, with the
// peak memory of a read.
#include "ProcessMemory.h"
#include "platform/DBClient.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr int kRows = 1000000;

// Builds the rows on the first call and hands the same data set to every later caller. The cases
// must leave it unchanged, since they count on exactly kRows records.
TClientDataSet& Movements()
{
    static std::unique_ptr<TClientDataSet> ds = [] {
        FormatSettings = TFormatSettings::Invariant();
        auto d = std::make_unique<TClientDataSet>();
        TFieldDefs& f = d->FieldDefs();
        f.Add("TIP_CONT", ftFixedChar, 1);
        f.Add("FEC_PROC", ftDateTime);
        f.Add("CCO_RELA", ftFixedChar, 30);
        f.Add("OBS_ERVA", ftFixedChar, 250);
        f.Add("COD_CUEN", ftFixedChar, 30);
        f.Add("COD_CLAV", ftFixedChar, 15);
        f.Add("COD_TERC", ftFloat);
        f.Add("VAL_TRAN", ftFloat);
        f.Add("TIP_CUEN", ftFixedChar, 20);
        d->CreateDataSet();
        d->FieldByName("VAL_TRAN")->SetCurrency(true);
        // Fields are looked up once here; doing it by name inside the loop would add nine million
        // lookups.
        TField* tip = d->FieldByName("TIP_CONT");
        TField* fec = d->FieldByName("FEC_PROC");
        TField* cco = d->FieldByName("CCO_RELA");
        TField* obs = d->FieldByName("OBS_ERVA");
        TField* cue = d->FieldByName("COD_CUEN");
        TField* cla = d->FieldByName("COD_CLAV");
        TField* ter = d->FieldByName("COD_TERC");
        TField* val = d->FieldByName("VAL_TRAN");
        TField* tcu = d->FieldByName("TIP_CUEN");
        const TDateTime day = EncodeDate(2024, 1, 31);
        d->DisableControls();
        for (int i = 0; i < kRows; ++i) {
            d->Append();
            tip->SetAsString(i % 2 ? "D" : "C");
            // Spreads the rows over the seconds of one day: row 43200 falls at noon and row 86400
            // is back at midnight of the same date. The added constant is about 10.6 ms, so times
            // are not whole seconds.
            fec->SetAsDateTime(day + (i % 86400) / 86400.0 + 0.000000123);
            cco->SetAsString(QStringLiteral("CC-%1").arg(i % 500, 4, 10, QLatin1Char('0')));
            obs->SetAsString(QStringLiteral("Nómina del periodo enero 2024, empleado %1").arg(i));
            cue->SetAsString(QStringLiteral("5105%1").arg(i % 100, 2, 10, QLatin1Char('0')));
            cla->SetAsString(QStringLiteral("SAL%1").arg(i % 37));
            ter->SetAsFloat(79000000.0 + i);
            // Amounts run from 1234.56 to 1484.31 (999 * 0.25 = 249.75 more) and repeat every 1000
            // rows.
            val->SetAsFloat(1234.56 + (i % 1000) * 0.25);
            tcu->SetAsString(i % 7 ? "OL" : "4");
            d->Post();
        }
        d->EnableControls();
        return d;
    }();
    return *ds;
}

// Written once and kept, so the reading cases and pugixml parse identical bytes.
const QByteArray& PacketBytes()
{
    static const QByteArray bytes = Movements().XMLDataBytes();
    return bytes;
}

void BM_WritePacket(benchmark::State& state)
{
    // Fetched before the loop, so building the rows is not timed.
    TClientDataSet& ds = Movements();
    size_t bytes = 0;
    for (auto _ : state) {
        const QByteArray b = ds.XMLDataBytes();
        bytes = size_t(b.size());
        benchmark::DoNotOptimize(b.constData());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    // The size comes from the last iteration and stands for all of them, because the data set does
    // not change between writes.
    state.SetBytesProcessed(state.iterations() * int64_t(bytes));
    state.counters["packet_MB"] = double(bytes) / 1e6;
}

void BM_ReadPacket(benchmark::State& state)
{
    const QByteArray& bytes = PacketBytes();
    double peakRatio = 0, peakMb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto ds = std::make_unique<TClientDataSet>();
        // The peak is reset before the base is read; otherwise VmHWM could still hold a higher
        // mark left by building the rows or by an earlier iteration. The packet is already in
        // memory, so the base includes it and the difference covers only what the read adds.
        ResetPeak();
        const long base = StatusKb("VmRSS");
        state.ResumeTiming();
        ds->SetXMLDataBytes(bytes);
        state.PauseTiming();
        const long peak = StatusKb("VmHWM");
        if (ds->RecordCount() != kRows)
            state.SkipWithError("wrong record count");
        // Both figures are overwritten on each pass, so the counters report the last read. Status
        // values are in kB: growth of 512,000 kB over a packet of 262,144,000 bytes gives 500 here
        // and a ratio of 2.0.
        peakMb = double(peak - base) / 1024.0;
        peakRatio = double(peak - base) * 1024.0 / double(bytes.size());
        // Frees the records while the clock is stopped; left to the end of the body, the release
        // would come after ResumeTiming and be timed.
        ds.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.counters["packet_MB"] = double(bytes.size()) / 1e6;
    state.counters["peak_MB"] = peakMb;
    state.counters["peak_over_packet"] = peakRatio;
}

void BM_ReadPacketFromString(benchmark::State& state)
{
    // Widens each byte to one UTF-16 unit before the loop, so this conversion is not part of the
    // measured time.
    const QString text = QString::fromLatin1(PacketBytes());
    for (auto _ : state) {
        // Unlike in BM_ReadPacket, creating and destroying the data set is timed here.
        TClientDataSet ds;
        ds.SetXMLData(text);
        benchmark::DoNotOptimize(ds.RecordCount());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// A data set's private copy of another's records, against writing the
// packet and reading it back (BM_WritePacket + BM_ReadPacket).
void BM_CopyThroughPacket(benchmark::State& state)
{
    TClientDataSet& source = Movements();
    for (auto _ : state) {
        TClientDataSet copy;
        copy.AssignDataFrom(source);
        benchmark::DoNotOptimize(copy.RecordCount());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_PugixmlParse(benchmark::State& state)
{
    const QByteArray& bytes = PacketBytes();
    double peakRatio = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ResetPeak();
        const long base = StatusKb("VmRSS");
        state.ResumeTiming();
        {
            // The inner block ends after ResumeTiming, so freeing the tree is timed, while the
            // peak is read with the tree still alive.
            pugi::xml_document doc;
            // load_buffer parses its own copy and leaves the shared packet intact for the next
            // pass; that copy counts towards the peak.
            const pugi::xml_parse_result r = doc.load_buffer(bytes.constData(), size_t(bytes.size()));
            benchmark::DoNotOptimize(r.status);
            state.PauseTiming();
            peakRatio = double(StatusKb("VmHWM") - base) * 1024.0 / double(bytes.size());
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.counters["peak_over_packet"] = peakRatio;
}

} // namespace

// Fixed iteration counts keep the library from rerunning these long cases to find a count of its
// own.
BENCHMARK(BM_WritePacket)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PugixmlParse)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadPacket)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadPacketFromString)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CopyThroughPacket)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
