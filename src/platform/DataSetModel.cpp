/*
 * Presents a data set as a read-only table. Refresh takes a snapshot of the visible fields and the
 * record count, and the other methods answer from it, reading cell texts from the fields when the
 * view asks. Signals from the data set trigger a new snapshot, so the field pointers kept must not
 * outlive a layout change.
 */
#include "platform/DataSetModel.h"

#include <QApplication>
#include <QFontMetrics>
#include <QSize>

TDataSetModel::TDataSetModel(TDataSet* dataSet, QObject* parent) : QAbstractTableModel(parent)
{
    SetDataSet(dataSet);
}

void TDataSetModel::SetDataSet(TDataSet* dataSet)
{
    // Without this, the previous data set would go on resetting the model.
    if (FDataSet)
        disconnect(FDataSet, nullptr, this, nullptr);
    FDataSet = dataSet;
    if (FDataSet) {
        connect(FDataSet, &TDataSet::LayoutChanged, this, &TDataSetModel::Refresh);
        connect(FDataSet, &TDataSet::DataChanged, this, &TDataSetModel::Refresh);
        // QPointer is already null when destroyed is emitted, so this Refresh empties the model
        // and drops the field pointers.
        connect(FDataSet, &QObject::destroyed, this, [this] { Refresh(); });
    }
    Refresh();
}

// Everything changes between begin and end of the reset, so views do not see new columns with old
// rows. An inactive or absent data set leaves zero of both.
void TDataSetModel::Refresh()
{
    beginResetModel();
    FColumns.clear();
    FRows = 0;
    if (FDataSet && FDataSet->Active()) {
        for (int i = 0; i < FDataSet->FieldCount(); ++i)
            if (FDataSet->Fields()[i]->Visible())
                FColumns.push_back(FDataSet->Fields()[i]);
        FRows = FDataSet->RecordCount();
    }
    endResetModel();
}

TField* TDataSetModel::FieldOfColumn(int column) const
{
    return column >= 0 && column < int(FColumns.size()) ? FColumns[size_t(column)] : nullptr;
}

int TDataSetModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : FRows; }

int TDataSetModel::columnCount(const QModelIndex& parent) const
{
    // Cells have no children, so a valid parent gets 0, as Qt expects of tables.
    return parent.isValid() ? 0 : int(FColumns.size());
}

QVariant TDataSetModel::data(const QModelIndex& index, int role) const
{
    TField* f = FieldOfColumn(index.column());
    if (!f || !FDataSet || index.row() < 0 || index.row() >= FRows)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return f->DisplayTextAt(index.row());
    case Qt::TextAlignmentRole: {
        // Numbers go to the right; the date and time types are left aligned whatever their storage
        // kind.
        const TStorageKind k = StorageKindOf(f->DataType());
        const bool number = (k == TStorageKind::Int || k == TStorageKind::Float) && f->DataType() != ftDate
                            && f->DataType() != ftTime && f->DataType() != ftDateTime && f->DataType() != ftTimeStamp;
        return QVariant::fromValue(Qt::Alignment((number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    }
    default:
        return QVariant();
    }
}

QVariant TDataSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return role == Qt::DisplayRole ? QVariant(section + 1) : QVariant();
    TField* f = FieldOfColumn(section);
    if (!f)
        return QVariant();
    if (role == Qt::DisplayRole)
        return f->DisplayLabel();
    if (role == Qt::SizeHintRole) {
        // Wide enough for the display width in average characters, or the label.
        const QFontMetrics fm(QApplication::font());
        // The character count is capped at 60: a display width of 200 asks for 60 average
        // characters plus 8 pixels.
        const int chars = std::max(f->DisplayWidth(), int(f->DisplayLabel().size()));
        return QSize(fm.averageCharWidth() * std::min(chars, 60) + 8, fm.height() + 6);
    }
    return QVariant();
}
