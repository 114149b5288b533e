// A Modbus TCP client's byte stream, in pieces as the socket delivers them, through the TCP slave's
// framing. Input: one byte of settings (bit 0 user list, bit 1 UTF-16 texts, bit 2 unit 0x11
// instead of 1, bit 3 the stream sent 40 times over to a socket that takes the replies only when
// the slave stops at its queue bound), one byte of piece size, then the stream. Whatever it
// holds, the replies are exactly those of the stream's requests taken one by one from its
// headers: each request whose length field is 2..1000 and whose body has arrived gets the
// engine's answer to that body, in order, with its transaction identifier; an oversized request
// is skipped whole, however its body arrives; what is not yet whole waits for the next piece; and
// the slave stops exactly when its replies outgrow the bound, losing nothing.
#include "core/status/StatusCodes.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/PortSettings.h"
#include "fieldio/modbus/CModbusSlaveTcp.h"
#include "fieldio/modbus/ModbusSlaveSettings.h"
#include "fieldio/modbus/ModbusUserRegisterList.h"
#include "tests/fieldio/modbus/FuzzSlaveFolder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

constexpr const char* LIST = "100 ; WagoAOPhysMin_14 ; f\n"
                             "102 ; ModbusID_0 ; i\n"
                             "103 ; GCMode ; M\n"
                             "104 ; SInputUnit_0 ; S\n";
constexpr std::size_t HEADER = 6;
constexpr std::size_t MAX_BODY = 1000;
constexpr int REPEATS = 40;

void Prepare()
{
    PrepareSlaveFolder("modbus-slave-tcp", LIST);
}

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// Where the stream's requests lie, read from its headers alone.
class Framing {
public:
    void Add(std::span<const std::uint8_t> piece)
    {
        m_stream.insert(m_stream.end(), piece.begin(), piece.end());
        while (m_stream.size() - m_at >= HEADER) {
            const std::size_t length = Length(m_at);
            if (m_stream.size() - m_at - HEADER < length)
                break;
            if (length >= 2 && length <= MAX_BODY)
                m_requests.push_back(m_at);
            m_at += HEADER + length;
        }
    }
    // The bytes of the request not yet whole; an oversized one's are never kept.
    std::size_t Waiting() const
    {
        const std::size_t left = m_stream.size() - m_at;
        return left >= HEADER && Length(m_at) > MAX_BODY ? 0 : left;
    }
    // Every whole request's answer from an engine of the slave's settings, with its transaction
    // identifier, in stream order.
    std::vector<std::uint8_t> Replies(const ModbusSettingVars& vars) const
    {
        ModbusSlaveSettings settings;
        settings.Load(vars);
        CModbusSlave engine;
        engine.SetFramingMode(ModbusFramingMode::Tcp);
        settings.ApplyTo(engine);
        std::vector<std::uint8_t> replies;
        for (std::size_t at : m_requests) {
            engine.ProcessPdu(std::span(m_stream).subspan(at + HEADER, Length(at)));
            const auto reply = engine.Reply();
            if (reply.empty())
                continue;
            replies.insert(replies.end(), m_stream.begin() + static_cast<std::ptrdiff_t>(at),
                           m_stream.begin() + static_cast<std::ptrdiff_t>(at) + 2);
            replies.insert(replies.end(), reply.begin() + 2, reply.end());
        }
        return replies;
    }

private:
    std::size_t Length(std::size_t at) const
    {
        return static_cast<std::size_t>(m_stream[at + 4]) << 8 | m_stream[at + 5];
    }

    std::vector<std::uint8_t> m_stream;
    std::size_t m_at = 0;
    std::vector<std::size_t> m_requests;
};

// Every input starts from the same variables and status codes, and so does the engine that
// answers the requests once more for comparison.
ModbusSettingVars FreshState(std::uint8_t settings)
{
    ResetAllVarsToDefault();
    ResetStatusTables();
    const ModbusSettingVars vars = *ModbusSettingVarsOf(MODBUS_TCP_PORT);
    SetU16(vars.userList, settings & 1);
    SetU16(vars.textMode, (settings >> 1) & 1);
    SetU16(vars.id, (settings & 4) ? 0x11 : 1);
    if ((settings & 1) == 0)
        ResetUserRegisterList();
    return vars;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    Prepare();
    const std::uint8_t settings = data[0];
    const std::size_t piece = std::max<std::size_t>(data[1], 1);
    const ModbusSettingVars vars = FreshState(settings);
    CModbusSlaveTcp slave(0, "fuzz");
    slave.ApplySettings();
    Framing framing;
    CModbusSlaveTcp::ClientStream stream;
    std::vector<std::uint8_t> sent;
    const std::span<const std::uint8_t> input(data + 2, size - 2);
    // Bit 3: a socket that takes the replies only when the slave stops at the queue bound.
    const bool slowSocket = (settings & 8) != 0;
    const auto take = [&] {
        sent.insert(sent.end(), stream.out.begin() + static_cast<std::ptrdiff_t>(stream.sent),
                    stream.out.end());
        stream.out.clear();
        stream.sent = 0;
    };
    for (int r = 0; r < (slowSocket ? REPEATS : 1); ++r) {
        for (std::span<const std::uint8_t> left = input; !left.empty();) {
            const auto part = left.first(std::min(piece, left.size()));
            left = left.subspan(part.size());
            // A stop at the queue bound leaves the rest for the next call.
            for (std::span<const std::uint8_t> received = part;; received = {}) {
                const bool served = slave.ServeRequests(stream, received);
                Check(served == (stream.out.size() - stream.sent <= CModbusSlaveTcp::MAX_QUEUED));
                if (!slowSocket || !served)
                    take();
                if (served)
                    break;
            }
            framing.Add(part);
            Check(stream.pending.size() == framing.Waiting());
        }
    }
    take();
    // The same requests once more, one by one, from the same start.
    (void)FreshState(settings);
    Check(sent == framing.Replies(vars));
    return 0;
}
