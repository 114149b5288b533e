/*
 * Does the work of the DSfG stack on one thread, which waits for the events of the queue rows and
 * handles one message per pass. Do_AllEvent leads each row to its handler: link data to the
 * framing, seconds to cycles and ticks, parameters to the building of archives and buses, CAN
 * frames to their bus, archive messages to triggers and clears. Objects come from the makers in
 * m_parts, which may be missing. Buses and framing hold plain pointers, so a rebuild must hand out
 * the new lists. Other threads read m_archives too, so it is changed under m_archivesLock.
 */
#include "dsfg/stack/C_DSfGManager.h"

#include "core/ByteReader.h"
#include "core/time/TimeConversion.h"
#include "dsfg/DsfgTrace.h"
#include "dsfg/stack/C_QueueSet.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

constexpr std::size_t MAX_ARCHIVE_STREAMS = 4;
constexpr std::size_t MAX_CAN_BUSES = 2;
// No producer of coupler buses exists; the bound keeps a damaged message from growing the array.
constexpr std::size_t MAX_COUPLER_BUSES = 2;
constexpr std::int64_t NO_DAY_START = 0;

// Bus controller identifiers: receive side 600..606 of bus 0 and 650..656 of bus 1.
constexpr std::uint32_t CAN_BASE[MAX_CAN_BUSES] = {600, 650};
constexpr std::uint32_t CAN_ACK = 0;
constexpr std::uint32_t CAN_ONLINE = 1;
constexpr std::uint32_t CAN_PARTICIPANTS = 2;
constexpr std::uint32_t CAN_ERRORS = 3;
constexpr std::uint32_t CAN_STATUS = 4;
constexpr std::uint32_t CAN_ADDRESS_PATTERN = 5;
constexpr std::uint32_t CAN_RECEIVE = 6;
constexpr std::uint32_t CAN_TELEGRAM = 7;

// Status bits of an analysis that mark a disturbance of the stream.
constexpr std::uint32_t DISTURBANCE_STATUS_BITS = 0x1809;
// Each mask is 0x800 joined with one of 0x80, 0x100, 0x200 and 0x400; the marker masks join the
// same four with 0x1000.
constexpr std::uint32_t DISTURBANCE_MASKS[4] = {0x880, 0x900, 0xA00, 0xC00};
constexpr std::uint32_t MARKER_MASKS[4] = {0x1080, 0x1100, 0x1200, 0x1400};

// Keeps the buses below both counts, destroys the surplus and makes the missing ones (until the
// maker gives none).
template <class T, class Make, class Prepare>
void Rebuild(std::vector<std::unique_ptr<T>>& buses, std::size_t count, const Make& make,
             const Prepare& prepare)
{
    // With 2 buses and count 1 the second is destroyed and the first kept as it is; from 1 to 2
    // only index 1 is made and prepared. m_allBuses may point at destroyed buses until the caller
    // has run RebuildAllBuses.
    buses.resize(std::min(buses.size(), count));
    for (std::size_t i = buses.size(); i < count && make; ++i) {
        std::unique_ptr<T> bus = make(int(i));
        if (!bus)
            break;
        prepare(*bus, i);
        buses.push_back(std::move(bus));
    }
}

// Reads the whole message whose id the queue holds next, or nothing. An id outside first..last
// (-1 when not even an id is held) is traced by writer; its length is unknown, so the queue is
// emptied. A message cut short empties the queue as well.
std::vector<std::uint8_t> ReadMessage(C_Queue& queue, std::uint32_t first, std::uint32_t last,
                                      const char* writer, const char* prefix)
{
    std::uint8_t idBytes[4];
    const std::uint32_t id =
        queue.PeekId(idBytes) ? ByteReader(idBytes).ReadU32Le() : std::uint32_t(-1);
    if (id < first || id > last) {
        DsfgTraceLine(__LINE__, writer, "%sunbekannte FctID = %d", prefix, static_cast<int>(id));
        queue.Flush();
        return {};
    }
    // PeekId left the id in the queue, so the size includes it and the handlers read it again from
    // the start of the message.
    std::vector<std::uint8_t> msg(DsfgMsgSize(id));
    if (!queue.Read(msg.data(), std::uint32_t(msg.size())))
        return {};
    return msg;
}

} // namespace

