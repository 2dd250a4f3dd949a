// Demo data turned off after a first start keeps its demo user: the settings'
// demo password still reaches it, and the documented one is still refused
// off loopback.
#include "AppService.h"
#include "PasswordHash.h"
#include "ServerHarness.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zentar::appserver;
using namespace zentar::appserver::test;

namespace {

TSettings Settings(const QTemporaryDir& dir, bool demoData, const QString& listen, const QString& password)
{
    TSettings s;
    s.Database.Driver = TDbDriver::Sqlite;
    s.Database.Path = dir.filePath("appserver.db");
    s.SpoolDir = dir.filePath("spool");
    s.Listen = listen;
    s.DemoData = demoData;
    s.DemoPassword = password.isEmpty() ? QString::fromLatin1(DefaultDemoPassword) : password;
    s.DemoPasswordIsDefault = s.DemoPassword == QLatin1String(DefaultDemoPassword);
    return s;
}

QString DemoHash(const TAppService& service)
{
    const auto row = service.Context()->Db.FirstRow("SELECT CLA_HASH FROM GN_USUAR WHERE COD_USUA = ?", {DemoUser});
    return row ? (*row)[0].toString() : QString();
}

TEST(LeftoverDemoUser, TakesTheSettingsPasswordAndKeepsTheDocumentedOneLocal)
{
    QTemporaryDir dir;
    // First start: demo data and the documented password, on loopback.
    EXPECT_TRUE(VerifyPassword(DefaultDemoPassword,
                               DemoHash(TAppService(Settings(dir, true, "127.0.0.1:0", {}), TestDemoOptions()))));

    const QString network = "0.0.0.0:47021";
    // Demo data off, the documented password still in the database.
    EXPECT_NO_THROW(TAppService(Settings(dir, false, "127.0.0.1:0", {})));
    try {
        TAppService(Settings(dir, false, network, {}));
        ADD_FAILURE() << "started on " << network.toStdString() << " with the documented demo password";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains("defina ZENTAR_DEMO_PASSWORD")) << e.Message().toStdString();
    }
    // Given a password, the demo user takes it and the server starts.
    {
        const TAppService service(Settings(dir, false, network, TestPassword));
        EXPECT_TRUE(VerifyPassword(TestPassword, DemoHash(service)));
    }
    // The documented password unset again: the user keeps its own one.
    const TAppService again(Settings(dir, false, network, {}));
    EXPECT_TRUE(VerifyPassword(TestPassword, DemoHash(again)));
}

TEST(LeftoverDemoUser, WithoutADemoUserNothingIsMadeOrRefused)
{
    QTemporaryDir dir;
    const TAppService service(Settings(dir, false, "0.0.0.0:47021", {}));
    EXPECT_EQ(DemoHash(service), QString());
}

} // namespace
