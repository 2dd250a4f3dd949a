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
    // "Actualizar" pressed while the second share is being launched.
    c->OnBeforeProceso = [&](QObject*) {
        QTimer::singleShot(700, [&] {
            c->ActualizarEstado();
            activo = gEstTimer->FTimer->isActive();
            consultas = gEstTimer->Consultas();
        });
    };
    const int antes = gEstTimer ? gEstTimer->Consultas() : 0;
    c->Procesar();
    EXPECT_TRUE(activo) << "the first press starts the periodic polling";
    EXPECT_EQ(consultas, antes + 1);
    EXPECT_FALSE(gEstTimer->FTimer->isActive()) << "stopped at the end of the run";
    EXPECT_TRUE(item.text().contains(QStringLiteral(" de "))) << item.text().toStdString();
    EXPECT_FALSE(info.text().isEmpty()) << "a share had processed an employee";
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
