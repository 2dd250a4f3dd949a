// What a share's reply carries of its logs, to the byte: the developer log
// of the server's side ("<%TEXTOLOG%>", debug mode only) and the error
// records ("<%XMLERRORS%>"). Only the clock's digits vary; each stamp must
// fall within the call.
#include "BackendTest.h"

#include "framework/SqlValues.h"

#include <QRegularExpression>

using namespace zentar::appserver;
using namespace zentar::appserver::test;

namespace {

// Both tests add their own movements, run them as a share through a second client on behalf of the
// host's session, and read the logs from the markers in the reply. Each test has its own day and
// movement numbers, so rows left by one never enter the other's period.
class ShareReplyLogs : public BackendTest {
protected:
    // Movements of days no demo movement uses, counterparties in order.
    void Movement(TDateTime day, int number, const char* tipCont, const char* sub1, const char* sub2)
    {
        // The counterparty is 1000000 plus the number, so 930002 gets 1930002, the COD_TERC the
        // expected error record shows. Numbers that rise with the counterparty fix the order in
        // which the errors are expected.
        H().Db().Exec("INSERT INTO NM_NCMOV (RMT_MOVI, COD_EMPR, TIP_CONT, FEC_PROC, CCO_RELA, OBS_ERVA, COD_CUEN, "
                      "COD_CLAV, COD_TERC, VAL_TRAN, SUB_CUE1, SUB_CUE2) VALUES (?, 1, ?, ?, 'ADM01', 'Prueba', "
                      "'510506', 'SUELDO', ?, 1500.5, ?, ?)",
                      {number, tipCont, SqlDateTimeText(day), 1000000.0 + number, sub1, sub2});
    }
};
ZENTAR_BACKEND_SUITE(ShareReplyLogs);

// Replaces every match of pattern by "<stamp>" after checking that the
// stamp it reads lies between from and to (whole seconds, both included).
QString Unstamped(QString text, const QString& pattern, const QString& format, TDateTime from, TDateTime to)
{
    const QRegularExpression re(pattern);
    // A TDateTime counts days, so 1.0 / 86400 is one second of slack at each end. Bounds take the
    // stamp's own format, whose fixed-width fields run from largest to smallest, which lets plain
    // string comparison stand for time order.
    const QString lo = FormatDateTime(format, from - 1.0 / 86400, TFormatSettings::Invariant());
    const QString hi = FormatDateTime(format, to + 1.0 / 86400, TFormatSettings::Invariant());
    QString out;
    qsizetype done = 0;
    for (auto it = re.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // With lo 23:59:58 and hi 00:00:02, lo is the greater text, so 23:59:59 passes as at least
        // lo, 00:00:01 as at most hi, and 12:00:00 fails both.
        const QString stamp = m.captured(1);
        // A time of day alone wraps at midnight.
        EXPECT_TRUE(lo <= hi ? stamp >= lo && stamp <= hi : stamp >= lo || stamp <= hi)
            << stamp.toStdString() << " not in " << lo.toStdString() << " .. " << hi.toStdString();
        // Only the captured group is replaced; the rest of the match is copied, so the exact
        // comparison still covers the text around the stamp.
        out += text.mid(done, m.capturedStart(1) - done) + QStringLiteral("<stamp>");
        done = m.capturedEnd(1);
    }
    // Text without a match comes back unchanged, and its digits then fail the caller's comparison.
    return out + text.mid(done);
}

TEST_P(ShareReplyLogs, TheDeveloperLogAndTheErrorPacketAsTheyStand)
{
    const TDateTime day = Day(2025, 6, 15);
    // One movement goes to the file, one has both subaccounts set and one has an unknown type:
    // three records processed, two errors.
    Movement(day, 930001, "N", "4", ".");
    Movement(day, 930002, "P", "4", "7");
    Movement(day, 930003, "X", ".", ".");
    auto host = H().LoggedIn();
    auto worker = H().LoggedIn();
    // The clock is read right around the call, since these two values bound every stamp checked
    // below.
    const TDateTime from = Now();
    const TReply r = worker->Generic("Procesar", ProcesarInput(day, day, 4, host->SessionId(), 1, 3, true));
    const TDateTime to = Now();
    ASSERT_EQ(r.Result, 1) << r.Error.toStdString();

    const auto log = Marker(r.Data, "<%TEXTOLOG%>");
    ASSERT_TRUE(log.has_value());
    // Without the multiline option, ^ matches only the start of the log, so this pass takes the
    // dated heading and the next one the time on each later line. In these formats nn is minutes
    // and mm is months.
    QString text = Unstamped(*log, R"(^\[SRV\] (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\r\n)", "yyyy-mm-dd hh:nn:ss", from, to);
    text = Unstamped(text, R"(\[SRV (\d\d:\d\d:\d\d)\] )", "hh:nn:ss", from, to);
    EXPECT_EQ(text.toStdString(),
              QStringLiteral("[SRV] <stamp>\r\n"
                             "[SRV <stamp>] Procesar: hilo 4, sesión %1, registros 1 a 3 de 3\r\n"
                             "[SRV <stamp>] Archivo NOMINA_20250615_20250615_H04.TXT generado\r\n"
                             "[SRV <stamp>] Fin: 3 registros procesados, 2 errores\r\n")
                  .arg(host->SessionId())
                  .toStdString());

    const auto errors = Marker(r.Data, "<%XMLERRORS%>");
    ASSERT_TRUE(errors.has_value());
    // The capture stops before the milliseconds, which the format lacks: 20250615T10:20:30123
    // becomes <stamp>123, and the replacement below drops the 123.
    QString packet = Unstamped(*errors, R"(Fecha="(\d{8}T\d\d:\d\d:\d\d)\d{3}")", "yyyymmdd\"T\"hh:nn:ss", from, to);
    packet.replace(QRegularExpression(R"(<stamp>\d{3}")"), "<stamp>\"");
    EXPECT_EQ(packet.toStdString(),
              "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
              "<FIELD attrname=\"Fecha\" fieldtype=\"dateTime\"/>"
              "<FIELD attrname=\"Tipo\" fieldtype=\"string\" WIDTH=\"25\"/>"
              "<FIELD attrname=\"Clave\" fieldtype=\"string\" WIDTH=\"250\"/>"
              "<FIELD attrname=\"Mensaje\" fieldtype=\"string\" WIDTH=\"4000\"/>"
              "<FIELD attrname=\"Parametros\" fieldtype=\"string\" WIDTH=\"4000\"/>"
              "<FIELD attrname=\"Entorno\" fieldtype=\"string\" WIDTH=\"5\"/>"
              "<FIELD attrname=\"Modulo\" fieldtype=\"string\" WIDTH=\"4000\"/>"
              "</FIELDS><PARAMS/></METADATA><ROWDATA>"
              "<ROW Fecha=\"<stamp>\" Tipo=\"ERROR\" "
              "Clave=\"RMT_MOVI=930002;FEC_PROC=20250615;COD_TERC=1930002;COD_CUEN=510506\" "
              "Mensaje=\"La cuenta 510506 tiene las dos subcuentas asignadas (SUB_CUE1 '4', SUB_CUE2 '7'); el "
              "movimiento no se incluye en el ARCHIVO PROVISIONES\" Parametros=\"REG_ERRO=2\" Entorno=\"SRV\" "
              "Modulo=\"ARCHIVO PROVISIONES\"/>"
              "<ROW Fecha=\"<stamp>\" Tipo=\"ERROR\" "
              "Clave=\"RMT_MOVI=930003;FEC_PROC=20250615;COD_TERC=1930003;COD_CUEN=510506\" "
              "Mensaje=\"Tipo de contabilizaci&#243;n desconocido 'X'\" Parametros=\"\" Entorno=\"SRV\" "
              "Modulo=\"Procesar\"/>"
              "</ROWDATA></DATAPACKET>");
}

// Without errors the marker stands alone; without debug mode there is no log.
TEST_P(ShareReplyLogs, ACleanShareOutOfDebugModeCarriesAnEmptyErrorMarkerAndNoLog)
{
    const TDateTime day = Day(2025, 6, 16);
    Movement(day, 930011, "N", "4", ".");
    auto host = H().LoggedIn();
    auto worker = H().LoggedIn();
    const TReply r = worker->Generic("Procesar", ProcesarInput(day, day, 5, host->SessionId(), 1, 1, false));
    ASSERT_EQ(r.Result, 0) << r.Error.toStdString();
    // An absent marker would not equal QString(), so this requires the marker to be present with
    // empty text.
    EXPECT_EQ(Marker(r.Data, "<%XMLERRORS%>"), QString());
    EXPECT_FALSE(Marker(r.Data, "<%TEXTOLOG%>").has_value());
}

} // namespace
