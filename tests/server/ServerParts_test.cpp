// Settings, password hashes and the checks on names and statements that come
// from clients.
#include "CleanupStatements.h"
#include "MovementsQuery.h"
#include "genlib/UGnLibre.h"
#include "PasswordHash.h"
#include "ReadOnlyStatement.h"
#include "Settings.h"
#include "SpoolFiles.h"
#include "platform/SysUtils.h"
#include "screen/SentenciaNmIcCrv.h"

#include <QCryptographicHash>
#include <QFile>
#include <QPasswordDigestor>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zentar::appserver;

namespace {

// Three settings stand in both sources, the listening address, the database port and the idle
// minutes, and for these the environment wins. What only the file gives, such as the spool folder
// and the host, keeps the file's value.
TEST(ServerSettings, EnvironmentOverridesTheFileAndDefaultsFollowTheUserFolders)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath("appserver.ini");
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[server]\nlisten=127.0.0.1:5000\nspool_dir=/srv/spool\nspool_retention_hours=48\nsession_idle_minutes=5\n"
            "[database]\ndriver=PG\nhost=db.local\nport=6543\npassword=secreto-de-archivo\n");
    // Closing flushes QFile's buffer. LoadSettings gets only the path, so unflushed text would be
    // missing from what it reads.
    f.close();
    const TEnvironment env{{"HOME", "/home/ana"}, {"XDG_DATA_HOME", "/data"}, {"ZENTAR_APPSERVER_LISTEN", "127.0.0.1:6000"},
                           {"ZENTAR_DB_PORT", "7000"}, {"ZENTAR_SESSION_IDLE_MINUTES", "45"}};
    const TSettings s = LoadSettings(ini, env);
    EXPECT_EQ(s.Listen, "127.0.0.1:6000");
    // The file's spool_dir wins over the default folder that would be derived from XDG_DATA_HOME.
    EXPECT_EQ(s.SpoolDir, "/srv/spool");
    EXPECT_EQ(s.Database.Driver, TDbDriver::Postgres);
    EXPECT_EQ(s.Database.Host, "db.local");
    EXPECT_EQ(s.Database.Port, 7000);
    // The cast comes first so that the product is computed in 64 bits: 48 hours are 172,800,000
    // ms, but from 597 hours on the result would no longer fit in 32.
    EXPECT_EQ(s.SpoolRetentionMs, int64_t(48) * 3600 * 1000);
    EXPECT_EQ(s.SessionIdleTimeoutMs, 45 * 60 * 1000);
    EXPECT_FALSE(s.DemoData) << "no demo data by default on PostgreSQL";
    EXPECT_FALSE(DescribeSettings(s).contains("secreto-de-archivo"));
    EXPECT_FALSE(s.SpoolInDatabase);
    EXPECT_EQ(s.DrainSeconds, 300);
    // Surrounding blanks and capitals in the value are accepted. The file is passed again because
    // it selects PostgreSQL: with the default SQLite the same choice is refused, as
    // BadValuesAreRefused checks.
    const TSettings farm = LoadSettings(ini, {{"ZENTAR_SPOOL", " Database "}, {"ZENTAR_DRAIN_SECONDS", "30"}});
    EXPECT_TRUE(farm.SpoolInDatabase);
    EXPECT_EQ(farm.DrainSeconds, 30);

    // An empty path means no settings file, so what HOME does not decide here is a built-in
    // default. Without XDG_DATA_HOME the data folder is .local/share under HOME.
    const TSettings d = LoadSettings(QString(), {{"HOME", "/home/ana"}});
    EXPECT_EQ(d.Listen, "127.0.0.1:47021");
    EXPECT_EQ(d.Database.Driver, TDbDriver::Sqlite);
    EXPECT_EQ(d.Database.Path, "/home/ana/.local/share/Orvento/Zentar/appserver.db");
    EXPECT_EQ(d.SpoolDir, "/home/ana/.local/share/Orvento/Zentar/spool");
    EXPECT_TRUE(d.DemoData);
    EXPECT_TRUE(d.DemoPasswordIsDefault);
    EXPECT_EQ(d.DemoPassword, "zentar");
    EXPECT_EQ(d.SpoolRetentionMs, int64_t(24) * 3600 * 1000);
    EXPECT_EQ(d.SessionIdleTimeoutMs, 30 * 60 * 1000);
    // s holds 45 minutes, not the default 30, so a gRPC setting that ignored the loaded value
    // would show here.
    EXPECT_EQ(GrpcServerSettings(s).IdleSessionTimeoutMs, s.SessionIdleTimeoutMs);
}

// The flag follows from the password's value, not from whether the variable was set: giving the
// default text explicitly still raises it.
TEST(ServerSettings, TheDocumentedDemoPasswordCountsAsDefaultEvenWhenGiven)
{
    EXPECT_TRUE(LoadSettings(QString(), {{"ZENTAR_DEMO_PASSWORD", "zentar"}}).DemoPasswordIsDefault);
    EXPECT_FALSE(LoadSettings(QString(), {{"ZENTAR_DEMO_PASSWORD", "otra-clave"}}).DemoPasswordIsDefault);
}

