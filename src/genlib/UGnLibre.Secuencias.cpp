// Sequence numbers per company and table, the flags session, and names for
// output files.
#include "genlib/UGnLibre.h"

#include "genlib/UGnLibre.Comun.h"

#include "framework/SDatabase.h"
#include "framework/SQuery.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Opens the file with the flags and takes an exclusive lock without
// waiting; false when either fails (the file is held).
bool AbrirSinCompartir(const QString& path, int flags)
{
    const QByteArray p = QFile::encodeName(path);
    // No O_CREAT is passed by the callers here, so probing a missing file fails without creating
    // it. O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open(p.constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    // This is a probe, not a reservation: closing the descriptor gives the lock up again, so the
    // answer holds only for the moment of the call. flock is advisory, so only holders that took
    // such a lock themselves are noticed.
    const bool libre = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return libre;
}

} // namespace

// ---------------------------------------------------------------- sequence numbers

int32_t TDtmGnLibre::GenerarRMT(const Variant& pDataIn)
{
    // Returns the next number for a company and table: one more than the larger of the stored
    // counter and the highest value in the table's column, and stores it as the new counter. The
    // argument is an array of company, table and column, read from its own lower bound.
    if (!VarIsArray(pDataIn) || pDataIn.ArrayCount() < 3)
        throw Exception(QStringLiteral("GenerarRMT: se espera (empresa, tabla, columna)"));
    const int low = pDataIn.ArrayLowBound();
    const Variant empresa = pDataIn[low];
    const QString tabla = VarToStr(pDataIn[low + 1]);
    const QString columna = VarToStr(pDataIn[low + 2]);
    // Table and column names cannot be bound as parameters and are pasted into the MAX query, so
    // anything but a plain identifier is refused before any SQL is built.
    if (!IsPlainIdentifier(tabla))
        throw Exception(QStringLiteral("GenerarRMT: nombre de tabla no válido: \"%1\"").arg(tabla));
    if (!IsPlainIdentifier(columna))
        throw Exception(QStringLiteral("GenerarRMT: nombre de columna no válido: \"%1\"").arg(columna));

    SDatabase* db = DBGnLibre;
    auto consulta = [db](const QString& sql) {
        auto q = std::make_unique<SQuery>();
        q->SetDatabase(db);
        q->SetSQLText(sql);
        return q;
    };
    auto claves = [&](SQuery& q) {
        q.ParamByName(QStringLiteral("P_COD_EMPR"))->SetAsSmallInt(int16_t(empresa.ToInt()));
        // The MAX query has no table-name parameter, so this one is looked up and set only where
        // the statement has it.
        if (TParam* p = q.Params().FindParam(QStringLiteral("P_NOM_TABL")))
            p->SetAsString(tabla);
    };

    // Callers for the same company and table queue behind one another: the
    // counter row is locked for the transaction (SQLite: the whole database).
    const bool propia = !db->InTransaction();
    if (propia)
        db->StartTransaction();
    try {
        if (db->IsPostgres()) {
            // Also covers the first call, when there is no counter row to lock yet.
            auto lock = consulta(QStringLiteral("SELECT pg_advisory_xact_lock(hashtext(:P_CLAVE))"));
            // The key uses the upper-case table name, as the counter's WHERE does, so "gn_dlogf"
            // and "GN_DLOGF" queue on the same lock. PostgreSQL releases it when the transaction
            // ends.
            lock->ParamByName(QStringLiteral("P_CLAVE"))
                ->SetAsString(QStringLiteral("GN_CORMT:%1:%2").arg(empresa.ToInt()).arg(UpperCase(tabla)));
            lock->Open();
        }
        auto contador = consulta(
            QStringLiteral(" SELECT RMT_MAXI  FROM GN_CORMT  WHERE (COD_EMPR = :P_COD_EMPR) AND  (UPPER (NOM_TABL) = "
                           "UPPER (:P_NOM_TABL)) ")
            + (db->IsPostgres() ? QStringLiteral(" FOR UPDATE ") : QString()));
        claves(*contador);
        contador->Open();
        const bool hayFila = !contador->IsEmpty();
        // A missing row and a row with a null counter both count as 0, but they are told apart
        // later, when choosing between INSERT and UPDATE.
        const bool hayValor = hayFila && !contador->FieldByName(QStringLiteral("RMT_MAXI"))->IsNull();
        int64_t ultimo = hayValor ? contador->FieldByName(QStringLiteral("RMT_MAXI"))->AsLargeInt() : 0;
        contador->Close();

        auto mayor = consulta(QStringLiteral(" SELECT MAX(%1) AS SECUENCIAL  FROM %2  WHERE (COD_EMPR = :P_COD_EMPR) ")
                                  .arg(columna, tabla));
        claves(*mayor);
        mayor->Open();
        const TField* secuencial = mayor->FieldByName(QStringLiteral("SECUENCIAL"));
        const int64_t enTabla = secuencial->IsNull() ? 0 : secuencial->AsLargeInt();
        mayor->Close();
        // The table wins when it is ahead of its counter: with a counter of 41 and a highest value
        // of 45 the result is 46. With a counter of 50 it is 51, so numbers of deleted rows are
        // not handed out again.
        if (enTabla > ultimo)
            ultimo = enTabla;
        // Checked in 64 bits before adding one, so the narrowing below cannot overflow: 2147483646
        // still gives 2147483647, and after that the call throws.
        if (ultimo >= std::numeric_limits<int32_t>::max())
            throw Exception(QStringLiteral("GenerarRMT: la secuencia de %1 llegó a su máximo").arg(tabla));
        const int32_t siguiente = int32_t(ultimo + 1);

        // A counter row with no value is updated rather than added twice.
        auto escribir = consulta(
            hayFila ? QStringLiteral(" UPDATE GN_CORMT SET RMT_MAXI = :P_RMT_MAXI  WHERE (COD_EMPR = :P_COD_EMPR) AND  "
                                     "(UPPER (NOM_TABL) = UPPER (:P_NOM_TABL)) ")
                    : QStringLiteral(" INSERT INTO GN_CORMT  VALUES (:P_COD_EMPR, UPPER (:P_NOM_TABL), :P_RMT_MAXI) "));
        // The INSERT names no columns, so its values depend on GN_CORMT holding company, table and
        // counter in that order.
        claves(*escribir);
        escribir->ParamByName(QStringLiteral("P_RMT_MAXI"))->SetAsInteger(siguiente);
        escribir->ExecSQL();
        if (propia)
            db->Commit();
        return siguiente;
    } catch (...) {
        if (propia) {
            // A failing rollback is swallowed so that the caller gets the original error, which
            // the throw below passes on.
            try {
                db->Rollback();
            } catch (const Exception&) {
            }
        }
        throw;
    }
}

