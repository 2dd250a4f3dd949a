// zentar-appserver.service as the package installs it: what it declares, and
// systemd's own reading of it (systemd-analyze verify).
#include "PackageTools.h"

#include <QDir>
#include <QFile>
#include <QMultiHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zentar::packaging::test;

namespace {

// "Section/Key" → values, in the order given.
QMultiHash<QString, QString> UnitKeys(const QByteArray& text)
{
    QMultiHash<QString, QString> keys;
    QString section;
    for (const QString& raw : QString::fromUtf8(text).split('\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';'))
            continue;
        if (line.startsWith('[')) {
            section = line.mid(1, line.size() - 2);
            continue;
        }
        const int eq = line.indexOf('=');
        keys.insert(section + '/' + line.left(eq), line.mid(eq + 1));
    }
    return keys;
}

// The unit unpacked from its package.
class ServiceUnit : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString deb = PackageFile("zentar-appserver");
        ASSERT_FALSE(deb.isEmpty());
        ASSERT_EQ(RunProgram("dpkg-deb", {"-x", deb, Root.path()}).Status, 0);
        Text = ReadAll(Root.filePath("usr/lib/systemd/system/zentar-appserver.service"));
        ASSERT_FALSE(Text.isEmpty());
    }
    QTemporaryDir Root;
    QByteArray Text;
};

TEST_F(ServiceUnit, ANotifyingServiceOfItsOwnUserWithItsStateAndItsSettings)
{
    const auto keys = UnitKeys(Text);
    const struct {
        const char* Key;
        const char* Value;
    } expected[] = {
        {"Service/Type", "notify"},
        {"Service/ExecStart", "/usr/bin/zentar-appserver --config /etc/zentar/appserver.ini"},
        {"Service/User", "zentar"},
        {"Service/Group", "zentar"},
        {"Service/StateDirectory", "zentar"},
        {"Service/ReadWritePaths", "/var/lib/zentar"},
        {"Service/NoNewPrivileges", "yes"},
        {"Service/ProtectSystem", "strict"},
        {"Service/ProtectHome", "yes"},
        {"Service/PrivateTmp", "yes"},
        {"Service/CapabilityBoundingSet", ""},
        {"Install/WantedBy", "multi-user.target"},
    };
    for (const auto& e : expected)
        EXPECT_EQ(keys.values(e.Key), QStringList{e.Value}) << e.Key;
    // Standard error goes to the journal: nothing sends it elsewhere.
    EXPECT_FALSE(keys.contains("Service/StandardError"));
    EXPECT_FALSE(keys.contains("Service/StandardOutput"));
}

TEST_F(ServiceUnit, SystemdReadsItWithoutAComplaint)
{
    QTemporaryDir dir;
    const auto verify = [&](const QString& name, const QByteArray& text) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        return RunProgram("systemd-analyze", {"verify", f.fileName()});
    };
    // Whether the tool works here at all, on a unit nothing is wrong with.
    const TRun probe = verify("zentar-probe.service", "[Service]\nType=oneshot\nExecStart=/bin/true\n");
    if (probe.Status != 0)
        GTEST_SKIP() << "systemd-analyze cannot verify units in this container: " << probe.Err.toStdString();

    // The program's path checked is the unpacked one; the rest as installed.
    QByteArray unit = Text;
    unit.replace("ExecStart=/usr/bin/", "ExecStart=" + QFile::encodeName(Root.path()) + "/usr/bin/");
    const TRun r = verify("zentar-appserver.service", unit);
    EXPECT_EQ(r.Status, 0);
    // Unknown keys and bad values are only warnings: none at all.
    EXPECT_EQ(r.Out + r.Err, QString());
}

} // namespace
