/*
 * Turns calls of the program into messages for the manager thread and reads the archives in the
 * caller's own thread. Setters and triggers check their arguments, encode a record and put it into
 * the parameter or archive row through sendMsg; the second's time and the CAN frames use tryPost.
 * Archive questions go through ReadArchive and the manager's WithArchive instead. m_queues and
 * m_manager exist together from a successful Init until Exit, and operations test them for null to
 * give their failure value.
 */
#include "dsfg/stack/C_DSfGApi.h"

#include "dsfg/DsfgTrace.h"
#include "dsfg/stack/C_DSfGManager.h"
#include "dsfg/stack/C_QueueSet.h"
#include "dsfg/stack/DsfgProductParts.h"
#include "dsfg/values/C_DSfG_Global.h"
#include "dsfg/values/DsfgCalendar.h"

#include <algorithm>

namespace {

// The first two are counts, the last two the highest valid numbers, hence the different
// comparisons: clearArchiveGroup takes group 24 but not stream 4.
constexpr int MAX_ARCHIVE_STREAMS = 4;
constexpr int MAX_CAN_BUSES = 2;
constexpr int MAX_BUS_INDEX = 1;
constexpr int MAX_GROUP = 24;

bool IsStreamOrAll(int stream)
{
    return stream >= 0 && stream <= DSFG_ALL_STREAMS;
}

void TraceOverflow(int queueId, std::uint32_t length)
{
    DsfgTraceLine(__LINE__, "C_DSfGApi::sendMsg", "Overflow Queue id=%lu len=%lu",
                  static_cast<unsigned long>(queueId), static_cast<unsigned long>(length));
}

} // namespace

C_DSfGApi::C_DSfGApi()
    : C_DSfGApi(DsfgApiOptions{DsfgProductParts(), {}, true, C_DSfGGroupConfig()})
{
}

C_DSfGApi::C_DSfGApi(DsfgApiOptions options)
    : m_options(std::move(options))
{
}

C_DSfGApi::~C_DSfGApi()
{
    Exit();
}

// Everything is built in locals, and the members are set only when all has worked. If the thread
// does not start, the locals go in reverse order, the manager before the queue set it refers to.
// The parts are copied, so Init can run again after Exit.
int C_DSfGApi::Init()
{
    if (m_queues)
        return 0;
    auto queues = std::make_unique<C_QueueSet>(m_options.retry);
    auto manager = std::make_unique<C_DSfGManager>(*queues, m_options.parts);
    if (m_options.startManagerThread && !manager->start())
        return 0;
    m_queues = std::move(queues);
    m_manager = std::move(manager);
    return 1;
}

void C_DSfGApi::Exit()
{
    // The manager uses the queue set in its destructor to stop its thread, so it must go first.
    m_manager.reset();
    m_queues.reset();
}

int C_DSfGApi::sendMsg(int queueId, const std::uint8_t* record, std::uint32_t length)
{
    if (!m_queues)
        return 0;
    if (m_queues->WriteReadQueue(queueId, record, length))
        return 1;
    TraceOverflow(queueId, length);
    return 0;
}

int C_DSfGApi::tryPost(int row, const std::vector<std::uint8_t>& record)
{
    if (!m_queues)
        return 0;
    if (m_queues->TryWriteReadQueue(row, record.data(), std::uint32_t(record.size())))
        return 1;
    TraceOverflow(row, std::uint32_t(record.size()));
    return 0;
}

int C_DSfGApi::sendArchiveMsg(const std::vector<std::uint8_t>& msg)
{
    return sendMsg(DSFG_ROW_ARCHIVE, msg.data(), std::uint32_t(msg.size()));
}

// Settings share this row, so they are handled in the order of the calls. That matters where one
// builds on another: bus counts before addresses, streams before CRC presets. No order holds
// against messages in the archive row.
int C_DSfGApi::sendParamMsg(const std::vector<std::uint8_t>& msg)
{
    return sendMsg(DSFG_ROW_PARAM, msg.data(), std::uint32_t(msg.size()));
}

int C_DSfGApi::setDayStart(const std::uint64_t* seconds)
{
    return seconds ? sendParamMsg(EncodeDsfgDayStart(*seconds)) : 0;
}

int C_DSfGApi::setArchiveStreams(int count)
{
    if (count < 1 || count > MAX_ARCHIVE_STREAMS)
        return 0;
    return sendParamMsg(EncodeDsfgCount(DSFG_MSG_ARCHIVE_STREAMS, std::uint32_t(count)));
}

int C_DSfGApi::setCanBuses(int count)
{
    if (count < 0 || count > MAX_CAN_BUSES)
        return 0;
    return sendParamMsg(EncodeDsfgCount(DSFG_MSG_CAN_BUSES, std::uint32_t(count)));
}

