#pragma once

#include "dsfg/archive/DsfgArchiveRecord.h"
#include "ui/frame/ColorRef.h"

#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// The records of one DSfG archive group of one stream as a table, produced on demand from the
// archive through the application's stack: row r is the record of ordinal first + r, oldest first.
// Column 0 is the record's time, column 1 its ordinal, then one column per channel of the group
// that has a variable. The record of the last row asked for is kept, so the cells of one row cost
// one archive read. GUI thread only.
class DsfgArchiveModel : public QAbstractTableModel {
    Q_OBJECT

public:
    static constexpr int TIME_COLUMN = 0;
    static constexpr int ORDINAL_COLUMN = 1;
    static constexpr int FIRST_CHANNEL_COLUMN = 2;

    using QAbstractTableModel::QAbstractTableModel;

    // Shows another group: its channels become the columns and the counts are read anew.
    void ShowGroup(int stream, int group);
    // Reads the counts again after the archive was written or cleared. Rows that appeared are
    // inserted and rows that went are removed, so views keep their place; when the oldest record
    // changed, every row is announced as changed.
    void RefreshCounts();

    int Stream() const { return m_stream; }
    int Group() const { return m_group; }
    std::int64_t FirstOrdinal() const { return m_first; }
    std::int64_t LastOrdinal() const { return m_last; }
    // The channel of a column, -1 for the time and ordinal columns.
    int ChannelOfColumn(int column) const;
    // The column of the event number, -1 when the shown group has none.
    int EventColumn() const;
    // The background of a status byte (black text on it), none for an unknown status.
    static std::optional<COLORREF> StatusColour(std::uint8_t status);
    // The text of one channel: the event number as an event text, other values by their type
    // letter; an invalid value (lower-case letter) or none gives the empty text.
    static QString ChannelText(const DsfgRecordChannel& channel, bool eventNumber);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Captions of the time and ordinal columns in the current language.
    void UpdateTexts();

private:
    // The record of a row through the one-record cache; null when it cannot be read.
    const DsfgArchiveRecord* RowRecord(int row) const;
    QString CellText(int row, int column) const;

    int m_stream = 0;
    int m_group = -1;
    int m_eventChannel = -1;
    std::int64_t m_first = -1;
    std::int64_t m_last = -1;
    int m_count = 0;
    std::vector<int> m_channels;
    std::vector<QString> m_captions;
    QString m_timeCaption;
    QString m_ordinalCaption;
    mutable std::int64_t m_cachedOrdinal = -1;
    mutable bool m_cachedOk = false;
    mutable DsfgArchiveRecord m_cached;
};
