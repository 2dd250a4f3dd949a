// Data sets, fields, field definitions and parameters as the platform has
// them: a cursor over records held in memory, typed field views, editing
// states, Locate, filters and on-the-fly indexes.
#pragma once

#include "platform/RecordStore.h"
#include "platform/SysUtils.h"
#include "platform/Variants.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TDataSet;
class TFilterExpr;

enum TFieldType {
    ftUnknown,
    ftString,
    ftFixedChar,
    ftWideString,
    ftFixedWideChar,
    ftShortint,
    ftByte,
    ftSmallint,
    ftInteger,
    ftLargeint,
    ftWord,
    ftLongWord,
    ftAutoInc,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftFMTBcd,
    ftBoolean,
    ftDate,
    ftTime,
    ftDateTime,
    ftTimeStamp,
    ftMemo,
    ftWideMemo,
    ftBlob,
    ftGraphic,
    ftBytes,
};

enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc };
enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };
enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

enum TLocateOption { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = int;
enum TFilterOption { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = int;

// How a field type is held in a cell.
enum class TStorageKind { None, Int, Float, Bool, Text, Bytes };
TStorageKind StorageKindOf(TFieldType t);
bool IsBlobType(TFieldType t);   // memo, wide memo, blob, graphic
bool IsStringType(TFieldType t); // the four string kinds
QString FieldTypeName(TFieldType t);

// Attributes of one packet element (name, value), kept to be written back.
using TPacketAttrs = QList<QPair<QString, QString>>;

// ---------------------------------------------------------------- field definitions

struct TFieldDef {
    QString Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;
    bool Required = false;
    int Precision = 0;
    bool ReadOnly = false;
    QList<TPacketAttrs> PacketParams; // per-field PARAM elements of a packet
};

class TFieldDefs {
public:
    TFieldDef* Add(const QString& name, TFieldType dataType, int size = 0, bool required = false);
    TFieldDef* AddFieldDef();
    void Clear() { FItems.clear(); }
    int Count() const { return int(FItems.size()); }
    TFieldDef* Items(int index) const { return FItems.at(size_t(index)).get(); }
    TFieldDef* operator[](int index) const { return Items(index); }
    int IndexOf(const QString& name) const; // case-insensitive, −1 when absent
    TFieldDef* Find(const QString& name) const; // raises "Field 'X' not found"
    void Assign(const TFieldDefs& other);

private:
    std::vector<std::unique_ptr<TFieldDef>> FItems;
};

// ---------------------------------------------------------------- fields

class TField {
public:
    TField(TDataSet* dataSet, const TFieldDef& def, int index);

    TDataSet* DataSet() const { return FDataSet; }
    const QString& FieldName() const { return FFieldName; }
    TFieldType DataType() const { return FDataType; }
    int Size() const { return FSize; }
    int Precision() const { return FPrecision; }
    int Index() const { return FIndex; }
    bool IsBlob() const { return IsBlobType(FDataType); }

    QString DisplayLabel() const { return FDisplayLabel.isEmpty() ? FFieldName : FDisplayLabel; }
    void SetDisplayLabel(const QString& s) { FDisplayLabel = s; }
    int DisplayWidth() const;
    void SetDisplayWidth(int w) { FDisplayWidth = w; }
    QString DisplayFormat() const { return FDisplayFormat; }
    void SetDisplayFormat(const QString& f) { FDisplayFormat = f; }
    bool Currency() const { return FCurrency; }
    void SetCurrency(bool b) { FCurrency = b; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool b) { FReadOnly = b; }
    bool Required() const { return FRequired; }
    void SetRequired(bool b) { FRequired = b; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool b) { FVisible = b; }
    TFieldKind FieldKind() const { return FFieldKind; }
    void SetFieldKind(TFieldKind k) { FFieldKind = k; }

    // Values of the current record (the edit buffer while editing).
    bool IsNull() const;
    Variant Value() const;
    QString AsString() const;
    int32_t AsInteger() const;
    int64_t AsLargeInt() const;
    double AsFloat() const;
    double AsCurrency() const;
    TDateTime AsDateTime() const;
    bool AsBoolean() const;
    QByteArray AsBytes() const;
    QString DisplayText() const;
    // The same views for the record at a 0-based position of the visible
    // order, without moving the cursor (grids).
    Variant ValueAt(int index) const;
    QString DisplayTextAt(int index) const;

    // Writing needs the data set in edit or insert mode.
    void SetValue(const Variant& v);
    void SetAsString(const QString& s);
    void SetAsInteger(int32_t v);
    void SetAsLargeInt(int64_t v);
    void SetAsFloat(double v);
    void SetAsCurrency(double v);
    void SetAsDateTime(TDateTime v);
    void SetAsBoolean(bool v);
    void SetAsBytes(const QByteArray& b);
    void Clear();

private:
    friend class TDataSet;
    friend class TFields;
    Variant CellValue(const TCell& c) const;
    QString CellText(const TCell& c, bool display) const;
    void Store(const TCell& c); // into the edit buffer, with the write checks
    TCell& WritableCell();

