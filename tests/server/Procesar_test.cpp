// The interface process: files, markers, progress and errors of a share,
// shares running together, cancellation, the session's files, and a client
// that goes away in the middle of a share.
#include "BackendTest.h"

#include "InterfaceFiles.h"
#include "PasswordHash.h"
#include "RemoteFunctions.h"
#include "SpoolFiles.h"
#include "VariantArrays.h"
#include "platform/CodePage.h"
#include "platform/DBClient.h"
#include "platform/TextPieces.h"
#include "platform/com/ComThread.h"
#include "remote/uTovParametros.h"
#include "support/CollectedText.h"
#include "support/RaisedText.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <thread>

using namespace zentar::appserver;
using namespace zentar::appserver::test;

namespace {

// Drives the share process through real client sessions and checks what it leaves behind. One
// session, the host, owns the files, progress and error rows. Other sessions run shares by naming
// the host's id, and the tests then read the reply's markers, the host's files and the database.
// Expected figures are counted by SQL from the same tables, so they follow the test data instead
// of being fixed here.
class Procesar : public BackendTest {
protected:
    TDateTime Inic() const { return Day(2024, 1, 1); }
    TDateTime Fina() const { return Day(2024, 3, 31); }

    // The result also serves as the last record number of a share: records are numbered from 1, so
    // a share from 1 to Total() covers the whole period.
    int Total() const
    {
        return H().ScalarInt("SELECT COUNT(*) FROM NM_NCMOV WHERE COD_EMPR = 1 AND FEC_PROC >= '2024-01-01' AND "
                             "FEC_PROC <= '2024-03-31 00:00:00.000'");
    }
    // A movement is in error when both subaccounts are assigned, that is, neither is '.' or '0':
    // '4' with '7' is in error, '4' with '.' is not. With err false the condition is negated as a
    // whole by the NOT in front of the parenthesis. Unlike Total() there is no date condition, so
    // comparing this with a share of the quarter needs test data that has no movements of the kind
    // outside it.
    int Count(const QString& tipCont, bool err) const
    {
        return H().ScalarInt(QStringLiteral("SELECT COUNT(*) FROM NM_NCMOV WHERE COD_EMPR = 1 AND TIP_CONT = ? AND "
                                            "%1 (SUB_CUE1 NOT IN ('.', '0') AND SUB_CUE2 NOT IN ('.', '0'))")
                                 .arg(err ? "" : "NOT"),
                             {tipCont});
    }
    // Both ends of the range are inclusive, so 1 to 50 processes 50 records. A host of 0 makes the
    // share belong to the calling worker's own session. The thread number ends up in the file
    // names, 1 giving the suffix _H01.
    TReply Run(TTestClient& worker, int32_t host, int thread, int lo, int hi, bool debug = false)
    {
        return worker.Generic("Procesar", ProcesarInput(Inic(), Fina(), thread, host, lo, hi, debug));
    }
    // The text ends each line with CR LF, so splitting leaves one empty item at the end, which is
    // dropped: "a\r\nb\r\n" gives two lines and an empty text gives none. Blank lines elsewhere
    // still count.
    static QStringList Lines(const QString& text)
    {
        QStringList lines = text.split("\r\n");
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
    // A refused download is recorded as a failure but does not stop the test, because the ASSERT
    // macros cannot be used in a function that returns a value. The caller then goes on with
    // whatever text came back, possibly none.
    QString Download(TTestClient& client, const QString& name)
    {
        const TReply r = client.Generic("DescargarArchivo", {name});
        EXPECT_EQ(r.Result, 0) << r.Error.toStdString();
        return r.Data.isEmpty() ? QString() : VarToStr(r.Data[0]);
    }
    // Hidden files are listed too, so a leftover under a dotted name also shows up in the counts.
    // A folder that does not exist gives an empty list, the same as an empty folder.
    QStringList SpoolEntries(int32_t session) const
    {
        return QDir(TSpoolFolder(H().SpoolDir(), session).Path())
            .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    // Builds the parameter list the way a client does, as a packed array, and takes it apart again
    // because Generic expects the separate elements.
    QVector<Variant> Packed(const QString& name, const Variant& value)
    {
        TovParametros p(nullptr);
        p.SetParam(name, value);
        Variant packed;
        p.AssignToVarArray(packed);
        return Elements(packed);
    }
};
ZENTAR_BACKEND_SUITE(Procesar);

TEST_P(Procesar, AShareWritesTheThreeFilesAndReportsEachErrMovement)
{
    auto host = H().LoggedIn();
    auto worker = H().LoggedIn(TTransport::Grpc);
    const int total = Total();
    const TReply r = Run(*worker, host->SessionId(), 1, 1, total);

    // Without at least one movement in error the checks on messages and error rows below would
    // prove nothing, hence the assertion.
    const int errors = Count("N", true) + Count("P", true) + Count("A", true);
    ASSERT_GT(errors, 0);
    // A result of 1 does not mean that the share was abandoned: the files, markers and progress
    // checked below are all delivered along with it.
    EXPECT_EQ(r.Result, 1);
    EXPECT_EQ(r.Error, QStringLiteral("Proceso terminado con %1 movimientos con error; consulte el reporte de errores")
                           .arg(errors));
    ASSERT_FALSE(r.Data.isEmpty());
    // The names come joined by CR LF with none after the last, so the split gives exactly three
    // items. Their order is the order of the kinds used further down.
    const QStringList names = VarToStr(r.Data[0]).split("\r\n");
    EXPECT_EQ(names, QStringList({"NOMINA_20240101_20240331_H01.TXT", "PROVISIONES_20240101_20240331_H01.TXT",
                                  "PARAFISCALES_20240101_20240331_H01.TXT"}));
    // Movements in error count as processed too, so this is the full total and not the number of
    // lines written.
    EXPECT_EQ(Marker(r.Data, "<%REGPROC%>"), QString::number(total));
    // Marker gives an optional value, so these two lines check that the marker is absent, not
    // merely that it is empty.
    EXPECT_FALSE(Marker(r.Data, "<%CANCELADO%>"));
    EXPECT_FALSE(Marker(r.Data, "<%TEXTOLOG%>"));

    // The files hold every movement of their kind except those in error.
    const QString kinds[] = {"N", "P", "A"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i].toStdString());
        const QStringList lines = Lines(Download(*host, names[i]));
        EXPECT_EQ(lines.size(), Count(kinds[i], false));
        ASSERT_FALSE(lines.isEmpty());
        const QStringList fields = lines[0].split('|');
        ASSERT_EQ(fields.size(), 9);
        EXPECT_EQ(fields[0], kinds[i]);
        EXPECT_EQ(fields[1], "20240131");
        // The amount has a point and exactly two decimals, with an optional minus sign: "-1250.00"
        // passes, "1250,00" and "1250.0" do not.
        EXPECT_TRUE(QRegularExpression("^-?\\d+\\.\\d\\d$").match(fields[7]).hasMatch()) << fields[7].toStdString();
    }
    // The accented letter shows that the text survives being written in the code page and decoded
    // again on download.
    EXPECT_TRUE(Download(*host, names[0]).contains(QStringLiteral("Sueldo básico")));

