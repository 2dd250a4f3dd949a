/*
 * Builds the common frame of the process screens: a menu, a company selector, a client area for
 * the concrete screen, and the accept, cancel and help buttons. The constructor creates and
 * connects the controls, but FormCreate must run afterwards to set up the notes and fill the
 * selector. The chosen company is published as a property of the application object, where other
 * code in the process can read it. Calls to the application server go through LlamarFuncionRemota,
 * which turns platform exceptions into a result code and an error text. Reports and help are found
 * at run time.
 */
#include "framework/TFrmFormaProcesos.h"

#include "framework/TZReporte.h"
#include "framework/Ugnproce.h"
#include "platform/Dialogs.h"
#include "platform/IniFiles.h"
#include "platform/InstallLayout.h"
#include "platform/QtSpanish.h"
#include "platform/Shell.h"
#include "platform/SysUtils.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The environment variable wins over the fixed folder; an empty value counts as not set.
QString CarpetaZentar()
{
    QString home = QString::fromLocal8Bit(qgetenv("ZENTAR_HOME"));
    return home.isEmpty() ? QStringLiteral("/opt/Zentar") : home;
}

// Starts from the default, then lets the ini file and after it the environment variable replace
// it. A value that is not a number or is out of range leaves the previous one standing. The
// default is also the upper limit, so a setting can only lower the number of threads.
int16_t LeerNumMaxHilos()
{
    auto valido = [](const QString& texto, int16_t& n) {
        int32_t v = 0;
        // The check runs on 32 bits, before narrowing, so that a large number such as 65537 is
        // refused instead of wrapping round to 1.
        if (!TryStrToInt(Trim(texto), v) || v < 1 || v > TFrmFormaProcesos::NumMaxHilosDefecto)
            return false;
        n = int16_t(v);
        return true;
    };
    int16_t n = TFrmFormaProcesos::NumMaxHilosDefecto;
    int16_t leido = 0;
    const TIniFile ini(CarpetaZentar() + QStringLiteral("/Version/Textos.ini"));
    if (valido(ini.ReadString(QStringLiteral("Procesos"), QStringLiteral("NumMaxHilos"), QString()), leido))
        n = leido;
    if (valido(QString::fromLocal8Bit(qgetenv("ZENTAR_NUM_MAX_HILOS")), leido))
        n = leido;
    return n;
}

// Seconds between the progress polls a screen makes by itself during a run:
// [Procesos] SegundosEntreConsultas, 0 to 3600; 2 when it gives none.
int32_t LeerSegundosEntreConsultas()
{
    const TIniFile ini(CarpetaZentar() + QStringLiteral("/Version/Textos.ini"));
    int32_t v = 0;
    const QString texto = ini.ReadString(QStringLiteral("Procesos"), QStringLiteral("SegundosEntreConsultas"),
                                         QString());
    // Zero is a valid setting here and is returned as such; only missing, unreadable or
    // out-of-range text gives the default.
    if (TryStrToInt(Trim(texto), v) && v >= 0 && v <= 3600)
        return v;
    return TFrmFormaProcesos::SegundosEntreConsultasDefecto;
}

} // namespace

// The value lives in a dynamic property of the one application object, so all screens in the
// process share it and the last writer wins. It reads 0 before anyone sets it or when there is no
// application object.
int32_t TagAplicacion()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app ? app->property("Tag").toInt() : 0;
}

void SetTagAplicacion(int32_t v)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->setProperty("Tag", v);
}

