/*
 * Runs external programs and turns their text output into values the packaging tests can compare.
 * The short-lived tools all go through RunProgram, and the readers for package contents, control
 * fields and run paths parse what it returns, so a tool that fails mostly shows up as an empty
 * result. PackageFile finds a package and builds the set at most once per process. TProgram
 * instead keeps a process alive while a test talks to it, gathers its output in one log and stops
 * it at the latest on destruction.
 */
#include "PackageTools.h"

#include "support/ListeningPort.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <mutex>

namespace zentar::packaging::test {

namespace {
// Five minutes, applied to each wait separately.
constexpr int kLongMs = 300000;
}

TRun RunProgram(const QString& program, const QStringList& args, const QProcessEnvironment& env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    // A program that reads its input gets end of file at once and can't hang waiting for it.
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, args);
    TRun r;
    if (!p.waitForStarted(kLongMs)) {
        r.Err = program + QStringLiteral(": ") + p.errorString();
        return r;
    }
    p.waitForFinished(kLongMs);
    // A crash and a timeout both give -1. The state is checked too because exitStatus still says
    // NormalExit for a process that has not ended.
    r.Status = p.exitStatus() == QProcess::NormalExit && p.state() == QProcess::NotRunning ? p.exitCode() : -1;
    r.Out = QString::fromUtf8(p.readAllStandardOutput());
    r.Err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QStringList PackageNames()
{
    return {QStringLiteral("zentar-common"), QStringLiteral("zentar-appserver"), QStringLiteral("zentar-host")};
}

QString PackageFile(const QString& name)
{
    const QDir folder(QStringLiteral(ZENTAR_TEST_PACKAGES));
    static std::once_flag made;
    std::call_once(made, [&] {
        // Only the number of files counts here. The script's result is not looked at; if it
        // failed, the search below finds nothing.
        if (folder.entryList({QStringLiteral("zentar-*.deb")}).size() < PackageNames().size()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("ZENTAR_BUILD_DIR"), QStringLiteral(ZENTAR_BINARY_DIR));
            RunProgram(SourceFile(QStringLiteral("scripts/package")),
                       {QStringLiteral("--no-build"), QStringLiteral("--output"), folder.path()}, env);
        }
    });
    const QStringList found = folder.entryList({name + QStringLiteral("_*.deb")}, QDir::Files);
    // Two versions of one package in the folder give an empty path, just as none does.
    return found.size() == 1 ? folder.filePath(found.first()) : QString();
}

QList<TEntry> Contents(const QString& deb)
{
    QList<TEntry> entries;
    for (const QString& line :
         RunProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), deb}).Out.split('\n')) {
        // The columns are mode, owner, size, day, time and path. The path ends at its first blank,
        // which also drops a link's " -> target". The root entry "./" becomes empty and is left
        // out.
        const QStringList f = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (f.size() < 6)
            continue;
        QString path = f[5];
        if (path.startsWith(QLatin1String("./")))
            path = path.mid(2);
        if (path.endsWith('/'))
            path.chop(1);
        if (!path.isEmpty())
            entries.append({f[0], f[1], path});
    }
    return entries;
}

QHash<QString, QString> ControlFields(const QString& deb)
{
    QHash<QString, QString> fields;
    QString current;
    for (const QString& line :
         RunProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), deb}).Out.split('\n')) {
        // A line starting with a blank continues the field before it, and only that one blank is
        // removed.
        if (line.startsWith(' ') && !current.isEmpty()) {
            fields[current] += '\n' + line.mid(1);
            continue;
        }
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        current = line.left(colon);
        fields[current] = line.mid(colon + 1).trimmed();
    }
    return fields;
}

QString SourceFile(const QString& relative)
{
    return QStringLiteral(ZENTAR_SOURCE_DIR "/") + relative;
}

QByteArray ReadAll(const QString& file)
{
    QFile f(file);
    // An unreadable file and an empty one look the same to the caller.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString RunPath(const QString& elf)
{
    const QString dynamic = RunProgram(QStringLiteral("readelf"), {QStringLiteral("-d"), elf}).Out;
    // Takes the text between the brackets, as "$ORIGIN" from "(RUNPATH) Library runpath:
    // [$ORIGIN]"; the older RPATH entry is accepted as well.
    const auto m = QRegularExpression(
                       QStringLiteral("\\((?:RUNPATH|RPATH)\\)\\s+Library r(?:un)?path: \\[([^\\]]*)\\]"))
                       .match(dynamic);
    return m.hasMatch() ? m.captured(1) : QString();
}

QProcessEnvironment InstalledEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LD_LIBRARY_PATH", "LD_PRELOAD", "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH",
                             "ZENTAR_HOST_MODULE", "ZENTAR_HOME", "NOTIFY_SOCKET", "JOURNAL_STREAM"})
        env.remove(QLatin1String(name));
    return env;
}

TProgram::TProgram(const QString& program, const QStringList& args, const QProcessEnvironment& env)
{
    FProcess.setProcessEnvironment(env);
    FProcess.setProcessChannelMode(QProcess::MergedChannels);
    FProcess.setStandardInputFile(QProcess::nullDevice());
    FProcess.start(program, args);
}

TProgram::~TProgram()
{
    Stop();
}

int TProgram::WaitForPort()
{
    return WaitForListeningPort(FProcess, FLog);
}

void TProgram::Stop()
{
    // Makes a second call do nothing, as when the destructor follows an explicit Stop.
    if (FProcess.state() == QProcess::NotRunning)
        return;
    // SIGTERM lets the program shut down by itself, so its exit code means something; it is killed
    // only after the long wait.
    FProcess.terminate();
    if (!FProcess.waitForFinished(kLongMs))
        FProcess.kill();
    FProcess.waitForFinished(kLongMs);
}

QString TProgram::Log()
{
    // readAll returns just what arrived since the last read, so it is appended to what was
    // gathered before.
    FLog += QString::fromUtf8(FProcess.readAll());
    return FLog;
}

} // namespace zentar::packaging::test
