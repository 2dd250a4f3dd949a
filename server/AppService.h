// The application server's service: database ready (schema, demo data, demo
// user) and the server class registered. Serves in-process (the embedded
// default) and, handed to a gRPC server, over the network.
#pragma once

#include "DemoData.h"
#include "ServiceContext.h"
#include "platform/com/ServerRegistry.h"

#include <future>

namespace zentar::appserver {

// When the demo user's password is set at start: before the service is
// made, or beside the first logins (they check the stored hash at the same
// time and again when the set-up changed it), for a host that logs in at once.
enum class TDemoUserSetUp { BeforeStart, BesideFirstLogins };

class TAppService {
public:
    // Raises Exception when the database cannot be prepared.
    explicit TAppService(TSettings settings, const TDemoOptions& demo = {},
                         TDemoUserSetUp demoUser = TDemoUserSetUp::BeforeStart);

    ServiceContextPtr Context() const { return FCtx; }
    void Register(TServerRegistry& registry = TServerRegistry::Instance()) const;

private:
    // Waits for the set-up running beside the logins: it uses the context.
    struct TPendingSetUp {
        std::shared_future<void> Task;
        ~TPendingSetUp()
        {
            if (Task.valid())
                Task.wait();
        }
    };

    ServiceContextPtr FCtx;
    TPendingSetUp FDemoUser;
};

// The embedded default: the service of this process's settings (file and
// environment, as the program reads them), registered once in the
// process-wide registry so that an empty server address reaches it.
// Raises Exception when the database cannot be prepared. It ends with the
// QCoreApplication, or earlier at ShutdownEmbeddedAppServer, while the Qt SQL
// and library state its database connections use still exists.
void RegisterEmbeddedAppServer();
// Unregisters the embedded server and closes its database (connections still
// open keep their service until they close); a later RegisterEmbeddedAppServer
// starts it again.
void ShutdownEmbeddedAppServer();

// The documented default demo password is only for a server nobody else can
// reach; raises Exception otherwise.
void CheckDemoPasswordAllowed(const TSettings& settings);

} // namespace zentar::appserver
