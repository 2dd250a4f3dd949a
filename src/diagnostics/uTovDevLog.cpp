/*
 * Keeps a debug trace as text lines in memory and passes errors and warnings on to a record log
 * that it owns. New entries go through Add(pTexto), which drops them unless debug mode is on and
 * otherwise stamps them with time, side and indent. Depth, level and side are read at the moment
 * of writing, so they must be set before the call they should affect. The trace reaches disk only
 * through GuardarLog; the path in FArchivo then serves the methods that open the file or look for
 * a debug request. Setters and writers return this, so calls can be chained.
 */
#include "diagnostics/uTovDevLog.h"

#include "diagnostics/uTovHelpers.System.h"
#include "diagnostics/uTovUtils.h"
#include "platform/Dialogs.h"
#include "platform/Shell.h"
#include "platform/SysUtils.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>
#include <exception>
#include <memory>

namespace {

// Width of the "[CLI hh:nn:ss] " and "[SRV hh:nn:ss] " prefixes.
constexpr int AnchoPrefijo = 15;

// Never raises: a value that cannot be shown reads as empty.
QString TextoPlano(const Variant& pValor)
{
    try {
        return VarToStr(pValor);
    } catch (const std::exception&) {
        return QString();
    }
}

// A double reads as FmtValor gives it, anything else as its plain text.
QString TextoValor(const Variant& pValor)
{
    // A failure while formatting the double is swallowed, and the value then falls through to its
    // plain text.
    try {
        if (VarType(pValor) == varDouble)
            return TovDevLog::FmtValor(pValor.ToDouble());
    } catch (const std::exception&) {
    }
    return TextoPlano(pValor);
}

QString ConValor(const QString& pTexto, const Variant& pValor)
{
    return pTexto + QStringLiteral(" = ") + TextoValor(pValor);
}

} // namespace

// The error log receives this object twice: as its QObject parent, which deletes it, and as the
// developer log that gets its lines.
TovDevLog::TovDevLog(QObject* AOwner) : QObject(AOwner), FovLogErrores(new TovLogErrores(this, this)) {}

TovDevLog::~TovDevLog() = default;

// ---------------------------------------------------------------- properties

TovDevLog* TovDevLog::SetCodPrograma(const QString& v)
{
    FCodPrograma = v;
    return this;
}

TovDevLog* TovDevLog::SetEntorno(TTipoEntorno v)
{
    FEntorno = v;
    return this;
}

TovDevLog* TovDevLog::SetDebugMode(bool v)
{
    FDebugMode = v;
    return this;
}

TovDevLog* TovDevLog::SetArchivo(const QString& v)
{
    FArchivo = v;
    return this;
}

TovDevLog* TovDevLog::SetNivel(int32_t Value)
{
    FNivel = Value;
    return this;
}

TovDevLog* TovDevLog::SetProfundidad(int32_t pValor)
{
    // Clamping here also covers SubirProfundidad and BajarProfundidad, which both end in this
    // setter: from depth 1, going down by 3 asks for -2 and gives 0.
    FProfundidad = std::max(pValor, 0);
    return this;
}

TovDevLog* TovDevLog::SubirProfundidad(int32_t pValor)
{
    return SetProfundidad(FProfundidad + pValor);
}

TovDevLog* TovDevLog::BajarProfundidad(int32_t pValor)
{
    return SetProfundidad(FProfundidad - pValor);
}

TovDevLog* TovDevLog::SetCaracterProfundidad(QChar pValor)
{
    FCaracterProfundidad = pValor;
    return this;
}

QString TovDevLog::getCarcaterProfundidad() const
{
    // Depth 3 with the default blank gives six spaces. AddBreak counts on the same two characters
    // per level.
    return FProfundidad == 0 ? QString() : StringOfChar(FCaracterProfundidad, 2 * FProfundidad);
}

// ---------------------------------------------------------------- lines