// The link is made before the framing, whose caller function holds the plain link pointer. The
// link is started here, ahead of the manager thread, so messages for the manager wait in their
// rows until start() has run.
C_DSfGManager::C_DSfGManager(C_QueueSet& queues, DsfgStackParts parts)
    : m_queues(queues)
    , m_parts(std::move(parts))
{
    MakeCycles(NO_DAY_START);
    if (m_parts.makeMeans)
        m_means = m_parts.makeMeans();
    if (m_parts.makeValues)
        m_values = m_parts.makeValues();
    if (m_parts.makeDfueLink)
        m_dfueLink = m_parts.makeDfueLink(m_queues);
    if (m_dfueLink)
        m_dfueLink->start();
    if (m_parts.makeDfueFraming)
        m_dfueFraming = m_parts.makeDfueFraming(m_queues.GetReadQueue(DSFG_ROW_DFUE),
                                                m_queues.GetWriteQueue(DSFG_ROW_DFUE));
    // A wrong password pauses the logins of the station that sent it, known only to the link.
    if (m_dfueFraming && m_dfueLink)
        m_dfueFraming->setCaller([link = m_dfueLink.get()] { return link->callerAddress(); });
}

// The thread is stopped first, since its handlers use what is freed below. The archives go under
// the lock that keeps out readers in other threads, and the plain pointers in m_allBuses go before
// the buses they point to.
C_DSfGManager::~C_DSfGManager()
{
    if (m_thread.Running()) {
        m_queues.SetReadEvent(DSFG_ROW_STOP);
        m_thread.Join();
    }
    m_means.reset();
    if (m_dfueLink)
        m_dfueLink->stop();
    m_dfueLink.reset();
    {
        std::unique_lock guard(m_archivesLock);
        m_archives.clear();
    }
    m_allBuses.clear();
    m_canBuses.clear();
    m_couplerBuses.clear();
    m_dfueFraming.reset();
}

int C_DSfGManager::start()
{
    if (m_thread.Running())
        return 0;
    // Set before the thread starts, since its loop tests this at once and would otherwise end.
    m_running = true;
    if (!m_thread.Start([this] { Thread_DsfgManager(*this); }, "DsfgManager")) {
        m_running = false;
        return 0;
    }
    return 1;
}

void Thread_DsfgManager(C_DSfGManager& manager)
{
    std::vector<const Event*> events;
    // WaitAny gives an index into this list, which is used as the row number, so each row must be
    // added in order, those without a queue too.
    for (int row = 0; row < C_QueueSet::COUNT; ++row)
        events.push_back(manager.m_queues.GetReadEvent(row));
    while (manager.m_running) {
        const int row = Event::WaitAny(events, -1);
        if (row < 0) {
            DsfgTraceLine(__LINE__, "Thread_DsfgManager",
                          "WaitForMulitpleObjects failed  LastError = %lu \n",
                          static_cast<unsigned long>(errno));
            continue;
        }
        if (row == DSFG_ROW_STOP) {
            manager.m_running = false;
            break;
        }
        manager.Do_AllEvent(row);
        // The event stays set while the queue holds more, so three waiting messages bring three
        // passes. Resetting it regardless would leave the rest lying until the next post.
        if (C_Queue* queue = manager.m_queues.GetReadQueue(row))
            queue->ResetEventIfEmpty();
        else
            manager.m_queues.GetReadEvent(row)->ResetEvent();
    }
}

void C_DSfGManager::Do_AllEvent(int row)
{
    C_Queue* queue = m_queues.GetReadQueue(row);
    if (row < DSFG_ROW_DFUE || row > DSFG_ROW_ARCHIVE || !queue) {
        DsfgTraceLine(__LINE__, "C_DSfGManager::Do_AllEvent", "queue=NULL");
        return;
    }
    switch (row) {
    case DSFG_ROW_DFUE:
        Do_DFUE();
        break;
    case DSFG_ROW_EVERY_SECOND:
        Do_EverySecond();
        break;
    case DSFG_ROW_PARAM:
        Do_Param();
        break;
    case DSFG_ROW_CAN:
        Do_Can();
        break;
    case DSFG_ROW_COUPLER:
        // Nothing reads this row: what arrives is dropped, else its event would never reset.
        queue->Flush();
        break;
    default:
        Do_Archiv();
        break;
    }
}

