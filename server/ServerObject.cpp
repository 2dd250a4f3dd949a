/*
 * Exposes the server's remote methods on an object that the registered factory creates. The
 * constructor ties method names to members; arguments arrive in a vector, and results go back
 * through its later elements and the return value. ProgramLogin fills FSession, which the methods
 * that need a session check, and FSessionId holds the same session's number so that it is ended
 * once, by SessionEnded or by a later login. Requests then go on to the remote functions, the
 * providers or the cleanup statements with FCtx, which the objects share.
 */
#include "ServerObject.h"

#include "CleanupStatements.h"
#include "DivisionPolitica.h"
#include "InterfaceProcess.h"
#include "Providers.h"
#include "RemoteFunctions.h"
#include "ServerLog.h"
#include "VariantArrays.h"
#include "platform/SysUtils.h"

namespace zentar::appserver {

namespace {

// Runs before args is indexed, so a short call gets a message; extra arguments are accepted.
void CheckArgs(const QVector<Variant>& args, int count, const char* method)
{
    if (args.size() < count)
        throw Exception(QStringLiteral("El método %1 espera %2 argumentos").arg(QLatin1String(method)).arg(count));
}

} // namespace

TZNmIcCrvDmr::TZNmIcCrvDmr(ServiceContextPtr ctx) : FCtx(std::move(ctx))
{
    // Every call holds one database connection of the pool from its start
    // to its end.
    const auto leased = [this](Variant (TZNmIcCrvDmr::*method)(QVector<Variant>&)) {
        return [this, method](QVector<Variant>& a) {
            const TDatabase::TLease lease(FCtx->Db);
            return (this->*method)(a);
        };
    };
    RegisterMethod(QStringLiteral("Generic"), leased(&TZNmIcCrvDmr::Generic));
    RegisterMethod(QStringLiteral("Procesar"), leased(&TZNmIcCrvDmr::Procesar));
    RegisterMethod(QStringLiteral("ProgramLogin"), leased(&TZNmIcCrvDmr::ProgramLogin));
    // Not leased, like BuscarFechaServidor: neither touches the database, so they take no
    // connection from the pool.
    RegisterMethod(QStringLiteral("Set_Appserver"), [this](QVector<Variant>& a) { return SetAppserver(a); });
    RegisterMethod(QStringLiteral("BuscarFechaServidor"), [this](QVector<Variant>& a) { return BuscarFechaServidor(a); });
    RegisterMethod(QStringLiteral("EjecutarSQL"), leased(&TZNmIcCrvDmr::EjecutarSQL));
    RegisterMethod(QStringLiteral("DiviPol"), leased(&TZNmIcCrvDmr::DiviPol));
    RegisterMethod(QStringLiteral("AS_GetRecords"), leased(&TZNmIcCrvDmr::ASGetRecords));
}

// Sets FEnded before it takes the id, while ProgramLogin stores the id before it reads FEnded.
// Whichever comes second therefore sees the other, and exchange hands the id to one of them only.
void TZNmIcCrvDmr::SessionEnded()
{
    *FEnded = true;
    if (const int32_t id = FSessionId.exchange(0); id != 0)
        FCtx->Sessions.Ended(id);
}

// Raises for methods with no error element, such as BuscarFechaServidor; the others that need a
// session test FSession and report NotLoggedInText in their reply.
const TSessionInfo& TZNmIcCrvDmr::Session() const
{
    if (!FSession)
        throw Exception(NotLoggedInText);
    return *FSession;
}

Variant TZNmIcCrvDmr::Generic(QVector<Variant>& args)
{
    CheckArgs(args, 2, "Generic");
    const QVector<Variant> request = Elements(args[0]);
    TFunctionResult result;
    if (request.isEmpty() || !request[0].IsString() || Trim(request[0].RawString()).isEmpty())
        result = TFunctionResult::Fail(QStringLiteral("Solicitud inválida: el elemento 0 debe ser el nombre de la función"));
    else if (!FSession)
        result = TFunctionResult::Fail(NotLoggedInText);
    else
        result = RunRemoteFunction({*FCtx, *FSession, FEnded}, Trim(request[0].RawString()), request.mid(1));
    // A download of one file answers ["", content] and returns 0; a failure answers [text] and
    // returns 1.
    QVector<Variant> reply{result.Error};
    reply += result.Data;
    args[1] = ArrayOf(reply);
    return result.Result;
}

Variant TZNmIcCrvDmr::Procesar(QVector<Variant>& args)
{
    CheckArgs(args, 3, "Procesar");
    TFunctionResult result = FSession ? RunInterfaceProcess({*FCtx, *FSession, FEnded}, Elements(args[0]))
                                      : TFunctionResult::Fail(NotLoggedInText);
    // Unlike Generic, data and error text come back in separate arguments.
    args[1] = ArrayOf(result.Data);
    args[2] = result.Error;
    return result.Result;
}

Variant TZNmIcCrvDmr::ProgramLogin(QVector<Variant>& args)
{
    CheckArgs(args, 3, "ProgramLogin");
    const QVector<Variant> in = Elements(args[0]);
    args[1] = ArrayOf({});
    int32_t company = 0;
    // The size test comes first because the later tests index up to 4 and the code below up to 7.
    // The company may be a number or its text.
    const bool shapeOk = in.size() >= 8 && in[1].IsString() && in[2].IsString() && !VarIsArray(in[4])
        && TryStrToInt(VarToStr(in[4]), company);
    if (!shapeOk) {
        args[2] = QStringLiteral("Datos de inicio de sesión inválidos");
        return 1;
    }
    const QString user = in[1].RawString();
    // Refused before Login is called, so a draining server opens no new session.
    if (FCtx->Drain.Draining()) {
        args[2] = DrainingLoginText;
        return 1;
    }
    const QString client = VarIsArray(in[6]) ? QString() : VarToStr(in[6]);
    const QString protocol = VarIsArray(in[7]) ? QString() : VarToStr(in[7]);
    try {
        // An empty element 7 falls back on the protocol from Set_Appserver, which therefore has to
        // be called before the login to count.
        const TSessionInfo info = FCtx->Sessions.Login(user, in[2].RawString(), company, VarToStr(in[5]), client,
                                                       protocol.isEmpty() ? FProtocol : protocol, FPeer);
        FSession = info;
        // A second login on the connection ends the first session here.
        if (const int32_t previous = FSessionId.exchange(info.Id); previous != 0 && previous != info.Id)
            FCtx->Sessions.Ended(previous);
        // If SessionEnded ran before the id was stored it found 0, so the new session is ended
        // here.
        if (*FEnded && FSessionId.exchange(0) != 0) // the connection ended while logging in
            FCtx->Sessions.Ended(info.Id);
        args[1] = ArrayOf({Variant(info.Id), info.User, Variant(int32_t(info.Company)), info.Program});
        args[2] = QString();
        ServerLog(QStringLiteral("sesión %1 iniciada: usuario %2, empresa %3, programa %4, cliente %5")
                      .arg(info.Id)
                      .arg(info.User)
                      .arg(info.Company)
                      .arg(info.Program, client.left(60)));
        return 0;
    } catch (const Exception& e) {
        // The name is cut to 300 before trimming and to 8 after, the width of COD_USUA.
        ServerLog(QStringLiteral("inicio de sesión rechazado: usuario %1, cliente %2%3: %4")
                      .arg(Trim(user.left(300)).left(8), client.left(60),
                           FPeer.isEmpty() ? QString() : QStringLiteral(" desde ") + FPeer.left(60), e.Message()));
        args[2] = e.Message();
        return 1;
    }
}

Variant TZNmIcCrvDmr::SetAppserver(QVector<Variant>& args)
{
    CheckArgs(args, 2, "Set_Appserver");
    FProtocol = VarIsArray(args[0]) ? QString() : VarToStr(args[0]);
    return Unassigned();
}

Variant TZNmIcCrvDmr::BuscarFechaServidor(QVector<Variant>&)
{
    Session();
    return Variant::FromDate(Now());
}

Variant TZNmIcCrvDmr::EjecutarSQL(QVector<Variant>& args)
{
    CheckArgs(args, 3, "EjecutarSQL");
    if (!FSession) {
        args[2] = NotLoggedInText;
        return 1;
    }
    QString error;
    Variant output;
    const int result = RunCleanupStatement(FCtx->Db, *FSession, Elements(args[0]), output, error);
    args[1] = output;
    args[2] = error;
    return result;
}

Variant TZNmIcCrvDmr::DiviPol(QVector<Variant>& args)
{
    CheckArgs(args, 3, "DiviPol");
    if (!FSession) {
        args[2] = NotLoggedInText;
        return 1;
    }
    try {
        args[1] = ArrayOf(DivisionNames(FCtx->Db, Elements(args[0])));
        args[2] = QString();
        return 0;
    } catch (const Exception& e) {
        // args[1] is set on failure too, so the client finds an array either way.
        args[1] = ArrayOf({});
        args[2] = e.Message();
        return 1;
    }
}

Variant TZNmIcCrvDmr::ASGetRecords(QVector<Variant>& args)
{
    CheckArgs(args, 3, "AS_GetRecords");
    const TSessionInfo& session = Session();
    if (!args[0].IsString())
        throw Exception(QStringLiteral("AS_GetRecords: el nombre del proveedor debe ser un texto"));
    // Errors leave as exceptions here, since the return value is the packet itself.
    return GetProviderRecords({*FCtx, session, FEnded}, args[0].RawString(), args[1], VarToStr(args[2]));
}

void RegisterAppServer(TServerRegistry& registry, ServiceContextPtr ctx)
{
    // Each object gets its own session state and shares ctx.
    registry.Register(AutomationName, AutomationClassId,
                      [ctx]() -> AutomationObjectPtr { return std::make_shared<TZNmIcCrvDmr>(ctx); });
}

} // namespace zentar::appserver