QString TovDevLog::Encabezado() const
{
    const QString sello = FechaHoraATexto(Now(), true, true, true);
    switch (FEntorno) {
    case teCliente: return QStringLiteral("[CLI] ") + sello;
    case teServidor: return QStringLiteral("[SRV] ") + sello;
    case teNoDefinido: break;
    }
    return sello;
}

// The indent goes between the prefix and the text. With side teCliente and depth 1, "Hola" becomes
// "[CLI 10:20:30] ", two spaces, then "Hola". Later depth changes don't touch lines already
// written.
QString TovDevLog::Entrada(const QString& pTexto) const
{
    const QString hora = FechaHoraATexto(Now(), true, false, true);
    switch (FEntorno) {
    case teCliente: return QStringLiteral("[CLI ") + hora + QStringLiteral("] ") + getCarcaterProfundidad() + pTexto;
    case teServidor: return QStringLiteral("[SRV ") + hora + QStringLiteral("] ") + getCarcaterProfundidad() + pTexto;
    case teNoDefinido: break;
    }
    return QLatin1Char('[') + hora + QLatin1Char(']') + getCarcaterProfundidad() + pTexto;
}

TovDevLog* TovDevLog::Add(const QString& pTexto)
{
    if (!FDebugMode)
        return this;
    // The header goes in just ahead of the first entry of an empty log, so the first Add after a
    // Clear writes it again.
    if (FlstLOG.Count() == 0)
        FlstLOG.Add(Encabezado());
    FlstLOG.Add(Entrada(pTexto));
    return this;
}

TovDevLog* TovDevLog::Add(const QString& pTexto, const Variant& pValor)
{
    // Tested here as well as in the other Add, so that no value is turned into text when debug
    // mode is off.
    if (!FDebugMode)
        return this;
    return Add(ConValor(pTexto, pValor));
}

TovDevLog* TovDevLog::SetLog(const QString& pTexto)
{
    return Add(pTexto);
}

TovDevLog* TovDevLog::AddLvl(const QString& pTexto, int32_t pNivel)
{
    // The level is a second gate on top of debug mode: with Nivel() at 1, a line of level 2 is
    // dropped and one of level 1 goes on to Add.
    return FNivel >= pNivel ? Add(pTexto) : this;
}

TovDevLog* TovDevLog::AddLvl(const QString& pTexto, int32_t pNivel, const Variant& pValor)
{
    return FNivel >= pNivel ? Add(pTexto, pValor) : this;
}

TovDevLog* TovDevLog::AddNear(const QString& pTexto)
{
    // Only this empty-log branch passes through Add and so depends on debug mode. Otherwise the
    // last line is replaced by itself plus the text, with no new time stamp.
    if (FlstLOG.Count() == 0)
        return Add(getCarcaterProfundidad() + pTexto);
    const int ultima = FlstLOG.Count() - 1;
    FlstLOG.SetStrings(ultima, FlstLOG[ultima] + pTexto);
    return this;
}

TovDevLog* TovDevLog::AddNear(const QString& pTexto, const Variant& pValor)
{
    return AddNear(ConValor(pTexto, pValor));
}

TovDevLog* TovDevLog::AddNearLvl(const QString& pTexto, int32_t pNivel)
{
    return FNivel >= pNivel ? AddNear(pTexto) : this;
}

TovDevLog* TovDevLog::AddNearLvl(const QString& pTexto, int32_t pNivel, const Variant& pValor)
{
    return FNivel >= pNivel ? AddNear(pTexto, pValor) : this;
}

TovDevLog* TovDevLog::AddBreak(int pCuantos)
{
    if (!FDebugMode)
        return this;
    for (int i = 0; i < pCuantos; ++i)
        FlstLOG.Add(QString());
    return this;
}

