// Progress polled from the real server's "DtsPGnRgpro" while a run goes on.
#include "ProcesoServidor.h"

#include "framework/Ugnproce.h"
#include "process/UEstProc.h"
#include "process/uTovProcesoClient.h"

#include <QEventLoop>
#include <QTimer>

namespace {

TEST_F(ProcesoTest, ActualizarDuringARunPollsAndTheRunStopsThePolling)
{
    if (!Arrancar(TBackend::Sqlite, TTransport::Grpc))
        GTEST_SKIP();
    auto ds = Srv->Movimientos();
    TGauge barra;
    QLabel info, tiempo, item;
    auto c = std::make_unique<TovProcesoClient>(nullptr, ConexionHost());
    c->Init()->setConsulta(ds.get(), QString())->setNumHilos(3);
    c->setBarraProgreso(&barra, ds->RecordCount(), &info, &tiempo, &item, nullptr);
    c->ovParams->SetParam(QStringLiteral("gDtFecInic"), Variant::FromDate(EncodeDate(2024, 1, 1)));
    c->ovParams->SetParam(QStringLiteral("gDtFecFina"), Variant::FromDate(EncodeDate(2024, 3, 31)));
    bool activo = false;
    int consultas = 0;
    // "Actualizar" pressed while a share is known to be running (held before
    // its first record), then the shares go on.
    TRetencionDeHilos retencion;
    c->OnBeforeProceso = [&](QObject*) {
        retencion.Cuando([&] {
            c->ActualizarEstado();
            activo = gEstTimer->FTimer->isActive();
            consultas = gEstTimer->Consultas();
            retencion.Soltar();
        });
    };
    // Pressed again once every share is done, before the run clears its rows;
    // a press too soon after the last poll is put off, so wait for that poll.
    c->OnTerminate = [&](QObject*, bool, bool) {
        const int hechas = gEstTimer->Consultas();
        c->ActualizarEstado();
        QEventLoop espera;
        QTimer tope;
        tope.setSingleShot(true);
        QObject::connect(&tope, &QTimer::timeout, &espera, &QEventLoop::quit);
        tope.start(60000);
        QTimer sondeo;
        QObject::connect(&sondeo, &QTimer::timeout, [&] {
            if (gEstTimer->Consultas() > hechas)
                espera.quit();
        });
        sondeo.start(20);
        if (gEstTimer->Consultas() == hechas)
            espera.exec();
    };
    const int antes = gEstTimer ? gEstTimer->Consultas() : 0;
    c->Procesar();
    EXPECT_TRUE(activo) << "the first press starts the periodic polling";
    EXPECT_EQ(consultas, antes + 1);
    EXPECT_FALSE(gEstTimer->FTimer->isActive()) << "stopped at the end of the run";
    const QStringList partes = item.text().split(QStringLiteral(" de "));
    ASSERT_EQ(partes.size(), 2) << item.text().toStdString();
    EXPECT_GT(partes[0].toInt(), 0);
    EXPECT_EQ(barra.Progress(), partes[0].toInt());
    EXPECT_EQ(barra.MaxValue(), partes[1].toInt());
    EXPECT_FALSE(info.text().isEmpty()) << "the last employee processed";
}

TEST_F(ProcesoTest, PollsComeNoSoonerThanThePauseAndNeverBlockTheLoop)
{
    if (!Arrancar(TBackend::Sqlite, TTransport::InProcess))
        GTEST_SKIP();
    TGauge barra;
    QLabel info, tiempo, item;
    IniciarEstado(&barra, 40, &info, false, nullptr, &item, &tiempo);
    RefrescarEstado(ConexionHost(), 1, gInSessionID, nullptr, Now(), &item, &tiempo, &info, &barra);
    const int primera = gEstTimer->Consultas();
    EXPECT_TRUE(gEstTimer->FTimer->isActive());
    // A second poll at once is postponed, not run and not slept on.
    gEstTimer->ActEstado();
    gEstTimer->ActEstado();
    EXPECT_EQ(gEstTimer->Consultas(), primera);
    EXPECT_TRUE(gEstTimer->ConsultaPendiente());
    QEventLoop bucle;
    QTimer sondeo;
    QObject::connect(&sondeo, &QTimer::timeout, [&] {
        if (!gEstTimer->ConsultaPendiente())
            bucle.quit();
    });
    sondeo.start(20);
    bucle.exec();
    EXPECT_EQ(gEstTimer->Consultas(), primera + 1) << "the postponed polls ran once";
    DetenerEstado();
    EXPECT_FALSE(gEstTimer->FTimer->isActive());
}

} // namespace
