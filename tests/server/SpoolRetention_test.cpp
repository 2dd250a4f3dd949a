// The spool folder does not grow without end: a session's folder goes with
// the session when it is empty, and what an ended session left (a download
// that never finished) goes once it is older than the retention, while the
// folders of sessions still open stay.
#include "BackendTest.h"

#include "SpoolFiles.h"
#include "support/Eventually.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

namespace zentar::appserver::test {
namespace {

class SpoolRetention : public BackendTest {
protected:
    // Runs a share of the client's own session over the days given (none
    // when lo is 0), which leaves the session's folder, with files or not.
    static void RunShare(TTestClient& client, TDateTime from, TDateTime to, int lo)
    {
        const TReply r = client.Generic("Procesar", ProcesarInput(from, to, 1, client.SessionId(), lo, lo ? 100000 : 0));
        ASSERT_LE(r.Result, 1) << r.Error.toStdString();
    }
    static QString Folder(const QString& spool, int32_t session) { return TSpoolFolder(spool, session).Path(); }
    static QStringList Files(const QString& folder)
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden);
    }
    // Sets the time of the folder and its files back by a day.
    static void Age(const QString& folder)
    {
        const timespec dayAgo{time(nullptr) - 86400, 0};
        const timespec times[2] = {dayAgo, dayAgo};
        for (const QString& name : Files(folder))
            utimensat(AT_FDCWD, QFile::encodeName(folder + "/" + name).constData(), times, 0);
        utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), times, 0);
    }
};
ZENTAR_BACKEND_SUITE(SpoolRetention);

// The attack: many sessions that each leave an empty folder.
TEST_P(SpoolRetention, EmptyFoldersGoWithTheirSessions)
{
    auto member = H().LoggedIn(TTransport::Grpc);
    std::vector<int32_t> ids;
    {
        std::vector<std::unique_ptr<TTestClient>> clients;
        for (int i = 0; i < 30; ++i) {
            clients.push_back(H().LoggedIn(i % 2 ? TTransport::Grpc : TTransport::InProcess));
            RunShare(*clients.back(), Day(2024, 2, 1), Day(2024, 2, 29), 0);
            ids.push_back(clients.back()->SessionId());
            ASSERT_TRUE(QFileInfo(Folder(H().SpoolDir(), ids.back())).isDir());
        }
        EXPECT_EQ(member->Generic("&Ping").Result, 0);
    }
    EXPECT_TRUE(Eventually([&] {
        return std::none_of(ids.begin(), ids.end(),
                            [&](int32_t id) { return QFileInfo::exists(Folder(H().SpoolDir(), id)); });
    }));
    // A folder with files stays: its files are fresh.
    auto withFiles = H().LoggedIn(TTransport::Grpc);
    RunShare(*withFiles, Day(2024, 2, 1), Day(2024, 2, 29), 1);
    const QString kept = Folder(H().SpoolDir(), withFiles->SessionId());
    ASSERT_FALSE(Files(kept).isEmpty());
    withFiles->Close();
    EXPECT_TRUE(Eventually([&] { return !H().Ctx().Sessions.Live(withFiles->SessionId()); }));
    EXPECT_FALSE(Files(kept).isEmpty());
    EXPECT_EQ(member->Generic("&Ping").Result, 0);
}

TEST_P(SpoolRetention, FilesOfEndedSessionsGoAfterTheRetention)
{
    QTemporaryDir spool;
    TSettings settings = H().Ctx().Settings;
    settings.SpoolDir = spool.path();
    settings.SpoolRetentionMs = 500;
    settings.DemoData = false;
    TAppService service(settings);
    TServerRegistry registry;
    service.Register(registry);

    TTestClient ended(registry, QString());
    ASSERT_GT(ended.Login(), 0);
    RunShare(ended, Day(2024, 2, 1), Day(2024, 2, 29), 1);
    const QString endedFolder = Folder(spool.path(), ended.SessionId());
    ASSERT_FALSE(Files(endedFolder).isEmpty());
    TTestClient live(registry, QString());
    ASSERT_GT(live.Login(), 0);
    RunShare(live, Day(2024, 2, 1), Day(2024, 2, 29), 1);
    const QString liveFolder = Folder(spool.path(), live.SessionId());
    Age(liveFolder);

    QDateTime lastWrite = QFileInfo(endedFolder).lastModified();
    for (const QString& name : Files(endedFolder))
        lastWrite = std::max(lastWrite, QFileInfo(endedFolder + "/" + name).lastModified());
    ended.Close();
    EXPECT_TRUE(Eventually([&] { return !QFileInfo::exists(endedFolder); }));
    EXPECT_GE(lastWrite.msecsTo(QDateTime::currentDateTime()), settings.SpoolRetentionMs) << "not before the retention";

    EXPECT_FALSE(Files(liveFolder).isEmpty()) << "an open session keeps its files, however old";
    EXPECT_EQ(live.Generic("&Ping").Result, 0);
    live.Close();
    EXPECT_TRUE(Eventually([&] { return !QFileInfo::exists(liveFolder); }));
    EXPECT_TRUE(QDir(spool.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

} // namespace
} // namespace zentar::appserver::test
