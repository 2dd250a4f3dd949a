// The error and warning log.
#include "diagnostics/uTovDevLog.h"

#include "diagnostics/uTovHelpers.System.h"
#include "diagnostics/uTovUtils.h"
#include "platform/CodePage.h"
#include "platform/Shell.h"
#include "platform/SysUtils.h"

#include <exception>

namespace {

// The store keeps 8-bit text: what the code page lacks becomes "?" and a
// longer value is cut to the field's width.
QString TextoDelCampo(const QString& pTexto, int pAncho)
{
    // Conversion comes before the cut, so the width applies to the text as stored. A width of 0 or
    // less sets no limit.
    const QString texto = FromCodePage(ToCodePage(pTexto));
    return pAncho > 0 ? texto.left(pAncho) : texto;
}

void AsignarTexto(TField* pCampo, const QString& pTexto)
{
    pCampo->SetAsString(TextoDelCampo(pTexto, pCampo->Size()));
}

// Drops the delimiters along with an empty text, so optional parts leave no stray brackets: "(",
// "K1" and ") " give "(K1) ", while an empty key gives nothing.
QString Entre(const QString& pAbre, const QString& pTexto, const QString& pCierra)
{
    return pTexto.isEmpty() ? QString() : pAbre + pTexto + pCierra;
}

} // namespace

// FovDevLog is a QPointer, so it turns null by itself when the developer log is destroyed, which
// is why each use tests isNull first.
TovLogErrores::TovLogErrores(QObject* AOwner, TovDevLog* pDevLog)
    : QObject(AOwner), FovDevLog(pDevLog), FcdsErrores(new TClientDataSet(this))
{
    FcdsErrores->SetName(QStringLiteral("cdsErrores"));
    CrearDataset();
}

TovLogErrores::~TovLogErrores() = default;

void TovLogErrores::CrearDataset()
{
    // The store is closed and its old definitions dropped before CreateDataSet builds and opens an
    // empty one. Records held until then are lost.
    FcdsErrores->Close();
    TFieldDefs& defs = FcdsErrores->FieldDefs();
    defs.Clear();
    defs.Add(CampoFecha, ftDateTime);
    defs.Add(CampoTipo, ftString, 25);
    defs.Add(CampoClave, ftString, 250);
    defs.Add(CampoMensaje, ftString, 4000);
    defs.Add(CampoParametros, ftString, 4000);
    defs.Add(CampoEntorno, ftString, 5);
    defs.Add(CampoModulo, ftString, 4000);
    FcdsErrores->CreateDataSet();
}

void TovLogErrores::Vaciar()
{
    // Re-created rather than emptied: a store loaded from foreign XML gets
    // its own fields back.
    CrearDataset();
}

// ---------------------------------------------------------------- adding

TovLogErrores* TovLogErrores::AddError(const QString& pMensaje, const QString& pClave,
                                       const QString& pParametros, const QString& pModulo)
{
    AgregarRegistro(TipoError, pMensaje, pClave, pParametros, pModulo);
    return this;
}

TovLogErrores* TovLogErrores::RegistrarError(const QString& pMensaje)
{
    AgregarRegistro(TipoError, pMensaje, QString(), QString(), QString(), false);
    return this;
}

TovLogErrores* TovLogErrores::AddWarning(const QString& pMensaje, const QString& pClave,
                                         const QString& pParametros, const QString& pModulo)
{
    AgregarRegistro(TipoWarning, pMensaje, pClave, pParametros, pModulo);
    return this;
}

