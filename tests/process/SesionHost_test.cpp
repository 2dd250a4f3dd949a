// The host session: one login of the host connection that every form,
// provider and process client of the process shares.
#include "ProcesoServidor.h"

#include "framework/TFrmFormaProcesos.h"
#include "framework/Ugnproce.h"
#include "platform/SysUtils.h"

#include <QComboBox>

namespace {

// Each instance is one backend and transport pair from the list below. The server is built in the
// test body rather than in a set-up step, because its kind depends on that pair.
class SesionHostTest : public ProcesoTest, public ::testing::WithParamInterface<std::tuple<TBackend, TTransport>> {
};

TEST_P(SesionHostTest, TheLoginFillsTheSessionAndTheFormUsesIt)
{
    const auto [backend, transport] = GetParam();
    Srv = std::make_unique<TServidorProceso>(backend, transport);
    // Checked before the login, so a skipped server ends the test here and none of the later
    // expectations run without one.
    if (Srv->Skipped())
        GTEST_SKIP();
    Srv->IniciarSesion(transport == TTransport::Grpc ? QStringLiteral("GRPC") : QStringLiteral("DCOM"));
    EXPECT_TRUE(SesionHostIniciada());
    EXPECT_NE(gInSessionID, 0);
    EXPECT_EQ(gStCodiUsua, QStringLiteral("DEMO"));
    EXPECT_EQ(gStCodiEmpr, QStringLiteral("1"));
    EXPECT_EQ(gStPassUsua, zentar::appserver::test::TestPassword);
    EXPECT_EQ(gStTipoUsuario, QStringLiteral("U"));
    EXPECT_FALSE(gStDirIP.isEmpty());

    // The form is given no login data, so the company it lists has to come from the session opened
    // above.
    TFrmFormaProcesos f;
    f.FormCreate(&f);
    ASSERT_EQ(f.cmbEmpresa->count(), 1);
    EXPECT_TRUE(f.cmbEmpresa->itemText(0).startsWith(QStringLiteral("1 - "))) << f.cmbEmpresa->itemText(0).toStdString();
    EXPECT_EQ(TagAplicacion(), 1);
    Variant data;
    QString error;
    // Success is the result 0, not an empty text: &Ping answers with its greeting in the error
    // argument.
    EXPECT_EQ(f.ExecRemoteFunction(QStringLiteral("&Ping"), Variant(), data, error), 0);
    EXPECT_EQ(error, QStringLiteral("Servidor de aplicaciones activo"));
}

INSTANTIATE_TEST_SUITE_P(Transportes, SesionHostTest,
                         ::testing::Values(std::make_tuple(TBackend::Sqlite, TTransport::InProcess),
                                           std::make_tuple(TBackend::Sqlite, TTransport::Grpc),
                                           std::make_tuple(TBackend::Postgres, TTransport::Grpc)));

TEST_F(ProcesoTest, ARefusedHostLoginSaysWhyAndNeverShowsThePassword)
{
    Srv = std::make_unique<TServidorProceso>(TBackend::Sqlite, TTransport::Grpc);
    TDatosSesionHost d;
    d.Protocolo = QStringLiteral("DCOM");
    d.ParSrv = Srv->Direccion();
    d.Usuario = QStringLiteral("DEMO");
    d.Clave = QStringLiteral("clave-equivocada-123");
    d.Empresa = QStringLiteral("1");
    d.NombProg = QStringLiteral("ZNmIccrv");
    // A planted value: if the refused login wrote to the session globals, the last check would no
    // longer find 99.
    gInSessionID = 99;
    try {
        IniciarSesionHost(d);
        // FAIL records the failure and returns from the test instead of throwing an Exception, so
        // the handler below cannot take it for the refusal.
        FAIL() << "a wrong password must be refused";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Error al iniciar sesión: Usuario o contraseña inválidos"));
        EXPECT_FALSE(e.Message().contains(d.Clave));
    }
    EXPECT_FALSE(SesionHostIniciada());
    EXPECT_EQ(gInSessionID, 99) << "the session globals stay as they were";
}

} // namespace
