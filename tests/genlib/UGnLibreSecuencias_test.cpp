/*
 * Checks three services of TDtmGnLibre: numbers drawn from a counter, flags logged to a file and a
 * table, and the choice of file names. SequenceDb gives its tests a database with a small numbered
 * table, and GenerarRMT must reconcile that table with the counter rows in GN_CORMT. The flag
 * tests share the fixture because GenerarBandera writes a text line first and then stores a row
 * that needs a number. FileNames works without a database, in a temporary directory where Touch
 * makes files exist and THeld makes them busy.
 */
#include "framework/SQuery.h"
#include "genlib/UGnLibre.h"
#include "support/TestDatabases.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

// Another holder of a file: an exclusive lock on its own descriptor.
class THeld {
public:
    // O_CREAT makes the file as well, so callers need no Touch first. A flock belongs to the open
    // file description, so it conflicts with another open of the same file even inside this
    // process. LOCK_NB turns an unexpected holder into a failed expectation instead of a hang.
    explicit THeld(const QString& path)
    {
        FFd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT, 0644);
        EXPECT_GE(FFd, 0);
        EXPECT_EQ(::flock(FFd, LOCK_EX | LOCK_NB), 0);
    }
    // Closing the only descriptor drops the lock, so the file is held exactly as long as the
    // object lives.
    ~THeld() { ::close(FFd); }
    // A copy would close the same descriptor twice and release the lock early.
    THeld(const THeld&) = delete;
    THeld& operator=(const THeld&) = delete;

private:
    int FFd = -1;
};

// WriteOnly truncates, so an existing file loses its old content. A failed ASSERT_TRUE returns
// from this helper only; the calling test goes on.
void Touch(const QString& path, const QByteArray& content = "x")
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// ---------------------------------------------------------------- sequence numbers

class SequenceDb : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be checked here
        // before DB is used.
        if (IsSkipped())
            return;
        DB->ExecSQL("CREATE TABLE T_NUMER (COD_EMPR SMALLINT NOT NULL, RMT_NUME INTEGER NOT NULL)");
        lib = NewLibrary();
    }
    // Each call opens a connection of its own, which lets the concurrency test give every thread a
    // separate one.
    std::unique_ptr<TDtmGnLibre> NewLibrary()
    {
        auto l = std::make_unique<TDtmGnLibre>(nullptr);
        Fresh->Configure(*l->DBGnLibre);
        l->DBGnLibre->Open();
        return l;
    }
    // Inserts behind the back of GenerarRMT: the table's maximum moves while the counter in
    // GN_CORMT stays as it was.
    void Number(int empr, int n)
    {
        DB->ExecSQL(QString("INSERT INTO T_NUMER VALUES (%1, %2)").arg(empr).arg(n));
    }
    // The default names are in lower case while the tests look for T_NUMER in GN_CORMT, so
    // ordinary requests also check that names are folded to upper case.
    static Variant Request(int empr, const QString& table = "t_numer", const QString& column = "rmt_nume")
    {
        return VarArrayOf({Variant(int32_t(empr)), table, column});
    }
    std::unique_ptr<TDtmGnLibre> lib;
};

// Company 1 has 57 as its maximum, so it gets 58; the 500 of company 2 must not count. The second
// call gets 59 although no row with 58 was inserted, and its different spelling must find the same
// counter. Company 3 has no rows and starts at 1, which leaves two counter rows.
TEST_P(SequenceDb, FirstCallStartsAboveTheTableAndCreatesTheCounter)
{
    Number(1, 57);
    Number(1, 12);
    Number(2, 500);
    EXPECT_EQ(lib->GenerarRMT(Request(1)), 58);
    EXPECT_EQ(Scalar("SELECT RMT_MAXI FROM GN_CORMT WHERE COD_EMPR = 1 AND NOM_TABL = 'T_NUMER'").ToInt(), 58);
    EXPECT_EQ(lib->GenerarRMT(Request(1, "T_Numer")), 59);
    EXPECT_EQ(lib->GenerarRMT(Request(3)), 1);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM GN_CORMT").ToInt(), 2);
}

