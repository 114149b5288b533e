#pragma once

#include "core/links/DsfgLink.h"
#include "dsfg/stack/DsfgApiMsg.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

class C_Queue;
class C_QueueSet;

// What the manager thread drives, each behind a small interface so that the manager is tested
// with fakes and the stack's later parts (buses, DFÜ link) join without changing it. Apart from
// the archive reads marked below, every call comes from the manager thread.

// The DSfG archive of one stream: its ring files of up to 25 groups.
class DsfgArchiveStream {
public:
    virtual ~DsfgArchiveStream() = default;
    // Writes the records of every group whose trigger mask has a bit of kind.
    virtual void trigger(std::uint32_t kind, int flag) = 0;
    // The per-second work (idle files are closed).
    virtual void idleTick() = 0;
    virtual void closeWrittenFiles() = 0;
    virtual void clearAll() = 0;
    virtual void clearByTrigger(std::uint32_t mask) = 0;
    virtual void clearGroup(int group) = 0;
    virtual void setCrc12Preset(std::uint16_t preset) = 0;

    // Reads, from any thread (the archive serialises them against its writes). A group that does
    // not exist gives 0 (-1 for findOrdinalByTime).
    virtual std::int64_t firstOrdinal(int group) = 0;
    virtual std::int64_t lastOrdinal(int group) = 0;
    // dsfgSeconds on the archive's scale; direction 0 first at or after, 1 last at or before.
    virtual std::int64_t findOrdinalByTime(std::uint32_t dsfgSeconds, int group, int direction) = 0;
    // The 136-byte record of an ordinal (negative: the newest) into buffer: 1/0.
    virtual int copyRecord(int group, std::int64_t ordinal, std::uint8_t* buffer) = 0;
    virtual std::uint32_t groupCapacity(int group) = 0;
    virtual std::uint32_t groupCount(int group) = 0;
    virtual int isGroupListed(int group) = 0;
};

// The quarter-hour, hour, day and month means of every stream and their state file.
class DsfgMeanValues {
public:
    virtual ~DsfgMeanValues() = default;
    virtual void setStreams(int count) = 0;
    virtual int addAnalysis(int stream) = 0;
    virtual void addHourToDayMonth() = 0;
    virtual void publishAll(std::uint32_t cycleFlag) = 0;
    virtual void resetCycle(std::uint32_t cycleFlag) = 0;
    virtual void resetAll() = 0;
    virtual void resetStream(int stream) = 0;
    virtual void resetStreamCycle(int stream, std::uint32_t cycleFlag) = 0;
    virtual int save() = 0;
};

// One period cycle, asked once a second whether a boundary has just passed.
class DsfgPeriodCycle {
public:
    virtual ~DsfgPeriodCycle() = default;
    // 1 when a boundary was passed at most the window ago and was not reported yet.
    virtual int Trigger(std::int64_t localSeconds) = 0;
};

// A DSfG bus of the device: a CAN bus behind a bus controller, or a bus coupler.
class DsfgBus {
public:
    virtual ~DsfgBus() = default;
    virtual void setBusIndex(int index) = 0;
    // Replaces the device's own entities from the 17 address letters (0: no entity).
    virtual void setOwnEntities(const DsfgAddressLetters& letters) = 0;
    // The archives the bus answers from (index = stream); empties its telegram lists.
    virtual void setArchives(std::span<DsfgArchiveStream* const> archives) = 0;
    virtual void sendAttention(std::uint32_t kind, char entity, int stream) = 0;
    virtual void sendFreeze() = 0;
    virtual void sendTimeSync() = 0;
    virtual void secondTick() = 0;
};

