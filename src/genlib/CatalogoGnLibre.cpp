/*
 * Rebuilds a provider's records in the fields the module declares. OpenCursor opens the base data
 * set, copies its records into a second set built from FCampos, and loads that set's packet back
 * into this object. The labels follow in AfterOpen, once the final fields exist.
 */
#include "genlib/CatalogoGnLibre.h"

#include "framework/SqlValues.h"
#include "platform/DBClient.h"

namespace {

bool EsFecha(TFieldType t)
{
    return t == ftDate || t == ftTime || t == ftDateTime || t == ftTimeStamp;
}

// A date-time a database reported as text arrives in its stored form.
void CopiarValor(const TField& pFuente, TField& pDestino)
{
    if (pFuente.IsNull()) {
        pDestino.Clear();
        return;
    }
    // Only text going into a date field needs parsing; other pairs rely on the field's own
    // conversion. Text that cannot be parsed stops the opening, with its first 40 characters in
    // the message.
    if (EsFecha(pDestino.DataType()) && IsStringType(pFuente.DataType())) {
        TDateTime fecha = 0;
        if (!TryParseSqlDateTime(pFuente.AsString(), fecha))
            throw Exception(QStringLiteral("'%1' no es una fecha válida para el campo %2")
                                .arg(pFuente.AsString().left(40), pDestino.FieldName()));
        pDestino.SetAsDateTime(fecha);
        return;
    }
    pDestino.SetValue(pFuente.Value());
}

} // namespace

TCatalogoGnLibre::TCatalogoGnLibre(QObject* AOwner, QVector<TCampoCatalogo> pCampos)
    : SClientDataSet(AOwner), FCampos(std::move(pCampos))
{
    AfterOpen = [this](TDataSet*) { PonerEtiquetas(); };
}

void TCatalogoGnLibre::OpenCursor()
{
    SClientDataSet::OpenCursor();
    TClientDataSet recibido;
    // The received records are held apart because this data set's own content is replaced at the
    // end.
    recibido.AssignDataFrom(*this);
    QVector<const TField*> fuentes;
    // Looked up once, in declared order, so fuentes[i] and propio.Fields()[i] are the same column
    // whatever order the packet had.
    for (const TCampoCatalogo& c : FCampos)
        fuentes << recibido.FieldByName(c.Nombre);

    TClientDataSet propio;
    // Tamano counts for string types only; a date declared with size 10 is created with 0.
    for (const TCampoCatalogo& c : FCampos)
        propio.FieldDefs().Add(c.Nombre, c.Tipo, IsStringType(c.Tipo) ? c.Tamano : 0);
    propio.CreateDataSet();
    for (recibido.First(); !recibido.Eof(); recibido.Next()) {
        propio.Append();
        for (int i = 0; i < FCampos.size(); ++i)
            CopiarValor(*fuentes[i], *propio.Fields()[i]);
        propio.Post();
    }
    const QByteArray paquete = propio.XMLDataBytes();
    LoadDataPacket(paquete.constData(), size_t(paquete.size()), false);
}

void TCatalogoGnLibre::PonerEtiquetas()
{
    // Fields declared without a label are left as they are.
    for (const TCampoCatalogo& c : FCampos)
        if (!c.Etiqueta.isEmpty())
            FieldByName(c.Nombre)->SetDisplayLabel(c.Etiqueta);
}
