/*
 * Turns the marker strings among a call's parameters into a checked TThreadBlock. ReadThreadBlock
 * asks one TMarkers for marker after marker; each lookup goes through FindMarker, and an absent
 * marker leaves the field's default in place. A value that fails its check ends the read through
 * Malformed, so the caller gets no half-filled block.
 */
#include "ThreadBlock.h"

#include "VariantArrays.h"
#include "platform/SysUtils.h"

namespace zentar::appserver {

namespace {

[[noreturn]] void Malformed(const QString& marker, const QString& why)
{
    throw Exception(QStringLiteral("Bloque de parámetros del hilo inválido: %1 %2").arg(marker, why));
}

// Keeps a reference to the input, so the vector must outlive it.
class TMarkers {
public:
    explicit TMarkers(const QVector<Variant>& input) : FInput(input) {}
    bool Any = false;

    bool Text(const QString& marker, QString& out)
    {
        const bool found = FindMarker(FInput, marker, out);
        // Stays true once one marker was found; Present is taken from it after the last lookup.
        Any = Any || found;
        return found;
    }
    void Int(const QString& marker, int32_t& out, int32_t min)
    {
        QString text;
        if (!Text(marker, text))
            return;
        if (!TryStrToInt(Trim(text), out) || out < min)
            Malformed(marker, QStringLiteral("debe ser un número entero no menor que %1").arg(min));
    }
    void Flag(const QString& marker, bool& out)
    {
        QString text;
        if (!Text(marker, text))
            return;
        text = Trim(text);
        if (text != QLatin1String("0") && text != QLatin1String("1"))
            Malformed(marker, QStringLiteral("debe ser 0 o 1"));
        out = text == QLatin1String("1");
    }

private:
    const QVector<Variant>& FInput;
};

} // namespace

TThreadBlock ReadThreadBlock(const QVector<Variant>& input)
{
    TThreadBlock b;
    TMarkers m(input);
    m.Int(QStringLiteral("<%__THREADID%>"), b.ThreadId, 1);
    m.Int(QStringLiteral("<%__SESSIONID%>"), b.SessionId, 0);
    m.Int(QStringLiteral("<%__IDXMINIMO%>"), b.IdxMinimo, 0);
    m.Int(QStringLiteral("<%__IDXMAXIMO%>"), b.IdxMaximo, 0);
    m.Flag(QStringLiteral("<%__DEBUGMODE%>"), b.DebugMode);
    m.Text(QStringLiteral("<%__SQL%>"), b.Sql);
    m.Flag(QStringLiteral("<%__TRX%>"), b.Trx);
    m.Int(QStringLiteral("<%__PROGRESSBUFFER%>"), b.ProgressBuffer, 0);
    m.Flag(QStringLiteral("<%__LOGCACHE%>"), b.LogCache);
    m.Text(QStringLiteral("<%__XMLDADA%>"), b.XmlData);
    b.Present = m.Any;
    if (b.ThreadId > 1000)
        Malformed(QStringLiteral("<%__THREADID%>"), QStringLiteral("fuera de rango"));
    const bool none = b.IdxMinimo == 0 && b.IdxMaximo == 0;
    // Both ends 0 means no range was given. Otherwise both must be set and in order: 5 to 5
    // passes, 5 to 0 and 9 to 5 raise.
    if (!none && (b.IdxMinimo == 0 || b.IdxMaximo == 0 || b.IdxMinimo > b.IdxMaximo))
        Malformed(QStringLiteral("<%__IDXMINIMO%>"), QStringLiteral("y <%__IDXMAXIMO%> no forman un rango válido"));
    return b;
}

} // namespace zentar::appserver
