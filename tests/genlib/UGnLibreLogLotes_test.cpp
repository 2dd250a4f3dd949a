// Direct mode in batches: whatever the batch boundaries, the rows end
// exactly as one statement per message leaves them.
#include "framework/SQuery.h"
#include "genlib/UGnLibre.h"
#include "support/TestDatabases.h"

#include <functional>

namespace {

// Without the program row added here, InicLog would find no match for znmiccrv and leave the
// program code empty, so the rows read back would have a blank COD_PROG.
class LogLotes : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        // A skip raised in the base SetUp ends only that function, so this one has to stop by
        // itself before it uses DB.
        if (IsSkipped())
            return;
        DB->ExecSQL("INSERT INTO GN_PROGR (COD_PROG, NOM_PROG) VALUES ('ZNMICCRV', 'Interfaz')");
    }
    // Every column but the number, the thread and the time, per row in order.
    QStringList RowsOf(int32_t session)
    {
        SQuery q;
        q.SetDatabase(DB.get());
        // The session number is selected but kept out of the cells, because the two runs being
        // compared write under different sessions and equal logs would otherwise differ.
        q.SetSQLText(QStringLiteral("SELECT COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, ACT_USUA, ACT_ESTA, "
                                    "RMT_THRD, TXT_ERRO FROM GN_DLOGE WHERE RMT_LOGP = %1 ORDER BY RMT_THRD, RMT_ERRO")
                         .arg(session));
        q.Open();
        QStringList rows;
        for (q.First(); !q.Eof(); q.Next()) {
            QStringList cells;
            for (const char* f : {"COD_EMPR", "COD_USUA", "COD_PROG", "FEC_PROC", "ACT_USUA", "ACT_ESTA", "RMT_THRD",
                                  "TXT_ERRO"})
                cells << q.FieldByName(f)->AsString();
            rows << cells.join('|');
        }
        return rows;
    }
};

// The messages a case records: with and without a code, long ones that the
// insert cuts, line breaks and driver prefixes inside, and a change of
// thread midway when asked.
void Record(TDtmGnLibre& lib, int count, int changeThreadAt)
{
    // Message 1 carries 1500 characters of x to exceed the insert's limit. The run of ñ varies
    // from 0 to 480 characters, since i % 13 * 40 gives 480 for i = 12 and 0 for i = 13.
    for (int i = 1; i <= count; ++i) {
        if (i == changeThreadAt)
            lib.gInRmtThrd += 10;
        if (i % 7 == 0)
            lib.GrabarLogQ2(QStringLiteral("[ODBC]sin código %1\r\nsegunda línea").arg(i));
        else
            lib.GrabarLog(Variant(int32_t(i)), (i == 1 ? QString(1500, 'x') : QStringLiteral("mensaje ")) +
                                                   QString(i % 13 * 40, QChar(u'ñ')) + QString::number(i));
    }
}

TEST_P(LogLotes, RowsEndAsOneStatementPerMessageWouldLeaveThem)
{
    struct TCase {
        const char* Name;
        int Count;
        int ChangeThreadAt; // 0: never
        bool RowExists;     // a row of the key is there before the log starts
    };
    // With the change at 77 of 130, messages 1 to 76 go to thread 3 and 77 to 130 to thread 13, so
    // that case spreads over two rows.
    const TCase cases[] = {
        {"one message", 1, 0, false},          {"just below a batch", 49, 0, false},
        {"one batch", 50, 0, false},           {"one past a batch", 51, 0, false},
        {"batches that grow", 260, 0, false},  {"appended to an earlier row", 120, 0, true},
        {"thread changes midway", 130, 77, false},
    };
    int32_t session = 1000;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<QStringList> results;
        for (const bool batched : {false, true}) {
            // Each run gets a session of its own, so no run appends to the row of another.
            ++session;
            TDtmGnLibre lib(nullptr);
            lib.InicLog("znmiccrv", 2, session, DB.get(), "ADMIN", 45292.5, "", 3);
            if (c.RowExists)
                lib.GrabarLogQ2("de una corrida anterior");
            lib.SetLogDirectoEnLotes(batched);
            Record(lib, c.Count, c.ChangeThreadAt);
            // Messages may still be waiting when recording ends; they have to be written before
            // RowsOf reads the table.
            lib.AplicarLogDirecto();
            results.push_back(RowsOf(session));
        }
        // Two empty lists would compare equal, so the unbatched run must first have produced rows.
        ASSERT_FALSE(results[0].isEmpty());
        EXPECT_EQ(results[1], results[0]);
    }
}

TEST_P(LogLotes, WaitingMessagesAreWrittenByTheNextStartAndWhenBatchesAreSwitchedOff)
{
    for (const bool nextStart : {true, false}) {
        SCOPED_TRACE(nextStart ? "next start" : "switched off");
        const int32_t session = nextStart ? 77 : 78;
        TDtmGnLibre lib(nullptr);
        lib.InicLog("znmiccrv", 2, session, DB.get(), "ADMIN", 45292, "", 1);
        lib.SetLogDirectoEnLotes(true);
        lib.GrabarLogQ2("uno");
        lib.GrabarLogQ2("dos");
        if (nextStart)
            lib.InicLog("znmiccrv", 2, session + 100, DB.get(), "ADMIN", 45292, "", 1);
        else
            lib.SetLogDirectoEnLotes(false);
        // The waiting texts must land under the session in which they were recorded, joined in one
        // row, even though the next start has already moved lib to session + 100.
        const QStringList rows = RowsOf(session);
        ASSERT_EQ(rows.size(), 1);
        EXPECT_TRUE(rows[0].endsWith("|uno\r\ndos")) << rows[0].toStdString();
        EXPECT_TRUE(RowsOf(session + 100).isEmpty());
    }
}

TEST_P(LogLotes, AFailingBatchCarriesTheGrabarLogPrefix)
{
    TDtmGnLibre lib(nullptr);
    lib.InicLog("znmiccrv", 2, 5, DB.get(), "ADMIN", 45292, "", 1);
    lib.SetLogDirectoEnLotes(true);
    lib.GrabarLogQ2("uno");
    // The table goes while one message still waits, so the error surfaces in AplicarLogDirecto and
    // not in GrabarLogQ2.
    DB->ExecSQL("DROP TABLE GN_DLOGE");
    try {
        lib.AplicarLogDirecto();
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().startsWith("Error GrabarLog: ")) << e.Message().toStdString();
    }
}

ZENTAR_BOTH_ENGINES(LogLotes);

} // namespace
