// The server side of remote data sets. A provider, known to clients by its
// provider name, answers a records request with the XML data packet of a data
// set: either a data set it holds or one a handler fills from the request.
// SProviders gathers a server object's providers and answers its
// AS_GetRecords method.
//
// AS_GetRecords(providerName, params, commandText, empresa, camposAuditoria)
//   providerName  string
//   params        an array of [name, value] arrays, a packed parameter list
//                 ("<%PARAMETROS%>", "NAME1;NAME2", value1, value2, …) or
//                 unassigned/null/empty for none
//   commandText   string, may be empty
//   empresa       16-bit company code (0 when absent)
//   camposAuditoria boolean (false when absent)
//   result        the XML data packet as a string
// A failure raises Exception with the provider's text; the transport carries
// it to the client.
#pragma once

#include "platform/DB.h"
#include "platform/DBClient.h"
#include "platform/Variants.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

#include <cstdint>
#include <functional>

struct SRecordsRequest {
    TParams Params;
    QString CommandText;
    int16_t Empresa = 0;
    bool CamposAuditoria = false;
};

class SProvider : public QObject {
    Q_OBJECT
public:
    // Fills result (e.g. with CreateDataSet and Append, or SetXMLData).
    using TGetRecordsEvent = std::function<void(const SRecordsRequest& request, TClientDataSet& result)>;

    SProvider(QObject* AOwner, const QString& pProviderName);

    QString ProviderName() const { return objectName(); }
    void SetProviderName(const QString& n) { setObjectName(n); }

    // A data set sent as it stands when open; a closed one is given the
    // request's params (by name), opened, sent and closed again. Not owned.
    TDataSet* DataSet() const { return FDataSet.data(); }
    void SetDataSet(TDataSet* ds) { FDataSet = ds; }
    // Takes precedence over DataSet when set.
    TGetRecordsEvent OnGetRecords;

    // A command text from the client is refused unless allowed; a handler
    // that allows it must check the text itself before running it.
    bool AllowCommandText() const { return FAllowCommandText; }
    void SetAllowCommandText(bool b) { FAllowCommandText = b; }

    // The XML data packet for the request. Raises Exception.
    QString GetRecords(const SRecordsRequest& request);

private:
    QString PacketOf(TDataSet& ds) const;

    QPointer<TDataSet> FDataSet;
    bool FAllowCommandText = false;
};

class SProviders {
public:
    // Not owned; a later provider of the same name replaces the earlier one.
    void Add(SProvider* pProvider);
    // Names compare without regard to case; nullptr when absent.
    SProvider* Find(const QString& pProviderName) const;

    // The method's handler: args as documented above.
    Variant AS_GetRecords(QVector<Variant>& args);

    // The request's params from either wire form; raises Exception for a
    // malformed one.
    static TParams ParamsFromVariant(const Variant& pParams);
    // The form SClientDataSet sends: [[name, value], …]; unassigned for none.
    static Variant ParamsToVariant(const TParams& pParams);

private:
    QVector<QPointer<SProvider>> FProviders;
};
