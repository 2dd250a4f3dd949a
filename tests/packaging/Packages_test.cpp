// The Debian packages scripts/package makes from this build tree, read with
// dpkg-deb and unpacked into a throw-away root (never installed): their
// files, control fields and scripts, and both programs run from the root
// as installed, finding their libraries and the module there.
#include "PackageTools.h"

#include "PluginModule.h"
#include "framework/TFrmFormaProcesos.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace zentar::packaging::test;

namespace {

const QString Version = QStringLiteral(ZENTAR_DEB_VERSION);
// Relative, without a leading slash, so that it matches the paths Contents returns and can be put
// behind Root().
const QString LibDir = QStringLiteral("usr/lib/" ZENTAR_MULTIARCH "/zentar");

// All tests share one root holding the three packages together, as on a machine with everything
// installed, because the programs need the libraries of zentar-common. The tests only read from it
// or run programs in it; one that changed a file there would affect the others.
class Packages : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        FRoot = std::make_unique<QTemporaryDir>();
        for (const QString& name : PackageNames()) {
            const QString deb = PackageFile(name);
            ASSERT_FALSE(deb.isEmpty()) << "no package " << name.toStdString() << " in " << ZENTAR_TEST_PACKAGES;
            FDebs[name] = deb;
            // -x only extracts the files: no maintainer script runs and dpkg's database is
            // untouched. Extracted by an ordinary user the files belong to that user, so ownership
            // is checked in the archive's listing and not in this root.
            const TRun x = RunProgram("dpkg-deb", {"-x", deb, FRoot->path()});
            ASSERT_EQ(x.Status, 0) << x.Err.toStdString();
        }
    }
    // Deletes the folder when the suite ends, not during the destruction of static objects at
    // exit.
    static void TearDownTestSuite() { FRoot.reset(); }

    static QString Root() { return FRoot->path(); }
    // at() throws for a package SetUpTestSuite did not record, where [] would hand back an empty
    // path.
    static QString Deb(const QString& name) { return FDebs.at(name); }

    static inline std::unique_ptr<QTemporaryDir> FRoot;
    static inline std::map<QString, QString> FDebs;
};

TEST_F(Packages, EachHoldsItsFilesInTheInstalledLayoutOwnedByRoot)
{
    const std::map<QString, QSet<QString>> expected = {
        {"zentar-common",
         {LibDir + "/libzplatform.so", LibDir + "/libzframework.so", LibDir + "/libzproto.so",
          "usr/share/doc/zentar-common/README.md"}},
        {"zentar-appserver",
         {"usr/bin/zentar-appserver", "usr/lib/systemd/system/zentar-appserver.service", "etc/zentar/appserver.ini",
          "usr/share/doc/zentar-appserver/README.md", "usr/share/doc/zentar-appserver/README.Debian"}},
        {"zentar-host",
         {"usr/bin/zentar-host", LibDir + "/CNmIcCrv.odkl", "usr/share/zentar/Ayuda/ZNmIccrv.html",
          "usr/share/doc/zentar-host/README.md"}},
    };
    for (const auto& [name, files] : expected) {
        SCOPED_TRACE(name.toStdString());
        const QList<TEntry> entries = Contents(Deb(name));
        QSet<QString> found;
        for (const TEntry& e : entries) {
            EXPECT_EQ(e.Owner, "root/root") << e.Path.toStdString();
            // Folders are checked for their owner only; they are not in the expected sets, which
            // list files.
            if (e.Mode.startsWith('d'))
                continue;
            found.insert(e.Path);
            // Programs executable by all, everything else (libraries too) plain.
            const bool program = e.Path.startsWith("usr/bin/");
            EXPECT_EQ(e.Mode, program ? "-rwxr-xr-x" : "-rw-r--r--") << e.Path.toStdString();
        }
        // Sets are compared whole, so a file added to a package must be added above too, and to
        // the total in the test that counts the files.
        EXPECT_EQ(found, files);
    }
}

