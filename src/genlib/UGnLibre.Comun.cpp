/*
 * Gives the general library the running program's bare name and a way to write one encoded line to
 * an open file.
 */
#include "genlib/UGnLibre.Comun.h"

#include "platform/CodePage.h"
#include "platform/SysUtils.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>

namespace gnlibre {

QString ProgramaEjecutable()
{
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    static const QRegularExpression exe(QStringLiteral("\\.exe"), QRegularExpression::CaseInsensitiveOption);
    return name.remove(exe);
}

void EscribirLineaTexto(QFile& pArchivo, const QString& pTexto)
{
    if (!pArchivo.isOpen())
        throw EInOutError(QStringLiteral("I/O error 103"));
    const QByteArray line = ToCodePage(pTexto) + "\r\n";
    // A short write counts as a failure, and flushing here brings out errors that Qt's buffer
    // would otherwise hold back.
    if (pArchivo.write(line) != line.size() || !pArchivo.flush())
        throw EInOutError(QStringLiteral("I/O error: %1").arg(pArchivo.errorString()));
}

} // namespace gnlibre
