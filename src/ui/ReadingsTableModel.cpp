#include "ui/ReadingsTableModel.h"

#include "ui/CustomLabel.h"

#include <QLocale>

ReadingsTableModel::ReadingsTableModel(QObject* parent) : QAbstractTableModel(parent) {
    mTakeCatalogue(mReadings.Catalogue);
}

void ReadingsTableModel::mTakeCatalogue(const std::shared_ptr<const ChannelCatalogue>& catalogue) {
    mChannels.clear();
    for (int channel = 0; channel < catalogue->Count(); ++channel) {
        if (catalogue->Row(channel).Type == ChannelInfo::Kind::Reading && catalogue->Row(channel).Published)
            mChannels.append(channel);
    }
}

void ReadingsTableModel::Show(const ReadingsSnapshot& readings) {
    if (readings.Catalogue != mReadings.Catalogue) {
        beginResetModel();
        mReadings = readings;
        mTakeCatalogue(readings.Catalogue);
        endResetModel();
        return;
    }
    // Only the values: a copy of the numbers, the texts are made when a view asks for them.
    mReadings.Values = readings.Values;
    if (!mChannels.isEmpty())
        emit dataChanged(index(0, ValueColumn), index(int(mChannels.size()) - 1, ValueColumn));
}

int ReadingsTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(mChannels.size());
}

int ReadingsTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ReadingsTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= mChannels.size() || role != Qt::DisplayRole)
        return {};
    const int channel = mChannels[index.row()];
    const ChannelInfo& row = mReadings.Catalogue->Row(channel);
    switch (index.column()) {
    case NameColumn:
        return ChannelCatalogue::DisplayName(row);
    case ValueColumn: {
        const NullableSingle& value = mReadings[channel];
        return value.IsNull() ? QStringLiteral("---")
                              : CustomLabel::FormatReading(value.SingleValue(), row.Decimals, QLocale());
    }
    case UnitColumn:
        return ChannelCatalogue::DisplaySymbol(row.Unit);
    default:
        break;
    }
    return {};
}

QVariant ReadingsTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case NameColumn:
        return tr("Reading");
    case ValueColumn:
        return tr("Value");
    case UnitColumn:
        return tr("Unit");
    default:
        break;
    }
    return {};
}
