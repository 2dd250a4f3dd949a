// Packets built straight from SQLite statements against the same packets
// built through Qt SQL's variants: byte for byte, and the same errors.
#include "Database.h"
#include "Packet.h"
#include "SqlCursor.h"
#include "support/RaisedText.h"

#include <QSqlDatabase>
#include <QTemporaryDir>

#include <functional>
#include <iterator>

#include <gtest/gtest.h>

using namespace zentar::appserver;

namespace {

// Runs the same statement twice on a temporary SQLite file, once through TSqlCursor and AddRows
// and once through a QSqlQuery and AddQueryRows, and compares the packets or the error texts.
// SetUp opens the database under a connection name that Db() looks up on each call, so Exec,
// Direct and ThroughQt work on the same data. Direct also checks that the cursor took its direct
// path, because otherwise the comparison could set Qt against itself. Each test creates its own
// table T before it reads.
class PacketFromSqlite : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // folder or database that could not be opened.
        ASSERT_TRUE(FDir.isValid());
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FName);
        db.setDatabaseName(FDir.filePath(QStringLiteral("packet.db")));
        ASSERT_TRUE(db.open());
    }
    void TearDown() override
    {
        // Qt wants no handle to a connection alive when it is removed. This one is a temporary,
        // gone by the end of the statement, which is why no member keeps a QSqlDatabase.
        QSqlDatabase::database(FName).close();
        QSqlDatabase::removeDatabase(FName);
    }
    QSqlDatabase Db() const { return QSqlDatabase::database(FName); }
    void Exec(const QString& sql) const { ExecOn(Db(), sql); }

    QString Direct(const QVector<TPacketField>& fields, const QString& sql, const TSqlBinds& binds = {}) const
    {
        TPacketBuilder packet(fields);
        TSqlCursor rows(Db(), sql, binds);
        EXPECT_TRUE(rows.Direct());
        packet.AddRows(rows);
        return packet.Xml();
    }
    QString ThroughQt(const QVector<TPacketField>& fields, const QString& sql, const TSqlBinds& binds = {}) const
    {
        TPacketBuilder packet(fields);
        QSqlQuery q = ExecNamed(Db(), sql, binds);
        packet.AddQueryRows(q);
        return packet.Xml();
    }

private:
    // Deletes the folder in its destructor, which runs after TearDown, when the database file is
    // already closed.
    QTemporaryDir FDir;
    QString FName = QStringLiteral("packet-test");
};

TEST_F(PacketFromSqlite, AwkwardValuesGiveTheSamePacketAsThroughQtSql)
{
    // SQLite converts by the declared type: 12 in NUM becomes a real, '20240229' in FEC becomes an
    // integer, and 'siete' in INTG stays text because it is no number. RAW has no type and keeps
    // each value as it was written.
    Exec("CREATE TABLE T (N INTEGER, TXT VARCHAR(40), NUM DOUBLE PRECISION, INTG INTEGER, FEC TIMESTAMP, RAW)");
    // The number at the start of a row is its N, used below to pick single rows. The casts make
    // text out of raw bytes, which allows malformed UTF-8 and embedded zero bytes that a quoted
    // literal would not give.
    const char* rows[] = {
        "1, NULL, NULL, NULL, NULL, NULL",
        "2, 'PEÑA', 12, 7, '2024-02-29 13:45:10.123', 'x'",
        "3, '€', 0.1, -9223372036854775808, '2024-02-29', 1.5",
        "4, '', -0.0, 0, '2024-02-29T08:00:00Z', ''",
        "5, 'a𝄞b ñ', 1e300, 32768, ' 2024-02-29 00:00:00', -7",
        "6, CAST(x'41C328' AS TEXT), 'doce', 'siete', '2024-02-30 00:00:00', x'00ff'",
        "7, CAST(x'EFBFBF' AS TEXT), 2.5, 2.5, 45351.5, '2024-02-29 10:00:00'",
        "8, CAST(x'41004200' AS TEXT), 3, NULL, 45351, 'TRUE'",
        "9, '\"<&>''', NULL, 1, '20240229', CAST(x'ED9FBF' AS TEXT)",
        "10, CAST(x'EDA080' AS TEXT), NULL, NULL, NULL, CAST(x'F0908080F48FBFBF' AS TEXT)",
        "11, CAST(x'C0AF' AS TEXT), NULL, NULL, NULL, CAST(x'F4908080' AS TEXT)",
    };
    for (const char* r : rows)
        Exec(QStringLiteral("INSERT INTO T VALUES (%1)").arg(QString::fromUtf8(r)));

    // Every column into every kind of field.
    const QString columns[] = {"TXT", "NUM", "INTG", "FEC", "RAW"};
    const TFieldType types[] = {ftString,   ftFixedChar, ftWideString, ftMemo, ftFloat, ftCurrency, ftInteger,
                                ftSmallint, ftLargeint,  ftDateTime,   ftDate, ftTime,  ftBoolean,  ftBlob};
    QVector<TPacketField> fields;
    QStringList select;
    const auto isDate = [](TFieldType t) { return t == ftDateTime || t == ftDate || t == ftTime; };
    for (const QString& column : columns) {
        for (const TFieldType type : types) {
            if ((column == "NUM" || column == "INTG") && isDate(type))
                continue; // 1e300 and -2^63 are no dates: below, row by row
            // The type's number keeps the names apart, since a column is selected up to 14 times.
            // Fields and select list grow together, because a field is matched to its column by
            // position: 3 columns times 14 types and 2 times 11 make 64.
            fields.push_back({QStringLiteral("%1_%2").arg(column).arg(int(type)), type, type == ftFixedChar ? 5 : 0});
            select << column;
        }
    }
    const QString sql = QStringLiteral("SELECT %1 FROM T ORDER BY N").arg(select.join(", "));
    const QString expected = ThroughQt(fields, sql);
    EXPECT_EQ(Direct(fields, sql).toStdString(), expected.toStdString());
    // The text counts in UTF-16 code units: "a𝄞b ñ" is six.
    EXPECT_TRUE(
        expected.contains(QStringLiteral("attrname=\"TXT_%1\" fieldtype=\"string\" WIDTH=\"6\"").arg(int(ftString))))
        << expected.left(400).toStdString();

    // Numbers as dates, row by row: the same packet either way, and a number
    // far beyond any calendar is the same error either way, never a date.
    const auto outcome = [](const std::function<QString()>& packet) {
        // Turns an error into its text, so that a packet and a failure can be compared in the same
        // way.
        try {
            return packet();
        } catch (const Exception& e) {
            return e.Message();
        }
    };
    for (const QString column : {"NUM", "INTG"}) {
        for (const TFieldType type : types) {
            if (!isDate(type))
                continue;
            for (int n = 1; n <= int(std::size(rows)); ++n) {
                SCOPED_TRACE(QStringLiteral("%1 %2 row %3").arg(column).arg(int(type)).arg(n).toStdString());
                const QVector<TPacketField> dateField{{column, type, 0}};
                const QString one = QStringLiteral("SELECT %1 FROM T WHERE N = %2").arg(column).arg(n);
                const QString viaQt = outcome([&] { return ThroughQt(dateField, one); });
                EXPECT_EQ(outcome([&] { return Direct(dateField, one); }).toStdString(), viaQt.toStdString());
                // Two cells lie beyond the calendar: 1e300 in row 5 and -9223372036854775808 in
                // row 3. Comparing with a flag also catches this error on a row that should not
                // raise it.
                const bool beyond = (column == "NUM" && n == 5) || (column == "INTG" && n == 3);
                EXPECT_EQ(viaQt.startsWith("Fecha fuera de rango: "), beyond) << viaQt.toStdString();
            }
        }
    }
}

