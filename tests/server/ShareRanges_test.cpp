// A share reads its range of the list from its first movement's key: the
// same rows, in the same order, as the list's positions give them, whatever
// the keys hold (ties on the date and the counterparty, null counterparties,
// dates to the microsecond, the period's very ends), and so the same files.
#include "BackendTest.h"

#include "InterfaceFiles.h"
#include "MovementCursor.h"
#include "MovementsQuery.h"
#include "SpoolFiles.h"
#include "platform/CodePage.h"
#include "platform/com/ComThread.h"

#include <QFile>
#include <QSqlDatabase>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

using namespace zentar::appserver;
using namespace zentar::appserver::test;

namespace {

using TRows = QVector<QVariantList>;

class ShareRanges : public BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        if (!H().Skipped() && H().ScalarInt("SELECT COUNT(*) FROM NM_NCMOV WHERE FEC_PROC >= '2030-01-01'") == 0)
            FillAwkwardMovements();
    }

    TMovementRange Period() const { return {Day(2030, 1, 1), Day(2030, 12, 31), 1}; }
    TMovementRange EmptyPeriod() const { return {Day(2031, 1, 1), Day(2031, 12, 31), 1}; }

    // Records first .. first + count - 1 as the positional statement gives them.
    TRows ByPosition(const TMovementRange& range, int first, int count) const
    {
        TSqlCursor q(H().Db().ReaderConnection(), MovementsToProcessStatement(), MovementBinds(range, first, count));
        TRows rows;
        while (q.Next())
            rows << Cells(q);
        return rows;
    }
    TRows ByKey(const TMovementRange& range, int first, int count) const
    {
        TMovementCursor q(H().Db(), range, first, count, CountMovements(H().Db(), range));
        TRows rows;
        while (q.Next())
            rows << Cells(q.Row());
        return rows;
    }

    // The files a share of records first .. first + count - 1 writes, by
    // kind, as the positional statement's rows make them.
    std::array<QByteArray, 3> ExpectedFiles(int first, int count) const
    {
        std::array<QByteArray, 3> files;
        if (count <= 0)
            return files;
        TCodePageEncoder encoder;
        TSqlCursor q(H().Db().ReaderConnection(), MovementsToProcessStatement(), MovementBinds(Period(), first, count));
        while (q.Next()) {
            const TInterfaceLine line = MovementLine(q);
            const TFileKind* kind = FileKindOf(line.TipCont);
            if (kind && line.TipCuen != "ERR")
                AppendInterfaceLine(encoder, files[size_t(kind->Number - 1)], line);
        }
        return files;
    }