// The next number is one above the larger of counter and table: max(10, 25) + 1 = 26, then max(26,
// 25) + 1 = 27.
TEST_P(SequenceDb, NumbersGivenElsewhereMoveTheCounterOn)
{
    DB->ExecSQL("INSERT INTO GN_CORMT VALUES (1, 'T_NUMER', 10)");
    Number(1, 25);
    EXPECT_EQ(lib->GenerarRMT(Request(1)), 26);
    EXPECT_EQ(Scalar("SELECT RMT_MAXI FROM GN_CORMT WHERE COD_EMPR = 1").ToInt(), 26);
    EXPECT_EQ(lib->GenerarRMT(Request(1)), 27);
}

// A NULL counter must be told apart from a missing row. The table's 4 gives 5, and the row count
// of 1 shows that no second row was inserted.
TEST_P(SequenceDb, ACounterWithoutValueIsUpdatedNotDuplicated)
{
    DB->ExecSQL("INSERT INTO GN_CORMT VALUES (1, 'T_NUMER', NULL)");
    Number(1, 4);
    EXPECT_EQ(lib->GenerarRMT(Request(1)), 5);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM GN_CORMT").ToInt(), 1);
    EXPECT_EQ(Scalar("SELECT RMT_MAXI FROM GN_CORMT").ToInt(), 5);
}

TEST_P(SequenceDb, NamesThatAreNotPlainIdentifiersAreRefusedBeforeAnyStatement)
{
    // Covers added SQL text in either name, a leading digit, an empty name on either side and a
    // dotted name.
    const std::pair<QString, QString> bad[] = {{"T_NUMER; DROP TABLE GN_CORMT", "RMT_NUME"},
                                               {"T_NUMER", "RMT_NUME) FROM GN_CORMT --"},
                                               {"1T_NUMER", "RMT_NUME"},
                                               {"T_NUMER", ""},
                                               {"", "RMT_NUME"},
                                               {"GN.CORMT", "RMT_MAXI"}};
    for (const auto& [table, column] : bad) {
        EXPECT_THROW(lib->GenerarRMT(Request(1, table, column)), Exception) << table.toStdString();
    }
    // A plain integer instead of the three-element array is refused too.
    EXPECT_THROW(lib->GenerarRMT(Variant(int32_t(1))), Exception);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM GN_CORMT").ToInt(), 0);
    EXPECT_FALSE(lib->DBGnLibre->InTransaction());
}

TEST_P(SequenceDb, DatabaseErrorsPropagateAndLeaveNoTransactionOpen)
{
    EXPECT_THROW(lib->GenerarRMT(Request(1, "T_NO_EXISTE")), Exception);
    EXPECT_FALSE(lib->DBGnLibre->InTransaction());
    // The same connection must still work after the failure; T_NUMER is empty, so the first number
    // is 1.
    EXPECT_EQ(lib->GenerarRMT(Request(1)), 1);
}

// T_NUMER stays empty, so only the counter keeps callers apart. With 8 threads of 25 calls, 200
// distinct numbers and a maximum of 200 together mean 1 to 200 without gaps or repeats.
TEST_P(SequenceDb, ConcurrentCallersNeverGetTheSameNumber)
{
    constexpr int threads = 8, calls = 25;
    std::vector<std::unique_ptr<TDtmGnLibre>> libs;
    for (int t = 0; t < threads; ++t)
        libs.push_back(NewLibrary());
    std::mutex m;
    QList<int> got;
    QStringList errors;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // Each thread opens its own connection of its module.
            for (int i = 0; i < calls; ++i) {
                // An exception that left the thread function would end the whole process, so
                // failures are collected and reported after the join.
                try {
                    const int n = libs[size_t(t)]->GenerarRMT(Request(1));
                    // Locked only once the number is drawn; a lock around GenerarRMT would
                    // serialize the very calls being tested.
                    std::lock_guard<std::mutex> lock(m);
                    got << n;
                } catch (const Exception& e) {
                    std::lock_guard<std::mutex> lock(m);
                    errors << e.Message();
                }
            }
        });
    for (auto& w : workers)
        w.join();
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    const QSet<int> distinct(got.begin(), got.end());
    EXPECT_EQ(distinct.size(), threads * calls);
    EXPECT_EQ(*std::max_element(got.begin(), got.end()), threads * calls);
    EXPECT_EQ(Scalar("SELECT RMT_MAXI FROM GN_CORMT").ToInt(), threads * calls);
}