TEST_F(PacketFromSqlite, BoundParametersSelectTheSameRows)
{
    Exec("CREATE TABLE T (N INTEGER, F TIMESTAMP, TXT VARCHAR(10))");
    Exec("INSERT INTO T VALUES (1, '2024-01-31 23:59:59.999', 'a'), (2, '2024-02-01 00:00:00.000', 'b'), "
         "(3, '2024-02-15 12:00:00.000', 'c'), (4, '2024-03-01 00:00:00.000', 'd')");
    const QVector<TPacketField> fields{{"N", ftInteger, 0}, {"F", ftDateTime, 0}, {"TXT", ftString, 10}};
    const QString sql = QStringLiteral(
        "SELECT N, F, TXT FROM T WHERE F >= :DESDE AND F < :HASTA AND N <> :N ORDER BY N");
    // The range includes its lower bound and excludes its upper one. Row 1 is a millisecond too
    // early, row 4 falls exactly on the upper bound and :N drops row 3, so row 2 alone comes back.
    const TSqlBinds binds{{":DESDE", QStringLiteral("2024-02-01 00:00:00.000")},
                          {":HASTA", QStringLiteral("2024-03-01 00:00:00.000")},
                          {":N", 3}};
    const QString expected = ThroughQt(fields, sql, binds);
    EXPECT_TRUE(expected.contains("<ROW N=\"2\"")) << expected.toStdString();
    EXPECT_FALSE(expected.contains("<ROW N=\"3\""));
    EXPECT_EQ(Direct(fields, sql, binds).toStdString(), expected.toStdString());
}

TEST_F(PacketFromSqlite, ErrorsReadAsThroughQtSql)
{
    Exec("CREATE TABLE T (N INTEGER)");
    // The smallest 64-bit integer has no positive counterpart, so abs() raises an overflow on it.
    // With N < 0 that row comes first; without the filter the row holding 1 is read before it.
    Exec("INSERT INTO T VALUES (1), (-9223372036854775807 - 1)");
    const QVector<TPacketField> fields{{"N", ftInteger, 0}};
    const QString statements[] = {
        "SELECT N FROM NO_SUCH_TABLE",      // preparing
        "SELECT abs(N) FROM T WHERE N < 0", // the first row
        "SELECT abs(N) FROM T",             // a later row
    };
    for (const QString& sql : statements) {
        SCOPED_TRACE(sql.toStdString());
        const QString viaQt = RaisedText([&] { ThroughQt(fields, sql); });
        // Makes sure an error did occur, as two runs without one would also compare equal.
        EXPECT_TRUE(viaQt.startsWith("Error de base de datos: ")) << viaQt.toStdString();
        // The cursor is built inside the lambda, so an error from preparing is caught just like
        // one from reading a row.
        EXPECT_EQ(RaisedText([&] {
                      TPacketBuilder packet(fields);
                      TSqlCursor rows(Db(), sql, {});
                      packet.AddRows(rows);
                  }).toStdString(),
                  viaQt.toStdString());
    }
}

} // namespace
