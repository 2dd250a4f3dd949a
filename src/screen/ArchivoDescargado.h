// A downloaded file written as its text comes: each line followed by CR LF
// in the 8-bit code page, never the whole text in memory, and the file in
// the folder only once complete.
#pragma once

#include "platform/OutputFiles.h"
#include "platform/TextPieces.h"

#include <QString>

#include <exception>
#include <memory>

class TArchivoDescargado : public ITextSink {
public:
    // pNombre is the name shown in messages.
    TArchivoDescargado(const QString& pRuta, const QString& pNombre);
    void Append(QStringView pTrozo) override;
    // Writes the last line and gives the file its name; raises the first
    // failure of the writing (the file is then not left).
    void Terminar();

private:
    void Escribir(const QString& pLineas);
    QString FRuta, FNombre;
    std::unique_ptr<TOutputFileWriter> FArchivo; // opened with the first text
    QString FPendiente;                          // after the last complete line break
    // A failure while the text comes is kept for Terminar: the transport
    // would take it for its own.
    std::exception_ptr FFallo;
};
