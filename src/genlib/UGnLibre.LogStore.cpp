// Process log store: the client-side list CdsRptErrores and the GN_DLOGE
// rows of a session and thread, written directly or cached in batches.
#include "genlib/UGnLibre.h"

#include "genlib/UGnLibre.Comun.h"

#include "framework/SDCOMConnection.h"
#include "framework/SDatabase.h"
#include "framework/SQuery.h"
#include "platform/DBClient.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>

#include <utility>

namespace {

// Size of the client list's text field, and the cut applied to a database text when one is asked
// for.
constexpr int LargoTexto = 1024;
// Rows that may wait in the cache before GrabarEnCache sends them.
constexpr int LoteCache = 50;

// A null database counts as not being SQL Server, so callers need no check of their own.
bool EsMSSQL(const SDatabase* db) { return db && UpperCase(db->DriverName()) == QLatin1String("MSSQL"); }

// What every recording leaves on SQL Server's connection, whatever happened.
void RestaurarNoCount(SDatabase* db)
{
    if (EsMSSQL(db))
        db->ExecSQL(QStringLiteral("SET NOCOUNT ON"));
}

} // namespace

// ---------------------------------------------------------------- statement texts

QString TDtmGnLibre::TextoActualizarLog(const QString& pStDriver)
{
    // Appends to the text already in the row after a line break. The cast to NVARCHAR(MAX) keeps
    // SQL Server from cutting the joined text at the limit of the shorter type. User and program
    // are upper-cased on both sides but trimmed only on the column, so the caller has to pass them
    // without trailing blanks.
    QStringList l;
    l << QStringLiteral(" UPDATE GN_DLOGE SET ");
    if (pStDriver == QLatin1String("MSSQL"))
        l << QStringLiteral(" TXT_ERRO = CAST(TXT_ERRO AS NVARCHAR(MAX)) + CHAR(13) + CHAR(10) + :PST_TXT_ERRO ");
    else
        l << QStringLiteral(" TXT_ERRO = TXT_ERRO || CHR(13)||CHR(10) || :PST_TXT_ERRO ");
    l << QStringLiteral(" WHERE COD_EMPR = :PSM_COD_EMPR ") << QStringLiteral("   AND RMT_LOGP = :PIN_RMT_LOGP ")
      << QStringLiteral("   AND UPPER(RTRIM(COD_USUA)) = UPPER(:PST_COD_USUA) ")
      << QStringLiteral("   AND UPPER(RTRIM(COD_PROG)) = UPPER(:PST_COD_PROG) ")
      << QStringLiteral("   AND RMT_THRD = :PIN_RMT_THRD ");
    TStringList sl;
    sl.List() = l;
    return sl.Text();
}

QString TDtmGnLibre::TextoInsertarLog(const QString& pStDriver)
{
    // Only the Oracle text names RMT_ERRO, so its parameter exists only there; EscribirEnBase
    // looks it up before setting it.
    const bool ora = pStDriver == QLatin1String("ORA");
    TStringList sl;
    sl.Add(QStringLiteral(" INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, "));
    sl.Add(QStringLiteral("                       COD_EMPR, RMT_LOGP, COD_USUA, "));
    sl.Add(QStringLiteral("                       COD_PROG, FEC_PROC, "));
    sl.Add(QStringLiteral("                       RMT_THRD, TXT_ERRO  "));
    if (ora)
        sl.Add(QStringLiteral(", RMT_ERRO "));
    sl.Add(QStringLiteral(") "));
    sl.Add(QStringLiteral(" VALUES (:PST_ACT_USUA, :PDT_ACT_HORA, :PST_ACT_ESTA, "));
    sl.Add(QStringLiteral("         :PSM_COD_EMPR, :PIN_RMT_LOGP, :PST_COD_USUA, "));
    sl.Add(QStringLiteral("         :PST_COD_PROG, :PDT_FEC_PROC, "));
    sl.Add(QStringLiteral("         :PIN_RMT_THRD, :PST_TXT_ERRO  "));
    if (ora)
        sl.Add(QStringLiteral(", :PIN_RMT_ERRO "));
    sl.Add(QStringLiteral(") "));
    return sl.Text();
}

