/*
 * Converts between 16-bit register words and C++ values, and sends encoded words through the
 * Modbus master. The decoders check the word count and the type before they touch the destination.
 * WriteInteger and WriteReal encode into a temporary vector and pass it to Request, which checks
 * its length before WriteRegistersAndWait queues a transaction and blocks for the result.
 */
#include "analysis/link/CModbusRegister.h"

#include "fieldio/modbus/CModbusMaster.h"
#include "fieldio/modbus/CModbusTransaction.h"
#include "platform/Thread.h"

#include <algorithm>
#include <bit>
#include <memory>

namespace {

// Joins words low word first: words[0] holds the lowest 16 bits.
std::uint64_t LowWordFirst(std::span<const std::uint16_t> words, std::size_t count)
{
    // Walking from the last word down leaves words[0] in the lowest bits: 0x0000, 0x3F80 give
    // 0x3F800000, which is 1.0 as a Float.
    std::uint64_t bits = 0;
    for (std::size_t i = count; i-- > 0;)
        bits = (bits << 16) | words[i];
    return bits;
}

void AppendLowWordFirst(std::uint64_t bits, std::size_t count, std::vector<std::uint16_t>& words)
{
    // The inverse of LowWordFirst: the bits 0x3F800000 are appended as 0x0000, 0x3F80.
    for (std::size_t i = 0; i < count; ++i) {
        words.push_back(static_cast<std::uint16_t>(bits & 0xFFFF));
        bits >>= 16;
    }
}

} // namespace

int RegisterCount(RegisterType type)
{
    switch (type) {
    case RegisterType::Float:
    case RegisterType::Int32:
        return 2;
    case RegisterType::Double:
        return 4;
    case RegisterType::UInt16:
    case RegisterType::Int16:
        return 1;
    case RegisterType::Text:
        return static_cast<int>(REGISTER_TEXT_CHARS);
    }
    // Reached only by a value outside the enumeration.
    return 0;
}

CModbusRegister::CModbusRegister(std::string name, int address, RegisterType type,
                                 RegisterAccess access)
    : m_name(std::move(name))
    , m_address(address)
    , m_count(RegisterCount(type))
    , m_type(type)
    , m_access(access)
{
}

bool CModbusRegister::HasWords(std::span<const std::uint16_t> words) const
{
    // Surplus words are accepted; the decoders use just the leading ones.
    return words.size() >= static_cast<std::size_t>(m_count);
}

bool CModbusRegister::ReadInteger(std::span<const std::uint16_t> words, std::int32_t& out) const
{
    if (!HasWords(words))
        return false;
    switch (m_type) {
    case RegisterType::UInt16:
        out = words[0];
        return true;
    case RegisterType::Int16:
        // The cast to a signed 16-bit type extends the sign: 0xFFFF gives -1 here but 65535 as
        // UInt16.
        out = static_cast<std::int16_t>(words[0]);
        return true;
    case RegisterType::Int32:
        // The first word is made unsigned before the shift, because a word of 0x8000 or more
        // promoted to int would be shifted into the sign bit. Words 0x0001, 0x0002 give 65538.
        out = static_cast<std::int32_t>((static_cast<std::uint32_t>(words[0]) << 16) | words[1]);
        return true;
    default:
        return false;
    }
}

bool CModbusRegister::ReadDouble(std::span<const std::uint16_t> words, double& out) const
{
    if (!HasWords(words))
        return false;
    switch (m_type) {
    case RegisterType::Float:
        out = std::bit_cast<float>(static_cast<std::uint32_t>(LowWordFirst(words, 2)));
        return true;
    case RegisterType::Double:
        out = std::bit_cast<double>(LowWordFirst(words, 4));
        return true;
    default:
        return false;
    }
}

bool CModbusRegister::ReadFloat(std::span<const std::uint16_t> words, float& out) const
{
    // Going through double costs a Float register no precision, since each float value is exact as
    // a double.
    double value = 0.0;
    if (!ReadDouble(words, value))
        return false;
    out = static_cast<float>(value);
    return true;
}