void C_DSfGManager::Do_DFUE()
{
    C_Queue* queue = m_queues.GetReadQueue(DSFG_ROW_DFUE);
    std::uint8_t idBytes[4];
    // The id is taken out at once, not peeked as in ReadMessage, because ReadDsfgDfueBytes expects
    // to find the data that follows it.
    if (!queue->Read(idBytes, sizeof idBytes))
        return;
    const std::uint32_t id = ByteReader(idBytes).ReadU32Le();
    switch (id) {
    case DSFG_MSG_DFUE_CLOSED:
        if (m_dfueFraming)
            m_dfueFraming->onLinkClosed();
        if (m_dfueLink)
            m_dfueLink->sessionEnded();
        break;
    case DSFG_MSG_DFUE_SENT:
        if (m_dfueFraming)
            m_dfueFraming->onSendComplete();
        break;
    case DSFG_MSG_DFUE_BYTES: {
        std::vector<std::uint8_t> bytes;
        // The bytes are read before the framing is tested, so they leave the queue even without a
        // framing and are not taken for the next id.
        if (!ReadDsfgDfueBytes(*queue, bytes) || !m_dfueFraming)
            break;
        if (!m_dfueFraming->onReceive(bytes) && m_dfueLink)
            m_dfueLink->Disconnect();
        break;
    }
    default:
        DsfgTraceLine(__LINE__, "C_DSfGManager::Do_DFUE", "unbekannte FctID = %d ",
                      static_cast<int>(id));
        break;
    }
}

void C_DSfGManager::Do_EverySecond()
{
    ++m_seconds;
    std::uint8_t record[DSFG_TIME_RECORD_SIZE];
    std::int64_t now;
    if (m_queues.GetReadQueue(DSFG_ROW_EVERY_SECOND)->Read(record, sizeof record)) {
        now = static_cast<std::int64_t>(DecodeDsfgTime(record));
    } else {
        DsfgTraceLine(__LINE__, "C_DSfGManager::Do_EverySecond",
                      "Konnte Zeit nicht von Queue lesen ");
        // The tick sends local-time seconds; the fallback is on the same scale.
        now = LocalSecondsFromUtc(GetUtcSeconds());
    }
    RunCycles(now);
    for (auto& archive : m_archives) {
        if (archive)
            archive->idleTick();
    }
    for (DsfgBus* bus : m_allBuses)
        bus->secondTick();
    if (m_dfueFraming && !m_dfueFraming->secondTick() && m_dfueLink)
        m_dfueLink->Disconnect();
}

void C_DSfGManager::MakeCycles(std::int64_t dayStart)
{
    for (std::size_t i = 0; i < CYCLE_KINDS.size(); ++i)
        m_cycles[i] = m_parts.makeCycle ? m_parts.makeCycle(CYCLE_KINDS[i], dayStart) : nullptr;
}

void C_DSfGManager::RunCycles(std::int64_t localSeconds)
{
    bool fired = false;
    for (std::size_t i = 0; i < CYCLE_KINDS.size(); ++i) {
        // Trigger is asked before m_means is tested, so the cycles follow the time even without
        // means, though nothing is then published or triggered.
        if (!m_cycles[i] || !m_cycles[i]->Trigger(localSeconds) || !m_means)
            continue;
        const std::uint32_t kind = CYCLE_KINDS[i];
        fired = true;
        // The order matters: the means of the ended period are published before the archives are
        // triggered, and the hour is added to day and month before it is reset. When hour and day
        // end in the same second, the order of CYCLE_KINDS decides whether the last hour still
        // counts in that day.
        m_means->publishAll(kind);
        TriggerStream(DSFG_ALL_STREAMS, kind);
        if (kind == DSFG_KIND_HOUR)
            m_means->addHourToDayMonth();
        m_means->resetCycle(kind);
    }
    if (fired)
        m_means->save();
}

DsfgArchiveStream* C_DSfGManager::Archive(int stream) const
{
    if (stream < 0 || stream >= int(m_archives.size()))
        return nullptr;
    return m_archives[std::size_t(stream)].get();
}