    TDataSet* FDataSet;
    QString FFieldName;
    TFieldType FDataType;
    int FSize;
    int FPrecision;
    int FIndex;
    QString FDisplayLabel;
    int FDisplayWidth = 0;
    QString FDisplayFormat;
    bool FCurrency = false;
    bool FReadOnly = false;
    bool FRequired = false;
    bool FVisible = true;
    TFieldKind FFieldKind = fkData;
};

class TFields {
public:
    explicit TFields(TDataSet* owner) : FOwner(owner) {}
    // Drops the field objects; only on a closed data set.
    void Clear();
    int Count() const { return int(FItems.size()); }
    TField* Fields(int index) const { return FItems.at(size_t(index)).get(); }
    TField* operator[](int index) const { return Fields(index); }
    TField* FindField(const QString& name) const; // case-insensitive; nullptr when absent
    TField* FieldByName(const QString& name) const; // raises "Field 'X' not found"

private:
    friend class TDataSet;
    void Reset(std::vector<std::unique_ptr<TField>> items);
    TDataSet* FOwner;
    std::vector<std::unique_ptr<TField>> FItems;
    QHash<QString, int> FByName; // upper-cased name → index
};

// ---------------------------------------------------------------- parameters

class TParam {
public:
    TParam() = default;
    TParam(const QString& name, TFieldType dataType, TParamType paramType)
        : FName(name), FDataType(dataType), FParamType(paramType) {}

    const QString& Name() const { return FName; }
    void SetName(const QString& n) { FName = n; }
    TFieldType DataType() const { return FDataType; }
    void SetDataType(TFieldType t) { FDataType = t; }
    TParamType ParamType() const { return FParamType; }
    void SetParamType(TParamType t) { FParamType = t; }
    bool IsNull() const { return FValue.IsNull() || FValue.IsEmpty(); }
    void Clear() { FValue = Null(); }

    const Variant& Value() const { return FValue; }
    void SetValue(const Variant& v); // infers the data type when unknown
    QString AsString() const;
    int32_t AsInteger() const;
    int16_t AsSmallInt() const;
    double AsFloat() const;
    TDateTime AsDateTime() const;
    TDateTime AsDate() const;
    bool AsBoolean() const;
    void SetAsString(const QString& v);
    void SetAsInteger(int32_t v);
    void SetAsSmallInt(int16_t v);
    void SetAsFloat(double v);
    void SetAsDateTime(TDateTime v);
    void SetAsDate(TDateTime v);
    void SetAsBoolean(bool v);

private:
    QString FName;
    TFieldType FDataType = ftUnknown;
    TParamType FParamType = ptUnknown;
    Variant FValue = Null();
};

class TParams {
public:
    TParams() = default;
    TParams(const TParams& o) { Assign(o); }
    TParams& operator=(const TParams& o) { Assign(o); return *this; }

    TParam* CreateParam(TFieldType dataType, const QString& name, TParamType paramType);
    TParam* FindParam(const QString& name) const; // case-insensitive; nullptr when absent
    TParam* ParamByName(const QString& name) const; // raises "Parameter 'X' not found"
    TParam* Items(int index) const { return FItems.at(size_t(index)).get(); }
    TParam* operator[](int index) const { return Items(index); }
    int Count() const { return int(FItems.size()); }
    void Clear() { FItems.clear(); }
    void Assign(const TParams& other);

private:
    std::vector<std::unique_ptr<TParam>> FItems;
};

// ---------------------------------------------------------------- data sets

class TDataSet : public QObject {
    Q_OBJECT
public:
    using TDataSetNotifyEvent = std::function<void(TDataSet*)>;

    explicit TDataSet(QObject* owner = nullptr);
    ~TDataSet() override;

    QString Name() const { return objectName(); }
    void SetName(const QString& n) { setObjectName(n); }

    // Opening and closing.
    bool Active() const { return FState != dsInactive; }
    void SetActive(bool b) { b ? Open() : Close(); }
    void Open();
    void Close();
    TDataSetState State() const { return FState; }

    // Cursor.
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int distance); // the distance actually moved
    bool Eof() const { return FEof; }
    bool Bof() const { return FBof; }
    bool IsEmpty() const { return RecordCount() == 0; }
    int RecordCount() const; // visible records
    int RecNo() const;       // 1-based, −1 when there is no current record
    void SetRecNo(int recNo);

    // Editing.
    void Append();
    void Insert();
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    bool Modified() const { return FModified; }
    void CheckBrowseMode(); // posts a modified edit, cancels an unmodified one

