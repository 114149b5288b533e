#pragma once

#include "core/GuessLimiter.h"
#include "fieldio/modbus/ModbusUserRegisterList.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// How requests are delimited and replies closed.
enum class ModbusFramingMode : std::uint32_t {
    Ascii = 0, // ':' hex digits, LRC, CR LF
    Rtu = 1,   // binary, CRC-16 low byte first
    Tcp = 2,   // the MBAP body; the reply carries a six-byte header
    Can = 3,   // the RTU layout without CRC (the I/O board frames the line)
};

// One row of the coil and discrete-input table.
struct ModbusStatusRow {
    std::uint32_t number;   // the coil address, equal to the row index
    std::uint32_t kind;     // 'E', 'W', 'H' status code; 'I' digital input; 'O' output; '-' none
    std::uint32_t variable; // number of the variable carrying the same state; -1 on '-' rows
};
inline constexpr std::size_t MODBUS_STATUS_ROWS = 1200;
inline constexpr std::uint32_t MODBUS_DIGITAL_INPUT_BASE = 1000;
inline constexpr std::uint32_t MODBUS_DIGITAL_OUTPUT_BASE = 1100;
// Rows 0..334 are the status codes, 1000..1019 the digital inputs, 1100..1111 the bits of
// DigitalOutputs; every other row is '-'. Constant after its first use; any thread.
const std::array<ModbusStatusRow, MODBUS_STATUS_ROWS>& ModbusStatusTable();

// The ASCII framer's state, which lives across received chunks.
struct ModbusAsciiState {
    enum class Phase { Idle, InFrame, AfterCr };
    std::array<std::uint8_t, 1000> frame{}; // decoded bytes, the LRC byte included
    std::size_t position = 0;
    Phase phase = Phase::Idle;
    bool highNibble = true;
    std::uint8_t lrc = 0;
};

// The protocol engine shared by every Modbus slave: an endpoint puts what it received into the
// receive buffer, calls the framer of its mode, and sends Reply() when it is not empty. Requests
// are served from the built-in table (VarIndex) or the user register list; coils and discrete
// inputs are the status codes and the digital inputs and outputs.
//
// Every field of a request is bounded by its frame: a known function whose fields end early gets
// exception 3, never bytes from beyond the frame. Values are read under CDataLock and written only
// through the typed setters as an outside writer (the write-permission rule applies).
//
// Thread rules: one object belongs to one endpoint thread; several objects may run at once. The
// user register list is used under its lock for the whole request.
class CModbusSlave {
public:
    static constexpr std::size_t BUFFER_SIZE = 1000;
    // The most registers one read may ask for; one more gives exception 2.
    static constexpr int MAX_REGISTERS = 127;
    // A CAN-carried port's channel takes messages of at most this many bytes.
    static constexpr std::size_t CAN_MESSAGE_MAX = 255;

    CModbusSlave() = default;
    virtual ~CModbusSlave() = default;
    CModbusSlave(const CModbusSlave&) = delete;
    CModbusSlave& operator=(const CModbusSlave&) = delete;

    // Settings; they take effect with the next request.
    void SetFramingMode(ModbusFramingMode mode) { m_mode = mode; }
    ModbusFramingMode FramingMode() const { return m_mode; }
    // False: 8-bit texts (Windows-1252, 10 registers); true: UTF-16 texts (20 registers).
    void SetTextMode(bool utf16) { m_utf16Text = utf16; }
    // Added to the address field of every request (modulo 65536).
    void SetRegisterOffset(std::uint16_t offset) { m_registerOffset = offset; }
    void SetUserList(bool on) { m_userList = on; }
    void SetUnitAddress(std::uint8_t unit) { m_unit = unit; }
    // Where the code words written in the next requests come from: the interface's log channel
    // and the peer (the master on a line, the client's address on TCP), so that a wrong one pauses
    // only the tries of that peer.
    void SetTrySource(TrySource source) { m_trySource = std::move(source); }
    void SetTryPeer(const std::string& peer) { m_trySource.peer = peer; }

    // The receive buffer: the endpoint fills it and sets the count of bytes in it (at most
    // BUFFER_SIZE), then calls the framer of its mode.
    std::span<std::uint8_t> ReceiveBuffer() { return m_receive; }
    void SetReceiveCount(std::size_t count) { m_receiveCount = std::min(count, BUFFER_SIZE); }
    // Copies a chunk (cut to BUFFER_SIZE) into the receive buffer and runs the framer of the
    // current mode; in TCP mode the chunk is one request's body (the TCP slave frames its stream
    // itself and hands each body to ProcessPdu).
    void Feed(std::span<const std::uint8_t> chunk);