TEST_F(Packages, ControlFieldsCarryTheProjectVersionAndTheLibrariesDependencies)
{
    // The packages are built for the machine that runs the tests, so dpkg's own architecture is
    // the one expected.
    const QString arch = RunProgram("dpkg", {"--print-architecture"}).Out.trimmed();
    const QString common = "zentar-common (= " + Version + ")";
    // Package names (without versions) each Depends must list: from the
    // shared libraries, and what Qt or the scripts load at run time.
    const std::map<QString, QStringList> depends = {
        {"zentar-common",
         {"libc6", "libstdc++6", "libqt6core6", "libqt6widgets6", "libqt6printsupport6", "libprotobuf32", "librnp0",
          "libpugixml1v5", "libsqlite3-0"}},
        {"zentar-appserver",
         {"zentar-common", "libc6", "libqt6core6", "libqt6network6", "libqt6sql6", "libssl3", "libsystemd0",
          "libqt6sql6-sqlite", "libqt6sql6-psql", "adduser"}},
        {"zentar-host", {"zentar-common", "libc6", "libqt6core6", "libqt6widgets6", "libqt6sql6", "libqt6sql6-sqlite"}},
    };
    for (const auto& [name, needed] : depends) {
        SCOPED_TRACE(name.toStdString());
        const auto fields = ControlFields(Deb(name));
        EXPECT_EQ(fields.value("Package"), name);
        EXPECT_EQ(fields.value("Version"), Version);
        EXPECT_EQ(fields.value("Architecture"), arch);
        EXPECT_FALSE(fields.value("Maintainer").isEmpty());
        EXPECT_FALSE(fields.value("Description").isEmpty());
        if (name == "zentar-host") {
            // Qt's Spanish texts and the reports' fonts: wanted, not needed to run.
            EXPECT_EQ(fields.value("Recommends"), "fonts-liberation2, qt6-translations-l10n");
        }
        QSet<QString> names;
        for (const QString& d : fields.value("Depends").split(',', Qt::SkipEmptyParts)) {
            const QString entry = d.trimmed();
            // Keeps the text before the first blank: "zentar-common (= 1.0.0-1)" gives
            // "zentar-common". The version matters only for our own packages, compared whole
            // below.
            names.insert(entry.section(' ', 0, 0));
            if (entry.startsWith("zentar-")) {
                EXPECT_EQ(entry, common) << "the programs need the libraries of their own build";
            }
        }
        // The lists are a minimum: further dependencies are accepted, missing ones fail.
        for (const QString& n : needed)
            EXPECT_TRUE(names.contains(n)) << n.toStdString() << " in " << fields.value("Depends").toStdString();
    }
    EXPECT_FALSE(ControlFields(Deb("zentar-host")).value("Depends").contains("libsystemd0"))
        << "only the service talks to systemd";
}

TEST_F(Packages, TheServerPackageCarriesItsScriptsAndItsSettingsAsAConfigurationFile)
{
    QTemporaryDir control;
    ASSERT_EQ(RunProgram("dpkg-deb", {"--control", Deb("zentar-appserver"), control.path()}).Status, 0);
    QFile conffiles(control.filePath("conffiles"));
    ASSERT_TRUE(conffiles.open(QIODevice::ReadOnly));
    // dpkg treats files listed in conffiles as the administrator's and does not silently overwrite
    // changes made to them on an upgrade.
    EXPECT_EQ(conffiles.readAll(), "/etc/zentar/appserver.ini\n");
    for (const char* script : {"postinst", "prerm", "postrm"}) {
        SCOPED_TRACE(script);
        const QString packaged = control.filePath(script);
        // The tests of the maintainer scripts run the copies in the source tree; equal bytes make
        // their results hold for the packaged ones.
        EXPECT_EQ(ReadAll(packaged), ReadAll(SourceFile(QStringLiteral("packaging/zentar-appserver/") + script)));
        // dpkg executes these files directly, so they need the executable bit.
        EXPECT_TRUE(QFileInfo(packaged).isExecutable());
        // -n makes the shell parse the script without executing any of it.
        EXPECT_EQ(RunProgram("/bin/sh", {"-n", packaged}).Status, 0);
    }
    EXPECT_EQ(ReadAll(Root() + "/etc/zentar/appserver.ini"), ReadAll(SourceFile("packaging/appserver.ini")));
    // The other packages run nothing on installation.
    for (const QString& name : {QStringLiteral("zentar-common"), QStringLiteral("zentar-host")}) {
        QTemporaryDir other;
        ASSERT_EQ(RunProgram("dpkg-deb", {"--control", Deb(name), other.path()}).Status, 0);
        // The exact list shows that there is no postinst or other script. entryList sorts by name,
        // so the order is fixed.
        EXPECT_EQ(QDir(other.path()).entryList(QDir::Files), QStringList({"control", "md5sums"})) << name.toStdString();
    }
}