// Stores the record whatever the debug mode, then sends its short text to the developer log when
// pLinea asks for it.
void TovLogErrores::AgregarRegistro(const QString& pTipo, const QString& pMensaje, const QString& pClave,
                                    const QString& pParametros, const QString& pModulo, bool pLinea)
{
    try {
        FcdsErrores->Append();
        FcdsErrores->FieldByName(CampoFecha)->SetAsDateTime(Now());
        // Stored trimmed and in capitals because HayTipo and ShowErrors compare types by exact
        // equality: " error " is kept as "ERROR".
        AsignarTexto(FcdsErrores->FieldByName(CampoTipo), UpperCase(Trim(pTipo)));
        AsignarTexto(FcdsErrores->FieldByName(CampoClave), pClave);
        AsignarTexto(FcdsErrores->FieldByName(CampoParametros), pParametros);
        AsignarTexto(FcdsErrores->FieldByName(CampoMensaje), pMensaje);
        AsignarTexto(FcdsErrores->FieldByName(CampoModulo), pModulo);
        TField* entorno = FcdsErrores->FieldByName(CampoEntorno);
        // Without a developer log the side is null; with one whose side is undefined it is an
        // empty text. RegistroATexto shows no side bracket in either case.
        if (FovDevLog.isNull())
            entorno->Clear();
        else if (FovDevLog->Entorno() == teCliente)
            AsignarTexto(entorno, QStringLiteral("CLI"));
        else if (FovDevLog->Entorno() == teServidor)
            AsignarTexto(entorno, QStringLiteral("SRV"));
        else
            AsignarTexto(entorno, QString());
        FcdsErrores->Post();
        // Must follow Post: RegistroATexto reads the current record, which is then the one just
        // stored.
        if (pLinea && !FovDevLog.isNull())
            FovDevLog->Add(RegistroATexto(false));
    } catch (const std::exception&) {
        // A half-filled record has to be cancelled, or the next Append would first try to post it.
        // Cancel has its own try so that its failure can't stop the line below.
        try {
            if (FcdsErrores->State() == dsInsert || FcdsErrores->State() == dsEdit)
                FcdsErrores->Cancel();
        } catch (const std::exception&) {
        }
        // Built from the arguments, since the store may hold nothing of this record: "ERROR: (K1)
        // text PARAMS = p".
        if (!FovDevLog.isNull())
            FovDevLog->Add(pTipo + QStringLiteral(": ") + Entre(QStringLiteral("("), pClave, QStringLiteral(") "))
                           + pMensaje + Entre(QStringLiteral(" PARAMS = "), pParametros, QString()));
    }
}

// ---------------------------------------------------------------- merging

TovLogErrores* TovLogErrores::AppendErrors(const QString& pXML)
{
    if (pXML.isEmpty())
        return this;
    // With nothing to keep, the XML becomes the store itself, fields included. Otherwise it is
    // read into a separate dataset and copied record by record.
    if (!FcdsErrores->Active() || FcdsErrores->IsEmpty()) {
        // The word NULL, in any letter case, counts as no records here and isn't parsed as XML.
        if (SameText(pXML, QStringLiteral("NULL"))) {
            if (!FcdsErrores->Active())
                CrearDataset();
            return this;
        }
        FcdsErrores->Close();
        try {
            FcdsErrores->SetXMLData(pXML);
        } catch (const std::exception&) {
        }
        // A load that leaves the store closed is followed by a rebuild, so later records still
        // have somewhere to go.
        if (!FcdsErrores->Active())
            CrearDataset();
        return this;
    }
    TClientDataSet origen;
    try {
        origen.SetXMLData(pXML);
    } catch (const std::exception&) {
        // Bad XML adds nothing; the records already held stay.
        return this;
    }
    AnexarRegistros(origen);
    return this;
}

// Fields are paired by name, walking this store's own: a source field unknown here is ignored, and
// a missing or null one leaves the target unset. Merged records send no line to the developer log.
void TovLogErrores::AnexarRegistros(TClientDataSet& pOrigen)
{
    for (pOrigen.First(); !pOrigen.Eof(); pOrigen.Next()) {
        try {
            FcdsErrores->Append();
            for (int i = 0; i < FcdsErrores->FieldCount(); ++i) {
                TField* destino = FcdsErrores->Fields()[i];
                const TField* fuente = pOrigen.FindField(destino->FieldName());
                if (fuente == nullptr || fuente->IsNull())
                    continue;
                if (IsStringType(destino->DataType()))
                    AsignarTexto(destino, fuente->AsString());
                else
                    destino->SetValue(fuente->Value());
            }
            FcdsErrores->Post();
        } catch (const std::exception&) {
            // A record that does not fit is left out; the others still come.
            if (FcdsErrores->State() == dsInsert)
                FcdsErrores->Cancel();
        }
    }
}

// ---------------------------------------------------------------- read-outs

QString TovLogErrores::GetXMLErrors() const
{
    if (!FcdsErrores->Active() || FcdsErrores->IsEmpty())
        return QString();
    return FcdsErrores->XMLData();
}

