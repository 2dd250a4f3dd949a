// The automation server classes this process can serve, by automation name
// ("ZNmIcCrv.ZNmIcCrvDmr") and by class id ("{CD4EB0F6-…}"). Each connection
// gets a fresh server object from the class's factory. Thread-safe.
#pragma once

#include "platform/com/Automation.h"

#include <QHash>
#include <QString>

#include <functional>
#include <mutex>

class TServerRegistry {
public:
    using TFactory = std::function<AutomationObjectPtr()>;

    // The process-wide registry.
    static TServerRegistry& Instance();

    // classId may be empty; either key finds the class afterwards.
    void Register(const QString& automationName, const QString& classId, TFactory factory);
    void Unregister(const QString& nameOrClassId);
    bool Contains(const QString& nameOrClassId) const;
    // Raises Exception when the class is not registered.
    AutomationObjectPtr Create(const QString& nameOrClassId) const;

private:
    struct TEntry {
        QString Name;
        QString ClassId;
        TFactory Factory;
    };
    static QString Key(const QString& nameOrClassId);

    mutable std::mutex FMutex;
    QHash<QString, std::shared_ptr<TEntry>> FEntries; // both keys of a class share one entry
};