TEST_F(Packages, NoFileNamesTheSourceOrTheBuildTree)
{
#ifdef ZENTAR_SANITIZED
    GTEST_SKIP() << "a sanitizer build keeps its source files' names for its reports; packages ship a plain build";
#endif
    const QByteArray source = ZENTAR_SOURCE_DIR;
    const QByteArray build = ZENTAR_BINARY_DIR;
    QDirIterator it(Root(), QDir::Files, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        const QString file = it.next();
        // Files are searched as raw bytes, so a path embedded in a program or library is found
        // just like one in a text file.
        const QByteArray bytes = ReadAll(file);
        EXPECT_FALSE(bytes.contains(source)) << file.toStdString();
        EXPECT_FALSE(bytes.contains(build)) << file.toStdString();
        ++files;
    }
    // The total of the packages' files: 4 in zentar-common, 5 in zentar-appserver and 4 in
    // zentar-host. It also keeps the loop from passing over an empty root.
    EXPECT_EQ(files, 13);
}

TEST_F(Packages, TheRunPathsStayInTheInstallation)
{
    // The loader replaces $ORIGIN with the folder of the file that carries it. From usr/bin the
    // path climbs one level and goes down to LibDir; the module and the libraries lie in LibDir
    // itself, so the bare $ORIGIN is enough for them.
    const std::map<QString, QString> runPaths = {
        {"usr/bin/zentar-appserver", "$ORIGIN/../lib/" ZENTAR_MULTIARCH "/zentar"},
        {"usr/bin/zentar-host", "$ORIGIN/../lib/" ZENTAR_MULTIARCH "/zentar"},
        {LibDir + "/CNmIcCrv.odkl", "$ORIGIN"},
        {LibDir + "/libzplatform.so", "$ORIGIN"},
        {LibDir + "/libzframework.so", "$ORIGIN"},
        {LibDir + "/libzproto.so", "$ORIGIN"},
    };
    for (const auto& [file, runPath] : runPaths)
        EXPECT_EQ(RunPath(Root() + "/" + file), runPath) << file.toStdString();

    // Loaded from the root, each program takes our libraries from the root.
    for (const char* program : {"usr/bin/zentar-appserver", "usr/bin/zentar-host"}) {
        // LD_LIBRARY_PATH is searched before a RUNPATH, so leaving it set could hide a wrong run
        // path.
        QProcessEnvironment env = InstalledEnvironment();
        // With this variable set glibc's loader prints the libraries it resolved and exits without
        // running the program, which is how ldd works.
        env.insert("LD_TRACE_LOADED_OBJECTS", "1");
        const TRun r = RunProgram(Root() + "/" + program, {}, env);
        ASSERT_EQ(r.Status, 0) << r.Err.toStdString();
        int ours = 0;
        for (const QString& line : r.Out.split('\n')) {
            // Matches only names that end in plain ".so" and have more letters after "libz". The
            // system's libz.so.1 and libzstd.so.1 are therefore skipped.
            const auto m = QRegularExpression("^\\s*(libz\\w+\\.so) => (\\S+)").match(line);
            if (!m.hasMatch())
                continue;
            ++ours;
            // The loader prints the path with the ".." from the run path still in it, and the
            // temporary folder may lie behind a link; the canonical form makes both sides
            // comparable.
            EXPECT_EQ(QFileInfo(m.captured(2)).canonicalFilePath(),
                      QFileInfo(Root() + "/" + LibDir + "/" + m.captured(1)).canonicalFilePath())
                << program << ": " << line.toStdString();
        }
        // If the pattern matched no line, the comparison in the loop would never run and the test
        // would pass without checking anything.
        EXPECT_GE(ours, 2) << program << r.Out.toStdString();
    }
}

TEST_F(Packages, TheHostsLookupsFindTheModuleAndTheHelpPageWhereThePackagePutsThem)
{
    // Both lookups start from the folder of the program, so passing the root's usr/bin makes them
    // search as the installed host would.
    const QString bin = Root() + "/usr/bin";
    EXPECT_EQ(zentar::host::TPluginModule::DefaultPath(bin), Root() + "/" + LibDir + "/CNmIcCrv.odkl");
    if (QFileInfo::exists("/opt/Zentar/Ayuda/ZNmIccrv.html"))
        return; // the suite's own page comes first
    EXPECT_EQ(TFrmFormaProcesos::BuscarAyuda("ZNmIccrv", QString(), bin),
              Root() + "/usr/share/zentar/Ayuda/ZNmIccrv.html");
}