int C_DSfGApi::setBusAddresses(int busIndex, const char* letters)
{
    if (!letters || busIndex < 0 || busIndex > MAX_BUS_INDEX)
        return 0;
    DsfgAddressMsg msg;
    msg.bus = busIndex;
    // The copy does not stop at a zero byte, so the caller must supply all 17 letters and not a
    // shorter text.
    std::copy_n(letters, msg.letters.size(), msg.letters.begin());
    return sendParamMsg(EncodeDsfgAddresses(DSFG_MSG_BUS_ADDRESSES, msg));
}

int C_DSfGApi::setCrc12Presets(const std::uint16_t* presets)
{
    if (!presets)
        return 0;
    return sendParamMsg(EncodeDsfgCrcPresets({presets[0], presets[1], presets[2], presets[3]}));
}

// The callback is kept in the manager, so it has to be set again after Exit and a new Init.
void C_DSfGApi::setCanSendCallback(DsfgCanSendCallback callback)
{
    if (m_manager)
        m_manager->setCanSendCallback(callback);
}

int C_DSfGApi::sendTime(std::int64_t time)
{
    return tryPost(DSFG_ROW_EVERY_SECOND, EncodeDsfgTime(static_cast<std::uint64_t>(time)));
}

int C_DSfGApi::sendTimeSync()
{
    return sendArchiveMsg(EncodeDsfgBare(DSFG_MSG_TIME_SYNC));
}

int C_DSfGApi::sendCanFrame(const CanMessage& msg)
{
    return tryPost(DSFG_ROW_CAN, EncodeDsfgCanFrame(msg));
}

// Only the low byte of flag is sent, and the manager compares it with 1: the event number is then
// stored as positive, otherwise as negative. Event 0 still triggers the archives but stores no
// event value.
int C_DSfGApi::sendEvent(std::int64_t time, int stream, int flag, std::uint32_t event,
                         std::uint32_t kind)
{
    if (!IsStreamOrAll(stream))
        return 0;
    DsfgTriggerMsg msg;
    msg.time = time;
    msg.stream = stream;
    msg.kind = kind;
    msg.flag = static_cast<std::uint8_t>(flag);
    msg.event = static_cast<std::int32_t>(event);
    return sendArchiveMsg(EncodeDsfgTrigger(msg));
}

int C_DSfGApi::sendAlarmEvent(std::int64_t time, int stream, int flag, std::uint32_t event)
{
    return sendEvent(time, stream, flag, event, DSFG_KIND_ALARM);
}

int C_DSfGApi::sendWarningEvent(std::int64_t time, int stream, int flag, std::uint32_t event)
{
    return sendEvent(time, stream, flag, event, DSFG_KIND_WARNING);
}

int C_DSfGApi::sendNoteEvent(std::int64_t time, int stream, int flag, std::uint32_t event)
{
    return sendEvent(time, stream, flag, event, DSFG_KIND_NOTE);
}

int C_DSfGApi::sendTrigger(std::int64_t time, int stream, int flag, std::uint32_t kindMask)
{
    // A plain trigger has no event number, so -1 stands in its place; the manager looks at it only
    // when the mask holds an alarm, warning or note kind.
    return sendEvent(time, stream, flag, std::uint32_t(-1), kindMask);
}

int C_DSfGApi::sendArchiveTrigger(std::int64_t time, int stream, std::uint32_t kind)
{
    return sendTrigger(time, stream, 0, kind);
}

int C_DSfGApi::sendStreamAnalysis(std::int64_t time, int stream)
{
    return sendArchiveTrigger(time, stream, DSFG_KIND_ANALYSIS);
}

int C_DSfGApi::sendCalibration(std::int64_t time, int stream)
{
    return sendArchiveTrigger(time, stream, DSFG_KIND_CALIBRATION);
}

int C_DSfGApi::sendReferenceAnalysis(std::int64_t time, int stream)
{
    return sendArchiveTrigger(time, stream, DSFG_KIND_REFERENCE);
}

int C_DSfGApi::closeArchiveFiles()
{
    return sendArchiveMsg(EncodeDsfgBare(DSFG_MSG_CLOSE_FILES));
}

int C_DSfGApi::clearAllArchives()
{
    return sendArchiveMsg(EncodeDsfgBare(DSFG_MSG_CLEAR_ALL));
}

int C_DSfGApi::clearArchiveGroup(int stream, int group)
{
    // The group is checked here because the manager hands the number on to the archive as it
    // comes.
    if (stream < 0 || stream >= MAX_ARCHIVE_STREAMS || group < 0 || group > MAX_GROUP)
        return 0;
    return sendArchiveMsg(EncodeDsfgClear(DSFG_MSG_CLEAR_GROUP, stream, std::uint32_t(group)));
}

