/*
 * Presents an archive group as a table without loading it: row r stands for the ordinal m_first +
 * r, and its record is read when a cell is asked for. ShowGroup picks the stream and group and
 * builds the channel columns under a model reset; RefreshCounts later turns a changed count into
 * inserted or removed rows. The text and colour queries both go through RowRecord, which keeps the
 * last record decoded because views ask for many cells of one row in succession. That cache is
 * dropped when the group changes or its ordinals start anew.
 */
#include "dsfg/pages/DsfgArchiveModel.h"

#include "core/text/LangText.h"
#include "core/time/TimeConversion.h"
#include "core/vars/VarDescriptor.h"
#include "dsfg/DsfgErrorText.h"
#include "dsfg/pages/DsfgPageApi.h"
#include "dsfg/stack/C_DSfGApi.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <span>

namespace {

constexpr std::uint32_t TEXT_TIME = 1148;
constexpr std::uint32_t TEXT_ORDINAL = 1006;
constexpr COLORREF STATUS_OK = 0x91F591;
constexpr COLORREF STATUS_1 = 0xFA7F00;
constexpr COLORREF STATUS_ERROR = 0x3C3CFF;
constexpr COLORREF STATUS_5 = 0x32FFFF;
constexpr COLORREF CELL_TEXT = 0x000000;

// The value goes through a variadic call unchecked, so callers must cast it to the exact type the
// format names. Text beyond 63 characters is cut off.
QString Printed(const char* format, auto value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return QString::fromLatin1(text);
}

} // namespace

void DsfgArchiveModel::ShowGroup(int stream, int group)
{
    beginResetModel();
    m_stream = stream;
    m_group = group;
    // The cache is keyed by the ordinal alone, and the same ordinal in another group is another
    // record.
    m_cachedOrdinal = -1;
    m_channels.clear();
    m_captions.clear();
    DsfgPageApi api;
    DsfgGroupChannels channels;
    // If this fails, the table has just its time and ordinal columns.
    if (api.GroupChannels(stream, group, channels)) {
        for (int ch = 0; ch < DSFG_ARCHIVE_CHANNELS; ++ch) {
            const VarDescriptor* var = channels.channels[ch].var;
            if (var == nullptr)
                continue;
            // Channels without a variable get no column, so columns and channel numbers drift
            // apart: with channels 0, 3 and 4 in use, the second channel column is channel 3.
            // m_channels and m_captions are filled in step and share their index.
            m_channels.push_back(ch);
            m_captions.push_back(QString::fromStdString(var->GetDisplayName()));
        }
    }
    // -1 equals no entry of m_channels, so in other groups no column is treated as event text.
    m_eventChannel = group == api.ErrorCodeGroup() ? api.ErrorCodeChannel() : -1;
    m_first = api.FirstOrdinal(stream, group);
    m_last = api.LastOrdinal(stream, group);
    // The unsigned count is limited before the cast; a larger one would turn negative as an int.
    m_count = static_cast<int>(std::min<std::uint32_t>(api.Count(stream, group), INT32_MAX));
    endResetModel();
}

void DsfgArchiveModel::RefreshCounts()
{
    std::int64_t first = -1;
    std::int64_t last = -1;
    int count = 0;
    {
        // The three figures are read before a row signal goes out, because the signals can make
        // views call back into data().
        DsfgPageApi api;
        first = api.FirstOrdinal(m_stream, m_group);
        last = api.LastOrdinal(m_stream, m_group);
        count = static_cast<int>(std::min<std::uint32_t>(api.Count(m_stream, m_group), INT32_MAX));
    }
    // A cleared group counts its ordinals anew: a kept record would stand for another one.
    if (last < m_last)
        m_cachedOrdinal = -1;
    // Has to be compared before m_first is overwritten below.
    const bool shifted = first != m_first;
    // Rows are added at the end only: going from 100 to 103 inserts rows 100 to 102. The members
    // change between the begin and end calls, as Qt requires, so that views see the old count
    // before and the new one after.
    if (count > m_count) {
        beginInsertRows(QModelIndex(), m_count, count - 1);
        m_first = first;
        m_last = last;
        m_count = count;
        endInsertRows();
    } else if (count < m_count) {
        // The surplus is taken from the end whichever records went; going from 100 to 0 removes
        // rows 0 to 99.
        beginRemoveRows(QModelIndex(), count, m_count - 1);
        m_first = first;
        m_last = last;
        m_count = count;
        endRemoveRows();
    } else {
        m_first = first;
        m_last = last;
    }
    // When the first ordinal moves, each row stands for another record even if the count is
    // unchanged. With 100 rows and the first ordinal going from 1 to 2, row 0 now shows ordinal 2,
    // so the kept rows must be fetched again.
    if (shifted && m_count > 0)
        emit dataChanged(index(0, 0), index(m_count - 1, columnCount() - 1));
}

int DsfgArchiveModel::ChannelOfColumn(int column) const
{
    // The time and ordinal columns give a negative index and so -1, as do columns past the last
    // channel.
    const int i = column - FIRST_CHANNEL_COLUMN;
    return i >= 0 && i < static_cast<int>(m_channels.size()) ? m_channels[i] : -1;
}

