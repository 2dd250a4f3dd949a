// The server package's maintainer scripts, run with every command they call
// replaced by a recorder (PATH holds only the recorders, so nothing reaches
// this machine): the user, the state folder and the settings file's rights
// on installation, nothing twice, and the purge.
#include "PackageTools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zentar::packaging::test;

namespace {

// Runs a real script under /bin/sh and compares the commands it called, in order, with the
// expected list. The recorders' exit codes steer the script's branches: "getent passwd zentar" is
// logged and then fails unless USER_EXISTS is set, which the script takes as a missing user.
class MaintainerScripts : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each recorder appends its name and arguments to calls.log. getent
        // and dpkg-statoverride --list answer "present" when told to.
        const QByteArray recorder = "#!/bin/sh\n"
                                    "echo \"${0##*/} $*\" >>\"$RECORDED\"\n"
                                    "case \"${0##*/} $1\" in\n"
                                    "  'getent passwd') [ -n \"$USER_EXISTS\" ] ;;\n"
                                    "  'getent group') [ -n \"$GROUP_EXISTS\" ] ;;\n"
                                    "  'dpkg-statoverride --list') [ -n \"$OVERRIDE_EXISTS\" ] ;;\n"
                                    "  *) exit 0 ;;\n"
                                    "esac\n";
        QDir().mkpath(Bin());
        // A script that starts calling another command needs it added here. Otherwise the shell
        // does not find it, and its complaint on standard error fails the check in Calls.
        for (const char* command :
             {"getent", "adduser", "install", "dpkg-statoverride", "systemctl", "deb-systemd-invoke", "rm", "rmdir"}) {
            QFile f(Bin() + "/" + command);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(recorder);
            // The shell runs a command found through PATH only if it is executable. The text
            // itself reaches the disk when f is destroyed at the end of each turn.
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }

    QString Bin() const { return Dir.filePath("bin"); }
    // What the scripts look at to tell whether systemd runs this machine.
    static bool SystemdRuns() { return QFileInfo::exists("/run/systemd/system"); }

    // The script's calls, one a line; the status in status.
    QStringList Calls(const char* script, const QStringList& args, bool userExists, bool overrideExists, int& status,
                      bool groupExists = false)
    {
        // Built from nothing and not from this process's environment, so variables set on the
        // machine can't change a script's branches.
        QProcessEnvironment env;
        env.insert("PATH", Bin());
        env.insert("RECORDED", Dir.filePath("calls.log"));
        // The variable is left out when false, since the recorder only tests whether it is
        // non-empty; even "0" would mean present.
        if (userExists)
            env.insert("USER_EXISTS", "1");
        if (overrideExists)
            env.insert("OVERRIDE_EXISTS", "1");
        if (groupExists)
            env.insert("GROUP_EXISTS", "1");
        // Lets one test run several scripts without mixing their calls. A script that calls
        // nothing leaves no log at all, which ReadAll turns into an empty list.
        QFile::remove(Dir.filePath("calls.log"));
        const TRun r = RunProgram(
            "/bin/sh", QStringList{SourceFile(QStringLiteral("packaging/zentar-appserver/") + script)} + args, env);
        status = r.Status;
        EXPECT_TRUE(r.Err.isEmpty()) << r.Err.toStdString();
        return QString::fromUtf8(ReadAll(Dir.filePath("calls.log"))).split('\n', Qt::SkipEmptyParts);
    }

    // gtest makes a new fixture object for each test, so the recorders and the log are never
    // shared between tests; the folder goes with the object.
    QTemporaryDir Dir;
};

