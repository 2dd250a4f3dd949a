// Where zentar-host looks for CNmIcCrv.odkl without --module: beside itself
// (a build tree), else in the installed layout, lib/<multiarch>/zentar.
#include "PluginModule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using zentar::host::TPluginModule;

void Touch(const QString& path)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

TEST(PluginModulePath, BesideTheProgramElseTheInstalledOne)
{
    QTemporaryDir dir;
    const QString bin = dir.filePath("usr/bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    const QString beside = bin + "/CNmIcCrv.odkl";
    const QString installed = dir.filePath("usr/lib/" ZENTAR_MULTIARCH "/zentar/CNmIcCrv.odkl");
    // Nothing anywhere: the error names the place beside the program.
    EXPECT_EQ(TPluginModule::DefaultPath(bin), beside);
    Touch(installed);
    EXPECT_EQ(TPluginModule::DefaultPath(bin), installed);
    Touch(beside);
    EXPECT_EQ(TPluginModule::DefaultPath(bin), beside);
}

} // namespace
