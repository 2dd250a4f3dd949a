/*
 * Serialises terminal output so that text and the progress bar do not mix. Writers take gMutex and
 * end an open bar before their own text; gBarraAbierta records whether one is open.
 */
#include "TerminalOutput.h"

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace zentar::host {

namespace {

std::mutex gMutex;
bool gBarraAbierta = false;

// The caller must hold gMutex; it is not recursive, so locking it here would deadlock.
void Cerrar()
{
    if (!gBarraAbierta)
        return;
    std::fputs("\n", stderr);
    std::fflush(stderr);
    gBarraAbierta = false;
}

void Escribir(FILE* pSalida, const QString& pText)
{
    const QByteArray bytes = pText.toLocal8Bit();
    std::lock_guard lock(gMutex);
    Cerrar();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), pSalida);
    std::fflush(pSalida);
}

} // namespace

void WriteOut(const QString& pText)
{
    Escribir(stdout, pText);
}

void WriteErr(const QString& pText)
{
    Escribir(stderr, pText);
}

bool ProgressBarAvailable()
{
    // Evaluated on the first call and kept, so later changes to TERM or standard error go
    // unnoticed.
    static const bool disponible = [] {
        const char* term = std::getenv("TERM");
        return isatty(STDERR_FILENO) && term && *term && std::strcmp(term, "dumb") != 0;
    }();
    return disponible;
}

void ShowProgressBar(double pFraction, const QString& pText)
{
    constexpr int Ancho = 30;
    // A fraction of 0.5 fills 15 of 30 places, and 1.2 is held at 30. The final escape sequence
    // erases what a longer previous line left.
    const int lleno = qBound(0, int(pFraction * Ancho), Ancho);
    const QByteArray linea = QStringLiteral("\r[%1%2] %3\x1b[K")
                                 .arg(QString(lleno, u'#'), QString(Ancho - lleno, u' '), pText)
                                 .toLocal8Bit();
    std::lock_guard lock(gMutex);
    std::fwrite(linea.constData(), 1, size_t(linea.size()), stderr);
    std::fflush(stderr);
    gBarraAbierta = true;
}

void CloseProgressBar()
{
    std::lock_guard lock(gMutex);
    Cerrar();
}

} // namespace zentar::host
