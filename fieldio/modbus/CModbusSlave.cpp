/*
 * Answers Modbus requests from a table of variables and a table of status coils. Feed takes a
 * received chunk, the framing mode decides how it is unwrapped, and ProcessPdu checks the unit,
 * picks the built-in or the user register list and dispatches by function. A handler builds the
 * plain answer in m_pdu through StartReply and the Put methods, and FinishReply wraps it for the
 * mode into m_reply. A reply length of 0 after Feed means that there is nothing to send. Register
 * rows have their own type, apart from that of the variable behind them, so the Load and Store
 * helpers convert between the two.
 */
#include "fieldio/modbus/CModbusSlave.h"

#include "core/CDataLock.h"
#include "core/Checksums.h"
#include "core/status/StatusCodes.h"
#include "core/text/TextCodec.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>

namespace {

constexpr const char* SECRET_MASK = "********";
constexpr std::size_t STATUS_COIL_ROWS = 335;
// First coil address that writes no longer reach; reads are bounded by the size of the status
// table instead.
constexpr int COIL_WRITE_LIMIT = 1000;
// Exclusive limit: ReadBitRequest refuses 2000 itself, so 1999 bits in 250 bytes is the longest
// answer.
constexpr int MAX_BITS = 2000;
constexpr int MAX_WRITE_COILS = 1968;
constexpr int REGISTER_SPACE = 65536;
constexpr std::size_t TEXT_CHARACTERS = 20;

constexpr std::uint8_t ILLEGAL_FUNCTION = 1;
constexpr std::uint8_t ILLEGAL_ADDRESS = 2;
constexpr std::uint8_t ILLEGAL_VALUE = 3;

std::uint16_t WordAt(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    // The high byte comes first within a word: bytes 0x12 0x34 give 0x1234.
    return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

// Float to integer without undefined behaviour: NaN gives 0, values beyond the range its end.
// The setter's range check decides afterwards.
template <typename Int> Int Saturate(double x)
{
    // Both ends of a 16-bit or 32-bit integer are exact as double, so the cast below cannot
    // overflow. For uint16, 70000.0 gives 65535, -5.0 gives 0 and 3.9 gives 3. A 64-bit Int would
    // lose this exactness.
    constexpr auto lo = static_cast<double>(std::numeric_limits<Int>::min());
    constexpr auto hi = static_cast<double>(std::numeric_limits<Int>::max());
    if (std::isnan(x))
        return 0;
    if (x <= lo)
        return std::numeric_limits<Int>::min();
    if (x >= hi)
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(x);
}

// Serves 'f' rows. Variable types without a case, such as 'M' and 'Z', read as 0 rather than
// failing the request.
float LoadAsFloat(const VarDescriptor& var)
{
    switch (var.typeLetter) {
    case 'd':
        return static_cast<float>(GetF64(var));
    case 'f':
        return GetF32(var);
    case 'i':
        return GetU16(var);
    case 'l':
        return static_cast<float>(GetI32(var));
    default:
        return 0.0f;
    }
}

double LoadAsDouble(const VarDescriptor& var)
{
    switch (var.typeLetter) {
    case 'd':
        return GetF64(var);
    case 'f':
        return GetF32(var);
    case 'i':
        return GetU16(var);
    case 'l':
        return GetI32(var);
    default:
        return 0.0;
    }
}

// Serves 'l', 'Z', 'i' and 'M' rows; for the last two PutRow then keeps only the low 16 bits, so
// an 'l' variable of 65537 reads as 1 through an 'i' row.
std::int32_t LoadAsInt32(const VarDescriptor& var)
{
    switch (var.typeLetter) {
    case 'd':
        return Saturate<std::int32_t>(GetF64(var));
    case 'f':
        return Saturate<std::int32_t>(GetF32(var));
    case 'i':
    case 'M':
        return GetU16(var);
    case 'l':
        return GetI32(var);
    case 'Z':
        // Keeps the low 32 bits of the time. The result is a bit pattern, which PutRow turns back
        // into an unsigned value before sending.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(GetTime(var)));
    default:
        return 0;
    }
}

// The text a text register shows: secrets and 'C' rows always masked, other variables than
// texts empty.
std::string LoadAsText(const ModbusRegisterEntry& row)
{
    const VarDescriptor& var = *row.descriptor;
    if (row.type == 'C' || var.IsSecret())
        return SECRET_MASK;
    return var.typeLetter == 'S' ? GetText(var) : std::string();
}

// One character in Windows-1252; a character it cannot hold becomes a space.
std::uint8_t AnsiCharacter(char32_t cp)
{
    if (cp < 0x80)
        return static_cast<std::uint8_t>(cp);
    const std::u16string unit(1, static_cast<char16_t>(cp));
    const std::string ansi = Utf8ToAnsi(Utf16ToUtf8(unit));
    // A real question mark has already returned above, so '?' here counts as a failed conversion.
    return ansi.size() == 1 && ansi[0] != '?' ? static_cast<std::uint8_t>(ansi[0]) : ' ';
}

// The 8-bit form of a text: at most 20 characters, zero bytes after them.
std::array<std::uint8_t, TEXT_CHARACTERS + 2> AnsiBytes(std::string_view utf8)
{
    // Two bytes more than the text can fill, so that an eleventh register still reads zeros.
    std::array<std::uint8_t, TEXT_CHARACTERS + 2> bytes{};
    const std::u16string units = Utf8ToUtf16(utf8);
    std::size_t count = 0;
    for (std::size_t i = 0; i < units.size() && count < TEXT_CHARACTERS; ++i) {
        char32_t cp = units[i];
        // A pair of surrogates is one character that the code page cannot hold.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size())
            ++i;
        bytes[count++] = cp >= 0xD800 && cp <= 0xDFFF ? ' ' : AnsiCharacter(cp);
    }
    return bytes;
}

// Inverse of PutText. UTF-16 text has one unit per register; 8-bit text has two characters per
// register, the first in the low byte, so "AB" arrives as 0x4241. Both end at the first zero.
std::string TextFromRegisters(std::span<const std::uint8_t> words, bool utf16)
{
    const std::size_t registers = words.size() / 2;
    if (utf16) {
        std::u16string units;
        for (std::size_t k = 0; k < registers; ++k) {
            const std::uint16_t unit = WordAt(words, 2 * k);
            if (unit == 0)
                break;
            units.push_back(static_cast<char16_t>(unit));
        }
        return Utf16ToUtf8(units);
    }
    std::string ansi;
    for (std::size_t k = 0; k < registers; ++k) {
        const std::uint16_t word = WordAt(words, 2 * k);
        ansi.push_back(static_cast<char>(word & 0xFF));
        ansi.push_back(static_cast<char>(word >> 8));
    }
    // Without a zero, find returns npos and the limit of 20 characters applies.
    ansi = ansi.substr(0, std::min(ansi.find('\0'), TEXT_CHARACTERS));
    return AnsiToUtf8(ansi);
}

// Registers a value of this row type takes; texts by the text mode.
int RowRegisterCount(char type, int textRegisters)
{
    return type == 'S' || type == 'C' ? textRegisters : ModbusRegisterCount(type);
}

// Stores through the variable's setter, whose result becomes the outcome of the write. Values
// outside an integer variable's range are brought to its nearest end first, and variable types
// without a case are refused.
bool StoreFromFloat(const VarDescriptor& var, double x)
{
    switch (var.typeLetter) {
    case 'd':
        return VarDescriptor::SetDouble(var, x, false, nullptr);
    case 'f':
        return VarDescriptor::SetFloat(var, static_cast<float>(x), false, nullptr);
    case 'i':
        return VarDescriptor::SetU16(var, Saturate<std::uint16_t>(x), false, nullptr);
    case 'l':
        return VarDescriptor::SetInt32(var, Saturate<std::int32_t>(x), false, nullptr);
    default:
        return false;
    }
}

bool StoreFromInt32(const VarDescriptor& var, std::int32_t v)
{
    switch (var.typeLetter) {
    case 'd':
        return VarDescriptor::SetDouble(var, v, false, nullptr);
    case 'f':
        return VarDescriptor::SetFloat(var, static_cast<float>(v), false, nullptr);
    case 'i':
    case 'M':
        // Keeps the low 16 bits without saturating, unlike StoreFromFloat: 65537 is stored as 1.
        return VarDescriptor::SetU16(var, static_cast<std::uint16_t>(v), false, nullptr);
    case 'l':
    case 'Z':
        return VarDescriptor::SetInt32(var, v, false, nullptr);
    default:
        return false;
    }
}

bool StoreFromU16(const VarDescriptor& var, std::uint16_t v)
{
    switch (var.typeLetter) {
    case 'd':
        return VarDescriptor::SetDouble(var, v, false, nullptr);
    case 'f':
        return VarDescriptor::SetFloat(var, v, false, nullptr);
    case 'i':
    case 'M':
        return VarDescriptor::SetU16(var, v, false, nullptr);
    case 'l':
        return VarDescriptor::SetInt32(var, v, false, nullptr);
    default:
        return false;
    }
}

std::uint64_t WordsLowFirst(std::span<const std::uint8_t> words)
{
    std::uint64_t value = 0;
    for (std::size_t k = words.size() / 2; k-- > 0;)
        value = value << 16 | WordAt(words, 2 * k);
    return value;
}

// 0 none, 1 active / closed / set, 2 gone.
int CoilState(int address)
{
    // Addresses outside the table count as state 0, so a bit read may run past its end.
    if (address < 0 || address >= static_cast<int>(MODBUS_STATUS_ROWS))
        return 0;
    switch (ModbusStatusTable()[static_cast<std::size_t>(address)].kind) {
    case 'E':
    case 'W':
    case 'H':
        return GetStatusState(address);
    case 'I': {
        const auto input = static_cast<std::size_t>(address) - MODBUS_DIGITAL_INPUT_BASE;
        return GetU16(VarFamily::DigitalInput[input]) != 0 ? 1 : 0;
    }
    case 'O': {
        const auto bit = static_cast<unsigned>(address) - MODBUS_DIGITAL_OUTPUT_BASE;
        return (GetU16(Var::DigitalOutputs) >> bit) & 1;
    }
    default:
        return 0;
    }
}

// Tells whether a coil write may clear something at this address. The table is indexed up to
// COIL_WRITE_LIMIT - 1 without a look at its size, so MODBUS_STATUS_ROWS must not fall below that
// limit.
bool IsStatusCoil(int address)
{
    return address >= 0 && address < COIL_WRITE_LIMIT &&
           ModbusStatusTable()[static_cast<std::size_t>(address)].kind != '-';
}

// Builds one row per coil address, so the address is the index. All rows start as '-' (nothing
// there); status codes, digital inputs and digital outputs then overwrite their own.
std::array<ModbusStatusRow, MODBUS_STATUS_ROWS> BuildStatusTable()
{
    std::array<ModbusStatusRow, MODBUS_STATUS_ROWS> rows{};
    constexpr std::uint32_t NONE = 0xFFFFFFFF;
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = {static_cast<std::uint32_t>(i), '-', NONE};
    for (std::size_t code = 0; code < STATUS_COIL_ROWS; ++code) {
        const char cls = static_cast<char>(STATUS_DEFS[code].classLetter);
        if (cls == 'E' || cls == 'W' || cls == 'H')
            rows[code] = {static_cast<std::uint32_t>(code), static_cast<std::uint32_t>(cls),
                          Desc(VarFamily::ErrorTab[code / 16]).number};
    }
    for (std::size_t k = 0; k < std::size(VarFamily::DigitalInput); ++k)
        rows[MODBUS_DIGITAL_INPUT_BASE + k] = {
            static_cast<std::uint32_t>(MODBUS_DIGITAL_INPUT_BASE + k), 'I',
            Desc(VarFamily::DigitalInput[k]).number};
    for (std::uint32_t bit = 0; bit < 12; ++bit)
        rows[MODBUS_DIGITAL_OUTPUT_BASE + bit] = {MODBUS_DIGITAL_OUTPUT_BASE + bit, 'O',
                                                  Desc(Var::DigitalOutputs).number};
    return rows;
}

// The span points into the list itself and holds only while that list is not replaced. For the
// user list ProcessPdu takes CModbusUserListLock around the whole request.
std::span<const ModbusRegisterEntry> RegisterRows(bool builtIn)
{
    return builtIn ? GetVarIndex() : TheModbusUserRegisterList().Rows();
}

char HexDigit(unsigned nibble)
{
    // The mask lets callers pass a whole byte to get the digit of its low half.
    return "0123456789ABCDEF"[nibble & 0xF];
}

// Upper-case hex digits only; -1 for anything else.
int HexValue(std::uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

const std::array<ModbusStatusRow, MODBUS_STATUS_ROWS>& ModbusStatusTable()
{
    // Built at the first call and only read afterwards; C++ makes this initialisation of a local
    // static safe between threads.
    static const std::array<ModbusStatusRow, MODBUS_STATUS_ROWS> table = BuildStatusTable();
    return table;
}

// One request after the unit check: its function without bit 0x40, the table it uses and the
// fields after the function code, bounded by the frame.
struct CModbusSlave::Request {
    // Sent back in the reply as received, so a request to unit 0 is answered with unit 0.
    std::uint8_t unit;
    std::uint8_t function;
    bool builtIn;
    std::uint16_t rawAddress;
    int address; // with the register offset
    std::span<const std::uint8_t> fields;
};

// Handles one chunk to its end; the reply, if any, is ready on return. Only Ascii keeps a partial
// frame between calls, in m_ascii. The other modes take the chunk as one whole frame, and bytes
// beyond BUFFER_SIZE are dropped.
void CModbusSlave::Feed(std::span<const std::uint8_t> chunk)
{
    const std::size_t count = std::min(chunk.size(), BUFFER_SIZE);
    std::copy_n(chunk.begin(), count, m_receive.begin());
    SetReceiveCount(count);
    switch (m_mode) {
    case ModbusFramingMode::Ascii:
        ParseAscii();
        break;
    case ModbusFramingMode::Tcp:
        // The first byte is taken as the unit, so the chunk must come without the six header bytes
        // that FinishReply puts before a reply.
        ProcessPdu(std::span<const std::uint8_t>(m_receive).first(m_receiveCount));
        break;
    default:
        // Serves Rtu and Can; ParseRtu tells them apart.
        ParseRtu();
        break;
    }
}

// Cleared here because a chunk may end no frame at all. When it ends several, each ProcessPdu
// starts the reply anew and the outcome of the last one remains.
void CModbusSlave::ParseAscii()
{
    m_replyLength = 0;
    for (std::size_t i = 0; i < m_receiveCount; ++i)
        DecodeAscii(m_receive[i]);
}

// State machine over single characters: ':' starts a frame from any phase, pairs of hex digits
// fill s.frame, and CR LF ends it. Anything unexpected drops the frame, and input is then ignored
// until the next ':'.
void CModbusSlave::DecodeAscii(std::uint8_t byte)
{
    ModbusAsciiState& s = m_ascii;
    if (byte == ':') {
        s.position = 0;
        s.highNibble = true;
        s.lrc = 0;
        s.phase = ModbusAsciiState::Phase::InFrame;
        return;
    }
    if (s.phase == ModbusAsciiState::Phase::AfterCr) {
        s.phase = ModbusAsciiState::Phase::Idle;
        // The LRC byte closes the frame; the sum over all bytes including it is 0.
        if (byte == '\n' && s.lrc == 0 && s.position > 0)
            ProcessPdu(std::span<const std::uint8_t>(s.frame).first(s.position - 1));
        return;
    }
    if (s.phase != ModbusAsciiState::Phase::InFrame)
        return;
    const int nibble = HexValue(byte);
    if (nibble < 0) {
        // CR counts as the end only after complete bytes; with an odd number of digits the frame
        // is dropped.
        const bool evenDigits = byte == '\r' && s.highNibble;
        s.phase = evenDigits ? ModbusAsciiState::Phase::AfterCr : ModbusAsciiState::Phase::Idle;
        return;
    }
    if (s.highNibble) {
        // Plain assignment also wipes what an earlier frame left in this byte.
        s.frame[s.position] = static_cast<std::uint8_t>(nibble << 4);
    } else {
        s.frame[s.position] = static_cast<std::uint8_t>(s.frame[s.position] | nibble);
        s.lrc = static_cast<std::uint8_t>(s.lrc + s.frame[s.position]);
        // A frame that fills the buffer is given up here, before the next digit could be written
        // past the end.
        if (++s.position == s.frame.size())
            s.phase = ModbusAsciiState::Phase::Idle;
    }
    s.highNibble = !s.highNibble;
}

void CModbusSlave::ParseRtu()
{
    m_replyLength = 0;
    const auto frame = std::span<const std::uint8_t>(m_receive).first(m_receiveCount);
    // A Can message carries no checksum of its own here, so it goes on whole.
    if (m_mode == ModbusFramingMode::Can) {
        ProcessPdu(frame);
        return;
    }
    // Unit, function and the two CRC bytes at least.
    if (frame.size() < 4 || ModbusCrc16Check(frame.data(), frame.data() + frame.size() - 2) != 0)
        return;
    ProcessPdu(frame.first(frame.size() - 2));
}

// Common entry of all framings, with unit, function and fields but no checksum. A PDU that is too
// short or meant for another unit gets no answer, not even an exception; unit 0 is accepted
// besides the own one.
void CModbusSlave::ProcessPdu(std::span<const std::uint8_t> pdu)
{
    m_replyLength = 0;
    if (pdu.size() < 2)
        return;
    const std::uint8_t unit = pdu[0];
    if (unit != m_unit && unit != 0)
        return;
    const ScopedTrySource source(&m_trySource);
    Request request{};
    request.unit = unit;
    // Bit 0x40 asks for the built-in table: 0x43 is function 3 on that table. The reply carries
    // the function without the bit, here 3.
    request.function = static_cast<std::uint8_t>(pdu[1] & ~0x40);
    request.builtIn = (pdu[1] & 0x40) != 0 || !m_userList;
    request.fields = pdu.subspan(2);
    if (request.fields.size() >= 2) {
        request.rawAddress = WordAt(request.fields, 0);
        // Wraps at the end of the register space: raw address 65535 with an offset of 1 becomes 0.
        // With fewer than two field bytes the address stays 0, and the handlers refuse such a
        // request by its length.
        request.address = (request.rawAddress + m_registerOffset) % REGISTER_SPACE;
    }
    if (request.builtIn) {
        DispatchFunction(request);
        return;
    }
    // Held until the reply is finished, because the handlers read rows straight out of the user
    // list.
    CModbusUserListLock lock;
    DispatchFunction(request);
}

void CModbusSlave::DispatchFunction(const Request& request)
{
    const std::size_t fields = request.fields.size();
    switch (request.function) {
    case 1:
    case 2:
        ReadBitRequest(request);
        break;
    case 3:
    case 4:
        ReadRegisterRequest(request);
        break;
    case 5:
        if (fields < 4)
            Exception(request, ILLEGAL_VALUE);
        else if (WriteCoil(request.address, WordAt(request.fields, 2)))
            Echo(request);
        break;
    case 6:
    case 16:
        WriteRegisterRequest(request);
        break;
    case 8:
        if (fields < 4)
            Exception(request, ILLEGAL_VALUE);
        else
            Echo(request);
        break;
    case 15:
        WriteCoilsRequest(request);
        break;
    case 20:
        // Byte count, then one sub-request of reference type, file, record and length.
        Exception(request, fields < 8 ? ILLEGAL_VALUE : ILLEGAL_ADDRESS);
        break;
    default:
        Exception(request, ILLEGAL_FUNCTION);
        break;
    }
}

void CModbusSlave::ReadRegisterRequest(const Request& request)
{
    if (request.fields.size() < 4) {
        Exception(request, ILLEGAL_VALUE);
        return;
    }
    const int quantity = WordAt(request.fields, 2);
    StartReply(request.unit, request.function);
    // Written before the quantity is checked. That is harmless, since Exception restarts the PDU
    // and discards this byte together with any registers already put.
    PutByte(static_cast<std::uint8_t>(2 * quantity));
    const int result = ReadRegisters(request.address, quantity, request.builtIn);
    if (result != WALK_OK) {
        Exception(request, result == WALK_ADDRESS ? ILLEGAL_ADDRESS : ILLEGAL_VALUE);
        return;
    }
    FinishReply();
}

// Walks the registers in step with the sorted rows and puts exactly quantity words. Registers at
// which no row starts read 0xFFFF, and so does a start in the middle of a value: with a float at
// 100, a read from 101 begins with 0xFFFF.
int CModbusSlave::ReadRegisters(int start, int quantity, bool builtIn)
{
    if (quantity <= 0 || quantity > MAX_REGISTERS || start + quantity > REGISTER_SPACE)
        return WALK_ADDRESS;
    // The reply (unit, function, byte count, registers) must fit one channel message.
    if (m_mode == ModbusFramingMode::Can &&
        3 + 2 * static_cast<std::size_t>(quantity) > CAN_MESSAGE_MAX)
        return WALK_ADDRESS;
    const auto rows = RegisterRows(builtIn);
    auto row = std::lower_bound(rows.begin(), rows.end(), start,
                                [](const ModbusRegisterEntry& e, int n) { return e.number < n; });
    CDataLock lock;
    int reg = start;
    int left = quantity;
    while (left > 0) {
        // Passes over rows that lie inside a wider value just sent; a text of 10 registers at 50
        // hides rows 51 to 59.
        while (row != rows.end() && row->number < reg)
            ++row;
        if (row == rows.end() || row->number != reg) {
            PutWord(0xFFFF);
            ++reg;
            --left;
            continue;
        }
        const int put = PutRow(*row, left);
        reg += put;
        left -= put;
    }
    return WALK_OK;
}

// Puts one value, cut to the wanted registers when the read ends inside it, and returns the number
// of registers put. That number must be at least 1, or the loop in ReadRegisters would not end.
int CModbusSlave::PutRow(const ModbusRegisterEntry& row, int wanted)
{
    const VarDescriptor& var = *row.descriptor;
    switch (row.type) {
    case 'f': {
        const int k = std::min(2, wanted);
        PutLong(std::bit_cast<std::uint32_t>(LoadAsFloat(var)), k);
        return k;
    }
    case 'l':
    case 'Z': {
        const int k = std::min(2, wanted);
        PutLong(static_cast<std::uint32_t>(LoadAsInt32(var)), k);
        return k;
    }
    case 'd': {
        const int k = std::min(4, wanted);
        PutLongLong(std::bit_cast<std::uint64_t>(LoadAsDouble(var)), k);
        return k;
    }
    case 'i':
    case 'M':
        // The cast keeps the low 16 bits, so a value above 32767 goes out unchanged as unsigned.
        PutWord(static_cast<std::uint16_t>(LoadAsInt32(var)));
        return 1;
    case 'S':
    case 'C':
        return PutText(LoadAsText(row), std::min(TextRegisters(), wanted));
    default:
        PutWord(0xFFFF);
        return 1;
    }
}

// Brings functions 6 and 16 to one form. Function 6 has its single word right after the address,
// while function 16 has quantity and byte count in between, so its data starts at field byte 5.
void CModbusSlave::WriteRegisterRequest(const Request& request)
{
    const bool single = request.function == 6;
    if (request.fields.size() < (single ? 4u : 5u)) {
        Exception(request, ILLEGAL_VALUE);
        return;
    }
    const int quantity = single ? 1 : WordAt(request.fields, 2);
    std::span<const std::uint8_t> data = request.fields.subspan(single ? 2 : 5);
    if (quantity <= 0 || quantity > MAX_REGISTERS) {
        Exception(request, ILLEGAL_ADDRESS);
        return;
    }
    // The byte count and the data must match the quantity, so no byte beyond the frame is used.
    const std::size_t bytes = 2 * static_cast<std::size_t>(quantity);
    // Two registers by function 16 need a byte count of 4 and at least 9 field bytes.
    if ((!single && request.fields[4] != bytes) || data.size() < bytes) {
        Exception(request, ILLEGAL_VALUE);
        return;
    }
    const int result =
        WriteRegisters(request.address, quantity, data.first(bytes), request.builtIn);
    if (result != WALK_OK)
        Exception(request, result == WALK_ADDRESS ? ILLEGAL_ADDRESS : ILLEGAL_VALUE);
    else
        Echo(request);
}

// Stores value by value and stops at the first failure; values before it stay stored although the
// master gets an exception. Unlike a read, a write must begin where a row starts, cover whole
// values and meet no gap.
int CModbusSlave::WriteRegisters(int start, int quantity, std::span<const std::uint8_t> data,
                                 bool builtIn)
{
    if (quantity <= 0 || quantity > MAX_REGISTERS ||
        data.size() < 2 * static_cast<std::size_t>(quantity))
        return WALK_ADDRESS;
    int reg = start;
    int done = 0;
    while (done < quantity) {
        // Looked up afresh for every value: a setter's change callback may replace the list.
        const ModbusRegisterEntry* found =
            reg < REGISTER_SPACE ? FindRegister(static_cast<std::uint16_t>(reg), builtIn) : nullptr;
        if (found == nullptr)
            return WALK_ADDRESS;
        // A copy, because the setter called in WriteOneRow may replace the list that found points
        // into.
        const ModbusRegisterEntry row = *found;
        const int count = RowRegisterCount(row.type, TextRegisters());
        // A value may not be written in part: one register left for a two-register float is an
        // address error.
        if (quantity - done < count)
            return WALK_ADDRESS;
        const auto words =
            data.subspan(2 * static_cast<std::size_t>(done), 2 * static_cast<std::size_t>(count));
        if (const int result = WriteOneRow(row, words); result != WALK_OK)
            return result;
        reg += count;
        done += count;
    }
    return WALK_OK;
}

// Decodes the words by the row's type, then stores them by the variable's type. An unsuitable
// pairing and a setter that returns false both end as WALK_VALUE, which the master sees as
// exception 3.
int CModbusSlave::WriteOneRow(const ModbusRegisterEntry& row, std::span<const std::uint8_t> words)
{
    const VarDescriptor& var = *row.descriptor;
    // Texts have their own decoding and may be longer than the four registers that fit into raw.
    const std::uint64_t raw = row.type == 'S' || row.type == 'C' ? 0 : WordsLowFirst(words);
    bool stored = false;
    switch (row.type) {
    case 'f':
        stored = StoreFromFloat(var, std::bit_cast<float>(static_cast<std::uint32_t>(raw)));
        break;
    case 'd': {
        const double x = std::bit_cast<double>(raw);
        // A double register narrows to a float variable; any other type as from a float.
        stored = var.typeLetter == 'f'
                     ? VarDescriptor::SetFloat(var, static_cast<float>(x), false, nullptr)
                     : StoreFromFloat(var, x);
        break;
    }
    case 'l':
    case 'Z':
        stored = StoreFromInt32(var, static_cast<std::int32_t>(static_cast<std::uint32_t>(raw)));
        break;
    case 'i':
    case 'M':
        stored = StoreFromU16(var, static_cast<std::uint16_t>(raw));
        break;
    case 'S':
    case 'C':
        stored = (var.typeLetter == 'S' || var.typeLetter == 'C') &&
                 VarDescriptor::SetText(var, TextFromRegisters(words, m_utf16Text), false, nullptr);
        break;
    default:
        break;
    }
    return stored ? WALK_OK : WALK_VALUE;
}

// Finds a row only by its first register; a number inside a wider value gives null. The pointer
// leads into the list and holds only until that is replaced.
const ModbusRegisterEntry* CModbusSlave::FindRegister(std::uint16_t number, bool builtIn)
{
    const auto rows = RegisterRows(builtIn);
    auto row = std::lower_bound(rows.begin(), rows.end(), number,
                                [](const ModbusRegisterEntry& e, int n) { return e.number < n; });
    return row != rows.end() && row->number == number ? &*row : nullptr;
}

void CModbusSlave::ReadBitRequest(const Request& request)
{
    if (request.fields.size() < 4) {
        Exception(request, ILLEGAL_VALUE);
        return;
    }
    const int quantity = WordAt(request.fields, 2);
    if (quantity >= MAX_BITS) {
        Exception(request, ILLEGAL_ADDRESS);
        return;
    }
    // Rounds up to whole bytes: 10 bits need 2.
    const int byteCount = ((quantity + 7) / 8) % 256;
    StartReply(request.unit, request.function);
    PutByte(static_cast<std::uint8_t>(byteCount));
    ReadBits(request.function, request.address, quantity, byteCount);
    FinishReply();
}

void CModbusSlave::ReadBits(int kind, int start, int quantity, int byteCount)
{
    // Function 2 shows what is active (input closed, output set); function 1 the codes that are
    // gone but not yet cleared, so inputs and outputs read 0 as coils.
    const int wanted = kind == 2 ? 1 : 2;
    for (int b = 0; b < byteCount; ++b) {
        std::uint8_t byte = 0;
        // Bits past the quantity stay 0: with 10 bits, the second byte uses only bits 0 and 1. The
        // first coil goes into bit 0.
        for (int bit = 0; bit < 8 && 8 * b + bit < quantity; ++bit) {
            if (CoilState(start + 8 * b + bit) == wanted)
                byte = static_cast<std::uint8_t>(byte | 1 << bit);
        }
        PutByte(byte);
    }
}

// Accepts only the value 0, which clears a code. An address below the limit with nothing behind it
// is accepted without effect, so the request is still echoed.
bool CModbusSlave::WriteCoil(int address, std::uint16_t value)
{
    if (address >= COIL_WRITE_LIMIT || value != 0x0000)
        return false;
    // The remote acknowledge: clearing needs no write permission.
    if (IsStatusCoil(address))
        SetStatus(address, false, -1);
    return true;
}

void CModbusSlave::WriteCoilsRequest(const Request& request)
{
    if (request.fields.size() < 5) {
        Exception(request, ILLEGAL_VALUE);
        return;
    }
    const int quantity = WordAt(request.fields, 2);
    const std::size_t byteCount = request.fields[4];
    // Only bits the master sent may clear a code: no stale bits past the byte count.
    if (quantity < 1 || quantity > MAX_WRITE_COILS ||
        byteCount != static_cast<std::size_t>((quantity + 7) / 8) ||
        request.fields.size() < 5 + byteCount) {
        Exception(request, ILLEGAL_VALUE);
        return;
    }
    // Returns without any reply, as function 5 does for such an address.
    if (request.address >= COIL_WRITE_LIMIT)
        return;
    WriteCoils(request.address, quantity, request.fields.subspan(5, byteCount));
    Echo(request);
}

// Bit 0 of the first byte belongs to the start coil. Bits that are 1 change nothing, and the range
// is cut at the limit: 10 coils from 995 reach only 995 to 999.
void CModbusSlave::WriteCoils(int start, int quantity, std::span<const std::uint8_t> bits)
{
    for (int i = 0; i < quantity && start + i < COIL_WRITE_LIMIT; ++i) {
        const bool set = (bits[static_cast<std::size_t>(i / 8)] >> (i % 8)) & 1;
        if (!set && IsStatusCoil(start + i))
            SetStatus(start + i, false, -1);
    }
}

// Confirms a write by repeating the four bytes after the function code: address and value, or
// address and quantity. Callers must have checked that four field bytes exist.
void CModbusSlave::Echo(const Request& request)
{
    StartReply(request.unit, request.function);
    for (std::size_t i = 0; i < 4; ++i)
        PutByte(request.fields[i]);
    FinishReply();
}

// May be called with a reply half built, as StartReply throws that away. The top bit of the
// function marks the error, so a refused function 3 answers with 0x83 and the code.
void CModbusSlave::Exception(const Request& request, std::uint8_t code)
{
    StartReply(request.unit, static_cast<std::uint8_t>(request.function | 0x80));
    PutByte(code);
    FinishReply();
}

void CModbusSlave::StartReply(std::uint8_t unit, std::uint8_t function)
{
    m_pduLength = 0;
    m_replyLength = 0;
    PutByte(unit);
    PutByte(function);
}

// Puts exactly k registers, padding a short text with zeros. In 8-bit mode the first character is
// the low byte, so "AB" goes out as 0x4241.
int CModbusSlave::PutText(std::string_view utf8, int k)
{
    if (m_utf16Text) {
        const std::u16string units = Utf8ToUtf16(utf8);
        for (int i = 0; i < k; ++i)
            PutWord(static_cast<std::size_t>(i) < units.size() && i < 20 ? units[i] : 0);
        return k;
    }
    const auto bytes = AnsiBytes(utf8);
    for (int i = 0; i < k; ++i)
        PutWord(static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
    return k;
}

// Wraps the PDU for the framing mode and must be the last step of every answer. In Ascii n
// characters are 2 per byte plus 5, so m_reply has to hold more than twice the longest PDU.
void CModbusSlave::FinishReply()
{
    const auto pdu = std::span<const std::uint8_t>(m_pdu).first(m_pduLength);
    std::size_t n = 0;
    switch (m_mode) {
    case ModbusFramingMode::Ascii: {
        std::uint8_t lrc = 0;
        m_reply[n++] = ':';
        auto hex = [&](std::uint8_t b) {
            m_reply[n++] = static_cast<std::uint8_t>(HexDigit(b >> 4));
            m_reply[n++] = static_cast<std::uint8_t>(HexDigit(b));
        };
        for (std::uint8_t b : pdu) {
            hex(b);
            lrc = static_cast<std::uint8_t>(lrc + b);
        }
        // The two's complement brings the receiver's sum to 0: PDU 01 03 02 00 05 adds up to 0x0B,
        // the LRC is 0xF5 and the line reads :0103020005F5.
        hex(static_cast<std::uint8_t>(-lrc));
        m_reply[n++] = '\r';
        m_reply[n++] = '\n';
        break;
    }
    case ModbusFramingMode::Rtu:
        std::copy(pdu.begin(), pdu.end(), m_reply.begin());
        ModbusCrc16Append(m_reply.data(), m_reply.data() + pdu.size());
        n = pdu.size() + 2;
        break;
    case ModbusFramingMode::Tcp:
        // The first four header bytes stay 0; the next two hold the length from the unit byte on,
        // high byte first, so a PDU of 5 bytes gives 0 and 5.
        std::fill_n(m_reply.begin(), 6, 0);
        m_reply[4] = static_cast<std::uint8_t>(pdu.size() >> 8);
        m_reply[5] = static_cast<std::uint8_t>(pdu.size() & 0xFF);
        std::copy(pdu.begin(), pdu.end(), m_reply.begin() + 6);
        n = pdu.size() + 6;
        break;
    case ModbusFramingMode::Can:
        std::copy(pdu.begin(), pdu.end(), m_reply.begin());
        n = pdu.size();
        break;
    }
    // Set only once the frame is complete; until then the length is 0 from StartReply.
    m_replyLength = n;
}
