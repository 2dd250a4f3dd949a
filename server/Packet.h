// Builds a data packet straight from query rows, without an intermediate
// data set: providers can answer large results quickly.
#pragma once

#include "SqlCursor.h"
#include "platform/DB.h"
#include "platform/TextPieces.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QVariant>
#include <QVector>

#include <cstdint>
#include <memory>

namespace zentar::appserver {

struct TPacketField {
    QString Name;
    TFieldType Type = ftString;
    int Size = 0; // strings: 0 = as wide as the widest value
};

class TPacketBuilder {
public:
    explicit TPacketBuilder(QVector<TPacketField> fields);
    ~TPacketBuilder();

    // Fields named and typed after a query's columns.
    static QVector<TPacketField> FieldsOf(const QSqlRecord& record);

    // Values in field order; null or invalid variants are nulls.
    void AddRow(const QVariantList& values);
    // The current row of an active query, column i into field i.
    void AddQueryRow(const QSqlQuery& query);
    // Every remaining row of the query.
    void AddQueryRows(QSqlQuery& query);
    // Every remaining row of the cursor, the same cells as through Qt SQL.
    void AddRows(TSqlCursor& rows);
    // The packet of every remaining row of the cursor written to text as
    // the rows are read, none kept (every string field needs its size).
    void WriteRows(TSqlCursor& rows, ITextSink& text);
    size_t RowCount() const;
    // Raises Exception(error) as soon as the rows hold more than bytes (the
    // cells and their text); no limit unless set.
    void SetByteLimit(int64_t bytes, const QString& error);

    // The packet; the rows are released on the way, so only once.
    QString Xml();
    // The packet as a text made as it is read, from the rows it takes over,
    // so that its text is never held whole; only once. Raises Exception
    // for a row that cannot be written.
    TextSourcePtr Text();

private:
    TFieldDefs Defs() const;
    void SetCell(int field, const QVariant& value, TCell& cell);
    void AddCursorRow(TSqlCursor& rows);
    bool SetDirectCell(int field, TSqlCursor& rows, TCell& cell);

    QVector<TPacketField> FFields;
    QVector<int> FWidest;
    void CountRow();

    std::unique_ptr<TRecordStore> FStore;
    int64_t FBytes = 0;
    int64_t FByteLimit = -1;
    QString FByteLimitError;
};

} // namespace zentar::appserver
