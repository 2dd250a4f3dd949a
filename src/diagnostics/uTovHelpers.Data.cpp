/*
 * Moves through data sets and carries field values between them by name. Lists of names arrive as
 * text and are split by SepararTexto. Appending builds on copying: AnexarDataset walks the source
 * and opens the new records itself, so CopiarRegistro only fills them and leaves the posting to
 * its caller. DatasetAXML instead gathers a range of records in a temporary TClientDataSet and
 * takes the packet of that set. Both walks note the source position first and go back to it at the
 * end.
 */
#include "diagnostics/uTovHelpers.Data.h"

#include "diagnostics/uTovUtils.h"
#include "platform/DBClient.h"

namespace {

bool AbiertoConRegistros(const TDataSet* ds) { return ds && ds->Active() && !ds->IsEmpty(); }

// The ";" list of names, or every field name when the list is empty.
TStringList NombresCampos(const TDataSet* ds, const QString& pCampos)
{
    // An empty pCampos leaves no entries, which selects all fields. Pieces are neither trimmed nor
    // dropped, so "A;" gives two names, "A" and an empty one, and does not select all.
    TStringList nombres;
    SepararTexto(nombres, pCampos, QStringLiteral(";"));
    if (nombres.Count() == 0)
        for (int i = 0; i < ds->FieldCount(); ++i)
            nombres.Add(ds->Fields()[i]->FieldName());
    return nombres;
}

// Suspends display updates for a scope.
class ControlesSuspendidos {
public:
    explicit ControlesSuspendidos(TDataSet* ds) : FDs(ds) { FDs->DisableControls(); }
    ~ControlesSuspendidos() { FDs->EnableControls(); }
    // A copy would call EnableControls a second time for one DisableControls.
    ControlesSuspendidos(const ControlesSuspendidos&) = delete;
    ControlesSuspendidos& operator=(const ControlesSuspendidos&) = delete;

private:
    TDataSet* FDs;
};

} // namespace

TDataSet* Primero(TDataSet* ds)
{
    ds->First();
    return ds;
}

TDataSet* Siguiente(TDataSet* ds)
{
    ds->Next();
    return ds;
}

TDataSet* IrARegistro(TDataSet* ds, int32_t pRegistro)
{
    if (pRegistro > 0 && pRegistro != ds->RecNo()) {
        ControlesSuspendidos suspendidos(ds);
        // MoveBy takes a distance, not a record number: from record 3, a request for 10 moves by 7
        // and a request for 1 by -2.
        ds->MoveBy(pRegistro - ds->RecNo());
    }
    return ds;
}

TDataSet* ValoresCampos(TDataSet* ds, const QString& pCampos, Variant& pValores)
{
    if (!AbiertoConRegistros(ds)) {
        pValores = VarArrayCreate(0, -1);
        return ds;
    }
    const TStringList nombres = NombresCampos(ds, pCampos);
    pValores = VarArrayCreate(0, nombres.Count() - 1);
    for (int i = 0; i < nombres.Count(); ++i) {
        const TField* f = ds->FindField(nombres[i]);
        // Element i belongs to name i: "A;X;B" with no field X gives A's value, null and B's
        // value. A null may also be the field's own value; CamposInexistentes tells the two apart.
        pValores[i] = f ? f->Value() : Null();
    }
    return ds;
}

void CamposInexistentes(TDataSet* ds, const QString& pCampos, QString& pFaltantes)
{
    pFaltantes.clear();
    if (!AbiertoConRegistros(ds))
        return;
    const TStringList nombres = NombresCampos(ds, pCampos);
    QStringList faltantes;
    for (int i = 0; i < nombres.Count(); ++i)
        if (!ds->FindField(nombres[i]))
            faltantes << nombres[i];
    pFaltantes = faltantes.join(';');
}

bool EstaEnLista(const QString& pNombre, const TStringList& pNombres)
{
    const QString nombre = Trim(pNombre);
    for (int i = 0; i < pNombres.Count(); ++i)
        if (SameText(Trim(pNombres[i]), nombre))
            return true;
    return false;
}

bool EstaEnLista(const QString& pNombre, const QString& pNombres)
{
    TStringList lista;
    return EstaEnLista(pNombre, SepararTexto(lista, pNombres, QStringLiteral(";")));
}