// A bus behind a CAN bus controller: what the manager routes to it from the ReadCan queue and
// what it is given when it is made.
class DsfgCanBus : public DsfgBus {
public:
    using SendFunction = std::function<bool(const CanMessage&)>;
    virtual void setSendFunction(SendFunction send) = 0;
    virtual void setCanIds(std::uint32_t telegramId, std::uint32_t addressPatternId) = 0;
    virtual void setWriteQueue(C_Queue* writeDfue) = 0;
    virtual void Acknowledge(int type, char receiver) = 0;
    virtual void setOnline(bool online) = 0;
    virtual void setParticipantMask(std::uint32_t mask) = 0;
    virtual void lowLevelError(int busIndex, std::uint32_t bits) = 0;
    virtual void setStatusWords(std::uint32_t first, std::uint32_t second) = 0;
    virtual void receiveBytes(const std::uint8_t* bytes, int count) = 0;
};

// The TCP link to a central station; its threads run on their own.
class DsfgDfueLink {
public:
    virtual ~DsfgDfueLink() = default;
    virtual void start() = 0;
    // Ends both threads (waiting for them) and closes the connection.
    virtual void stop() = 0;
    virtual void restart() = 0;
    virtual int isRunning() = 0;
    // Closes the connection; the link then posts message 15.
    virtual void Disconnect() = 0;
    // The address of the station whose session the manager is handling: the one connected, or
    // the last one until the next is taken. Empty when unknown. Any thread.
    virtual std::string callerAddress() { return {}; }
    // The manager has handled a message 15: the session of the closed connection is over, and
    // what it left in the WriteDfue queue is gone. The link takes the next caller only then, so
    // that no caller ever sees another's output.
    virtual void sessionEnded() {}
};

// The framing of the central-station protocol on the DFÜ link.
class DsfgDfueFraming {
public:
    virtual ~DsfgDfueFraming() = default;
    virtual void setBuses(std::span<DsfgBus* const> buses) = 0;
    // Where the address of the calling station comes from (the link's callerAddress).
    virtual void setCaller(std::function<std::string()> caller) { (void)caller; }
    // Handles the bytes of one receive (message 17); 0 asks for a disconnect.
    virtual int onReceive(std::span<const std::uint8_t> bytes) = 0;
    virtual void onLinkClosed() = 0;
    virtual void onSendComplete() = 0;
    // Once a second, from the manager's second tick; 0 asks for a disconnect.
    virtual int secondTick() { return 1; }
};

// The value access the manager needs for events and disturbances, and the group table.
class DsfgStreamValues {
public:
    virtual ~DsfgStreamValues() = default;
    // Sets the DSfG event of a stream (4: all streams) to a signed event number at a time.
    virtual void setEvent(int stream, std::int64_t time, std::int32_t event) = 0;
    // The status word of the stream's latest analysis.
    virtual std::uint32_t streamStatus(int stream) = 0;
    // The trigger mask of an archive group (0 for none).
    virtual std::uint32_t groupTriggerMask(int group) = 0;
};

// How the manager makes its parts. A maker left empty, or one that gives null, leaves that part
// out, and whatever the manager would have asked of it is skipped.
struct DsfgStackParts {
    // An archive set up for stream of count streams.
    std::function<std::unique_ptr<DsfgArchiveStream>(int stream, int count)> makeArchive;
    std::function<std::unique_ptr<DsfgMeanValues>()> makeMeans;
    // A cycle for a kind bit 128, 256, 512 or 1024; dayStart is the gas day's start in seconds
    // after midnight (the interval cycles ignore it). A new cycle reports nothing on its first
    // call.
    std::function<std::unique_ptr<DsfgPeriodCycle>(std::uint32_t kind, std::int64_t dayStart)>
        makeCycle;
    std::function<std::unique_ptr<DsfgCanBus>(int index)> makeCanBus;
    std::function<std::unique_ptr<DsfgBus>(int index)> makeCouplerBus;
    // The DFÜ link on the row-1 queues; started by the manager.
    std::function<std::unique_ptr<DsfgDfueLink>(C_QueueSet& queues)> makeDfueLink;
    std::function<std::unique_ptr<DsfgDfueFraming>(C_Queue* readDfue, C_Queue* writeDfue)>
        makeDfueFraming;
    std::function<std::unique_ptr<DsfgStreamValues>()> makeValues;
};
