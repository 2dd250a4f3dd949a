/*
 * Builds the data module: its constructor creates the database, the log and program queries, the
 * client data sets for error messages and the catalogues of countries and political divisions, and
 * names each one. The components are children of the module, which owns them through Qt. Creation
 * order matters in one place: the queries made before the loop are tied to the database by it. The
 * catalogues differ only in their SQL, filter and columns, so they share one factory.
 */
#include "genlib/UGnLibre.h"

#include "framework/SClientDataSet.h"
#include "framework/SDatabase.h"
#include "framework/SQuery.h"
#include "genlib/CatalogoGnLibre.h"
#include "platform/DBClient.h"

namespace {

// Passing the owner to the constructor makes the component its child, so it is deleted with the
// module and nobody else should delete it.
template <class T> T* Component(QObject* owner, const char* name)
{
    T* c = new T(owner);
    c->setObjectName(QLatin1String(name));
    return c;
}

// The filter is switched on from the start and narrows the rows the command returns, so changing
// one of the two without the other can hide rows.
SClientDataSet* Catalogo(QObject* owner, const char* name, const char* commandText, const char* filter,
                         QVector<TCampoCatalogo> campos)
{
    auto* ds = new TCatalogoGnLibre(owner, std::move(campos));
    ds->setObjectName(QLatin1String(name));
    ds->SetCommandText(QLatin1String(commandText));
    ds->SetFilter(QLatin1String(filter));
    ds->SetFiltered(true);
    return ds;
}

// The political division's columns, as GN_DIVIP holds them.
TCampoCatalogo CodigoDivip(const char* nombre) { return {QLatin1String(nombre), ftSmallint}; }
TCampoCatalogo NombreDivip(const QString& etiqueta = QString())
{
    // The name column is nom_mpio at each level, departments and localities included; only the
    // label can vary.
    return {QStringLiteral("nom_mpio"), ftString, 30, etiqueta};
}

} // namespace

TDtmGnLibre::TDtmGnLibre(QObject* AOwner)
    : QObject(AOwner)
{
    DBGnLibre = Component<SDatabase>(this, "DBGnLibre");
    DBGnLibre->AfterConnect = [this](SDatabase* db) { DBGnLibreAfterConnect(db); };

    QryGnProgr = Component<SQuery>(this, "QryGnProgr");
    QryGnDlogeCount = Component<SQuery>(this, "QryGnDlogeCount");
    QryGnDlogeCount->SetSQLText(TextoContarLog());
    QryGnDlogeIns = Component<SQuery>(this, "QryGnDlogeIns");
    QryUpdGnDloge = Component<SQuery>(this, "QryUpdGnDloge");
    QryInsGnDloge = Component<SQuery>(this, "QryInsGnDloge");
    QryInsGnDlogeCache = Component<SQuery>(this, "QryInsGnDlogeCache");
    QryInsGnDlogeCache->SetCachedUpdates(true);
    QryInsGnDlogeCache->SetSQLText(TextoCacheLog());
    // Reaches the direct children that exist at this point. A query created further down, or
    // without this parent as gQrTemporalB is, has to be given its database separately.
    for (SQuery* q : findChildren<SQuery*>(QString(), Qt::FindDirectChildrenOnly))
        q->SetDatabase(DBGnLibre);

    CdsRptErrores = Component<TClientDataSet>(this, "CdsRptErrores");
    CdsRptErrorAux = Component<TClientDataSet>(this, "CdsRptErrorAux");

    QryGnDloge = Component<SClientDataSet>(this, "QryGnDloge");
    QryGnDloge->SetProviderName(QStringLiteral("DtsPGnDloge"));
    // The parameters are declared by hand, and GenerarRptError looks them up by these names before
    // it opens the data set.
    QryGnDloge->Params().CreateParam(ftSmallint, QStringLiteral("PSM_COD_EMPR"), ptInput);
    QryGnDloge->Params().CreateParam(ftInteger, QStringLiteral("PIN_RMT_LOGP"), ptInput);
    QryGnDloge->Params().CreateParam(ftString, QStringLiteral("PST_COD_PROG"), ptInput);

    QryPais = Catalogo(this, "QryPais", "select * from gn_paise", "cod_pais > 0",
                       {{QStringLiteral("cod_pais"), ftSmallint, 0, QStringLiteral("Pais")},
                        {QStringLiteral("nom_pais"), ftString, 40, QStringLiteral("Nombre Pais")},
                        {QStringLiteral("abr_pais"), ftString, 8},
                        {QStringLiteral("ind_pais"), ftInteger},
                        {QStringLiteral("cod_mone"), ftSmallint},
                        {QStringLiteral("act_usua"), ftString, 8},
                        {QStringLiteral("act_hora"), ftDateTime},
                        {QStringLiteral("act_esta"), ftString, 1}});
    // One table holds the levels, told apart by zero codes: a department has cod_mpio 0, a
    // municipality has a cod_mpio above 0 with cod_loca 0, and a locality has cod_loca above 0.
    QryDpto = Catalogo(this, "QryDpto", "select  cod_pais,cod_dpto,nom_mpio from gn_divip where  cod_mpio =  0",
                       "cod_dpto > 0",
                       {CodigoDivip("cod_dpto"), NombreDivip(QStringLiteral("Nombre Departamento")),
                        CodigoDivip("cod_pais")});
    QryMpio = Catalogo(this, "QryMpio",
                       "select   cod_pais,cod_dpto,cod_mpio,nom_mpio from gn_divip where   cod_mpio  >  0 and cod_loca = 0",
                       "cod_mpio > 0",
                       {CodigoDivip("cod_pais"), CodigoDivip("cod_dpto"), CodigoDivip("cod_mpio"), NombreDivip()});
    QryLoca = Catalogo(this, "QryLoca",
                       "select cod_pais,cod_dpto,cod_mpio,cod_loca,nom_mpio from gn_divip where cod_loca > 0",
                       "cod_loca > 0",
                       {CodigoDivip("cod_pais"), CodigoDivip("cod_dpto"), CodigoDivip("cod_mpio"),
                        CodigoDivip("cod_loca"), NombreDivip()});
}

// Defined where SQuery is a complete type, which the unique_ptr gQrTemporalB needs in order to
// delete it.
TDtmGnLibre::~TDtmGnLibre() = default;