private:
    static QVariantList Cells(TSqlCursor& q)
    {
        QVariantList cells;
        for (int c = mcTipCont; c <= mcApeTerc; ++c)
            cells << q.Value(c);
        return cells;
    }

    void FillAwkwardMovements() const
    {
        // The period's very ends, a date shared by most rows, two dates a
        // millisecond apart (and one between them on PostgreSQL, which keeps
        // microseconds), and dates just outside.
        QStringList dates = {"2030-01-01 00:00:00.000", "2030-01-31 00:00:00.000", "2030-02-15 08:30:00.250",
                             "2030-02-15 08:30:00.251", "2030-06-30 12:00:00.000", "2030-12-31 00:00:00.000"};
        if (H().Backend() == TBackend::Postgres)
            dates << "2030-02-15 08:30:00.250001";
        const QStringList outside = {"2029-12-31 23:59:59.999", "2030-12-31 00:00:00.001"};
        // Null counterparties most of all; values a double holds only to its last digit.
        const QVariant null(QMetaType(QMetaType::Double));
        const QVariantList terceros = {null,      null,    null,   -5.0,      0.0,       -0.0,
                                       0.1 + 0.2, 1.0 / 3, 1234.5, 1000001.0, 5000001.0, 9007199254740993.0,
                                       1e15};
        const QStringList tipos = {"N", "N", "P", "A", "A", "X"};

        std::mt19937 random(20300101);
        const auto below = [&random](int n) { return int(random() % quint32(n)); };
        // Numbers out of the key's order, the largest one included.
        QVector<qint64> numbers;
        for (qint64 n = -400; n < 0; ++n)
            numbers << n;
        for (qint64 n = 500000; n < 500400; ++n)
            numbers << n;
        numbers << std::numeric_limits<int32_t>::max();
        std::shuffle(numbers.begin(), numbers.end(), random);

        QSqlDatabase db = H().Db().Connection();
        TTransaction trx(db);
        for (const auto& [terc, nom] : {std::pair{-5.0, "Tercero negativo"}, std::pair{1234.5, "Tercero fraccionario"},
                                        std::pair{5000001.0, "Tercero | con barra"}})
            ExecOn(db, "INSERT INTO GN_TERCE (COD_TERC, NOM_TERC, APE_TERC) VALUES (?, ?, 'Apellido Ñandú')",
                   {terc, nom});
        qsizetype next = 0;
        const auto add = [&](int company, const QString& date) {
            const qint64 number = numbers[next++];
            const QString tipo = tipos[below(int(tipos.size()))];
            const bool both = below(9) == 0; // account type ERR
            ExecOn(db,
                   "INSERT INTO NM_NCMOV (RMT_MOVI, COD_EMPR, TIP_CONT, FEC_PROC, CCO_RELA, OBS_ERVA, COD_CUEN, "
                   "COD_CLAV, COD_TERC, VAL_TRAN, SUB_CUE1, SUB_CUE2) VALUES (?, ?, ?, ?, 'ADM01', ?, '510506', "
                   "'SUELDO', ?, ?, ?, ?)",
                   {number, company, tipo, date, QStringLiteral("Año %1 | línea\r\ncortada").arg(number),
                    terceros[below(int(terceros.size()))], below(2000000) / 100.0 - 5000,
                    both ? "4" : (below(4) == 0 ? "0" : "."), both ? "7" : "."});
        };
        for (const QString& date : dates)
            for (int i = 0, n = date.startsWith("2030-01-31") ? 160 : 5 + below(30); i < n; ++i)
                add(1, date);
        for (const QString& date : dates + outside)
            for (int i = 0; i < 6; ++i)
                add(2, date);
        for (const QString& date : outside)
            for (int i = 0; i < 6; ++i)
                add(1, date);
        trx.Commit();
    }
};
ZENTAR_BACKEND_SUITE(ShareRanges);

TEST_P(ShareRanges, FromEveryPositionTheKeyReadsWhatThePositionGives)
{
    const int total = CountMovements(H().Db(), Period());
    ASSERT_GT(total, 250);
    for (int first = 1; first <= total + 1; ++first) {
        for (const int count : {1, 13, total}) {
            SCOPED_TRACE(QStringLiteral("records %1, %2 of them").arg(first).arg(count).toStdString());
            const TRows expected = ByPosition(Period(), first, count);
            ASSERT_EQ(expected.size(), std::max(0, std::min(count, total - first + 1)));
            ASSERT_EQ(ByKey(Period(), first, count), expected);
        }
    }
    EXPECT_TRUE(ByKey(Period(), 0, 5).isEmpty());
    EXPECT_TRUE(ByKey(Period(), 1, 0).isEmpty());
    EXPECT_TRUE(ByKey(EmptyPeriod(), 1, 5).isEmpty());
}

