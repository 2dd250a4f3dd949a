/*
 * Writes to a hidden temporary file in the target's folder and renames it over the target after
 * syncing. Callers construct the writer, call Write as often as needed, then Commit. FFd tells
 * whether the write is still open: failure or destruction before Commit closes and unlinks the
 * temporary, and once FFd is -1, Write and Commit raise EInOutError for EBADF.
 */
#include "platform/OutputFiles.h"

#include "platform/SysUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool WriteAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        // write may take fewer bytes than asked, so the loop advances by what it took; one request
        // is capped at 1 GiB, and an interrupted call is repeated.
        const ssize_t n = ::write(fd, data, size_t(std::min<qsizetype>(size, qsizetype(1) << 30)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

QString SystemErrorText(int pErrno)
{
    return QString::fromLocal8Bit(std::strerror(pErrno));
}

bool ApplyOutputFileMode(int pFd)
{
    return ::fchmod(pFd, OutputFileMode) == 0;
}

bool SyncFolder(const QString& pFolder)
{
    const int fd = ::open(QFile::encodeName(pFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    // close may overwrite errno, from which callers learn why fsync failed.
    const int e = errno;
    ::close(fd);
    errno = e;
    return ok;
}

TOutputFileWriter::TOutputFileWriter(const QString& pPath) : FPath(pPath)
{
    const QFileInfo destino(pPath);
    FTemporal = QFile::encodeName(destino.absolutePath() + QStringLiteral("/.") + destino.fileName()
                                  + QStringLiteral(".XXXXXX"));
    FFd = ::mkostemp(FTemporal.data(), O_CLOEXEC);
    if (FFd < 0)
        throw Fallo(errno);
    // A destructor does not run for a constructor that throws, so Abandonar removes the temporary
    // file here.
    if (!ApplyOutputFileMode(FFd))
        Abandonar(errno);
}

TOutputFileWriter::~TOutputFileWriter()
{
    if (FFd >= 0) {
        ::close(FFd);
        ::unlink(FTemporal.constData());
    }
}

EInOutError TOutputFileWriter::Fallo(int pErrno) const
{
    return EInOutError(QStringLiteral("No se pudo escribir el archivo %1: %2").arg(FPath, SystemErrorText(pErrno)));
}

// The error number arrives by value, before close and unlink can change errno.
void TOutputFileWriter::Abandonar(int pErrno)
{
    ::close(FFd);
    FFd = -1;
    ::unlink(FTemporal.constData());
    throw Fallo(pErrno);
}

void TOutputFileWriter::Write(const char* pData, qsizetype pSize)
{
    if (FFd < 0)
        throw Fallo(EBADF);
    if (!WriteAll(FFd, pData, pSize))
        Abandonar(errno);
}

void TOutputFileWriter::Commit()
{
    if (FFd < 0)
        throw Fallo(EBADF);
    // The data must reach the disk before the rename, or a crash could leave the final name on
    // incomplete contents.
    if (::fsync(FFd) != 0)
        Abandonar(errno);
    const int fd = FFd;
    // Cleared first so that the destructor cannot close the same descriptor number again.
    FFd = -1;
    int e = ::close(fd) == 0 ? 0 : errno;
    if (e == 0 && ::rename(FTemporal.constData(), QFile::encodeName(FPath).constData()) != 0)
        e = errno;
    if (e != 0) {
        ::unlink(FTemporal.constData());
        throw Fallo(e);
    }
    // The new name on disk too; a failure here leaves a complete file.
    SyncFolder(QFileInfo(FPath).absolutePath());
}

void WriteOutputFile(const QString& pPath, const QByteArray& pData)
{
    TOutputFileWriter archivo(pPath);
    archivo.Write(pData.constData(), pData.size());
    archivo.Commit();
}
