// /etc/zentar/appserver.ini as the package ships it, read by the server's
// own settings reader: the service's state folder, every key one the server
// knows, every commented example taking effect once uncommented, and the
// demo password still refused off loopback.
#include "PackageTools.h"

#include "AppService.h"
#include "Settings.h"
#include "platform/SysUtils.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zentar::appserver;
using namespace zentar::packaging::test;

namespace {

QString Shipped()
{
    return SourceFile("packaging/appserver.ini");
}

// The example with its commented settings (";key = value") made active.
QString Uncommented(const QTemporaryDir& dir)
{
    QString text = QString::fromUtf8(ReadAll(Shipped()));
    // With the multiline option ^ matches at each line start. ";port = 5432" becomes "port =
    // 5432", while prose with a blank after the semicolon stays a comment. An explanation worded
    // as ";word = " would be activated too.
    text.replace(QRegularExpression("^;(\\w+ = )", QRegularExpression::MultilineOption), "\\1");
    const QString file = dir.filePath("appserver.ini");
    QFile f(file);
    // EXPECT and not ASSERT, because ASSERT can only return from a void function. The file is
    // flushed and closed when f goes out of scope, before the caller loads it.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
    return file;
}

TEST(AppServerIni, AsShippedTheStateIsInVarLibZentarAndTheDemoPasswordOnlyOnLoopback)
{
    QTemporaryDir home;
    // HOME, a throw-away folder, is the one variable passed, so the values expected below come
    // from the shipped file or the defaults.
    const TEnvironment env{{"HOME", home.path()}};
    const TSettings s = LoadSettings(Shipped(), env);
    EXPECT_EQ(s.Listen, "127.0.0.1:47021");
    EXPECT_EQ(s.SpoolDir, "/var/lib/zentar/spool");
    EXPECT_EQ(s.Database.Driver, TDbDriver::Sqlite);
    EXPECT_EQ(s.Database.Path, "/var/lib/zentar/appserver.db");
    EXPECT_TRUE(s.DemoData);
    EXPECT_TRUE(s.DemoPasswordIsDefault);
    EXPECT_TRUE(s.TlsCert.isEmpty());
    EXPECT_NO_THROW(CheckDemoPasswordAllowed(s));

    // The same file with just the listen address replaced through the environment: the default
    // password must now be refused.
    TEnvironment network = env;
    network.insert("ZENTAR_APPSERVER_LISTEN", "0.0.0.0:47021");
    EXPECT_THROW(CheckDemoPasswordAllowed(LoadSettings(Shipped(), network)), Exception);
    // What README.Debian tells the administrator to do.
    QTemporaryDir dir;
    // The uncommented file sets another password and also turns the demo data off, while the
    // address stays open to the network.
    const TSettings withPassword = LoadSettings(Uncommented(dir), network);
    EXPECT_FALSE(withPassword.DemoPasswordIsDefault);
    EXPECT_NO_THROW(CheckDemoPasswordAllowed(withPassword));
}

TEST(AppServerIni, ItNamesEverySettingTheServerReadsAndNoOther)
{
    QSet<QString> inFile;
    QString section;
    for (const QString& line : QString::fromUtf8(ReadAll(Shipped())).split('\n')) {
        const auto header = QRegularExpression("^\\[(\\w+)\\]$").match(line);
        if (header.hasMatch())
            section = header.captured(1);
        // Active and commented keys count alike, each under the last header seen: ";password = x"
        // below "[demo]" is recorded as "[demo] password".
        const auto key = QRegularExpression("^;?(\\w+) = ").match(line);
        if (key.hasMatch())
            inFile.insert(QStringLiteral("[%1] %2").arg(section, key.captured(1)));
    }
    QSet<QString> known;
    auto it = QRegularExpression("\\[(\\w+)\\] (\\w+)").globalMatch(SettingsHelpText());
    while (it.hasNext()) {
        const auto m = it.next();
        known.insert(QStringLiteral("[%1] %2").arg(m.captured(1), m.captured(2)));
    }
    // Without this lower bound, two patterns that matched nothing would compare two empty lists
    // and pass.
    EXPECT_GE(known.size(), 13);
    // Sorted lists, so that a failure names the keys.
    QStringList fileKeys(inFile.begin(), inFile.end());
    QStringList serverKeys(known.begin(), known.end());
    fileKeys.sort();
    serverKeys.sort();
    EXPECT_EQ(fileKeys.join(", ").toStdString(), serverKeys.join(", ").toStdString());
}

TEST(AppServerIni, EachCommentedExampleTakesEffectOnceUncommented)
{
    QTemporaryDir dir;
    const TSettings s = LoadSettings(Uncommented(dir), {{"HOME", dir.path()}});
    EXPECT_EQ(s.TlsCert, "/etc/zentar/appserver.pem");
    EXPECT_EQ(s.TlsKey, "/etc/zentar/appserver.key");
    // Times are kept in milliseconds, so a day is 86400000 and half an hour 1800000.
    EXPECT_EQ(s.SpoolRetentionMs, int64_t(24) * 3600 * 1000);
    EXPECT_EQ(s.SessionIdleTimeoutMs, 30 * 60 * 1000);
    EXPECT_EQ(s.Database.Host, "127.0.0.1");
    EXPECT_EQ(s.Database.Port, 5432);
    EXPECT_EQ(s.Database.Name, "zentar");
    EXPECT_EQ(s.Database.User, "zentar");
    EXPECT_EQ(s.Database.Password, "database-password");
    EXPECT_EQ(s.Database.PoolSize, 16);
    // Sizes are kept in bytes: a shift by 20 multiplies by 1048576, so 256 MiB is 268435456.
    EXPECT_EQ(s.StatementTempBytes, int64_t(256) << 20);
    EXPECT_EQ(s.StatementValueBytes, int64_t(16) << 20);
    EXPECT_EQ(s.StatementResultBytes, int64_t(64) << 20);
    EXPECT_EQ(s.StatementsAtOnce, 8);
    EXPECT_EQ(s.StatementsPerSession, 1);
    EXPECT_FALSE(s.DemoData);
    EXPECT_EQ(s.DemoPassword, "a-password-only-you-know");
}

TEST(AppServerIni, AQuotedValueKeepsItsCommasAndSemicolons)
{
    // As the file's own comment advises.
    QTemporaryDir dir;
    QFile f(dir.filePath("appserver.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[demo]\npassword = \"uno,dos;tres\"\n");
    // Closing flushes QFile's buffer; LoadSettings opens the file by name and could otherwise find
    // it empty.
    f.close();
    EXPECT_EQ(LoadSettings(f.fileName(), {{"HOME", dir.path()}}).DemoPassword, "uno,dos;tres");
}

} // namespace