TEST(ServerSettings, OnlyLoopbackAddressesAreLocal)
{
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1:47021", true},   {"127.8.9.10:1", true},       {"localhost:1", true},
        {"[::1]:1", true},           {"[::ffff:127.0.0.1]:1", true}, {"0.0.0.0:1", false},
        {"[::]:1", false},           {"10.0.0.1:1", false},        {"[::ffff:10.0.0.1]:1", false},
        {"127.example.com:1", false}, {"[::ffff:0.0.0.0]:1", false},
    };
    for (const auto& [listen, loopback] : cases)
        EXPECT_EQ(IsLoopbackListen(listen), loopback) << listen;
}

TEST(ServerSettings, BadValuesAreRefused)
{
    // Each map holds one setting, so a case that does not throw points at its variable. The spool
    // value "database" is valid in itself and fails here because no driver is given and SQLite is
    // the default.
    const TEnvironment cases[] = {{{"ZENTAR_DB_DRIVER", "ORACLE"}},
                                  {{"ZENTAR_DB_PORT", "0"}},
                                  {{"ZENTAR_DEMO_DATA", "quizas"}},
                                  {{"ZENTAR_APPSERVER_TLS_CERT", "/etc/cert.pem"}},
                                  {{"ZENTAR_SESSION_IDLE_MINUTES", "0"}},
                                  {{"ZENTAR_SESSION_IDLE_MINUTES", "media hora"}},
                                  {{"ZENTAR_SPOOL_RETENTION_HOURS", "-1"}},
                                  {{"ZENTAR_SPOOL", "nube"}},
                                  {{"ZENTAR_SPOOL", "database"}}, // SQLite
                                  {{"ZENTAR_DRAIN_SECONDS", "-1"}},
                                  {{"ZENTAR_DRAIN_SECONDS", "pronto"}}};
    for (const TEnvironment& env : cases)
        EXPECT_THROW(LoadSettings(QString(), env), Exception) << env.keys().join(",").toStdString();
    // Unlike the empty path, a named file that does not exist is an error, so a mistyped path does
    // not quietly fall back to the defaults.
    EXPECT_THROW(LoadSettings("/no/such/file.ini", {}), Exception);
}

TEST(ServerPasswords, SaltedHashesVerifyOnlyTheirPassword)
{
    // The low count keeps the test quick. Verification needs no count argument because the stored
    // text carries it, as in pbkdf2-sha256$1000$salt$key.
    const QString a = HashPassword("clave", 1000);
    const QString b = HashPassword("clave", 1000);
    EXPECT_NE(a, b) << "each hash has its own salt";
    EXPECT_TRUE(VerifyPassword("clave", a));
    EXPECT_TRUE(VerifyPassword("clave", b));
    EXPECT_FALSE(VerifyPassword("Clave", a));
    EXPECT_FALSE(VerifyPassword("", a));
    // Malformed stored text yields false instead of an exception: nothing at all, a bare password
    // even when it equals the one given, an empty salt and key, another scheme, and a count that
    // is not a number.
    for (const char* stored : {"", "clave", "pbkdf2-sha256$1000$$", "md5$1$YQ==$YQ==", "pbkdf2-sha256$x$YQ==$YQ=="})
        EXPECT_FALSE(VerifyPassword("clave", stored)) << stored;
    EXPECT_TRUE(HashPassword("x").startsWith(QStringLiteral("pbkdf2-sha256$%1$").arg(PasswordIterations)));
    EXPECT_GE(PasswordIterations, 100000);
}

TEST(ServerPasswords, HashesMadeByAnotherPbkdf2ImplementationStillVerify)
{
    // Qt's own PBKDF2 made the hashes of earlier databases.
    const QByteArray salt = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    // The count and the salt must be the ones written into the stored text below, since
    // verification derives the key again from them. The 32 bytes are the full length of a SHA-256
    // result.
    const QByteArray key = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, "clave-vieja", salt, 2000, 32);
    const QString stored = QStringLiteral("pbkdf2-sha256$2000$%1$%2")
                               .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(key.toBase64()));
    EXPECT_TRUE(VerifyPassword("clave-vieja", stored));
    EXPECT_FALSE(VerifyPassword("clave-nueva", stored));
}

