#pragma once

#include "fieldio/modbus/CModbusMaster.h"

#include <cstdint>
#include <vector>

// One user's subscriptions of register blocks at a CModbusMaster, whose thread polls them. Blocks
// are shared by start register across all clients of the master. A client is used by one thread
// (its owner); the master's block lock guards what it shares with the master thread.
class CModbusMasterClient {
public:
    CModbusMasterClient() = default;
    // Forgets the subscriptions without touching the blocks: call Clear first.
    virtual ~CModbusMasterClient() = default;
    CModbusMasterClient(const CModbusMasterClient&) = delete;
    CModbusMasterClient& operator=(const CModbusMasterClient&) = delete;

    // Binds the client; once, before any other call.
    void SetMaster(CModbusMaster* master) { m_master = master; }

    // Subscribes count registers from start. A block that exists for start is shared and keeps
    // its count. False (and nothing subscribed) for a count outside 1..100, which no read covers.
    [[nodiscard]] bool Subscribe(int start, int count);
    // Drops one subscription of start; the block goes when nobody subscribes it any more.
    void Unsubscribe(int start);
    // Drops every subscription of this client.
    void Clear();
    // 1 when every subscribed block has been read at least once (an empty list gives 1). Once 1 it
    // stays 1 until the next Subscribe.
    std::uint32_t AllValid();
    // count words (at most the block's count) of the block starting at start into destination;
    // returns the block's valid flag (0 also when no block starts there).
    std::uint32_t CopyOut(int start, int count, std::uint16_t* destination);

private:
    CModbusMaster* m_master = nullptr;
    std::vector<ModbusRegisterBlock*> m_entries; // one per Subscribe, shared blocks
    std::uint32_t m_allValid = 0;
};
