// A table model over any data set, for the screens' grids: one column per
// visible field, headed by its display label, cells in display text.
#pragma once

#include "platform/DB.h"

#include <QAbstractTableModel>
#include <QPointer>

#include <vector>

class TDataSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TDataSetModel(TDataSet* dataSet = nullptr, QObject* parent = nullptr);

    TDataSet* DataSet() const { return FDataSet.data(); }
    void SetDataSet(TDataSet* dataSet);
    // The field shown in a column, nullptr outside the columns.
    TField* FieldOfColumn(int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void Refresh();

    QPointer<TDataSet> FDataSet;
    std::vector<TField*> FColumns;
    int FRows = 0;
};
