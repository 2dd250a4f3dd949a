// Author and subject for a PDF written by QPdfWriter, which sets only the
// title and creator: an incremental update appends a new information
// dictionary (the old entries kept) and a trailer pointing back to the
// file's cross-reference table.
#pragma once

#include <QByteArray>
#include <QString>

// The document with the update appended. Raises Exception when it is not a
// PDF with a classic trailer.
QByteArray AgregarInfoPdf(const QByteArray& pPdf, const QString& pStAutor, const QString& pStAsunto);
