#include "PasswordPrompt.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace zentar::appserver {

QString ReadPassword()
{
    const QByteArray env = qgetenv("ZENTAR_PASSWORD");
    if (!env.isEmpty())
        return QString::fromUtf8(env);
    const bool tty = isatty(STDIN_FILENO);
    termios old{};
    if (tty) {
        std::fputs("Contraseña: ", stderr);
        tcgetattr(STDIN_FILENO, &old);
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    std::getline(std::cin, line);
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSANOW, &old);
        std::fputs("\n", stderr);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

} // namespace zentar::appserver
