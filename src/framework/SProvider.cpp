/*
 * Answers a client's request for records with the XML data packet of a data set. AS_GetRecords
 * finds the provider by name, unpacks the loose arguments into an SRecordsRequest and hands it to
 * that provider's GetRecords, which takes the rows from its handler or from the data set it holds.
 * Parameters cross the wire as variants, read by ParamsFromVariant and written by ParamsToVariant.
 * Providers and data sets are held through QPointer, so one that has been destroyed reads as null
 * and is passed over or reported.
 */
#include "framework/SProvider.h"

#include "platform/DataPacket.h"
#include "platform/SysUtils.h"

namespace {

const QString MarcaParametros = QStringLiteral("<%PARAMETROS%>");

[[noreturn]] void ParametrosInvalidos(const QString& detalle)
{
    throw Exception(QStringLiteral("Parámetros del proveedor no válidos: %1").arg(detalle));
}

// A name that comes twice keeps one parameter, with the last value. A new one starts as ftUnknown,
// since the wire carries no type.
void AgregarParametro(TParams& params, const Variant& nombre, const Variant& valor)
{
    if (!nombre.IsString() || Trim(nombre.RawString()).isEmpty())
        ParametrosInvalidos(QStringLiteral("un parámetro no tiene nombre"));
    TParam* p = params.FindParam(nombre.RawString());
    if (!p)
        p = params.CreateParam(ftUnknown, nombre.RawString(), ptInput);
    p->SetValue(valor);
}

// Tells the two wire forms apart by the first element: the marker string here, a [name, value]
// array in the other. The count is checked first, as an empty array has no element to read.
bool EsListaEmpacada(const Variant& v)
{
    return v.IsArray() && v.ArrayCount() > 0 && v[v.ArrayLowBound()].IsString()
        && v[v.ArrayLowBound()].RawString() == MarcaParametros;
}

} // namespace

// ---------------------------------------------------------------- SProvider

SProvider::SProvider(QObject* AOwner, const QString& pProviderName) : QObject(AOwner)
{
    setObjectName(pProviderName);
}

QString SProvider::PacketOf(TDataSet& ds) const
{
    ds.CheckBrowseMode();
    if (auto* cds = qobject_cast<TClientDataSet*>(&ds))
        return cds->XMLData();
    const QByteArray b = WriteDataPacket(ds.FieldDefs(), ds.Store(), {});
    return QString::fromLatin1(b.constData(), b.size());
}

QString SProvider::GetRecords(const SRecordsRequest& request)
{
    // Checked ahead of the handler too; a text of blanks alone counts as none.
    if (!request.CommandText.trimmed().isEmpty() && !FAllowCommandText)
        throw Exception(QStringLiteral("El proveedor %1 no admite texto de comando").arg(ProviderName()));
    if (OnGetRecords) {
        TClientDataSet result;
        OnGetRecords(request, result);
        if (!result.Active())
            throw Exception(QStringLiteral("El proveedor %1 no produjo datos").arg(ProviderName()));
        return result.XMLData();
    }
    TDataSet* ds = FDataSet.data();
    if (!ds)
        throw Exception(QStringLiteral("El proveedor %1 no tiene conjunto de datos").arg(ProviderName()));
    // An open set goes out as it is: the request's parameters and command text are not applied to
    // it.
    if (ds->Active())
        return PacketOf(*ds);
    for (int i = 0; i < request.Params.Count(); ++i) {
        const TParam* sent = request.Params[i];
        TParam* p = ds->Params().FindParam(sent->Name());
        if (!p)
            p = ds->Params().CreateParam(sent->DataType(), sent->Name(), ptInput);
        p->SetValue(sent->Value());
    }
    if (!request.CommandText.trimmed().isEmpty())
        ds->SetCommandText(request.CommandText);
    ds->Open();
    // Closes the set once it has opened, also when PacketOf raises. The packet is built before
    // this destructor runs.
    struct TCierre {
        TDataSet* ds;
        ~TCierre() { ds->Close(); }
    } cierre{ds};
    return PacketOf(*ds);
}

// ---------------------------------------------------------------- SProviders

void SProviders::Add(SProvider* pProvider)
{
    if (!pProvider)
        return;
    for (auto& p : FProviders)
        if (p && SameText(p->ProviderName(), pProvider->ProviderName())) {
            p = pProvider;
            return;
        }
    FProviders.append(pProvider);
}

SProvider* SProviders::Find(const QString& pProviderName) const
{
    for (const auto& p : FProviders)
        if (p && SameText(p->ProviderName(), pProviderName))
            return p.data();
    return nullptr;
}

Variant SProviders::AS_GetRecords(QVector<Variant>& args)
{
    // A caller may leave out trailing arguments: they read as unassigned and take the defaults
    // below.
    const auto arg = [&args](int i) { return i < args.size() ? args.at(i) : Variant(); };
    const QString nombre = VarToStr(arg(0));
    SProvider* provider = Find(nombre);
    if (!provider)
        throw Exception(QStringLiteral("Proveedor no encontrado: \"%1\"").arg(nombre));
    SRecordsRequest request;
    request.Params = ParamsFromVariant(arg(1));
    request.CommandText = VarToStr(arg(2));
    const Variant empresa = arg(3);
    request.Empresa = empresa.IsEmpty() || empresa.IsNull() ? int16_t(0) : int16_t(empresa.ToInt());
    const Variant auditoria = arg(4);
    request.CamposAuditoria = !auditoria.IsEmpty() && !auditoria.IsNull() && auditoria.ToBool();
    return Variant(provider->GetRecords(request));
}

TParams SProviders::ParamsFromVariant(const Variant& pParams)
{
    TParams params;
    if (pParams.IsEmpty() || pParams.IsNull())
        return params;
    if (!pParams.IsArray())
        ParametrosInvalidos(QStringLiteral("se esperaba un arreglo"));
    const int low = pParams.ArrayLowBound();
    const int high = pParams.ArrayHighBound();
    if (EsListaEmpacada(pParams)) {
        if (high < low + 1)
            return params;
        const QString nombres = VarToStr(pParams[low + 1]);
        const QStringList lista = nombres.isEmpty() ? QStringList() : nombres.split(';');
        // Values start two places after the marker: in [marker, "A;B", 1, 2] A takes element 2 and
        // B element 3. Names without a value are dropped, values without a name ignored.
        for (int i = 0; i < lista.size() && low + 2 + i <= high; ++i)
            AgregarParametro(params, lista.at(i), pParams[low + 2 + i]);
        return params;
    }
    for (int i = low; i <= high; ++i) {
        const Variant& par = pParams[i];
        if (!par.IsArray() || par.ArrayCount() < 2)
            ParametrosInvalidos(QStringLiteral("el elemento %1 no es un par nombre y valor").arg(i));
        AgregarParametro(params, par[par.ArrayLowBound()], par[par.ArrayLowBound() + 1]);
    }
    return params;
}

// A=1 and B=2 become [["A", 1], ["B", 2]]; the data types are not sent. An empty list gives
// unassigned, which ParamsFromVariant reads back as no parameters.
Variant SProviders::ParamsToVariant(const TParams& pParams)
{
    if (pParams.Count() == 0)
        return Unassigned();
    Variant result = VarArrayCreate(0, pParams.Count() - 1);
    for (int i = 0; i < pParams.Count(); ++i)
        result[i] = VarArrayOf({pParams[i]->Name(), pParams[i]->Value()});
    return result;
}