    // Fields.
    TFields& Fields() { return FFields; }
    const TFields& Fields() const { return FFields; }
    int FieldCount() const { return FFields.Count(); }
    TField* FieldByName(const QString& name) const { return FFields.FieldByName(name); }
    TField* FindField(const QString& name) const { return FFields.FindField(name); }
    TFieldDefs& FieldDefs() { return FFieldDefs; }
    const TFieldDefs& FieldDefs() const { return FFieldDefs; }

    // Display updates.
    void DisableControls() { ++FDisableCount; }
    void EnableControls();
    bool ControlsDisabled() const { return FDisableCount > 0; }

    // Searching, filtering, ordering.
    bool Locate(const QString& keyFields, const Variant& keyValues, TLocateOptions options = 0);
    QString Filter() const { return FFilterText; }
    void SetFilter(const QString& text); // raises on a malformed expression
    bool Filtered() const { return FFiltered; }
    void SetFiltered(bool b);
    TFilterOptions FilterOptions() const { return FFilterOptions; }
    void SetFilterOptions(TFilterOptions o);
    QString IndexFieldNames() const { return FIndexFieldNames; }
    void SetIndexFieldNames(const QString& names);

    // Provider side.
    TParams& Params() { return FParams; }
    const TParams& Params() const { return FParams; }
    QString CommandText() const { return FCommandText; }
    void SetCommandText(const QString& s) { FCommandText = s; }
    QString ProviderName() const { return FProviderName; }
    void SetProviderName(const QString& s) { FProviderName = s; }

    // Events.
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforePost, AfterPost, AfterCancel, AfterDelete, AfterScroll;

    // The records of the data set in their stored order (packets are
    // written from it); nullptr when there is none.
    const TRecordStore* Store() const { return FStore.get(); }
    // The stored row of a visible position (0-based, in the current order and filter).
    uint32_t StoredRow(int position) const { return FView.at(size_t(position)); }

signals:
    void LayoutChanged(); // opened, closed, fields, filter or order changed
    void DataChanged();   // records added, removed or changed
    void Scrolled();      // the current record moved

protected:
    // Makes the records available; the default keeps prepared records or
    // starts with none for the field definitions.
    virtual void OpenCursor();
    virtual void CloseCursor();
    // Hands prepared records (with their definitions) to the data set; used
    // by descendants that load data. Needs the data set closed.
    void SetPreparedData(std::unique_ptr<TRecordStore> store);
    // The same records as another data set holds, shared until either
    // changes them (the one that changes takes its own copy first).
    void SetSharedData(std::shared_ptr<TRecordStore> store);
    const std::shared_ptr<TRecordStore>& SharedStore() const { return FStore; }
    bool HasPreparedData() const { return FStore != nullptr; }
    // Removes every record at once; the data set stays open.
    void ClearRecords();

private:
    friend class TField;
    void CheckActive() const;
    void CheckNotEmpty() const;
    void CreateFields();
    void RebuildView(int64_t keepPhysical);
    bool PassesFilter(size_t physical) const;
    int CompareRows(size_t a, size_t b) const;
    size_t SortedPosition(size_t physical) const;
    void BindFilter();
    void BindIndex();
    const TCell& CurrentCell(int field) const;
    const TCell& CellAt(int index, int field) const;
    TCell& EditCell(int field);
    TRecordStore& WritableStore(); // this data set's own records, copied first when shared
    void SetText(TCell& c, const QString& s);
    void StartEdit(TDataSetState state);
    void DoScroll();
    void Notify(void (TDataSet::*signal)());
    void RaiseEvent(const TDataSetNotifyEvent& e) { if (e) e(this); }

    TDataSetState FState = dsInactive;
    TFieldDefs FFieldDefs;
    TFields FFields{this};
    TParams FParams;
    QString FCommandText, FProviderName;

    std::shared_ptr<TRecordStore> FStore;
    std::vector<uint32_t> FView; // visible position → stored row
    int FCur = -1;               // position in FView
    bool FEof = true, FBof = true;

    std::vector<TCell> FBuffer; // the edit buffer
    bool FModified = false;
    int FInsertPos = 0; // visible position of a record being inserted

    int FDisableCount = 0;
    bool FPendingLayout = false;

    QString FFilterText;
    bool FFiltered = false;
    TFilterOptions FFilterOptions = 0;
    std::shared_ptr<TFilterExpr> FFilterExpr;
    QString FIndexFieldNames;
    std::vector<int> FIndexFields;
};

// The data source a screen's controls are bound to.
class TDataSource : public QObject {
    Q_OBJECT
public:
    explicit TDataSource(QObject* owner = nullptr) : QObject(owner) {}
    TDataSet* DataSet() const { return FDataSet.data(); }
    void SetDataSet(TDataSet* ds) { FDataSet = ds; emit DataSetChanged(); }
    QString Name() const { return objectName(); }
    void SetName(const QString& n) { setObjectName(n); }

signals:
    void DataSetChanged();

private:
    QPointer<TDataSet> FDataSet;
};