QString TDtmGnLibre::TextoContarLog()
{
    // The conditions and parameter names match those of TextoActualizarLog: a count above zero
    // means that the update will find a row, and one routine can fill the keys of both statements.
    TStringList sl;
    sl.SetText(QStringLiteral("SELECT COUNT(COD_EMPR) AS CONTEO\nFROM GN_DLOGE\nWHERE COD_EMPR = :PSM_COD_EMPR\n"
                              "  AND RMT_LOGP = :PIN_RMT_LOGP\n  AND UPPER(RTRIM(COD_USUA)) = UPPER(:PST_COD_USUA)\n"
                              "  AND UPPER(RTRIM(COD_PROG)) = UPPER(:PST_COD_PROG)\n  AND RMT_THRD = :PIN_RMT_THRD"));
    return sl.Text();
}

QString TDtmGnLibre::TextoCacheLog()
{
    TStringList sl;
    // The condition 1 = 0 brings the columns without any rows, giving an empty set to append to.
    sl.SetText(QStringLiteral("SELECT ACT_USUA, ACT_HORA, ACT_ESTA,\nCOD_EMPR, RMT_LOGP, COD_USUA,\n"
                              "COD_PROG, FEC_PROC, RMT_ERRO,\nRMT_THRD, TXT_ERRO\nFROM GN_DLOGE\nWHERE 1 = 0"));
    return sl.Text();
}

QStringList TDtmGnLibre::SentenciasConexion(const QString& pStDriver)
{
    // The driver name is accepted in any case, and an unknown one needs no statements. Both
    // dialects are set to read dates day first.
    const QString d = UpperCase(pStDriver);
    if (d == QLatin1String("MSSQL"))
        return {QStringLiteral("SET NOCOUNT OFF"), QStringLiteral("SET DATEFORMAT dmy")};
    if (d == QLatin1String("ORA"))
        return {QStringLiteral("ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY'")};
    return {};
}

QString TDtmGnLibre::TextoConCodigo(const Variant& pVaCodigo, const QString& pStMensaje)
{
    QString codigo;
    try {
        // A numeric code is written without decimals, so 12.0 shows as "<b>12:</b>". Text that is
        // not a number throws and is used as it stands.
        codigo = FormatFloat(QStringLiteral("0"), static_cast<long double>(pVaCodigo.ToDouble()));
    } catch (const Exception&) {
        codigo = VarToStr(pVaCodigo);
    }
    // Whatever the numeric conversion made of a null or empty code is replaced here by VarToStr's
    // text.
    if (VarIsNull(pVaCodigo) || VarIsEmpty(pVaCodigo))
        codigo = VarToStr(pVaCodigo);
    return QStringLiteral("<b>") + codigo + QStringLiteral(":</b>  ") + pStMensaje;
}

QString TDtmGnLibre::LimpiarMensaje(const QString& pStMensaje) const
{
    static const char* const prefijos[] = {"[Phys]",
                                           "[ODBC]",
                                           "[Microsoft]",
                                           "[SQL Server Native Client 10.0]",
                                           "[SQL Server Native Client 11.0]",
                                           "[SQL Server Native Client 12.0]",
                                           "[SQL Server]",
                                           "dbo.",
                                           "[Firedac]"};
    QString s = pStMensaje;
    // Each mark is removed wherever it appears, not just at the start, and in any case:
    // "[Microsoft][SQL Server]Invalid object dbo.X" becomes "Invalid object X".
    for (const char* p : prefijos)
        s.remove(QLatin1String(p), Qt::CaseInsensitive);
    return s;
}

// ---------------------------------------------------------------- client side

