#include "PasswordPrompt.h"

#include "platform/Console.h"
#include "platform/SysUtils.h"

namespace zentar::appserver {

QString ReadPassword()
{
    const QByteArray env = qgetenv("ZENTAR_PASSWORD");
    if (!env.isEmpty())
        return QString::fromUtf8(env);
    const QString line = ReadConsoleLine(QStringLiteral("Contraseña: "), true);
    // An empty line is a password the server judges; no line at all is none.
    if (line.isNull())
        throw Exception(NoPasswordText);
    return line;
}

} // namespace zentar::appserver