    // The framers. Each leaves the reply for this input in Reply(), empty when nothing is sent.
    // ASCII: every byte runs through the ASCII state; several frames are processed in order and
    // the last one's reply remains. RTU: the chunk is one frame with CRC (under 4 bytes it is
    // dropped); in CAN mode the chunk is processed without CRC.
    void ParseAscii();
    void ParseRtu();

    // Checks and executes one request (unit byte onward) and builds its reply.
    void ProcessPdu(std::span<const std::uint8_t> pdu);

    // The frame to send; empty when nothing is to be sent. In TCP mode bytes 0 and 1 are 0: the
    // endpoint puts the request's transaction identifier there.
    std::span<const std::uint8_t> Reply() const
    {
        return std::span<const std::uint8_t>(m_reply).first(m_replyLength);
    }

    // The exact row of a register, or null. With builtIn false the caller holds
    // CModbusUserListLock and the row is valid only until the list may change (a setter call).
    static const ModbusRegisterEntry* FindRegister(std::uint16_t number, bool builtIn);

private:
    // Results of the register walks.
    static constexpr int WALK_OK = 0;
    static constexpr int WALK_ADDRESS = -1; // exception 2
    static constexpr int WALK_VALUE = -2;   // exception 3

    struct Request;

    void DispatchFunction(const Request& request);
    void ReadRegisterRequest(const Request& request);
    void WriteRegisterRequest(const Request& request);
    void ReadBitRequest(const Request& request);
    void WriteCoilsRequest(const Request& request);
    void Echo(const Request& request);
    void Exception(const Request& request, std::uint8_t code);

    int ReadRegisters(int start, int quantity, bool builtIn);
    int WriteRegisters(int start, int quantity, std::span<const std::uint8_t> data, bool builtIn);
    int WriteOneRow(const ModbusRegisterEntry& row, std::span<const std::uint8_t> words);
    int PutRow(const ModbusRegisterEntry& row, int wanted);
    void ReadBits(int kind, int start, int quantity, int byteCount);
    // True when the coil write is answered (an echo follows).
    bool WriteCoil(int address, std::uint16_t value);
    void WriteCoils(int start, int quantity, std::span<const std::uint8_t> bits);
    int TextRegisters() const { return m_utf16Text ? 20 : 10; }

    void StartReply(std::uint8_t unit, std::uint8_t function);
    // Inline: a read of 125 registers puts 250 bytes.
    void PutByte(std::uint8_t value)
    {
        if (m_pduLength < m_pdu.size())
            m_pdu[m_pduLength++] = value;
    }
    void PutWord(std::uint16_t value)
    {
        PutByte(static_cast<std::uint8_t>(value >> 8));
        PutByte(static_cast<std::uint8_t>(value & 0xFF));
    }
    // The low k registers of the value, lowest word first, each word high byte first. Inline,
    // with one check of the room: a read of 125 registers puts dozens.
    void PutLong(std::uint32_t value, int k) { PutLongLong(value, k); }
    void PutLongLong(std::uint64_t value, int k)
    {
        const auto bytes = 2 * static_cast<std::size_t>(std::max(k, 0));
        if (m_pdu.size() - m_pduLength < bytes) {
            for (int i = 0; i < k; ++i)
                PutWord(static_cast<std::uint16_t>(value >> (16 * i)));
            return;
        }
        std::uint8_t* out = m_pdu.data() + m_pduLength;
        for (int i = 0; i < k; ++i) {
            out[2 * i] = static_cast<std::uint8_t>(value >> (16 * i + 8));
            out[2 * i + 1] = static_cast<std::uint8_t>(value >> (16 * i));
        }
        m_pduLength += bytes;
    }
    // At most k registers of the text (8-bit: two characters per register, low byte first; UTF-16:
    // one unit per register), zero registers after it; returns the registers put.
    int PutText(std::string_view utf8, int k);
    void FinishReply();

    void DecodeAscii(std::uint8_t byte);

    ModbusFramingMode m_mode = ModbusFramingMode::Rtu;
    bool m_utf16Text = false;
    std::uint16_t m_registerOffset = 0;
    bool m_userList = false;
    std::uint8_t m_unit = 1;
    TrySource m_trySource{"Modbus", "the bus master"};

    ModbusAsciiState m_ascii;
    std::array<std::uint8_t, BUFFER_SIZE> m_receive{};
    std::size_t m_receiveCount = 0;

    // The reply under construction, without framing (unit onward); FinishReply frames it.
    std::array<std::uint8_t, BUFFER_SIZE> m_pdu{};
    std::size_t m_pduLength = 0;
    std::array<std::uint8_t, BUFFER_SIZE> m_reply{};
    std::size_t m_replyLength = 0;
};
