/*
 * Keeps the client's list of shared block pointers in step with the reference counts held at the
 * master. Subscribe adds a reference and a list entry under the block lock, while Unsubscribe and
 * Clear give references back and remove a block with its last one. CopyOut takes the words out
 * under that same lock, so a copy never mixes two states of a block.
 */
#include "fieldio/modbus/CModbusMasterClient.h"

#include "core/log/DiagnosticLog.h"

#include <algorithm>

bool CModbusMasterClient::Subscribe(int start, int count)
{
    if (count < 1 || count > MODBUS_MAX_WORDS) {
        LogPrintf(m_master->m_channel,
                  "subscription of %d registers from %d refused: one read covers 1 to %d", count,
                  start, MODBUS_MAX_WORDS);
        return false;
    }
    std::scoped_lock lock(m_master->m_blockLock);
    ModbusRegisterBlock* block = m_master->FindOrAddBlock(start);
    // A count of 0 marks a block that nobody has set up yet, as every subscribed block covers at
    // least 1 register.
    if (block->count == 0) {
        block->count = count;
        block->words.assign(static_cast<std::size_t>(count), 0);
        block->references = 0;
        block->valid = 0;
        m_master->LogOverlaps(*block);
    }
    ++block->references;
    m_entries.push_back(block);
    // The added block may still be unread, so AllValid has to look at the flags again.
    m_allValid = 0;
    return true;
}

void CModbusMasterClient::Unsubscribe(int start)
{
    std::scoped_lock lock(m_master->m_blockLock);
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [start](const ModbusRegisterBlock* b) { return b->start == start; });
    if (it == m_entries.end())
        return;
    ModbusRegisterBlock* block = *it;
    m_entries.erase(it);
    if (--block->references == 0)
        m_master->RemoveBlock(block);
}

void CModbusMasterClient::Clear()
{
    if (!m_master)
        return;
    std::scoped_lock lock(m_master->m_blockLock);
    for (ModbusRegisterBlock* block : m_entries)
        if (--block->references == 0)
            m_master->RemoveBlock(block);
    m_entries.clear();
}

std::uint32_t CModbusMasterClient::AllValid()
{
    if (m_allValid)
        return 1;
    // Without the block lock: each flag only ever turns from 0 to 1, and our subscriptions keep
    // the blocks alive.
    m_allValid = std::all_of(m_entries.begin(), m_entries.end(),
                             [](const ModbusRegisterBlock* b) { return b->valid.load() != 0; })
                     ? 1
                     : 0;
    return m_allValid;
}

std::uint32_t CModbusMasterClient::CopyOut(int start, int count, std::uint16_t* destination)
{
    std::scoped_lock lock(m_master->m_blockLock);
    ModbusRegisterBlock* block = m_master->FindBlock(start);
    if (!block)
        return 0;
    // Limits the copy to the words present: 10 wanted from a block of 4 gives 4, a negative count
    // gives none.
    int n = std::clamp(count, 0, block->count);
    std::copy_n(block->words.begin(), n, destination);
    return block->valid;
}