bool TovLogErrores::HayErrorOAviso() const
{
    return FcdsErrores->Active() && !FcdsErrores->IsEmpty();
}

// pTipo must be in capitals, as AgregarRegistro stores types. Rows are read by index, without
// moving the current record.
bool TovLogErrores::HayTipo(const QString& pTipo) const
{
    if (!HayErrorOAviso())
        return false;
    const TField* tipo = FcdsErrores->FindField(CampoTipo);
    if (tipo == nullptr)
        return false;
    for (int i = 0; i < FcdsErrores->RecordCount(); ++i)
        if (VarToStr(tipo->ValueAt(i)) == pTipo)
            return true;
    return false;
}

bool TovLogErrores::HayErrores() const
{
    return HayTipo(TipoError);
}

bool TovLogErrores::HayWarnings() const
{
    return HayTipo(TipoWarning);
}

QString TovLogErrores::Valor(const QString& pCampo) const
{
    // A store loaded from foreign XML may lack a field; it reads as empty.
    const TField* campo = FcdsErrores->FindField(pCampo);
    return campo == nullptr ? QString() : campo->AsString();
}

// Reads whichever record is current. A full long form is "[date] [CLI] ERROR: [Module] (K1) text
// PARAMS = p"; the short one starts at "ERROR". An empty side, module, key or parameter text
// vanishes with its marks.
QString TovLogErrores::RegistroATexto(bool pLargo) const
{
    if (!HayErrorOAviso())
        return QString();
    QString texto;
    if (pLargo) {
        const TField* fecha = FcdsErrores->FindField(CampoFecha);
        const QString textoFecha =
            fecha == nullptr || fecha->IsNull() ? QString() : DateTimeToStr(fecha->AsDateTime());
        texto = QLatin1Char('[') + textoFecha + QStringLiteral("] ")
                + Entre(QStringLiteral("["), Valor(CampoEntorno), QStringLiteral("] "));
    }
    return texto + Valor(CampoTipo) + QStringLiteral(": ")
           + Entre(QStringLiteral("["), Valor(CampoModulo), QStringLiteral("] "))
           + Entre(QStringLiteral("("), Valor(CampoClave), QStringLiteral(") ")) + Valor(CampoMensaje)
           + Entre(QStringLiteral(" PARAMS = "), Valor(CampoParametros), QString());
}

// ---------------------------------------------------------------- file

TovLogErrores* TovLogErrores::ShowErrors(const QString& pNombreArchivo, const QString& pTipo)
{
    if (!HayErrorOAviso())
        return this;
    const QString tipo = UpperCase(Trim(pTipo));

    // The records are picked by walking the store rather than through a
    // filter expression, so the type text is never parsed.
    QString contenido;
    // The walk moves the current record, so its position is noted here and put back both after the
    // loop and when an exception passes through.
    const int posicion = FcdsErrores->RecNo();
    try {
        for (FcdsErrores->First(); !FcdsErrores->Eof(); FcdsErrores->Next())
            if (tipo.isEmpty() || Valor(CampoTipo) == tipo)
                contenido += RegistroATexto(true) + QStringLiteral("\r\n");
    } catch (...) {
        FcdsErrores->SetRecNo(posicion);
        throw;
    }
    FcdsErrores->SetRecNo(posicion);
    if (contenido.isEmpty())
        return this;

    // A given name wins; next comes the developer log's own path with the extension changed,
    // "APP.log" giving "APP.ERR"; failing both, a time-stamped file in the user's local Tmp
    // folder.
    QString ruta = pNombreArchivo;
    if (ruta.isEmpty()) {
        if (!FovDevLog.isNull() && !FovDevLog->Archivo().isEmpty())
            ruta = ChangeFileExt(FovDevLog->Archivo(), QStringLiteral(".ERR"));
        else
            ruta = RutaLocalUsuario(QStringLiteral("/Tmp/ERRORS_") + FechaHoraATexto(Now(), false)
                                        + QStringLiteral(".ERR"),
                                    true);
    }
    // GuardarTexto fills in the path it wrote to, and the viewer opens that one, so saving has to
    // come first.
    QString rutaCompleta;
    GuardarTexto(contenido, ruta, false, false, false, rutaCompleta);
    Shell().OpenWithTextViewer(rutaCompleta, TShowWindow::Normal);
    return this;
}
