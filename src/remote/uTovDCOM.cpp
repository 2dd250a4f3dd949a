/*
 * Packs a function name and its data into one variant array, passes it to the server's Generic
 * method and splits the reply into error text, data and log. The short ExecRemoteFunction and
 * getValueFrom work on the object's own fields and end in the long ExecRemoteFunction, which alone
 * calls InvocarGeneric. The static helpers find, take out and append marker elements in such
 * arrays. Fields keep their contents between calls, so Init or setDataIn has to come before new
 * parameters are filled in, as both clear the old ones.
 */
#include "remote/uTovDCOM.h"

#include "platform/com/Transport.h"

#include "platform/SysUtils.h"

namespace {

// The bounds 0 and -1 make an array with no elements, which is still an array and not an
// unassigned value.
Variant ArregloVacio()
{
    return VarArrayCreate(0, -1);
}

bool TieneElementos(const Variant& v)
{
    return v.IsArray() && v.ArrayCount() > 0;
}

QString EntreComillas(const QString& s)
{
    QString doubled = s;
    doubled.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + doubled + QLatin1Char('\'');
}

QString TextoDeFallo(const QString& pFunctionName, const QString& pMensaje)
{
    return QStringLiteral("Error al llamar la función remota ") + EntreComillas(pFunctionName)
        + QStringLiteral("\r\nError: ") + pMensaje;
}

} // namespace

// ---------------------------------------------------------------- TovDCOM

TovDCOM::TovDCOM(QObject* AOwner)
    : QObject(AOwner), ovParams(new TovParametros(this)), ovLog(new TovDevLog(this))
{
}

// ovParams and ovLog are Qt children: QObject frees them.
TovDCOM::~TovDCOM() = default;

void TovDCOM::Inicializar()
{
    vDataIn = ArregloVacio();
    vDataOut = ArregloVacio();
    FStError.clear();
    FJSONParams.clear();
    ovParams->Clear();
}

// Both bounds are tested because an array need not start at 0. An element that exists but is null
// is returned as it is; the default stands in only for a missing one.
Variant TovDCOM::getData(const Variant& pData, int pIndex, const Variant& pDefault)
{
    if (TieneElementos(pData) && pIndex >= 0 && pIndex <= pData.ArrayHighBound()
        && pIndex >= pData.ArrayLowBound())
        return pData[pIndex];
    return pDefault;
}

// Element 0 is read directly, so an array that starts above 0 is refused first. The marker has to
// be the whole element here, while GetIndexParametro accepts it anywhere inside a text.
bool TovDCOM::ContieneParams(const Variant& pVarArray)
{
    if (!TieneElementos(pVarArray) || pVarArray.ArrayLowBound() > 0)
        return false;
    const Variant& first = pVarArray[0];
    return first.IsString() && first.RawString() == TovParametros::MarcaParametros;
}

// The search runs from the end, so of two elements with the same marker the one appended later is
// found.
int32_t TovDCOM::GetIndexParametro(const QString& pParametro, const Variant& pVarArray)
{
    if (!TieneElementos(pVarArray))
        return -1;
    const QString marca = UpperCase(pParametro);
    for (int i = pVarArray.ArrayHighBound(); i >= pVarArray.ArrayLowBound(); --i) {
        const Variant& e = pVarArray[i];
        if (e.IsString() && e.RawString().contains(marca))
            return i;
    }
    return -1;
}

// With ["A", "<%TEXTOLOG%>hola", "B"] and that marker, the result is "hola" and the array becomes
// ["A", "B"]. The "NULL" text lets a caller tell a marker without a value from an absent one,
// which gives an empty string.
QString TovDCOM::ExtraerParametro(const QString& pParametro, Variant& pVarArray)
{
    const int32_t index = GetIndexParametro(pParametro, pVarArray);
    if (index < 0)
        return QString();
    QString text = pVarArray[index].RawString();
    text.remove(UpperCase(pParametro));
    text = Trim(text);
    if (text.isEmpty())
        text = QStringLiteral("NULL");

    // The remaining elements move to a new array that starts at 0, whatever the old lower bound
    // was. Taking out the only element gives bounds 0 and -1, an empty array.
    const int count = pVarArray.ArrayCount();
    Variant rest = VarArrayCreate(0, count - 2);
    int to = 0;
    for (int i = pVarArray.ArrayLowBound(); i <= pVarArray.ArrayHighBound(); ++i)
        if (i != index)
            rest[to++] = pVarArray[i];
    pVarArray = rest;
    return text;
}

// The value is stored as text right behind the marker, so its type is lost. Anything that is not
// an array with elements is replaced by a new array of one.
void TovDCOM::IncluirParametro(const QString& pParametro, const Variant& pValor, Variant& pVarArray)
{
    const QString text = UpperCase(pParametro) + VarToStr(pValor);
    if (TieneElementos(pVarArray)) {
        const int high = pVarArray.ArrayHighBound() + 1;
        pVarArray.ArrayRedim(high);
        pVarArray[high] = text;
    } else {
        pVarArray = VarArrayOf({text});
    }
}

// ---------------------------------------------------------------- TovDCOMClient

TovDCOMClient::TovDCOMClient(QObject* AOwner, SDCOMConnection* pDCOM) : TovDCOM(AOwner), FDCOM(pDCOM)
{
    ovLog->SetEntorno(teCliente);
}

