// The server side's developer log and error log, in the forms a reply
// carries them ("<%TEXTOLOG%>" text, "<%XMLERRORS%>" data packet). Kept
// behind this one adapter so that the shared log classes can take its place.
#pragma once

#include "platform/SysUtils.h"

#include <QString>
#include <QStringList>
#include <QVector>

namespace zentar::appserver {

class TServerDevLog {
public:
    explicit TServerDevLog(bool debugMode) : FDebugMode(debugMode) {}
    bool DebugMode() const { return FDebugMode; }
    // Written only in debug mode, stamped as the server's side.
    void Add(const QString& text);
    // Every line followed by CR LF.
    QString GetLog() const;

private:
    bool FDebugMode;
    QStringList FLines;
};

class TServerErrorLog {
public:
    void AddError(const QString& pMensaje, const QString& pClave, const QString& pParametros, const QString& pModulo);
    int Count() const { return int(FRecords.size()); }
    // Empty when there is no record.
    QString GetXMLErrors() const;

private:
    struct TRecord {
        TDateTime Fecha;
        QString Clave, Mensaje, Parametros, Modulo;
    };
    QVector<TRecord> FRecords;
};

} // namespace zentar::appserver
