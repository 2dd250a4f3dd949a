// Interface lines as bytes in the code page, the file kinds, and the files
// on disk: complete under their names or not there at all, and a disk that
// refuses a write named with the system's reason.
#include "InterfaceFiles.h"

#include "platform/CodePage.h"
#include "platform/ProcessSignals.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zentar::appserver;

namespace {

// Checks interface lines byte for byte and then the files made of them. One table of cases feeds
// two tests: Formatted encodes each case, and the bytes must equal the expected text converted in
// one go, first in the current code page and then in four others. The code page is shared state,
// so this scope object saves it and puts it back. The file tests send one sample line through
// TInterfaceFiles and look at the folder before a commit, after it, after an abandoned share and
// after a failed write.
class TCodePageScope {
public:
    explicit TCodePageScope(const QString& name) : FSaved(CodePage()) { SetCodePage(name); }
    ~TCodePageScope() { SetCodePage(FSaved); }

private:
    QString FSaved;
};

// One row of input fields with the line they must give. FecProc is a day number whose fraction is
// the time of day: 45322 and 45322.75 both come out as 20240131.
struct TLineCase {
    const char* Name;
    const char* TipCont;
    TDateTime FecProc;
    const char* CodCuen;
    const char* TipCuen;
    const char* CcoRela;
    const char* CodClav;
    double CodTerc;
    double ValTran;
    const char* ObsErva;
    const char* Expected; // UTF-8, without the CR LF
};

// Amounts are rounded from the double actually held: 2.675 is stored slightly below that value and
// gives 2.67, while 12.345 is stored slightly above and gives 12.35. Inside a field CR, LF and the
// bar each become one blank, so "uno\r\ndos|tres" has two blanks and then one. The literal with
// the no-break space is split before "caf" because those letters are hex digits and would be read
// into the escape.
const TLineCase kLines[] = {
    {"plain", "N", 45322, "510506", "OL", "ADM01", "SUELDO", 1000001, 1854000, "Sueldo basico 2024-01",
     "N|20240131|510506|OL|ADM01|SUELDO|1000001|1854000.00|Sueldo basico 2024-01"},
    {"accents in the code page", "P", 45322.75, "510530", "4", "VEN02", "CESANTIA", 2000040, 95123.456,
     "Cesantías y ñandú", "P|20240131|510530|4|VEN02|CESANTIA|2000040|95123.46|Cesantías y ñandú"},
    {"blanks trimmed, bars and breaks blanked", " A ", 45351, " 510569\t", "OL", "  ", "A|B", 7, -0.5,
     "uno\r\ndos|tres  ", "A|20240229|510569|OL||A B|7|-0.50|uno  dos tres"},
    {"empty and fractional counterparty", "N", 45322, "", "", "", "", 12.345, 0, "",
     "N|20240131|||||12.35|0.00|"},
    {"rounding of the exact binary value", "N", 45322, "1", "OL", "C", "K", 1, 2.675, "x",
     "N|20240131|1|OL|C|K|1|2.67|x"},
    {"blanks beyond ASCII trimmed too", "N", 45322, "1", "OL", "C", "K", 1, 1, "\xC2\xA0" "caf\xC3\xA9\xC2\xA0",
     "N|20240131|1|OL|C|K|1|1.00|café"},
    {"characters the code page lacks", "N", 45322, "1", "OL", "C", "K", 1, 1, "Ω €", "N|20240131|1|OL|C|K|1|1.00|Ω €"},
};

QByteArray Formatted(const TLineCase& c)
{
    TInterfaceLine l;
    l.TipCont = c.TipCont;
    l.FecProc = c.FecProc;
    l.CodCuen = c.CodCuen;
    l.TipCuen = c.TipCuen;
    l.CcoRela = c.CcoRela;
    l.CodClav = c.CodClav;
    l.CodTerc = c.CodTerc;
    l.ValTran = c.ValTran;
    l.ObsErva = c.ObsErva;
    TCodePageEncoder encoder;
    // Seven bytes are already in the buffer and are cut off again, so a line that overwrote them
    // instead of being appended would come out wrong.
    QByteArray out("before:");
    AppendInterfaceLine(encoder, out, l);
    return out.mid(7);
}

TEST(InterfaceLine, FieldsInTheCodePageEndedByCrLf)
{
    for (const TLineCase& c : kLines) {
        SCOPED_TRACE(c.Name);
        // The expected text goes through the same conversion, so a character the code page lacks
        // is replaced alike on both sides.
        EXPECT_EQ(Formatted(c), ToCodePage(QString::fromUtf8(c.Expected) + "\r\n"));
    }
}

// Whatever the code page, a line is the same bytes as its whole text
// converted at once.
TEST(InterfaceLine, EveryCodePageGetsTheLineItsTextConvertsTo)
{
    // In UTF-16LE the bars and the CR LF take two bytes each as well, so separators written as
    // single bytes would fail here.
    for (const char* page : {"ISO-8859-15", "UTF-8", "CP850", "UTF-16LE"}) {
        SCOPED_TRACE(page);
        // Declared inside the loop, the scope restores the earlier page before the next one is
        // set.
        const TCodePageScope scope(page);
        for (const TLineCase& c : kLines) {
            SCOPED_TRACE(c.Name);
            EXPECT_EQ(Formatted(c), ToCodePage(QString::fromUtf8(c.Expected) + "\r\n"));
        }
    }
}

TEST(InterfaceLine, FileKindByTheTrimmedUpperCasedType)
{
    // Control characters and the no-break space around the letter are trimmed, but the rest must
    // be exactly one known letter: "NN" gives no kind.
    struct TCase {
        const char* Text;
        int Number; // 0: none
    } const cases[] = {{"N", 1}, {"p", 2}, {" A\t", 3}, {"\x01N\x1F", 1}, {"NN", 0}, {"", 0}, {"X", 0},
                       {"\xC3\xB1", 0}, {"\xC2\xA0N", 1}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        const TFileKind* kind = FileKindOf(std::string_view(c.Text));
        EXPECT_EQ(kind ? kind->Number : 0, c.Number);
        // The overload for UTF-8 bytes and the one for QString must agree down to the pointer,
        // null included.
        const TFileKind* same = FileKindOf(Trim(QString::fromUtf8(c.Text)));
        EXPECT_EQ(kind, same);
    }
}

QStringList Entries(const QString& folder)
{
    // Hidden entries count as well, since unfinished files are kept under hidden names.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

TInterfaceLine SampleLine()
{
    TInterfaceLine l;
    l.TipCont = "N";
    l.FecProc = 45322;
    l.CodCuen = "510506";
    l.TipCuen = "OL";
    l.CcoRela = "ADM01";
    l.CodClav = "SUELDO";
    l.CodTerc = 1000001;
    l.ValTran = 1854000;
    l.ObsErva = "Sueldo basico 2024-01";
    return l;
}

TEST(InterfaceFilesOnDisk, CompleteFilesTakeTheirNamesAndReplaceEarlierOnes)
{
    QTemporaryDir dir;
    const QString name = "NOMINA_20240101_20240331_H01.TXT";
    {
        QFile earlier(dir.filePath(name));
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier run");
    }
    // At 76 bytes a line this makes 1,520,000 bytes.
    const int lines = 20000; // several buffers' worth
    {
        TInterfaceFiles files(dir.path(), EncodeDate(2024, 1, 1), EncodeDate(2024, 3, 31), 1);
        for (int i = 0; i < lines; ++i)
            files.AddLine(FileKinds()[0], SampleLine());
        // The two entries are the earlier run's file, still under its name, and the hidden new
        // one.
        EXPECT_EQ(Entries(dir.path()).size(), 2) << "the new file is hidden until committed";
        EXPECT_EQ(files.Commit(), QStringList{name});
    }
    EXPECT_EQ(Entries(dir.path()), QStringList{name});
    QFile produced(dir.filePath(name));
    ASSERT_TRUE(produced.open(QIODevice::ReadOnly));
    const QByteArray line = "N|20240131|510506|OL|ADM01|SUELDO|1000001|1854000.00|Sueldo basico 2024-01\r\n";
    EXPECT_EQ(produced.readAll(), line.repeated(lines));

    {
        // A different share and kind, so anything left behind would appear as a second entry and
        // not hide behind the committed file.
        TInterfaceFiles dropped(dir.path(), EncodeDate(2024, 1, 1), EncodeDate(2024, 3, 31), 2);
        dropped.AddLine(FileKinds()[1], SampleLine());
    }
    EXPECT_EQ(Entries(dir.path()), QStringList{name}) << "an uncommitted share leaves nothing";
}

// A child process whose files may not grow past a few kilobytes stands in
// for a full disk: the share's error names the system's reason, and no
// temporary file stays behind. The child sets up its signals as the
// programs do, so a program that would die of the limit fails here too.
TEST(InterfaceFilesOnDisk, ARefusedWriteNamesTheSystemsReason)
{
    QTemporaryDir dir;
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // The size limit applies to a whole process, so the child takes it and the test program keeps
    // writing freely. The child's memory is a copy, which is why the message comes back through a
    // pipe.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        // Writing past the limit raises SIGXFSZ, which ends a process by default. With the signal
        // ignored, the write fails with EFBIG and can be reported.
        IgnoreWriteFailureSignals(); // as the programs start
        // At 76 bytes a line, 64 KiB is passed after 862 lines, far short of the 100000 asked for.
        const rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        QByteArray message = "no error";
        try {
            TInterfaceFiles files(dir.path(), EncodeDate(2024, 1, 1), EncodeDate(2024, 3, 31), 1);
            for (int i = 0; i < 100000; ++i)
                files.AddLine(FileKinds()[0], SampleLine());
            files.Commit();
        } catch (const Exception& e) {
            message = e.Message().toUtf8();
        }
        (void)!write(pipeFds[1], message.constData(), size_t(message.size()));
        // _exit runs no destructors, so the child's copy of the temporary folder object does not
        // delete the folder the parent is about to inspect.
        _exit(0);
    }
    // The parent has to close its own writing end, or the read loop would never see the end of the
    // pipe and would hang.
    close(pipeFds[1]);
    QByteArray message;
    char buffer[512];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, n);
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(QString::fromUtf8(message), QStringLiteral("No se pudo escribir el archivo NOMINA_20240101_20240331_H01.TXT: %1")
                                               .arg(QString::fromLocal8Bit(strerror(EFBIG))));
    EXPECT_TRUE(Entries(dir.path()).isEmpty()) << Entries(dir.path()).join(",").toStdString();
}

} // namespace
