// Fixture for tests that run the same table on SQLite and on PostgreSQL. Each
// suite gets its own fresh database per backend.
#pragma once

#include "ServerHarness.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace zentar::appserver::test {

// Runs each parameterised test against a server that is built on first use for a backend and then
// shared by the rest of the suite. SetUp fills the harness map, H() hands out the entry for the
// current parameter, and TearDownTestSuite empties the map. Rows, sessions and settings left
// behind by one test are therefore seen by the next, and H() may be used only after SetUp has run.
class BackendTest : public ::testing::TestWithParam<TBackend> {
protected:
    static std::map<TBackend, std::unique_ptr<TServerHarness>>& Harnesses()
    {
        static std::map<TBackend, std::unique_ptr<TServerHarness>> map;
        return map;
    }
    static void TearDownTestSuite() { Harnesses().clear(); }

    void SetUp() override
    {
        FormatSettings = TFormatSettings::Invariant();
        // Indexing inserts an empty pointer for a backend not met yet. A harness that was skipped
        // stays in the map too, so later tests skip without building it again.
        auto& h = Harnesses()[GetParam()];
        if (!h)
            h = std::make_unique<TServerHarness>(GetParam());
        if (h->Skipped())
            GTEST_SKIP() << "ZENTAR_TEST_PG_HOST is not set";
    }
    TServerHarness& H() const { return *Harnesses()[GetParam()]; }

    static TDateTime Day(int y, int m, int d) { return EncodeDate(y, m, d); }
};

inline std::string BackendParamName(const ::testing::TestParamInfo<TBackend>& info)
{
    return BackendName(info.param).toStdString();
}

} // namespace zentar::appserver::test

#define ZENTAR_BACKEND_SUITE(Suite)                                                                                 \
    INSTANTIATE_TEST_SUITE_P(Backends, Suite,                                                                       \
                             ::testing::Values(::zentar::appserver::test::TBackend::Sqlite,                          \
                                               ::zentar::appserver::test::TBackend::Postgres),                       \
                             ::zentar::appserver::test::BackendParamName)