TovDCOMClient* TovDCOMClient::Init()
{
    Inicializar();
    return this;
}

// Inicializar runs first and also empties ovParams, so parameters set before this call are not
// sent.
TovDCOMClient* TovDCOMClient::setDataIn(const Variant& pData)
{
    Inicializar();
    vDataIn = pData;
    return this;
}

// The arguments travel in a vector and are copied back after the call, which is how the server's
// reply reaches pReply. Every exception handled here leaves with the "[AppServer.Generic]."
// prefix.
int32_t TovDCOMClient::InvocarGeneric(Variant& pRequest, Variant& pReply)
{
    try {
        // FDCOM is a QPointer, so a connection destroyed elsewhere reads as null here and gives an
        // error instead of a dangling pointer.
        SDCOMConnection* connection = FDCOM.data();
        if (!connection)
            throw Exception(QStringLiteral("No hay conexión con el servidor de aplicaciones"));
        // Asking a closed connection for its server object connects it; a
        // connection whose peer is gone is not silently replaced by a new
        // session, so the call reports the lost connection.
        if (!connection->Opened())
            connection->Open();
        QVector<Variant> args{pRequest, pReply};
        const Variant result = connection->AppServer()->Invoke(QStringLiteral("Generic"), args);
        pRequest = args[0];
        pReply = args[1];
        return result.ToInt();
    } catch (const EConnectionLost& e) {
        // Lost connections have their own handler ahead of the general ones so that the server's
        // name is kept for ServidorPerdido.
        throw EConnectionLost(QStringLiteral("[AppServer.Generic].") + e.Message(), e.Server());
    } catch (const Exception& e) {
        throw Exception(QStringLiteral("[AppServer.Generic].") + e.Message());
    } catch (const std::exception& e) {
        throw Exception(QStringLiteral("[AppServer.Generic].") + QString::fromUtf8(e.what()));
    }
}

int32_t TovDCOMClient::ExecRemoteFunction(const QString& pFunctionName, const Variant& pDataIn, Variant& pDataOut,
                                          QString& pStError)
{
    const Variant dataIn = pDataIn; // pDataIn may be vDataIn itself
    pDataOut = Variant();
    pStError.clear();
    FServidorPerdido.clear();
    vDataIn = dataIn;
    try {
        const int n = TieneElementos(dataIn) ? dataIn.ArrayCount() : 0;
        // The name takes index 0, so n data elements need the upper bound n: two elements give [F,
        // D0, D1] with bounds 0 to 2. Data without elements sends the name alone.
        Variant request = VarArrayCreate(0, n);
        request[0] = pFunctionName;
        for (int i = 0; i < n; ++i)
            request[i + 1] = dataIn[dataIn.ArrayLowBound() + i];
        pDataOut = ArregloVacio();
        Variant reply = ArregloVacio();

        const int32_t result = InvocarGeneric(request, reply);

        // A reply ["", a, b] gives an empty error text, m = 2 and the data [a, b]. A reply with
        // just the error text leaves pDataOut an empty array.
        if (TieneElementos(reply)) {
            const int low = reply.ArrayLowBound();
            pStError = VarToStr(reply[low]);
            const int m = reply.ArrayCount() - 1;
            if (m > 0) {
                pDataOut = VarArrayCreate(0, m - 1);
                for (int i = 0; i < m; ++i)
                    pDataOut[i] = reply[low + 1 + i];
            }
        }
        // The markers are taken out after the error text is split off and before the caller sees
        // the data, so positions in pDataOut count real data only.
        const QString log = ExtraerParametro(MarcaTextoLog, pDataOut);
        if (!log.isEmpty())
            ovLog->AttachLog(log);
        ovLog->AppendErrors(ExtraerParametro(MarcaXMLErrors, pDataOut));
        return result;
    } catch (const EConnectionLost& e) {
        FServidorPerdido = e.Server();
        pStError = TextoDeFallo(pFunctionName, e.Message());
    } catch (const Exception& e) {
        pStError = TextoDeFallo(pFunctionName, e.Message());
    } catch (const std::exception& e) {
        pStError = TextoDeFallo(pFunctionName, QString::fromUtf8(e.what()));
    } catch (...) {
        pStError = TextoDeFallo(pFunctionName, QString());
    }
    // Reached only after a caught exception; the text in pStError tells it from a server that
    // itself answered 1.
    return 1;
}

// Parameters, when present, overwrite vDataIn with their packed form. They are not cleared after
// the call, so the next call sends them again unless Init or setDataIn comes between.
int32_t TovDCOMClient::ExecRemoteFunction(const QString& pFunctionName)
{
    ovLog->Add(QStringLiteral("Ejecutando función Remota: ") + pFunctionName);
    if (ovParams->Count() > 0)
        ovParams->AssignToVarArray(vDataIn);
    vDataOut = Variant();
    FStError.clear();
    return ExecRemoteFunction(pFunctionName, vDataIn, vDataOut, FStError);
}

// A failed call and a reply without that element both give pDefault; StError tells them apart when
// the call failed with a text.
Variant TovDCOMClient::getValueFrom(const QString& pFunctionName, const Variant& pDefault, int pIndex)
{
    if (ExecRemoteFunction(pFunctionName) == 0)
        return getData(vDataOut, pIndex, pDefault);
    return pDefault;
}
