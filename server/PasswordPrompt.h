// The password of a client program: from ZENTAR_PASSWORD, else a prompt
// without echo on a terminal, else one line of standard input. Never from
// the command line.
#pragma once

#include <QString>

namespace zentar::appserver {

inline const QString NoPasswordText = QStringLiteral(
    "No se dio la contraseña: defina ZENTAR_PASSWORD o escríbala en la entrada estándar");

// Raises Exception (NoPasswordText) when standard input ends before a line.
QString ReadPassword();

} // namespace zentar::appserver