void TDtmGnLibre::IniciarListaCliente()
{
    // The same mutex is taken by GrabarLogCli and GrabarLogQ2Cli, so emptying the list cannot fall
    // between another thread's Append and Post.
    QMutexLocker lock(&FMtxRptErrores);
    gBoIndErro = false;
    // The structure is built once; later calls find the list active and only empty it.
    if (!CdsRptErrores->Active()) {
        CdsRptErrores->FieldDefs().Clear();
        CdsRptErrores->FieldDefs().Add(QStringLiteral("TXT_ERRO"), ftString, LargoTexto);
        CdsRptErrores->CreateDataSet();
    }
    CdsRptErrores->EmptyDataSet();
}

// Starts a log for the client list alone: the session fields, the queries and any waiting direct
// batch are left as they are.
void TDtmGnLibre::InicLog()
{
    gBoCacheLogErrores = false;
    IniciarListaCliente();
}

void TDtmGnLibre::GrabarLogCli(const Variant& pVaCodigo, const QString& pStMenErro)
{
    // Append, the field assignment and Post work on the list's one current record, so they must
    // stay together under the lock.
    QMutexLocker lock(&FMtxRptErrores);
    const QString texto = TextoConCodigo(pVaCodigo, Trim(LimpiarMensaje(pStMenErro)));
    gBoIndErro = true;
    CdsRptErrores->Append();
    // The cut comes after the code and its tags are added, so they count towards the 1024
    // characters.
    CdsRptErrores->FieldByName(QStringLiteral("TXT_ERRO"))->SetAsString(texto.left(LargoTexto));
    CdsRptErrores->Post();
}

// Records the message without a code, otherwise like GrabarLogCli.
void TDtmGnLibre::GrabarLogQ2Cli(const QString& pStMenErro)
{
    QMutexLocker lock(&FMtxRptErrores);
    const QString texto = Trim(LimpiarMensaje(pStMenErro));
    gBoIndErro = true;
    CdsRptErrores->Append();
    CdsRptErrores->FieldByName(QStringLiteral("TXT_ERRO"))->SetAsString(texto.left(LargoTexto));
    CdsRptErrores->Post();
}

// Goes to the text file gTxArcErro, not to the list, and does not raise the error flag.
void TDtmGnLibre::GrabarTitulo(const QString& pStMenErro)
{
    gnlibre::EscribirLineaTexto(gTxArcErro, pStMenErro + u' ');
}

// Only reports the closing time. Messages still waiting are written by AplicarLogDirecto or
// AplicarLogCache, not here.
void TDtmGnLibre::CerrarLog(TDateTime /*pDtHorInic*/, TDateTime& pDtHorFina) { pDtHorFina = Now(); }

// ---------------------------------------------------------------- database side

void TDtmGnLibre::AdjuntarConsultas(SDatabase* pDataBase)
{
    // Moves every SQuery that is a direct child of the module to the given connection, which is
    // why InicLog writes the waiting messages before calling this.
    for (SQuery* q : findChildren<SQuery*>(QString(), Qt::FindDirectChildrenOnly))
        q->SetDatabase(pDataBase);
}

