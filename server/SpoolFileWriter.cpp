/*
 * Writes one file through a memory buffer into an exclusively created temporary file and renames
 * it into place at the end. Callers fill Buffer(), call WriteIfFull() as they go and finish with
 * Publish(), which closes the file itself if needed. Two fields carry the state: FFd is -1 once
 * the file is closed, and FTempPath is empty once there is no temporary file left to remove.
 * Discard and the destructor act on these two alone.
 */
#include "SpoolFileWriter.h"

#include "platform/SysUtils.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zentar::appserver {

namespace {

QString SystemReason(int error)
{
    char buffer[256];
    // GNU strerror_r returns the text, which may not be in buffer.
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

} // namespace

TSpoolFileWriter::TSpoolFileWriter(const QString& folder, const QString& finalName)
    : FFolder(folder), FFinalName(finalName)
{
    FBuffer.reserve(kBufferSize + 4096);
    // Hidden and unique: never a name a client may ask for.
    for (int attempt = 0; FFd < 0; ++attempt) {
        FTempPath = QDir(FFolder).filePath(QStringLiteral(".%1.%2.tmp")
                                               .arg(FFinalName)
                                               .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0')));
        // O_EXCL makes an existing name fail with EEXIST instead of opening another writer's file.
        FFd = ::open(QFile::encodeName(FTempPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                     0644);
        // A name collision draws a new number, up to ten tries in all; another error ends the loop
        // at once.
        if (FFd < 0 && (errno != EEXIST || attempt > 8)) {
            const int error = errno;
            FTempPath.clear();
            throw Exception(QStringLiteral("No se pudo crear el archivo %1: %2").arg(FFinalName, SystemReason(error)));
        }
    }
}

TSpoolFileWriter::~TSpoolFileWriter()
{
    Discard();
}

void TSpoolFileWriter::Fail(const char* what, int error)
{
    throw Exception(QStringLiteral("No se pudo %1 el archivo %2: %3")
                        .arg(QLatin1String(what), FFinalName, SystemReason(error)));
}

// write() may take only part of the data: if 100000 of 262144 bytes go out, the loop continues
// with the other 162144. An interrupted call is repeated, and a result of 0, which sets no errno,
// is reported as a full disk.
void TSpoolFileWriter::WriteBuffer()
{
    const char* data = FBuffer.constData();
    qsizetype left = FBuffer.size();
    while (left > 0) {
        const ssize_t n = ::write(FFd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            Fail("escribir", n < 0 ? errno : ENOSPC);
        data += n;
        left -= n;
    }
    FBuffer.clear();
}

void TSpoolFileWriter::Close()
{
    if (FFd < 0)
        return;
    WriteBuffer();
    if (::fsync(FFd) != 0)
        Fail("escribir", errno);
    const int fd = FFd;
    // Forgotten before close(), so that a failing close does not lead Discard to close the same
    // descriptor number again.
    FFd = -1;
    if (::close(fd) != 0)
        Fail("escribir", errno);
}

void TSpoolFileWriter::Publish()
{
    Close();
    // An empty path here means the file was already published or discarded.
    if (FTempPath.isEmpty())
        throw Exception(QStringLiteral("No se pudo guardar el archivo %1").arg(FFinalName));
    // rename() replaces a file of the same name atomically.
    const QString target = QDir(FFolder).filePath(FFinalName);
    if (std::rename(QFile::encodeName(FTempPath).constData(), QFile::encodeName(target).constData()) != 0)
        Fail("guardar", errno);
    // From here Discard no longer touches the file, so it stays under its final name even if
    // syncing the folder fails below.
    FTempPath.clear();
    // The new name itself lives in the folder.
    const int dir = ::open(QFile::encodeName(FFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0) {
        // Saved first because close() may overwrite errno.
        const int error = errno;
        if (dir >= 0)
            ::close(dir);
        Fail("guardar", error);
    }
    ::close(dir);
}

void TSpoolFileWriter::Discard()
{
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    if (!FTempPath.isEmpty()) {
        ::unlink(QFile::encodeName(FTempPath).constData());
        FTempPath.clear();
    }
    FBuffer.clear();
}

} // namespace zentar::appserver
