/*
 * Collects text pieces until a line is complete, converts the complete lines and hands them to the
 * output writer. Append is called for each piece and Terminar once at the end. After a failure
 * Append ignores further pieces, and Terminar raises the kept exception.
 */
#include "screen/ArchivoDescargado.h"

#include "platform/CodePage.h"
#include "platform/SysUtils.h"
#include "screen/UNmIcCrv.h"

TArchivoDescargado::TArchivoDescargado(const QString& pRuta, const QString& pNombre) : FRuta(pRuta), FNombre(pNombre)
{
}

void TArchivoDescargado::Append(QStringView pTrozo)
{
    if (FFallo)
        return;
    FPendiente.append(pTrozo);
    // The lines up to the last break; a CR at the very end waits, as an LF
    // may follow it in the next piece.
    qsizetype corte = FPendiente.size() - 1;
    if (corte >= 0 && FPendiente.at(corte) == u'\r')
        --corte;
    while (corte >= 0 && FPendiente.at(corte) != u'\r' && FPendiente.at(corte) != u'\n')
        --corte;
    if (corte < 0)
        return;
    try {
        Escribir(LineasConCrLf(FPendiente.left(corte + 1)));
    } catch (const Exception&) {
        FFallo = std::current_exception();
    }
    // With "a\r\nb\r" pending, "a\r\n" is written and "b\r" stays for the next piece.
    FPendiente.remove(0, corte + 1);
}

void TArchivoDescargado::Escribir(const QString& pLineas)
{
    // The conversion comes before the file is opened, so a first piece that cannot be represented
    // creates no file.
    QByteArray bytes;
    if (!ToCodePageExact(pLineas, bytes))
        throw Exception(QStringLiteral("El archivo %1 tiene caracteres que el código de página %2 no representa")
                            .arg(NombreVisible(FNombre), CodePage()));
    if (!FArchivo)
        FArchivo = std::make_unique<TOutputFileWriter>(FRuta);
    FArchivo->Write(bytes.constData(), bytes.size());
}

void TArchivoDescargado::Terminar()
{
    if (FFallo) {
        FArchivo.reset();
        std::rethrow_exception(FFallo);
    }
    // Runs even with nothing pending, so an empty download still opens the writer that Commit
    // needs.
    Escribir(LineasConCrLf(FPendiente));
    FPendiente.clear();
    FArchivo->Commit();
}