// Order matters in places: the connection is fetched before the data set that uses it, and the
// buttons exist before the menu entries that click them. Controls are children of the form or its
// panels, so Qt deletes them with it.
TFrmFormaProcesos::TFrmFormaProcesos(QWidget* AOwner) : QWidget(AOwner)
{
    setObjectName(QStringLiteral("FrmFormaProcesos"));
    // The suite's screens speak Spanish whatever host loads them: Qt's own
    // dialogs and the dates of their controls.
    InstallQtSpanishTranslations();
    setLocale(ScreenLocale());
    DCOMCnction = ConexionHost();
    NumMaxHilos = LeerNumMaxHilos();
    SegundosEntreConsultas = LeerSegundosEntreConsultas();

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(2);

    MnMnuPrincipal = new QMenuBar(this);
    MnMnuPrincipal->setObjectName(QStringLiteral("MnMnuPrincipal"));
    // Keeps the menu inside the form on desktops that would otherwise move it to a global bar.
    MnMnuPrincipal->setNativeMenuBar(false);
    lay->setMenuBar(MnMnuPrincipal);

    PnlEmpresa = new QFrame(this);
    PnlEmpresa->setObjectName(QStringLiteral("PnlEmpresa"));
    auto* layEmpresa = new QHBoxLayout(PnlEmpresa);
    layEmpresa->setContentsMargins(6, 4, 6, 4);
    LblEmpresa = new QLabel(QStringLiteral("Empresa:"), PnlEmpresa);
    LblEmpresa->setObjectName(QStringLiteral("LblEmpresa"));
    cmbEmpresa = new QComboBox(PnlEmpresa);
    cmbEmpresa->setObjectName(QStringLiteral("cmbEmpresa"));
    cmbEmpresa->setMinimumContentsLength(30);
    ZSDBQbe1 = new TZSDBQbe(PnlEmpresa);
    ZSDBQbe1->setObjectName(QStringLiteral("ZSDBQbe1"));
    layEmpresa->addWidget(LblEmpresa);
    layEmpresa->addWidget(cmbEmpresa);
    layEmpresa->addStretch(1);
    layEmpresa->addWidget(ZSDBQbe1);
    lay->addWidget(PnlEmpresa);

    PnlCliente = new QWidget(this);
    PnlCliente->setObjectName(QStringLiteral("PnlCliente"));
    LayCliente = new QVBoxLayout(PnlCliente);
    LayCliente->setContentsMargins(4, 4, 4, 4);
    // The stretch factor gives this panel the spare height; the company and button panels keep
    // theirs.
    lay->addWidget(PnlCliente, 1);

    PnlOkCancel = new QFrame(this);
    PnlOkCancel->setObjectName(QStringLiteral("PnlOkCancel"));
    PnlOkCancel->setFrameShape(QFrame::StyledPanel);
    auto* layOk = new QHBoxLayout(PnlOkCancel);
    layOk->setContentsMargins(6, 4, 6, 4);
    BitBtnAcepta = new QPushButton(QStringLiteral("&Aceptar"), PnlOkCancel);
    BitBtnAcepta->setObjectName(QStringLiteral("BitBtnAcepta"));
    BitBtnCancela = new QPushButton(QStringLiteral("&Cancelar"), PnlOkCancel);
    BitBtnCancela->setObjectName(QStringLiteral("BitBtnCancela"));
    BitBtnAyuda = new QPushButton(QStringLiteral("A&yuda"), PnlOkCancel);
    BitBtnAyuda->setObjectName(QStringLiteral("BitBtnAyuda"));
    layOk->addStretch(1);
    layOk->addWidget(BitBtnAcepta);
    layOk->addWidget(BitBtnCancela);
    layOk->addWidget(BitBtnAyuda);
    lay->addWidget(PnlOkCancel);

    QryGnEmpre = new SClientDataSet(this);
    QryGnEmpre->SetName(QStringLiteral("QryGnEmpre"));
    QryGnEmpre->SetProviderName(ProveedorEmpresas);
    QryGnEmpre->SetRemoteServer(DCOMCnction);
    // LlenarEmpresas looks this parameter up by name before each opening, so both names must
    // agree.
    QryGnEmpre->Params().CreateParam(ftSmallint, QStringLiteral("COD_EMPR"), ptInput);

    NotasZentar = new TZNotas(this);
    NotasZentar->setObjectName(QStringLiteral("NotasZentar"));

    MnuProceso = MnMnuPrincipal->addMenu(QStringLiteral("&Proceso"));
    MnuProceso->setObjectName(QStringLiteral("MnuProceso"));
    // The menu entries click the buttons instead of repeating their work, so a disabled button
    // also stops its menu entry from acting.
    MnuProceso->addAction(QStringLiteral("&Aceptar"), BitBtnAcepta, &QPushButton::click);
    MnuProceso->addAction(QStringLiteral("&Cancelar"), BitBtnCancela, &QPushButton::click);
    MnuProceso->addSeparator();
    MnuProceso->addAction(QStringLiteral("&Notas"), this, [this] { NotasZentar->Mostrar(this); });
    MnuProceso->addAction(QStringLiteral("A&yuda"), BitBtnAyuda, &QPushButton::click);
    MnuReportes = MnMnuPrincipal->addMenu(QStringLiteral("&Reportes"));
    MnuReportes->setObjectName(QStringLiteral("MnuReportes"));
    // Stays disabled until OvAsignarRptPreview adds a report.
    MnuReportes->setEnabled(false);

    connect(BitBtnCancela, &QPushButton::clicked, this, &QWidget::close);
    connect(BitBtnAyuda, &QPushButton::clicked, this, [this] { MostrarAyuda(); });
    connect(cmbEmpresa, &QComboBox::currentIndexChanged, this, [this](int) { cmbEmpresaChange(cmbEmpresa); });
}

