// Calls of named functions on the application server through its generic
// entry point, and the marker elements carried in variant arrays.
//
// A call of F with data D sends the request [F, D0, D1, …] and receives the
// reply [error text, data…]; the server's log ("<%TEXTOLOG%>…") and error XML
// ("<%XMLERRORS%>…") are taken out of the data into the client's log.
// Failures come back as a result other than 0 and an error text, never as an
// exception.
#pragma once

#include "diagnostics/uTovDevLog.h"
#include "framework/SDCOMConnection.h"
#include "platform/Variants.h"
#include "remote/uTovParametros.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>

class TovDCOM : public QObject {
    Q_OBJECT
public:
    static inline const QString MarcaTextoLog = QStringLiteral("<%TEXTOLOG%>");
    static inline const QString MarcaXMLErrors = QStringLiteral("<%XMLERRORS%>");

    explicit TovDCOM(QObject* AOwner = nullptr);
    ~TovDCOM() override;

    QString JSONParams() const { return FJSONParams; }
    void SetJSONParams(const QString& v) { FJSONParams = v; }
    QString StError() const { return FStError; }
    void SetStError(const QString& v) { FStError = v; }
    QString wErrorText() const { return FStError; }
    void SetwErrorText(const QString& v) { FStError = v; }

    // Both arrays become empty, the texts empty and the parameters cleared.
    virtual void Inicializar();

    Variant getDataIn(int pIndex, const Variant& pDefault) const { return getData(vDataIn, pIndex, pDefault); }
    Variant getDataOut(int pIndex, const Variant& pDefault) const { return getData(vDataOut, pIndex, pDefault); }

    // Element pIndex when pData has it, else pDefault.
    static Variant getData(const Variant& pData, int pIndex, const Variant& pDefault);
    // pVarArray opens with "<%PARAMETROS%>".
    static bool ContieneParams(const Variant& pVarArray);
    // The last string element containing the marker (upper-cased, matched
    // with case), or −1.
    static int32_t GetIndexParametro(const QString& pParametro, const Variant& pVarArray);
    // The marker element's value ("NULL" when it has none), and the element
    // removed from the array; empty when absent, the array untouched.
    static QString ExtraerParametro(const QString& pParametro, Variant& pVarArray);
    // Appends the element marker + value.
    static void IncluirParametro(const QString& pParametro, const Variant& pValor, Variant& pVarArray);

    Variant vDataIn;  // the last request data, without the function name
    Variant vDataOut; // the last reply data, without the error text and the log markers
    TovParametros* ovParams;
    TovDevLog* ovLog;

protected:
    QString FJSONParams;
    QString FStError;
};

class TovDCOMClient : public TovDCOM {
    Q_OBJECT
public:
    // pDCOM is not owned.
    TovDCOMClient(QObject* AOwner, SDCOMConnection* pDCOM);

    SDCOMConnection* DCOM() const { return FDCOM.data(); }

    TovDCOMClient* Init();
    TovDCOMClient* setDataIn(const Variant& pData);

    // 0 on success; otherwise the server's own result or 1, with the reason
    // in pStError. A connection not yet opened is opened.
    int32_t ExecRemoteFunction(const QString& pFunctionName, const Variant& pDataIn, Variant& pDataOut,
                               QString& pStError);
    // With the component's data: the packed parameters when there are any,
    // else vDataIn; the reply goes to vDataOut and StError.
    int32_t ExecRemoteFunction(const QString& pFunctionName);
    // Element pIndex of the reply data of a successful call, else pDefault.
    Variant getValueFrom(const QString& pFunctionName, const Variant& pDefault, int pIndex = 0);
    // The server whose loss made the last ExecRemoteFunction fail (the
    // connection broke, not the server refused); empty otherwise.
    QString ServidorPerdido() const { return FServidorPerdido; }

private:
    int32_t InvocarGeneric(Variant& pRequest, Variant& pReply);

    QPointer<SDCOMConnection> FDCOM;
    QString FServidorPerdido;
};
