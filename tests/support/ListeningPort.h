// The port a zentar-appserver program logs once it listens on 127.0.0.1
// ("escuchando en 127.0.0.1:PORT").
#pragma once

#include <QProcess>
#include <QString>

// The port a log names; 0 when it names none yet.
int ListeningPort(const QString& log);
// Reads the program's current read channel into log until it names the
// port; 0 when the program ended first or a bound only a fault reaches passed.
int WaitForListeningPort(QProcess& program, QString& log);
