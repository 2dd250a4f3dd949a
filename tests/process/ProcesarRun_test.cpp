// The run against the real application server: shares on their own
// connections and logins, the results gathered, the events raised.
#include "ProcesoServidor.h"

#include "framework/Ugnproce.h"
#include "platform/SysUtils.h"
#include "process/uTovProcesoClient.h"

#include <QSet>

namespace {

// One row of the parameterized run: where the data live, how the server is reached, how many
// shares to start, the optional key field and whether XML data are sent along.
struct TCasoRun {
    // Used as the test's name suffix, so it must be unique and made of letters and digits, as
    // GoogleTest requires.
    const char* Nombre;
    TBackend Backend;
    TTransport Transport;
    int Hilos;
    const char* Llave;
    bool Xml;
};

// Lets GoogleTest print a failing case by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const TCasoRun& c)
{
    return os << c.Nombre;
}

// Collects what the client's events report. The handlers hold a reference to it, so it has to be
// declared before the client and outlive it.
struct TRegistroRun {
    // A count rather than a flag, so that an OnTerminate raised twice is noticed.
    int Terminaciones = 0;
    bool Error = false;
    bool Cancelado = false;
    QSet<QString> Archivos;
    QList<int32_t> Consolidados;
};

// A screen-like client: Init → setConsulta → setBarraProgreso → ovParams → Procesar.
std::unique_ptr<TovProcesoClient> ClienteDePantalla(TDataSet* ds, const QString& llave, int hilos, bool xml,
                                                    TRegistroRun& reg, TGauge* barra, QLabel* l1, QLabel* l2,
                                                    QLabel* l3)
{
    // The client gets no owner object, so the returned unique_ptr alone decides its lifetime. It
    // also works on the caller's data set, which the tests declare first for that reason.
    auto c = std::make_unique<TovProcesoClient>(nullptr, ConexionHost());
    c->OnTerminate = [&reg](QObject*, bool e, bool k) {
        ++reg.Terminaciones;
        reg.Error = e;
        reg.Cancelado = k;
    };
    c->OnConsolidate = [&reg](QObject*, int32_t id, Variant& out, TovParametros*& p) {
        // The ids are kept in a list, not a set, so a share consolidated twice would make the
        // count wrong.
        reg.Consolidados << id;
        // A share's output is not a packed list: its files are element 0.
        EXPECT_EQ(p->Count(), 0);
        for (const QString& f : VarToStr(TovDCOM::getData(out, 0, QString())).split(QStringLiteral("\r\n"),
                                                                                     Qt::SkipEmptyParts))
            reg.Archivos << f;
    };
    // Init starts the chain, and each setter returns the client for the next call.
    c->Init()->setConsulta(ds, llave)->setNumHilos(hilos)->setEnviaData(xml);
    // Gauge and labels may be null, as in several tests below; the client then uses the controls
    // of its internal form.
    c->setBarraProgreso(barra, ds->RecordCount(), l1, l2, l3, nullptr);
    c->ovParams->SetParam(QStringLiteral("gDtFecInic"), Variant::FromDate(EncodeDate(2024, 1, 1)));
    c->ovParams->SetParam(QStringLiteral("gDtFecFina"), Variant::FromDate(EncodeDate(2024, 3, 31)));
    c->ovParamsToLog();
    return c;
}

// Joins the server fixture with the case parameter, which TEST_P needs in one class.
class RunTest : public ProcesoTest, public ::testing::WithParamInterface<TCasoRun> {};

TEST_P(RunTest, SharesCoverEveryRecordOnceAndTheRunReportsThem)
{
    const TCasoRun& caso = GetParam();
    // The start is refused when the back end is not available, and the case then counts as
    // skipped, not failed.
    if (!Arrancar(caso.Backend, caso.Transport))
        GTEST_SKIP() << "PostgreSQL de prueba no configurado";
    auto ds = Srv->Movimientos();
    const int C = ds->RecordCount();
    // With the largest case of 20 shares this leaves more than ten records per share on average,
    // so the split is a real one.
    ASSERT_GT(C, 200);
    TRegistroRun reg;
    // The controls are declared before the client, so they are still alive when it is destroyed.
    TGauge barra;
    QLabel info, tiempo, item;
    auto c = ClienteDePantalla(ds.get(), QString::fromLatin1(caso.Llave), caso.Hilos, caso.Xml, reg, &barra, &info,
                               &tiempo, &item);
    c->SetDebugMode(true);
    c->ovParamsToLog();
    // The checks that follow read the results without waiting, so Procesar has to return after the
    // shares have ended.
    c->Procesar();

    EXPECT_EQ(reg.Terminaciones, 1);
    // A record left out or handled twice at a range border would change this sum.
    EXPECT_EQ(c->TotalRegistros(), C) << "every record processed once, by exactly one share";
    EXPECT_EQ(reg.Consolidados.size(), c->NumeroHilos());
    EXPECT_EQ(c->NumeroHilos(), caso.Hilos);
    // The demo data hold movements with both sub-accounts: the shares report them.
    EXPECT_EQ(c->InResultado(), 1);
    // Errors found in the data do not stop the run: the flag is set, yet the total above covers
    // every record and files were produced.
    EXPECT_TRUE(reg.Error);
    EXPECT_FALSE(reg.Cancelado);
    EXPECT_TRUE(c->StError().contains(QStringLiteral("movimientos con error"))) << c->StError().toStdString();
    EXPECT_FALSE(c->TimeEllapsed().isEmpty());
    EXPECT_GT(c->DtHorInic(), 0);
    EXPECT_TRUE(c->lstThreads().isEmpty()) << "threads freed at the end";
    EXPECT_FALSE(reg.Archivos.isEmpty());
    // A single share's output is kept in DataOut, so its file list must match the one gathered by
    // the event. This split keeps empty parts, so a stray line break at the end would show up as a
    // difference.
    if (caso.Hilos == 1) {
        const QStringList nombres = VarToStr(c->getDataOut(0, QString())).split(QStringLiteral("\r\n"));
        EXPECT_EQ(QSet<QString>(nombres.begin(), nombres.end()), reg.Archivos);
    } else {
        EXPECT_EQ(c->DataOut().ArrayCount(), 0) << "a multi-threaded run leaves merging to OnConsolidate";
    }

    const QString log = c->ovLog()->GetLog();
    // Only the start of the first range is looked for, because where it ends depends on the record
    // count, the number of shares and the key.
    for (const QString& linea :
         {QStringLiteral("Hilos de Ejecución: %1").arg(caso.Hilos), QStringLiteral("Resumen Tiempos:"),
          QStringLiteral("   Inicio       : "), QStringLiteral("   Fin          : "),
          QStringLiteral("   TimeEllapsed : ") + c->TimeEllapsed(), QStringLiteral("Enviando hilo #1 [1,"),
          QStringLiteral("Thread#1 (Session=%1)").arg(gInSessionID), QStringLiteral("Parámetros:")})
        EXPECT_TRUE(log.contains(linea)) << linea.toStdString();
    // The quantity appears in the log just when a key field was given, so both presence and
    // absence are checked.
    EXPECT_EQ(log.contains(QStringLiteral(" Cantidad=")), QString::fromLatin1(caso.Llave).size() > 0);
    EXPECT_EQ(log.contains(QStringLiteral("XML Data incluido. desde (1) hasta (")), caso.Xml);
    EXPECT_FALSE(log.contains(zentar::appserver::test::TestPassword)) << "no password in the developer log";
    EXPECT_FALSE(c->StError().contains(zentar::appserver::test::TestPassword));
    // The gauge's maximum is the record count of the whole run, not that of one share.
    EXPECT_EQ(barra.MaxValue(), C);
}

// The rows vary back end, transport, share count, key and XML together instead of testing every
// combination. Single and multiple shares are both present because DataOut behaves differently for
// them.
INSTANTIATE_TEST_SUITE_P(
    Casos, RunTest,
    ::testing::Values(TCasoRun{"UnHiloSQLiteEnProceso", TBackend::Sqlite, TTransport::InProcess, 1, "", false},
                      TCasoRun{"CuatroHilosLlaveXmlSQLiteGrpc", TBackend::Sqlite, TTransport::Grpc, 4, "COD_TERC",
                               true},
                      TCasoRun{"CuatroHilosPostgresGrpc", TBackend::Postgres, TTransport::Grpc, 4, "", false},
                      TCasoRun{"CuatroHilosLlavePostgresEnProceso", TBackend::Postgres, TTransport::InProcess, 4,
                               "COD_TERC", false},
                      TCasoRun{"VeinteHilosLlaveXmlSQLiteEnProceso", TBackend::Sqlite, TTransport::InProcess, 20,
                               "COD_TERC", true}),
    [](const ::testing::TestParamInfo<TCasoRun>& i) { return std::string(i.param.Nombre); });

// Starts the shares directly, without Procesar, so that the input of each one can be inspected
// while the threads are still listed.
TEST_F(ProcesoTest, TheParameterBlockCarriesTheTenMarkersInOrder)
{
    if (!Arrancar(TBackend::Sqlite, TTransport::InProcess))
        GTEST_SKIP();
    auto ds = Srv->Movimientos();
    const int C = ds->RecordCount();
    auto c = std::make_unique<TovProcesoClient>(nullptr, ConexionHost());
    // The values 7 and true differ from plain zeros, so they can be recognised in the markers
    // built below.
    c->Init()->setConsulta(ds.get(), QString())->setNumHilos(4)->SetProgressBuffer(7)->setManejaLogCache(true);
    c->ovParams->SetParam(QStringLiteral("gDtFecInic"), Variant::FromDate(EncodeDate(2024, 1, 1)));
    c->ovParams->SetParam(QStringLiteral("gDtFecFina"), Variant::FromDate(EncodeDate(2024, 3, 31)));
    Variant packed;
    // The parameters are packed and handed over by hand before the launch, because the shares
    // receive their input in LanzarHilos.
    c->ovParams->AssignToVarArray(packed);
    c->SetDataIn(packed);
    c->LanzarHilos();
    ASSERT_EQ(c->lstThreads().size(), 4);
    // Integer division gives the base size, and the last share also takes the remainder. With 203
    // records the size is 50, giving 1-50, 51-100, 101-150 and 151-203.
    const int R = C / 4;
    for (int i = 0; i < 4; ++i) {
        const Variant& in = c->lstThreads()[i]->ThDataIn;
        // The packed parameters fill the first five elements, and the ten markers follow from
        // index 5.
        ASSERT_EQ(in.ArrayCount(), 5 + 10);
        const int lo = i * R + 1;
        const int hi = i == 3 ? C : lo + R - 1;
        // QString::arg replaces only a percent sign followed by a digit, so the percent signs
        // inside the marker names stay as they are.
        const QStringList esperado{QStringLiteral("<%__THREADID%>%1").arg(i + 1),
                                   QStringLiteral("<%__SESSIONID%>%1").arg(gInSessionID),
                                   QStringLiteral("<%__IDXMINIMO%>%1").arg(lo),
                                   QStringLiteral("<%__IDXMAXIMO%>%1").arg(hi),
                                   QStringLiteral("<%__DEBUGMODE%>0"),
                                   QStringLiteral("<%__SQL%>SELECT * FROM NM_NCMOV"),
                                   QStringLiteral("<%__TRX%>0"),
                                   QStringLiteral("<%__PROGRESSBUFFER%>7"),
                                   QStringLiteral("<%__LOGCACHE%>1"),
                                   QStringLiteral("<%__XMLDADA%>")};
        // Compared by position, since the order of the markers is part of what is being fixed
        // here, not just their presence.
        for (int m = 0; m < 10; ++m)
            EXPECT_EQ(in[5 + m].ToString(), esperado[m]) << "thread " << i + 1 << " marker " << m + 1;
        EXPECT_EQ(in[0].ToString(), QStringLiteral("<%PARAMETROS%>"));
    }
    // Procesar empties the thread list itself; after a direct LanzarHilos the test has to do so.
    c->LiberarHilos();
}

TEST_F(ProcesoTest, WithoutParametersTheMarkersAloneMakeTheInput)
{
    if (!Arrancar(TBackend::Sqlite, TTransport::InProcess))
        GTEST_SKIP();
    auto ds = Srv->Movimientos();
    auto c = std::make_unique<TovProcesoClient>(nullptr, ConexionHost());
    c->Init()->setConsulta(ds.get(), QString());
    // No SetDataIn precedes the launch, so nothing comes before the markers and they start at
    // index 0.
    c->LanzarHilos();
    // One share is the default when setNumHilos is not called, and its range therefore runs from 1
    // to the record count.
    ASSERT_EQ(c->lstThreads().size(), 1);
    const Variant& in = c->lstThreads()[0]->ThDataIn;
    ASSERT_EQ(in.ArrayCount(), 10);
    EXPECT_EQ(in[0].ToString(), QStringLiteral("<%__THREADID%>1"));
    EXPECT_EQ(in[2].ToString(), QStringLiteral("<%__IDXMINIMO%>1"));
    EXPECT_EQ(in[3].ToString(), QStringLiteral("<%__IDXMAXIMO%>%1").arg(ds->RecordCount()));
    c->LiberarHilos();
}

TEST_F(ProcesoTest, ARefusedLoginFailsEveryShareWithTheServersText)
{
    if (!Arrancar(TBackend::Sqlite, TTransport::Grpc))
        GTEST_SKIP();
    auto ds = Srv->Movimientos();
    TRegistroRun reg;
    auto c = ClienteDePantalla(ds.get(), QString(), 2, false, reg, nullptr, nullptr, nullptr, nullptr);
    // Changed after the client is built but before the run, so the shares log in with the wrong
    // password while the session that supplied the data stays valid.
    c->ParamCNX.SetStPassUsua(QStringLiteral("otra-clave"));
    c->Procesar();
    EXPECT_EQ(c->InResultado(), 1);
    EXPECT_TRUE(reg.Error);
    EXPECT_EQ(reg.Terminaciones, 1);
    // Both shares fail with the same words but their own numbers.
    const QStringList lineas = c->StError().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // Asserted before indexing, since reading a missing line from the list would be invalid.
    ASSERT_EQ(lineas.size(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(lineas[i], QStringLiteral("Error en la ejecución del hilo. (#%1)Error al iniciar sesión: "
                                            "Usuario o contraseña inválidos")
                                 .arg(i + 1));
    // The rejected password must not come back in the error text either.
    EXPECT_FALSE(c->StError().contains(QStringLiteral("otra-clave")));
    EXPECT_TRUE(c->EsBarraProgresoInterna()) << "no gauge given: the internal form's controls";
}

TEST_F(ProcesoTest, CancellationAskedDuringTheRunReachesEveryShare)
{
    if (!Arrancar(TBackend::Sqlite, TTransport::Grpc))
        GTEST_SKIP();
    auto ds = Srv->Movimientos();
    TRegistroRun reg;
    auto c = ClienteDePantalla(ds.get(), QString(), 2, false, reg, nullptr, nullptr, nullptr, nullptr);
    c->SetDebugMode(true);
    // The cancellation is asked from inside Procesar, so it meets a run under way and not one that
    // was refused beforehand. The lambda refers to the client pointer, which stays valid
    // throughout the call.
    c->OnBeforeProceso = [&c](QObject*) { c->SolicitarCancelacion(); };
    c->SetShowWarningMessage(true);
    c->Procesar();
    // Checked first because first() on an empty list is not allowed.
    ASSERT_FALSE(Dlg->History.isEmpty());
    EXPECT_EQ(Dlg->History.first().Text, c->WarningMessage()) << "shown once the shares are started";
    EXPECT_TRUE(reg.Cancelado);
    EXPECT_TRUE(c->ProcesoCancelado());
    // Some records may already be done when the request arrives, so the test asks for fewer than
    // all rather than for none.
    EXPECT_LT(c->TotalRegistros(), ds->RecordCount());
    EXPECT_TRUE(c->ovLog()->GetLog().contains(QStringLiteral("Solicita Cancelación: %1").arg(gInSessionID)));
    // "&CerrarProceso" lifted the mark: the next run goes through.
    TRegistroRun otra;
    // The second client runs in the same session, so a leftover cancellation mark would stop it
    // too.
    auto d = ClienteDePantalla(ds.get(), QString(), 1, false, otra, nullptr, nullptr, nullptr, nullptr);
    d->Procesar();
    EXPECT_FALSE(otra.Cancelado);
    EXPECT_EQ(d->TotalRegistros(), ds->RecordCount());
}

TEST_F(ProcesoTest, AServerThatStopsMidRunEndsTheRunWithTheError)
{
    if (!Arrancar(TBackend::Sqlite, TTransport::Grpc))
        GTEST_SKIP();
    auto ds = Srv->Movimientos();
    TRegistroRun reg;
    auto c = ClienteDePantalla(ds.get(), QString(), 3, false, reg, nullptr, nullptr, nullptr, nullptr);
    // The server goes away while the first share is known to be running:
    // held before its first record until its session ends.
    TRetencionDeHilos retencion;
    // Cuando receives the action that stops the gRPC server. It is handed over inside the run,
    // which ties the stop to a share that has really begun instead of to a delay.
    c->OnBeforeProceso = [&](QObject*) { retencion.Cuando([this] { Srv->DetenerGrpc(); }); };
    c->Procesar();
    // Losing the server must still lead to exactly one OnTerminate, so a waiting screen is
    // released.
    EXPECT_EQ(reg.Terminaciones, 1);
    EXPECT_TRUE(reg.Error);
    EXPECT_EQ(c->InResultado(), 1);
    // The last of the three shares has to be reported under its own number, showing that the
    // failure is not limited to the share that was held.
    EXPECT_TRUE(c->StError().contains(QStringLiteral("Error en la ejecución del hilo. (#3)"))) << c->StError().toStdString();
}

TEST_F(ProcesoTest, OtherProtocolsSetTheServerUpFirstAndAnEmptyFunctionNameCallsTheMethod)
{
    // The server is built directly instead of through Arrancar, so that the session can be opened
    // with the protocol name given here.
    Srv = std::make_unique<TServidorProceso>(TBackend::Sqlite, TTransport::Grpc);
    Srv->IniciarSesion(QStringLiteral("GRPC"));
    auto ds = Srv->Movimientos();
    TRegistroRun reg;
    auto c = ClienteDePantalla(ds.get(), QString(), 2, false, reg, nullptr, nullptr, nullptr, nullptr);
    // An empty name makes the shares call the method instead of a named function. Coverage,
    // consolidation and files must stay the same; the difference shows in the log.
    c->SetGenericProcesar(QString());
    c->SetDebugMode(true);
    c->Procesar();
    EXPECT_EQ(c->TotalRegistros(), ds->RecordCount());
    EXPECT_EQ(reg.Consolidados.size(), 2);
    // Debug mode is on, so a missing share entry is due to the way of calling and not to logging
    // being off.
    EXPECT_FALSE(c->ovLog()->GetLog().contains(QStringLiteral("Thread#1 ("))) << "the method leaves no log text";
    EXPECT_FALSE(reg.Archivos.isEmpty());
}

} // namespace