TovDevLog* TovDevLog::AddBreak(const QString& pSeparador, int pVeces, bool pTop)
{
    if (!FDebugMode)
        return this;
    if (pSeparador.isEmpty()) {
        FlstLOG.Add(QString());
        return this;
    }
    const bool hayLineas = FlstLOG.Count() > 0;
    QString sangria;
    // A pVeces other than 0 is used as the repeat count; the line then starts at the left edge and
    // pTop has no effect.
    int cuantas = pVeces;
    if (pVeces == 0) {
        if (hayLineas) {
            const QString& ultima = FlstLOG[FlstLOG.Count() - 1];
            if (ultima.startsWith(QLatin1Char('['))) {
                // Under the text of the entry only, past its prefix and indent.
                const int margen = AnchoPrefijo + 2 * FProfundidad;
                // For "[CLI 10:20:30] Hola" at depth 0 the size is 19 and the margin 15, so four
                // separators go under "Hola". The margin uses the current depth, which must still
                // be the one the entry was written with.
                cuantas = int(ultima.size()) - margen;
                sangria = QString(margen, QLatin1Char(' '));
            } else {
                // A line that doesn't start with "[" has no prefix to skip, so its whole length is
                // underlined.
                cuantas = int(ultima.size());
            }
        } else {
            cuantas = 1;
        }
    }
    QString linea;
    // A count below zero, from an entry shorter than its margin, runs no pass and leaves the line
    // without separators.
    for (int i = 0; i < cuantas; ++i)
        linea += pSeparador;
    // Inserting at the last index pushes the last entry down one place. This has to happen before
    // the Add below, after which the last index would be that of the lower line.
    if (pVeces == 0 && pTop && hayLineas)
        FlstLOG.Insert(FlstLOG.Count() - 1, sangria + linea);
    FlstLOG.Add(sangria + linea);
    return this;
}

TovDevLog* TovDevLog::AttachLog(const QString& pTexto)
{
    // The block goes in without time stamps, and the indent is put only before its first line. On
    // an empty log no header is written either.
    if (!FDebugMode || pTexto.isEmpty())
        return this;
    if (FlstLOG.Count() > 0)
        // The lone CR reads back as one empty line between old and new lines.
        FlstLOG.SetText(FlstLOG.Text() + QLatin1Char('\r') + getCarcaterProfundidad() + pTexto);
    else
        FlstLOG.SetText(getCarcaterProfundidad() + pTexto);
    // The closing empty line also keeps a later AddNear from extending the last line of the block.
    FlstLOG.Add(QString());
    return this;
}

TovDevLog* TovDevLog::AttachOleArrayToLog(const QString& pNombre, const Variant& pVariant)
{
    if (!FDebugMode || EsVacio(pVariant))
        return this;
    if (!EsArrayConElementos(pVariant))
        return Add(ConValor(pNombre, pVariant));
    Add(pNombre);
    // Arrays need not start at 0, so elements are read from the lower bound while the labels count
    // from 0: bounds 1 to 3 are shown as 0, 1 and 2.
    const int base = pVariant.ArrayLowBound();
    for (int i = 0; i < pVariant.ArrayCount(); ++i)
        Add(QStringLiteral("   ") + IntToStr(i), pVariant.At(base + i));
    return this;
}

TovDevLog* TovDevLog::PrintOleVariant(const Variant& pParams, const QString& pTitulo)
{
    try {
        // The title is written before the value is looked at, so it appears even when the value is
        // empty. If an element fails to convert, the lines already added stay.
        Add(pTitulo);
        if (EsVacio(pParams))
            return this;
        // Add puts in the indent too, so the values sit deeper than the title: at depth 1, four
        // characters against two.
        const QString sangria = getCarcaterProfundidad();
        if (!VarIsArray(pParams)) {
            Add(sangria + QStringLiteral("0 = ") + VarToStr(pParams));
            return this;
        }
        const int base = pParams.ArrayLowBound();
        for (int i = 0; i < pParams.ArrayCount(); ++i)
            Add(sangria + IntToStr(i) + QStringLiteral(" = ") + VarToStr(pParams.At(base + i)));
    } catch (const std::exception&) {
        // A trace must never break the traced operation.
    }
    return this;
}

