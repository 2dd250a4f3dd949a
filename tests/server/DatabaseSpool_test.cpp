// The database spool ([server] spool = database, PostgreSQL): the same names,
// bytes and refusals as the spool folder, files in parts, and the start-up
// sweep of the files of sessions whose server is gone.
#include "BackendTest.h"

#include "DatabaseSpool.h"
#include "RemoteFunctions.h"
#include "ServerInstance.h"
#include "SpoolFiles.h"
#include "VariantArrays.h"
#include "platform/CodePage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace zentar::appserver;
using namespace zentar::appserver::test;

namespace {

// Switches the shared server to the database spool before each test and back after it, then checks
// stored files through client calls and through direct counts on GN_SPOOL. Files get there by Run,
// which has a logged-in client process a range, or by a direct call to TDatabaseSpool. Rows are
// counted by session number, so tests can share one database without disturbing each other's
// counts.
class DatabaseSpool : public BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        // A skip in the base SetUp returns only from that function, so this one has to stop by
        // itself before it touches the server.
        if (IsSkipped())
            return;
        H().Ctx().Settings.SpoolInDatabase = true;
    }
    void TearDown() override
    {
        // TearDown runs after a skipped SetUp as well, hence the checks. The setting has to be put
        // back because the harness outlives the test.
        if (Harnesses()[GetParam()] && !H().Skipped())
            H().Ctx().Settings.SpoolInDatabase = false;
    }
    static void UseFolder(TServerHarness& h, bool folder) { h.Ctx().Settings.SpoolInDatabase = !folder; }

    TReply Run(TTestClient& worker, int thread, int lo, int hi)
    {
        // The period is fixed, so two runs with the same thread and range can be compared file by
        // file.
        return worker.Generic("Procesar", ProcesarInput(Day(2024, 1, 1), Day(2024, 3, 31), thread, 0, lo, hi));
    }
    QStringList SpoolEntries(int32_t session) const
    {
        // Hidden files are listed too, so a temporary file left under a dot name would show.
        return QDir(TSpoolFolder(H().SpoolDir(), session).Path())
            .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    int StoredFiles(int32_t session) const
    {
        // A large file takes several rows, one for each part. Counting distinct names gives files,
        // not parts.
        return H().ScalarInt("SELECT COUNT(DISTINCT NOM_ARCH) FROM GN_SPOOL WHERE RMT_SESI = ?", {session});
    }
    static std::map<QString, QString> Downloads(TTestClient& client, const QStringList& names)
    {
        std::map<QString, QString> files;
        for (const QString& name : names) {
            const TReply r = client.Generic("DescargarArchivo", {name});
            EXPECT_EQ(r.Result, 0) << r.Error.toStdString();
            // A reply without data gets an empty entry instead of being indexed, so a refused
            // download is reported and the map still holds its name.
            files[name] = r.Data.isEmpty() ? QString() : VarToStr(r.Data[0]);
        }
        return files;
    }
};

// ZENTAR_BACKEND_SUITE would add SQLite as well, so the suite is instantiated here with the one
// backend.
INSTANTIATE_TEST_SUITE_P(Backends, DatabaseSpool, ::testing::Values(TBackend::Postgres), BackendParamName);

TEST_P(DatabaseSpool, ASharesFilesHaveTheNamesAndBytesOfTheFolderSpoolAndNoneStaysOnDisk)
{
    // The folder run goes first and supplies the expected names and contents. Each run has its own
    // login, so the equal file names belong to different sessions.
    UseFolder(H(), true);
    auto inFolder = H().LoggedIn();
    const TReply folderRun = Run(*inFolder, 3, 1, 120);
    // Either result passes here. What counts is that the database run gives the same result and
    // the same error text.
    ASSERT_EQ(folderRun.Result == 0 || folderRun.Result == 1, true) << folderRun.Error.toStdString();
    const QStringList names = VarToStr(folderRun.Data[0]).split("\r\n");
    ASSERT_FALSE(names.isEmpty());
    const auto expected = Downloads(*inFolder, names);

    UseFolder(H(), false);
    auto inDatabase = H().LoggedIn();
    const TReply databaseRun = Run(*inDatabase, 3, 1, 120);
    EXPECT_EQ(databaseRun.Result, folderRun.Result);
    EXPECT_EQ(databaseRun.Error, folderRun.Error);
    EXPECT_EQ(VarToStr(databaseRun.Data[0]).split("\r\n"), names);
    EXPECT_EQ(Downloads(*inDatabase, names), expected);
    EXPECT_EQ(StoredFiles(inDatabase->SessionId()), names.size());
    EXPECT_TRUE(SpoolEntries(inDatabase->SessionId()).isEmpty())
        << SpoolEntries(inDatabase->SessionId()).join(",").toStdString();
}