void C_DSfGManager::TriggerOne(int stream, std::uint32_t kind)
{
    DsfgArchiveStream* archive = Archive(stream);
    if (!archive)
        return;
    archive->trigger(kind, 1);
    for (DsfgBus* bus : m_allBuses)
        bus->sendAttention(kind, 'Q', stream);
}

void C_DSfGManager::TriggerStream(int stream, std::uint32_t kind)
{
    if (stream != DSFG_ALL_STREAMS) {
        TriggerOne(stream, kind);
        return;
    }
    for (int s = 0; s < int(m_archives.size()); ++s)
        TriggerOne(s, kind);
}

void C_DSfGManager::Do_Param()
{
    const std::vector<std::uint8_t> msg =
        ReadMessage(*m_queues.GetReadQueue(DSFG_ROW_PARAM), DSFG_MSG_DAY_START,
                    DSFG_MSG_COUPLER_ADDRESSES, "C_DSfGManager::Do_Param", "In Do_Param ");
    if (msg.empty())
        return;
    const std::uint32_t id = ByteReader(msg).ReadU32Le();
    switch (id) {
    case DSFG_MSG_DAY_START:
        MakeCycles(static_cast<std::int64_t>(DecodeDsfgDayStart(msg)));
        break;
    case DSFG_MSG_ARCHIVE_STREAMS:
        SetArchiveStreams(DecodeDsfgCount(msg));
        break;
    case DSFG_MSG_CAN_BUSES:
        SetCanBuses(DecodeDsfgCount(msg));
        break;
    case DSFG_MSG_BUS_ADDRESSES: {
        const DsfgAddressMsg addresses = DecodeDsfgAddresses(msg);
        if (addresses.bus >= 0)
            SetBusAddresses(std::size_t(addresses.bus), addresses);
        break;
    }
    case DSFG_MSG_CRC_PRESETS: {
        const std::array<std::uint16_t, 4> presets = DecodeDsfgCrcPresets(msg);
        // The presets are not kept here and reach only the archives that exist now, so the stream
        // count must have been set before.
        for (std::size_t s = 0; s < presets.size(); ++s) {
            if (DsfgArchiveStream* archive = Archive(int(s)))
                archive->setCrc12Preset(presets[s]);
        }
        break;
    }
    case DSFG_MSG_COUPLER_BUSES:
        SetCouplerBuses(DecodeDsfgCount(msg));
        break;
    default: {
        const DsfgAddressMsg addresses = DecodeDsfgAddresses(msg);
        // Coupler buses follow the CAN buses in m_allBuses: with 2 CAN buses, coupler bus 0 is
        // entry 2. Negative numbers must be kept out, since -1 as size_t plus 2 wraps to 1 and
        // would address a CAN bus.
        if (addresses.bus >= 0)
            SetBusAddresses(m_canBuses.size() + std::size_t(addresses.bus), addresses);
        break;
    }
    }
}

void C_DSfGManager::SetArchiveStreams(std::uint32_t count)
{
    if (count > MAX_ARCHIVE_STREAMS)
        return;
    if (m_means)
        m_means->setStreams(int(count));
    {
        // Keeps out readers in other threads while archives are destroyed or the list moves. Going
        // from 2 to 4 streams keeps archives 0 and 1 and makes 2 and 3.
        std::unique_lock guard(m_archivesLock);
        const std::size_t kept = std::min<std::size_t>(m_archives.size(), count);
        m_archives.resize(count);
        for (std::size_t s = kept; s < count; ++s) {
            if (m_parts.makeArchive)
                m_archives[s] = m_parts.makeArchive(int(s), int(count));
        }
    }
    HandArchivesToBuses();
}

void C_DSfGManager::SetCanBuses(std::uint32_t count)
{
    if (count > MAX_CAN_BUSES)
        return;
    // Bus 0 is given the ids 607 and 605, bus 1 the ids 657 and 655. SendCan looks up the callback
    // for each frame, so the callback may be set or changed after the buses are made.
    Rebuild(m_canBuses, count, m_parts.makeCanBus, [this](DsfgCanBus& bus, std::size_t i) {
        bus.setSendFunction([this](const CanMessage& msg) { return SendCan(msg); });
        bus.setCanIds(CAN_BASE[i] + CAN_TELEGRAM, CAN_BASE[i] + CAN_ADDRESS_PATTERN);
        bus.setWriteQueue(m_queues.GetWriteQueue(DSFG_ROW_DFUE));
    });
    RebuildAllBuses();
}