TEST(ServerNames, OnlySinglePlainFileNames)
{
    for (const char* good : {"NOMINA_20240101_20240331_H01.TXT", "a", "archivo con blancos.txt", "x.y.z"})
        EXPECT_TRUE(IsPlainFileName(good)) << good;
    // Both kinds of slash, a colon, a line break, two dots in a row and a leading dot are each
    // refused. The last rule also shuts out hidden names such as those of the spool's temporary
    // files.
    for (const char* bad : {"", ".", "..", "../a", "a/b", "a\\b", ".oculto", "a..b", "c:x", "/etc/passwd", "a\nb"})
        EXPECT_FALSE(IsPlainFileName(bad)) << bad;
    // Carriage returns before a line feed are dropped, even two of them, and the final line feed
    // adds no empty name.
    EXPECT_EQ(SplitNames("A.TXT\r\nB.TXT\nC.TXT\r\r\n"), QStringList({"A.TXT", "B.TXT", "C.TXT"}));
}

TEST(ServerStatements, ReadOnlyStatementShapes)
{
    // The check returns the statement to run, without the outer blanks and the closing semicolon;
    // what it refuses, it throws on.
    EXPECT_EQ(CheckReadOnlyStatement("  select * from gn_paise ; "), "select * from gn_paise");
    EXPECT_EQ(CheckReadOnlyStatement("WITH a AS (SELECT 1 x) SELECT x FROM a"), "WITH a AS (SELECT 1 x) SELECT x FROM a");
    EXPECT_NO_THROW(CheckReadOnlyStatement("SELECT ';' || nom_pais FROM gn_paise"));
    // A lone semicolon leaves nothing to run. The two refused tables are recognised in either case
    // and behind a schema name, a name written with Unicode escapes is refused too, and "selectx"
    // shows that the keyword must be a whole word.
    for (const char* bad : {"", ";", "INSERT INTO GN_PAISE VALUES (1)", "SELECT 1; SELECT 2", "SELECT 1 /* x */",
                            "SELECT 'abc", "select * from GN_SESIO", "select * from public.gn_usuar",
                            "SELECT * FROM U&\"gn\\005fusuar\"", "selectx from a"})
        EXPECT_THROW(CheckReadOnlyStatement(bad), Exception) << bad;
}

TEST(ServerStatements, CleanUpShapesIgnoreLayoutOnly)
{
    const TCleanupStatement* s = MatchCleanupStatement(
        "DELETE FROM GN_RGPRO WHERE (COD_EMPR = :PSM_COD_EMPR) AND (RMT_IPRO = :PIN_RMT_IPRO) AND "
        "(UPPER (COD_USUA) = UPPER (:PST_COD_USUA)) AND (UPPER (COD_PROG) = UPPER (:PST_COD_PROG))");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Table, "GN_RGPRO");
    // With the conditions on process, user and program left out, this would delete the progress
    // rows of the whole company, so a partial match must count as no match.
    EXPECT_EQ(MatchCleanupStatement("DELETE FROM GN_RGPRO WHERE (COD_EMPR = :PSM_COD_EMPR)"), nullptr);
    EXPECT_EQ(MatchCleanupStatement("DELETE FROM GN_USUAR"), nullptr);
}

// The provider lists what the screen's statement selects: the same lines,
// with the session's company, the order, and for the processing the
// movement's number, sub-accounts and counterparty.
TEST(ServerStatements, TheMovementsStatementsAreBuiltOnTheScreensLines)
{
    const QString screen = SentenciaNmIcCrv().join('\n');
    EXPECT_EQ(MovementsStatement(), screen + "\nAND (COD_EMPR = :P_COD_EMPR)\nORDER BY FEC_PROC, COD_TERC, RMT_MOVI");
    QString withExtras = screen;
    withExtras.replace("END TIP_CUEN\n", "END TIP_CUEN, RMT_MOVI, SUB_CUE1, SUB_CUE2\n");
    // QString's replace changes nothing when the searched text is absent. This line then fails and
    // shows that the screen's wording has moved, rather than leaving the next check to compare
    // without the extra columns.
    EXPECT_NE(withExtras, screen);
    EXPECT_TRUE(MovementsToProcessStatement().contains("FROM (" + withExtras + "\nAND (COD_EMPR = :P_COD_EMPR)) M "))
        << MovementsToProcessStatement().toStdString();
}

// The server runs and accepts the library's own texts, so the two cannot drift.
TEST(ServerStatements, TheLibrarysCleanUpTextsAreTheOnesRun)
{
    const struct {
        QString Sql, Table, SessionParam;
    } cases[] = {{TDtmGnLibre::TextoBorrarDetalleLog(), "GN_DLOGE", ":PIN_RMT_LOGP"},
                 {TDtmGnLibre::TextoBorrarLog(), "GN_LOGPR", ":PIN_RMT_LOGP"},
                 {TDtmGnLibre::TextoBorrarRegistroProc(), "GN_RGPRO", ":PIN_RMT_IPRO"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Table.toStdString());
        const TCleanupStatement* s = MatchCleanupStatement(c.Sql);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->Table, c.Table);
        // Matching tolerates a different layout, so the exact text is compared as well.
        EXPECT_EQ(s->Sql, c.Sql);
        EXPECT_EQ(s->SessionParam, c.SessionParam);
    }
}

} // namespace
