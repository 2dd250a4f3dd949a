// What the packaging tests use: the packages of this build tree, dpkg-deb
// and readelf read as text, and programs run from an unpacked root.
#pragma once

#include <QHash>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace zentar::packaging::test {

struct TRun {
    int Status = -1;
    QString Out, Err;
};
// Runs a program to its end (bounded by a time only a fault reaches).
TRun RunProgram(const QString& program, const QStringList& args,
                const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

QStringList PackageNames();
// The .deb of a package in the test packages folder, made first when the
// folder has none (a run outside CTest); empty when there is none.
QString PackageFile(const QString& name);

struct TEntry {
    QString Mode, Owner, Path; // Path without the leading "./"
};
QList<TEntry> Contents(const QString& deb);
// Every control field, continuation lines joined with "\n".
QHash<QString, QString> ControlFields(const QString& deb);

QString SourceFile(const QString& relative);
QByteArray ReadAll(const QString& file);
// DT_RUNPATH of an ELF file; empty when it has none.
QString RunPath(const QString& elf);
// This process's environment without anything that would point a program
// at libraries, plug-ins or a module outside its installation.
QProcessEnvironment InstalledEnvironment();

// A program left running, its standard error and output read as its log.
class TProgram {
public:
    TProgram(const QString& program, const QStringList& args, const QProcessEnvironment& env);
    ~TProgram();
    // The port it logs once it listens; 0 when it ended first.
    int WaitForPort();
    void Stop();
    int ExitCode() const { return FProcess.exitCode(); }
    QString Log();

private:
    QProcess FProcess;
    QString FLog;
};

} // namespace zentar::packaging::test
