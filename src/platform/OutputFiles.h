// The files a run and its reports leave on disk hold payroll data: one rule
// for all of them, readable and writable by their owner only, and each one
// written whole (a temporary name beside it, flushed to disk, renamed into
// place) or not at all.
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

constexpr mode_t OutputFileMode = 0600;
constexpr mode_t PrivateFolderMode = 0700;

// Raises EInOutError "No se pudo escribir el archivo <path>: <the system's
// reason>"; an earlier file of that name stays as it was.
void WriteOutputFile(const QString& pPath, const QByteArray& pData);
// Gives an open file the output files' mode.
bool ApplyOutputFileMode(int pFd);
// Puts a folder's entries (new, renamed or removed files) on disk; false
// with errno set when that fails.
bool SyncFolder(const QString& pFolder);
// The system's text for an errno value.
QString SystemErrorText(int pErrno);
