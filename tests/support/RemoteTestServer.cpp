/*
 * Implements an automation server whose answers the tests control. Configurar registers the class
 * and aims a connection at it, in-process or through the gRPC server. A call then reaches a
 * TRemoteTestServer, which runs the current script, fills rows through a provider or sends a
 * deliberately broken packet. The script, the last request and the extra rows are shared by the
 * server objects, so a test can set or read them without holding one.
 */
#include "RemoteTestServer.h"

#include "framework/SProvider.h"
#include "platform/DBClient.h"
#include "platform/SysUtils.h"
#include "platform/com/ServerRegistry.h"

#include <algorithm>
#include <mutex>

namespace remotetest {
namespace {

// Guards the three variables below, which tests and server threads both touch. It is held just
// long enough to copy or assign them.
std::mutex gMutex;
TGenericScript gScript;
Variant gLastRequest;
QStringList gExtraRows;

// Slot 0 of the reply is the error text, so the request's own slot 0 is dropped: a request of (a,
// b, c) comes back as ("", b, c).
int32_t Echo(const Variant& request, Variant& reply)
{
    const int n = request.ArrayCount();
    reply = VarArrayCreate(0, n - 1);
    reply[0] = QString();
    for (int i = 1; i < n; ++i)
        reply[i] = request[i];
    return 0;
}

void FilasDePrueba(const SRecordsRequest& request, TClientDataSet& result)
{
    result.FieldDefs().Add("NOMBRE", ftString, 20);
    result.FieldDefs().Add("TIPO", ftInteger);
    result.FieldDefs().Add("VALOR", ftWideString, 60);
    result.CreateDataSet();
    const auto fila = [&result](const QString& nombre, const Variant& valor) {
        result.Append();
        result.FieldByName("NOMBRE")->SetAsString(nombre);
        // The variant type code is sent beside the text, so a test can see whether a parameter
        // kept its type on the way and not just its value.
        result.FieldByName("TIPO")->SetAsInteger(int32_t(VarType(valor)));
        result.FieldByName("VALOR")->SetAsString(VarToStr(valor));
        result.Post();
    };
    for (int i = 0; i < request.Params.Count(); ++i)
        fila(request.Params[i]->Name(), request.Params[i]->Value());
    fila("#EMPRESA", request.Empresa);
    fila("#AUDITORIA", request.CamposAuditoria);
    fila("#COMANDO", request.CommandText);
    QStringList extra;
    {
        // Copied under the lock, so the rows are appended without holding it.
        std::lock_guard lock(gMutex);
        extra = gExtraRows;
    }
    for (const QString& name : extra)
        fila(name, Variant());
}

// A packet whose text fails, or ends, half way.
class TCutPacket : public ITextSource {
public:
    // The whole text is built here, before the first read. Truncating it also shortens Length(),
    // so the receiver is told that the half is complete.
    explicit TCutPacket(bool truncated) : FTruncated(truncated)
    {
        TClientDataSet rows;
        rows.FieldDefs().Add("NOMBRE", ftString, 20);
        rows.FieldDefs().Add("TIPO", ftInteger);
        rows.FieldDefs().Add("VALOR", ftWideString, 60);
        rows.CreateDataSet();
        for (int i = 0; i < CorteFilas; ++i) {
            rows.Append();
            rows.FieldByName("NOMBRE")->SetAsString(QStringLiteral("FILA %1").arg(i));
            rows.FieldByName("TIPO")->SetAsInteger(i);
            // Mixes characters of one to four UTF-8 bytes, a UTF-16 surrogate pair and XML's
            // special characters, to exercise encoding and escaping.
            rows.FieldByName("VALOR")->SetAsString(QString::fromUtf8("ñ € 😀 <&> %1").arg(i));
            rows.Post();
        }
        FText = rows.XMLData();
        if (truncated)
            FText.truncate(FText.size() / 2);
    }
    int64_t Length() const override { return FText.size(); }
    qsizetype Read(char16_t* to, qsizetype max) override
    {
        // Tested before copying, so the failure comes on the read after the halfway mark is
        // passed: with 1000 units read 300 at a time, two reads deliver 600 and the third raises.
        if (!FTruncated && FRead > FText.size() / 2)
            throw Exception(FalloAMitad);
        // Reads past the end return 0, the remainder being empty.
        const qsizetype n = std::min(max, FText.size() - FRead);
        std::copy_n(reinterpret_cast<const char16_t*>(FText.constData()) + FRead, n, to);
        FRead += n;
        return n;
    }

private:
    bool FTruncated;
    QString FText;
    qsizetype FRead = 0;
};

class TRemoteTestServer : public TAutomationDispatcher {
public:
    TRemoteTestServer() : FPrueba(nullptr, "DtsPPrueba"), FFalla(nullptr, "DtsPFalla")
    {
        FPrueba.SetAllowCommandText(true);
        FPrueba.OnGetRecords = FilasDePrueba;
        FFalla.OnGetRecords = [](const SRecordsRequest&, TClientDataSet&) { throw Exception(FallaProveedor); };
        FProviders.Add(&FPrueba);
        FProviders.Add(&FFalla);

        RegisterMethod("Generic", [](QVector<Variant>& args) -> Variant {
            TGenericScript script;
            {
                // The script is copied here and runs after the lock is released. It may therefore
                // call SetScript or LastRequest itself without deadlock.
                std::lock_guard lock(gMutex);
                gLastRequest = args.at(0);
                script = gScript;
            }
            // The reply is written in place through args[1]; the returned number is the script's
            // result.
            return script ? script(args.at(0), args[1]) : Echo(args.at(0), args[1]);
        });
        RegisterMethod("AS_GetRecords", [this](QVector<Variant>& args) -> Variant {
            const QString provider = args.value(0).ToString();
            if (provider == "DtsPCorte" || provider == "DtsPTrunco") {
                const auto packet = std::make_shared<TCutPacket>(provider == "DtsPTrunco");
                // With a sink the text is pushed during this call, so the failure half way is
                // raised inside it. Without one the packet is returned as a source to be read, and
                // the shared pointer keeps it alive.
                if (ITextSink* text = CallTextSink()) { // as the client takes it: written as made
                    PumpText(*packet, *text);
                    return TextSentVariant();
                }
                return TextSourceVariant(packet);
            }
            return FProviders.AS_GetRecords(args);
        });
    }

private:
    // Declared before FProviders, which holds their addresses, so that they are destroyed after
    // it.
    SProvider FPrueba, FFalla;
    SProviders FProviders;
};

} // namespace

void SetScript(TGenericScript script)
{
    std::lock_guard lock(gMutex);
    gScript = std::move(script);
}

Variant LastRequest()
{
    std::lock_guard lock(gMutex);
    return gLastRequest;
}

void SetExtraRows(const QStringList& names)
{
    std::lock_guard lock(gMutex);
    gExtraRows = names;
}

void Register()
{
    TServerRegistry::Instance().Register(RemoteTestServerName, RemoteTestServerClassId,
                                         [] { return std::make_shared<TRemoteTestServer>(); });
}

std::string TransporteName(TTransporte t)
{
    return t == TTransporte::Grpc ? "Grpc" : "EnProceso";
}

int GrpcPort()
{
    static GrpcAutomationServer* server = [] {
        Register();
        auto* s = new GrpcAutomationServer(); // lives until the program ends
        // Port 0 lets the system choose a free port, so parallel test programs do not collide;
        // Port() tells which one it was.
        s->Start("127.0.0.1:0");
        return s;
    }();
    return server->Port();
}

void Configurar(SDCOMConnection& connection, TTransporte transporte)
{
    Register();
    connection.SetProtocolo(SDCOMConnection::ProtocoloDCOM);
    connection.SetServerName(RemoteTestServerName);
    // An empty computer name selects the in-process server, and the gRPC server is not started for
    // it.
    connection.SetComputerName(transporte == TTransporte::Grpc ? QStringLiteral("127.0.0.1:%1").arg(GrpcPort())
                                                               : QString());
}

} // namespace remotetest
