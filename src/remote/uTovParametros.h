// An ordered list of named values and its packed variant-array form, the form
// in which named parameters travel to and from the application server.
#pragma once

#include "platform/SysUtils.h"
#include "platform/Variants.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// One named value. Reading a typed view never raises: values that are
// unassigned, null or cannot be converted read as the view's default.
class TovParametro {
public:
    explicit TovParametro(const QString& pNombre, const Variant& pValor = Null());

    const QString& Nombre() const { return FNombre; }

    const Variant& Valor() const { return FValor; }
    void SetValor(const Variant& v) { FValor = v; }

    QString AsString() const;
    void SetAsString(const QString& v);
    int32_t AsInteger() const;
    void SetAsInteger(int32_t v);
    double AsFloat() const;
    void SetAsFloat(double v);
    bool AsBoolean() const;
    void SetAsBoolean(bool v);
    // Stored as a plain double so it travels as one; the time of day is kept.
    TDateTime AsDate() const;
    void SetAsDate(TDateTime v);
    TDateTime AsDateTime() const;
    void SetAsDateTime(TDateTime v);

private:
    Variant FValor;
    QString FNombre;
};

class TovParametros : public QObject {
    Q_OBJECT
public:
    // Marker that opens a packed list (element 0 of the array).
    static inline const QString MarcaParametros = QStringLiteral("<%PARAMETROS%>");

    explicit TovParametros(QObject* AOwner);
    ~TovParametros() override;

    TovParametros* Clear();
    int Count() const { return static_cast<int>(FLista.size()); }
    // nullptr outside 0 .. Count() - 1.
    TovParametro* ByIndex(int Index) const;
    TovParametros* SetParam(const QString& pNombre, const Variant& pValor);
    // Never nullptr: a missing name is appended with a null value.
    TovParametro* GetParametro(const QString& pNombre);
    void DeleteParam(const QString& pNombre);

    TovParametros* AssignToVarArray(Variant& pVarArray);
    // Always empties the list first; input that is not a packed list leaves it empty.
    TovParametros* AssignFromVarArray(const Variant& pVarArray);

    // "NAME = value" lines, each ending with CR LF.
    QString ToString() const;

private:
    TovParametro* BuscarParametro(const QString& pNombre) const;

    std::vector<std::unique_ptr<TovParametro>> FLista;
};