    TClientDataSet xml;
    xml.SetXMLData(*Marker(r.Data, "<%XMLERRORS%>"));
    EXPECT_EQ(xml.RecordCount(), errors);
    xml.First();
    EXPECT_EQ(xml.FieldByName("Tipo")->AsString(), "ERROR");
    EXPECT_EQ(xml.FieldByName("Entorno")->AsString(), "SRV");
    EXPECT_TRUE(xml.FieldByName("Mensaje")->AsString().contains("tiene las dos subcuentas asignadas (SUB_CUE1 '4', SUB_CUE2 '7')"));
    EXPECT_TRUE(xml.FieldByName("Parametros")->AsString().startsWith("REG_ERRO="));
    EXPECT_TRUE(xml.FieldByName("Clave")->AsString().startsWith("RMT_MOVI="));

    TClientDataSet progress;
    progress.SetXMLData(host->Records("DtsPGnRgpro", {{"PSM_COD_EMPR", Variant(int16_t(1))},
                                                      {"PIN_RMT_IPRO", Variant(host->SessionId())}}));
    // At the end of a share, the records to process and the records processed must agree,
    // movements in error included.
    EXPECT_EQ(progress.FieldByName("NRO_REGI")->AsInteger(), total);
    EXPECT_EQ(progress.FieldByName("NUM_RGPR")->AsInteger(), total);
    EXPECT_GT(progress.FieldByName("COD_EMPL")->AsFloat(), 0);
    EXPECT_FALSE(progress.FieldByName("NOM_EMPL")->AsString().isEmpty());

