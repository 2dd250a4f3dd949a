/*
 * Checks how paths are normalised and placed in the user's folders, which exact bytes are written
 * to text files, and what is asked of the shell when a file is opened. Path and writing tests run
 * on the temporary folders of TempUserFolders, so their results can be compared with full paths
 * and file contents. The opening tests have a fixture of their own, which installs a recording
 * shell, so no program is started, and puts the desktop shell back afterwards.
 */
#include "diagnostics/uTovHelpers.System.h"
#include "support/TempUserFolders.h"

#include "platform/CodePage.h"
#include "platform/Folders.h"
#include "platform/Shell.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

namespace {

using UserFoldersTest = TempUserFolders;

// The three bytes that mark a file as UTF-8; expected contents are built by putting them in front.
const QByteArray Bom("\xEF\xBB\xBF");

// ---------------------------------------------------------------- paths

TEST(NormalizarRutaTest, CollapsesSeparatorsKeepingAShare)
{
    struct Case { QString in, out; };
    // Runs of separators shrink to one, except for the pair at the start that introduces a network
    // share. Blanks in front of the folder part are removed, and a final separator is kept.
    const Case cases[] = {
        {"/home/u//Orvento/Zentar/x.log", "/home/u/Orvento/Zentar/x.log"},
        {"/a///b/c", "/a/b/c"},
        {"//servidor/compartido//Zentar/x.txt", "//servidor/compartido/Zentar/x.txt"},
        {"//servidor/compartido/", "//servidor/compartido/"},
        {"/a/b/", "/a/b/"},
        {"  /a/b/x.txt", "/a/b/x.txt"},
        {"/a/b/ x.txt", "/a/b/ x.txt"}, // the file-name part is kept as it is
        {"x.txt", "x.txt"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NormalizarRuta(c.in), c.out) << c.in.toStdString();
}

TEST_F(UserFoldersTest, SuiteFoldersLieBelowTheSpecialFolders)
{
    struct Case { const char* name; QString path; QString expected; };
    // False means that no folder is created. The local and documents calls add the suite's own
    // folders, while the two NoSuite cases go straight below the special folder.
    const Case cases[] = {
        {"LocalRoot", RutaLocalUsuario("", false), SuiteLocal()},
        {"LocalLogs", RutaLocalUsuario("/Wrk/", false), SuiteLocal() + "Wrk/"},
        {"LocalFile", RutaLocalUsuario("/Tmp/a.ERR", false), SuiteLocal() + "Tmp/a.ERR"},
        {"Documents", RutaDocumentosUsuario("", false), docsDir + "/Orvento/Zentar/"},
        {"LocalNoSuite", RutaCarpetaLocal("x", false), dataDir + "/x"},
        {"DocumentsNoSuite", RutaCarpetaDocumentos("Salida/", false), docsDir + "/Salida/"},
        {"ByIdentifier", RutaCarpetaEspecial(CSIDL_LOCAL_APPDATA, "/Orvento//Zentar/", false), SuiteLocal()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.path, c.expected) << c.name;
}

TEST_F(UserFoldersTest, UnknownSpecialFolderGivesNoPath)
{
    // Creation is requested, yet an unknown identifier gives an empty path.
    EXPECT_EQ(RutaCarpetaEspecial(999, "/Orvento/Zentar/Wrk/", true), QString());
}

TEST_F(UserFoldersTest, CreatingMakesOnlyTheFolderPart)
{
    // The folder is absent at the start, so what exists later was made by the calls below.
    EXPECT_FALSE(QFileInfo::exists(SuiteLocal()));
    RutaLocalUsuario("/Wrk/", false);
    EXPECT_FALSE(QFileInfo::exists(SuiteLocal() + "Wrk"));

    // A path that ends in a separator is all folder, so the whole of it is created.
    const QString wrk = RutaLocalUsuario("/Wrk/", true);
    EXPECT_TRUE(QFileInfo(wrk).isDir());

    const QString file = RutaDocumentosUsuario("/Salida/plano.txt", true);
    EXPECT_TRUE(QFileInfo(docsDir + "/Orvento/Zentar/Salida").isDir());
    // The last part has no final separator and counts as a file name: its folder is made, the file
    // is not.
    EXPECT_FALSE(QFileInfo::exists(file));
}

// ---------------------------------------------------------------- GuardarTexto

TEST_F(UserFoldersTest, GuardarTextoWritesCrLfLinesInTheChosenEncoding)
{
    struct Case { const char* name; QString text; bool utf8; QByteArray expected; };
    // Every line ends in CR LF, including the last, whether or not the text had a final break. In
    // MixedBreaks all three kinds of break are recognised, and the final "\n" does not add a fifth
    // line. An empty text leaves just the mark, with no line at all.
    const Case cases[] = {
        {"Utf8WithMark", QStringLiteral("línea 1\nlínea 2"), true,
         Bom + QStringLiteral("línea 1\r\nlínea 2\r\n").toUtf8()},
        {"CodePage", QStringLiteral("año\r\nniño"), false, ToCodePage(QStringLiteral("año\r\nniño\r\n"))},
        {"MixedBreaks", "a\r\nb\rc\nd\n", false, "a\r\nb\r\nc\r\nd\r\n"},
        {"EmptyText", "", true, Bom},
    };
    for (const Case& c : cases) {
        // The "out" folder does not exist on the first pass; GuardarTexto has to create it.
        const QString path = tmp.path() + "/out/" + c.name + ".txt";
        QString full;
        GuardarTexto(c.text, path, false, c.utf8, false, full);
        EXPECT_EQ(full, path) << c.name;
        EXPECT_EQ(ReadBytes(path), c.expected) << c.name;
    }
    // Not UTF-8 by mistake: "ñ" is a single byte in the code page.
    EXPECT_FALSE(ReadBytes(tmp.path() + "/out/CodePage.txt").contains(QStringLiteral("ñ").toUtf8()));
}

TEST_F(UserFoldersTest, GuardarTextoAppendsAfterOneEmptyLine)
{
    struct Case { const char* name; bool utf8; };
    for (const Case& c : {Case{"Utf8", true}, Case{"CodePage", false}}) {
        const QString path = tmp.path() + "/" + c.name + ".log";
        QString full;
        // Appending to a file that does not exist yet writes the text without an empty line before
        // it.
        GuardarTexto(QStringLiteral("año viejo"), path, true, c.utf8, false, full); // no file yet
        GuardarTexto(QStringLiteral("nuevo"), path, true, c.utf8, false, full);
        const QString expected = QStringLiteral("año viejo\r\n\r\nnuevo\r\n");
        // The mark appears once, at the start: the second call must not write it again in the
        // middle of the file.
        EXPECT_EQ(ReadBytes(path), c.utf8 ? Bom + expected.toUtf8() : ToCodePage(expected)) << c.name;
    }
}

TEST_F(UserFoldersTest, GuardarTextoWithoutAppendingReplaces)
{
    const QString path = tmp.path() + "/r.txt";
    // Longer than the new text, so bytes left over from the old content would show up in the
    // comparison.
    WriteBytes(path, "old content that is longer\r\n");
    QString full;
    // Gives other users read access beforehand, so the check below shows that it is taken away.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    GuardarTexto("new", path, false, false, false, full);
    EXPECT_EQ(ReadBytes(path), QByteArray("new\r\n"));
    // Logs and listings are their owner's only, like every output file.
    EXPECT_EQ(QFileInfo(path).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
}

TEST_F(UserFoldersTest, GuardarTextoPlacesFilesInTheSuiteFolders)
{
    struct Case { const char* name; QString archivo; bool carpetaUsuario; QString expected; };
    // With carpetaUsuario set, the name is taken as relative to the suite's folder, even when it
    // is a bare one. Without it a bare name goes to Tmp, and a full path is used after
    // normalising.
    const Case cases[] = {
        {"BareNameGoesToTmp", "lista.ERR", false, SuiteLocal() + "Tmp/lista.ERR"},
        {"BelowTheSuiteFolder", "Wrk/dev.log", true, SuiteLocal() + "Wrk/dev.log"},
        {"BareNameInSuiteFolder", "uno.txt", true, SuiteLocal() + "uno.txt"},
        {"DoubledSeparatorsNormalised", tmp.path() + "/a//b.txt", false, tmp.path() + "/a/b.txt"},
    };
    for (const Case& c : cases) {
        QString full;
        GuardarTexto("x", c.archivo, false, true, c.carpetaUsuario, full);
        EXPECT_EQ(full, c.expected) << c.name;
        EXPECT_EQ(ReadBytes(c.expected), Bom + "x\r\n") << c.name;
    }
}

TEST_F(UserFoldersTest, GuardarTextoRaisesNamingTheFileItCannotWrite)
{
    const QString blocker = tmp.path() + "/archivo";
    WriteBytes(blocker, "not a folder");
    // A regular file stands where a folder is needed, so "sub" cannot be created and the write has
    // to fail.
    const QString path = blocker + "/sub/x.txt";
    QString full;
    try {
        GuardarTexto("x", path, false, true, false, full);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        // The message names the full path that was asked for, not the part that got in the way.
        EXPECT_EQ(e.Message(), QStringLiteral("No se pudo escribir el archivo '%1'").arg(path));
    }
    // The failed attempt must leave the blocking file as it was.
    EXPECT_EQ(ReadBytes(blocker), QByteArray("not a folder"));
}

// ---------------------------------------------------------------- AbrirArchivo

class AbrirArchivoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The recorder is shared with the installed shell, so the tests can read its requests.
        shell = std::make_shared<TRecordingShell>();
        SetShell(shell);
    }
    void TearDown() override { SetShell(CreateDesktopShell()); }

    std::shared_ptr<TRecordingShell> shell;
    QTemporaryDir tmp;
};

TEST_F(AbrirArchivoTest, OpensAnExistingFileWithTheChosenProgram)
{
    const QString path = tmp.path() + "/errores.ERR";
    QFile f(path);
    // Opening for writing creates the file. It stays empty, since only its existence matters here.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    for (bool conNotepad : {true, false}) {
        // Clears the request of the previous pass, so that index 0 is the one just made.
        shell->Requests.clear();
        AbrirArchivo(path, conNotepad);
        ASSERT_EQ(shell->Requests.size(), 1) << conNotepad;
        EXPECT_EQ(shell->Requests[0].Path, path);
        // The flag decides between the text viewer and the program associated with the file; path
        // and window state are the same for both.
        EXPECT_EQ(shell->Requests[0].TextViewer, conNotepad);
        EXPECT_EQ(shell->Requests[0].Show, TShowWindow::Normal);
    }
}

TEST_F(AbrirArchivoTest, MissingFileOpensNothing)
{
    // A missing file is passed over silently with either program: no request is made, and an
    // exception would fail the test.
    AbrirArchivo(tmp.path() + "/no-existe.txt", true);
    AbrirArchivo(tmp.path() + "/no-existe.txt", false);
    EXPECT_TRUE(shell->Requests.isEmpty());
}

} // namespace
