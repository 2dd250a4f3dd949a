// PostgreSQL read through libpq against the same reads through Qt SQL: the
// movements' listing, the files "Procesar" writes, every kind of cell of a
// statement and its errors, byte for byte, over awkward values; a cursor
// left in the middle of its rows leaves its connection ready; memory stays
// bounded. The timestamp and placeholder rules are checked against Qt's own
// without a database.
#include "ServerHarness.h"

#include "MovementsQuery.h"
#include "Packet.h"
#include "PgCursor.h"
#include "SpoolFiles.h"
#include "VariantArrays.h"
#include "framework/SqlValues.h"
#include "platform/DBClient.h"

#include <QDateTime>
#include <QFile>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <regex>
#include <string>

using namespace zentar::appserver;
using namespace zentar::appserver::test;

namespace {

// ---------------------------------------------------------------- without a database

// What Qt's driver and QtToDateTime make of a timestamp's text.
TDateTime QtTimestamp(const QString& text)
{
    // A text without an offset is already local time to Qt; toLocalTime makes a difference only
    // for a text that carries one.
    return QtToDateTime(QVariant(QDateTime::fromString(text, Qt::ISODate).toLocalTime()));
}

// Compares the bytes of the two values, so 0.0 and -0.0 count as different where == would call
// them equal. The ASSERT leaves just this helper when a text is refused, and the caller's loop
// goes on to its next text.
void ExpectSameTimestamp(const QString& text)
{
    TDateTime ours = 0;
    ASSERT_TRUE(TryParsePgTimestamp(text.toStdString(), ours)) << text.toStdString();
    const TDateTime qt = QtTimestamp(text);
    EXPECT_EQ(std::memcmp(&ours, &qt, sizeof ours), 0) << text.toStdString() << ": " << ours << " against Qt's " << qt;
}

TEST(PgTimestamp, EveryFractionReadsAsQtReadsIt)
{
    // Every fraction of up to four digits, and a spread of five and six,
    // after a time that carries and one that does not.
    for (const char* base : {"2030-06-30 23:59:59", "2024-02-29 12:30:00", "1899-12-29 23:59:59"}) {
        SCOPED_TRACE(base);
        for (int digits = 1; digits <= 4; ++digits) {
            const int top = int(std::pow(10, digits));
            // The number is padded to the full count of digits, so 7 with three digits is written
            // .007. The four lengths make 10 + 100 + 1000 + 10000 = 11110 texts for each base.
            for (int f = 0; f < top; ++f)
                ExpectSameTimestamp(QStringLiteral("%1.%2").arg(base).arg(f, digits, 10, QLatin1Char('0')));
        }
        // Steps of 997 give 1004 values with changing last digits. Dividing by ten gives the
        // five-digit text: 997 is tried as .000997 and then as .00099.
        for (int f = 0; f < 1000000; f += 997) {
            ExpectSameTimestamp(QStringLiteral("%1.%2").arg(base).arg(f, 6, 10, QLatin1Char('0')));
            ExpectSameTimestamp(QStringLiteral("%1.%2").arg(base).arg(f / 10, 5, 10, QLatin1Char('0')));
        }
        // These fractions lie at or beside half a millisecond, or just below a whole second, where
        // rounding to milliseconds can go either way. After 23:59:59 a carry would run through to
        // the next day.
        for (const char* f : {"9995", "99949", "99950", "999499", "999500", "999999", "0005", "00049", "000500"})
            ExpectSameTimestamp(QStringLiteral("%1.%2").arg(base, f));
    }
}

TEST(PgTimestamp, DaysFromTheFirstYearToTheLastReadAsQtReadsThem)
{
    // 1899-12-30 is day 0 of a TDateTime, so the texts around it cross from negative to positive
    // values. 2024-03-10 02:30 and 2024-11-03 01:30 are times that clock changes in the United
    // States skip and repeat, and 2038-01-19 03:14:08 is one second more than a signed 32-bit
    // count from 1970 can hold.
    for (const char* text :
         {"0001-01-01 00:00:00", "0001-01-01 23:59:59.999", "1582-10-15 00:00:00", "1600-02-29 10:00:00",
          "1899-12-30 00:00:00", "1899-12-30 00:00:00.001", "1899-12-29 23:59:59.999999", "1899-12-29 00:00:00",
          "1970-01-01 00:00:00", "2000-02-29 06:07:08.9", "2024-03-10 02:30:00", "2024-11-03 01:30:00",
          "2038-01-19 03:14:08", "9999-12-31 23:59:59", "9999-12-31 23:59:59.999"})
        ExpectSameTimestamp(QString::fromLatin1(text));
    // Takes 271 years and the months 1, 6 and 11 of each, 813 dates in all. Day 28 exists in every
    // month, so no date has to be checked for validity.
    for (int y = 1; y <= 9999; y += 37)
        for (int m = 1; m <= 12; m += 5)
            ExpectSameTimestamp(
                QStringLiteral("%1-%2-28 13:14:15").arg(y, 4, 10, QLatin1Char('0')).arg(m, 2, 10, QLatin1Char('0')));
}

TEST(PgTimestamp, OtherFormsAreLeftToQt)
{
    TDateTime d = 0;
    // The parser has to answer false rather than make up a value. That goes for days that do not
    // exist, such as 2023-02-29, for hour 24 and for a dot without digits, as much as for BC
    // years, offsets and infinity.
    for (const char* text :
         {"0044-03-15 10:00:00 BC", "12345-01-01 00:00:00", "infinity", "-infinity", "2024-01-01 05:00:00+00",
          "2024-01-01", "2024-02-30 00:00:00", "2023-02-29 00:00:00", "2024-01-01T00:00:00", "2024-01-01 24:00:00",
          "2024-01-01 00:00:00.", "0000-01-01 00:00:00"})
        EXPECT_FALSE(TryParsePgTimestamp(text, d)) << text;
}

TEST(PgStatement, NamesBecomeNumberedParametersOutsideQuotesAsQtNumbersThem)
{
    const auto st = PgStatement(QStringLiteral("SELECT :A, ':B', \":C\", `:D`, x::int, :A||'it''s :E', :F_1 FROM t "
                                               "WHERE y = :B AND z::text = :ñ"));
    // The checks below read through st, so the test must stop here if no statement came back.
    ASSERT_TRUE(st);
    EXPECT_EQ(st->Sql,
              QByteArray("SELECT $1, ':B', \":C\", `:D`, x::int, $2||'it''s :E', $3 FROM t "
                         "WHERE y = $4 AND z::text = :ñ"));
    // A name gets a new number each time it occurs: :A stands twice outside quotes and becomes $1
    // and $2, so it is listed twice. The quoted ':B' is left alone and the later :B becomes $4.
    // The double colon of a cast starts no name, and neither does :ñ.
    EXPECT_EQ(st->Holders, QStringList({":A", ":A", ":F_1", ":B"}));
    // A question mark outside quotes gives no statement at all, since Qt would take it for a
    // positional placeholder; inside quotes it is plain text.
    EXPECT_FALSE(PgStatement(QStringLiteral("SELECT x FROM t WHERE j ? 'k'")));
    EXPECT_TRUE(PgStatement(QStringLiteral("SELECT '?' FROM t")));
}

// ---------------------------------------------------------------- on PostgreSQL

int64_t ResidentBytes()
{
    // Linux reports the resident size in kB, so a figure of 2048 becomes 2097152 bytes. stoll
    // skips the blanks before the number and stops at the unit. Without this file or its VmRSS
    // line the result is 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    return 0;
}

// Sets how TSqlCursor reads PostgreSQL until it goes.
class TReads {
public:
    explicit TReads(TPgReads reads) { SetPgReads(reads); }
    // Goes back to Libpq rather than to the setting found at the start, so an inner scope would
    // also end the setting of an outer one.
    ~TReads() { SetPgReads(TPgReads::Libpq); }
};

// The messages of a share's errors, without their time.
QStringList ErrorRows(const QString& xml)
{
    QStringList rows;
    // A share without errors may bring no packet, and ReadXML-style parsing needs some text, so an
    // empty one counts as no rows.
    if (xml.isEmpty())
        return rows;
    TClientDataSet errors;
    errors.SetXMLData(xml);
    for (errors.First(); !errors.Eof(); errors.Next()) {
        QStringList row;
        for (const char* field : {"Tipo", "Clave", "Mensaje", "Parametros", "Entorno", "Modulo"})
            row << errors.FieldByName(field)->AsString();
        rows << row.join('|');
    }
    return rows;
}

// One PostgreSQL harness serves the whole suite. The first test builds it and adds the awkward
// movements, the later ones read the same rows, and TearDownTestSuite drops it. Most checks
// compare a read through Qt SQL with one through libpq, so a test that changed the data for good
// would affect those after it.
class PgCursor : public ::testing::Test {
protected:
    static std::unique_ptr<TServerHarness>& Harness()
    {
        static std::unique_ptr<TServerHarness> h;
        return h;
    }
    // Destroys the harness while the program is still running normally, rather than leaving it to
    // the destruction of statics at exit.
    static void TearDownTestSuite() { Harness().reset(); }