// The shares of a run, all at once over gRPC, each with the range the process
// client gives it (the last one up to the total, here a little past it), then
// one share past the last record and one of an empty period.
TEST_P(ShareRanges, OneThreeSevenAndTwentySharesWriteTheFilesOfTheirPositions)
{
    const int total = CountMovements(H().Db(), Period());
    std::vector<std::unique_ptr<TTestClient>> workers;
    for (int i = 0; i < 20; ++i)
        workers.push_back(H().LoggedIn(TTransport::Grpc));
    const auto files = [&](int32_t session, const TReply& reply, int thread) {
        std::array<QByteArray, 3> written;
        const QStringList names = reply.Data.isEmpty() ? QStringList() : SplitNames(VarToStr(reply.Data[0]));
        for (const TFileKind& k : FileKinds()) {
            const QString name = InterfaceFileName(k, Period().FecInic, Period().FecFina, thread);
            QFile f(TSpoolFolder(H().SpoolDir(), session).FilePath(name));
            EXPECT_EQ(names.contains(name), f.exists()) << name.toStdString();
            if (f.open(QIODevice::ReadOnly))
                written[size_t(k.Number - 1)] = f.readAll();
        }
        return written;
    };

    std::array<QByteArray, 3> single;
    for (const int shares : {1, 3, 7, 20}) {
        SCOPED_TRACE(QStringLiteral("%1 shares").arg(shares).toStdString());
        auto host = H().LoggedIn();
        const int per = total / shares;
        std::vector<std::pair<int, int>> ranges;
        for (int i = 0; i < shares; ++i)
            ranges.emplace_back(i * per + 1, i == shares - 1 ? total + 5 : (i + 1) * per);
        std::vector<TReply> replies(static_cast<size_t>(shares));
        std::vector<std::thread> threads;
        for (int i = 0; i < shares; ++i)
            threads.emplace_back([&, i] {
                TComInitializer com;
                replies[size_t(i)] = workers[size_t(i)]->Generic(
                    "Procesar",
                    ProcesarInput(Period().FecInic, Period().FecFina, i + 1, host->SessionId(), ranges[size_t(i)].first,
                                  ranges[size_t(i)].second));
            });
        for (auto& t : threads)
            t.join();

        std::array<QByteArray, 3> joined;
        for (int i = 0; i < shares; ++i) {
            SCOPED_TRACE(QStringLiteral("share %1").arg(i + 1).toStdString());
            const auto [lo, hi] = ranges[size_t(i)];
            const int count = std::min(hi, total) - lo + 1;
            EXPECT_EQ(Marker(replies[size_t(i)].Data, "<%REGPROC%>"), QString::number(count))
                << replies[size_t(i)].Error.toStdString();
            const auto written = files(host->SessionId(), replies[size_t(i)], i + 1);
            const auto expected = ExpectedFiles(lo, count);
            for (size_t k = 0; k < 3; ++k) {
                EXPECT_EQ(written[k], expected[k]) << FileKinds()[k].Name.toStdString();
                joined[k] += written[k];
            }
        }
        if (shares == 1)
            single = joined;
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_FALSE(joined[k].isEmpty());
            EXPECT_EQ(joined[k], single[k]) << FileKinds()[k].Name.toStdString();
        }

        const TReply past = workers[0]->Generic(
            "Procesar",
            ProcesarInput(Period().FecInic, Period().FecFina, shares + 1, host->SessionId(), total + 1, total + 40));
        EXPECT_EQ(Marker(past.Data, "<%REGPROC%>"), "0") << past.Error.toStdString();
        EXPECT_EQ(files(host->SessionId(), past, shares + 1), (std::array<QByteArray, 3>{}));
    }

    auto host = H().LoggedIn();
    const TReply empty = workers[0]->Generic(
        "Procesar", ProcesarInput(EmptyPeriod().FecInic, EmptyPeriod().FecFina, 1, host->SessionId(), 1, 10));
    EXPECT_EQ(empty.Result, 0) << empty.Error.toStdString();
    EXPECT_EQ(Marker(empty.Data, "<%REGPROC%>"), "0");
    EXPECT_EQ(VarToStr(empty.Data[0]), "");
}

// Each statement a share runs walks the date index in its order: SQLite's
// plan names the index and no sort, and seeks the key's date where it has
// one. (PostgreSQL chooses by the tables' size; the benchmark looks there.)
TEST_P(ShareRanges, SqliteReadsEveryPartInTheIndexsOrder)
{
    if (GetParam() != TBackend::Sqlite)
        GTEST_SKIP() << "PostgreSQL's plans depend on the tables' size";
    const int total = CountMovements(H().Db(), Period());
    int seeks = 0;
    for (const int first : {1, 2, 100, 170, total / 2, total - 1, total}) {
        const auto key = MovementAt(H().Db(), Period(), first, total);
        ASSERT_TRUE(key);
        for (const TBoundStatement& s : MovementsFromKey(H().Db(), Period(), *key)) {
            QSqlQuery plan = ExecNamed(H().Db().ReaderConnection(), "EXPLAIN QUERY PLAN " + s.Sql,
                                       s.Binds + TSqlBinds{{":P_LIMIT", 10}});
            QStringList steps;
            while (plan.next())
                steps << plan.value(3).toString();
            const QString text = steps.join('\n');
            EXPECT_TRUE(text.contains("SEARCH NM_NCMOV USING INDEX NM_NCMOV_FECHA")) << text.toStdString();
            EXPECT_FALSE(text.contains("TEMP B-TREE")) << text.toStdString();
            if (s.Sql.contains(":P_KEY_FEC")) {
                EXPECT_TRUE(text.contains("FEC_PROC=?")) << text.toStdString();
                ++seeks;
            }
        }
    }
    EXPECT_GT(seeks, 0);
}

} // namespace
