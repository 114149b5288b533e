#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

class Event;

// How long a write waits for room in a full queue: attempts, with a pause of delayMs after each
// failed one. Tests shorten it.
struct QueueRetry {
    int attempts = 10;
    int delayMs = 100;
};

// A fixed-size byte ring buffer between threads: any number of writers, one reader. It holds at
// most size - 1 bytes. Every write is all or nothing, so a message written with one Write is never
// split. After a write the writer signals the queue's event (not owned); the reader resets it
// with ResetEventIfEmpty, which cannot lose a wake: a write that lands after the reset is
// followed by its own Signal.
class C_Queue {
public:
    explicit C_Queue(std::uint32_t size, QueueRetry retry = {});
    C_Queue(const C_Queue&) = delete;
    C_Queue& operator=(const C_Queue&) = delete;

    std::uint32_t Size() const { return m_size; }
    // Bytes held.
    std::uint32_t GetUsed() const;
    // Room for a write: size - held - 1.
    std::uint32_t GetFree() const;
    // Discards everything.
    void Flush();
    // Takes n bytes into buffer: 1, or 0 for a null buffer. When fewer than n bytes are held the
    // whole queue is flushed and the result is 0 (a short message means the stream is broken).
    [[nodiscard]] int Read(std::uint8_t* buffer, std::uint32_t n);
    // Copies the next 4 bytes without taking them: 1; with fewer than 4 held the queue is
    // flushed and the result is 0.
    [[nodiscard]] int PeekId(std::uint8_t* buffer);
    // Stores all n bytes or none. While there is no room it tries again after the retry's pause;
    // when the last attempt fails it writes the trace "Stau nicht aufgeloest" and returns 0. A null
    // pointer gives 0.
    [[nodiscard]] int Write(const std::uint8_t* bytes, std::uint32_t n);
    // One attempt, never waiting and without the trace: for callers that must not stall (the tick
    // and the CAN receive thread).
    [[nodiscard]] int TryWrite(const std::uint8_t* bytes, std::uint32_t n);
    bool IsEmpty() const;

    void SetEvent(Event* event) { m_event = event; }
    // Sets the event unless the queue has none.
    void Signal();
    // Resets the event when the queue is empty, under the lock the writers take.
    void ResetEventIfEmpty();

private:
    std::uint32_t UsedLocked() const;
    bool WriteOnce(const std::uint8_t* bytes, std::uint32_t n);

    const std::uint32_t m_size;
    const QueueRetry m_retry;
    std::vector<std::uint8_t> m_buffer;
    mutable std::mutex m_lock; // guards m_read, m_write and the buffer's contents
    std::uint32_t m_read = 0;  // next byte to read
    std::uint32_t m_write = 0; // next byte to write; equal to m_read when empty
    Event* m_event = nullptr;
};
