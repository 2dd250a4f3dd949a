// Query helpers (re-running, rewriting, ordering), the political-division
// catalogues, data set and grid look-ups, and the suite's text settings.
#include "genlib/UGnLibre.h"

#include "framework/SClientDataSet.h"
#include "framework/SDCOMConnection.h"
#include "framework/SQuery.h"
#include "platform/DBClient.h"
#include "platform/DataSetModel.h"
#include "platform/IniFiles.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTableView>

namespace {

const QString NoExiste = QStringLiteral("NO EXISTE");

// Blank means never assigned or null; zero and an empty string are values.
bool Vacio(const Variant& v) { return VarIsEmpty(v) || VarIsNull(v); }

// The assignment of one value to a parameter by the parameter's declared
// type, else by the value's own kind.
void AsignarParametro(TParam& p, const Variant& v)
{
    // The declared type decides first, so a text given for an ftInteger parameter goes in as a
    // number. Types not listed here go on to the second switch.
    switch (p.DataType()) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar: p.SetAsString(v.ToString()); return;
    case ftSmallint: p.SetAsSmallInt(int16_t(v.ToInt())); return;
    case ftInteger:
    case ftWord:
    case ftLongWord:
    case ftShortint:
    case ftByte: p.SetAsInteger(v.ToInt()); return;
    case ftFloat:
    case ftCurrency: p.SetAsFloat(v.ToDouble()); return;
    case ftDate: p.SetAsDate(v.ToDateTime()); return;
    case ftDateTime: p.SetAsDateTime(v.ToDateTime()); return;
    default: break;
    }
    // The mask strips the array and by-reference flags, leaving the base type to compare.
    switch (VarType(v) & varTypeMask) {
    case varSmallint: p.SetAsSmallInt(int16_t(v.ToInt())); return;
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varUInt64: p.SetAsInteger(v.ToInt()); return;
    case varSingle:
    case varDouble:
    case varCurrency: p.SetAsFloat(v.ToDouble()); return;
    case varDate: p.SetAsDateTime(v.ToDateTime()); return;
    case varOleStr: p.SetAsString(v.ToString()); return;
    default: p.SetValue(v); return;
    }
}

QString NombreEn(SClientDataSet* ds, const QString& campos, const Variant& valores, const QString& campo)
{
    // Locate also moves the data set to the record found, which is why the field can be read
    // straight after.
    return ds->Locate(campos, valores) ? ds->FieldByName(campo)->AsString() : NoExiste;
}

} // namespace

// ---------------------------------------------------------------- re-running queries

void TDtmGnLibre::ReConsultarDataSet(TDataSet& pDataSet, TParams& pParams, const QVector<Variant>& pValores,
                                     bool pBoForzar)
{
    // An open data set is not run again when the given values equal its parameters: open with 5
    // and "A" and asked for 5 and "A", it only goes back to the first record. An empty list or a
    // blank value rules this shortcut out, as does pBoForzar.
    if (pDataSet.Active() && !pBoForzar) {
        bool iguales = !pValores.isEmpty();
        for (int i = 0; iguales && i < pValores.size(); ++i)
            iguales = !Vacio(pValores[i]) && i < pParams.Count() && pValores[i] == pParams[i]->Value();
        if (iguales) {
            if (!pDataSet.IsEmpty())
                pDataSet.First();
            return;
        }
    }
    pDataSet.Close();
    // Checked after closing, so this failure leaves the data set closed, as does the one for an
    // unassigned parameter below.
    if (pValores.size() > pParams.Count())
        throw Exception(QStringLiteral("La consulta %1 tiene %2 parámetros y se dieron %3 valores")
                            .arg(pDataSet.Name())
                            .arg(pParams.Count())
                            .arg(pValores.size()));
    // A blank value leaves its parameter as it was, so a value from an earlier run or set by the
    // caller stays in force.
    for (int i = 0; i < pValores.size(); ++i)
        if (!Vacio(pValores[i]))
            AsignarParametro(*pParams[i], pValores[i]);
    for (int i = 0; i < pParams.Count(); ++i)
        if (pParams[i]->ParamType() == ptInput && pParams[i]->IsNull())
            throw Exception(
                QStringLiteral("No se ha asignado el parámetro %1 de la consulta %2").arg(i + 1).arg(pDataSet.Name()));
    pDataSet.Open();
    if (pDataSet.Active() && !pDataSet.IsEmpty())
        pDataSet.First();
}