void TDtmGnLibre::InicLog(const QString& pStNomProg, SmallInt pSmCodigoEmpresa, int32_t pInSessionID,
                          SDatabase* pDataBase, const QString& pStCodUsua, TDateTime pDtFecProc,
                          const QString& /*pStSqlQbe*/, int32_t pInThreadID)
{
    // Checked first, so a missing connection leaves the current log and its settings unchanged.
    if (!pDataBase)
        throw Exception(QStringLiteral("Error al iniciar Log de Errores: no se indicó la conexión a la base de datos."));
    // Waiting messages belong to the log that ends here.
    AplicarLogDirecto();
    // The new log has written nothing yet; GrabarEnBase compares the size of a waiting batch with
    // this total.
    FLargoEscrito = 0;
    gBoCacheLogErrores = false;
    // A user already set wins over the parameter, which only fills a blank one.
    if (Trim(gStCodUsua).isEmpty())
        gStCodUsua = pStCodUsua;
    gStCodProg = pStNomProg;
    gSmCodigoEmpresa = pSmCodigoEmpresa;
    IniciarListaCliente();
    AdjuntarConsultas(pDataBase);
    // A blank program name falls back to that of the executable, and only if that is blank too
    // does the start fail.
    if (Trim(gStCodProg).isEmpty())
        gStCodProg = gnlibre::ProgramaEjecutable();
    if (Trim(gStCodProg).isEmpty())
        throw Exception(QStringLiteral("Error al iniciar Log de Errores: El código de programa no ha sido encontrado "
                                       "en el maestro de programas."));

    QryGnProgr->Close();
    QryGnProgr->SetSQLText(QStringLiteral("SELECT COD_PROG\nFROM GN_PROGR\nWHERE UPPER (COD_PROG) = UPPER (:PSTCODPROG)"));
    QryGnProgr->ParamByName(QStringLiteral("PSTCODPROG"))->SetAsString(gStCodProg);
    try {
        QryGnProgr->Open();
        // The search ignores case, so the code is taken over as GN_PROGR spells it, without
        // surrounding blanks.
        gStCodProg = QryGnProgr->IsEmpty() ? QString()
                                           : Trim(QryGnProgr->FieldByName(QStringLiteral("COD_PROG"))->AsString());
    } catch (...) {
        // Closes the query before passing the failure on, so that it is not left half open for the
        // next start.
        QryGnProgr->Close();
        throw;
    }
    QryGnProgr->Close();

    gDtFecProc = pDtFecProc;
    gInRmtLogP = pInSessionID;
    gInRmtThrd = pInThreadID;

    // The statements depend on the driver, so they are set again at each start. EscribirEnBase
    // takes an empty insert text as a sign that this method has not run.
    const QString driver = pDataBase->DriverName();
    QryUpdGnDloge->Close();
    QryUpdGnDloge->SetSQLText(TextoActualizarLog(driver));
    QryGnDlogeIns->Close();
    QryGnDlogeIns->SetSQLText(TextoInsertarLog(driver));
}

void TDtmGnLibre::InicLogCache(const QString& pStNomProg, SmallInt pSmCodigoEmpresa, int32_t pInSessionID,
                               SDatabase* pDataBase, const QString& pStCodUsua, TDateTime pDtFecProc,
                               const QString& pStSqlQbe, int32_t pInThreadID)
{
    InicLog(pStNomProg, pSmCodigoEmpresa, pInSessionID, pDataBase, pStCodUsua, pDtFecProc, pStSqlQbe, pInThreadID);
    // Oracle rows carry the number the module gives them.
    if (QryInsGnDlogeCache->Database() && QryInsGnDlogeCache->Database()->DriverName() == QLatin1String("ORA"))
        QryInsGnDlogeCache->SetAutoGenerated(QStringLiteral("RMT_ERRO"), false);
    // Has to come last, because InicLog switches the cache mode off.
    gBoCacheLogErrores = true;
}

void TDtmGnLibre::AplicarLogCache()
{
    if (QryInsGnDlogeCache->ChangeCount() == 0)
        return;
    // The changes are confirmed only when ApplyUpdates reports 0; otherwise CommitUpdates is
    // skipped and the last error is thrown. Callers need this method at the end of a process too,
    // since GrabarEnCache sends rows only when a batch is full.
    if (QryInsGnDlogeCache->ApplyUpdates(-1) == 0)
        QryInsGnDlogeCache->CommitUpdates();
    else
        throw Exception(QryInsGnDlogeCache->LastApplyError());
}