bool CModbusRegister::ReadText(std::span<const std::uint16_t> words, RegisterText& out) const
{
    if (m_type != RegisterType::Text || !HasWords(words))
        return false;
    // A text that fills all 20 registers ends without a zero, so readers must also stop at the
    // array's length.
    out.fill(u'\0');
    for (std::size_t i = 0; i < REGISTER_TEXT_CHARS; ++i) {
        auto c = static_cast<char16_t>(words[i] & 0xFF);
        if (c == u'\0')
            break;
        out[i] = c;
    }
    return true;
}

bool CModbusRegister::EncodeInteger(std::int32_t value, std::vector<std::uint16_t>& words) const
{
    words.clear();
    auto bits = static_cast<std::uint32_t>(value);
    switch (m_type) {
    case RegisterType::UInt16:
    case RegisterType::Int16:
        // Values that do not fit are cut, not refused: 70000 goes out as 4464, and -2 as 0xFFFE.
        words.push_back(static_cast<std::uint16_t>(bits & 0xFFFF));
        return true;
    case RegisterType::Int32:
        words.push_back(static_cast<std::uint16_t>(bits >> 16));
        words.push_back(static_cast<std::uint16_t>(bits & 0xFFFF));
        return true;
    default:
        return false;
    }
}

bool CModbusRegister::EncodeReal(double value, std::vector<std::uint16_t>& words) const
{
    words.clear();
    switch (m_type) {
    case RegisterType::Float:
        AppendLowWordFirst(std::bit_cast<std::uint32_t>(static_cast<float>(value)), 2, words);
        return true;
    case RegisterType::Double:
        AppendLowWordFirst(std::bit_cast<std::uint64_t>(value), 4, words);
        return true;
    default:
        return false;
    }
}

int CModbusRegister::WriteFunction() const
{
    // Must agree with the choice by word count in WriteRegistersAndWait; Request keeps the two in
    // step by insisting on m_count words.
    return m_count == 1 ? MODBUS_WRITE_SINGLE_COIL : MODBUS_WRITE_MULTIPLE_REGISTERS;
}

bool CModbusRegister::WriteInteger(CModbusMaster& master, std::int32_t value, int waitMs) const
{
    std::vector<std::uint16_t> words;
    return EncodeInteger(value, words) && Request(master, words, waitMs);
}

bool CModbusRegister::WriteReal(CModbusMaster& master, double value, int waitMs) const
{
    std::vector<std::uint16_t> words;
    return EncodeReal(value, words) && Request(master, words, waitMs);
}

bool CModbusRegister::Request(CModbusMaster& master, std::span<const std::uint16_t> words,
                              int waitMs) const
{
    if (words.size() != static_cast<std::size_t>(m_count))
        return false;
    return WriteRegistersAndWait(master, m_address, words, waitMs);
}

bool WriteRegistersAndWait(CModbusMaster& master, int address, std::span<const std::uint16_t> words,
                           int waitMs)
{
    // Checked before the transaction is created, so this return has nothing to release.
    if (words.empty() || words.size() > MODBUS_MAX_WORDS)
        return false;
    const int count = static_cast<int>(words.size());
    CModbusTransaction* transaction = CModbusTransaction::Create();
    std::copy(words.begin(), words.end(), transaction->data.begin());
    // The event must exist before queueing, because the master's thread may complete the
    // transaction before this one reaches Wait.
    transaction->event = std::make_unique<Event>(Event::Reset::Auto);
    if (count == 1)
        master.QueueWriteCoil(address, count, transaction);
    else
        master.QueueWriteRegisters(address, count, transaction);
    // The result is written before the event is set; after a wait that ran out the master's own
    // reference keeps the transaction alive until it completes it.
    const bool ok = transaction->event->Wait(waitMs) && transaction->result == 0;
    // Follows the last use of the transaction, as it may drop the final reference. When the wait
    // ran out, the short circuit above has left result unread, since the master may still write
    // it.
    transaction->Release();
    return ok;
}