void TDtmGnLibre::ReConsultar(TClientDataSet* pDataSet, const QVector<Variant>& pValores)
{
    ReConsultar(pDataSet, pValores, false);
}

void TDtmGnLibre::ReConsultar(SQuery* pQuery, const QVector<Variant>& pValores) { ReConsultar(pQuery, pValores, false); }

void TDtmGnLibre::ReConsultar(TClientDataSet* pDataSet, const QVector<Variant>& pValores, bool pBoForzar)
{
    ReConsultarDataSet(*pDataSet, pDataSet->Params(), pValores, pBoForzar);
}

void TDtmGnLibre::ReConsultar(SQuery* pQuery, const QVector<Variant>& pValores, bool pBoForzar)
{
    ReConsultarDataSet(*pQuery, pQuery->Params(), pValores, pBoForzar);
}

// ---------------------------------------------------------------- statement texts

QString TDtmGnLibre::SentenciaWhere(TClientDataSet* pQry)
{
    const QString texto = pQry->CommandText();
    const QString mayus = texto.toUpper();
    // The upper-case copy serves only for searching; the result is cut from the original text and
    // keeps its case.
    const qsizetype inicio = mayus.indexOf(QLatin1String("WHERE"));
    if (inicio < 0)
        return QString();
    qsizetype fin = texto.size();
    if (const qsizetype g = mayus.indexOf(QLatin1String("GROUP BY")); g >= 0)
        fin = g;
    if (const qsizetype o = mayus.indexOf(QLatin1String("ORDER BY")); o >= 0)
        fin = o;
    // Ends one character short: the blank before GROUP/ORDER BY, or the
    // closing line break of the command.
    const qsizetype largo = fin - inicio - 1;
    // In "SELECT * FROM T WHERE A=1 ORDER BY B" the clause starts at 16 and ORDER BY at 26, so
    // largo is 9 and the result "WHERE A=1". largo turns negative when the ORDER BY found stands
    // before the first WHERE, and the result is then empty.
    return largo > 0 ? texto.mid(inicio, largo) : QString();
}

// The order is pasted into the statement as text, so only column names pass, each with an optional
// qualifier and ASC or DESC: "e.nombre DESC, fecha" is accepted, while "2", "UPPER(nombre)" and an
// empty text are not.
bool TDtmGnLibre::OrdenValido(const QString& pStOrden)
{
    static const QString columna = QStringLiteral("[A-Za-z_][A-Za-z0-9_]*(\\.[A-Za-z_][A-Za-z0-9_]*)?(\\s+(ASC|DESC))?");
    static const QRegularExpression re(QStringLiteral("^\\s*%1(\\s*,\\s*%1)*\\s*$").arg(columna),
                                       QRegularExpression::CaseInsensitiveOption);
    return re.match(pStOrden).hasMatch();
}

void TDtmGnLibre::VerOrden(SQuery* pQuery, const QString& pStFiltro)
{
    // Closed before the check, so an order that is refused leaves the query closed with its
    // statement unchanged.
    pQuery->Close();
    const QString orden = Trim(pStFiltro);
    if (!orden.isEmpty() && !OrdenValido(orden))
        throw Exception(QStringLiteral("Orden no válido para la consulta %1: \"%2\"").arg(pQuery->Name(), pStFiltro));
    QString texto = pQuery->SQL().Text();
    // Everything from the first ORDER BY on is dropped, so repeated calls replace the order
    // instead of piling up. An empty pStFiltro just removes it.
    if (const qsizetype p = texto.toUpper().indexOf(QLatin1String("ORDER BY")); p >= 0) {
        texto = texto.left(p);
        pQuery->SQL().SetText(texto);
    }
    if (!orden.isEmpty())
        pQuery->SQL().Add(QStringLiteral(" ORDER BY ") + orden);
    pQuery->Open();
}