// Chooses one of three routes for a message: the cache, which adds a row per message; the waiting
// batch; or an immediate write. The last two gather the messages of one key in a single row. The
// cache is tested first, so it wins when both modes are on.
void TDtmGnLibre::GrabarEnBase(const QString& pStTexto, bool pBoCortar)
{
    gBoIndErro = true;
    const QString primero = pBoCortar ? pStTexto.left(LargoTexto) : pStTexto;

    if (gBoCacheLogErrores) {
        GrabarEnCache(primero);
        return;
    }

    if (FBoLogEnLotes) {
        // A message for another row (the session fields changed) ends the batch.
        if (!FLogPendiente.isEmpty() && !(ClaveActual() == FClavePendiente))
            AplicarLogDirecto();
        // The first message fixes the key, the time and the start of the clock for the whole
        // batch.
        if (FLogPendiente.isEmpty()) {
            FClavePendiente = ClaveActual();
            FHoraPendiente = Now();
            FRelojLogPendiente.start();
        }
        // Kept whole together with its flag, because only at writing time is it known whether this
        // text opens the row, the one case in which it is cut.
        FLogPendiente.append({pStTexto, pBoCortar});
        FLargoPendiente += pStTexto.size();
        // A full batch also waits until it is as long as all that was written before: after 5000
        // characters the next one needs another 5000, so a growing row is updated less and less
        // often. The time limit overrides this, but it is tested only when a message arrives, as
        // no timer runs here.
        if ((FLogPendiente.size() >= LoteLogDirecto && FLargoPendiente >= FLargoEscrito)
            || FRelojLogPendiente.hasExpired(IntervaloLogDirecto))
            AplicarLogDirecto();
        return;
    }
    EscribirEnBase(ClaveActual(), {pStTexto}, pBoCortar, Now());
}

// A cache row; however posting or the batch went, SQL Server's setting is
// restored on the connection the direct mode uses, and a failure of the
// cache comes through unchanged.
void TDtmGnLibre::GrabarEnCache(const QString& pStTexto)
{
    // Taken before the try block because both the failure path and the normal end need it.
    SDatabase* db = QryInsGnDloge->Database();
    try {
        SQuery* q = QryInsGnDlogeCache;
        if (!q->Active())
            q->Open();
        const bool ora = q->Database() && q->Database()->DriverName() == QLatin1String("ORA");
        q->Append();
        q->FieldByName(QStringLiteral("ACT_USUA"))->SetAsString(gStCodUsua);
        q->FieldByName(QStringLiteral("ACT_HORA"))->SetAsDateTime(Now());
        q->FieldByName(QStringLiteral("ACT_ESTA"))->SetAsString(QStringLiteral("A"));
        q->FieldByName(QStringLiteral("COD_EMPR"))->SetAsInteger(gSmCodigoEmpresa);
        q->FieldByName(QStringLiteral("RMT_LOGP"))->SetAsInteger(gInRmtLogP);
        q->FieldByName(QStringLiteral("COD_USUA"))->SetAsString(gStCodUsua);
        q->FieldByName(QStringLiteral("COD_PROG"))->SetAsString(gStCodProg);
        q->FieldByName(QStringLiteral("FEC_PROC"))->SetAsDateTime(gDtFecProc);
        // InicLogCache turns off automatic numbering of this field for Oracle, so the row needs a
        // value of its own; elsewhere the field is left alone.
        if (ora)
            q->FieldByName(QStringLiteral("RMT_ERRO"))->SetAsInteger(0);
        q->FieldByName(QStringLiteral("RMT_THRD"))->SetAsInteger(gInRmtThrd);
        q->FieldByName(QStringLiteral("TXT_ERRO"))->SetAsString(pStTexto);
        q->Post();
        // A smaller remainder stays in the cache until AplicarLogCache is called.
        if (q->ChangeCount() >= LoteCache)
            AplicarLogCache();
    } catch (...) {
        // A failure while restoring is swallowed so that it cannot hide the first error.
        try {
            RestaurarNoCount(db);
        } catch (const Exception&) {
        }
        // The inner handler has ended by now, so this rethrows the original exception and not one
        // from RestaurarNoCount.
        throw;
    }
    RestaurarNoCount(db);
}

