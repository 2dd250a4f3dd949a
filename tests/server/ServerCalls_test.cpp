// Logins, the session gate, malformed input, the clean-up statements,
// DiviPol and the server clock, on both databases.
#include "BackendTest.h"

#include "RemoteFunctions.h"
#include "ServerLog.h"
#include "ServerObject.h"
#include "Sessions.h"
#include "VariantArrays.h"

#include <QSqlQuery>

#include <mutex>

using namespace zentar::appserver;
using namespace zentar::appserver::test;

namespace {

// Calls the server's methods as a client would and checks the answer, then often the tables behind
// it. H().Connect() gives a client without a session and H().LoggedIn() one with it, which is the
// difference the session gate looks at. Most calls report a failure by returning 1 with a text in
// their output, while BuscarFechaServidor, AS_GetRecords and a call with too few arguments throw.
// Tests of refusals compare the exact text and count rows to see that nothing changed.
class ServerCalls : public BackendTest {};
ZENTAR_BACKEND_SUITE(ServerCalls);

TEST_P(ServerCalls, LoginChecksTheUserAndThePassword)
{
    struct TCase {
        const char* Name;
        QString User;
        QString Password;
        bool Accepted;
    };
    // The order matters at the end: the right password must still work after the refusals. The
    // password over the bound begins with the right one, and the one exactly at the bound is
    // refused simply because it is wrong.
    const TCase cases[] = {
        {"right password", "DEMO", TestPassword, true},
        {"user in lower case", "demo", TestPassword, true},
        {"wrong password", "DEMO", "zentar", false},
        {"empty password", "DEMO", "", false},
        {"password in another case", "DEMO", TestPassword.toUpper(), false},
        {"unknown user", "NADIE", TestPassword, false},
        // Refused before any hashing, like any wrong credentials.
        {"name over the bound", QString(MaxCredentialLength + 1, 'D'), TestPassword, false},
        {"password over the bound", "DEMO", TestPassword + QString(MaxCredentialLength, 'x'), false},
        {"both far over the bound", QString(100000, 'D'), QString(100000, 'y'), false},
        {"password at the bound", "DEMO", QString(MaxCredentialLength, 'z'), false},
        {"right password after them", "DEMO", TestPassword, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new connection for each case, so a session opened by an accepted login cannot answer
        // the ping of the next case.
        auto client = H().Connect();
        QString error;
        const int session = client->Login(c.User, c.Password, 1, &error);
        if (c.Accepted) {
            EXPECT_GT(session, 0);
            EXPECT_EQ(error, "");
            EXPECT_EQ(client->Generic("&Ping").Result, 0);
        } else {
            // Session 0 stands for a refused login. The ping that follows shows that the
            // connection was left without a session, whatever the login answered.
            EXPECT_EQ(session, 0);
            // The same text for both, so it does not tell which users exist.
            EXPECT_EQ(error, LoginFailedText);
            EXPECT_EQ(client->Generic("&Ping").Error, NotLoggedInText);
        }
    }
}

TEST_P(ServerCalls, LoginOutputStartsWithA32BitSessionNumberOfItsOwn)
{
    auto client = H().Connect();
    // The three arguments are the input, the output array and the error text. The program is
    // written in lower case here and is still accepted.
    QVector<Variant> args{ArrayOf({"ZENTAR", "DEMO", TestPassword, "U", Variant(int32_t(1)), "znmiccrv", "10.0.0.1",
                                   "DCOM", "N"}),
                          ArrayOf({}), QString()};
    ASSERT_EQ(client->Server()->Invoke("ProgramLogin", args).ToInt(), 0);
    // varInteger is the 32-bit type. The number must arrive as that type and not merely convert to
    // it, which ToInt alone would not reveal.
    EXPECT_EQ(VarType(args[1][0]), varInteger);
    auto other = H().LoggedIn();
    EXPECT_NE(args[1][0].ToInt(), other->SessionId());
    // The number handed to the client must be the key of exactly one row in GN_SESIO, with the
    // user and company of the login.
    EXPECT_EQ(H().ScalarInt("SELECT COUNT(*) FROM GN_SESIO WHERE RMT_SESI = ? AND COD_USUA = 'DEMO' AND COD_EMPR = 1",
                            {args[1][0].ToInt()}),
              1);
}

TEST_P(ServerCalls, LoginRefusesAnUnknownCompanyOrProgramAndMalformedInput)
{
    auto client = H().Connect();
    struct TCase {
        const char* Name;
        Variant Input;
        QString Error;
    };
    // The first three cases carry the right user and password, so only the company or the program
    // can cause the refusal. The others break the shape of the input and share one general text.
    const TCase cases[] = {
        {"unknown company", ArrayOf({"Z", "DEMO", TestPassword, "U", Variant(int32_t(77)), "ZNmIccrv", "", "GRPC", "N"}),
         "La empresa 77 no existe"},
        {"unknown program", ArrayOf({"Z", "DEMO", TestPassword, "U", Variant(int32_t(1)), "OTRO", "", "GRPC", "N"}),
         "El programa OTRO no está registrado en el maestro de programas"},
        {"company not a number", ArrayOf({"Z", "DEMO", TestPassword, "U", "uno", "ZNmIccrv", "", "GRPC", "N"}),
         "Datos de inicio de sesión inválidos"},
        {"too few elements", ArrayOf({"Z", "DEMO", TestPassword}), "Datos de inicio de sesión inválidos"},
        {"not an array", Variant("DEMO"), "Datos de inicio de sesión inválidos"},
        {"password not a text", ArrayOf({"Z", "DEMO", ArrayOf({}), "U", Variant(int32_t(1)), "ZNmIccrv", "", "GRPC", "N"}),
         "Datos de inicio de sesión inválidos"},
    };
    // Taken before the refused logins and compared after them: a login that fails at the company
    // or program check must not leave a session row behind.
    const int sessions = H().ScalarInt("SELECT COUNT(*) FROM GN_SESIO");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QVector<Variant> args{c.Input, ArrayOf({}), QString()};
        // Malformed input is answered with result 1 and a text in the third argument, not with an
        // exception.
        EXPECT_EQ(client->Server()->Invoke("ProgramLogin", args).ToInt(), 1);
        EXPECT_EQ(VarToStr(args[2]), c.Error);
    }
    EXPECT_EQ(H().ScalarInt("SELECT COUNT(*) FROM GN_SESIO"), sessions);
    EXPECT_EQ(client->Generic("&Ping").Error, NotLoggedInText);
}

TEST_P(ServerCalls, EveryCallButTheLoginAndItsSetUpIsRefusedBeforeLogin)
{
    auto client = H().Connect();
    const auto server = client->Server();
    // Besides the login itself, this is the one method called here that must work without a
    // session.
    QVector<Variant> setUp{"GRPC", "127.0.0.1:47021"};
    EXPECT_NO_THROW(server->Invoke("Set_Appserver", setUp));

    for (const char* function : {"&Ping", "Procesar", "DescargarArchivo", "EliminarArchivos", "&SolicitarCancelacion",
                                 "&CerrarProceso"}) {
        SCOPED_TRACE(function);
        // The argument "x" would not be valid for Procesar either. Getting the login text and not
        // a parameter error shows that the session is checked before the arguments are read.
        const TReply r = client->Generic(function, {"x"});
        EXPECT_EQ(r.Result, 1);
        EXPECT_EQ(r.Error, NotLoggedInText);
    }
    // These are methods of their own, not functions reached through Generic, so the gate has to
    // hold for them separately. Their error text comes in the third argument.
    for (const char* method : {"Procesar", "EjecutarSQL", "DiviPol"}) {
        SCOPED_TRACE(method);
        QVector<Variant> args{ArrayOf({"x"}), ArrayOf({}), QString()};
        EXPECT_EQ(server->Invoke(method, args).ToInt(), 1);
        EXPECT_EQ(VarToStr(args[2]), NotLoggedInText);
    }
    // These two return their data directly and have no result code for a refusal, so they throw.
    // The message may have other text around it, hence contains.
    for (const char* method : {"BuscarFechaServidor", "AS_GetRecords"}) {
        SCOPED_TRACE(method);
        QVector<Variant> args{"DtsPGnEmpre", ArrayOf({}), QString()};
        try {
            server->Invoke(method, args);
            ADD_FAILURE() << "not refused";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().contains(NotLoggedInText)) << e.Message().toStdString();
        }
    }
}