TArrayPalabras TDtmGnLibre::SepararPalabras(const QString& pStFrase)
{
    TArrayPalabras palabras;
    QString actual;
    auto cerrar = [&] {
        // Runs of blanks leave actual empty and add no word, and a piece made of tabs alone is
        // dropped too: " uno  dos " gives "uno" and "dos".
        if (!Trim(actual).isEmpty())
            palabras << actual;
        actual.clear();
    };
    for (const QChar c : pStFrase) {
        if (c == u' ')
            cerrar();
        else
            actual += c;
    }
    cerrar();
    return palabras;
}

// ---------------------------------------------------------------- catalogues through the server

void TDtmGnLibre::LocalQuerys(SDCOMConnection* DComConnection, const Variant& Pais, const Variant& Dpto,
                              const Variant& Mpio, const Variant& Loca, QString& NomPais, QString& NomDpto,
                              QString& NomMpio, QString& NomLoca)
{
    // A catalogue is opened when first needed and stays open, so later calls skip this step; one
    // already open keeps the connection it has.
    for (SClientDataSet* ds : {QryPais, QryDpto, QryMpio, QryLoca}) {
        if (ds->Active())
            continue;
        ds->SetRemoteServer(DComConnection);
        ds->SetProviderName(QStringLiteral("DtsPTemporal"));
        ds->Open();
    }
    NomPais = NombreEn(QryPais, QStringLiteral("cod_pais"), Pais, QStringLiteral("nom_pais"));
    NomDpto = NombreEn(QryDpto, QStringLiteral("cod_pais;cod_dpto"), VarArrayOf({Pais, Dpto}), QStringLiteral("nom_mpio"));
    NomMpio = NombreEn(QryMpio, QStringLiteral("cod_pais;cod_dpto;cod_mpio"), VarArrayOf({Pais, Dpto, Mpio}),
                       QStringLiteral("nom_mpio"));
    NomLoca.clear();
    // This level is optional: a blank code, or a zero with no record, gives an empty name, and
    // only another code that is not found gives NoExiste.
    if (!Vacio(Loca)) {
        if (QryLoca->Locate(QStringLiteral("cod_pais;cod_dpto;cod_mpio;cod_loca"), VarArrayOf({Pais, Dpto, Mpio, Loca})))
            NomLoca = QryLoca->FieldByName(QStringLiteral("nom_mpio"))->AsString();
        else if (Loca != Variant(int32_t(0)))
            NomLoca = NoExiste;
    }
}

void TDtmGnLibre::DiviPol(SDCOMConnection* pConnection, TDataSet* pDataSet, const QStringList& pCampos,
                          const QVector<Variant>& pValores)
{
    if (!pConnection)
        throw Exception(QStringLiteral("DiviPol: no hay conexión con el servidor de aplicaciones"));
    QVector<Variant> valores;
    // A null code is sent as 0; the other values go as they come.
    for (const Variant& v : pValores)
        valores << (VarIsNull(v) ? Variant(int32_t(0)) : v);
    // The call fills the last two arguments: args[1] with the names and args[2] with the message
    // for a result other than zero.
    QVector<Variant> args{VarArrayOf(valores), Unassigned(), QString()};
    const Variant resultado = pConnection->AppServer()->Invoke(QStringLiteral("DiviPol"), args);
    if (resultado.ToInt() != 0)
        throw Exception(VarToStr(args[2]));
    const Variant& nombres = args[1];
    // The array may start at an index other than zero, so the names are counted from its lower
    // bound: with bounds 1 to 3 the first field takes element 1.
    const int low = VarIsArray(nombres) ? nombres.ArrayLowBound() : 0;
    for (int i = 0; i < pCampos.size(); ++i) {
        // Also covers an answer that is no array. Fields before the missing name have already been
        // filled by then.
        if (!VarIsArray(nombres) || low + i > nombres.ArrayHighBound())
            throw Exception(QStringLiteral("DiviPol: el servidor no devolvió el nombre %1").arg(i + 1));
        pDataSet->FieldByName(pCampos[i])->SetAsString(VarToStr(nombres[low + i]));
    }
}