TEST_F(Packages, BothProgramsAnswerFromTheUnpackedRootWithThePackagesVersion)
{
    // The programs' version is the packages' without the Debian revision.
    const QString version = Version.section('-', 0, 0);
    const struct {
        QString Program, Option, Start;
    } cases[] = {
        {"zentar-appserver", "--help", "Uso: zentar-appserver"},
        {"zentar-host", "--help", "Uso: zentar-host"},
        {"zentar-appserver", "--version", "zentar-appserver " + version + " (commit "},
        {"zentar-host", "--version", "zentar-host " + version + " (commit "},
    };
    for (const auto& c : cases) {
        const TRun r = RunProgram(Root() + "/usr/bin/" + c.Program, {c.Option}, InstalledEnvironment());
        EXPECT_EQ(r.Status, 0) << c.Program.toStdString() << " " << c.Option.toStdString() << r.Err.toStdString();
        // Only the start is compared, since the commit after it changes from build to build.
        EXPECT_TRUE(r.Out.startsWith(c.Start)) << r.Out.toStdString();
    }
}

TEST_F(Packages, TheUnpackedHostRunsHeadlessAgainstTheUnpackedServer)
{
    QTemporaryDir home;
    QProcessEnvironment env = InstalledEnvironment();
    // HOME and the XDG folders all point into a throw-away folder, to keep the run apart from the
    // files of whoever runs the tests.
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DOCUMENTS_DIR", home.filePath("Documents"));
    const QString password = QStringLiteral("Clave-Instalada-3157");

    QProcessEnvironment serverEnv = env;
    // Port 0 lets the system choose a free port, so runs side by side do not collide. WaitForPort
    // then reads the number from the server's log.
    serverEnv.insert("ZENTAR_APPSERVER_LISTEN", "127.0.0.1:0");
    serverEnv.insert("ZENTAR_DEMO_PASSWORD", password);
    // If an assertion below leaves the test early, the destructor still stops the server.
    TProgram server(Root() + "/usr/bin/zentar-appserver", {}, serverEnv);
    const int port = server.WaitForPort();
    ASSERT_GT(port, 0) << server.Log().toStdString();

    // The last full month of the demo data, as scripts/demo runs it.
    const QDate first = QDate::currentDate().addDays(1 - QDate::currentDate().day()).addMonths(-1);
    const QString folder = home.filePath("salida");
    QProcessEnvironment hostEnv = env;
    hostEnv.insert("ZENTAR_PASSWORD", password);
    // Returns only when the host has ended; the server keeps running in its own process meanwhile.
    const TRun host = RunProgram(Root() + "/usr/bin/zentar-host",
                                 {"--server", QStringLiteral("127.0.0.1:%1").arg(port), "--headless", "--no-encrypt",
                                  "--from", first.toString(Qt::ISODate), "--to",
                                  first.addMonths(1).addDays(-1).toString(Qt::ISODate), "--folder", folder},
                                 hostEnv);
    // The demo data holds movements the run reports as errors.
    EXPECT_TRUE(host.Status == 0 || host.Status == 1)
        << host.Status << host.Err.toStdString() << host.Out.toStdString();
    EXPECT_TRUE(host.Out.contains("Nro. Registros: ")) << host.Out.toStdString();
    // Both ends of the period as they stand in the file names; for February the stamp's month and
    // day parts are 0201 and 0228 or 0229.
    const QString stamp = first.toString("yyyyMMdd") + "_" + first.addMonths(1).addDays(-1).toString("yyyyMMdd");
    for (const char* kind : {"NOMINA", "PROVISIONES", "PARAFISCALES"}) {
        const QString file = QStringLiteral("%1/%2_%3_H01.TXT").arg(folder, kind, stamp);
        // QFileInfo gives size 0 for a file that does not exist, so this one check covers a
        // missing file and an empty one.
        EXPECT_GT(QFileInfo(file).size(), 0) << file.toStdString() << "\n" << host.Out.toStdString();
    }
    // Must come before ExitCode, which has a meaning only once the process has ended. Expecting 0
    // requires the server to answer SIGTERM with an orderly exit.
    server.Stop();
    EXPECT_EQ(server.ExitCode(), 0) << server.Log().toStdString();
}

} // namespace
