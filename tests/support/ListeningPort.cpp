/*
 * Finds the port in a server program's log, polling its output until the port appears, the program
 * ends or the time runs out.
 */
#include "support/ListeningPort.h"

#include <QRegularExpression>

#include <chrono>

int ListeningPort(const QString& log)
{
    static const QRegularExpression listening(QStringLiteral("escuchando en 127\\.0\\.0\\.1:(\\d+)"));
    const auto m = listening.match(log);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

int WaitForListeningPort(QProcess& program, QString& log)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (std::chrono::steady_clock::now() < until) {
        // Output is read before the state is tested, so a port logged just before the program
        // ended is still found.
        log += QString::fromUtf8(program.readAll());
        if (const int port = ListeningPort(log))
            return port;
        if (program.state() == QProcess::NotRunning)
            return 0;
        program.waitForReadyRead(1000);
    }
    return 0;
}
