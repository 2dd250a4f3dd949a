/*
 * Keys each handler by its upper-cased method name, on registering as on lookup, so case never
 * matters; registering a name again replaces its handler.
 */
#include "platform/com/Automation.h"

#include "platform/SysUtils.h"

Variant TAutomationDispatcher::Invoke(const QString& method, QVector<Variant>& args)
{
    const auto found = FMethods.constFind(UpperCase(method));
    if (found == FMethods.constEnd())
        throw Exception(QStringLiteral("Método desconocido: %1").arg(method));
    // The handler works on the caller's own args.
    return found.value()(args);
}

bool TAutomationDispatcher::HasMethod(const QString& method) const
{
    return FMethods.contains(UpperCase(method));
}

void TAutomationDispatcher::RegisterMethod(const QString& method, THandler handler)
{
    FMethods.insert(UpperCase(method), std::move(handler));
}
