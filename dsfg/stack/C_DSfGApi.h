#pragma once

#include "core/links/DsfgLink.h"
#include "dsfg/stack/C_Queue.h"
#include "dsfg/stack/DsfgStackParts.h"
#include "dsfg/tables/C_DSfGGroupConfig.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class C_DSfGManager;
struct VarDescriptor;
class C_QueueSet;

// How the API builds the stack: the product's parts are those of DsfgProductParts; tests give
// fakes, small queue retries, or no manager thread (so that they read what the posts queued).
struct DsfgApiOptions {
    DsfgStackParts parts;
    QueueRetry retry;
    bool startManagerThread = true;
    // The group table the channel questions answer from (the archives' own).
    C_DSfGGroupConfig groupConfig;
};

inline constexpr int DSFG_ARCHIVE_CHANNELS = 22;

// One channel of an archive group as the pages and the export show it: the variable of its value
// for the stream (null when the channel is unused) and its data-element address (6 characters,
// not terminated).
struct DsfgArchiveChannel {
    const VarDescriptor* var = nullptr;
    std::array<char, 6> address{};
};

// The channels of a group and its trigger mask.
struct DsfgGroupChannels {
    std::array<DsfgArchiveChannel, DSFG_ARCHIVE_CHANNELS> channels{};
    std::uint32_t triggerMask = 0;
};

// The one way into the DSfG stack. A post packs one message and writes it into a queue of the
// stack with one all-or-nothing write, whose event wakes the manager thread; it never waits for
// the effect. Every operation gives its failure value (0, or -1 for ordinals) before Init and
// after Exit, and for arguments out of range. Posts may come from any thread; Init and Exit run on
// the thread that owns the object, while nothing else uses it (the application unlinks the stack
// first).
class C_DSfGApi : public DsfgStack {
public:
    C_DSfGApi();
    explicit C_DSfGApi(DsfgApiOptions options);
    ~C_DSfGApi() override;
    C_DSfGApi(const C_DSfGApi&) = delete;
    C_DSfGApi& operator=(const C_DSfGApi&) = delete;

    // Makes the queue set and the manager and starts the manager thread: 1, or 0 (nothing
    // made) when it runs already or the thread cannot be started.
    int Init() override;
    // Stops the manager thread and the DFÜ link, destroys the manager and then the queue set.
    void Exit() override;

    // Writes one record into the read queue of row 1..6 and sets the row's event; a queue that
    // stays full for about a second gives the trace "Overflow Queue id=%lu len=%lu" and 0.
    int sendMsg(int queueId, const std::uint8_t* record, std::uint32_t length);

    int setDayStart(const std::uint64_t* seconds);
    int setArchiveStreams(int count) override;
    int setCanBuses(int count) override;
    // letters: 17 address letters Q[4], G[4], W[4], R[4], D of bus 0 or 1.
    int setBusAddresses(int busIndex, const char* letters);
    int setCrc12Presets(const std::uint16_t* presets);
    // Nothing before Init.
    void setCanSendCallback(DsfgCanSendCallback callback) override;

    // The tick's per-second time and the CAN receive thread's frames are written with one
    // attempt: those threads must not stall on a full queue (the message is then lost).
    int sendTime(std::int64_t time);
    int sendTimeSync();
    int sendCanFrame(const CanMessage& msg) override;

    int sendEvent(std::int64_t time, int stream, int flag, std::uint32_t event, std::uint32_t kind);
    int sendAlarmEvent(std::int64_t time, int stream, int flag, std::uint32_t event) override;
    int sendWarningEvent(std::int64_t time, int stream, int flag, std::uint32_t event) override;
    int sendNoteEvent(std::int64_t time, int stream, int flag, std::uint32_t event) override;
    int sendTrigger(std::int64_t time, int stream, int flag, std::uint32_t kindMask) override;
    int sendArchiveTrigger(std::int64_t time, int stream, std::uint32_t kind);
    int sendStreamAnalysis(std::int64_t time, int stream) override;
    int sendCalibration(std::int64_t time, int stream) override;
    int sendReferenceAnalysis(std::int64_t time, int stream) override;

    int closeArchiveFiles() override;
    int clearAllArchives();
    int clearArchiveGroup(int stream, int group);

    // Act on the DFÜ link in the caller's thread and block until its threads have ended; never
    // from the manager thread.
    void restartDfue() override;
    void stopDfue() override;
    int isDfueRunning() override;

    // Archive reads in the caller's thread (stream 0..3, group 0..24); a stream without archive
    // gives -1 for ordinals and 0 otherwise.
    std::int64_t getFirstOrdinal(int stream, int group);
    std::int64_t getLastOrdinal(int stream, int group);
    // time on the program's scale, converted to DSfG seconds; direction 0 first at or after,
    // 1 last at or before.
    std::int64_t findOrdinalByTime(int stream, int group, std::int64_t time, int direction);
    // A negative ordinal reads the newest record; buffer holds 136 bytes.
    int readRecord(int stream, int group, std::int64_t ordinal, std::uint8_t* buffer);
    std::uint32_t getGroupCapacity(int stream, int group);
    std::uint32_t getGroupCount(int stream, int group);
    int isGroupListed(int stream, int group);
    // The program's time value of DSfG seconds.
    std::int64_t timeFromSeconds(std::uint32_t dsfgSeconds);
    // The group and the channel that archive the event number, -1 when none.
    int getErrorCodeGroup();
    int getErrorCodeChannel();
    // The channels of group 0..24 for stream: 1, or 0 for a null output or another group.
    int getGroupChannels(int stream, int group, DsfgGroupChannels* output);

    // The queue set between Init and Exit, else null (a test reads what the posts queued).
    C_QueueSet* QueueSet() const { return m_queues.get(); }

private:
    // One attempt that never waits (the tick and the CAN receive thread must not stall).
    int tryPost(int row, const std::vector<std::uint8_t>& record);
    int sendArchiveMsg(const std::vector<std::uint8_t>& msg);
    int sendParamMsg(const std::vector<std::uint8_t>& msg);
    template <class Read, class Result>
    Result ReadArchive(int stream, int group, Result failure, Read read);

    DsfgApiOptions m_options;
    std::unique_ptr<C_QueueSet> m_queues;
    std::unique_ptr<C_DSfGManager> m_manager;
};