// ---------------------------------------------------------------- flags

TEST_P(SequenceDb, FlagsGoToTheFileAndToNumberedRows)
{
    QTemporaryDir dir;
    // Neither folder exists yet, so InicBanderas has to create the path.
    const QString file = dir.filePath("nueva/carpeta/banderas.txt");
    lib->gSmCodigoEmpresa = 4;
    lib->gInRmtLogP = 77;
    lib->gStCodProg = "ZNMICCRV";
    lib->InicBanderas(file, DB.get(), "ADMIN", 45300);
    EXPECT_TRUE(lib->gBoBanderasAbierto);
    EXPECT_EQ(lib->gStCodUsua, "ADMIN");
    lib->GenerarBandera("Inicio del proceso");
    lib->GenerarBandera("Fin de la nómina");
    lib->CerrarBanderas(0, 0);
    EXPECT_FALSE(lib->gBoBanderasAbierto);
    EXPECT_EQ(lib->gQrTemporalB, nullptr);

    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The accented letter is one byte, F3, where UTF-8 would need two, and each line ends in CR
    // LF.
    EXPECT_EQ(f.readAll(), QByteArray("Inicio del proceso\r\nFin de la n\xF3mina\r\n"));

    SQuery q;
    q.SetDatabase(DB.get());
    q.SetSQLText("SELECT RMT_FLAG, TXT_FLAG, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, ACT_ESTA, FEC_PROC FROM GN_DLOGF "
                 "ORDER BY RMT_FLAG");
    q.Open();
    ASSERT_EQ(q.RecordCount(), 2);
    EXPECT_EQ(q.FieldByName("RMT_FLAG")->AsInteger(), 1);
    EXPECT_EQ(q.FieldByName("TXT_FLAG")->AsString(), "Inicio del proceso");
    EXPECT_EQ(q.FieldByName("COD_EMPR")->AsInteger(), 4);
    EXPECT_EQ(q.FieldByName("RMT_LOGP")->AsInteger(), 77);
    EXPECT_EQ(q.FieldByName("COD_USUA")->AsString(), "ADMIN");
    EXPECT_EQ(q.FieldByName("COD_PROG")->AsString(), "ZNMICCRV");
    EXPECT_EQ(q.FieldByName("ACT_ESTA")->AsString(), "A");
    EXPECT_NEAR(q.FieldByName("FEC_PROC")->AsDateTime(), 45300, 1e-9);
    q.Next();
    EXPECT_EQ(q.FieldByName("RMT_FLAG")->AsInteger(), 2);

    // After CerrarBanderas a further flag must raise an error, not vanish silently.
    EXPECT_THROW(lib->GenerarBandera("tarde"), EInOutError);
}

TEST_P(SequenceDb, AFailingNumberLeavesTheLineAlreadyWritten)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("b.txt");
    lib->InicBanderas(file, DB.get(), "ADMIN", 45300);
    // Without the counter table the numbering step fails after the text line is written, so the
    // file keeps the line and GN_DLOGF gets no row.
    DB->ExecSQL("DROP TABLE GN_CORMT");
    EXPECT_THROW(lib->GenerarBandera("perdida en la base"), Exception);
    lib->CerrarBanderas(0, 0);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("perdida en la base\r\n"));
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM GN_DLOGF").ToInt(), 0);
}

ZENTAR_BOTH_ENGINES(SequenceDb);

// ---------------------------------------------------------------- file names

class FileNames : public FixedFormatSettings {
protected:
    QString Path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
    // Never configured or opened: the file-name methods need no connection.
    TDtmGnLibre lib{nullptr};
};

