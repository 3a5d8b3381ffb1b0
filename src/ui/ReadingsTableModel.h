#pragma once

#include "session/ReadingsSnapshot.h"

#include <QAbstractTableModel>
#include <QList>

// Every reading of an instrument, one row per reading of its channel catalogue: the name, the
// value as its readout shows it (the channel's decimals, in the user's locale; "---" when absent)
// and the unit. A channel added to the catalogue is a row here without any change to this class.
class ReadingsTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NameColumn, ValueColumn, UnitColumn, ColumnCount };

    explicit ReadingsTableModel(QObject* parent = nullptr);

    // Takes the readings; the rows follow the snapshot's catalogue.
    void Show(const ReadingsSnapshot& readings);
    // The catalogue channel of a row.
    int ChannelOf(int row) const { return mChannels.value(row, -1); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void mTakeCatalogue(const std::shared_ptr<const ChannelCatalogue>& catalogue);

    ReadingsSnapshot mReadings;
    QList<int> mChannels;
};
