/*
 * Answers an application server's calls from within the test process. ConnectFakeServer stores the
 * test's state, registers a factory under one server name and opens a connection on it; calls made
 * on that connection are dispatched by method name to the handlers TFakeServer sets up in its
 * constructor. The handlers query the database in the state or return its scripted answers, and
 * note there what they received, so the test and the server share one TFakeServerState. That state
 * has to be in place before the connection opens, because the factory picks it up when it builds
 * the server.
 */
#include "FakeAppServer.h"

#include "framework/SProvider.h"
#include "framework/SQuery.h"
#include "platform/com/ServerRegistry.h"

#include <QSqlError>
#include <QSqlQuery>

namespace {

const QString FakeName = QStringLiteral("ZTest.GnLibreServer");

// Holds the state for the factory, which is registered once and so cannot capture the state of a
// later test. The reference returned lets ConnectFakeServer replace it.
std::shared_ptr<TFakeServerState>& CurrentState()
{
    static std::shared_ptr<TFakeServerState> s;
    return s;
}

void CopyInto(TDataSet& from, TClientDataSet& to)
{
    // The structure comes first: CreateDataSet builds the fields from these definitions, and the
    // rows are then copied by position.
    to.FieldDefs().Assign(from.FieldDefs());
    to.CreateDataSet();
    for (from.First(); !from.Eof(); from.Next()) {
        to.Append();
        for (int i = 0; i < from.FieldCount(); ++i)
            to.Fields()[i]->SetValue(from.Fields()[i]->Value());
        to.Post();
    }
}

class TFakeServer : public TAutomationDispatcher {
public:
    explicit TFakeServer(std::shared_ptr<TFakeServerState> state) : FState(std::move(state))
    {
        FDloge = std::make_unique<SQuery>();
        FDloge->SetDatabase(FState->Db);
        FDloge->SetSQLText("SELECT COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, RMT_ERRO, TXT_ERRO FROM GN_DLOGE "
                           "WHERE COD_EMPR = :PSM_COD_EMPR AND RMT_LOGP = :PIN_RMT_LOGP ORDER BY RMT_THRD, RMT_ERRO");
        FDlogeProvider = std::make_unique<SProvider>(nullptr, "DtsPGnDloge");
        FDlogeProvider->OnGetRecords = [this](const SRecordsRequest& r, TClientDataSet& out) {
            // One query object serves all requests, so it is closed before its parameters change
            // and again once the rows are copied.
            FDloge->Close();
            FDloge->ParamByName("PSM_COD_EMPR")->SetValue(r.Params.ParamByName("PSM_COD_EMPR")->Value());
            FDloge->ParamByName("PIN_RMT_LOGP")->SetValue(r.Params.ParamByName("PIN_RMT_LOGP")->Value());
            FDloge->Open();
            CopyInto(*FDloge, out);
            FDloge->Close();
        };
        FTemporal = std::make_unique<SProvider>(nullptr, "DtsPTemporal");
        FTemporal->SetAllowCommandText(true);
        FTemporal->OnGetRecords = [this](const SRecordsRequest& r, TClientDataSet& out) {
            if (!r.CommandText.trimmed().startsWith("select", Qt::CaseInsensitive))
                throw Exception("solo consultas");
            // Counted after the check, so a refused command does not show up in the number.
            ++FState->CatalogRequests;
            SQuery q;
            q.SetDatabase(FState->Db);
            q.SetSQLText(r.CommandText);
            q.Open();
            CopyInto(q, out);
        };
        FProviders.Add(FDlogeProvider.get());
        FProviders.Add(FTemporal.get());

        RegisterMethod("AS_GetRecords", [this](QVector<Variant>& a) { return FProviders.AS_GetRecords(a); });
        RegisterMethod("EjecutarSQL", [this](QVector<Variant>& a) { return EjecutarSQL(a); });
        RegisterMethod("DiviPol", [this](QVector<Variant>& a) {
            // Cleared first: the state shows the latest request, unlike EjecutarSQLCalls, which
            // grows with each call.
            FState->DiviPolRecibido.clear();
            for (int i = a[0].ArrayLowBound(); i <= a[0].ArrayHighBound(); ++i)
                FState->DiviPolRecibido.append(a[0][i]);
            // The arguments double as output: a[1] carries the names, a[2] the error text, and the
            // return value is the result code.
            a[1] = VarArrayOf(FState->DiviPolRespuesta);
            a[2] = FState->DiviPolError;
            return Variant(int32_t(FState->DiviPolResultado));
        });
    }

private:
    Variant EjecutarSQL(QVector<Variant>& a)
    {
        QVector<Variant> call;
        for (int i = a[0].ArrayLowBound(); i <= a[0].ArrayHighBound(); ++i)
            call.append(a[0][i]);
        // Recorded before the forced answer is considered, so a test that forces a failure can
        // still see what was sent.
        FState->EjecutarSQLCalls.append(call);
        if (FState->ResultadoForzado) {
            a[2] = FState->Error;
            return FState->Resultado;
        }
        const auto parsed = SQuery::ParseStatement(call[0].ToString());
        QSqlQuery q(FState->Db->Connection());
        q.prepare(parsed.Text);
        // Element 0 is the statement and the values start at 1, so value 1 goes to placeholder 0.
        // Text is bound as text and every other kind through ToInt, which limits a test's
        // statements to texts and whole numbers.
        for (int i = 1; i < call.size(); ++i)
            q.bindValue(i - 1, call[i].IsString() ? QVariant(call[i].ToString()) : QVariant(call[i].ToInt()));
        if (!q.exec()) {
            // A database error travels as result 1 with its text in a[2], not as an exception.
            a[2] = SDatabase::ErrorText(q.lastError());
            return Variant(int32_t(1));
        }
        a[1] = Variant(int32_t(q.numRowsAffected()));
        a[2] = QString();
        return Variant(int32_t(0));
    }

    std::shared_ptr<TFakeServerState> FState;
    std::unique_ptr<SQuery> FDloge;
    std::unique_ptr<SProvider> FDlogeProvider, FTemporal;
    // Holds plain pointers to the two providers. Being declared last it is destroyed first, before
    // they are.
    SProviders FProviders;
};

} // namespace

std::unique_ptr<SDCOMConnection> ConnectFakeServer(std::shared_ptr<TFakeServerState> state)
{
    CurrentState() = state;
    static const bool registered = [] {
        TServerRegistry::Instance().Register(FakeName, QString(), [] {
            return std::make_shared<TFakeServer>(CurrentState());
        });
        return true;
    }();
    (void)registered;
    auto c = std::make_unique<SDCOMConnection>();
    c->SetProtocolo(SDCOMConnection::ProtocoloDCOM);
    c->SetServerName(FakeName);
    c->Open();
    return c;
}
