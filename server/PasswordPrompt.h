// The password of a client program: from ZENTAR_PASSWORD, else a prompt
// without echo on a terminal, else one line of standard input. Never from
// the command line.
#pragma once

#include <QString>

namespace zentar::appserver {

QString ReadPassword();

} // namespace zentar::appserver
