// Addresses choose the transport; server classes are found by name or id.
#include "TestServer.h"

#include "platform/SysUtils.h"
#include "platform/com/Connection.h"
#include "platform/com/ServerRegistry.h"

#include <gtest/gtest.h>

namespace {

// Checks the two lookups that come before a remote call: which transport an address means, and
// which class a key means. Tables of texts go through ParseAutomationAddress, where an accepted
// row states the transport, target and Tls flag it must give, and a refused text must raise the
// message that quotes it. A registry local to its own test is then filled, searched, used to
// create objects and emptied, with a counter showing how often the factory ran.
struct TAddressCase {
    const char* Address;
    bool InProcess;
    const char* Target;
    bool Tls;
};

TEST(AutomationAddressTest, AcceptedForms)
{
    const TAddressCase cases[] = {
        {"", true, "", false},
        {"   ", true, "", false},
        {"appserver:7070", false, "appserver:7070", false},
        {"127.0.0.1:1", false, "127.0.0.1:1", false},
        {"grpc://appserver.example:7070", false, "appserver.example:7070", false},
        {"grpc://appserver:7070/", false, "appserver:7070", false},
        {"GRPCS://appserver:443", false, "appserver:443", true},
        {"grpcs://[::1]:7070", false, "[::1]:7070", true},
    };
    for (const TAddressCase& c : cases) {
        SCOPED_TRACE(c.Address);
        const TAutomationAddress a = ParseAutomationAddress(c.Address);
        EXPECT_EQ(a.InProcess, c.InProcess);
        EXPECT_EQ(a.Target, QString(c.Target));
        EXPECT_EQ(a.Tls, c.Tls);
    }
}

TEST(AutomationAddressTest, RefusedForms)
{
    for (const char* address : {"appserver", "appserver:", "appserver:0", "appserver:70000", "http://appserver:80",
                                "grpc://appserver", "grpc://user@appserver:7070", "grpc://appserver:7070/x",
                                "grpc://appserver:7070?a=1", "host:port"}) {
        SCOPED_TRACE(address);
        try {
            ParseAutomationAddress(address);
            // ADD_FAILURE records the failure without throwing, so the loop goes on to the
            // remaining addresses.
            ADD_FAILURE() << "accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Dirección del servidor de aplicaciones no válida: \"%1\"").arg(address));
        }
    }
}

TEST(ServerRegistryTest, FindsClassesByNameOrIdWithoutRegardToCase)
{
    TServerRegistry registry;
    int created = 0;
    registry.Register("ZNmIcCrv.ZNmIcCrvDmr", "{CD4EB0F6-90E5-416E-9A71-16D2A4526EA9}", [&] {
        ++created;
        return std::make_shared<TTestServer>();
    });
    for (const char* key : {"ZNmIcCrv.ZNmIcCrvDmr", "znmiccrv.znmiccrvdmr", "{CD4EB0F6-90E5-416E-9A71-16D2A4526EA9}",
                            "cd4eb0f6-90e5-416e-9a71-16d2a4526ea9"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(registry.Contains(key));
        EXPECT_NE(registry.Create(key), nullptr);
    }
    // Four keys with one Create each make 4, which also proves that Contains never runs the
    // factory.
    EXPECT_EQ(created, 4); // a fresh object every time

    // Removal by id, here in lower case, must take the class name away as well.
    registry.Unregister("{cd4eb0f6-90e5-416e-9a71-16d2a4526ea9}");
    EXPECT_FALSE(registry.Contains("ZNmIcCrv.ZNmIcCrvDmr"));
    EXPECT_THROW(registry.Create("ZNmIcCrv.ZNmIcCrvDmr"), Exception);
}

} // namespace