TovDevLog* TovDevLog::PrintParams(const TParams* pParams)
{
    if (!FDebugMode || pParams == nullptr)
        return this;
    Add(QStringLiteral("TParams:"));
    const QString sangria = getCarcaterProfundidad();
    for (int i = 0; i < pParams->Count(); ++i) {
        const TParam* param = pParams->Items(i);
        Add(sangria + param->Name() + QLatin1Char(' ') + TextoPlano(param->Value()));
    }
    return this;
}

TovDevLog* TovDevLog::PrintCurrentRecord(TDataSet* pDataset)
{
    if (!FDebugMode)
        return this;
    // The order of the tests matters: the dataset is asked whether it is empty only once it is
    // known to exist and be open.
    if (pDataset == nullptr || !pDataset->Active() || pDataset->IsEmpty())
        return Add(QStringLiteral(" < DataSet sin registros >"));
    for (int i = 0; i < pDataset->FieldCount(); ++i) {
        const TField* campo = pDataset->Fields()[i];
        Add(campo->FieldName(), campo->Value());
    }
    return this;
}

TovDevLog* TovDevLog::Entra(const QString& pModulo)
{
    return Add(QStringLiteral("Entra a: [") + pModulo + QLatin1Char(']'));
}

TovDevLog* TovDevLog::Sale(const QString& pModulo)
{
    const QString modulo = pModulo.isEmpty() ? QStringLiteral("<Módulo no Especificado>") : pModulo;
    return Add(QStringLiteral("Sale de: [") + modulo + QLatin1Char(']'));
}

QString TovDevLog::FmtValor(double pValor)
{
    // The decimals are optional: with comma and point as separators, 1234.5 gives "1,234.5" and
    // 1000 gives "1,000".
    return FormatFloat(QStringLiteral("#,##0.##"), pValor);
}

TovDevLog* TovDevLog::Clear(bool pBoclearErrors)
{
    FlstLOG.Clear();
    // With false only the trace goes and the error records stay; ClearLog passes true and drops
    // both.
    if (pBoclearErrors)
        ClearErrors();
    return this;
}

TovDevLog* TovDevLog::ClearLog()
{
    return Clear(true);
}

TovDevLog* TovDevLog::ClearErrors()
{
    FovLogErrores->Vaciar();
    return this;
}

// ---------------------------------------------------------------- files

QString TovDevLog::RutaArchivoLog(const QString& pStCodProg)
{
    // The code names a file in the Wrk folder and nothing else.
    QString nombre = Trim(pStCodProg);
    // Both kinds of slash become underscores, so "A/B\C" gives the file name "A_B_C.log" rather
    // than subfolders.
    nombre.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    return RutaLocalUsuario(QStringLiteral("/Wrk/") + nombre + QStringLiteral(".log"), true);
}

TovDevLog* TovDevLog::setRutaArchivo(const QString& pStCodProg)
{
    FCodPrograma = pStCodProg;
    FArchivo = RutaArchivoLog(pStCodProg);
    return this;
}

TovDevLog* TovDevLog::GuardarLog(const QString& pStCodProg)
{
    if (!FDebugMode || FlstLOG.Count() == 0)
        return this;
    QString rutaCompleta;
    // A given code decides the file and its full path is kept in FArchivo, so ShowLog and later
    // saves without a code use the same file. With neither code nor path, nothing is written.
    if (!pStCodProg.isEmpty()) {
        GuardarTexto(GetLog(), RutaArchivoLog(pStCodProg), false, true, false, rutaCompleta);
        FArchivo = rutaCompleta;
    } else if (!FArchivo.isEmpty()) {
        GuardarTexto(GetLog(), FArchivo, false, true, false, rutaCompleta);
    }
    return this;
}

