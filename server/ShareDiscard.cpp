/*
 * Deletes the rows and files that one lost attempt of a share left behind. DiscardShare checks its
 * two arguments, resolves the host session, deletes the thread's rows from three tables in one
 * transaction, and then removes its files from the session's spool folder and, when so configured,
 * from the database spool. Rows go first and files second, and the counts serve only the log line.
 * Finding nothing to delete is a success too.
 */
#include "ShareDiscard.h"

#include "DatabaseSpool.h"
#include "InterfaceProcess.h"
#include "ServerLog.h"
#include "SpoolFiles.h"
#include "platform/SysUtils.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>

namespace zentar::appserver {

namespace {

// Arrays are turned away before the conversion to text; a value whose text is not an integer gives
// false.
bool IntegerArg(const Variant& v, int32_t& out)
{
    return !VarIsArray(v) && TryStrToInt(VarToStr(v), out);
}

} // namespace

TFunctionResult DiscardShare(const TCaller& caller, const QVector<Variant>& data)
{
    int32_t sessionId = 0;
    int32_t threadId = 0;
    // The size is tested first, so data[0] and data[1] are read only when both exist.
    if (data.size() != 2 || !IntegerArg(data[0], sessionId) || !IntegerArg(data[1], threadId) || threadId < 1)
        return TFunctionResult::Fail(QStringLiteral("&DescartarHilo: se esperan la sesión y el número del hilo"));
    const TSessionInfo host = HostSession(caller, sessionId);
    int rows = 0;
    {
        QSqlDatabase db = caller.Ctx.Db.Connection();
        TTransaction trx(db);
        const QVariantList key{host.Company, host.Id, host.User, host.Program, threadId};
        // numRowsAffected() is -1 when the driver cannot tell, and max keeps that from lowering
        // the total.
        for (const QString& table : {QStringLiteral("GN_DLOGE"), QStringLiteral("GN_LOGPR")})
            rows += std::max(0, ExecOn(db,
                                       QStringLiteral("DELETE FROM %1 WHERE COD_EMPR = ? AND RMT_LOGP = ? AND "
                                                      "COD_USUA = ? AND COD_PROG = ? AND RMT_THRD = ?")
                                           .arg(table),
                                       key)
                                    .numRowsAffected());
        rows += std::max(0, ExecOn(db,
                                   QStringLiteral("DELETE FROM GN_RGPRO WHERE COD_EMPR = ? AND RMT_IPRO = ? AND "
                                                  "COD_USUA = ? AND COD_PROG = ? AND RMT_THRD = ?"),
                                   key)
                                .numRowsAffected());
        trx.Commit();
    }
    // The thread's files end in "_Hnn.TXT"; unfinished ones are hidden
    // temporary files named after them.
    const QString suffix = QStringLiteral("_H%1.TXT").arg(threadId, 2, 10, QLatin1Char('0'));
    const QDir folder(TSpoolFolder(caller.Ctx.Settings.SpoolDir, host.Id).Path());
    int files = 0;
    // For thread 3 the patterns are "*_H03.TXT" and ".*_H03.TXT.*.tmp"; the second fits the names
    // TSpoolFileWriter makes, which are listed only because of QDir::Hidden.
    const auto entries = folder.entryList({QStringLiteral("*") + suffix, QStringLiteral(".*") + suffix + QStringLiteral(".*.tmp")},
                                          QDir::Files | QDir::Hidden);
    for (const QString& name : entries)
        if (QFile::remove(folder.filePath(name)))
            ++files;
    if (caller.Ctx.Settings.SpoolInDatabase)
        files += TDatabaseSpool(caller.Ctx.Db).DeleteEndingWith(host.Id, suffix);
    ServerLog(QStringLiteral("sesión %1, hilo %2: descartado lo que dejó un intento perdido (%3 filas, %4 archivos)")
                  .arg(host.Id)
                  .arg(threadId)
                  .arg(rows)
                  .arg(files));
    return {};
}

} // namespace zentar::appserver
