/*
 * Collects log lines and error records in memory and renders them on request, as plain text and as
 * a data packet; reading either one does not clear it.
 */
#include "DevLogAdapter.h"

#include "Packet.h"

#include <QTime>

namespace zentar::appserver {

// The first call also writes a heading with the full date, since later lines carry only the time:
// [SRV] 2024-05-06 07:08:09, then [SRV 07:08:09] and the text. Invariant settings keep the
// separators independent of the locale.
void TServerDevLog::Add(const QString& text)
{
    if (!FDebugMode)
        return;
    const TDateTime now = Now();
    if (FLines.isEmpty())
        FLines << QStringLiteral("[SRV] ") + FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), now,
                                                              TFormatSettings::Invariant());
    FLines << QStringLiteral("[SRV ") + FormatDateTime(QStringLiteral("hh:nn:ss"), now, TFormatSettings::Invariant())
            + QStringLiteral("] ") + text;
}

QString TServerDevLog::GetLog() const
{
    QString text;
    for (const QString& line : FLines)
        text += line + QStringLiteral("\r\n");
    return text;
}

// Works with or without debug mode. The cuts match the field sizes declared in GetXMLErrors, so
// change both together.
void TServerErrorLog::AddError(const QString& pMensaje, const QString& pClave, const QString& pParametros,
                               const QString& pModulo)
{
    FRecords.push_back({Now(), pClave.left(250), pMensaje.left(4000), pParametros.left(4000), pModulo.left(4000)});
}

QString TServerErrorLog::GetXMLErrors() const
{
    if (FRecords.isEmpty())
        return QString();
    TPacketBuilder packet({{QStringLiteral("Fecha"), ftDateTime, 0},
                           {QStringLiteral("Tipo"), ftString, 25},
                           {QStringLiteral("Clave"), ftString, 250},
                           {QStringLiteral("Mensaje"), ftString, 4000},
                           {QStringLiteral("Parametros"), ftString, 4000},
                           {QStringLiteral("Entorno"), ftString, 5},
                           {QStringLiteral("Modulo"), ftString, 4000}});
    // Values follow the order of the field list above, not that of TRecord.
    for (const TRecord& r : FRecords)
        packet.AddRow({r.Fecha, QStringLiteral("ERROR"), r.Clave, r.Mensaje, r.Parametros, QStringLiteral("SRV"),
                       r.Modulo});
    return packet.Xml();
}

} // namespace zentar::appserver