TovDevLog* TovDevLog::CheckDebugRequest()
{
    if (Trim(FArchivo).isEmpty())
        return this;
    // The request shares the log's name: "APP.log" is switched on by "APP.bgr". It is deleted when
    // found, so it doesn't switch the mode on again at the next check.
    const QString solicitud = ChangeFileExt(FArchivo, QStringLiteral(".bgr"));
    if (FileExists(solicitud)) {
        DeleteFile(solicitud);
        FDebugMode = true;
    }
    return this;
}

TovDevLog* TovDevLog::ShowLog()
{
    if (FDebugMode && FileExists(FArchivo))
        Shell().OpenDocument(FArchivo, TShowWindow::Maximized);
    return this;
}

void TovDevLog::AbrirArchivoLog()
{
    // Unlike ShowLog, this works with debug mode off. The path in FArchivo is tried first, then
    // the one derived from the program code; the exception is raised only when neither file
    // exists.
    if (!FArchivo.isEmpty() && FileExists(FArchivo)) {
        Shell().OpenDocument(FArchivo, TShowWindow::Normal);
        return;
    }
    if (!Trim(FCodPrograma).isEmpty()) {
        const QString ruta = RutaArchivoLog(FCodPrograma);
        if (FileExists(ruta)) {
            Shell().OpenDocument(ruta, TShowWindow::Normal);
            return;
        }
    }
    throw Exception(MsgSinArchivo);
}

TovDevLog* TovDevLog::ConfigurarMenuDebug(QMenuBar* pMainMenu)
{
    if (pMainMenu == nullptr)
        return this;
    QMenu* opciones = pMainMenu->addMenu(QStringLiteral("Opciones"));

    QAction* debug = opciones->addAction(QStringLiteral("Debug"));
    debug->setCheckable(true);
    debug->setChecked(false);
    // The mark is ours: each click inverts the last mark we set, whatever
    // the action did by itself, and debug mode follows it.
    auto marca = std::make_shared<bool>(false);
    // Passing this as context ends the connection when the log is destroyed. The lambda shares
    // ownership of the mark, which therefore lives on between clicks. setChecked doesn't emit
    // triggered, so the slot isn't entered again.
    connect(debug, &QAction::triggered, this, [this, debug, marca] {
        *marca = !*marca;
        debug->setChecked(*marca);
        SetDebugMode(*marca);
    });

    QAction* archivo = opciones->addAction(QStringLiteral("Log File"));
    connect(archivo, &QAction::triggered, this, [this] {
        // Nothing may escape a slot; the error box takes the message instead.
        try {
            AbrirArchivoLog();
        } catch (const Exception& e) {
            Dialogs().ShowException(e.Message());
        } catch (const std::exception& e) {
            Dialogs().ShowException(QString::fromUtf8(e.what()));
        }
    });
    return this;
}

// ---------------------------------------------------------------- errors

TovDevLog* TovDevLog::AddError(const QString& pMensaje, const QString& pClave, const QString& pParametros,
                               const QString& pModulo)
{
    // Debug mode isn't tested here: the record is stored in any mode, and only its line in the
    // trace depends on it.
    FovLogErrores->AddError(pMensaje, pClave, pParametros, pModulo);
    return this;
}

TovDevLog* TovDevLog::AddWarning(const QString& pMensaje, const QString& pClave, const QString& pParametros,
                                 const QString& pModulo)
{
    FovLogErrores->AddWarning(pMensaje, pClave, pParametros, pModulo);
    return this;
}

TovDevLog* TovDevLog::AppendErrors(const QString& pXML)
{
    FovLogErrores->AppendErrors(pXML);
    return this;
}

TovDevLog* TovDevLog::ShowErrors(const QString& pNombreArchivo, const QString& pTipo)
{
    // With no file name, the error log derives one from this object's Archivo(), so a path set
    // beforehand places the error file beside the log.
    FovLogErrores->ShowErrors(pNombreArchivo, pTipo);
    return this;
}
