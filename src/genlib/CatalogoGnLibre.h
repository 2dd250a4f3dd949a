// A catalogue of the general library: a client data set on a server
// provider whose fields are the module's own, as persistent fields are.
// Whatever types the provider's packet gives (a database may report a
// column by its values), the records arrive in the declared fields, in
// their order and with their labels; a declared field the packet lacks
// raises on opening, and columns the module does not declare are left out.
#pragma once

#include "framework/SClientDataSet.h"

#include <QString>
#include <QVector>
#include <utility>

struct TCampoCatalogo {
    TCampoCatalogo(QString nombre, TFieldType tipo = ftString, int tamano = 0, QString etiqueta = QString())
        : Nombre(std::move(nombre)), Tipo(tipo), Tamano(tamano), Etiqueta(std::move(etiqueta))
    {
    }
    QString Nombre;
    TFieldType Tipo = ftString;
    int Tamano = 0;   // strings
    QString Etiqueta; // empty: the field's name
};

class TCatalogoGnLibre : public SClientDataSet {
    Q_OBJECT
public:
    // The labels are put on the fields by AfterOpen, which the catalogue
    // keeps for itself.
    TCatalogoGnLibre(QObject* AOwner, QVector<TCampoCatalogo> pCampos);

    const QVector<TCampoCatalogo>& Campos() const { return FCampos; }

protected:
    void OpenCursor() override;

private:
    void PonerEtiquetas();

    QVector<TCampoCatalogo> FCampos;
};
