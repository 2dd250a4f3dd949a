/*
 * Makes a uniquely named folder inside the destination and holds a lock on a file in it for as
 * long as the object lives. The owner downloads into Ruta, moves or deletes the files, and then
 * calls Retirar, which refuses while any remain. RetirarAnteriores tests the same lock to tell
 * folders in use from abandoned ones, so the lock file's name and the folder prefix tie both sides
 * together.
 */
#include "screen/CarpetaPreparacion.h"

#include "platform/OutputFiles.h"
#include "platform/SysUtils.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The lock file lives inside the folder, so it is left out of file lists and must be deleted
// before rmdir can succeed.
const char* const NombreBloqueo = ".bloqueo";

QByteArray Nativo(const QString& pRuta)
{
    return QFile::encodeName(pRuta);
}

// Every entry of a folder, hidden ones too, by name.
QStringList Entradas(const QString& pCarpeta)
{
    return QDir(pCarpeta).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

TCarpetaPreparacion::TCarpetaPreparacion(const QString& pDestino)
{
    // mkdtemp replaces the six X in this buffer, which then holds the real path; that is why the
    // code below reads the folder's name back from it.
    QByteArray plantilla = Nativo(QDir(pDestino).absolutePath() + QLatin1Char('/') + Prefijo
                                  + QStringLiteral("XXXXXX"));
    auto fallo = [&](const QString& ruta) {
        return EInOutError(
            QStringLiteral("No se pudo crear la carpeta de preparación %1: %2").arg(ruta, SystemErrorText(errno)));
    };
    // mkdtemp makes it 0700.
    if (!::mkdtemp(plantilla.data()))
        throw fallo(QFile::decodeName(plantilla));
    FRuta = QFile::decodeName(plantilla) + QLatin1Char('/');
    // Close-on-exec matters for the lock: a child process that inherited the descriptor would keep
    // the lock after this process closed it.
    FBloqueo = ::open(Nativo(FRuta + QLatin1String(NombreBloqueo)).constData(), O_RDWR | O_CREAT | O_CLOEXEC,
                      OutputFileMode);
    if (FBloqueo < 0 || ::flock(FBloqueo, LOCK_EX | LOCK_NB) != 0) {
        // The error is built before the clean-up because close, unlink and rmdir may overwrite
        // errno.
        const EInOutError e = fallo(FRuta);
        if (FBloqueo >= 0)
            ::close(FBloqueo);
        ::unlink(Nativo(FRuta + QLatin1String(NombreBloqueo)).constData());
        ::rmdir(plantilla.constData());
        throw e;
    }
}

// Closing the descriptor releases the lock. After Retirar it is already -1, so it is not closed
// twice.
TCarpetaPreparacion::~TCarpetaPreparacion()
{
    if (FBloqueo >= 0)
        ::close(FBloqueo);
}

QStringList TCarpetaPreparacion::Archivos() const
{
    QStringList archivos = Entradas(FRuta);
    archivos.removeAll(QLatin1String(NombreBloqueo));
    return archivos;
}

void TCarpetaPreparacion::Sincronizar() const
{
    if (!SyncFolder(FRuta))
        throw EInOutError(
            QStringLiteral("No se pudo escribir en la carpeta %1: %2").arg(FRuta, SystemErrorText(errno)));
}

// The lock file goes first because rmdir fails on a folder that is not empty. The result is false
// both when files remain and when the system refuses the removal.
bool TCarpetaPreparacion::Retirar()
{
    if (FRuta.isEmpty() || !Archivos().isEmpty())
        return false;
    ::unlink(Nativo(FRuta + QLatin1String(NombreBloqueo)).constData());
    if (FBloqueo >= 0)
        ::close(FBloqueo);
    FBloqueo = -1;
    return ::rmdir(Nativo(FRuta).constData()) == 0;
}

QStringList TCarpetaPreparacion::RetirarAnteriores(const QString& pDestino)
{
    QStringList retiradas;
    const QDir destino(pDestino);
    for (const QString& nombre : Entradas(destino.absolutePath())) {
        if (!nombre.startsWith(Prefijo))
            continue;
        const QString carpeta = destino.absoluteFilePath(nombre);
        struct stat st {};
        // Only real folders of this user: never a link's target.
        if (::lstat(Nativo(carpeta).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        // A folder whose lock file is absent or cannot be opened gives -1 and is treated as
        // abandoned. When it opens, LOCK_NB makes the test answer at once instead of waiting for
        // the other run to finish.
        const int bloqueo = ::open(Nativo(carpeta + QLatin1Char('/') + QLatin1String(NombreBloqueo)).constData(),
                                   O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (bloqueo >= 0 && ::flock(bloqueo, LOCK_EX | LOCK_NB) != 0) {
            ::close(bloqueo); // a run in progress holds it
            continue;
        }
        // The names are gathered while the entries are deleted, as they are needed for the report
        // afterwards. The lock stays held during this loop, so a second clean-up skips the folder.
        QStringList archivos;
        for (const QString& entrada : Entradas(carpeta)) {
            if (entrada != QLatin1String(NombreBloqueo))
                archivos << entrada;
            ::unlink(Nativo(carpeta + QLatin1Char('/') + entrada).constData());
        }
        if (bloqueo >= 0)
            ::close(bloqueo);
        // unlink does not remove subfolders; a folder holding one makes rmdir fail and is then not
        // reported. A removed folder with two files gives a line such as "<path>: a.txt, b.txt".
        if (::rmdir(Nativo(carpeta).constData()) == 0)
            retiradas << carpeta + QStringLiteral(": ")
                    + (archivos.isEmpty() ? QStringLiteral("(vacía)") : archivos.join(QStringLiteral(", ")));
    }
    return retiradas;
}
