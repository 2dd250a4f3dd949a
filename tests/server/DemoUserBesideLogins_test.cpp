// The embedded server sets the demo user's password beside the host's first
// login instead of before it: a login made at once still gets in only with
// the password the set-up leaves stored, on a new database and on one whose
// demo user had another password.
#include "ServerHarness.h"

#include <gtest/gtest.h>

using namespace zentar::appserver;
using namespace zentar::appserver::test;

namespace {

class DemoUserBesideLogins : public ::testing::TestWithParam<TBackend> {
protected:
    void SetUp() override
    {
        Database = std::make_unique<TScratchDatabase>(GetParam());
        if (Database->Skipped())
            GTEST_SKIP() << "ZENTAR_TEST_PG_HOST is not set";
    }

    std::unique_ptr<TAppService> Start(const QString& demoPassword, TDemoUserSetUp setUp)
    {
        TSettings s;
        s.Database = Database->Config();
        s.SpoolDir = Database->Folder() + QStringLiteral("/spool");
        s.DemoPassword = demoPassword;
        s.DemoPasswordIsDefault = false;
        s.LoginThrottle.FirstDelayMs = 1; // refused logins here slow the next ones only a little
        s.LoginThrottle.MaxDelayMs = 4;
        auto service = std::make_unique<TAppService>(s, TestDemoOptions(), setUp);
        service->Register(Registry);
        return service;
    }

    // The login's session number, 0 when refused.
    int LogIn(const QString& password, QString* error = nullptr)
    {
        TTestClient client(Registry, QString());
        const int session = client.Login(QStringLiteral("DEMO"), password, 1, error);
        client.Close();
        return session;
    }

    std::unique_ptr<TScratchDatabase> Database;
    TServerRegistry Registry;
};

TEST_P(DemoUserBesideLogins, ALoginAtOnceOnANewDatabaseGetsIn)
{
    const auto service = Start(TestPassword, TDemoUserSetUp::BesideFirstLogins);
    QString error;
    EXPECT_NE(LogIn(TestPassword, &error), 0) << error.toStdString();
    EXPECT_EQ(LogIn(QStringLiteral("otra-clave")), 0);
}

TEST_P(DemoUserBesideLogins, ALoginAtOnceAfterThePasswordChangedTakesOnlyTheNewOne)
{
    Start(QStringLiteral("Clave-Anterior-1234"), TDemoUserSetUp::BeforeStart).reset();
    const auto service = Start(TestPassword, TDemoUserSetUp::BesideFirstLogins);
    EXPECT_EQ(LogIn(QStringLiteral("Clave-Anterior-1234")), 0);
    QString error;
    EXPECT_NE(LogIn(TestPassword, &error), 0) << error.toStdString();
    EXPECT_EQ(LogIn(QStringLiteral("Clave-Anterior-1234")), 0);
}

TEST_P(DemoUserBesideLogins, TheStoredHashIsLeftAsItWasWhenItAlreadyVerifiesThePassword)
{
    Start(TestPassword, TDemoUserSetUp::BeforeStart).reset();
    const auto hash = [this] {
        TDatabase db(Database->Config());
        return db.FirstRow(QStringLiteral("SELECT CLA_HASH FROM GN_USUAR WHERE COD_USUA = 'DEMO'")).value().at(0);
    };
    const QVariant before = hash();
    const auto service = Start(TestPassword, TDemoUserSetUp::BesideFirstLogins);
    QString error;
    EXPECT_NE(LogIn(TestPassword, &error), 0) << error.toStdString();
    EXPECT_EQ(hash(), before);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Backends, DemoUserBesideLogins, ::testing::Values(TBackend::Sqlite, TBackend::Postgres),
                         [](const ::testing::TestParamInfo<TBackend>& i) {
                             return BackendName(i.param).toStdString();
                         });
