#pragma once

#include "analysis/link/CModbusRegister.h"

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

class CModbusMasterClient;
class CModbusRegisterMap;

// The step and the limit of a poll's wait for its registers, in milliseconds.
inline constexpr int REGISTER_POLL_STEP_MS = 100;
inline constexpr int REGISTER_POLL_LIMIT_MS = 5000;
// How often a poll of a group with registers looks whether they have all been read.
inline constexpr int REGISTER_POLL_CHECK_MS = 10;

// A poll group: registers of the map read together into fixed destinations. Subscriptions exist
// only while a poll runs, so the master reads only the group being polled. Used by one thread.
class CModbusRegisterGroup {
public:
    // The client, the map and the run flag outlive the group.
    CModbusRegisterGroup(CModbusMasterClient& client, const CModbusRegisterMap& map,
                         const std::atomic<bool>& runFlag);

    // Appends the register of this name with its destination. False, nothing appended, when the
    // map lacks the name or the register's type does not suit the destination (integer: UInt16,
    // Int16, Int32; double and float: Float, Double; text: Text).
    [[nodiscard]] bool Add(std::int32_t* destination, std::string_view name);
    [[nodiscard]] bool Add(double* destination, std::string_view name);
    [[nodiscard]] bool Add(float* destination, std::string_view name);
    [[nodiscard]] bool Add(RegisterText* destination, std::string_view name);

    // Subscribes every register, then waits until every block has been read (looking every 10 ms)
    // or the run flag is false. Within 5000 ms: every destination whose block was read gets its
    // value, and the result is true (also when the run flag cut the wait short). After 5000 ms
    // nothing changes and the result is false. The subscriptions are dropped either way. A group
    // without registers completes after one step of 100 ms.
    [[nodiscard]] bool Poll();

    std::size_t Size() const { return m_entries.size(); }
    // The number of 16-bit registers the group reads.
    int RegisterTotal() const;

private:
    enum class ValueKind { Integer, Double, Float, Text };
    struct PollEntry {
        void* destination;
        const CModbusRegister* reg;
        ValueKind kind;
    };

    [[nodiscard]] bool AddEntry(void* destination, std::string_view name, ValueKind kind);
    void ReadInto(const PollEntry& entry);
    void UnsubscribeAll(std::size_t count);

    CModbusMasterClient& m_client;
    const CModbusRegisterMap& m_map;
    const std::atomic<bool>& m_runFlag;
    std::vector<PollEntry> m_entries;
};