TEST_F(MaintainerScripts, InstallationMakesTheUserTheStateFolderAndTheSettingsRightsOnce)
{
    // The recorder joins the arguments with blanks, so the quoting around the --gecos text does
    // not show in the log.
    const QString user = "adduser --quiet --system --group --home /var/lib/zentar --no-create-home "
                         "--gecos Zentar application server zentar";
    const QString userInGroup = "adduser --quiet --system --ingroup zentar --home /var/lib/zentar --no-create-home "
                                "--gecos Zentar application server zentar";
    const QString state = "install -d -o zentar -g zentar -m 0750 /var/lib/zentar";
    const QString rights = "dpkg-statoverride --update --add root zentar 0640 /etc/zentar/appserver.ini";
    const QString reload = "systemctl --system daemon-reload";
    const QString restart = "deb-systemd-invoke try-restart zentar-appserver.service";
    // Expected holds the calls made on any machine and UnderSystemd those that follow where
    // systemd runs. The group is looked up only when the user is missing, and an override already
    // present is listed but never added again. A restart is expected only where the arguments
    // carry an earlier version, as in "configure 1.0.0-1".
    const struct {
        const char* Name;
        QStringList Args;
        bool UserExists, OverrideExists, GroupExists;
        QStringList Expected;
        QStringList UnderSystemd; // then, with systemd running: never a start
    } cases[] = {
        {"first installation",
         {"configure", ""},
         false,
         false,
         false,
         {"getent passwd zentar", "getent group zentar", user, state,
          "dpkg-statoverride --list /etc/zentar/appserver.ini", rights},
         {reload}},
        {"first installation, the group made by hand",
         {"configure", ""},
         false,
         false,
         true,
         {"getent passwd zentar", "getent group zentar", userInGroup, state,
          "dpkg-statoverride --list /etc/zentar/appserver.ini", rights},
         {reload}},
        {"upgrade",
         {"configure", "1.0.0-1"},
         true,
         true,
         true,
         {"getent passwd zentar", state, "dpkg-statoverride --list /etc/zentar/appserver.ini"},
         {reload, restart}},
        {"user made by hand, rights by dpkg-statoverride",
         {"configure", ""},
         true,
         true,
         true,
         {"getent passwd zentar", state, "dpkg-statoverride --list /etc/zentar/appserver.ini"},
         {reload}},
        {"an aborted upgrade", {"abort-upgrade", "1.0.0-1"}, true, true, true, {}, {reload, restart}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        int status = -1;
        // Compares whole lists, so an extra call, a missing one or another order fails. Which
        // lists apply depends on the machine running the test.
        EXPECT_EQ(Calls("postinst", c.Args, c.UserExists, c.OverrideExists, status, c.GroupExists),
                  c.Expected + (SystemdRuns() ? c.UnderSystemd : QStringList()));
        EXPECT_EQ(status, 0);
    }
}

TEST_F(MaintainerScripts, PurgeTakesTheRightsAndTheEnabledLinkAndKeepsTheState)
{
    int status = -1;
    // The override is reported as present, so its listing must be followed by its removal.
    const QStringList purge = Calls("postrm", {"purge"}, true, true, status);
    EXPECT_EQ(status, 0);
    const QStringList reload = SystemdRuns() ? QStringList{"systemctl --system daemon-reload"} : QStringList();
    EXPECT_EQ(purge,
              QStringList({"dpkg-statoverride --list /etc/zentar/appserver.ini",
                           "dpkg-statoverride --remove /etc/zentar/appserver.ini", "rmdir /etc/zentar",
                           "rm -f /etc/systemd/system/multi-user.target.wants/zentar-appserver.service"})
                  + reload);
    // Stated apart from the exact list above, so that the rule survives when somebody updates that
    // list: purging must not touch the state folder.
    for (const QString& call : purge)
        EXPECT_FALSE(call.contains("/var/lib/zentar")) << call.toStdString();
    // Removal keeps the settings; prerm stops a running systemd's service.
    EXPECT_EQ(Calls("postrm", {"remove"}, true, true, status), reload);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Calls("prerm", {"remove"}, true, true, status),
              SystemdRuns() ? QStringList{"deb-systemd-invoke stop zentar-appserver.service"} : QStringList());
    EXPECT_EQ(status, 0);
    // On an upgrade the service is left running; the new version's postinst does the try-restart,
    // which affects only a running service.
    EXPECT_EQ(Calls("prerm", {"upgrade", "1.0.0-1"}, true, true, status), QStringList());
    EXPECT_EQ(status, 0);
}

} // namespace