TFrmFormaProcesos::~TFrmFormaProcesos() = default;

// LlenarEmpresas fills the selector with its signals blocked, so the change handler has to be
// called by hand afterwards; without it the application property would keep the company of an
// earlier screen.
void TFrmFormaProcesos::FormCreate(QObject* /*Sender*/)
{
    // The notes are filed under the program's name, or under the object name when that is blank.
    NotasZentar->SetCodigoUsuario(gStCodiUsua)
        ->SetNombreForma(Trim(gStNombProg).isEmpty() ? objectName() : Trim(gStNombProg))
        ->SetTituloForma(windowTitle());
    LlenarEmpresas();
    cmbEmpresaChange(this);
}

void TFrmFormaProcesos::LlenarEmpresas()
{
    // Clearing and filling would otherwise fire cmbEmpresaChange for passing selections and
    // publish a company nobody chose.
    const QSignalBlocker bloqueo(cmbEmpresa);
    cmbEmpresa->clear();
    const int32_t codigo = StrToIntDef(Trim(gStCodiEmpr), 0);
    QString nombre;
    // The server lists the session's company; without a session the code
    // alone is shown.
    if (SesionHostIniciada()) {
        try {
            QryGnEmpre->Close();
            QryGnEmpre->Params().ParamByName(QStringLiteral("COD_EMPR"))->SetAsSmallInt(int16_t(codigo));
            QryGnEmpre->Open();
            for (QryGnEmpre->First(); !QryGnEmpre->Eof(); QryGnEmpre->Next()) {
                const int32_t cod = QryGnEmpre->FieldByName(QStringLiteral("COD_EMPR"))->AsInteger();
                const QString nom = Trim(QryGnEmpre->FieldByName(QStringLiteral("NOM_EMPR"))->AsString());
                cmbEmpresa->addItem(QStringLiteral("%1 - %2").arg(cod).arg(nom), cod);
            }
        } catch (const Exception&) {
            // The selector then offers the session's code alone.
        }
    }
    // Makes sure the session's code is in the list, so that the lookup below finds an index. Code
    // 3 missing from the server's answer is added as plain "3".
    if (cmbEmpresa->findData(codigo) < 0)
        cmbEmpresa->addItem(QString::number(codigo), codigo);
    cmbEmpresa->setCurrentIndex(cmbEmpresa->findData(codigo));
}

void TFrmFormaProcesos::cmbEmpresaChange(QObject* /*Sender*/)
{
    // With nothing selected the data is invalid, and the session's own code is published instead.
    const QVariant dato = cmbEmpresa->currentData();
    SetTagAplicacion(dato.isValid() ? dato.toInt() : StrToIntDef(Trim(gStCodiEmpr), 0));
}