int DsfgArchiveModel::EventColumn() const
{
    for (int i = 0; i < static_cast<int>(m_channels.size()); ++i) {
        if (m_channels[i] == m_eventChannel)
            return FIRST_CHANNEL_COLUMN + i;
    }
    return -1;
}

std::optional<COLORREF> DsfgArchiveModel::StatusColour(std::uint8_t status)
{
    switch (status) {
    case 0:
        return STATUS_OK;
    case 1:
        return STATUS_1;
    case 2:
    case 3:
    case 4:
        return STATUS_ERROR;
    case 5:
        return STATUS_5;
    default:
        return std::nullopt;
    }
}

QString DsfgArchiveModel::ChannelText(const DsfgRecordChannel& channel, bool eventNumber)
{
    // The event number is turned into its message whatever type the channel carries.
    if (eventNumber)
        return QString::fromStdString(FormatDSfGError(static_cast<std::int32_t>(channel.value)));
    switch (channel.type) {
    case 'F':
        // The 32 bits are reinterpreted, not converted: 0x3F800000 prints as 1. Likewise
        // 0xFFFFFFFF is -1 as 'L' but 4294967295 as 'U'.
        return Printed("%g", static_cast<double>(std::bit_cast<float>(channel.value)));
    case 'L':
        return Printed("%ld", static_cast<long>(static_cast<std::int32_t>(channel.value)));
    case 'U':
        return Printed("%lu", static_cast<unsigned long>(channel.value));
    case 'X':
        // Padded with zeros to eight digits: 255 gives 000000ff.
        return Printed("%8.8lx", static_cast<unsigned long>(channel.value));
    default:
        return QString();
    }
}

int DsfgArchiveModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : m_count;
}

int DsfgArchiveModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : FIRST_CHANNEL_COLUMN + static_cast<int>(m_channels.size());
}

const DsfgArchiveRecord* DsfgArchiveModel::RowRecord(int row) const
{
    const std::int64_t ordinal = m_first + row;
    if (ordinal != m_cachedOrdinal) {
        // Noted before the read, so a failed read is remembered too and is not repeated for each
        // cell of the row. The returned pointer refers to the one cached record and holds only
        // until another row is asked for.
        m_cachedOrdinal = ordinal;
        std::uint8_t bytes[DSFG_RECORD_SIZE];
        m_cachedOk = DsfgPageApi().ReadRecord(m_stream, m_group, ordinal, bytes);
        if (m_cachedOk) {
            ByteReader in{std::span<const std::uint8_t>(bytes)};
            m_cached.Decode(in);
        }
    }
    return m_cachedOk ? &m_cached : nullptr;
}

QString DsfgArchiveModel::CellText(int row, int column) const
{
    const DsfgArchiveRecord* record = RowRecord(row);
    // A record that cannot be read shows this in each of its columns, the ordinal included.
    if (record == nullptr)
        return QStringLiteral("???");
    // The stack gives the instant of the record's local time; the text shows the local time.
    if (column == TIME_COLUMN)
        return QString::fromStdString(
            FormatTime(LocalSecondsFromUtc(DsfgPageApi().TimeFromSeconds(record->time))));
    if (column == ORDINAL_COLUMN)
        return QString::number(m_first + row);
    const int ch = ChannelOfColumn(column);
    if (ch < 0)
        return QString();
    return ChannelText(record->channels[ch], ch == m_eventChannel);
}

QVariant DsfgArchiveModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_count)
        return {};
    if (role == Qt::DisplayRole)
        return CellText(index.row(), index.column());
    if (role != Qt::BackgroundRole && role != Qt::ForegroundRole)
        return {};
    const int ch = ChannelOfColumn(index.column());
    // Without a channel the record is not read at all, so colouring the time and ordinal columns
    // costs no file access.
    const DsfgArchiveRecord* record = ch >= 0 ? RowRecord(index.row()) : nullptr;
    if (record == nullptr)
        return {};
    const std::optional<COLORREF> background = StatusColour(record->channels[ch].status);
    // A status without a colour leaves the text colour at its default too; black is set only
    // together with a coloured background.
    if (!background)
        return {};
    return ColorFromRef(role == Qt::BackgroundRole ? *background : CELL_TEXT);
}

QVariant DsfgArchiveModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (section == TIME_COLUMN)
        return m_timeCaption;
    if (section == ORDINAL_COLUMN)
        return m_ordinalCaption;
    const int i = section - FIRST_CHANNEL_COLUMN;
    return i >= 0 && i < static_cast<int>(m_captions.size()) ? m_captions[i] : QString();
}

void DsfgArchiveModel::UpdateTexts()
{
    m_timeCaption = QString::fromUtf8(GetLangText(TEXT_TIME));
    m_ordinalCaption = QString::fromUtf8(GetLangText(TEXT_ORDINAL));
    // Only the two fixed captions are announced; those of the channels are set by ShowGroup.
    emit headerDataChanged(Qt::Horizontal, TIME_COLUMN, ORDINAL_COLUMN);
}