// A snapshot of the session fields. A batch is written under the key it began with, even if the
// fields have changed since.
TDtmGnLibre::TClaveLog TDtmGnLibre::ClaveActual() const
{
    return {gSmCodigoEmpresa, gInRmtLogP, gStCodUsua, gStCodProg, gDtFecProc, gInRmtThrd};
}

void TDtmGnLibre::SetLogDirectoEnLotes(bool pBoEnLotes)
{
    // Written before the flag changes, so no message is left behind in a mode that would not pick
    // it up; if the write throws, batching stays on.
    if (!pBoEnLotes)
        AplicarLogDirecto();
    FBoLogEnLotes = pBoEnLotes;
}

void TDtmGnLibre::AplicarLogDirecto()
{
    if (FLogPendiente.isEmpty())
        return;
    // The queue is emptied before writing. A failed write therefore reaches the caller once and
    // its texts are not sent again with the next message.
    const QVector<TLogPendiente> pendiente = std::exchange(FLogPendiente, {});
    FLargoPendiente = 0;
    QStringList textos;
    textos.reserve(pendiente.size());
    for (const TLogPendiente& p : pendiente) {
        textos << p.Texto;
        FLargoEscrito += p.Texto.size();
    }
    // Only the first text can be the one that opens the row, so its flag alone is passed. The row
    // also takes the time of the first message, not that of the write.
    EscribirEnBase(FClavePendiente, textos, pendiente.first().Cortar, FHoraPendiente);
}