void C_DSfGApi::restartDfue()
{
    if (DsfgDfueLink* link = m_manager ? m_manager->DfueLink() : nullptr)
        link->restart();
}

void C_DSfGApi::stopDfue()
{
    if (DsfgDfueLink* link = m_manager ? m_manager->DfueLink() : nullptr)
        link->stop();
}

int C_DSfGApi::isDfueRunning()
{
    DsfgDfueLink* link = m_manager ? m_manager->DfueLink() : nullptr;
    return link ? link->isRunning() : 0;
}

// WithArchive gives an empty result for a stream without archive, which value_or turns into
// failure. The type of failure sets the return type, so the ordinal readers pass std::int64_t(-1):
// a plain -1 would cut ordinals to int.
template <class Read, class Result>
Result C_DSfGApi::ReadArchive(int stream, int group, Result failure, Read read)
{
    if (!m_manager || group < 0 || group > MAX_GROUP)
        return failure;
    return m_manager->WithArchive(stream, read).value_or(failure);
}

std::int64_t C_DSfGApi::getFirstOrdinal(int stream, int group)
{
    return ReadArchive(stream, group, std::int64_t(-1),
                       [&](DsfgArchiveStream& archive) { return archive.firstOrdinal(group); });
}

std::int64_t C_DSfGApi::getLastOrdinal(int stream, int group)
{
    return ReadArchive(stream, group, std::int64_t(-1),
                       [&](DsfgArchiveStream& archive) { return archive.lastOrdinal(group); });
}

std::int64_t C_DSfGApi::findOrdinalByTime(int stream, int group, std::int64_t time, int direction)
{
    const std::uint32_t seconds = DsfgSecondsFromTime(time);
    return ReadArchive(stream, group, std::int64_t(-1), [&](DsfgArchiveStream& archive) {
        return archive.findOrdinalByTime(seconds, group, direction);
    });
}

int C_DSfGApi::readRecord(int stream, int group, std::int64_t ordinal, std::uint8_t* buffer)
{
    if (!buffer)
        return 0;
    return ReadArchive(stream, group, 0, [&](DsfgArchiveStream& archive) {
        return archive.copyRecord(group, ordinal, buffer);
    });
}

std::uint32_t C_DSfGApi::getGroupCapacity(int stream, int group)
{
    return ReadArchive(stream, group, std::uint32_t(0),
                       [&](DsfgArchiveStream& archive) { return archive.groupCapacity(group); });
}

std::uint32_t C_DSfGApi::getGroupCount(int stream, int group)
{
    return ReadArchive(stream, group, std::uint32_t(0),
                       [&](DsfgArchiveStream& archive) { return archive.groupCount(group); });
}

int C_DSfGApi::isGroupListed(int stream, int group)
{
    return ReadArchive(stream, group, 0,
                       [&](DsfgArchiveStream& archive) { return archive.isGroupListed(group); });
}

std::int64_t C_DSfGApi::timeFromSeconds(std::uint32_t dsfgSeconds)
{
    return m_manager ? DsfgSecondsToTime(dsfgSeconds) : 0;
}

int C_DSfGApi::getErrorCodeGroup()
{
    return m_manager ? m_options.groupConfig.eventGroup() : -1;
}

int C_DSfGApi::getErrorCodeChannel()
{
    return m_manager ? m_options.groupConfig.eventChannel() : -1;
}

// Answers from the group table, not from the archives, so a stream without archive gets its
// channels too. When 0 is returned the output is left as it was.
int C_DSfGApi::getGroupChannels(int stream, int group, DsfgGroupChannels* output)
{
    if (!m_manager || !output || group < 0 || group > MAX_GROUP)
        return 0;
    const C_DSfGGroupConfig& config = m_options.groupConfig;
    C_DSfG_Global values;
    for (int c = 0; c < DSFG_ARCHIVE_CHANNELS; ++c) {
        DsfgArchiveChannel& row = output->channels[std::size_t(c)];
        // Cleared first, so that an unused channel does not keep what the caller's structure held
        // before.
        row = DsfgArchiveChannel{};
        const int valueId = config.valueIdOf(group, c, 0);
        if (valueId < 0)
            continue;
        row.var = values.getDescriptor(valueId, stream);
        const std::string_view address = config.addressOf(group, c);
        // An address longer than 6 characters is cut; one of 4 characters leaves the last two
        // bytes zero.
        std::copy_n(address.begin(), std::min(address.size(), row.address.size()),
                    row.address.begin());
    }
    output->triggerMask = config.triggerMask(group);
    return 1;
}
