#pragma once

#include "dsfg/stack/C_Queue.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

class Event;

// The rows of the stack's queue set: each a read side (what the manager thread reads) and a
// write side (what a DFÜ link thread reads), each with its manual-reset event.
enum DsfgQueueRow : int {
    DSFG_ROW_STOP = 0, // events only: stop of the manager thread and of the DFÜ writer
    DSFG_ROW_DFUE = 1, // DFÜ link: received bytes and notices; bytes to send
    DSFG_ROW_EVERY_SECOND = 2,
    DSFG_ROW_PARAM = 3,
    DSFG_ROW_CAN = 4,
    DSFG_ROW_COUPLER = 5, // no producer and no consumer
    DSFG_ROW_ARCHIVE = 6,
};

struct DsfgQueueRowDef {
    std::uint32_t id;
    std::string_view readName;
    std::uint32_t readSize;
    std::string_view writeName;
    std::uint32_t writeSize;
};

// The seven rows, in row order.
inline constexpr std::array<DsfgQueueRowDef, 7> DSFG_QUEUE_ROWS{{
    {0, "DsfgStop", 0, "StopDfue", 0},
    {1, "ReadDfue", 2048, "WriteDfue", 1024},
    {2, "EverySecond", 64, "", 0},
    {3, "ReadParam", 2048, "", 0},
    {4, "ReadCan", 4096, "WriteCan", 1024},
    {5, "ReadBuskoppler", 4096, "WriteBuskoppler", 1024},
    {6, "ReadArchiv", 2048, "WriteArchiv", 1024},
}};

// The queue pairs of the stack and their events, built from the row table. A row side has an
// event when it has a name and a queue when its size is not 0; a queue signals its row's event.
// The set lives from the API's Init to its Exit; its queues and events are used from any thread.
class C_QueueSet {
public:
    static constexpr int COUNT = 7;

    explicit C_QueueSet(QueueRetry retry = {});
    ~C_QueueSet();
    C_QueueSet(const C_QueueSet&) = delete;
    C_QueueSet& operator=(const C_QueueSet&) = delete;

    int Count() const { return COUNT; }
    // The queues of rows 1..6; null for another row or where the row has none.
    C_Queue* GetReadQueue(int row) const;
    C_Queue* GetWriteQueue(int row) const;
    // The events of rows 0..6; null for another row or where the side has no name.
    Event* GetReadEvent(int row) const;
    Event* GetWriteEvent(int row) const;
    // Writes one whole message into the read queue of row 1..6 (waiting for room as Write does)
    // and sets the row's event: 1, or 0 for a row without queue or a queue that stays full.
    [[nodiscard]] int WriteReadQueue(int row, const std::uint8_t* bytes, std::uint32_t n);
    // The same with one attempt that never waits.
    [[nodiscard]] int TryWriteReadQueue(int row, const std::uint8_t* bytes, std::uint32_t n);
    // Sets the read event of a row; nothing for a row without one.
    void SetReadEvent(int row);

private:
    struct Side {
        std::unique_ptr<C_Queue> queue;
        std::unique_ptr<Event> event;
    };
    static bool IsRow(int row) { return row >= 0 && row < COUNT; }

    std::array<Side, COUNT> m_read;
    std::array<Side, COUNT> m_write;
};