    TClientDataSet dloge;
    dloge.SetXMLData(host->Records("DtsPGnDloge", {{"PSM_COD_EMPR", Variant(int16_t(1))},
                                                   {"PIN_RMT_LOGP", Variant(host->SessionId())}}));
    ASSERT_EQ(dloge.RecordCount(), 1);
    EXPECT_EQ(Lines(dloge.FieldByName("TXT_ERRO")->AsString()).size(), errors);
    EXPECT_EQ(SpoolEntries(host->SessionId()).size(), 3) << "no temporary file is left";
}

// Direct mode gathers a share's messages in one row of its key; cache mode
// writes one row per message. Each message carries its movement as the code.
TEST_P(Procesar, ErrorsReachTheErrorReportRowsInDirectAndCacheMode)
{
    const int errors = Count("N", true) + Count("P", true) + Count("A", true);
    ASSERT_GT(errors, 0);
    // Matches a message such as "<b>12:</b>  ... (RMT_MOVI=12;FEC_PROC=...", with two spaces after
    // the bold code. It requires a number in both places but does not check that they are equal.
    const QRegularExpression coded("^<b>\\d+:</b>  .*\\(RMT_MOVI=\\d+;FEC_PROC=");
    for (const bool cache : {false, true}) {
        SCOPED_TRACE(cache ? "cache" : "direct");
        // New sessions for each mode keep the rows apart: both queries below select by the host's
        // id, so rows from the direct pass would otherwise be counted in the cache pass.
        auto host = H().LoggedIn();
        auto worker = H().LoggedIn();
        const TReply r = worker->Generic(
            "Procesar", ProcesarInput(Inic(), Fina(), 3, host->SessionId(), 1, Total(), false, 1, cache));
        EXPECT_EQ(r.Result, 1) << r.Error.toStdString();

        TClientDataSet dloge;
        dloge.SetXMLData(host->Records("DtsPGnDloge", {{"PSM_COD_EMPR", Variant(int16_t(1))},
                                                       {"PIN_RMT_LOGP", Variant(host->SessionId())}}));
        QStringList messages;
        for (dloge.First(); !dloge.Eof(); dloge.Next()) {
            EXPECT_EQ(Trim(dloge.FieldByName("COD_PROG")->AsString()), "ZNmIccrv");
            messages << Lines(dloge.FieldByName("TXT_ERRO")->AsString());
        }
        // Only the number of rows differs between the modes. With 5 errors, direct mode gives one
        // row of five lines and cache mode five rows of one line, so the collected messages number
        // 5 either way.
        EXPECT_EQ(dloge.RecordCount(), cache ? errors : 1);
        EXPECT_EQ(H().ScalarInt("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP = ? AND RMT_THRD = 3", {host->SessionId()}),
                  dloge.RecordCount());
        ASSERT_EQ(messages.size(), errors);
        for (const QString& m : messages)
            EXPECT_TRUE(coded.match(m).hasMatch()) << m.toStdString();
    }
}

TEST_P(Procesar, SharesRunningTogetherCoverTheRangeExactlyOnce)
{
    auto host = H().LoggedIn();
    const int total = Total();
    // The same range in one share, for comparison.
    auto single = H().LoggedIn();
    // Thread 9 keeps the files of this run, ending in _H09, apart from those of shares 1 to 3,
    // which go to the same host folder.
    const TReply whole = Run(*single, host->SessionId(), 9, 1, total);
    const QStringList wholeNames = VarToStr(whole.Data[0]).split("\r\n");

    const int shares = 3;
    std::vector<std::unique_ptr<TTestClient>> workers;
    for (int i = 0; i < shares; ++i)
        workers.push_back(H().LoggedIn(TTransport::Grpc));
    // Sized before any thread starts, so each thread writes to its own element and the vector
    // never reallocates under them. The replies are read only after every thread has been joined.
    std::vector<TReply> replies(shares);
    std::vector<std::thread> threads;
    // The division rounds down and the last share takes the remainder: a total of 100 gives 1 to
    // 33, 34 to 66 and 67 to 100.
    const int per = total / shares;
    for (int i = 0; i < shares; ++i) {
        const int lo = i * per + 1;
        const int hi = i == shares - 1 ? total : lo + per - 1;
        // The index and limits are captured by value because they change or go out of scope while
        // the thread is still running. COM is initialized per thread, so each one needs its own
        // initializer.
        threads.emplace_back([&, i, lo, hi] {
            TComInitializer com;
            replies[size_t(i)] = Run(*workers[size_t(i)], host->SessionId(), i + 1, lo, hi); });
    }
    for (auto& t : threads)
        t.join();

    int done = 0;
    for (int i = 0; i < shares; ++i) {
        ASSERT_FALSE(replies[size_t(i)].Data.isEmpty()) << replies[size_t(i)].Error.toStdString();
        done += Marker(replies[size_t(i)].Data, "<%REGPROC%>")->toInt();
    }
    EXPECT_EQ(done, total);
    // Joined in share order, the partial files must equal the single file byte for byte once
    // decoded. That holds only if a file has no heading or closing line of its own and movements
    // keep their order across shares. A share that lists no file of a kind adds nothing.
    for (int k = 0; k < 3; ++k) {
        QString joined;
        for (int i = 0; i < shares; ++i) {
            const QStringList names = VarToStr(replies[size_t(i)].Data[0]).split("\r\n");
            const QString name = InterfaceFileName(FileKinds()[size_t(k)], Inic(), Fina(), i + 1);
            if (names.contains(name))
                joined += Download(*host, name);
        }
        EXPECT_EQ(joined, Download(*host, wholeNames[k])) << k;
    }
    TClientDataSet progress;
    progress.SetXMLData(host->Records("DtsPGnRgpro", {{"PSM_COD_EMPR", Variant(int16_t(1))},
                                                      {"PIN_RMT_IPRO", Variant(host->SessionId())}}));
    EXPECT_EQ(progress.FieldByName("NRO_REGI")->AsInteger(), 2 * total) << "the comparison share's row counts too";
}

TEST_P(Procesar, ShareOfASessionOfAnotherUserIsRefused)
{
    // The password is stored as a hash, since the login below goes through the normal check.
    H().Db().Exec("INSERT INTO GN_USUAR (COD_USUA, NOM_USUA, TIP_USUA, CLA_HASH, IND_ACTI) VALUES ('OTRO', 'Otro', 'U', "
                  "?, 'S')",
                  {HashPassword("otra-clave")});
    auto host = H().LoggedIn();
    auto other = H().Connect();
    ASSERT_GT(other->Login("OTRO", "otra-clave"), 0);
    // The second id was not obtained from any login here. It gets the same answer as another
    // user's session, so the reply does not tell whether a session exists.
    for (const int32_t session : {host->SessionId(), 123}) {
        const TReply r = Run(*other, session, 1, 1, 10);
        EXPECT_EQ(r.Result, 1);
        EXPECT_EQ(r.Error, QStringLiteral("La sesión %1 no pertenece al usuario OTRO").arg(session));
    }
    // The refusal must come before any work: neither a file nor a progress row may appear under
    // the host's session.
    EXPECT_TRUE(SpoolEntries(host->SessionId()).isEmpty());
    EXPECT_EQ(H().ScalarInt("SELECT COUNT(*) FROM GN_RGPRO WHERE RMT_IPRO = ?", {host->SessionId()}), 0);
}

TEST_P(Procesar, EmptyShareProducesNothingAndDebugModeAddsTheServerLog)
{
    auto client = H().LoggedIn();
    struct TCase {
        const char* Name;
        int Lo, Hi;
        bool Debug;
    };
    // The second case relies on the test data having fewer than 100000 movements in the period. An
    // empty share is a success with an empty list of names, not an error.
    for (const TCase& c : {TCase{"range 0 to 0", 0, 0, true}, TCase{"past the last record", 100000, 100010, false}}) {
        SCOPED_TRACE(c.Name);
        const TReply r = Run(*client, 0, 1, c.Lo, c.Hi, c.Debug);
        EXPECT_EQ(r.Result, 0) << r.Error.toStdString();
        EXPECT_EQ(VarToStr(r.Data[0]), "");
        EXPECT_EQ(Marker(r.Data, "<%REGPROC%>"), "0");
        const auto log = Marker(r.Data, "<%TEXTOLOG%>");
        // The log marker is present exactly when debug mode was asked for, even if no record was
        // processed.
        EXPECT_EQ(log.has_value(), c.Debug);
        if (log) {
            EXPECT_TRUE(log->startsWith("[SRV] "));
            EXPECT_TRUE(log->contains("] Procesar: hilo 1"));
        }
    }
    EXPECT_TRUE(SpoolEntries(client->SessionId()).isEmpty());

    // The method form answers the same way.
    QVector<Variant> args{ArrayOf(ProcesarInput(Inic(), Fina(), 1, 0, 1, 5)), ArrayOf({}), QString()};
    // Called as a method, the output array and the error text come back in the second and third
    // arguments instead of in a reply structure.
    EXPECT_EQ(client->Server()->Invoke("Procesar", args).ToInt(), 0) << VarToStr(args[2]).toStdString();
    EXPECT_EQ(Marker(Elements(args[1]), "<%REGPROC%>"), "5");
}

TEST_P(Procesar, CancellationStopsTheSessionsSharesUntilTheProcessIsClosed)
{
    auto host = H().LoggedIn();
    auto bystander = H().LoggedIn();
    auto worker = H().LoggedIn(TTransport::Grpc);
    const int32_t own = host->SessionId();

    // Only the session itself may ask for its cancellation, which is stricter than running a
    // share, where the worker is a different session from the host.
    const TReply foreign = host->Generic("&SolicitarCancelacion", Packed("gInSesionID", Variant(bystander->SessionId())));
    EXPECT_EQ(foreign.Result, 1);
    EXPECT_EQ(foreign.Error, "Solo puede cancelar el proceso de su propia sesión");
    EXPECT_EQ(host->Generic("&SolicitarCancelacion", Packed("gInSesionID", Variant(own))).Result, 0);

    // The request was made before this share began, so it stops without processing a record or
    // leaving a file. The mark belongs to the host's session, which is why it reaches a worker
    // that never asked for it.
    const TReply cancelled = Run(*worker, own, 1, 1, 50);
    EXPECT_TRUE(Marker(cancelled.Data, "<%CANCELADO%>"));
    EXPECT_EQ(Marker(cancelled.Data, "<%REGPROC%>"), "0");
    EXPECT_EQ(VarToStr(cancelled.Data[0]), "");
    EXPECT_TRUE(SpoolEntries(own).isEmpty());

    const TReply other = Run(*bystander, 0, 1, 1, 50);
    EXPECT_FALSE(Marker(other.Data, "<%CANCELADO%>")) << "another session is not cancelled";

    // Closing another session's process is refused. Closing one's own lifts the cancellation, and
    // the same worker then runs the same range in full.
    EXPECT_EQ(host->Generic("&CerrarProceso", {Variant(bystander->SessionId())}).Result, 1);
    EXPECT_EQ(host->Generic("&CerrarProceso", {Variant(own)}).Result, 0);
    const TReply again = Run(*worker, own, 1, 1, 50);
    EXPECT_FALSE(Marker(again.Data, "<%CANCELADO%>"));
    EXPECT_EQ(Marker(again.Data, "<%REGPROC%>"), "50");
}

TEST_P(Procesar, FilesAreServedAndDeletedOnlyByPlainNameFromTheOwnSessionFolder)
{
    auto owner = H().LoggedIn();
    auto stranger = H().LoggedIn();
    const TReply r = Run(*owner, 0, 1, 1, 40);
    const QStringList names = VarToStr(r.Data[0]).split("\r\n");
    ASSERT_FALSE(names.isEmpty());
    // Lies directly in the spool directory, where "../secret.txt" would lead from a session's
    // folder if the name were simply joined to the path.
    QFile secret(QDir(H().SpoolDir()).filePath("secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("no");
    secret.close();

    const QString own = names[0];
    // The last name leads back to a file that the owner does have, yet it must be refused as well:
    // what counts is the form of the name, not where it ends up.
    for (const QString& bad : {QString("../secret.txt"), QString("a/b.TXT"), QString(".."), QString(".oculto"),
                               QString(""), QString("x\\y.TXT"), QString("/etc/passwd"),
                               QStringLiteral("../%1/%2").arg(owner->SessionId()).arg(own)}) {
        SCOPED_TRACE(bad.toStdString());
        const TReply down = owner->Generic("DescargarArchivo", {bad});
        EXPECT_EQ(down.Result, 1);
        EXPECT_TRUE(down.Error.startsWith("Nombre de archivo no permitido")) << down.Error.toStdString();
        if (bad.isEmpty())
            continue; // a blank line of a list is no name at all
        // A valid name goes first on purpose. If names were deleted as they were checked, the
        // owner's file would be gone before the bad one was reached, and the count after the loop
        // would show it.
        const TReply del = owner->Generic("EliminarArchivos", {own + "\r\n" + bad + "\r\n"});
        EXPECT_EQ(del.Result, 1);
        EXPECT_EQ(owner->Generic("EliminarArchivos", {ArrayOf({own, bad})}).Result, 1);
    }
    EXPECT_TRUE(secret.exists());
    EXPECT_EQ(SpoolEntries(owner->SessionId()).size(), names.size()) << "a refused list deletes nothing";

    // Another session (even of the same user) sees none of them.
    const TReply foreign = stranger->Generic("DescargarArchivo", {own});
    EXPECT_EQ(foreign.Result, 1);
    EXPECT_EQ(foreign.Error, QStringLiteral("El archivo %1 no existe en el servidor").arg(own));
    // Deleting names that are not in one's own folder succeeds and does nothing, whereas
    // downloading one is an error. The owner's files must still be there afterwards.
    EXPECT_EQ(stranger->Generic("EliminarArchivos", {names.join("\r\n") + "\r\n"}).Result, 0);
    EXPECT_EQ(SpoolEntries(owner->SessionId()).size(), names.size());

    // The owner deletes them as the screen sends them: one text, CR LF after each.
    EXPECT_EQ(owner->Generic("EliminarArchivos", {names.join("\r\n") + "\r\n"}).Result, 0);
    EXPECT_TRUE(SpoolEntries(owner->SessionId()).isEmpty());
}

// A file is read in the code page as it is sent: every byte, whole or in
// pieces, over both transports; one cut short while sent is an error, not
// a shorter text.
TEST_P(Procesar, AFileIsSentAsItIsReadAndOneCutShortIsAnError)
{
    // Just over 5 MiB, with 7 bytes more so that the size is not a round number of blocks. The
    // values run from 1 to 255 and never include 0: i = 254 gives 255 and i = 255 gives 1 again.
    // Every 97th byte is a line feed.
    QByteArray bytes;
    for (int i = 0; bytes.size() < 5 * 1024 * 1024 + 7; ++i)
        bytes.append(i % 97 == 0 ? '\n' : char(1 + i % 255));
    const QString expected = FromCodePage(bytes);
    for (const TTransport transport : {TTransport::InProcess, TTransport::Grpc}) {
        SCOPED_TRACE(transport == TTransport::Grpc ? "gRPC" : "in process");
        auto client = H().LoggedIn(transport);
        const TSpoolFolder folder(H().SpoolDir(), client->SessionId());
        folder.Ensure();
        QFile file(folder.FilePath("GRANDE.TXT"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();

        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, millions of
        // characters each, on a mismatch.
        EXPECT_TRUE(Download(*client, "GRANDE.TXT") == expected);
        TCollectedText pieces;
        bool sent = false;
        const TReply r = client->Generic("DescargarArchivo", {QStringLiteral("GRANDE.TXT")}, pieces, &sent);
        EXPECT_EQ(r.Result, 0) << r.Error.toStdString();
        EXPECT_TRUE(sent);
        EXPECT_TRUE(pieces.Text == expected);
        // The length announced to the receiver is in characters of the decoded text, not in bytes
        // of the file.
        EXPECT_EQ(pieces.Expected, expected.size());
        if (transport == TTransport::Grpc) {
            EXPECT_GT(pieces.Pieces, 2) << "the text came as it was read";
        }
    }
    // Opened, then cut short before it is read to the end.
    const TSpoolFolder folder(H().SpoolDir(), 1);
    folder.Ensure();
    QFile file(folder.FilePath("CORTO.TXT"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    // Opening and reading are separate steps: the content is tied to the file here and read only
    // by ReadWholeText, which leaves room to shorten the file in between.
    const Variant content = folder.ContentToSend("CORTO.TXT");
    ASSERT_TRUE(file.resize(bytes.size() / 2));
    const TextSourcePtr source = TextSourceOf(content);
    ASSERT_TRUE(source);
    EXPECT_EQ(RaisedText([&] { ReadWholeText(*source); }), "El archivo CORTO.TXT cambió mientras se enviaba");

    // The code page changed after the file was opened: an error, not text left unwritten.
    const QString codePage = CodePage();
    // Opened anew at its shortened size, so the earlier cut is no longer a change and only the
    // code page can cause the error.
    const TextSourcePtr before = TextSourceOf(folder.ContentToSend("CORTO.TXT"));
    ASSERT_TRUE(before);
    SetCodePage("UTF-8");
    const QString raised = RaisedText([&] { ReadWholeText(*before); });
    // The code page outlives this test, so it is put back as soon as the text has been read and
    // before the result is checked.
    SetCodePage(codePage);
    EXPECT_EQ(raised, "El código de página cambió mientras se enviaba el archivo CORTO.TXT");
}

TEST_P(Procesar, AClientThatGoesAwayMidShareLeavesNoFilesAndTheNextClientIsServed)
{
    auto host = H().LoggedIn();
    auto worker = H().LoggedIn(TTransport::Grpc);
    const int32_t session = host->SessionId();
    const auto state = H().Ctx().Sessions.State(session);

    // Must be held before the share starts. Otherwise the share could finish before the client
    // closes, and the loop waiting for a running share could miss it and never end.
    TProgressLock lock(H());
    std::thread call([&] {
        TComInitializer com;
        // An exception leaving a thread's function would end the whole test program, so the broken
        // call is absorbed here.
        try {
            Run(*worker, session, 1, 1, Total());
        } catch (const Exception&) {
            // the reply may never arrive
        }
    });
    while (state->Shares.load() == 0)
        std::this_thread::yield();
    // The order matters: the client closes while the share is held, and only then is the lock
    // released. Releasing first could let the share complete normally.
    worker->Close(); // the share is running: waiting on the lock
    lock.Release();
    call.join();
    // Joining the thread only ends the client's side of the call. The server may still be clearing
    // up, so files and rows are examined only once its count of running shares is back to zero.
    while (state->Shares.load() != 0)
        std::this_thread::yield();

    EXPECT_TRUE(SpoolEntries(session).isEmpty()) << SpoolEntries(session).join(",").toStdString();
    // A client that disappears is logged as a cancelled process, with exactly one such row for the
    // session.
    EXPECT_EQ(H().ScalarInt("SELECT COUNT(*) FROM GN_LOGPR WHERE RMT_LOGP = ? AND IND_CANC = 'S'", {session}), 1);

    auto next = H().LoggedIn(TTransport::Grpc);
    EXPECT_EQ(next->Generic("&Ping").Error, PingText);
    // The next share runs for the same session without &CerrarProceso, so the lost client must not
    // leave that session cancelled.
    const TReply r = Run(*next, session, 1, 1, 30);
    EXPECT_EQ(Marker(r.Data, "<%REGPROC%>"), "30");
    EXPECT_FALSE(SpoolEntries(session).isEmpty());
}

} // namespace