    void SetUp() override
    {
        FormatSettings = TFormatSettings::Invariant();
        auto& h = Harness();
        // A skipped harness is kept too, so later tests do not build another. The movements go in
        // once, together with the harness, and are not inserted again for each test.
        if (!h) {
            h = std::make_unique<TServerHarness>(TBackend::Postgres);
            if (!h->Skipped())
                AddAwkwardMovements();
        }
        if (h->Skipped())
            GTEST_SKIP() << "ZENTAR_TEST_PG_HOST is not set";
    }
    void TearDown() override { SetPgReads(TPgReads::Libpq); }

    TServerHarness& H() const { return *Harness(); }
    QSqlDatabase Conn() const { return H().Db().Connection(); }

    // From and To match the earliest and latest of the added movements, 900001 at the start of
    // year 1 and 900007 at the last second of 9999, so a range between them leaves no date out.
    static TDateTime From() { return EncodeDate(1, 1, 1); }
    static TDateTime To() { return EncodeDate(9999, 12, 31) + EncodeTime(23, 59, 59, 0); }

    // Movements with every nullable column null, empty, all-space and
    // padded texts, non-ASCII text and quotes, amounts large, small,
    // negative, fractional and not numbers, dates at midnight, with
    // fractions of seconds and at both ends of the calendar.
    void AddAwkwardMovements() const
    {
        const QString head = QStringLiteral(
            "INSERT INTO NM_NCMOV (RMT_MOVI, COD_EMPR, TIP_CONT, FEC_PROC, CCO_RELA, OBS_ERVA, COD_CUEN, COD_CLAV, "
            "COD_TERC, VAL_TRAN, SUB_CUE1, SUB_CUE2) VALUES ");
        // Three of these rows are there to raise errors in a share: 900009 has both sub-accounts,
        // 900010 has the kind X and 900011 a blank kind.
        const QStringList rows = {
            "(900001, 1, 'N', '0001-01-01 00:00:00', NULL, NULL, NULL, NULL, NULL, NULL, '.', '.')",
            "(900002, 1, 'N', '2030-06-30 00:00:00', '', '', '', '', 0, 0, '.', '.')",
            "(900003, 1, 'P', '2030-06-30 12:00:00.123', '   ', '   ', '  ', '   ', '-0', '-0', '.', '.')",
            "(900004, 1, 'A', '2030-06-30 12:00:00.123456', 'CC ', 'trailing   ', '510506 ', 'CLAVE  ', 1e15, 1e300, "
            "'.', '.')",
            "(900005, 1, 'N', '2030-06-30 23:59:59.9996', 'ñÑ', 'Año: é € 😀 “comillas” ✓', 'é', '€', 123456789012, "
            "-1e-300, '.', '.')",
            "(900006, 1, 'P', '1600-02-29 10:00:00', 'O''Brien', 'he said \"hi\" \\ backslash ''x''', 'a\"b', '''', "
            "5e-324, 0.1, '.', '.')",
            "(900007, 1, 'A', '9999-12-31 23:59:59', 'x', repeat('ñ', 250), repeat('z', 30), repeat('9', 15), "
            "-987654321.99, 123456789.125, '.', '.')",
            "(900008, 1, 'N', '2030-07-01 00:00:00.0005', 'a', 'NaN', 'c', 'd', 'NaN', 'Infinity', '.', '.')",
            "(900009, 1, 'P', '2030-07-01 00:00:00.00049', 'a', 'both sub-accounts', 'c', 'd', '-Infinity', 1e-5, "
            "'4', '7')",
            "(900010, 1, 'X', '2030-07-01 00:00:00.5', 'a', 'unknown kind', 'c', 'd', 1, 2, '.', '.')",
            "(900011, 1, ' ', '2030-07-01 00:00:00.999999', 'a', 'blank kind', 'c', 'd', 1, 2, '.', '.')",
            "(900012, 1, 'N', '2030-07-01 10:00:00', 'a', 'sub-account', 'c', 'd', 1, 0.005, '0', '5')",
            "(900013, 1, 'A', '2030-07-01 10:00:00', 'a', 'padded sub-account', 'c', 'd', 1, 0.015, 'abc ', '.')",
            "(900014, 1, 'P', '2030-07-01 10:00:00', 'a', 'rounding', 'c', 'd', 1000001.5, 2.675, '.', '.')",
            "(900015, 1, 'N', '2030-07-01 10:00:00', 'a', 'tiny negative', 'c', 'd', -5, -0.004, '.', '.')",
            "(900016, 1, 'A', '2030-07-01 10:00:00', 'a', 'tiny', 'c', 'd', 1e20, 1e-7, '.', '.')",
            "(900017, 1, 'N', '1899-12-29 23:59:59.999', 'a', 'before day 0', 'c', 'd', 2, -1e15, '.', '.')",
            "(900018, 1, 'P', '1899-12-30 00:00:00', 'a', 'day 0', 'c', 'd', 3, 1e16, '.', '.')",
            "(900019, 1, 'A', '2030-07-01 10:00:00', E'tab\\there', E'line\\nbreak', 'c', 'd', 4, "
            "1.7976931348623157e308, "
            "'.', '.')",
            "(900020, 1, 'N', '2030-07-01 10:00:00', 'a', 'other company', 'c', 'd', 4, 1, '.', '.')",
        };
        H().Db().Exec(head + rows.join(','));
        // This movement now belongs to company 2, so it must be missing from what company 1 gets;
        // the counts in the tests filter on COD_EMPR = 1 for the same reason.
        H().Db().Exec("UPDATE NM_NCMOV SET COD_EMPR = 2 WHERE RMT_MOVI = 900020");
        // The codes repeat those of movements above, such as 1e15 in 900004 and 1000001.5 in
        // 900014, so these awkward names have movements that refer to them. A code that is already
        // in the table keeps its row.
        H().Db().Exec(
            "INSERT INTO GN_TERCE (COD_TERC, NOM_TERC, APE_TERC, DIG_VERI, TIP_TERC) VALUES "
            "(1e15, NULL, '', NULL, NULL), (123456789012, 'ÑOÑO 😀', 'O''Neil  ', 7, 'N '), (-5, '   ', NULL, -1, ''), "
            "(1e20, 'Big', 'Number', 32767, 'XX'), (0, 'Zero', 'Cero', 0, 'J'), (1000001.5, 'Half', 'Medio', 1, 'N') "
            "ON CONFLICT (COD_TERC) DO NOTHING");
    }

