// Both programs ignore the signals of a write that cannot happen (SIGPIPE,
// SIGXFSZ), so such a write fails with its reason and the program goes on.
#include "HostProgram.h"

#include "support/Eventually.h"
#include "support/SignalDisposition.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

using namespace zentar::e2e;
using namespace zentar::appserver::test;

bool IgnoresWriteFailures(qint64 pid)
{
    return IgnoresSignal(pid, SIGXFSZ) && IgnoresSignal(pid, SIGPIPE);
}

TEST(WriteFailureSignals, TheHostIgnoresThem)
{
    TServerHarness h(TBackend::Sqlite);
    THostProgram host(h);
    host.Env().remove("ZENTAR_PASSWORD"); // so it waits for a line of standard input
    auto p = host.Start({"--headless"});
    ASSERT_EQ(p->state(), QProcess::Running);
    EXPECT_TRUE(Eventually([&] { return IgnoresWriteFailures(p->processId()); }));
    p->closeWriteChannel();
    ASSERT_TRUE(p->waitForFinished(60000));
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
}

TEST(WriteFailureSignals, TheApplicationServerIgnoresThem)
{
    TServerHarness h(TBackend::Sqlite);
    TServerProgram server(h); // returns once it listens
    EXPECT_TRUE(IgnoresWriteFailures(server.ProcessId()));
}

} // namespace
