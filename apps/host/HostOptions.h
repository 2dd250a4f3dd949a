// zentar-host's settings: a settings file, then environment variables that
// override it, then the command line. The password is never among them.
#pragma once

#include "Settings.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace zentar::host {

// Exit statuses of the program.
enum TExitStatus : int {
    ExitOk = 0,         // the run ended without errors (or the window closed)
    ExitConErrores = 1, // the run ended with errors
    ExitCancelado = 2,  // cancelled
    ExitNoInicia = 3,   // could not start: option, login, server, validation, keyring
};

struct THostOptions {
    bool Help = false;
    bool Version = false;
    QString ConfigFile;     // the file read, empty when none
    QString Server;         // HOST:PORT or a URL; empty = the embedded default
    QString User = QStringLiteral("DEMO");
    QString Company = QStringLiteral("1");
    QString Protocol = QStringLiteral("DCOM");
    QString Alias;
    QString Params;         // the host parameter string
    QString Module;         // empty = CNmIcCrv.odkl beside the program
    bool Headless = false;
    QString From, To;       // as typed; empty = the current month
    QString Folder;
    QString PublicKeyring, SecretKeyring;
    bool NoEncrypt = false;
    bool Sign = false;      // the sender's key signs (else as [Protección] Firmar says)
    QString Report;
    bool Debug = false;
    bool Verbose = false; // headless: the embedded server's log on standard error too
};

using zentar::appserver::ProcessEnvironment;
using zentar::appserver::TEnvironment;
QString DefaultConfigFile(const TEnvironment& env);

// Raises Exception for an unknown option, a missing value, --password, an
// unreadable explicit settings file or a bad value.
THostOptions ParseHostOptions(const QStringList& args, const TEnvironment& env);

// The server parameters the session carries: for "DCOM" the computer name
// (HOST:PORT), for other protocols a URL ("grpc://HOST:PORT" when a bare
// address was given). Empty stays empty (the embedded default).
QString ServerParameter(const THostOptions& o);

QString HelpText();

} // namespace zentar::host