TEST_P(ServerCalls, MalformedRequestsGetAClearErrorAndChangeNothing)
{
    auto client = H().LoggedIn();
    const auto server = client->Server();
    struct TCase {
        const char* Name;
        Variant Request;
        QString Error;
    };
    // The process cases show the order of the checks: the block of the thread comes before the
    // dates. The bad number and the range from 9 to 5 are reported although the dates are absent
    // too, and only a valid range, 1 to 5, gets as far as the missing gDtFecInic.
    const TCase cases[] = {
        {"not an array", Variant("&Ping"), "Solicitud inválida: el elemento 0 debe ser el nombre de la función"},
        {"empty array", ArrayOf({}), "Solicitud inválida: el elemento 0 debe ser el nombre de la función"},
        {"name not a text", ArrayOf({Variant(int32_t(5))}), "Solicitud inválida: el elemento 0 debe ser el nombre de la función"},
        {"unknown function", ArrayOf({"&Formatear"}), "Función remota desconocida: &Formatear"},
        {"download of an array", ArrayOf({"DescargarArchivo", ArrayOf({"A.TXT"})}),
         "DescargarArchivo: se espera un nombre de archivo"},
        {"delete of a number", ArrayOf({"EliminarArchivos", Variant(int32_t(3))}),
         "EliminarArchivos: cada nombre debe ser un texto"},
        {"cancel without the session", ArrayOf({"&SolicitarCancelacion", "gInSesionID"}),
         "&SolicitarCancelacion: falta el parámetro gInSesionID"},
        {"process without dates", ArrayOf({"Procesar", "<%__IDXMINIMO%>1", "<%__IDXMAXIMO%>5"}),
         "Falta el parámetro gDtFecInic"},
        {"process with a bad range", ArrayOf({"Procesar", "<%__IDXMINIMO%>9", "<%__IDXMAXIMO%>5"}),
         "Bloque de parámetros del hilo inválido: <%__IDXMINIMO%> y <%__IDXMAXIMO%> no forman un rango válido"},
        {"process with a bad number", ArrayOf({"Procesar", "<%__IDXMINIMO%>uno"}),
         "Bloque de parámetros del hilo inválido: <%__IDXMINIMO%> debe ser un número entero no menor que 0"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QVector<Variant> args{c.Request, ArrayOf({})};
        EXPECT_EQ(server->Invoke("Generic", args).ToInt(), 1);
        // Generic has only two arguments, so its error text is the first element of the output
        // array.
        EXPECT_EQ(VarToStr(args[1][0]), c.Error);
    }
    // Leaving out the output argument is an error of the call itself: there is nowhere to put a
    // text, and an exception is expected.
    QVector<Variant> tooFew{ArrayOf({"&Ping"})};
    EXPECT_THROW(server->Invoke("Generic", tooFew), Exception);
    // None of the refused Procesar requests may have opened a progress row for this session.
    EXPECT_EQ(H().ScalarInt("SELECT COUNT(*) FROM GN_RGPRO WHERE RMT_IPRO = ?", {client->SessionId()}), 0);
}

TEST_P(ServerCalls, PingAnswersThatTheServerIsAlive)
{
    auto client = H().LoggedIn();
    const TReply r = client->Generic("&Ping");
    EXPECT_EQ(r.Result, 0);
    // The ping's answer travels in the element that otherwise holds the error text, so a filled
    // Error does not mean a failure when Result is 0.
    EXPECT_EQ(r.Error, PingText);
}

TEST_P(ServerCalls, ServerDateIsADateTimeOfToday)
{
    auto client = H().LoggedIn();
    QVector<Variant> none;
    const Variant now = client->Server()->Invoke("BuscarFechaServidor", none);
    EXPECT_EQ(VarType(now), varDate);
    // The two clocks are read at different moments, so only the day is compared.
    EXPECT_EQ(Trunc(now.RawDouble()), Trunc(Now()));
}

// Rows of the session in the three clean-up tables.
void InsertSessionRows(TDatabase& db, int company, int32_t session, const QString& user)
{
    db.Exec("INSERT INTO GN_DLOGE (ACT_USUA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, RMT_THRD, TXT_ERRO) "
            "VALUES (?, 'A', ?, ?, ?, 'ZNmIccrv', 1, 'x')",
            {user, company, session, user});
    db.Exec("INSERT INTO GN_LOGPR (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, RMT_THRD) VALUES (?, ?, ?, 'ZNmIccrv', 1)",
            {company, session, user});
    // This table keeps the session in RMT_IPRO, where the other two use RMT_LOGP; the clean-up
    // cases carry the column name for that reason.
    db.Exec("INSERT INTO GN_RGPRO (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, RMT_THRD, NRO_REGI) "
            "VALUES (?, ?, ?, 'ZNmIccrv', 1, 0)",
            {company, session, user});
}

// The statement is sent to the server as text, and an added condition or second statement makes it
// refused. Its four values follow in the order of the parameters: company, session, user and
// program. User and program are compared without trailing blanks or case.
const QString kDeleteDloge = " DELETE FROM GN_DLOGE  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    "
                             "AND (UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    "
                             "AND (UPPER(RTRIM(COD_PROG)) = UPPER(RTRIM(:PST_COD_PROG))) ";
const QString kDeleteLogpr = " DELETE FROM GN_LOGPR  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    "
                             "AND (UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    "
                             "AND (UPPER(RTRIM(COD_PROG)) = UPPER(RTRIM(:PST_COD_PROG))) ";
// Unlike the two above, this one compares without RTRIM, so blanks at the end of the user or
// program count wherever the database compares them.
const QString kDeleteRgpro = " DELETE FROM GN_RGPRO  WHERE (COD_EMPR = :PSM_COD_EMPR) AND        (RMT_IPRO = :PIN_RMT_IPRO) "
                             "AND        (UPPER (COD_USUA) = UPPER (:PST_COD_USUA)) AND        "
                             "(UPPER (COD_PROG) = UPPER (:PST_COD_PROG)) ";

TEST_P(ServerCalls, CleanUpStatementsDeleteOnlyTheCallersOwnRows)
{
    auto client = H().LoggedIn();
    const int32_t own = client->SessionId();
    // Any session but the caller's, and never 0: own 8 gives 7, and own 1 gives 2.
    const int32_t other = own == 1 ? 2 : own - 1;
    InsertSessionRows(H().Db(), 1, own, "DEMO");
    InsertSessionRows(H().Db(), 1, other, "DEMO");
    struct TCase {
        QString Table;
        QString Key;
        QString Sql;
        QString User; // the progress clean-up compares the user untrimmed
    };
    // The stored user is DEMO. Lower case tests UPPER in all three, and the trailing blank tests
    // RTRIM in the first two only.
    const TCase cases[] = {{"GN_DLOGE", "RMT_LOGP", kDeleteDloge, "demo "},
                           {"GN_LOGPR", "RMT_LOGP", kDeleteLogpr, "demo "},
                           {"GN_RGPRO", "RMT_IPRO", kDeleteRgpro, "demo"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Table.toStdString());
        const TReply r = client->EjecutarSQL({c.Sql, Variant(int16_t(1)), Variant(own), c.User, "ZNmIccrv"});
        EXPECT_EQ(r.Result, 0) << r.Error.toStdString();
        // The first output element is the number of rows deleted. It must be 1 although two
        // sessions have a row in the table.
        EXPECT_EQ(r.Data[0].ToInt(), 1);
        // Table and column names cannot be bound as parameters, so they are put into the text from
        // the constants above; the session is bound.
        const QString count = QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = ?").arg(c.Table, c.Key);
        EXPECT_EQ(H().ScalarInt(count, {own}), 0);
        // The neighbouring session differs from the caller's only in its number, so its surviving
        // row shows that the session condition was applied.
        EXPECT_EQ(H().ScalarInt(count, {other}), 1);
    }
}

TEST_P(ServerCalls, EjecutarSqlRefusesEveryOtherStatementAndForeignValues)
{
    auto client = H().LoggedIn();
    const int32_t own = client->SessionId();
    // Gives the refused statements a row they could delete; the count at the end must still find
    // it.
    InsertSessionRows(H().Db(), 1, own, "DEMO");
    struct TCase {
        const char* Name;
        QVector<Variant> Input;
        QString Error;
    };
    const QString notAllowed = "EjecutarSQL: sentencia no permitida";
    const QString foreign = "EjecutarSQL: solo puede borrar los registros de su propia sesión y empresa";
    // The first four cases alter the statement and keep the values valid. The next three keep an
    // allowed statement and change one value each, so every check is met alone: session, company,
    // then user.
    const TCase cases[] = {
        {"delete of another table", {"DELETE FROM GN_USUAR", Variant(int16_t(1)), Variant(own), "DEMO", "ZNmIccrv"},
         notAllowed},
        {"clean-up with an extra condition",
         {kDeleteDloge + " OR 1=1", Variant(int16_t(1)), Variant(own), "DEMO", "ZNmIccrv"}, notAllowed},
        {"two statements", {kDeleteDloge + "; DROP TABLE GN_USUAR", Variant(int16_t(1)), Variant(own), "DEMO", "ZNmIccrv"},
         notAllowed},
        {"a select", {"SELECT * FROM GN_DLOGE", Variant(int16_t(1)), Variant(own), "DEMO", "ZNmIccrv"}, notAllowed},
        {"another session", {kDeleteDloge, Variant(int16_t(1)), Variant(own + 1), "DEMO", "ZNmIccrv"}, foreign},
        {"another company", {kDeleteDloge, Variant(int16_t(2)), Variant(own), "DEMO", "ZNmIccrv"}, foreign},
        {"another user", {kDeleteDloge, Variant(int16_t(1)), Variant(own), "OTRO", "ZNmIccrv"}, foreign},
        {"values missing", {kDeleteDloge, Variant(int16_t(1)), Variant(own)},
         "EjecutarSQL: se espera la sentencia y sus cuatro valores"},
        {"session not a number", {kDeleteDloge, Variant(int16_t(1)), "todas", "DEMO", "ZNmIccrv"},
         "EjecutarSQL: valores no válidos para la sentencia"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TReply r = client->EjecutarSQL(c.Input);
        EXPECT_EQ(r.Result, 1);
        EXPECT_EQ(r.Error, c.Error);
    }
    EXPECT_EQ(H().ScalarInt("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP = ?", {own}), 1);
    EXPECT_GT(H().ScalarInt("SELECT COUNT(*) FROM GN_USUAR"), 0);
}

TEST_P(ServerCalls, DiviPolNamesEachLevelOrSaysItDoesNotExist)
{
    auto client = H().LoggedIn();
    struct TCase {
        const char* Name;
        QVector<Variant> Codes;
        QStringList Names;
    };
    // Codes go from country to department, municipality and locality. A locality of 0 or null
    // means none and gives a blank, while an unknown one such as 99 gives NO EXISTE. A level is
    // looked up under those above it, so with country 999 the department 11 and municipality 1 are
    // not found either. Municipality 0 has rows in GN_DIVIP, yet it must not be answered as a
    // municipality.
    const TCase cases[] = {
        {"locality", {169, 11, 1, 1}, {"COLOMBIA", "BOGOTA D.C.", "BOGOTA", "USAQUEN"}},
        {"locality 0", {169, 5, 1, 0}, {"COLOMBIA", "ANTIOQUIA", "MEDELLIN", ""}},
        {"null locality", {169, 5, 88, Null()}, {"COLOMBIA", "ANTIOQUIA", "BELLO", ""}},
        {"unknown locality", {169, 5, 1, 99}, {"COLOMBIA", "ANTIOQUIA", "MEDELLIN", "NO EXISTE"}},
        {"unknown country", {999, 11, 1, 0}, {"NO EXISTE", "NO EXISTE", "NO EXISTE", ""}},
        {"municipality 0 is never found", {169, 11, 0, 0}, {"COLOMBIA", "BOGOTA D.C.", "NO EXISTE", ""}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The output starts as an empty variant, and the call replaces it with the array of names.
        QVector<Variant> args{ArrayOf(c.Codes), Variant(), QString()};
        ASSERT_EQ(client->Server()->Invoke("DiviPol", args).ToInt(), 0) << VarToStr(args[2]).toStdString();
        QStringList names;
        for (const Variant& v : Elements(args[1]))
            names << VarToStr(v);
        EXPECT_EQ(names, c.Names);
    }
    QVector<Variant> bad{ArrayOf({"uno", 2, 3, 4}), Variant(), QString()};
    EXPECT_EQ(client->Server()->Invoke("DiviPol", bad).ToInt(), 1);
    // Codes are numbered from 1 in the message, so this is the first element, "uno".
    EXPECT_EQ(VarToStr(bad[2]), "DiviPol: el código 1 no es un número");
}

// Guards gLogLines both while the sink appends and while the test reads, so lines may arrive from
// different threads.
std::mutex gLogMutex;
QStringList gLogLines;
void CaptureLog(const QString& line)
{
    std::lock_guard lock(gLogMutex);
    gLogLines << line;
}

TEST_P(ServerCalls, PasswordsNeverReachTheLog)
{
    SetServerLogSink(&CaptureLog);
    // A text unlikely to appear in the log for any other reason, so finding it means that the
    // password was written.
    const QString wrong = QStringLiteral("Equivocada-5521");
    {
        auto ok = H().Connect();
        EXPECT_GT(ok->Login("DEMO", TestPassword), 0);
        auto bad = H().Connect();
        EXPECT_EQ(bad->Login("DEMO", wrong), 0);
        auto unknown = H().Connect();
        // The password is typed in the user field as well, a common slip. The name of an unknown
        // user must therefore stay out of the log too.
        EXPECT_EQ(unknown->Login(wrong, wrong), 0);
    }
    // The sink is removed before the lock is taken: std::mutex is not recursive, so a line logged
    // by this thread while it holds the lock would block it in CaptureLog.
    SetServerLogSink(nullptr);
    std::lock_guard lock(gLogMutex);
    // Expects at least one line for each of the three logins; with an empty log the loop below
    // would pass without checking anything.
    EXPECT_GE(gLogLines.size(), 3);
    for (const QString& line : gLogLines) {
        EXPECT_FALSE(line.contains(TestPassword)) << line.toStdString();
        // Looks for the first nine characters, "Equivocad", so that a password cut short in the
        // log is found as well.
        EXPECT_FALSE(line.contains(wrong.left(9))) << line.toStdString();
    }
}

} // namespace
