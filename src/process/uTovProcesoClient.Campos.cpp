// Key ranges: consecutive record ranges that never split records sharing
// the key values.
#include "process/uTovProcesoClient.h"

#include "diagnostics/uTovHelpers.Data.h"

#include <QHash>

namespace {

// A text that two key values share exactly when they compare equal: numbers
// (integers, floats, currency, dates, booleans) by their value, texts by
// their characters, null and unassigned alike.
QString Canonico(const Variant& v)
{
    if (v.IsNull() || v.IsEmpty())
        return QStringLiteral("z");
    if (v.IsString())
        return u's' + v.RawString();
    try {
        return u'n' + QString::number(v.ToDouble(), 'g', 17);
    } catch (const std::exception&) {
        return u'o' + VarToStr(v);
    }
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
    // One pass: every record gets the number of its key group.
    InvalidarGrupos();
    const int32_t C = FDataset->RecordCount();
    std::vector<TField*> campos;
    for (int i = 0; i < FCamposLlave.Count(); ++i)
        campos.push_back(FDataset->FindField(FCamposLlave[i]));
    QHash<QString, int32_t> grupos;
    FGrupos.resize(size_t(C));
    QString clave;
    for (int32_t r = 0; r < C; ++r) {
        clave.clear();
        for (TField* f : campos) {
            // A name the data set lacks reads as null for every record.
            clave += f ? Canonico(f->ValueAt(r)) : QStringLiteral("z");
            clave += QChar(0x1F);
        }
        auto it = grupos.constFind(clave);
        int32_t g;
        if (it == grupos.constEnd()) {
            g = int32_t(grupos.size());
            grupos.insert(clave, g);
            FTotalGrupo.push_back(0);
        } else {
            g = it.value();
        }
        FGrupos[size_t(r)] = g;
        ++FTotalGrupo[size_t(g)];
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