// ---------------------------------------------------------------- flags session

void TDtmGnLibre::InicBanderas(const QString& pStArchivoBanderas, SDatabase* pDataBase, const QString& pStCodUsua,
                               TDateTime pDtFecProc)
{
    // Opens a flags session: the text file, the query for GN_DLOGF and the values each flag row
    // carries. GenerarBandera needs it to have run, and CerrarBanderas ends it.
    const QString carpeta = QFileInfo(pStArchivoBanderas).absolutePath();
    if (!QDir().mkpath(carpeta))
        throw EInOutError(QStringLiteral("No se pudo crear la carpeta %1").arg(carpeta));
    // QFile needs to be closed before it takes another name, so a session left open is closed
    // here.
    if (gTxArcBand.isOpen())
        gTxArcBand.close();
    gTxArcBand.setFileName(pStArchivoBanderas);
    // Flags of earlier sessions stay in the file.
    if (!gTxArcBand.open(QIODevice::WriteOnly | QIODevice::Append))
        throw EInOutError(QStringLiteral("No se pudo abrir %1: %2").arg(pStArchivoBanderas, gTxArcBand.errorString()));
    gBoBanderasAbierto = true;

    if (pDataBase)
        AdjuntarConsultas(pDataBase);
    gQrTemporalB = std::make_unique<SQuery>();
    gQrTemporalB->SetDatabase(DBGnLibre);

    // A program or user code that is already set is kept; the process date is replaced each time.
    if (gStCodProg.isEmpty())
        gStCodProg = gnlibre::ProgramaEjecutable();
    if (gStCodUsua.isEmpty())
        gStCodUsua = pStCodUsua;
    gDtFecProc = pDtFecProc;
    // The argument GenerarRMT will get for each flag. The company is copied now, so the session
    // has to be opened after gSmCodigoEmpresa is set.
    gDataIB = VarArrayOf({Variant(int32_t(gSmCodigoEmpresa)), QStringLiteral("GN_DLOGF"), QStringLiteral("RMT_FLAG")});
}

