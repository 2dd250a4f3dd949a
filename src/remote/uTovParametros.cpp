/*
 * Keeps named values in insertion order and turns them into one variant array and back. Lookups go
 * through BuscarParametro, which compares names by ClaveNombre, so SetParam and GetParametro never
 * add a second entry for a name that differs only in outer blanks or ASCII case. The list owns its
 * parameters; pointers handed out by ByIndex and GetParametro last until that parameter is deleted
 * or the list is cleared. AssignToVarArray writes the layout that AssignFromVarArray reads, so the
 * two must change together.
 */
#include "remote/uTovParametros.h"

#include <QHash>
#include <QStringList>

#include <exception>

namespace {

// Applies a conversion, falling back to the default for values without content
// and for values the conversion refuses.
template <typename T, typename Conversion>
T ConvertOr(const Variant& v, T def, Conversion convert)
{
    // Values without content are caught before the conversion, so they give the default without an
    // exception being raised and handled.
    if (VarIsClear(v) || VarIsNull(v))
        return def;
    try {
        return convert(v);
    } catch (const std::exception&) {
        return def;
    }
}

// Names match trimmed and with ASCII letters upper-cased only.
QString ClaveNombre(const QString& nombre)
{
    return UpperCase(Trim(nombre));
}

} // namespace

// ---------------------------------------------------------------- TovParametro

TovParametro::TovParametro(const QString& pNombre, const Variant& pValor)
    : FValor(pValor), FNombre(pNombre)
{
}

QString TovParametro::AsString() const
{
    return ConvertOr(FValor, QString(), [](const Variant& v) { return VarToStr(v); });
}

void TovParametro::SetAsString(const QString& v)
{
    FValor = Variant(v);
}

// A text such as "12" is converted on reading and the stored value stays a text; one that cannot
// be converted reads as 0.
int32_t TovParametro::AsInteger() const
{
    return ConvertOr(FValor, int32_t(0), [](const Variant& v) { return VarAsType(v, varInteger).ToInt(); });
}

void TovParametro::SetAsInteger(int32_t v)
{
    FValor = Variant(v);
}

double TovParametro::AsFloat() const
{
    return ConvertOr(FValor, 0.0, [](const Variant& v) { return VarAsType(v, varDouble).ToDouble(); });
}

void TovParametro::SetAsFloat(double v)
{
    FValor = Variant(v);
}

bool TovParametro::AsBoolean() const
{
    return ConvertOr(FValor, false, [](const Variant& v) { return VarAsType(v, varBoolean).ToBool(); });
}

void TovParametro::SetAsBoolean(bool v)
{
    FValor = Variant(v);
}

// Shares the conversion of AsDateTime, so a time of day in the value is not cut off.
TDateTime TovParametro::AsDate() const
{
    return AsDateTime();
}

void TovParametro::SetAsDate(TDateTime v)
{
    FValor = Variant(static_cast<double>(v));
}

TDateTime TovParametro::AsDateTime() const
{
    return ConvertOr(FValor, TDateTime(0), [](const Variant& v) { return VarAsType(v, varDate).ToDateTime(); });
}

// Keeps the variant's date type, unlike SetAsDate, which stores a plain double; the receiver sees
// a different type for each.
void TovParametro::SetAsDateTime(TDateTime v)
{
    FValor = Variant::FromDate(v);
}

// ---------------------------------------------------------------- TovParametros

TovParametros::TovParametros(QObject* AOwner)
    : QObject(AOwner)
{
}

TovParametros::~TovParametros()
{
    Clear();
}

// Frees the parameters from last to first, which ends the life of every pointer given out earlier.
// Returns the list so that calls can be chained.
TovParametros* TovParametros::Clear()
{
    while (!FLista.empty())
        FLista.pop_back();
    return this;
}

TovParametro* TovParametros::ByIndex(int Index) const
{
    if (Index < 0 || Index >= Count())
        return nullptr;
    return FLista[static_cast<size_t>(Index)].get();
}

TovParametro* TovParametros::BuscarParametro(const QString& pNombre) const
{
    const QString clave = ClaveNombre(pNombre);
    for (const auto& p : FLista) {
        if (ClaveNombre(p->Nombre()) == clave)
            return p.get();
    }
    return nullptr;
}

// A name already in the list keeps its position and its first spelling; only the value changes.
// Setting "a" after "A" therefore still packs as "A".
TovParametros* TovParametros::SetParam(const QString& pNombre, const Variant& pValor)
{
    if (TovParametro* p = BuscarParametro(pNombre))
        p->SetValor(pValor);
    else
        FLista.push_back(std::make_unique<TovParametro>(pNombre, pValor));
    return this;
}

