#pragma once

#include "dsfg/stack/DsfgStackParts.h"
#include "platform/Thread.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

class C_QueueSet;

// Owns every object of the DSfG stack and runs the one thread that does the stack's work: it
// sleeps on the read events of the queue set, takes one message from the row that woke it (the
// lowest row first, so a stop goes before everything) and drives the archives, the mean values,
// the buses and the DFÜ framing from it; once a second it advances the period cycles. Only that
// thread touches those objects, except the archive reads of the API (WithArchive) and the DFÜ
// control (DfueLink).
class C_DSfGManager {
public:
    // The four cycles, in the order they are asked each second.
    static constexpr std::array<std::uint32_t, 4> CYCLE_KINDS{
        DSFG_KIND_QUARTER_HOUR, DSFG_KIND_HOUR, DSFG_KIND_DAY, DSFG_KIND_MONTH};

    // Makes the mean values, the value access, the cycles (start of day 0) and the DFÜ link and
    // framing on the row-1 queues, and starts the link.
    C_DSfGManager(C_QueueSet& queues, DsfgStackParts parts);
    // Stops the thread (it ends at its next wake, leaving what is queued) and destroys every
    // part.
    ~C_DSfGManager();
    C_DSfGManager(const C_DSfGManager&) = delete;
    C_DSfGManager& operator=(const C_DSfGManager&) = delete;

    // Starts Thread_DsfgManager: 1, or 0 when it already runs or cannot be started.
    int start();
    bool isRunning() const { return m_running.load(); }

    // Handles exactly one message of the read queue of row 1..6. Manager thread.
    void Do_AllEvent(int row);

    // The function the CAN buses send with, null for none. Any thread: the buses read it at
    // each send, so it is never handed into a bus while the manager thread uses it.
    void setCanSendCallback(DsfgCanSendCallback callback);
    // The DFÜ link, null when there is none. Its calls block; never from the manager thread.
    DsfgDfueLink* DfueLink() const { return m_dfueLink.get(); }

    // Runs read(archive) on the archive of a stream while the manager cannot replace it, or
    // gives nothing when the stream has no archive. Any thread but the manager's.
    template <class Read>
    auto WithArchive(int stream, Read read)
        -> std::optional<decltype(read(std::declval<DsfgArchiveStream&>()))>
    {
        std::shared_lock guard(m_archivesLock);
        if (stream < 0 || stream >= int(m_archives.size()) || !m_archives[std::size_t(stream)])
            return std::nullopt;
        return read(*m_archives[std::size_t(stream)]);
    }

private:
    friend void Thread_DsfgManager(C_DSfGManager& manager);

    void Do_DFUE();
    void Do_EverySecond();
    void Do_Param();
    void Do_Can();
    void Do_Archiv();

    void RunCycles(std::int64_t localSeconds);
    void MakeCycles(std::int64_t dayStart);
    void TriggerStream(int stream, std::uint32_t kind);
    void TriggerOne(int stream, std::uint32_t kind);
    void HandleTrigger(const DsfgTriggerMsg& msg);
    void HandleClear(std::uint32_t id, std::span<const std::uint8_t> bytes);
    void ResetMeansOfMask(int stream, std::uint32_t mask);

    void SetArchiveStreams(std::uint32_t count);
    void SetCanBuses(std::uint32_t count);
    void SetCouplerBuses(std::uint32_t count);
    void SetBusAddresses(std::size_t allBusIndex, const DsfgAddressMsg& msg);
    void RebuildAllBuses();
    void HandArchivesToBuses();
    DsfgArchiveStream* Archive(int stream) const;
    bool SendCan(const CanMessage& msg) const;

    C_QueueSet& m_queues;
    DsfgStackParts m_parts;
    std::unique_ptr<DsfgDfueLink> m_dfueLink;
    std::unique_ptr<DsfgDfueFraming> m_dfueFraming;
    std::unique_ptr<DsfgMeanValues> m_means;
    std::unique_ptr<DsfgStreamValues> m_values;
    WorkerThread m_thread;
    std::uint32_t m_seconds = 0; // EverySecond messages handled
    // The archive array; the manager thread replaces it under the unique lock, readers of other
    // threads read through it under the shared lock (before any archive's own lock).
    mutable std::shared_mutex m_archivesLock;
    std::vector<std::unique_ptr<DsfgArchiveStream>> m_archives; // index = stream; null: none
    std::vector<std::unique_ptr<DsfgCanBus>> m_canBuses;
    std::vector<std::unique_ptr<DsfgBus>> m_couplerBuses;
    std::vector<DsfgBus*> m_allBuses; // CAN buses, then coupler buses; index = bus index
    std::atomic<DsfgCanSendCallback> m_canSend{nullptr};
    std::array<std::unique_ptr<DsfgPeriodCycle>, 4> m_cycles; // in CYCLE_KINDS order
    std::atomic<bool> m_running{false};
};

// The manager thread: waits for the read events of rows 0..6, the lowest set row first; row 0
// ends it; any other row has one message handled, and its event is reset once its queue is empty.
void Thread_DsfgManager(C_DSfGManager& manager);
