// Key ranges: consecutive record ranges that never split records sharing
// the key values.
#include "process/uTovProcesoClient.h"

#include "diagnostics/uTovHelpers.Data.h"

#include <QHash>

namespace {

// Equal values (under the variant comparison) hash alike: texts by their
// characters, every number kind by its value.
size_t HashValor(const Variant& v)
{
    if (v.IsNull())
        return 0x9E3779B97F4A7C15ull;
    if (v.IsEmpty())
        return 0x7F4A7C159E3779B9ull;
    if (v.IsString())
        return qHash(v.RawString());
    if (v.IsOrdinal() && v.Type() != varUInt64)
        return qHash(double(v.RawInt()));
    try {
        return qHash(v.ToDouble());
    } catch (const std::exception&) {
        return qHash(VarToStr(v));
    }
}

// The variant comparison, with the common same-kind cases done directly.
bool Iguales(const Variant& a, const Variant& b)
{
    if (a.Type() == b.Type()) {
        if (a.IsString())
            return a.RawString() == b.RawString();
        if (a.IsOrdinal() && a.Type() != varUInt64)
            return a.RawInt() == b.RawInt();
        if (a.IsNull())
            return true;
    }
    return a == b;
}

} // namespace

TCampos::TCampos(QObject* AOwner) : QObject(AOwner)
{
    FCamposLlave.SetDelimiter(u';');
    FCamposLlave.SetStrictDelimiter(true);
    FArrayCampos = VarArrayOf(QVector<Variant>{});
}

TCampos::~TCampos() = default;

void TCampos::SetDataset(TDataSet* v)
{
    FDataset = v;
    InvalidarGrupos();
}

QString TCampos::CamposLlave() const
{
    return FCamposLlave.DelimitedText();
}

void TCampos::SetCamposLlave(const QString& v)
{
    FCamposLlave.SetDelimitedText(v);
    if (FCamposLlave.Count() == 0)
        FArrayCampos = VarArrayOf(QVector<Variant>{});
    else
        FArrayCampos = VarArrayOf(QVector<Variant>(FCamposLlave.Count()));
    InvalidarGrupos();
}

void TCampos::InvalidarGrupos()
{
    FGruposListos = false;
    FGrupos.clear();
    FTotalGrupo.clear();
    FVistosGrupo.clear();
    FContados = 0;
}

void TCampos::PrepararGrupos()
{
    // One pass: every record gets the number of its key group. Equal keys
    // next to each other (the usual, indexed case) cost one comparison;
    // others are found through a hash of the values, checked value by value.
    InvalidarGrupos();
    const int32_t C = FDataset->RecordCount();
    std::vector<TField*> campos;
    for (int i = 0; i < FCamposLlave.Count(); ++i)
        campos.push_back(FDataset->FindField(FCamposLlave[i]));
    const size_t k = campos.size();
    auto valor = [&](size_t j, int32_t r) { return campos[j] ? campos[j]->ValueAt(r) : Null(); };
    std::vector<int32_t> representante; // first record of each group
    std::vector<int32_t> siguienteEnCubo; // next group with the same hash
    QHash<size_t, int32_t> cubos;
    cubos.reserve(C / 4 + 16);
    std::vector<Variant> actual(k), anterior(k);
    FGrupos.resize(size_t(C));
    int32_t grupoAnterior = -1;
    for (int32_t r = 0; r < C; ++r) {
        bool igualAnterior = grupoAnterior >= 0;
        for (size_t j = 0; j < k; ++j) {
            actual[j] = valor(j, r);
            if (igualAnterior && !Iguales(actual[j], anterior[j]))
                igualAnterior = false;
        }
        int32_t g = grupoAnterior;
        if (!igualAnterior) {
            size_t h = k;
            for (const Variant& v : actual)
                h ^= HashValor(v) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
            g = -1;
            auto it = cubos.find(h);
            for (int32_t c = it == cubos.end() ? -1 : it.value(); c >= 0; c = siguienteEnCubo[size_t(c)]) {
                bool igual = true;
                for (size_t j = 0; j < k && igual; ++j)
                    igual = Iguales(valor(j, representante[size_t(c)]), actual[j]);
                if (igual) {
                    g = c;
                    break;
                }
            }
            if (g < 0) {
                g = int32_t(representante.size());
                representante.push_back(r);
                siguienteEnCubo.push_back(it == cubos.end() ? -1 : it.value());
                cubos.insert(h, g);
                FTotalGrupo.push_back(0);
            }
        }
        FGrupos[size_t(r)] = g;
        ++FTotalGrupo[size_t(g)];
        std::swap(actual, anterior);
        grupoAnterior = g;
    }
    FVistosGrupo.assign(FTotalGrupo.size(), 0);
    FContados = 0;
    FGruposListos = true;
}

void TCampos::GetNextMaxMin()
{
    if (!FDataset || !FDataset->Active() || FDataset->IsEmpty())
        return;
    const int32_t C = FDataset->RecordCount();
    const int32_t lo = FMaximo + 1;
    int32_t hi = FMaximo + FRegistrosPorHilo;
    if (hi > C || FThreadId >= FNumHilos)
        hi = C;
    if (FCamposLlave.Count() > 0 && hi < C) {
        // Every later record with the boundary record's key joins the range
        // (they are adjacent on data indexed on the key).
        if (!FGruposListos || int32_t(FGrupos.size()) != C || hi < FContados)
            PrepararGrupos();
        while (FContados < hi) {
            ++FVistosGrupo[size_t(FGrupos[size_t(FContados)])];
            ++FContados;
        }
        const int32_t g = FGrupos[size_t(hi - 1)];
        const int32_t despues = FTotalGrupo[size_t(g)] - FVistosGrupo[size_t(g)];
        hi = std::min(C, hi + despues);
        IrARegistro(FDataset, hi);
    }
    FMinimo = lo;
    FMaximo = hi;
}

void TCampos::AsignarValoresCampos()
{
    if (FCamposLlave.Count() == 0)
        return;
    for (int i = 0; i < FCamposLlave.Count(); ++i) {
        FArrayCampos[i] = Null();
        if (FDataset)
            if (TField* f = FDataset->FindField(FCamposLlave[i]))
                FArrayCampos[i] = f->Value();
    }
}

bool TCampos::SonHermanos()
{
    if (FCamposLlave.Count() == 0)
        return false;
    for (int i = 0; i < FCamposLlave.Count(); ++i) {
        TField* f = FDataset ? FDataset->FindField(FCamposLlave[i]) : nullptr;
        if (f && f->Value() != FArrayCampos[i])
            return false;
    }
    return true;
}
