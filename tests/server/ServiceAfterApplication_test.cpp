// A program whose in-process service outlives its application object (a
// static owner, as a benchmark's lazily made server is): the service and a
// thread that used it end after Qt's application object, and the process
// still exits 0. The scenario runs in a child process of this test program.
#include "ServerHarness.h"

#include "platform/com/ComThread.h"

#include <QCoreApplication>
#include <QProcess>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

using namespace zentar::appserver;
using namespace zentar::appserver::test;

namespace {

constexpr const char* ChildEngineVariable = "ZENTAR_TEST_CHILD_SERVICE"; // "sqlite" or "pg:DATABASE"
constexpr const char* ChildFolderVariable = "ZENTAR_TEST_CHILD_FOLDER";

// The service and the thread that used it; the thread ends only when this
// goes, so its connections' thread-local ends come after the application's.
struct TOutlivingService {
    TServerRegistry Registry;
    std::unique_ptr<TAppService> Service;
    std::thread User;
    std::mutex Mutex;
    std::condition_variable Wake;
    bool Used = false;
    bool Stop = false;
    QString Outcome;

    ~TOutlivingService()
    {
        {
            std::lock_guard lock(Mutex);
            Stop = true;
        }
        Wake.notify_all();
        if (User.joinable())
            User.join();
        Service.reset();
    }
};
// At namespace scope: made before Qt SQL's own globals, so it ends after them.
std::unique_ptr<TOutlivingService> gOutliving;

TDatabaseConfig ChildDatabase(const QString& engine, const QString& folder)
{
    if (engine.startsWith(QStringLiteral("pg:"))) {
        TDatabaseConfig c = *TestPostgres();
        c.Name = engine.mid(3);
        return c;
    }
    TDatabaseConfig c;
    c.Driver = TDbDriver::Sqlite;
    c.Path = folder + QStringLiteral("/appserver.db");
    return c;
}

} // namespace

// Run only inside the child that the test below starts.
TEST(ServiceAfterApplicationChild, LeavesTheServiceAndItsUserThreadToTheProcessEnd)
{
    const QString engine = qEnvironmentVariable(ChildEngineVariable);
    if (engine.isEmpty())
        GTEST_SKIP() << "started by ServiceAfterApplication only";
    const QString folder = qEnvironmentVariable(ChildFolderVariable);
    TSettings settings;
    settings.Database = ChildDatabase(engine, folder);
    settings.SpoolDir = folder + QStringLiteral("/spool");
    settings.DemoPassword = TestPassword;
    settings.DemoPasswordIsDefault = false;
    gOutliving = std::make_unique<TOutlivingService>();
    TOutlivingService& o = *gOutliving;
    o.Service = std::make_unique<TAppService>(settings, TestDemoOptions());
    o.Service->Register(o.Registry);
    o.User = std::thread([&o] {
        TComInitializer com;
        QString outcome;
        {
            TTestClient client(o.Registry, QString());
            const int32_t session = client.Login();
            const TReply share = client.Generic(
                QStringLiteral("Procesar"),
                ProcesarInput(EncodeDate(2024, 1, 1), EncodeDate(2024, 3, 31), 1, session, 1, 50));
            outcome = Marker(share.Data, QStringLiteral("<%REGPROC%>")).value_or(share.Error);
            client.Close();
        }
        std::unique_lock lock(o.Mutex);
        o.Outcome = outcome;
        o.Used = true;
        o.Wake.notify_all();
        o.Wake.wait(lock, [&o] { return o.Stop; });
    });
    std::unique_lock lock(o.Mutex);
    o.Wake.wait(lock, [&o] { return o.Used; });
    ASSERT_EQ(o.Outcome, QStringLiteral("50"));
    std::printf("SERVICIO USADO DESDE OTRO HILO\n");
    std::fflush(stdout);
}

class ServiceAfterApplication : public ::testing::TestWithParam<TBackend> {};

TEST_P(ServiceAfterApplication, ProcessExitsCleanlyWhenTheServiceEndsAfterTheApplication)
{
    const TScratchDatabase database(GetParam());
    if (database.Skipped())
        GTEST_SKIP() << "ZENTAR_TEST_PG_HOST is not set";
    const QString engine = GetParam() == TBackend::Postgres ? QStringLiteral("pg:") + database.Config().Name
                                                            : QStringLiteral("sqlite");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(ChildEngineVariable, engine);
    env.insert(ChildFolderVariable, database.Folder());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=ServiceAfterApplicationChild.LeavesTheServiceAndItsUserThreadToTheProcessEnd"});
    const bool finished = child.waitForFinished(300000);
    const QString out = QString::fromLocal8Bit(child.readAll());
    ASSERT_TRUE(finished) << out.toStdString();
    EXPECT_TRUE(out.contains("SERVICIO USADO DESDE OTRO HILO")) << out.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Backends, ServiceAfterApplication, ::testing::Values(TBackend::Sqlite, TBackend::Postgres),
                         [](const ::testing::TestParamInfo<TBackend>& i) {
                             return BackendName(i.param).toStdString();
                         });