void TFrmFormaProcesos::CambiarTamano(int32_t a, int32_t b)
{
    // Negative sizes are raised to zero.
    resize(std::max(a, 0), std::max(b, 0));
}

void TFrmFormaProcesos::CambiarAltura(int32_t h)
{
    resize(width(), std::max(h, 0));
}

// Adds a preview entry for each report found under the given object. It can be called again as
// components appear: reports already in FReportes are skipped.
void TFrmFormaProcesos::OvAsignarRptPreview(QObject* pComponentes, int32_t /*pIndice*/)
{
    if (!pComponentes)
        return;
    // findChildren searches all levels below the object but leaves out the object itself, so that
    // is tested separately and put first.
    QList<TZReporte*> encontrados = pComponentes->findChildren<TZReporte*>();
    if (auto* propio = qobject_cast<TZReporte*>(pComponentes))
        encontrados.prepend(propio);
    for (TZReporte* r : encontrados) {
        if (FReportes.contains(r))
            continue;
        FReportes << r;
        QAction* a = MnuReportes->addAction(r->Titulo());
        a->setObjectName(QStringLiteral("MnuRpt") + QString::number(FReportes.size()));
        // The entry goes away through deleteLater, a little after its report. The guarded pointer
        // covers a click in between, because it turns null once the report is destroyed.
        QPointer<TZReporte> rp(r);
        connect(a, &QAction::triggered, this, [rp] {
            if (!rp)
                return;
            // An exception must not escape through Qt's signal delivery, so it is shown to the
            // user here.
            try {
                rp->Previsualizar();
            } catch (const Exception& e) {
                Dialogs().ShowException(e.Message());
            }
        });
        connect(r, &QObject::destroyed, a, &QObject::deleteLater);
    }
    MnuReportes->setEnabled(!MnuReportes->actions().isEmpty());
}

int32_t TFrmFormaProcesos::ExecRemoteFunction(const QString& pNombre, const Variant& pParams, Variant& pData,
                                              QString& pError)
{
    return LlamarFuncionRemota(pNombre, pParams, pData, pError, nullptr, nullptr);
}

int32_t TFrmFormaProcesos::ExecRemoteFunction(const QString& pNombre, const Variant& pParams, Variant& pData,
                                              QString& pError, ITextSink& pTexto, bool& pTextoEnviado)
{
    // Set before the call, so it also reads false when the call fails before any text is sent.
    pTextoEnviado = false;
    return LlamarFuncionRemota(pNombre, pParams, pData, pError, &pTexto, &pTextoEnviado);
}

