/*
 * Logs a screen test in to an in-process server and takes everything down again. SetUp registers a
 * factory in the process-wide registry; the objects it makes come from the harness's own registry,
 * wrapped so that Generic replies pass through the test's hook. AbrirPantalla must run before the
 * helpers that type dates or press buttons, as they go through the screen pointer it fills.
 * TearDown removes the screen, data module, session, registration and server in that order.
 */
#include "ScreenFixture.h"

#include "ServerObject.h"
#include "framework/Ugnproce.h"
#include "platform/com/ComThread.h"
#include "platform/com/ServerRegistry.h"
#include "screen/DNmIcCrv.h"
#include "screen/UNmIcCrv.h"

#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QPdfWriter>
#include <QPushButton>
#include <QTimer>

using namespace zentar::appserver;
using namespace zentar::appserver::test;

namespace {

// The real server object, its Generic replies passed through a test's hook.
class TServidorRevisado : public IAutomationObject {
public:
    TServidorRevisado(AutomationObjectPtr real, const TRevisarRespuesta* revisar) : FReal(std::move(real)), FRevisar(revisar) {}

    Variant Invoke(const QString& method, QVector<Variant>& args) override
    {
        Variant r = FReal->Invoke(method, args);
        if (*FRevisar && method.compare(QLatin1String("Generic"), Qt::CaseInsensitive) == 0 && !args.isEmpty()) {
            // The function name is the first element when the request is an array; for any other
            // request the hook gets an empty name.
            Variant request = args[0];
            const QString funcion = VarIsArray(request) ? VarToStr(request[0]) : QString();
            (*FRevisar)(funcion, args, r);
        }
        return r;
    }
    void SessionEnded() override { FReal->SessionEnded(); }

private:
    AutomationObjectPtr FReal;
    // A pointer to the fixture's hook, read at each call, so a test may set or change the hook
    // after SetUp has logged in. While it is empty, replies pass unchanged.
    const TRevisarRespuesta* FRevisar;
};

} // namespace

void TDialogosConVista::PreviewDocument(const QString& title, const std::function<void(QPagedPaintDevice&)>& render)
{
    TScriptedDialogs::PreviewDocument(title, render);
    const QString archivo = FCarpeta + QStringLiteral("/vista%1.pdf").arg(VistasPdf.size() + 1);
    {
        // The block destroys the writer before the path is listed, so a test that reads the file
        // finds it finished and closed.
        QPdfWriter pdf(archivo);
        render(pdf);
    }
    VistasPdf << archivo;
}

void ScreenFixture::SetUp()
{
    TempUserFolders::SetUp();
    CoInitialize();
    harness = std::make_unique<TServerHarness>(TBackend::Sqlite);
    TServerRegistry* own = &harness->Registry();
    const TRevisarRespuesta* hook = &revisar;
    TServerRegistry::Instance().Register(AutomationName, AutomationClassId, [own, hook] {
        return std::make_shared<TServidorRevisado>(own->Create(AutomationName), hook);
    });
    dialogs = std::make_shared<TDialogosConVista>(tmp.path());
    shell = std::make_shared<TRecordingShell>();
    SetDialogs(dialogs);
    SetShell(shell);
    ResetSessionGlobals();
    gStServerName = AutomationName;
    gStServerGUID = AutomationClassId;
    TDatosSesionHost datos;
    datos.Protocolo = QStringLiteral("DCOM");
    datos.Usuario = QStringLiteral("DEMO");
    datos.Clave = TestPassword;
    datos.Empresa = QStringLiteral("1");
    datos.NombProg = QStringLiteral("ZNmIccrv");
    IniciarSesionHost(datos);
}

void ScreenFixture::TearDown()
{
    // Both pointers are still null when the test never called AbrirPantalla, and delete then does
    // nothing.
    delete FFrm;
    FFrm = nullptr;
    delete FDtm;
    FDtm = nullptr;
    CerrarSesionHost();
    // The registered factory holds a raw pointer to the harness's registry, so it has to go before
    // the harness does.
    TServerRegistry::Instance().Unregister(AutomationName);
    harness.reset();
    SetDialogs(nullptr);
    SetShell(nullptr);
    CoUninitialize();
    TempUserFolders::TearDown();
}

void ScreenFixture::AbrirPantalla()
{
    FDtm = new TDtmNmIcCrv;
    DtmNmIcCrv = FDtm;
    FFrm = new TFrmNmIcCrv;
}

void ScreenFixture::Fechas(const QString& inic, const QString& fina)
{
    FFrm->EdtFecInic->setText(inic);
    FFrm->EdtFecFina->setText(fina);
}

QString ScreenFixture::ElegirCarpeta()
{
    const QString carpeta = tmp.filePath(QStringLiteral("salida"));
    QDir().mkpath(carpeta);
    dialogs->DirectoryAnswers.push_back(carpeta);
    FFrm->BitBtn1->click();
    return carpeta + QLatin1Char('/');
}

void ScreenFixture::SinMovimientosEnError()
{
    // Touches only rows where both sub-accounts hold something other than '.' or '0'; a row with
    // SUB_CUE1 '.' keeps its SUB_CUE2.
    harness->Db().Exec(QStringLiteral("UPDATE NM_NCMOV SET SUB_CUE2 = '.' WHERE SUB_CUE1 NOT IN ('.', '0') AND "
                                      "SUB_CUE2 NOT IN ('.', '0')"));
}

void ScreenFixture::Aceptar() { FFrm->BitBtnAcepta->click(); }

QStringList ScreenFixture::Mostrados(const QString& kind) const
{
    QStringList out;
    for (const auto& s : dialogs->History)
        if (s.Kind == kind)
            out << s.Text;
    return out;
}