// The row ends as if each text had been recorded on its own: the first
// inserts it (cut to 1024 characters when asked), each later one is
// appended whole after CR LF.
void TDtmGnLibre::EscribirEnBase(const TClaveLog& k, const QStringList& pTextos, bool pBoCortarPrimero,
                                 TDateTime pDtHora)
{
    // QryInsGnDloge's connection is the one whose NOCOUNT setting is changed and restored.
    SDatabase* db = QryInsGnDloge->Database();
    const bool mssql = EsMSSQL(db);
    const QString separador = QStringLiteral("\r\n");
    try {
        if (mssql)
            db->ExecSQL(QStringLiteral("SET NOCOUNT OFF"));
        // Trimmed and upper-cased for the searches only; the insert stores user and program as
        // they came.
        const QString usua = UpperCase(Trim(k.CodUsua));
        const QString prog = UpperCase(Trim(k.CodProg));
        // Fills the five key parameters that the count and the update share; the insert sets its
        // own.
        auto claves = [&](SQuery* q) {
            q->ParamByName(QStringLiteral("PSM_COD_EMPR"))->SetAsSmallInt(k.Empresa);
            q->ParamByName(QStringLiteral("PIN_RMT_LOGP"))->SetAsInteger(k.RmtLogP);
            q->ParamByName(QStringLiteral("PST_COD_USUA"))->SetAsString(usua);
            q->ParamByName(QStringLiteral("PST_COD_PROG"))->SetAsString(prog);
            q->ParamByName(QStringLiteral("PIN_RMT_THRD"))->SetAsInteger(k.RmtThrd);
        };
        int conteo = 0;
        QryGnDlogeCount->Close();
        claves(QryGnDlogeCount);
        QryGnDlogeCount->Open();
        conteo = QryGnDlogeCount->FieldByName(QStringLiteral("CONTEO"))->AsInteger();
        QryGnDlogeCount->Close();

        // No row yet for this key: the texts are joined here and inserted as one.
        if (conteo <= 0) {
            SQuery* q = QryGnDlogeIns;
            if (Trim(q->SQL().Text()).isEmpty())
                throw Exception(QStringLiteral("el registro de errores no se ha iniciado (InicLog)"));
            // The limit applies to the first text alone. Two texts of 2000 characters with the cut
            // requested give 1024 + 2 + 2000 = 3026.
            QString texto = pBoCortarPrimero ? pTextos.first().left(LargoTexto) : pTextos.first();
            for (qsizetype i = 1; i < pTextos.size(); ++i)
                texto += separador + pTextos[i];
            q->ParamByName(QStringLiteral("PST_ACT_USUA"))->SetAsString(k.CodUsua);
            q->ParamByName(QStringLiteral("PDT_ACT_HORA"))->SetAsDateTime(pDtHora);
            q->ParamByName(QStringLiteral("PST_ACT_ESTA"))->SetAsString(QStringLiteral("A"));
            q->ParamByName(QStringLiteral("PSM_COD_EMPR"))->SetAsSmallInt(k.Empresa);
            q->ParamByName(QStringLiteral("PIN_RMT_LOGP"))->SetAsInteger(k.RmtLogP);
            q->ParamByName(QStringLiteral("PST_COD_USUA"))->SetAsString(k.CodUsua);
            q->ParamByName(QStringLiteral("PST_COD_PROG"))->SetAsString(k.CodProg);
            q->ParamByName(QStringLiteral("PDT_FEC_PROC"))->SetAsDateTime(k.FecProc);
            // The lookup returns null where the statement has no such parameter, which is the case
            // for every driver but Oracle.
            if (TParam* p = q->Params().FindParam(QStringLiteral("PIN_RMT_ERRO")))
                p->SetAsInteger(0);
            q->ParamByName(QStringLiteral("PIN_RMT_THRD"))->SetAsInteger(k.RmtThrd);
            q->ParamByName(QStringLiteral("PST_TXT_ERRO"))->SetAsString(texto);
            q->ExecSQL();
        } else {
            SQuery* q = QryUpdGnDloge;
            // The statement itself puts a line break before the new text, so only the breaks
            // between the texts are added here, and nothing is cut.
            q->ParamByName(QStringLiteral("PST_TXT_ERRO"))->SetAsString(pTextos.join(separador));
            claves(q);
            q->ExecSQL();
        }
    } catch (const Exception& e) {
        // The message is built before the setting is restored, so that a second failure can be
        // added to it, as in "Error GrabarLog: first / second".
        QString mensaje = QStringLiteral("Error GrabarLog: ") + e.Message();
        try {
            RestaurarNoCount(db);
        } catch (const Exception& e2) {
            mensaje += QStringLiteral(" / ") + e2.Message();
        }
        throw Exception(mensaje);
    }
    // Runs outside the try block, so a failure here comes out without the "Error GrabarLog: "
    // prefix.
    RestaurarNoCount(db);
}

// The code is added after cleaning, and the text is cut to 1024 characters if it opens the row.
void TDtmGnLibre::GrabarLog(const Variant& pVaCodigo, const QString& pStMenErro)
{
    GrabarEnBase(TextoConCodigo(pVaCodigo, LimpiarMensaje(pStMenErro)), true);
}

// Records no code and asks for no cut, so long messages go in whole.
void TDtmGnLibre::GrabarLogQ2(const QString& pStMenErro) { GrabarEnBase(LimpiarMensaje(pStMenErro), false); }

void TDtmGnLibre::DBGnLibreAfterConnect(QObject* Sender)
{
    // A sender that is not an SDatabase, or is null, falls back to the module's own connection.
    // The settings belong to the database session, so they are needed again after every connect.
    SDatabase* db = qobject_cast<SDatabase*>(Sender);
    if (!db)
        db = DBGnLibre;
    for (const QString& s : SentenciasConexion(db->DriverName()))
        db->ExecSQL(s);
}

// ---------------------------------------------------------------- clean-up through the server