// The returned pointer stays valid while other parameters are added, because the vector moves the
// unique_ptr and not the object behind it.
TovParametro* TovParametros::GetParametro(const QString& pNombre)
{
    if (TovParametro* p = BuscarParametro(pNombre))
        return p;
    FLista.push_back(std::make_unique<TovParametro>(pNombre, Null()));
    return FLista.back().get();
}

// An unknown name changes nothing. The parameter is found by name first and then by address, since
// erase needs an iterator.
void TovParametros::DeleteParam(const QString& pNombre)
{
    const TovParametro* p = BuscarParametro(pNombre);
    if (!p)
        return;
    for (auto it = FLista.begin(); it != FLista.end(); ++it) {
        if (it->get() == p) {
            FLista.erase(it);
            break;
        }
    }
    FLista.shrink_to_fit();
}

TovParametros* TovParametros::AssignToVarArray(Variant& pVarArray)
{
    // An empty list packs to an array without elements and without the marker, so ContieneParams
    // answers false for it.
    if (FLista.empty()) {
        pVarArray = VarArrayCreate(0, -1, varVariant);
        return this;
    }
    QStringList nombres;
    nombres.reserve(Count());
    for (const auto& p : FLista)
        nombres.append(p->Nombre());

    // Element 0 is the marker, element 1 the names joined by ";" and the values start at 2: A=1
    // and B=x give "A;B" at 1, then 1 at index 2 and x at index 3. A name must not contain ";", as
    // the reader splits there. pVarArray is replaced only once the new array is filled.
    Variant arreglo = VarArrayCreate(0, Count() + 2, varVariant);
    arreglo[0] = Variant(MarcaParametros);
    arreglo[1] = Variant(nombres.join(QLatin1Char(';')));
    for (int i = 0; i < Count(); ++i)
        arreglo[i + 2] = FLista[static_cast<size_t>(i)]->Valor();
    pVarArray = std::move(arreglo);
    return this;
}

TovParametros* TovParametros::AssignFromVarArray(const Variant& pVarArray)
{
    // The input may be a value held by one of our own parameters: keep a copy
    // before the list releases them.
    const Variant entrada = pVarArray;
    Clear();

    // Each test from here on returns with the list already emptied. The layout has fixed
    // positions, so an array that does not start at 0 is not read.
    if (!VarIsArray(entrada) || VarArrayLowBound(entrada, 1) != 0)
        return this;
    const int n = VarArrayHighBound(entrada, 1) + 1;
    if (n <= 0)
        return this;
    const Variant& marca = entrada[0];
    if (!VarIsStr(marca) || marca.RawString() != MarcaParametros)
        return this;
    if (n < 2)
        return this;

    QString textoNombres;
    try {
        textoNombres = VarToStr(entrada[1]);
    } catch (const std::exception&) {
        return this;
    }
    // Splitting an empty text with KeepEmptyParts would give one empty name, and so a parameter
    // nobody sent.
    if (textoNombres.isEmpty())
        return this;

    // The list starts empty, so an index of the names seen so far finds the
    // parameter a later matching name folds into.
    const QStringList nombres = textoNombres.split(QLatin1Char(';'), Qt::KeepEmptyParts);
    // Names "A; a ;B" with values 1, 2, 3 give two parameters, A = 2 and B = 3: a repeated name
    // overwrites the value and keeps the first place. The hash saves a search of the list for each
    // name.
    QHash<QString, TovParametro*> porClave;
    // The loop ends with the shorter side: names without a value are dropped, and so are values
    // without a name.
    for (int i = 0; i < nombres.size() && i + 2 <= n - 1; ++i) {
        // A new key starts with a null pointer, and the reference lets the code below fill that
        // hash entry in place.
        TovParametro*& parametro = porClave[ClaveNombre(nombres[i])];
        if (!parametro) {
            FLista.push_back(std::make_unique<TovParametro>(nombres[i], Null()));
            parametro = FLista.back().get();
        }
        parametro->SetValor(entrada[i + 2]);
    }
    return this;
}

// Null values and values that cannot be turned into text print as nothing after the " = ", since
// AsString gives an empty string for them.
QString TovParametros::ToString() const
{
    QString texto;
    for (const auto& p : FLista)
        texto += p->Nombre() + QStringLiteral(" = ") + p->AsString() + QStringLiteral("\r\n");
    return texto;
}