    QString Listing(const QString& provider, TPgReads reads)
    {
        // Chosen before the client logs in and kept until Records has returned, so the whole
        // request runs with the same reader.
        const TReads scope(reads);
        auto client = H().LoggedIn();
        return client->Records(provider,
                               {{"P_FEC_INIC", Variant::FromDate(From())}, {"P_FEC_FINA", Variant::FromDate(To())}});
    }

    struct TRun {
        int Result = 0;
        QString Error;
        QString Processed;
        QStringList Errors;
        QStringList Names;
        // Holds the contents in the order of Names, so Files[i] belongs to Names[i].
        QList<QByteArray> Files;
    };
    TRun Procesar(TPgReads reads, int lo, int hi)
    {
        const TReads scope(reads);
        // The worker runs the share but passes the session number of the host. The files are then
        // looked for in the spool folder of the host's session, not of the worker's.
        auto host = H().LoggedIn();
        auto worker = H().LoggedIn();
        const TReply r = worker->Generic("Procesar", ProcesarInput(From(), To(), 1, host->SessionId(), lo, hi));
        TRun run;
        run.Result = r.Result;
        run.Error = r.Error;
        // A reply without the marker gives "?", which can never equal a record count.
        run.Processed = Marker(r.Data, "<%REGPROC%>").value_or("?");
        run.Errors = ErrorRows(Marker(r.Data, "<%XMLERRORS%>").value_or(QString()));
        run.Names = r.Data.isEmpty() ? QStringList() : SplitNames(VarToStr(r.Data[0]));
        const TSpoolFolder spool(H().SpoolDir(), host->SessionId());
        for (const QString& name : run.Names) {
            QFile f(spool.FilePath(name));
            EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
            run.Files << f.readAll();
        }
        return run;
    }