TEST_F(FileNames, NumberedNamesSkipExistingFilesOrReuseAFreeOne)
{
    EXPECT_EQ(lib.GenerarSecuenciaArchivo(Path("REPORTE.TXT"), false), Path("REPORTE_001.TXT"));
    Touch(Path("REPORTE_001.TXT"));
    Touch(Path("REPORTE_002.TXT"));
    EXPECT_EQ(lib.GenerarSecuenciaArchivo(Path("REPORTE.TXT"), false), Path("REPORTE_003.TXT"));
    // With true, an existing file is acceptable as long as nobody holds it, so 001 comes back;
    // once it is held, the search moves on to 002.
    EXPECT_EQ(lib.GenerarSecuenciaArchivo(Path("REPORTE.TXT"), true), Path("REPORTE_001.TXT"));
    {
        THeld held(Path("REPORTE_001.TXT"));
        EXPECT_EQ(lib.GenerarSecuenciaArchivo(Path("REPORTE.TXT"), true), Path("REPORTE_002.TXT"));
    }
    // The base ends at the first occurrence of the extension; no extension keeps the name.
    EXPECT_EQ(lib.GenerarSecuenciaArchivo(Path("A.TXT.TXT"), false), Path("A_001.TXT"));
    EXPECT_EQ(lib.GenerarSecuenciaArchivo(Path("PLANO"), false), Path("PLANO_001"));
}

TEST_F(FileNames, PastNineHundredNinetyNineTheNumberGrows)
{
    // Fills 001 to 999, which shows that three digits are a minimum width and not a limit.
    for (int i = 1; i <= 999; ++i)
        Touch(Path(QString("R_%1.csv").arg(i, 3, 10, QChar('0'))));
    EXPECT_EQ(lib.GenerarSecuenciaArchivo(Path("R.csv"), false), Path("R_1000.csv"));
}

TEST_F(FileNames, InUseOnlyWhenSomeoneElseHoldsIt)
{
    EXPECT_FALSE(lib.ArchivoenUso(Path("no-existe.txt")));
    Touch(Path("libre.txt"));
    EXPECT_FALSE(lib.ArchivoenUso(Path("libre.txt")));
    THeld held(Path("tomado.txt"));
    EXPECT_TRUE(lib.ArchivoenUso(Path("tomado.txt")));
    QDir().mkpath(Path("carpeta"));
    EXPECT_TRUE(lib.ArchivoenUso(Path("carpeta"))); // exists, cannot be opened for writing
}

TEST_F(FileNames, RandomNamesUseThreeDigitsExceptForZero)
{
    // Zero is written as 00 and the rest as 001 to 099. The pattern would also accept 000, hence
    // the separate check below.
    static const QRegularExpression re("^ERR(00|0[0-9][0-9])\\.LOG$");
    QSet<QString> seen;
    for (int i = 0; i < 300; ++i) {
        QString name;
        lib.GenerarSecuenciaArchivo(Path("ERR"), "LOG", name);
        const QString file = QFileInfo(name).fileName();
        EXPECT_TRUE(re.match(file).hasMatch()) << file.toStdString();
        EXPECT_NE(file, "ERR000.LOG");
        seen << file;
    }
    // There are 100 possible names, so 300 even draws should show about 95 of them; 50 leaves
    // ample room for chance.
    EXPECT_GT(seen.size(), 50);
}

TEST_F(FileNames, AnExistingWritableRandomNameIsReusedUntouched)
{
    // All 100 possible names exist beforehand, so whichever is drawn is an existing file, and its
    // content shows that it was not truncated.
    Touch(Path("E00.LOG"), "keep");
    for (int r = 1; r < 100; ++r)
        Touch(Path(QString("E%1.LOG").arg(r, 3, 10, QChar('0'))), "keep");
    QString name;
    lib.GenerarSecuenciaArchivo(Path("E"), "LOG", name);
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    EXPECT_EQ(f.readAll(), QByteArray("keep"));
}

TEST_F(FileNames, WhenEveryRandomNameIsHeldItGivesUp)
{
    std::vector<std::unique_ptr<THeld>> held;
    held.push_back(std::make_unique<THeld>(Path("H00.LOG")));
    for (int r = 1; r < 100; ++r)
        held.push_back(std::make_unique<THeld>(Path(QString("H%1.LOG").arg(r, 3, 10, QChar('0')))));
    // The output argument must keep its old value when the search fails.
    QString name = "antes";
    try {
        lib.GenerarSecuenciaArchivo(Path("H"), "LOG", name);
        FAIL() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_TRUE(e.Message().contains("1000 nombres ocupados")) << e.Message().toStdString();
    }
    EXPECT_EQ(name, "antes");
}

} // namespace
