// The files a run and its reports leave on disk hold payroll data: one rule
// for all of them, readable and writable by their owner only, and each one
// written whole (a temporary name beside it, flushed to disk, renamed into
// place) or not at all.
#pragma once

#include "platform/SysUtils.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

constexpr mode_t OutputFileMode = 0600;
constexpr mode_t PrivateFolderMode = 0700;

// Raises EInOutError "No se pudo escribir el archivo <path>: <the system's
// reason>"; an earlier file of that name stays as it was.
void WriteOutputFile(const QString& pPath, const QByteArray& pData);

// The same for a file written piece by piece: it takes its name only at
// Commit; one that is not committed leaves no trace.
class TOutputFileWriter {
public:
    explicit TOutputFileWriter(const QString& pPath);
    ~TOutputFileWriter();
    TOutputFileWriter(const TOutputFileWriter&) = delete;
    TOutputFileWriter& operator=(const TOutputFileWriter&) = delete;
    void Write(const char* pData, qsizetype pSize);
    void Commit();

private:
    EInOutError Fallo(int pErrno) const;
    [[noreturn]] void Abandonar(int pErrno);
    QString FPath;
    QByteArray FTemporal;
    int FFd = -1;
};
// Gives an open file the output files' mode.
bool ApplyOutputFileMode(int pFd);
// Puts a folder's entries (new, renamed or removed files) on disk; false
// with errno set when that fails.
bool SyncFolder(const QString& pFolder);
// The system's text for an errno value.
QString SystemErrorText(int pErrno);