    // Returns a fixed text when nothing is raised, so a run that succeeds never compares equal to
    // one that fails. Exceptions of other types pass through to the test.
    static std::string Message(const std::function<void()>& f)
    {
        try {
            f();
        } catch (const Exception& e) {
            return e.Message().toStdString();
        }
        return "(no error)";
    }
};

TEST_F(PgCursor, TheListingPacketIsTheSameByteForByte)
{
    {
        // Shows that one side of the comparison below really is libpq; two reads through Qt would
        // match and prove nothing. The block ends the cursor before the listings run.
        TSqlCursor direct(Conn(), MovementsStatement(), MovementBinds({From(), To(), 1}));
        EXPECT_TRUE(direct.Direct()) << "the provider's statement and values go through libpq";
    }
    const QString qt = Listing("DtsPNmIcCrv", TPgReads::QtSql);
    const QString libpq = Listing("DtsPNmIcCrv", TPgReads::Libpq);
    EXPECT_EQ(libpq, qt);
    TClientDataSet packet;
    packet.SetXMLData(libpq);
    // Two equal packets could both lack rows, so the number of records is checked against the
    // table as well.
    EXPECT_EQ(packet.RecordCount(), H().ScalarInt("SELECT COUNT(*) FROM NM_NCMOV WHERE COD_EMPR = 1"));
    // The emoji may appear as itself or as the numeric reference for its code point, 128512; both
    // are the same character in XML.
    EXPECT_TRUE(libpq.contains(QStringLiteral("&#128512;")) || libpq.contains(QStringLiteral("😀")))
        << "the emoji reached the packet";

    EXPECT_EQ(Listing("DtsPAgrupado", TPgReads::Libpq), Listing("DtsPAgrupado", TPgReads::QtSql));
}

TEST_F(PgCursor, TheFilesProcesarWritesAreTheSameByteForByte)
{
    const int total = H().ScalarInt("SELECT COUNT(*) FROM NM_NCMOV WHERE COD_EMPR = 1");
    // The first range takes every record of company 1. The second starts and stops inside it, as
    // the added rows alone give that company 19 movements.
    for (const auto& [lo, hi] : {std::pair{1, total}, std::pair{3, 17}}) {
        SCOPED_TRACE(QStringLiteral("records %1 to %2").arg(lo).arg(hi).toStdString());
        const TRun qt = Procesar(TPgReads::QtSql, lo, hi);
        const TRun libpq = Procesar(TPgReads::Libpq, lo, hi);
        EXPECT_EQ(libpq.Result, qt.Result);
        EXPECT_EQ(libpq.Error, qt.Error);
        EXPECT_EQ(libpq.Processed, qt.Processed);
        // Both ends belong to the range, so 3 to 17 must report 17 - 3 + 1 = 15 records.
        EXPECT_EQ(libpq.Processed, QString::number(hi - lo + 1));
        EXPECT_EQ(libpq.Errors, qt.Errors);
        EXPECT_EQ(libpq.Names, qt.Names);
        ASSERT_EQ(libpq.Files.size(), qt.Files.size());
        // The loop and the checks after it index the files by number, so the test stops here
        // unless there are exactly three.
        ASSERT_EQ(libpq.Files.size(), 3);
        for (int i = 0; i < libpq.Files.size(); ++i)
            EXPECT_TRUE(libpq.Files[i] == qt.Files[i]) << libpq.Names[i].toStdString();
    }
    const TRun all = Procesar(TPgReads::Libpq, 1, total);
    EXPECT_GE(all.Errors.size(), 3) << "both sub-accounts, an unknown and a blank kind";
    // This text belongs to movement 900006. Finding it in one of the three files shows that the
    // added rows were written, which equal files alone would not.
    EXPECT_TRUE(all.Files[0].contains("he said") || all.Files[1].contains("he said")
                || all.Files[2].contains("he said"));
}

// Every cell as each reader gives it: the variant, the text, the number, the
// date, and the packet built from the direct cells.
struct TReadOut {
    QStringList Cells;
    // Holds "raised: " and the message when the packet could not be built, so failures are
    // compared too.
    QString Packet;
};

// Writes a value so that two equal texts mean the same type, the same null state and the same
// contents. Comparing the variants directly could let a conversion hide a difference in type.
QString Describe(const QVariant& v)
{
    QString s = QStringLiteral("%1/%2/%3").arg(QString::fromLatin1(v.typeName())).arg(v.isNull()).arg(v.isValid());
    switch (v.metaType().id()) {
    // Hexadecimal floating point shows a finite number exactly, so neighbouring doubles and the
    // sign of zero stay visible where a rounded decimal would hide them.
    case QMetaType::Double: s += QString::asprintf("/%a", v.toDouble()); break;
    case QMetaType::QDateTime: {
        const QDateTime d = v.toDateTime();
        // The time specification is part of the text, so the same clock time in UTC and in local
        // time counts as different.
        s += QStringLiteral("/%1 %2 %3")
                 .arg(d.date().toString(Qt::ISODate), d.time().toString("HH:mm:ss.zzz"))
                 .arg(d.timeSpec());
        break;
    }
    case QMetaType::QByteArray: s += QStringLiteral("/") + QString::fromLatin1(v.toByteArray().toHex()); break;
    default: s += QStringLiteral("/") + v.toString();
    }
    return s;
}

// Reads the statement twice, as a cursor runs through its rows once: first for the cells, then
// with a new cursor for the packet. An error in the first pass goes up to the caller, while one in
// the second is kept as text in Packet.
TReadOut ReadAll(const QSqlDatabase& conn, const QString& sql, const TSqlBinds& binds,
                 const QVector<TPacketField>& fields)
{
    TReadOut out;
    {
        TSqlCursor rows(conn, sql, binds);
        while (rows.Next()) {
            QStringList cells;
            for (int c = 0; c < fields.size(); ++c) {
                const double number = rows.Number(c);
                const TDateTime date = rows.Date(c);
                const QVariant value = rows.Value(c);
                // A view owns no bytes, so the text is copied into the cell before the cursor
                // moves to the next row.
                const std::string_view text = rows.Text(c);
                // A null's text is empty (Qt SQL's reader says "0" or
                // "false" for a null of a number or a truth value).
                if (value.isNull()) {
                    EXPECT_TRUE(text.empty() || PgReads() == TPgReads::QtSql);
                }
                // The text of a null is left out on both sides because the readers differ there;
                // the check above still holds the libpq reader to an empty one.
                cells << Describe(value) + QStringLiteral(" | ")
                        + (value.isNull() ? QString() : QString::fromUtf8(text.data(), qsizetype(text.size())))
                        + QString::asprintf(" | %a | %a", number, date);
            }
            out.Cells << cells.join(QStringLiteral(" || "));
        }
    }
    try {
        TSqlCursor rows(conn, sql, binds);
        TPacketBuilder packet(fields);
        packet.AddRows(rows);
        out.Packet = packet.Xml();
    } catch (const Exception& e) {
        out.Packet = QStringLiteral("raised: ") + e.Message();
    }
    return out;
}

TEST_F(PgCursor, EveryKindOfCellReadsAsQtReadsIt)
{
    // One column per type Qt's driver reads in its own way, a row of nulls,
    // and the values at their edges.
    const QString sql = QStringLiteral(
        "SELECT c0::bool, c1::int2, c2::int4, c3::int8, c4::numeric, c5::float4, c6::float8, c7::date, c8::time, "
        "c9::timestamp, c10::timestamptz, c11::bytea, c12::char(5), c13::varchar, c14::text, c15::oid, "
        "c16::interval, c17::uuid, c18::timetz, c19::xid, c20::timestamp AS c20 FROM (VALUES "
        "(true, 1, -2147483648, 9223372036854775807, '123456789012345678901234567890.123', '0.1', '-0', "
        "'2024-01-31', '23:59:59.9996', '2024-03-10 02:30:00', '2024-01-01 10:00:00+05', '\\x00ff27', 'ab', "
        "'ñé€😀', E'tab\\there', '12', '1 day 02:03:04', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '10:00:00+02', "
        "'5', '2030-06-30 23:59:59.9996'), "
        "(NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
        "NULL, NULL, NULL, NULL), "
        "(false, -32768, 0, -9223372036854775808, '1e400', 'Infinity', '5e-324', '0001-01-01', '00:00:00', "
        "'0001-01-01 00:00:00', '0001-01-01 00:00:00+00', '', '', '   ', '', '4294967295', '-1 year', "
        "'00000000-0000-0000-0000-000000000000', '00:00:00+00', '0', '9999-12-31 23:59:59.999999'), "
        "(true, 32767, 2147483647, -1, '1e-400', 'NaN', '-Infinity', '9999-12-31', '24:00:00', "
        "'9999-12-31 23:59:59.999999', 'infinity', '\\x', ' x ', 'trailing  ', ' ', '0', '0', "
        "'ffffffff-ffff-ffff-ffff-ffffffffffff', '23:59:59.999999-12', '4294967295', '2030-07-01 00:00:00.0005'), "
        "(false, 0, 42, 0, 'NaN', '3.4028235e38', '1e308', '0044-03-15 BC', '12:00', '0044-03-15 10:00:00 BC', "
        "'-infinity', '\\x27', 'ñ', '''\"', 'it''s', '1', '1 mon', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', "
        "'12:00+05:30', '1', '12345-01-01 00:00:00'), "
        "(true, 7, 7, 7, 'Infinity', '-1.5e-45', '-1e-310', '2024-02-29', '12:34:56.789', "
        "'2024-02-29 12:34:56.123456', '2024-02-29 12:34:56.5-03', '\\x5c', 'abcde', '0.5', '1e3', '7', '7 days', "
        "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '12:34:56', '7', 'infinity'), "
        "(false, 8, 8, 8, '-Infinity', '1e-45', '0.30000000000000004', '1970-01-01', '00:00:00.0005', "
        "'1899-12-29 23:59:59.999', '1899-12-30 00:00:00+00', '\\x00', 'x', '2024-01-31 00:00:00', "
        "'2024-01-31', '8', '-00:00:01', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '00:00:00-00', '8', "
        "'1899-12-30 00:00:00'), "
        "(false, 9, 9, 9, '-0.000', '-0', '2.675', '1899-12-30', '11:59:59.9995', '2030-06-30 00:00:00', "
        "'2030-06-30 00:00:00+00', '\\xdeadbeef', 'é', '', '1e400', '9', '0', "
        "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '01:00:00+01', '9', '1600-02-29 10:00:00')"
        ") AS v(c0, c1, c2, c3, c4, c5, c6, c7, c8, c9, c10, c11, c12, c13, c14, c15, c16, c17, c18, c19, c20) "
        "WHERE :P_TEXT::text IS NOT NULL OR :P_INT::int4 = 1 OR :P_NULL::text IS NULL");
    // The first condition is already true, so all eight rows come back. The three parameters are
    // there to send a text, an integer and a null along with the statement.
    const TSqlBinds binds{{":P_TEXT", QStringLiteral("x")}, {":P_INT", 1}, {":P_NULL", QString()}};
    // Every column once as text, once as a number, once as a date, once as
    // its own kind.
    const QVector<TFieldType> kinds = {ftString, ftFloat,    ftDateTime, ftLargeint, ftInteger,   ftBoolean,
                                       ftBlob,   ftSmallint, ftDate,     ftMemo,     ftFixedChar, ftWideString};
    for (const TFieldType kind : kinds) {
        SCOPED_TRACE(int(kind));
        // All 21 columns are read as the same kind. Where a cell cannot become that kind, Packet
        // holds the error's text, and both readers then have to fail with the same words.
        QVector<TPacketField> fields;
        for (int c = 0; c <= 20; ++c)
            fields.push_back({QStringLiteral("c%1").arg(c), kind, 0});
        TReadOut qt, libpq;
        {
            // The scope ends with this block, so the read after it goes through libpq again.
            const TReads scope(TPgReads::QtSql);
            qt = ReadAll(Conn(), sql, binds, fields);
        }
        libpq = ReadAll(Conn(), sql, binds, fields);
        // The number of rows is fixed first, since two empty results would also be equal.
        ASSERT_EQ(libpq.Cells.size(), 8);
        ASSERT_EQ(libpq.Cells.size(), qt.Cells.size());
        for (int r = 0; r < qt.Cells.size(); ++r)
            EXPECT_EQ(libpq.Cells[r].toStdString(), qt.Cells[r].toStdString()) << "row " << r;
        EXPECT_EQ(libpq.Packet.toStdString(), qt.Packet.toStdString());
    }
}

TEST_F(PgCursor, PlaceholdersBindAsQtBindsThem)
{
    const QString sql = QStringLiteral(
        "SELECT :P_A::text AS a, ':P_A' AS b, :P_A::text || 'x' AS c, :P_C::int8 + 1 AS d, :P_NONE::int AS e, "
        "':P_D'::text AS f, :P_E::text IS NULL AS g, :P_F::text AS h, length(:P_G::text) AS i, :P_H::smallint AS j, "
        ":P_I::float8 AS k, :P_J::timestamp AS l");
    // The values do not match the statement one to one: :P_NONE has no value here, :P_UNUSED has
    // no place in the statement, and :P_D stands there just inside quotes. :P_E is a null text and
    // :P_F an empty one, which must stay distinct.
    const TSqlBinds binds{{":P_A", QStringLiteral("it's \"q\" \\ ñ 😀")},
                          {":P_C", qlonglong(-9223372036854775807LL)},
                          {":P_D", QStringLiteral("dollar")},
                          {":P_E", QString()},
                          {":P_F", QStringLiteral("")},
                          {":P_G", QStringLiteral("   ")},
                          {":P_H", -32768},
                          {":P_I", 7u},
                          {":P_J", QStringLiteral("2024-01-31 00:00:00.000")},
                          {":P_UNUSED", 3}};
    QVector<TPacketField> fields;
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"})
        fields.push_back({name, ftString, 0});
    TReadOut qt;
    {
        const TReads scope(TPgReads::QtSql);
        qt = ReadAll(Conn(), sql, binds, fields);
    }
    const TReadOut libpq = ReadAll(Conn(), sql, binds, fields);
    ASSERT_EQ(libpq.Cells.size(), 1);
    EXPECT_EQ(libpq.Cells, qt.Cells);
    EXPECT_EQ(libpq.Packet, qt.Packet);
    // Equal cells could both be damaged. This checks that quotes, backslash and emoji arrived
    // intact in column c, where an x is added to the value.
    EXPECT_TRUE(libpq.Cells[0].contains(QStringLiteral("it's \"q\" \\ ñ 😀x")));
}

TEST_F(PgCursor, NumbersBindAsQtBindsThemWhereverTheyGo)
{
    // Qt writes a double as a constant that PostgreSQL converts to the
    // parameter's type: read in full as a float8 or a numeric, rounded as an
    // integer, and without its negative zero.
    const QString sql = QStringLiteral(
        "SELECT :P_D::float8 AS d, :P_D::numeric AS n, :P_D::float4 AS f, x.c * :P_D::float8 AS m, "
        "COD_TERC FROM (SELECT 1::float8 AS c) x LEFT JOIN GN_TERCE ON COD_TERC >= :P_D AND COD_TERC < :P_D + 1");
    // Most of the larger values do not fit these types, and neither do infinity and NaN, so this
    // statement also compares the errors of a failed conversion.
    const QString rounded = QStringLiteral("SELECT :P_D::int4 AS i, :P_D::int8 AS l, :P_D::int2 AS s");
    const QString asText = QStringLiteral("SELECT :P_D::text AS t, length(:P_D::text) AS n");
    QVector<TPacketField> fields;
    for (const char* name : {"a", "b", "c", "d", "e"})
        fields.push_back({name, ftString, 0});
    // The value 2.5 tells conversions apart: PostgreSQL rounds a numeric 2.5 to 3 but a float8 2.5
    // to 2. The others cover both zeros, the smallest and largest doubles, and the values that are
    // not finite.
    for (const double d :
         {0.1, -0.0, 0.0, 2.5, -2.5, 1000001.5, 1e15, 1e20, -1e-300, 5e-324, 1.7976931348623157e308, 123456789012.0,
          std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(QString::asprintf("%a", d).toStdString());
        const TSqlBinds binds{{":P_D", d}};
        // The number beside each statement is its count of columns. It cuts the field list to that
        // length, because ReadAll reads one column per field.
        for (const auto& [statement, columns] : {std::pair{sql, 5}, std::pair{rounded, 3}, std::pair{asText, 2}}) {
            SCOPED_TRACE(statement.toStdString());
            TReadOut qt;
            std::string qtError, libpqError;
            {
                const TReads scope(TPgReads::QtSql);
                // If the first pass of ReadAll raises, nothing is assigned and qt keeps its empty
                // cells and packet. The messages then carry the comparison.
                qtError = Message([&] { qt = ReadAll(Conn(), statement, binds, fields.mid(0, columns)); });
            }
            TReadOut libpq;
            libpqError = Message([&] { libpq = ReadAll(Conn(), statement, binds, fields.mid(0, columns)); });
            // Qt names each statement it prepares with a number of its own.
            const std::regex id("qpsqlpstmt_[0-9a-f]+");
            EXPECT_EQ(std::regex_replace(libpqError, id, "qpsqlpstmt"), std::regex_replace(qtError, id, "qpsqlpstmt"));
            EXPECT_EQ(libpq.Cells, qt.Cells);
            EXPECT_EQ(libpq.Packet, qt.Packet);
            if (qtError == "(no error)" && std::isfinite(d)) {
                // A finite number has to go through libpq in the first two statements. The third
                // must not, because there the written form of the number is itself the result.
                EXPECT_EQ(TSqlCursor(Conn(), statement, binds).Direct(), statement != asText)
                    << "Qt's constant would become its own text";
            }
        }
    }
}

TEST_F(PgCursor, ErrorsReadAsQtGivesThem)
{
    const QString sql[] = {
        // Raised on the first row, and after two rows.
        QStringLiteral("SELECT 1 / (x - :P_AT) FROM generate_series(1, 5) x"),
        QStringLiteral("SELECT 1 / (x - 3) FROM generate_series(1, 5) x WHERE x > :P_AT"),
    };
    for (const QString& s : sql) {
        SCOPED_TRACE(s.toStdString());
        // With 1 bound, the first statement divides by zero at x = 1. The second starts at x = 2,
        // gives 1 / -1 = -1, and fails at x = 3.
        const TSqlBinds binds{{":P_AT", 1}};
        const auto read = [&] {
            TSqlCursor rows(Conn(), s, binds);
            while (rows.Next())
                rows.Number(0);
        };
        std::string qt, libpq;
        {
            const TReads scope(TPgReads::QtSql);
            qt = Message(read);
        }
        libpq = Message(read);
        EXPECT_EQ(libpq, qt);
        // 22012 is the SQLSTATE for a division by zero. Looking for it rules out that both runs
        // ended without an error.
        EXPECT_NE(libpq.find("22012"), std::string::npos) << libpq;
        EXPECT_EQ(QSqlQuery(ExecNamed(Conn(), "SELECT 42", {})).next(), true) << "the connection still works";
    }

    // A statement that cannot be prepared: the same words but for the
    // statement PostgreSQL quotes back (Qt sends it inside a PREPARE).
    const auto unknown = [&] { TSqlCursor rows(Conn(), "SELECT nope FROM NM_NCMOV WHERE COD_EMPR = :P", {{":P", 1}}); };
    std::string qt;
    {
        const TReads scope(TPgReads::QtSql);
        qt = Message(unknown);
    }
    const std::string libpq = Message(unknown);
    const auto firstLine = [](const std::string& m) { return m.substr(0, m.find('\n')); };
    // Without a line break rfind returns npos, and adding 1 wraps it to 0, so the whole message
    // comes back, just as firstLine gives it.
    const auto lastLine = [](const std::string& m) { return m.substr(m.rfind('\n') + 1); };
    EXPECT_EQ(firstLine(libpq), firstLine(qt));
    EXPECT_EQ(firstLine(libpq), "Error de base de datos: ERROR:  column \"nope\" does not exist");
    EXPECT_EQ(lastLine(libpq), lastLine(qt));
    // The 14 characters are the SQLSTATE for an unknown column and the name of Qt's driver, which
    // the libpq reader has to add in the same form.
    EXPECT_EQ(lastLine(libpq).substr(0, 14), "(42703) QPSQL:");
    EXPECT_EQ(H().ScalarInt("SELECT 7"), 7);
}

TEST_F(PgCursor, ACursorLeftMidResultLeavesItsConnectionReady)
{
    // Rows that stream: :P_N thousands of them.
    const QString many = QStringLiteral("SELECT a.x * 1000 + b.x - 1000, repeat('y', 100) FROM "
                                        "generate_series(1, :P_N) a(x), generate_series(1, 1000) b(x)");
    const QSqlDatabase conn = Conn();
    {
        // 5000 times 1000 makes five million rows, so the cursor is destroyed with nearly all of
        // its result unread.
        TSqlCursor rows(conn, many, {{":P_N", 5000}});
        ASSERT_TRUE(rows.Direct());
        for (int i = 1; i <= 3; ++i) {
            ASSERT_TRUE(rows.Next());
            // The smallest value is 1 * 1000 + 1 - 1000 = 1. The statement sets no order, so a
            // lower bound is checked instead of an exact number.
            EXPECT_GE(rows.Integer(0), 1);
            EXPECT_EQ(rows.RawText(1), std::string(100, 'y'));
        }
    }
    // The next statement on it reads its own rows, not the ones left.
    {
        TSqlCursor rows(conn, QStringLiteral("SELECT :P_V::int4 * 2"), {{":P_V", 21}});
        ASSERT_TRUE(rows.Next());
        EXPECT_EQ(rows.Integer(0), 42);
        EXPECT_FALSE(rows.Next());
    }
    QSqlQuery q = ExecNamed(conn, "SELECT COUNT(*) FROM NM_NCMOV WHERE COD_EMPR = :P", {{":P", 1}});
    ASSERT_TRUE(q.next());
    EXPECT_GT(q.value(0).toInt(), 0);
    // q lives on to the end of the test, so its result is released here, before new cursors use
    // the connection.
    q.finish();

    // Left by an exception.
    EXPECT_EQ(Message([&] {
                  TSqlCursor rows(conn, many, {{":P_N", 5000}});
                  rows.Next();
                  // The cursor is destroyed while the stack unwinds. Its destructor must not let
                  // an exception out, as that would end the program instead of delivering "stop".
                  throw Exception("stop");
              }),
              "stop");
    EXPECT_EQ(H().ScalarInt("SELECT 8"), 8);

    // Inside a transaction the rows are read to the end, not cancelled: the
    // transaction goes on.
    {
        TTransaction trx(conn);
        {
            // Twenty thousand rows are few enough to be read to the end. A cancelled statement
            // would leave the transaction failed, and PostgreSQL would then refuse the UPDATE
            // below.
            TSqlCursor rows(conn, many, {{":P_N", 20}});
            ASSERT_TRUE(rows.Next());
        }
        // Sets the column to its own value, so the transaction does real work but the rows the
        // other tests read keep their contents.
        ExecOn(conn, "UPDATE NM_NCMOV SET OBS_ERVA = OBS_ERVA WHERE RMT_MOVI = ?", {900001});
        trx.Commit();
    }

    // A statement another reader runs on the same connection takes the
    // cursor's rows away: the cursor says so instead of ending quietly.
    TSqlCursor rows(conn, many, {{":P_N", 100}});
    ASSERT_TRUE(rows.Direct());
    ASSERT_TRUE(rows.Next());
    QSqlQuery other = ExecNamed(conn, "SELECT 1", {});
    other.finish();
    int64_t last = 0;
    // Rows that had already reached the client may still be read, so the loop can go on for a
    // while. What counts is that it ends in an error, and not as though the result were complete.
    EXPECT_NE(Message([&] {
                  while (rows.Next())
                      last = rows.Integer(0);
              }),
              "(no error)")
        << "read up to " << last;
}

TEST_F(PgCursor, MemoryStaysBoundedOverALargeResult)
{
    // About 300 MB of rows, read one by one.
    const int64_t before = ResidentBytes();
    int64_t peak = before;
    int64_t count = 0;
    TSqlCursor rows(Conn(), QStringLiteral("SELECT x, repeat('z', 1000) FROM generate_series(1, :P_N) x"),
                    {{":P_N", 300000}});
    while (rows.Next()) {
        // Samples the memory every 10000 rows, 30 times in all, because reading the process status
        // for each row would slow the loop down.
        if (++count % 10000 == 0)
            peak = std::max(peak, ResidentBytes());
        ASSERT_EQ(rows.RawText(1).size(), 1000u);
    }
    EXPECT_EQ(count, 300000);
    // The limit is 64 MiB, or 67108864 bytes. The texts alone come to 300000 times 1000 bytes,
    // more than four times that, so holding the whole result in memory would go over it.
    EXPECT_LT(peak - before, int64_t(64) << 20) << "resident grew by " << (peak - before) / 1024 << " KiB";
}

} // namespace
