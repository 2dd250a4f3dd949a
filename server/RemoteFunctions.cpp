/*
 * Runs the function a client names and turns the outcome into a TFunctionResult. RunRemoteFunction
 * matches the name without regard to case, calls the handler and converts exceptions into
 * failures. The handlers here cover cancelling, closing, downloading and deleting, and work on the
 * caller's session: an id in the request is only compared with it, and c.Session.Id is what
 * reaches the session list and the spool. Files come from the database or a per-session folder, as
 * Settings.SpoolInDatabase says.
 */
#include "RemoteFunctions.h"

#include "DatabaseSpool.h"
#include "InterfaceProcess.h"
#include "ServerLog.h"
#include "ShareDiscard.h"
#include "SpoolFiles.h"
#include "VariantArrays.h"
#include "platform/SysUtils.h"
#include "remote/uTovParametros.h"

namespace zentar::appserver {

namespace {

// True only for a single value whose text is the caller's number: 15 and "15" both match session
// 15, while an array, an empty or a null value does not.
bool SameSession(const Variant& v, int32_t own)
{
    if (VarIsArray(v) || VarIsEmpty(v) || VarIsNull(v))
        return false;
    int32_t id = 0;
    return TryStrToInt(VarToStr(v), id) && id == own;
}

TFunctionResult SolicitarCancelacion(const TCaller& c, const QVector<Variant>& data)
{
    TovParametros params(nullptr);
    params.AssignFromVarArray(ArrayOf(data));
    if (params.Count() == 0)
        return TFunctionResult::Fail(QStringLiteral("&SolicitarCancelacion: falta el parámetro gInSesionID"));
    if (!SameSession(params.GetParametro(QStringLiteral("gInSesionID"))->Valor(), c.Session.Id))
        return TFunctionResult::Fail(QStringLiteral("Solo puede cancelar el proceso de su propia sesión"));
    c.Ctx.Sessions.RequestCancel(c.Session.Id);
    ServerLog(QStringLiteral("sesión %1: cancelación solicitada").arg(c.Session.Id));
    return {};
}

// Here the id comes as the single positional element, where SolicitarCancelacion reads it by name
// from a TovParametros list.
TFunctionResult CerrarProceso(const TCaller& c, const QVector<Variant>& data)
{
    if (data.size() != 1 || !SameSession(data[0], c.Session.Id))
        return TFunctionResult::Fail(QStringLiteral("Solo puede cerrar el proceso de su propia sesión"));
    c.Ctx.Sessions.ClearCancel(c.Session.Id);
    return {};
}

TFunctionResult DescargarArchivo(const TCaller& c, const QVector<Variant>& data)
{
    if (data.size() != 1 || !data[0].IsString())
        return TFunctionResult::Fail(QStringLiteral("DescargarArchivo: se espera un nombre de archivo"));
    if (c.Ctx.Settings.SpoolInDatabase)
        return {0, QString(), {TDatabaseSpool(c.Ctx.Db).ReadText(c.Session.Id, data[0].RawString())}};
    const TSpoolFolder folder(c.Ctx.Settings.SpoolDir, c.Session.Id);
    return {0, QString(), {folder.ContentToSend(data[0].RawString())}};
}

TFunctionResult EliminarArchivos(const TCaller& c, const QVector<Variant>& data)
{
    // All names are gathered before anything is deleted, so one element of the wrong type refuses
    // the request with every file still in place. Arrays are read one level deep: an array inside
    // an array is refused as not a string.
    QStringList names;
    for (const Variant& v : data) {
        if (v.IsString()) {
            names += SplitNames(v.RawString());
        } else if (VarIsArray(v)) {
            for (const Variant& item : Elements(v)) {
                if (!item.IsString())
                    return TFunctionResult::Fail(QStringLiteral("EliminarArchivos: cada nombre debe ser un texto"));
                names += SplitNames(item.RawString());
            }
        } else {
            return TFunctionResult::Fail(QStringLiteral("EliminarArchivos: cada nombre debe ser un texto"));
        }
    }
    if (names.isEmpty())
        return TFunctionResult::Fail(QStringLiteral("EliminarArchivos: no se indicó ningún archivo"));
    if (c.Ctx.Settings.SpoolInDatabase) {
        TDatabaseSpool(c.Ctx.Db).Delete(c.Session.Id, names);
        return {};
    }
    const TSpoolFolder folder(c.Ctx.Settings.SpoolDir, c.Session.Id);
    folder.Delete(names);
    return {};
}

} // namespace

TFunctionResult RunRemoteFunction(const TCaller& caller, const QString& name, const QVector<Variant>& data)
{
    try {
        if (SameText(name, QStringLiteral("Procesar")))
            return RunInterfaceProcess(caller, data);
        // The text travels in Error with result 0, so success is told by the number and not by an
        // empty error.
        if (SameText(name, QStringLiteral("&Ping")))
            return {0, PingText, {}};
        if (SameText(name, QStringLiteral("&SolicitarCancelacion")))
            return SolicitarCancelacion(caller, data);
        if (SameText(name, QStringLiteral("&CerrarProceso")))
            return CerrarProceso(caller, data);
        if (SameText(name, QStringLiteral("DescargarArchivo")))
            return DescargarArchivo(caller, data);
        if (SameText(name, QStringLiteral("EliminarArchivos")))
            return EliminarArchivos(caller, data);
        if (SameText(name, QStringLiteral("&DescartarHilo")))
            return DiscardShare(caller, data);
        // The cut keeps an overlong name from being echoed whole in the reply.
        return TFunctionResult::Fail(QStringLiteral("Función remota desconocida: %1").arg(name.left(100)));
    } catch (const Exception& e) {
        return TFunctionResult::Fail(e.Message());
    } catch (const std::exception& e) {
        return TFunctionResult::Fail(QString::fromUtf8(e.what()));
    }
}

} // namespace zentar::appserver
