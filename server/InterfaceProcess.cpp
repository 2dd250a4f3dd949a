/*
 * Runs one share of the interface process: it turns a slice of the range's movements into lines of
 * text files and answers with their names and result markers. RunInterfaceProcess checks the input
 * and builds a TShare, whose Run counts the movements, clamps the slice, starts progress and log
 * store, processes the records, commits or discards the files and then closes progress and logs. A
 * movement that cannot be written becomes a recorded error and the loop goes on, while an
 * Exception ends the share and comes back as a failed result. Cancellation travels through the
 * session's state.
 */
#include "InterfaceProcess.h"

#include "DatabaseSpool.h"
#include "genlib/UGnLibre.h"
#include "InterfaceFiles.h"
#include "MovementCursor.h"
#include "ProgressBoard.h"
#include "ServerLog.h"
#include "ShareHold.h"
#include "ShareLogs.h"
#include "SpoolFiles.h"
#include "framework/SqlValues.h"
#include "ThreadBlock.h"
#include "VariantArrays.h"
#include "platform/SysUtils.h"
#include "remote/uTovParametros.h"

#include <chrono>
#include <string>

namespace zentar::appserver {

namespace {

// Between two looks at the database's cancellation mark, at least this many
// records and, after the first look, this long: each look is a round trip to
// the database, which on a server of its own would cost more than the
// records themselves. The in-memory mark is looked at before every record.
constexpr int kCancelCheckEvery = 200;
constexpr auto kCancelCheckInterval = std::chrono::milliseconds(50);

// Gives back the place Run took in the session's count, on normal return and on exceptions alike.
// It does not add the place itself, so it may be built only after the increment was accepted.
struct TShareCount {
    explicit TShareCount(std::shared_ptr<TSessionState> s) : State(std::move(s)) {}
    ~TShareCount() { --State->Shares; }
    std::shared_ptr<TSessionState> State;
};

// Missing, empty and array values get the "Falta" message; a value that is present but does not
// convert gets the other one.
TDateTime DateParam(TovParametros& params, const QString& name)
{
    const Variant v = params.GetParametro(name)->Valor();
    if (VarIsNull(v) || VarIsEmpty(v) || VarIsArray(v))
        throw Exception(QStringLiteral("Falta el parámetro %1").arg(name));
    try {
        return v.ToDateTime();
    } catch (const Exception&) {
        throw Exception(QStringLiteral("El parámetro %1 debe ser una fecha").arg(name));
    }
}

// Identifies a movement in error messages, for example
// "RMT_MOVI=12;FEC_PROC=20240131;COD_TERC=1000001;COD_CUEN=510506".
QString MovementKey(TSqlCursor& q)
{
    return QStringLiteral("RMT_MOVI=%1;FEC_PROC=%2;COD_TERC=%3;COD_CUEN=%4")
        .arg(q.Value(mcRmtMovi).toLongLong())
        .arg(CompactDate(q.Date(mcFecProc)))
        .arg(QString::number(q.Value(mcCodTerc).toDouble(), 'f', 0), Trim(q.Value(mcCodCuen).toString()));
}

QString Utf8(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

class TShare {
public:
    TShare(const TCaller& caller, const TSessionInfo& host, const TThreadBlock& block, TMovementRange range)
        : FCaller(caller), FHost(host), FBlock(block), FRange(range), FLogs(block.DebugMode),
          FProgressWriter(caller.Ctx.Db)
    {
    }

    TFunctionResult Run();

private:
    bool StopRequested(int done);
    void StartLogStore();
    void RecordError(TSqlCursor& q, const QString& text, const QString& parameters, const QString& module);
    void ProcessRecord(TSqlCursor& q, TInterfaceFiles& files);
    int ProcessRecords(int lo, int count, int total, TInterfaceFiles& files, bool& stopped);
    void RecordLog(TDateTime started, int done, bool cancelled);

    // Held by reference, so the caller must outlive the share; session, block and range are copies
    // that stay fixed during the run.
    const TCaller& FCaller;
    const TSessionInfo FHost;
    const TThreadBlock FBlock;
    const TMovementRange FRange;
    TShareLogs FLogs;
    // GN_DLOGE rows of this share: direct, or cached when the run asks for it.
    TDtmGnLibre FLogStore{nullptr};
    std::unique_ptr<TProgressBoard::TTicket> FProgress;
    TProgressRowWriter FProgressWriter;
    std::shared_ptr<TSessionState> FState;
    bool FDisconnected = false;
    std::chrono::steady_clock::time_point FCancelChecked{}; // the first look comes at the first 200 records
};

// Goes from the cheapest test to the dearest: two in-memory marks for every record, then the
// database at multiples of 200 records. If 200 records take 10 ms, the database is asked at record
// 200 and next at 1200, the first multiple at least 50 ms later.
bool TShare::StopRequested(int done)
{
    if (FCaller.Ended->load()) {
        FDisconnected = true;
        return true;
    }
    if (FState->Cancelled.load())
        return true;
    if (done == 0 || done % kCancelCheckEvery != 0)
        return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - FCancelChecked < kCancelCheckInterval)
        return false;
    FCancelChecked = now;
    if (FCaller.Ctx.Sessions.CancelRequestedInDatabase(FHost.Id)) {
        // Kept in the session's state, so later calls stop at the in-memory test without another
        // query.
        FState->Cancelled = true;
        return true;
    }
    return false;
}

void TShare::StartLogStore()
{
    SDatabase* db = FCaller.Ctx.LibraryDb.get();
    if (!db)
        throw Exception(QStringLiteral("El registro de errores del servidor no tiene base de datos"));
    FLogStore.gStCodUsua = FHost.User;
    // Run makes the same choice at the end, through gBoCacheLogErrores, to decide how the messages
    // are applied.
    if (FBlock.LogCache)
        FLogStore.InicLogCache(FHost.Program, SmallInt(FHost.Company), FHost.Id, db, FHost.User, FRange.FecFina,
                               QString(), FBlock.ThreadId);
    else
        FLogStore.InicLog(FHost.Program, SmallInt(FHost.Company), FHost.Id, db, FHost.User, FRange.FecFina, QString(),
                          FBlock.ThreadId);
    // A share may record thousands of messages: they reach the row in batches.
    FLogStore.SetLogDirectoEnLotes(true);
}

// The movement's number is the message's code, shown in bold in the report.
void TShare::RecordError(TSqlCursor& q, const QString& text, const QString& parameters, const QString& module)
{
    // The error goes to two places: the list that is returned as XML with the answer, and the log
    // store that writes to the database. Both carry the movement's key.
    const QString key = MovementKey(q);
    FLogs.Errors().AddError(text, key, parameters, module);
    FLogStore.GrabarLog(Variant(int32_t(q.Value(mcRmtMovi).toInt())), text + QStringLiteral(" (") + key + ')');
}

// A movement with an unknown kind or an "ERR" account type is recorded and left out of the files.
// It still counts as processed, because ProcessRecords adds one after every call.
void TShare::ProcessRecord(TSqlCursor& q, TInterfaceFiles& files)
{
    const TInterfaceLine line = MovementLine(q);
    const TFileKind* kind = FileKindOf(line.TipCont);
    if (!kind) {
        RecordError(q, QStringLiteral("Tipo de contabilización desconocido '%1'").arg(Utf8(line.TipCont)), QString(),
                    QStringLiteral("Procesar"));
        return;
    }
    if (line.TipCuen == "ERR") {
        const QString text = QStringLiteral("La cuenta %1 tiene las dos subcuentas asignadas (SUB_CUE1 '%2', SUB_CUE2 "
                                            "'%3'); el movimiento no se incluye en el %4")
                                 .arg(Trim(q.Value(mcCodCuen).toString()), Trim(q.Value(mcSubCue1).toString()),
                                      Trim(q.Value(mcSubCue2).toString()), kind->Title);
        RecordError(q, text, QStringLiteral("REG_ERRO=%1").arg(kind->Number), kind->Title);
        return;
    }
    files.AddLine(*kind, line);
}

// Records lo .. lo + count - 1; the progress is recorded every buffer
// records and for the last one.
int TShare::ProcessRecords(int lo, int count, int total, TInterfaceFiles& files, bool& stopped)
{
    // At least 1, since the remainder by this value is taken for each record and 0 would divide by
    // zero.
    const int buffer = std::max(1, FBlock.ProgressBuffer);
    int done = 0;
    double lastEmpl = 0;
    // Own copies of the names, because the last progress may be set after the cursor has moved
    // past the row the views were read from.
    std::string lastNom, lastApe;
    TMovementCursor records(FCaller.Ctx.Db, FRange, lo, count, total);
    while (records.Next()) {
        // Asked before the record is handled, so done counts only finished records and a stop
        // never falls in the middle of one.
        if (StopRequested(done)) {
            stopped = true;
            break;
        }
        TSqlCursor& q = records.Row();
        ProcessRecord(q, files);
        ++done;
        lastEmpl = q.Number(mcCodTerc);
        const std::string_view nom = q.Text(mcNomTerc);
        const std::string_view ape = q.Text(mcApeTerc);
        if (done % buffer == 0) {
            (*FProgress)->Set(lastEmpl, nom, ape, done);
        } else {
            lastNom.assign(nom);
            lastApe.assign(ape);
        }
        FLogStore.RevisarLogDirecto();
    }
    // Covers the remainder: with a buffer of 100 and 250 records, progress is set at 100 and 200
    // in the loop and at 250 here. With 200 records the loop has already set the last one.
    if (done % buffer != 0)
        (*FProgress)->Set(lastEmpl, lastNom, lastApe, done);
    return done;
}

// The old row with the same key is deleted in the transaction that inserts the new one, so running
// a share again replaces its row instead of adding a second.
void TShare::RecordLog(TDateTime started, int done, bool cancelled)
{
    QSqlDatabase db = FCaller.Ctx.Db.Connection();
    TTransaction trx(db);
    const QVariantList key{FHost.Company, FHost.Id, FHost.User, FHost.Program, FBlock.ThreadId};
    ExecOn(db, QStringLiteral("DELETE FROM GN_LOGPR WHERE COD_EMPR = ? AND RMT_LOGP = ? AND COD_USUA = ? AND "
                              "COD_PROG = ? AND RMT_THRD = ?"),
           key);
    ExecOn(db, QStringLiteral("INSERT INTO GN_LOGPR (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, RMT_THRD, FEC_INIC, "
                              "FEC_FINA, NRO_REGI, NRO_ERRO, IND_CANC, ACT_USUA, ACT_HORA, ACT_ESTA) "
                              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'A')"),
           key + QVariantList{SqlDateTimeText(started), SqlDateTimeText(Now()), done, FLogs.ErrorCount(),
                              cancelled ? "S" : "N", FCaller.Session.User, SqlDateTimeText(Now())});
    trx.Commit();
}

TFunctionResult TShare::Run()
{
    FState = FCaller.Ctx.Sessions.State(FHost.Id);
    // The place is taken first and compared afterwards. A refused share gives it back by hand,
    // because the TShareCount that would do so is not built yet.
    if (++FState->Shares > MaxSharesPerSession) {
        --FState->Shares;
        return TFunctionResult::Fail(
            QStringLiteral("La sesión %1 ya tiene %2 hilos en ejecución").arg(FHost.Id).arg(MaxSharesPerSession));
    }
    const TShareCount shareCount(FState);
    const TDateTime started = Now();
    TDatabase& db = FCaller.Ctx.Db;
    const int total = CountMovements(db, FRange);
    // The block's upper end is cut to the total: with 250 movements, block 201 to 300 becomes 201
    // to 250, 50 records. Block 301 to 400 ends with lo above hi and becomes 0 and 0, so nothing
    // is processed. Without a block the share takes 1 to 250.
    int lo = FBlock.Present ? FBlock.IdxMinimo : (total > 0 ? 1 : 0);
    int hi = FBlock.Present ? std::min(FBlock.IdxMaximo, total) : total;
    if (lo > hi)
        lo = hi = 0;
    const int count = lo == 0 ? 0 : hi - lo + 1;
    FLogs.DevLog().Add(QStringLiteral("Procesar: hilo %1, sesión %2, registros %3 a %4 de %5")
                           .arg(FBlock.ThreadId)
                           .arg(FHost.Id)
                           .arg(lo)
                           .arg(hi)
                           .arg(total));
    const QString description = QStringLiteral("Generando archivos de interfaz (hilo %1)").arg(FBlock.ThreadId);
    FProgress = FCaller.Ctx.Progress.Start({FHost.Company, FHost.Id, FHost.User, FHost.Program, FBlock.ThreadId},
                                           total, description);
    StartLogStore();

    const TSpoolFolder spool(FCaller.Ctx.Settings.SpoolDir, FHost.Id);
    spool.Ensure();
    TInterfaceFiles files(spool.Path(), FRange.FecInic, FRange.FecFina, FBlock.ThreadId);
    int done = 0;
    bool stopped = false;
    if (SharesAreHeld()) {
        ServerLog(QStringLiteral("sesión %1, hilo %2: retenido hasta su cancelación").arg(FHost.Id).arg(FBlock.ThreadId));
        HoldShare([this] {
            // No records are processed while the share is held, so StopRequested does not run and
            // the database mark is read here. The in-memory mark comes first to spare the query
            // once it is set.
            if (!FState->Cancelled.load() && FCaller.Ctx.Sessions.CancelRequestedInDatabase(FHost.Id))
                FState->Cancelled = true;
            return FCaller.Ended->load() || FState->Cancelled.load();
        });
    }
    try {
        if (count > 0)
            done = ProcessRecords(lo, count, total, files, stopped);
    } catch (const Exception&) {
        // What was recorded until the failure stays recorded.
        try {
            // A second failure while saving the messages is swallowed, so that the rethrow below
            // reports the one that ended the share.
            FLogStore.AplicarLogDirecto();
        } catch (const Exception&) {
        }
        throw;
    }
    QStringList names;
    // A stopped share skips Commit, so names stays empty and the answer's first element is an
    // empty text. The steps after this block run for stopped and completed shares alike.
    if (stopped) {
        files.Discard();
        FLogs.DevLog().Add(QStringLiteral("Cancelado después de %1 registros; no se deja ningún archivo").arg(done));
    } else {
        names = files.Commit();
        // Comes after Commit, which supplies the names and puts the files under them in the spool
        // folder.
        if (FCaller.Ctx.Settings.SpoolInDatabase)
            TDatabaseSpool(FCaller.Ctx.Db).Store(FHost.Id, spool.Path(), names);
        for (const QString& n : names)
            FLogs.DevLog().Add(QStringLiteral("Archivo %1 generado").arg(n));
    }
    if (stopped)
        (*FProgress)->SetDescription(QStringLiteral("Proceso cancelado"));
    (*FProgress)->Finish(FProgressWriter);
    if (FLogStore.gBoCacheLogErrores)
        FLogStore.AplicarLogCache();
    else
        FLogStore.AplicarLogDirecto();
    RecordLog(started, done, stopped);
    FLogs.DevLog().Add(QStringLiteral("Fin: %1 registros procesados, %2 errores").arg(done).arg(FLogs.ErrorCount()));
    ServerLog(QStringLiteral("sesión %1, hilo %2: %3 de %4 registros, %5 errores, %6 archivos%7")
                  .arg(FHost.Id)
                  .arg(FBlock.ThreadId)
                  .arg(done)
                  .arg(count)
                  .arg(FLogs.ErrorCount())
                  .arg(names.size())
                  .arg(FDisconnected ? QStringLiteral(" (cliente desconectado)")
                                     : stopped ? QStringLiteral(" (cancelado)") : QString()));

    TFunctionResult result;
    // The names always take the first element, even when there are none. The later elements are
    // told apart by their marker, since the log and the cancellation mark are present only in some
    // answers.
    result.Data << names.join(QStringLiteral("\r\n"));
    result.Data << QStringLiteral("<%XMLERRORS%>") + FLogs.Errors().GetXMLErrors();
    if (FLogs.DevLog().DebugMode())
        result.Data << QStringLiteral("<%TEXTOLOG%>") + FLogs.DevLog().GetLog();
    result.Data << QStringLiteral("<%REGPROC%>") + QString::number(done);
    if (stopped)
        result.Data << QStringLiteral("<%CANCELADO%>");
    if (FLogs.ErrorCount() > 0) {
        // The files hold the valid movements; the run must still be seen as
        // finished with errors.
        result.Result = 1;
        result.Error = QStringLiteral("Proceso terminado con %1 movimientos con error; consulte el reporte de errores")
                           .arg(FLogs.ErrorCount());
    }
    return result;
}

} // namespace

// The session the share works for: the caller's own, or a host session of
// the same user and company given by "<%__SESSIONID%>".
TSessionInfo HostSession(const TCaller& c, int32_t sessionId)
{
    // Session 0 means the block names no host, and the caller's session is used without a search.
    if (sessionId == 0 || sessionId == c.Session.Id)
        return c.Session;
    const auto host = c.Ctx.Sessions.Find(sessionId);
    // User names are compared without regard to case. An unknown session and one of another user
    // or company give the same message.
    if (!host || UpperCase(host->User) != UpperCase(c.Session.User) || host->Company != c.Session.Company)
        throw Exception(QStringLiteral("La sesión %1 no pertenece al usuario %2").arg(sessionId).arg(c.Session.User));
    return *host;
}

TFunctionResult RunInterfaceProcess(const TCaller& caller, const QVector<Variant>& input)
{
    try {
        const TThreadBlock block = ReadThreadBlock(input);
        TovParametros params(nullptr);
        params.AssignFromVarArray(ArrayOf(input));
        const TMovementRange range{DateParam(params, QStringLiteral("gDtFecInic")),
                                   DateParam(params, QStringLiteral("gDtFecFina")), caller.Session.Company};
        // Equal dates pass, so a range of one day is valid.
        if (range.FecInic > range.FecFina)
            return TFunctionResult::Fail(QStringLiteral("La fecha inicial es posterior a la fecha final"));
        const TSessionInfo host = HostSession(caller, block.SessionId);
        // Declared before the share and so destroyed after it: the drain goes on counting until
        // the share has given up its resources. Input refused above is never counted.
        const TDrain::TShare running(caller.Ctx.Drain); // a draining server waits for it
        TShare share(caller, host, block, range);
        return share.Run();
    } catch (const Exception& e) {
        return TFunctionResult::Fail(e.Message());
    }
}

} // namespace zentar::appserver
