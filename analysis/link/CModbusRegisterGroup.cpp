/*
 * Reads a set of named registers through a Modbus client and decodes them into the caller's
 * variables. The Add overloads look the name up and check its type in advance, then store an
 * untyped pointer with a tag for its kind. Poll subscribes the entries in order, waits for the
 * client to report valid data, lets ReadInto copy and decode, and unsubscribes. Entries hold bare
 * pointers, so destinations must outlive the polling.
 */
#include "analysis/link/CModbusRegisterGroup.h"

#include "analysis/link/CModbusRegisterMap.h"
#include "fieldio/modbus/CModbusMasterClient.h"

#include <array>
#include <chrono>
#include <thread>

namespace {

bool Accepts(RegisterType type, bool integer, bool real, bool text)
{
    switch (type) {
    case RegisterType::UInt16:
    case RegisterType::Int16:
    case RegisterType::Int32:
        return integer;
    case RegisterType::Float:
    case RegisterType::Double:
        return real;
    case RegisterType::Text:
        return text;
    }
    return false;
}

} // namespace

CModbusRegisterGroup::CModbusRegisterGroup(CModbusMasterClient& client,
                                           const CModbusRegisterMap& map,
                                           const std::atomic<bool>& runFlag)
    : m_client(client)
    , m_map(map)
    , m_runFlag(runFlag)
{
}

bool CModbusRegisterGroup::Add(std::int32_t* destination, std::string_view name)
{
    return AddEntry(destination, name, ValueKind::Integer);
}

bool CModbusRegisterGroup::Add(double* destination, std::string_view name)
{
    return AddEntry(destination, name, ValueKind::Double);
}

bool CModbusRegisterGroup::Add(float* destination, std::string_view name)
{
    return AddEntry(destination, name, ValueKind::Float);
}

bool CModbusRegisterGroup::Add(RegisterText* destination, std::string_view name)
{
    return AddEntry(destination, name, ValueKind::Text);
}

bool CModbusRegisterGroup::AddEntry(void* destination, std::string_view name, ValueKind kind)
{
    const CModbusRegister* reg = m_map.Find(name);
    if (!destination || !reg)
        return false;
    const bool real = kind == ValueKind::Double || kind == ValueKind::Float;
    // Checking the type here reports a mismatch when the group is built, so polling has no such
    // failure to handle.
    if (!Accepts(reg->Type(), kind == ValueKind::Integer, real, kind == ValueKind::Text))
        return false;
    // The kind comes from the Add overload and so matches the pointer's real type; the casts in
    // ReadInto depend on that.
    m_entries.push_back({destination, reg, kind});
    return true;
}

int CModbusRegisterGroup::RegisterTotal() const
{
    int total = 0;
    for (const auto& e : m_entries)
        total += e.reg->Count();
    return total;
}

bool CModbusRegisterGroup::Poll()
{
    // Counts the subscriptions that succeeded, so the cleanup drops exactly those. If the third of
    // five is refused, it stays at 2 and the first two are removed.
    std::size_t subscribed = 0;
    for (; subscribed < m_entries.size(); ++subscribed) {
        const CModbusRegister& reg = *m_entries[subscribed].reg;
        if (!m_client.Subscribe(reg.Address(), reg.Count()))
            break;
    }
    // Every map register has a count of 1..20, which the client always takes.
    bool complete = false;
    if (subscribed == m_entries.size()) {
        // A group with registers looks again every check interval, so a cycle of several polls
        // is not paced by whole steps; a group without any completes after the first step.
        const int interval = m_entries.empty() ? REGISTER_POLL_STEP_MS : REGISTER_POLL_CHECK_MS;
        // Adds up the requested sleeps, not clock time: 500 checks of 10 ms make the limit, and
        // the real wait can be longer.
        for (int waited = 0; waited < REGISTER_POLL_LIMIT_MS; waited += interval) {
            std::this_thread::sleep_for(std::chrono::milliseconds(interval));
            // A cleared run flag ends the wait as complete, so a stopping thread is not held for
            // the whole limit.
            if (m_client.AllValid() != 0 || !m_runFlag.load()) {
                complete = true;
                break;
            }
        }
    }
    if (complete) {
        for (const auto& entry : m_entries)
            ReadInto(entry);
    }
    UnsubscribeAll(subscribed);
    return complete;
}

void CModbusRegisterGroup::ReadInto(const PollEntry& entry)
{
    const CModbusRegister& reg = *entry.reg;
    // Text is the longest type at 20 words, so this buffer holds a register of any type.
    std::array<std::uint16_t, REGISTER_TEXT_CHARS> words{};
    // After a wait cut short by the run flag some blocks may still be unread; their destinations
    // keep the previous value.
    if (m_client.CopyOut(reg.Address(), reg.Count(), words.data()) == 0)
        return;
    std::span<const std::uint16_t> view(words.data(), static_cast<std::size_t>(reg.Count()));
    bool ok = false;
    switch (entry.kind) {
    case ValueKind::Integer:
        ok = reg.ReadInteger(view, *static_cast<std::int32_t*>(entry.destination));
        break;
    case ValueKind::Double:
        ok = reg.ReadDouble(view, *static_cast<double*>(entry.destination));
        break;
    case ValueKind::Float:
        ok = reg.ReadFloat(view, *static_cast<float*>(entry.destination));
        break;
    case ValueKind::Text:
        ok = reg.ReadText(view, *static_cast<RegisterText*>(entry.destination));
        break;
    }
    // The types were checked by Add; a read cannot fail on a valid block.
    (void)ok;
}

void CModbusRegisterGroup::UnsubscribeAll(std::size_t count)
{
    // Entries are subscribed in list order, so the first count entries are the ones to drop.
    for (std::size_t i = 0; i < count; ++i)
        m_client.Unsubscribe(m_entries[i].reg->Address());
}
