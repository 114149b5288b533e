#pragma once

#include "fieldio/modbus/ModbusMasterFrames.h"
#include "platform/Thread.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

// One write handed to the Modbus master's thread, shared by the requesting thread and the master
// through a reference count: Create gives count 1; the master takes its own reference while the
// request is queued. The requester fills data and event before queueing, waits on event, then
// reads result and calls Release. result is written before event is set.
class CModbusTransaction {
public:
    // A new transaction with reference count 1 and no event.
    static CModbusTransaction* Create();
    CModbusTransaction(const CModbusTransaction&) = delete;
    CModbusTransaction& operator=(const CModbusTransaction&) = delete;

    void AddRef();
    // Drops one reference; the last one deletes the transaction and its event. Any thread.
    void Release();

    // Words to write, host order; after a one-register write the first word holds the echo.
    std::array<std::uint16_t, MODBUS_MAX_WORDS> data{};
    // 0 success, 1 failure; valid once event is set.
    std::uint32_t result = 1;
    // Set by the master when the request is complete (created by the requester, auto-reset).
    std::unique_ptr<Event> event;

private:
    CModbusTransaction() = default;
    ~CModbusTransaction() = default;

    std::atomic<int> m_refCount{1};
};