// ---------------------------------------------------------------- look-ups

TDataSet* TDtmGnLibre::BuscarDataset(TDataSet* pDataset)
{
    QObject* owner = pDataset ? pDataset->parent() : nullptr;
    // Only an owner whose name contains an underscore is looked up; a data set without a parent,
    // or a null one, comes back unchanged.
    if (!owner || !owner->objectName().contains(u'_'))
        return pDataset;
    // The search covers the application object's children and the top-level widgets; the first one
    // with the owner's name and such a data set as a direct child wins.
    QObjectList candidatos = QCoreApplication::instance() ? QCoreApplication::instance()->children() : QObjectList();
    for (QWidget* w : QApplication::topLevelWidgets())
        candidatos << w;
    for (QObject* c : candidatos) {
        if (c->objectName() != owner->objectName())
            continue;
        if (auto* ds = c->findChild<TDataSet*>(pDataset->objectName(), Qt::FindDirectChildrenOnly))
            return ds;
    }
    // Not registered with the application: the data set stands for itself.
    return pDataset;
}

int32_t TDtmGnLibre::NumeroColumna(const QTableView* Grilla, const QString& NomCampo)
{
    // A grid whose model is not itself a TDataSetModel, such as one behind a proxy, gives -1 just
    // like an unknown field.
    const auto* model = Grilla ? qobject_cast<const TDataSetModel*>(Grilla->model()) : nullptr;
    if (!model)
        return -1;
    for (int i = 0; i < model->columnCount(); ++i)
        if (const TField* f = model->FieldOfColumn(i); f && f->FieldName() == NomCampo)
            return i;
    return -1;
}

// ---------------------------------------------------------------- settings file

QString TDtmGnLibre::ArchivoTextos()
{
    // A variable that is unset and one that is empty both lead to the default directory.
    QString home = QString::fromLocal8Bit(qgetenv("ZENTAR_HOME"));
    if (home.isEmpty())
        home = QStringLiteral("/opt/Zentar");
    return home + QStringLiteral("/Version/Textos.ini");
}

QString TDtmGnLibre::FechaServidor(TDateTime pDTFecha)
{
    const QString formato = TIniFile(ArchivoTextos())
                                .ReadString(QStringLiteral("FormatoFechaServidor"), QStringLiteral("Formato"), QString());
    // A missing entry raises instead of falling back on some built-in format.
    if (formato.isEmpty())
        throw Exception(QStringLiteral("No se ha configurado un formato para fecha de servidor"));
    return FormatDateTime(formato, pDTFecha);
}

SmallInt TDtmGnLibre::VersionMSSQL()
{
    const QString texto = TIniFile(ArchivoTextos()).ReadString(QStringLiteral("VERSION"), QStringLiteral("MSSQL"),
                                                               QStringLiteral("65"));
    const int32_t v = StrToIntDef(Trim(texto), 65);
    // The range is tested before narrowing: 70000 would wrap to 4464 in 16 bits, and gives 65
    // instead.
    return v < std::numeric_limits<SmallInt>::min() || v > std::numeric_limits<SmallInt>::max() ? SmallInt(65)
                                                                                                 : SmallInt(v);
}