QString TDtmGnLibre::TextoBorrarDetalleLog()
{
    // RMT_THRD is not among the conditions, so the rows of all threads of the session go.
    return QStringLiteral(" DELETE FROM GN_DLOGE  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    "
                          "AND (UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    "
                          "AND (UPPER(RTRIM(COD_PROG)) = UPPER(RTRIM(:PST_COD_PROG))) ");
}

QString TDtmGnLibre::TextoBorrarLog()
{
    return QStringLiteral(" DELETE FROM GN_LOGPR  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    "
                          "AND (UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    "
                          "AND (UPPER(RTRIM(COD_PROG)) = UPPER(RTRIM(:PST_COD_PROG))) ");
}

QString TDtmGnLibre::TextoBorrarRegistroProc()
{
    // Here neither side is trimmed, so user and program must match in their blanks as well.
    return QStringLiteral(" DELETE FROM GN_RGPRO  WHERE (COD_EMPR = :PSM_COD_EMPR) AND        (RMT_IPRO = :PIN_RMT_IPRO) AND "
                          "       (UPPER (COD_USUA) = UPPER (:PST_COD_USUA)) AND        "
                          "(UPPER (COD_PROG) = UPPER (:PST_COD_PROG)) ");
}

void TDtmGnLibre::EjecutarLimpieza(SDCOMConnection* pDcomCnction, const QString& pStSentencia,
                                   const QVector<Variant>& pValores, const QString& pStPrefijoError)
{
    if (!pDcomCnction)
        throw Exception(pStPrefijoError + QStringLiteral("no hay conexión con el servidor de aplicaciones"));
    // The statement goes first and the values follow in the order in which its parameters appear;
    // callers must keep that order.
    QVector<Variant> datos{pStSentencia};
    datos += pValores;
    // Kept in a variable because the third element is read after the call as the error text.
    QVector<Variant> args{VarArrayOf(datos), Unassigned(), QString()};
    const Variant resultado = pDcomCnction->AppServer()->Invoke(QStringLiteral("EjecutarSQL"), args);
    bool fallo = false;
    try {
        // Only a result of 1 is a failure. A null or empty result, or one that does not convert to
        // an integer, counts as success.
        fallo = !VarIsNull(resultado) && !VarIsEmpty(resultado) && resultado.ToInt() == 1;
    } catch (const Exception&) {
        fallo = false;
    }
    if (fallo)
        throw Exception(pStPrefijoError + VarToStr(args[2]));
}

void TDtmGnLibre::LimpiarLogErrores(SDCOMConnection* pDcomCnction, SmallInt pSmCodEmpr, int32_t pInSessionID,
                                    const QString& pStCodUsua, const QString& pStCodProg)
{
    // Both deletions take the same four values in the same order, so one list serves them.
    const QVector<Variant> valores{Variant(pSmCodEmpr), Variant(pInSessionID), UpperCase(Trim(pStCodUsua)),
                                   UpperCase(Trim(pStCodProg))};
    // The detail rows go first; if that fails, the exception leaves the GN_LOGPR rows in place.
    EjecutarLimpieza(pDcomCnction,
                     TextoBorrarDetalleLog(),
                     valores, QStringLiteral("Error al Borrar el Detalle del Log de Errores: "));
    EjecutarLimpieza(pDcomCnction,
                     TextoBorrarLog(),
                     valores, QStringLiteral("Error al Borrar el Log de Errores: "));
}

void TDtmGnLibre::LimpiarRegistroProc(SDCOMConnection* pDcomCnction, SmallInt pSmCodEmpr, int32_t pInSessionID,
                                      const QString& pStCodUsua, const QString& pStCodProg)
{
    // The session number is passed as RMT_IPRO, and user and program go as received, without the
    // trimming done in LimpiarLogErrores.
    EjecutarLimpieza(pDcomCnction,
                     TextoBorrarRegistroProc(),
                     {Variant(pSmCodEmpr), Variant(pInSessionID), pStCodUsua, pStCodProg},
                     QStringLiteral("Error al Borrar el Registro del Proceso: "));
}
