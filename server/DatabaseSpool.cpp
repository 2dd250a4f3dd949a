/*
 * Copies finished files from a folder into rows of GN_SPOOL, and reads or deletes them again by
 * session and name. The methods that write work inside a TTransaction, so an exception before
 * Commit leaves the table as it was. ReadText joins the parts in the order Store numbered them,
 * from 0 up.
 */
#include "DatabaseSpool.h"

#include "SpoolFiles.h"
#include "platform/CodePage.h"
#include "platform/SysUtils.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>

namespace zentar::appserver {

namespace {

// ReadText does not rely on this size, so changing it leaves files already stored readable.
constexpr qint64 kPartBytes = 1 << 20;

void CheckName(const QString& name)
{
    if (!IsPlainFileName(name))
        throw Exception(QStringLiteral("Nombre de archivo no permitido: \"%1\"").arg(name.left(100)));
}

// The backslash goes first: done later, it would double the ones added for % and _. For example
// a_1% becomes a\_1\%.
QString LikeEscaped(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('%'), QLatin1String("\\%"));
    escaped.replace(QLatin1Char('_'), QLatin1String("\\_"));
    return escaped;
}

} // namespace

void TDatabaseSpool::Store(int32_t sessionId, const QString& folder, const QStringList& names)
{
    const QDir dir(folder);
    {
        QSqlDatabase db = FDb.Connection();
        TTransaction trx(db);
        for (const QString& name : names) {
            CheckName(name);
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                throw Exception(QStringLiteral("No se pudo leer el archivo %1 para guardarlo en la base de datos: %2")
                                    .arg(name, file.errorString()));
            // Old parts go before new ones are inserted; otherwise a shorter replacement would
            // keep the tail of the longer file.
            ExecOn(db, QStringLiteral("DELETE FROM GN_SPOOL WHERE RMT_SESI = ? AND NOM_ARCH = ?"), {sessionId, name});
            int part = 0;
            // The test comes at the end so that an empty file still gets its part 0, the row by
            // which ReadText knows that it exists. A file of 2.5 MiB gives parts 0, 1 and 2.
            do {
                const QByteArray bytes = file.read(kPartBytes);
                if (bytes.isEmpty() && part > 0)
                    break;
                ExecOn(db, QStringLiteral("INSERT INTO GN_SPOOL (RMT_SESI, NOM_ARCH, NUM_PART, DAT_PART) VALUES (?, ?, ?, ?)"),
                       {sessionId, name, part++, bytes});
            } while (!file.atEnd());
        }
        trx.Commit();
    }
    // Removed only after the commit, so a failed store leaves the files on disk.
    for (const QString& name : names)
        QFile::remove(dir.filePath(name));
}

QString TDatabaseSpool::ReadText(int32_t sessionId, const QString& name)
{
    CheckName(name);
    QSqlQuery q = FDb.Exec(QStringLiteral("SELECT DAT_PART FROM GN_SPOOL WHERE RMT_SESI = ? AND NOM_ARCH = ? "
                                          "ORDER BY NUM_PART"),
                           {sessionId, name});
    QByteArray bytes;
    bool found = false;
    while (q.next()) {
        found = true;
        bytes += q.value(0).toByteArray();
    }
    if (!found)
        throw Exception(QStringLiteral("El archivo %1 no existe en el servidor").arg(name));
    // Decoded once, after joining, so a part boundary cannot split a character.
    return FromCodePage(bytes);
}

int TDatabaseSpool::Delete(int32_t sessionId, const QStringList& names)
{
    for (const QString& name : names)
        CheckName(name);
    QSqlDatabase db = FDb.Connection();
    TTransaction trx(db);
    int deleted = 0;
    // The affected rows are parts, so a file of three parts still counts as one. A name listed
    // twice counts once, since its second DELETE finds nothing.
    for (const QString& name : names)
        if (ExecOn(db, QStringLiteral("DELETE FROM GN_SPOOL WHERE RMT_SESI = ? AND NOM_ARCH = ?"), {sessionId, name})
                .numRowsAffected() > 0)
            ++deleted;
    trx.Commit();
    return deleted;
}

// The count and the deletion share one condition; DISTINCT turns parts into files. The suffix
// _1.txt is matched as %\_1.txt, and an empty suffix matches every file of the session.
int TDatabaseSpool::DeleteEndingWith(int32_t sessionId, const QString& suffix)
{
    const QVariantList values{sessionId, QStringLiteral("%") + LikeEscaped(suffix)};
    const QString where = QStringLiteral(" FROM GN_SPOOL WHERE RMT_SESI = ? AND NOM_ARCH LIKE ? ESCAPE '\\'");
    QSqlDatabase db = FDb.Connection();
    TTransaction trx(db);
    QSqlQuery count = ExecOn(db, QStringLiteral("SELECT COUNT(DISTINCT NOM_ARCH)") + where, values);
    const int files = count.next() ? count.value(0).toInt() : 0;
    ExecOn(db, QStringLiteral("DELETE") + where, values);
    trx.Commit();
    return files;
}

} // namespace zentar::appserver