// Shared by both overloads; the text pointers are either both given or both null. The request is
// one array holding the function name and then its parameters, and the server's reply comes back
// through the second argument.
int32_t TFrmFormaProcesos::LlamarFuncionRemota(const QString& pNombre, const Variant& pParams, Variant& pData,
                                               QString& pError, ITextSink* pTexto, bool* pTextoEnviado)
{
    // The outputs are cleared before pParams is read, so the caller must not pass the same
    // variable for both. After a failure pData is an empty array, not a leftover from an earlier
    // call.
    pData = VarArrayOf(QVector<Variant>{});
    pError.clear();
    try {
        if (!DCOMCnction)
            throw Exception(QStringLiteral("No hay conexión con el servidor de aplicaciones"));
        // The connection is opened on first use, inside the try, so a failure to connect is
        // reported like a failed call.
        if (!DCOMCnction->Connected())
            DCOMCnction->Open();
        QVector<Variant> solicitud{pNombre};
        // Parameters are flattened behind the name: "F" with [5, 8] is sent as ["F", 5, 8].
        // Parameters that are not an array are left out.
        if (pParams.IsArray())
            for (int i = pParams.ArrayLowBound(); i <= pParams.ArrayHighBound(); ++i)
                solicitud << pParams[i];
        QVector<Variant> args{VarArrayOf(solicitud), VarArrayOf(QVector<Variant>{})};
        Variant devuelto;
        if (pTexto)
            // The reply is [error, data 0, …]: data element 0 goes to the sink as it comes.
            *pTextoEnviado = DCOMCnction->AppServer()->InvokeText(QStringLiteral("Generic"), args, *pTexto,
                                                                  TTextPlace{1, 1}, &devuelto);
        else
            devuelto = DCOMCnction->AppServer()->Invoke(QStringLiteral("Generic"), args);
        const int32_t resultado = devuelto.ToInt();
        const Variant& respuesta = args[1];
        if (respuesta.IsArray() && respuesta.ArrayCount() > 0) {
            // The first element is the error text and the rest is data: ["Aviso", 7, 8] gives
            // pError "Aviso" and pData [7, 8]. Bounds are read from the array, so it need not
            // start at 0.
            const int low = respuesta.ArrayLowBound();
            pError = VarToStr(respuesta[low]);
            QVector<Variant> datos;
            for (int i = low + 1; i <= respuesta.ArrayHighBound(); ++i)
                datos << respuesta[i];
            pData = VarArrayOf(datos);
        }
        // The server's own code is passed on unchanged, whatever pError holds.
        return resultado;
    } catch (const Exception& e) {
        // Quotes in the name are doubled because the message puts it between quotes. The 1
        // returned here could also come from the server, so the text in pError is what explains
        // the failure.
        pError = QStringLiteral("Error al llamar la función remota '%1'\r\nError: %2")
                     .arg(QString(pNombre).replace(u'\'', QStringLiteral("''")), e.Message());
        return 1;
    }
}

QString TFrmFormaProcesos::ArchivoAyuda() const
{
    // A path set explicitly wins and is used as it stands.
    if (!FArchivoAyuda.isEmpty())
        return FArchivoAyuda;
    QString programa = Trim(gStNombProg);
    // A program code is a plain name; anything else gets no help path.
    programa.remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")));
    // Stripping may leave nothing, as with a blank name; the general help page then stands in.
    if (programa.isEmpty())
        programa = QStringLiteral("Zentar");
    return BuscarAyuda(programa, QString::fromLocal8Bit(qgetenv("ZENTAR_HOME")),
                       QCoreApplication::applicationDirPath());
}

// A configured home folder decides alone, even if the page is missing there. Otherwise the
// standard folder is tried, then the data folder reached from the programs' own. When neither has
// the page, the standard path is returned, so the result is never empty and MostrarAyuda can name
// the place in its message.
QString TFrmFormaProcesos::BuscarAyuda(const QString& pPrograma, const QString& pZentarHome,
                                       const QString& pCarpetaProgramas)
{
    const QString nombre = QStringLiteral("/Ayuda/") + pPrograma + QStringLiteral(".html");
    if (!pZentarHome.isEmpty())
        return pZentarHome + nombre;
    const QString suite = QStringLiteral("/opt/Zentar") + nombre;
    if (QFileInfo::exists(suite))
        return suite;
    // cleanPath resolves any ".." steps, giving a direct path to test and to show.
    const QString instalada = QDir::cleanPath(pCarpetaProgramas + QLatin1Char('/')
                                              + QLatin1String(DataFolderFromPrograms) + nombre);
    return QFileInfo::exists(instalada) ? instalada : suite;
}

void TFrmFormaProcesos::MostrarAyuda()
{
    const QString archivo = ArchivoAyuda();
    // The page is opened only if it exists; a missing file and a failed opening end in the same
    // message, with the path tried.
    if (!QFileInfo::exists(archivo) || !Shell().OpenDocument(archivo, TShowWindow::Normal))
        Dialogs().ShowMessage(QStringLiteral("No se encontró la ayuda de esta forma: ") + archivo);
}

// The cancel button arrives here through QWidget::close, and the base class accepts the event.
void TFrmFormaProcesos::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
}
