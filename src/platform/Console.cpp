/*
 * Reads one line from standard input; the prompt and the hidden typing apply only when that input
 * is a terminal, so piped input is read plainly. The terminal settings are saved before the read
 * and put back right after it.
 */
#include "platform/Console.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

bool StdinIsTerminal()
{
    return isatty(STDIN_FILENO);
}

QString ReadConsoleLine(const QString& prompt, bool noEcho)
{
    const bool tty = StdinIsTerminal();
    if (tty) {
        std::fputs(prompt.toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
    }
    termios old{};
    const bool quiet = tty && noEcho;
    if (quiet) {
        tcgetattr(STDIN_FILENO, &old);
        termios silent = old;
        silent.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &silent);
    }
    std::string line;
    const bool ok = bool(std::getline(std::cin, line));
    if (quiet) {
        // Put back before ok is tested, so echo returns at the end of input too.
        tcsetattr(STDIN_FILENO, TCSANOW, &old);
        // The Enter key was not echoed, so the line break is written here.
        std::fputs("\n", stderr);
    }
    if (!ok)
        return QString();
    // getline removes only the LF; this takes off the CR of a CR LF line.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromLocal8Bit(line.data(), qsizetype(line.size()));
}
