/*
 * Maps automation names and class ids to factories and creates server objects from them. Register
 * stores one shared entry under one or two normalised keys, and the other methods normalise their
 * argument the same way before looking it up. A single mutex guards the map but is not held while
 * a factory runs.
 */
#include "platform/com/ServerRegistry.h"

#include "platform/SysUtils.h"

TServerRegistry& TServerRegistry::Instance()
{
    // A local static is built on first use, and only once even when several threads arrive
    // together.
    static TServerRegistry registry;
    return registry;
}

// Automation names and class ids are matched without regard to case; class
// ids with or without braces.
QString TServerRegistry::Key(const QString& nameOrClassId)
{
    QString key = UpperCase(Trim(nameOrClassId));
    if (key.startsWith('{') && key.endsWith('}'))
        key = key.mid(1, key.size() - 2);
    return key;
}

void TServerRegistry::Register(const QString& automationName, const QString& classId, TFactory factory)
{
    auto entry = std::make_shared<TEntry>(TEntry{automationName, classId, std::move(factory)});
    std::lock_guard lock(FMutex);
    FEntries.insert(Key(automationName), entry);
    // Without this test, classes registered with no id would all compete for the empty key.
    if (!Trim(classId).isEmpty())
        FEntries.insert(Key(classId), entry);
}

void TServerRegistry::Unregister(const QString& nameOrClassId)
{
    std::lock_guard lock(FMutex);
    // This copy of the shared pointer keeps the entry alive after its first key is removed, since
    // its class id is still needed for the second.
    const auto entry = FEntries.value(Key(nameOrClassId));
    if (!entry)
        return;
    FEntries.remove(Key(entry->Name));
    if (!Trim(entry->ClassId).isEmpty())
        FEntries.remove(Key(entry->ClassId));
}

bool TServerRegistry::Contains(const QString& nameOrClassId) const
{
    std::lock_guard lock(FMutex);
    return FEntries.contains(Key(nameOrClassId));
}

AutomationObjectPtr TServerRegistry::Create(const QString& nameOrClassId) const
{
    TFactory factory;
    {
        std::lock_guard lock(FMutex);
        const auto entry = FEntries.value(Key(nameOrClassId));
        // Copied under the lock, so a concurrent Unregister cannot destroy the factory while it is
        // being called.
        if (entry)
            factory = entry->Factory;
    }
    if (!factory)
        throw Exception(QStringLiteral("Clase de servidor de automatización no registrada: %1").arg(nameOrClassId));
    // The factory runs outside the lock: it may be slow or register classes itself.
    AutomationObjectPtr object = factory();
    if (!object)
        throw Exception(QStringLiteral("No se pudo crear el servidor de automatización %1").arg(nameOrClassId));
    return object;
}