void TDtmGnLibre::GenerarBandera(const QString& pStMenBand)
{
    // The line goes to the file before the insert, so a failing insert does not take the text out
    // of the file.
    gnlibre::EscribirLineaTexto(gTxArcBand, pStMenBand);
    if (!gQrTemporalB)
        throw Exception(QStringLiteral("GenerarBandera: no hay una sesión de banderas abierta (InicBanderas)"));
    SQuery* q = gQrTemporalB.get();
    q->Close();
    q->SetSQLText(QStringLiteral(
        "INSERT INTO GN_DLOGF(ACT_USUA, ACT_HORA, ACT_ESTA,                      COD_EMPR, RMT_LOGP, COD_USUA, "
        "COD_PROG,                      FEC_PROC, RMT_FLAG, TXT_FLAG )               VALUES(:PSTACT_USUA, "
        ":PDTACT_HORA,                      :PSTACT_ESTA, :PSMCOD_EMPR,                      :PINRMT_LOGP,       "
        "                             :PSTCOD_USUA, :PSTCOD_PROG,                      :PDTFEC_PROC, :PINRMT_FLAG,  "
        "                    :PSTTXT_FLAG ) "));
    q->ParamByName(QStringLiteral("PSTACT_USUA"))->SetAsString(gStCodUsua);
    q->ParamByName(QStringLiteral("PDTACT_HORA"))->SetAsDateTime(Now());
    q->ParamByName(QStringLiteral("PSTACT_ESTA"))->SetAsString(QStringLiteral("A"));
    q->ParamByName(QStringLiteral("PSMCOD_EMPR"))->SetAsSmallInt(gSmCodigoEmpresa);
    q->ParamByName(QStringLiteral("PINRMT_LOGP"))->SetAsInteger(gInRmtLogP);
    q->ParamByName(QStringLiteral("PSTCOD_USUA"))->SetAsString(gStCodUsua);
    q->ParamByName(QStringLiteral("PSTCOD_PROG"))->SetAsString(gStCodProg);
    q->ParamByName(QStringLiteral("PDTFEC_PROC"))->SetAsDateTime(gDtFecProc);
    // Outside a transaction GenerarRMT commits the number by itself, before the insert runs, so a
    // failed insert leaves a gap in the sequence.
    q->ParamByName(QStringLiteral("PINRMT_FLAG"))->SetAsInteger(GenerarRMT(gDataIB));
    q->ParamByName(QStringLiteral("PSTTXT_FLAG"))->SetAsString(pStMenBand);
    q->ExecSQL();
}

void TDtmGnLibre::CerrarBanderas(TDateTime /*pDtHorInic*/, TDateTime /*pDtHorFina*/)
{
    if (gBoBanderasAbierto)
        gTxArcBand.close();
    gBoBanderasAbierto = false;
    // Without the query, GenerarBandera throws until InicBanderas opens another session. Closing
    // twice does no harm.
    gQrTemporalB.reset();
}

// ---------------------------------------------------------------- file names

bool TDtmGnLibre::ArchivoenUso(const QString& pStFileName)
{
    // A missing file is not in use. One that exists but cannot be opened for reading and writing
    // counts as in use, for whatever reason it fails.
    if (!QFileInfo::exists(pStFileName))
        return false;
    return !AbrirSinCompartir(pStFileName, O_RDWR);
}

QString TDtmGnLibre::GenerarSecuenciaArchivo(const QString& pStFileName, bool pBoUseExist)
{
    const QString carpeta = ExtractFilePath(pStFileName);
    const QString nombre = ExtractFileName(pStFileName);
    const QString extension = ExtractFileExt(pStFileName);
    // Without an extension the whole name is the base.
    const QString base = extension.isEmpty() ? nombre : nombre.left(nombre.indexOf(extension));
    // Builds names such as log_001.txt from log.txt, with at least three digits, so 1000 gives
    // log_1000.txt. The four parts are filled in by one arg call, so a percent sign in the path is
    // not taken for a placeholder.
    auto candidato = [&](int n) {
        return QStringLiteral("%1%2_%3%4").arg(carpeta, base, QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0')),
                                               extension);
    };
    int n = 1;
    QString actual = candidato(n);
    if (!QFileInfo::exists(actual))
        return actual;
    for (;;) {
        // With pBoUseExist the first existing file that nobody holds is good enough: if _001 is
        // held and _002 exists unheld, _002 is returned. Otherwise the search goes on to the first
        // name that does not exist. The file is not created here.
        if (pBoUseExist && !ArchivoenUso(actual))
            return actual;
        actual = candidato(++n);
        if (!QFileInfo::exists(actual))
            return actual;
    }
}

void TDtmGnLibre::GenerarSecuenciaArchivo(const QString& pStFileName, const QString& pStFileExt,
                                          QString& pStArchivoError)
{
    auto nombre = [&] {
        // As the format "00#" writes it: 007, 042, and 00 for zero.
        const int r = int(QRandomGenerator::global()->bounded(100));
        const QString numero = r == 0 ? QStringLiteral("00") : QStringLiteral("%1").arg(r, 3, 10, QLatin1Char('0'));
        return pStFileName + numero + u'.' + pStFileExt;
    };
    QString actual = nombre();
    int ocupados = 0;
    while (QFileInfo::exists(actual)) {
        // Opening for append leaves the contents as they are, so the probe does not empty a file
        // that is about to be reused.
        if (AbrirSinCompartir(actual, O_WRONLY | O_APPEND))
            break; // an existing file that can be written is reused
        // Counts draws, not different names, and ends a search that might otherwise never stop. On
        // this throw pStArchivoError keeps its former value.
        if (++ocupados >= MaxNombresOcupados)
            throw EInOutError(QStringLiteral("No se encontró un nombre libre para %1*.%2: %3 nombres ocupados")
                                  .arg(pStFileName, pStFileExt)
                                  .arg(ocupados));
        actual = nombre();
    }
    pStArchivoError = actual;
}
