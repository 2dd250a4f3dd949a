#include "PasswordPrompt.h"

#include "platform/Console.h"

namespace zentar::appserver {

QString ReadPassword()
{
    const QByteArray env = qgetenv("ZENTAR_PASSWORD");
    if (!env.isEmpty())
        return QString::fromUtf8(env);
    const QString line = ReadConsoleLine(QStringLiteral("Contraseña: "), true);
    return line.isNull() ? QString() : line;
}

} // namespace zentar::appserver