void C_DSfGManager::SetCouplerBuses(std::uint32_t count)
{
    if (count > MAX_COUPLER_BUSES)
        return;
    Rebuild(m_couplerBuses, count, m_parts.makeCouplerBus, [](DsfgBus&, std::size_t) {});
    RebuildAllBuses();
}

void C_DSfGManager::RebuildAllBuses()
{
    m_allBuses.clear();
    for (auto& bus : m_canBuses)
        m_allBuses.push_back(bus.get());
    for (auto& bus : m_couplerBuses)
        m_allBuses.push_back(bus.get());
    if (m_dfueFraming)
        m_dfueFraming->setBuses(m_allBuses);
    HandArchivesToBuses();
}

void C_DSfGManager::HandArchivesToBuses()
{
    // Null entries are kept, so that the position in the list stays the stream number.
    std::vector<DsfgArchiveStream*> archives;
    for (auto& archive : m_archives)
        archives.push_back(archive.get());
    for (DsfgBus* bus : m_allBuses)
        bus->setArchives(archives);
}

void C_DSfGManager::SetBusAddresses(std::size_t allBusIndex, const DsfgAddressMsg& msg)
{
    // Addresses for a bus that does not exist yet are dropped, not kept, so the bus count must
    // come first.
    if (allBusIndex >= m_allBuses.size())
        return;
    m_allBuses[allBusIndex]->setBusIndex(int(allBusIndex));
    m_allBuses[allBusIndex]->setOwnEntities(msg.letters);
}

bool C_DSfGManager::SendCan(const CanMessage& msg) const
{
    // Loaded once into a local, as another thread may change the callback between the test and the
    // call.
    const DsfgCanSendCallback send = m_canSend.load();
    return send && send(msg);
}

void C_DSfGManager::setCanSendCallback(DsfgCanSendCallback callback)
{
    m_canSend.store(callback);
}

void C_DSfGManager::Do_Can()
{
    std::uint8_t record[DSFG_CAN_RECORD_SIZE];
    if (!m_queues.GetReadQueue(DSFG_ROW_CAN)->Read(record, sizeof record))
        return;
    const CanMessage msg = DecodeDsfgCanFrame(record);
    for (std::size_t i = 0; i < m_canBuses.size(); ++i) {
        // An id belongs to one bus at most: 652 lies past the range of bus 0 and gives 652 - 650 =
        // 2, the participant mask of bus 1. Other ids, and those of a bus not made, are dropped.
        if (msg.id < CAN_BASE[i] || msg.id > CAN_BASE[i] + CAN_RECEIVE)
            continue;
        DsfgCanBus& bus = *m_canBuses[i];
        ByteReader in(msg.data);
        switch (msg.id - CAN_BASE[i]) {
        case CAN_ACK:
            bus.Acknowledge(msg.data[0], static_cast<char>(msg.data[1]));
            break;
        case CAN_ONLINE:
            bus.setOnline(msg.data[0] != 0);
            break;
        case CAN_PARTICIPANTS:
            bus.setParticipantMask(in.ReadU32Le());
            break;
        case CAN_ERRORS:
            bus.lowLevelError(int(i), in.ReadU16Le());
            break;
        case CAN_STATUS: {
            // Read into a local first: the order in which function arguments are evaluated is not
            // fixed, so two reads in the call could swap the words.
            const std::uint32_t first = in.ReadU32Le();
            bus.setStatusWords(first, in.ReadU32Le());
            break;
        }
        case CAN_RECEIVE:
            bus.receiveBytes(msg.data.data(), msg.length);
            break;
        default:
            break;
        }
    }
}