TEST_P(DatabaseSpool, AFileLargerThanAPartComesBackWhole)
{
    QTemporaryDir dir;
    QByteArray bytes;
    // The text starts with 0, two bytes above ASCII and CR LF, then 1;2;3; up to 6; and 7 with the
    // next break. Since no stretch repeats, bytes lost, doubled or swapped where two parts meet
    // would change the text read back.
    for (int i = 0; bytes.size() < 2500000; ++i)
        bytes += QByteArray::number(i) + (i % 7 == 0 ? "\xe1\xf1\r\n" : ";");
    QFile f(dir.filePath("GRANDE_H01.TXT"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    TDatabaseSpool spool(H().Db());
    // No login is needed because the spool is called directly; the number only keeps these rows
    // apart.
    const int32_t session = 2000000001;
    spool.Store(session, dir.path(), {"GRANDE_H01.TXT"});
    EXPECT_FALSE(QFile::exists(f.fileName())) << "stored, it leaves the folder";
    EXPECT_EQ(H().ScalarInt("SELECT COUNT(*) FROM GN_SPOOL WHERE RMT_SESI = ?", {session}), 3);
    EXPECT_EQ(spool.ReadText(session, "GRANDE_H01.TXT"), FromCodePage(bytes));
    // The result counts files: it is 1 although three rows go.
    EXPECT_EQ(spool.DeleteEndingWith(session, "_H01.TXT"), 1);
    EXPECT_EQ(H().ScalarInt("SELECT COUNT(*) FROM GN_SPOOL WHERE RMT_SESI = ?", {session}), 0);
}

TEST_P(DatabaseSpool, FilesAreServedAndDeletedOnlyByPlainNameOfTheOwnSession)
{
    auto owner = H().LoggedIn();
    auto stranger = H().LoggedIn();
    const TReply r = Run(*owner, 1, 1, 40);
    const QStringList names = VarToStr(r.Data[0]).split("\r\n");
    ASSERT_FALSE(names.isEmpty());
    const QString own = names[0];
    // The last name leads back to the owner's own file by way of its folder, which shows that a
    // path is refused even when its target belongs to the caller.
    for (const QString& bad : {QString("../secret.txt"), QString("a/b.TXT"), QString(".."), QString(".oculto"),
                               QString(""), QString("x\\y.TXT"), QString("/etc/passwd"), QString("%.TXT"),
                               QStringLiteral("../%1/%2").arg(owner->SessionId()).arg(own)}) {
        SCOPED_TRACE(bad.toStdString());
        const TReply down = owner->Generic("DescargarArchivo", {bad});
        EXPECT_EQ(down.Result, 1);
        // The percent sign is allowed in a name, so this one gets as far as the lookup. Used as a
        // pattern there, it would match stored files.
        if (bad != "%.TXT") {
            EXPECT_TRUE(down.Error.startsWith("Nombre de archivo no permitido")) << down.Error.toStdString();
        } else {
            EXPECT_EQ(down.Error, "El archivo %.TXT no existe en el servidor") << "no pattern matches";
        }
        // The deletions below expect a name that gets the whole list refused. "%.TXT" passes the
        // name check, and the lists accepted further down end in CR LF, so an empty piece is no
        // ground for refusal.
        if (bad.isEmpty() || bad == "%.TXT")
            continue;
        // The valid name comes first, so a server that deleted while still checking would lose
        // that file and fail the count after the loop. The list is sent both as text and as an
        // array.
        EXPECT_EQ(owner->Generic("EliminarArchivos", {own + "\r\n" + bad + "\r\n"}).Result, 1);
        EXPECT_EQ(owner->Generic("EliminarArchivos", {ArrayOf({own, bad})}).Result, 1);
    }
    EXPECT_EQ(StoredFiles(owner->SessionId()), names.size()) << "a refused list deletes nothing";

    const TReply foreign = stranger->Generic("DescargarArchivo", {own});
    EXPECT_EQ(foreign.Result, 1);
    EXPECT_EQ(foreign.Error, QStringLiteral("El archivo %1 no existe en el servidor").arg(own));
    // Deleting names the session does not have succeeds with 0, so only the owner's unchanged
    // count shows that nothing was removed.
    EXPECT_EQ(stranger->Generic("EliminarArchivos", {names.join("\r\n") + "\r\n"}).Result, 0);
    EXPECT_EQ(StoredFiles(owner->SessionId()), names.size());

    EXPECT_EQ(owner->Generic("EliminarArchivos", {names.join("\r\n") + "\r\n"}).Result, 0);
    EXPECT_EQ(StoredFiles(owner->SessionId()), 0);
}

TEST_P(DatabaseSpool, TheSweepRemovesTheFilesOfSessionsWhoseServerIsGoneAndNoOthers)
{
    auto live = H().LoggedIn();
    auto orphan = H().LoggedIn();
    ASSERT_FALSE(VarToStr(Run(*live, 1, 1, 40).Data[0]).isEmpty());
    ASSERT_FALSE(VarToStr(Run(*orphan, 1, 1, 40).Data[0]).isEmpty());
    const int liveFiles = StoredFiles(live->SessionId());
    ASSERT_GT(liveFiles, 0);
    ASSERT_GT(StoredFiles(orphan->SessionId()), 0);
    // A server number nobody holds: the orphan's server is gone.
    H().Db().Exec("UPDATE GN_SESIO SET RMT_INST = ? WHERE RMT_SESI = ?", {H().Ctx().Instance.Id() ^ 0x5a5a5a, orphan->SessionId()});
    // XOR with a non-zero number gives a value different from this server's own, so the orphan's
    // session no longer belongs to it while the live one still does.
    const TSweepResult swept = SweepLeftovers(H().Db(), H().Ctx().Instance, H().SpoolDir());
    EXPECT_EQ(swept.DatabaseFiles, liveFiles); // both ran the same share
    EXPECT_EQ(StoredFiles(orphan->SessionId()), 0);
    EXPECT_EQ(StoredFiles(live->SessionId()), liveFiles);
}

} // namespace
