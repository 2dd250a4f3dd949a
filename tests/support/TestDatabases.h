// Real databases for tests: a fresh SQLite file, or a fresh PostgreSQL
// database on the server given by ZENTAR_TEST_PG_HOST, _PORT, _USER,
// _PASSWORD and _DB (created here, dropped afterwards).
#pragma once

#include "framework/SDatabase.h"
#include "platform/Variants.h"
#include "support/FixedFormatSettings.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

enum class TTestEngine { SQLite, Postgres };

// "SQLite" / "Postgres", for parameterised test names.
QString TestEngineName(TTestEngine engine);
bool PostgresConfigured();

class TFreshDatabase {
public:
    // Raises Exception when the database cannot be made; for PostgreSQL
    // check PostgresConfigured first.
    explicit TFreshDatabase(TTestEngine engine);
    ~TFreshDatabase();
    TFreshDatabase(const TFreshDatabase&) = delete;
    TFreshDatabase& operator=(const TFreshDatabase&) = delete;

    TTestEngine Engine() const { return FEngine; }
    // Points a connection at this database (not opened).
    void Configure(SDatabase& db) const;
    // The general library's tables (GN_PROGR, GN_DLOGE, GN_LOGPR, GN_RGPRO,
    // GN_CORMT, GN_DLOGF, GN_PAISE, GN_DIVIP) on an open connection.
    static void CreateLibraryTables(SDatabase& db);

private:
    TTestEngine FEngine;
    QTemporaryDir FDir;
    QString FDatabaseName;
};


// Parameterised fixture: one fresh database of the engine per test, the
// library's tables created, DB open. PostgreSQL tests are skipped when the
// server settings are absent.
class DatabaseTest : public FixedFormatSettings, public ::testing::WithParamInterface<TTestEngine> {
protected:
    void SetUp() override
    {
        FixedFormatSettings::SetUp();
        if (GetParam() == TTestEngine::Postgres && !PostgresConfigured())
            GTEST_SKIP() << "ZENTAR_TEST_PG_* not set";
        Fresh = std::make_unique<TFreshDatabase>(GetParam());
        DB = std::make_unique<SDatabase>();
        DB->SetName(QStringLiteral("DBTest"));
        Fresh->Configure(*DB);
        DB->Open();
        TFreshDatabase::CreateLibraryTables(*DB);
    }
    void TearDown() override
    {
        DB.reset();
        Fresh.reset();
        FixedFormatSettings::TearDown();
    }
    // A value of one row of a statement, for checks.
    Variant Scalar(const QString& sql);

    std::unique_ptr<TFreshDatabase> Fresh;
    std::unique_ptr<SDatabase> DB;
};

#define ZENTAR_BOTH_ENGINES(Suite)                                                                     \
    INSTANTIATE_TEST_SUITE_P(Engines, Suite, ::testing::Values(TTestEngine::SQLite, TTestEngine::Postgres), \
                             [](const ::testing::TestParamInfo<TTestEngine>& i) {                      \
                                 return TestEngineName(i.param).toStdString();                         \
                             })