void CopiarRegistro(TDataSet* pDestino, TDataSet* pOrigen, const QString& pExcluidos)
{
    if (!AbiertoConRegistros(pOrigen))
        return;
    TStringList excluidos;
    SepararTexto(excluidos, pExcluidos, QStringLiteral(";"));
    // A record already being edited or inserted is filled as it is; AnexarDataset depends on this
    // after its Append. Nothing is posted here, so the caller decides between Post and Cancel.
    if (pDestino->State() != dsEdit && pDestino->State() != dsInsert) {
        if (pDestino->IsEmpty())
            pDestino->Append();
        else
            pDestino->Edit();
    }
    for (int i = 0; i < pDestino->FieldCount(); ++i) {
        TField* destino = pDestino->Fields()[i];
        if (EstaEnLista(destino->FieldName(), excluidos))
            continue;
        const TField* origen = pOrigen->FindField(destino->FieldName());
        if (!origen)
            continue;
        if (destino->IsBlob()) {
            try {
                destino->SetAsBytes(origen->AsBytes());
            } catch (const Exception&) {
                // a blob that cannot be copied is left as it was
            }
            continue;
        }
        const Variant valor = origen->Value();
        if (destino->Value() != valor)
            destino->SetValue(valor);
    }
}

void AnexarDataset(TDataSet* pDestino, TDataSet* pOrigen, const QString& pExcluidos)
{
    if (!AbiertoConRegistros(pOrigen))
        return;
    // A pending edit is stored first, so the Cancel below can only discard a record appended here,
    // not the caller's changes.
    if (pDestino->State() == dsEdit || pDestino->State() == dsInsert)
        pDestino->Post();
    ControlesSuspendidos destino(pDestino);
    ControlesSuspendidos origen(pOrigen);
    const int posicion = pOrigen->RecNo();
    try {
        for (pOrigen->First(); !pOrigen->Eof(); pOrigen->Next()) {
            pDestino->Append();
            CopiarRegistro(pDestino, pOrigen, pExcluidos);
            pDestino->Post();
        }
    } catch (...) {
        // Drops only the half-filled record; those posted in earlier turns stay in pDestino.
        pDestino->Cancel();
        pOrigen->SetRecNo(posicion);
        throw;
    }
    pDestino->First();
    pOrigen->SetRecNo(posicion);
}

void DatasetAXML(TDataSet* ds, int32_t pDesde, int32_t pHasta, QString& pXML)
{
    pXML.clear();
    if (!ds || !ds->Active())
        return;
    const int posicion = ds->RecNo();
    try {
        ControlesSuspendidos suspendidos(ds);
        TClientDataSet temporal;
        temporal.FieldDefs().Assign(ds->FieldDefs());
        temporal.CreateDataSet();
        // A range that selects nothing skips the loop but still yields the packet of the empty
        // temporary set.
        if (pDesde <= pHasta && !ds->IsEmpty() && pHasta >= 1) {
            ds->SetRecNo(std::max(pDesde, 1));
            // With pDesde 0 and pHasta 2 the walk starts at record 1 and ends once RecNo reaches
            // 3. The lower check stops it when the cursor stands before the range.
            while (!ds->Eof() && ds->RecNo() >= pDesde && ds->RecNo() <= pHasta) {
                temporal.Append();
                for (int i = 0; i < ds->FieldCount() && i < temporal.FieldCount(); ++i) {
                    const TField* origen = ds->Fields()[i];
                    TField* destino = temporal.Fields()[i];
                    if (origen->FieldKind() != fkData || destino->ReadOnly())
                        continue;
                    if (destino->IsBlob())
                        destino->SetAsBytes(origen->AsBytes());
                    else
                        destino->SetValue(origen->Value());
                }
                temporal.Post();
                // Ends the walk on the last record itself, without depending on what RecNo gives
                // once Next has passed the end.
                if (ds->RecNo() == ds->RecordCount())
                    break;
                ds->Next();
            }
        }
        pXML = temporal.XMLData();
    } catch (const std::exception&) {
        pXML.clear();
    }
    if (posicion > 0)
        ds->SetRecNo(posicion);
}
