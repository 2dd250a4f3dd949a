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
    const int e = errno;
    ::close(fd);
    errno = e;
    return ok;
}

void WriteOutputFile(const QString& pPath, const QByteArray& pData)
{
    const QFileInfo destino(pPath);
    const QString carpeta = destino.absolutePath();
    QByteArray plantilla = QFile::encodeName(carpeta + QStringLiteral("/.") + destino.fileName()
                                             + QStringLiteral(".XXXXXX"));
    auto fallo = [&pPath](int e) {
        return EInOutError(QStringLiteral("No se pudo escribir el archivo %1: %2").arg(pPath, SystemErrorText(e)));
    };
    const int fd = ::mkostemp(plantilla.data(), O_CLOEXEC);
    if (fd < 0)
        throw fallo(errno);
    const bool escrito = ApplyOutputFileMode(fd) && WriteAll(fd, pData.constData(), pData.size()) && ::fsync(fd) == 0;
    int e = escrito ? 0 : errno;
    if (::close(fd) != 0 && e == 0)
        e = errno;
    if (e == 0 && ::rename(plantilla.constData(), QFile::encodeName(pPath).constData()) != 0)
        e = errno;
    if (e != 0) {
        ::unlink(plantilla.constData());
        throw fallo(e);
    }
    // The new name on disk too; a failure here leaves a complete file.
    SyncFolder(carpeta);
}