void C_DSfGManager::Do_Archiv()
{
    const std::vector<std::uint8_t> msg =
        ReadMessage(*m_queues.GetReadQueue(DSFG_ROW_ARCHIVE), DSFG_MSG_FREEZE, DSFG_MSG_CLEAR_GROUP,
                    "C_DSfGManager::Do_Archiv", "");
    if (msg.empty())
        return;
    const std::uint32_t id = ByteReader(msg).ReadU32Le();
    switch (id) {
    case DSFG_MSG_FREEZE:
        for (DsfgBus* bus : m_allBuses)
            bus->sendFreeze();
        break;
    case DSFG_MSG_TIME_SYNC:
        for (DsfgBus* bus : m_allBuses)
            bus->sendTimeSync();
        break;
    case DSFG_MSG_CLOSE_FILES:
        for (auto& archive : m_archives) {
            if (archive)
                archive->closeWrittenFiles();
        }
        break;
    case DSFG_MSG_TRIGGER:
        HandleTrigger(DecodeDsfgTrigger(msg));
        break;
    default:
        HandleClear(id, msg);
        break;
    }
}

void C_DSfGManager::HandleTrigger(const DsfgTriggerMsg& msg)
{
    const std::uint32_t eventKinds = DSFG_KIND_ALARM | DSFG_KIND_WARNING | DSFG_KIND_NOTE;
    // Widened to 64 bits first, since the smallest 32-bit number has no positive counterpart.
    // Event 17 is stored as 17 with flag 1 and as -17 with another flag; 0 stores nothing.
    const std::int64_t magnitude = std::abs(std::int64_t(msg.event));
    if ((msg.kind & eventKinds) && magnitude > 0 && m_values)
        m_values->setEvent(msg.stream, msg.time,
                           std::int32_t(msg.flag == 1 ? magnitude : -magnitude));
    TriggerStream(msg.stream, msg.kind);
    // Only a message of exactly this kind adds to the means; the test below also matches a mask
    // that holds analysis among other kinds.
    if (msg.kind == DSFG_KIND_ANALYSIS && m_means)
        m_means->addAnalysis(msg.stream);
    if (DsfgArchiveStream* archive = Archive(msg.stream);
        (msg.kind & DSFG_KIND_ANALYSIS) && archive) {
        const std::uint32_t status = m_values ? m_values->streamStatus(msg.stream) : 0;
        // Status 0x8 shares a bit with 0x1809 and gives flag 0; status 0x2 shares none and gives
        // 1. Without m_values the status counts as 0, hence flag 1.
        const int flag = (status & DISTURBANCE_STATUS_BITS) == 0 ? 1 : 0;
        for (std::uint32_t mask : DISTURBANCE_MASKS)
            archive->trigger(mask, flag);
    }
    if (msg.kind & DSFG_KIND_CALIBRATION_MARKER) {
        // The marker goes to all archives, whatever stream the message names.
        for (auto& archive : m_archives) {
            for (std::uint32_t mask : MARKER_MASKS) {
                if (archive)
                    archive->trigger(mask, msg.flag == 1 ? 1 : 0);
            }
        }
    }
}

void C_DSfGManager::ResetMeansOfMask(int stream, std::uint32_t mask)
{
    for (std::uint32_t kind : CYCLE_KINDS) {
        if ((mask & kind) && m_means)
            m_means->resetStreamCycle(stream, kind);
    }
}

void C_DSfGManager::HandleClear(std::uint32_t id, std::span<const std::uint8_t> bytes)
{
    // Handled before decoding, since this message is sent as a bare id without stream or group.
    if (id == DSFG_MSG_CLEAR_ALL) {
        for (auto& archive : m_archives) {
            if (archive)
                archive->clearAll();
        }
        if (m_means)
            m_means->resetAll();
        return;
    }
    const auto [stream, second] = DecodeDsfgClear(bytes);
    DsfgArchiveStream* archive = Archive(stream);
    if (!archive)
        return;
    switch (id) {
    case DSFG_MSG_CLEAR_STREAM:
        archive->clearAll();
        if (m_means)
            m_means->resetStream(stream);
        break;
    case DSFG_MSG_CLEAR_BY_MASK:
        archive->clearByTrigger(second);
        ResetMeansOfMask(stream, second);
        break;
    default:
        archive->clearGroup(int(second));
        // Clearing a group also restarts the stream's means of the cycles that trigger it; without
        // m_values the mask is 0 and no means are reset.
        ResetMeansOfMask(stream, m_values ? m_values->groupTriggerMask(int(second)) : 0);
        break;
    }
}
