/*
 * Picks a folder from an environment variable or, when that is unset or empty, from a fixed place
 * under the home directory; the lookup by number builds on the two named ones.
 */
#include "platform/Folders.h"

#include <QDir>

namespace {

QString FromEnvOrHome(const char* variable, const QString& underHome)
{
    const QString value = QString::fromLocal8Bit(qgetenv(variable));
    if (!value.isEmpty())
        return QDir::cleanPath(value);
    return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + underHome);
}

} // namespace

QString LocalAppDataFolder() { return FromEnvOrHome("XDG_DATA_HOME", QStringLiteral(".local/share")); }

QString DocumentsFolder() { return FromEnvOrHome("XDG_DOCUMENTS_DIR", QStringLiteral("Documents")); }

QString SpecialFolderPath(int csidl, bool pCrear)
{
    QString path;
    if (csidl == CSIDL_LOCAL_APPDATA)
        path = LocalAppDataFolder();
    else if (csidl == CSIDL_PERSONAL)
        path = DocumentsFolder();
    else
        return QString();
    // mkpath creates missing parent folders too and accepts a folder that already exists.
    if (pCrear)
        QDir().mkpath(path);
    return path;
}
