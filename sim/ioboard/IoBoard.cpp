/*
 * Plays an I/O board on a CAN bus: it sends its input states at a fixed period, stores and returns
 * numbered parameters, and carries channel messages between CAN and pseudo-terminals. After Start,
 * CanLoop owns the receiving side and passes frames to Handle, while one ChannelLoop per open
 * terminal collects line bytes and sends them on through FromLine. m_lock guards the simulated
 * state, settings and log, m_sendLock the port against concurrent senders, and m_memoryLock the
 * writing of the memory file. Start does not load the parameter memory, so LoadMemory has to come
 * before it if the first reads are to see kept values.
 */
#include "sim/ioboard/IoBoard.h"

#include "platform/files/File.h"
#include "sim/ioboard/LineFraming.h"

#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

// Once the log in memory holds this many lines, LogRx removes the oldest for each new one; the log
// file is not cut.
constexpr std::size_t MAX_LOG_LINES = 10000;
constexpr std::size_t MAX_CHANNEL_MESSAGE = 500; // a longer message from the controller is dropped
constexpr std::size_t MAX_FRAMED_MESSAGE = 255;  // the remaining count is one byte
constexpr std::size_t MAX_LINE_FRAME = 1024;     // a longer burst on a line is dropped
// Raw analog words run from 0 to this value over the measuring range, so a quantity is raw * range
// / FULL_SCALE.
constexpr std::int32_t FULL_SCALE = 16777215;
constexpr std::uint32_t MARKER_PARAMETER = 20;
constexpr std::uint32_t CHECKSUM_PARAMETER = 21;
constexpr std::uint32_t FIRST_VALUE_PARAMETER = 22;
constexpr std::uint32_t LAST_VALUE_PARAMETER = 53;
// 34 fields of 4 bytes: the marker, the checksum and the 32 values of parameters 22 to 53.
constexpr std::size_t CALIBRATION_BLOCK_SIZE = 136;
constexpr std::uint32_t ONE_BITS = 0x3F800000; // 1.0f, the marker of a present block

// Message numbers of the channels: the controller's framed first/continuation frames, its plain
// frames, and the board's framed first/continuation frames (0: none).
struct ChannelIds {
    std::uint32_t txFirst, txNext, txPlain, rxFirst, rxNext;
};
// The row is the channel number. Row 3 has no framed numbers, so FromLine passes nothing on for
// it. A txPlain of 0 cannot match a frame, because Handle answers number 0 before it searches this
// table.
constexpr std::array<ChannelIds, IoBoard::CHANNELS> CHANNEL_IDS = {{
    {613, 614, 0, 611, 612},
    {633, 634, 0, 631, 632},
    {623, 624, 913, 621, 622},
    {0, 0, 914, 0, 0},
}};

bool IsCalibrationFloat(std::uint32_t index)
{
    return index == MARKER_PARAMETER ||
           (index >= FIRST_VALUE_PARAMETER && index <= LAST_VALUE_PARAMETER);
}

// The values of a fresh block: input and output ranges 4/20 mA, temperature points -10/60 degC.
float DefaultCalibration(std::uint32_t index)
{
    // k runs from 0 to 31. Index 30 gives k = 8 and so 20 mA; index 48 gives k = 24 + 2, the
    // second pair, and so 60 degC.
    std::uint32_t k = index - FIRST_VALUE_PARAMETER;
    if (k < 8)
        return 4.0f; // current inputs, low
    if (k < 16)
        return 20.0f; // current inputs, high
    if (k < 20)
        return 4.0f; // current outputs, low
    if (k < 24)
        return 20.0f; // current outputs, high
    // Temperature points in pairs of two inputs: low 100, high 100, low 500, high 500.
    return ((k - 24) / 2) % 2 == 0 ? -10.0f : 60.0f;
}

// Low byte first, as the frames need it: 0x1234 becomes 34 12.
void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Reads low byte first. Bytes beyond the frame's length count as 0, so a short frame gives a
// defined value instead of leftovers in the data array.
std::uint32_t GetU32(const CanMessage& msg, int offset)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        if (offset + i < msg.length)
            v |= static_cast<std::uint32_t>(msg.data[static_cast<std::size_t>(offset + i)])
                 << (8 * i);
    return v;
}

// The whole text has to be one number; base 0 lets the prefix 0x choose hexadecimal. A number too
// large for long long is clamped by strtoll, and callers that check a range then reject it.
bool ParseInteger(const std::string& text, long long& value)
{
    // strtoll stops at once on an empty text, where *end is already the terminator, so without
    // this test nothing at all would pass as 0.
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 0);
    return end != nullptr && *end == '\0';
}

// Takes up to 16 digits because a CAN frame holds 8 bytes. An empty text succeeds with no bytes,
// which lets the control line "send 51" send a frame without data.
bool ParseHex(const std::string& text, std::vector<std::uint8_t>& bytes)
{
    if (text.size() % 2 != 0 || text.size() > 16)
        return false;
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        long long v = 0;
        // Prefixing each pair lets ParseInteger reject bad digits: "0x" followed by "1g" stops at
        // the g and fails.
        if (!ParseInteger("0x" + text.substr(i, 2), v))
            return false;
        bytes.push_back(static_cast<std::uint8_t>(v));
    }
    return true;
}

// The memory file: one line "<index> <value>" per parameter the board holds, both numbers
// decimal or 0x-hexadecimal; lines starting with '#' are comments.
constexpr std::uint64_t MAX_MEMORY_FILE = 1024 * 1024;
// The shortest time between two checks by CanLoop for changed parameters, and so roughly how much
// of the latest writes a killed process can lose.
constexpr std::chrono::milliseconds KEEP_MEMORY_EVERY{200};

// Writes the stored bits in hexadecimal, so floats survive the round trip through LoadMemory
// exactly. Only parameters that were set appear; the defaults ParameterLocked fills in are not
// written. The caller holds the lock that guards the map.
std::string MemoryText(const std::map<std::uint32_t, std::uint32_t>& parameters)
{
    std::string text = "# ioboard-sim parameter memory: <index> <value>\n";
    // The longest line, a 10-digit index with its value and line end, takes 22 characters and the
    // terminator.
    char line[32];
    for (const auto& [index, bits] : parameters) {
        std::snprintf(line, sizeof line, "%u 0x%08x\n", index, bits);
        text += line;
    }
    return text;
}

// The numbers double as the message numbers under which SendPeriodic sends the values, so this
// list also limits which frames SetAnalog can add to the cycle.
bool IsAnalogNumber(int number)
{
    return (number >= 100 && number <= 170 && number % 10 == 0) || number == 200 || number == 210 ||
           number == 700;
}

} // namespace

IoBoard::IoBoard(CanPort& port, Options options)
    : m_port(port)
    , m_options(std::move(options))
{
    // Inputs at rest: 4 mA on the current inputs, 20 degC on Pt100 elements, 25 degC inside.
    for (int n = 100; n <= 170; n += 10)
        m_analog[n] = 1154273;
    // Both are resistances scaled to their full range: 107.79 of 274 ohm for the two elements,
    // 1000 of 3240 ohm inside, which gives 5178152.
    m_analog[200] = m_analog[210] = static_cast<std::int32_t>(107.79 * FULL_SCALE / 274.0);
    m_analog[700] = static_cast<std::int32_t>(1000.0 * FULL_SCALE / 3240.0);
}

IoBoard::~IoBoard()
{
    // The threads work on this object, so they have to be joined before its members go.
    Stop();
}

// Reads the memory file into a separate map and takes it over only when every line is good, so an
// error leaves the board's parameters as they were. Having no file configured, or none there yet,
// is a normal first start and succeeds.
bool IoBoard::LoadMemory(std::string& error)
{
    if (m_options.memoryFile.empty())
        return true;
    std::error_code ec;
    // If the existence check itself fails, ec is set and the code goes on to the read, which then
    // supplies the error text.
    if (!std::filesystem::exists(m_options.memoryFile, ec) && !ec)
        return true;
    std::vector<std::uint8_t> data;
    std::string readError;
    if (!ReadWholeFile(m_options.memoryFile, data, &readError, MAX_MEMORY_FILE)) {
        error = "parameter memory: " + readError;
        return false;
    }
    std::map<std::uint32_t, std::uint32_t> parameters;
    std::istringstream in(std::string(data.begin(), data.end()));
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string a, b, rest;
        fields >> a >> b >> rest;
        long long index = 0, value = 0;
        // The index is limited to 16 bits because Handle masks the index of a CAN access the same
        // way; a larger one could not be reached from the bus.
        if (!ParseInteger(a, index) || !ParseInteger(b, value) || !rest.empty() || index < 0 ||
            index > 0xFFFF || value < 0 || value > 0xFFFFFFFFLL) {
            error = "parameter memory \"" + m_options.memoryFile.string() + "\": line " +
                    std::to_string(number) + " is no \"<index> <value>\"";
            return false;
        }
        parameters[static_cast<std::uint32_t>(index)] = static_cast<std::uint32_t>(value);
    }
    std::scoped_lock lock(m_lock);
    // m_memoryChanged stays as it is, so loading alone does not cause the file to be rewritten.
    m_parameters = std::move(parameters);
    return true;
}

// Only marks the change. The disk write is left to KeepMemory, so a parameter write from the bus
// is not held up by the file.
void IoBoard::StoreParameter(std::uint32_t index, std::uint32_t bits)
{
    std::scoped_lock lock(m_lock);
    m_parameters[index] = bits;
    m_memoryChanged = true;
}

// Called in turn by CanLoop and a last time by Stop. It copies the text under m_lock but writes
// the file without it, so the other threads can go on working during the disk access.
void IoBoard::KeepMemory()
{
    if (m_options.memoryFile.empty())
        return;
    // Held across the whole write, so that a slower writer with an older text cannot replace a
    // newer file. It is taken before m_lock; taking them the other way round elsewhere could
    // deadlock.
    std::scoped_lock memory(m_memoryLock);
    std::string text;
    {
        std::scoped_lock lock(m_lock);
        if (!m_memoryChanged)
            return;
        // Cleared in the same locked section that copies the map: a parameter stored during the
        // write sets the flag again and is kept next time.
        m_memoryChanged = false;
        text = MemoryText(m_parameters);
    }
    std::string error;
    if (!WriteFileAtomic(m_options.memoryFile,
                         std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                         &error))
        Note("parameter memory not kept: " + error);
}

// Opens the log and terminals before any thread runs, since the threads use them without checking
// again how they were set up. A CAN port that does not open is no error here, whereas a log,
// terminal or thread that fails ends the start with a text in error.
bool IoBoard::Start(std::string& error)
{
    if (!m_stop.Valid()) {
        error = m_stop.LastError();
        return false;
    }
    if (!m_options.logFile.empty()) {
        std::scoped_lock lock(m_lock);
        m_logFile.open(m_options.logFile, std::ios::app);
        if (!m_logFile) {
            error = "open log \"" + m_options.logFile.string() + "\": cannot write";
            return false;
        }
    }
    if (!m_options.ptyDir.empty()) {
        for (int ch = 0; ch < CHANNELS; ++ch) {
            if (!m_ptys[ch].Open(m_options.ptyDir / ("ch" + std::to_string(ch)))) {
                error = m_ptys[ch].LastError();
                return false;
            }
        }
    }
    {
        // On the bus before Start returns, so that a controller started right after is heard
        // from its first frame; a port that cannot open yet is retried by the CAN thread.
        std::scoped_lock lock(m_sendLock);
        (void)m_port.Open();
    }
    if (!m_canThread.Start([this] { CanLoop(); }, "ioboard-can")) {
        error = "start the board's CAN thread: cannot create thread";
        return false;
    }
    // Without a terminal directory no terminal is open, so the loop ends at channel 0 and only the
    // CAN thread runs.
    for (int ch = 0; ch < CHANNELS && m_ptys[ch].IsOpen(); ++ch) {
        if (!m_channelThreads[ch].Start([this, ch] { ChannelLoop(ch); },
                                        "ioboard-ch" + std::to_string(ch))) {
            error = "start the thread of channel " + std::to_string(ch) + ": cannot create thread";
            // Ends the CAN thread and the channel threads already started, which would otherwise
            // run on after the failed start.
            Stop();
            return false;
        }
    }
    return true;
}

// The order matters: m_stop wakes the waiting threads, they are joined, and only then are the
// terminals closed that ChannelLoop polls and ToLine writes to. The last KeepMemory catches
// parameters stored since the CAN thread's latest one.
void IoBoard::Stop()
{
    m_stop.Set();
    m_canThread.Join();
    for (auto& t : m_channelThreads)
        t.Join();
    for (auto& pty : m_ptys)
        pty.Close();
    KeepMemory();
}

void IoBoard::SetNoteSink(std::function<void(const std::string&)> sink)
{
    std::scoped_lock lock(m_lock);
    m_noteSink = std::move(sink);
}

// Copies the sink and calls it after m_lock is released, so a sink may call back into methods that
// take m_lock. For the same reason callers must not hold m_lock themselves. Notes can come from
// the CAN thread and the channel threads, so the sink has to cope with calls from several threads.
void IoBoard::Note(const std::string& text)
{
    std::function<void(const std::string&)> sink;
    {
        std::scoped_lock lock(m_lock);
        sink = m_noteSink;
    }
    if (sink)
        sink(text);
}

void IoBoard::SetLock(bool locked)
{
    std::scoped_lock lock(m_lock);
    m_locked = locked;
}

void IoBoard::SetDigitalInputs(std::uint16_t w0, std::uint16_t w1)
{
    std::scoped_lock lock(m_lock);
    m_w0 = w0;
    m_w1 = w1;
}

// Takes effect with the next periodic sending. Numbers outside the known inputs are refused and
// change nothing.
bool IoBoard::SetAnalog(int number, std::int32_t raw)
{
    if (!IsAnalogNumber(number))
        return false;
    std::scoped_lock lock(m_lock);
    m_analog[number] = raw;
    return true;
}

// Reads the text as a float or an integer depending on the index and stores the 32 bits either
// way. Integers may be given signed or unsigned: -1 and 0xFFFFFFFF store the same bits. A refused
// text leaves the old value in place.
bool IoBoard::SetParameter(std::uint32_t index, const std::string& value)
{
    std::uint32_t bits = 0;
    if (IsCalibrationFloat(index)) {
        char* end = nullptr;
        float f = std::strtof(value.c_str(), &end);
        if (value.empty() || end == nullptr || *end != '\0')
            return false;
        bits = std::bit_cast<std::uint32_t>(f);
    } else {
        long long v = 0;
        if (!ParseInteger(value, v) || v < -0x80000000LL || v > 0xFFFFFFFFLL)
            return false;
        bits = static_cast<std::uint32_t>(v);
    }
    StoreParameter(index, bits);
    return true;
}

std::uint32_t IoBoard::Parameter(std::uint32_t index) const
{
    std::scoped_lock lock(m_lock);
    return ParameterLocked(index);
}

// The caller holds m_lock. A stored value wins; otherwise a default is worked out on each read and
// not stored, so the checksum keeps following later changes of the values. What is neither stored
// nor part of a present block reads as 0.
std::uint32_t IoBoard::ParameterLocked(std::uint32_t index) const
{
    auto it = m_parameters.find(index);
    if (it != m_parameters.end())
        return it->second;
    // A block marked present but not given in full is completed with the values of a fresh
    // block, and its checksum follows what it holds unless parameter 21 was set itself.
    auto marker = m_parameters.find(MARKER_PARAMETER);
    // The defaults exist only while parameter 20 holds exactly the bits of 1.0f; otherwise an
    // unset block reads as zeros, as on a board that was never calibrated.
    if (marker == m_parameters.end() || marker->second != ONE_BITS)
        return 0;
    if (index >= FIRST_VALUE_PARAMETER && index <= LAST_VALUE_PARAMETER)
        return std::bit_cast<std::uint32_t>(DefaultCalibration(index));
    if (index != CHECKSUM_PARAMETER)
        return 0;
    std::vector<std::uint8_t> block;
    PutU32(block, marker->second);
    PutU32(block, 0); // both checksum fields are 0 while the checksum is computed
    // The recursion ends after one step, because indices 22 to 53 return a stored value or a
    // default and never come back to the checksum.
    for (std::uint32_t i = FIRST_VALUE_PARAMETER; i <= LAST_VALUE_PARAMETER; ++i)
        PutU32(block, ParameterLocked(i));
    if (block.size() != CALIBRATION_BLOCK_SIZE)
        return 0;
    return BoardCrc16(block, 1);
}

// Callable from any thread: m_sendLock keeps one frame at a time on the port and keeps CanLoop
// from opening or closing it meanwhile. More than 8 bytes are refused, as they would not fit a
// classic CAN frame.
bool IoBoard::SendFrame(std::uint32_t number, const std::vector<std::uint8_t>& data)
{
    if (data.size() > 8)
        return false;
    CanMessage msg;
    msg.id = BOARD_ID_BASE + number;
    msg.extended = true;
    msg.length = static_cast<std::uint8_t>(data.size());
    std::copy(data.begin(), data.end(), msg.data.begin());
    std::scoped_lock lock(m_sendLock);
    return m_port.Send(msg);
}

// Runs one control line of a verb and up to two arguments. The changing verbs go through the same
// setters as direct calls, so the ranges checked there hold here too. A frame that could not be
// sent gets its own error text, apart from a line that was not understood.
bool IoBoard::Command(const std::string& line, std::string& error)
{
    std::istringstream in(line);
    std::string verb, a, b;
    in >> verb >> a >> b;
    std::string rest;
    in >> rest;
    long long x = 0, y = 0;
    bool ok = false;
    if (verb == "lock") {
        ok = ParseInteger(a, x) && (x == 0 || x == 1) && b.empty();
        if (ok)
            SetLock(x == 1);
    } else if (verb == "di") {
        ok = ParseInteger(a, x) && ParseInteger(b, y) && x >= 0 && x <= 0xFFFF && y >= 0 &&
             y <= 0xFFFF;
        if (ok)
            SetDigitalInputs(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y));
    } else if (verb == "ai") {
        // The raw value may be written signed or as 32 unsigned bits: 0xFFFFFFFF passes the range
        // check and is stored as -1.
        ok = ParseInteger(a, x) && ParseInteger(b, y) && y >= -0x80000000LL && y <= 0xFFFFFFFFLL &&
             SetAnalog(static_cast<int>(x),
                       static_cast<std::int32_t>(static_cast<std::uint32_t>(y)));
    } else if (verb == "param") {
        ok = ParseInteger(a, x) && x >= 0 && x <= 0xFFFF &&
             SetParameter(static_cast<std::uint32_t>(x), b);
    } else if (verb == "send") {
        std::vector<std::uint8_t> bytes;
        ok = ParseInteger(a, x) && x >= 0 && x <= 0xFFFF && ParseHex(b, bytes);
        if (ok && !SendFrame(static_cast<std::uint32_t>(x), bytes)) {
            error = "send board frame " + a + ": " + m_port.LastError();
            return false;
        }
    }
    if (!ok || !rest.empty()) {
        error = "control line \"" + line + "\": not understood";
        return false;
    }
    return true;
}

IoBoard::LineMode IoBoard::ChannelMode(int channel) const
{
    std::scoped_lock lock(m_lock);
    return m_channels[static_cast<std::size_t>(channel)].mode;
}

std::vector<std::string> IoBoard::LogLines() const
{
    std::scoped_lock lock(m_lock);
    return m_log;
}

// Writes the message number in decimal and the data in hexadecimal: number 80 with the bytes 01 00
// gives "rx 80 0100".
void IoBoard::LogRx(const CanMessage& msg)
{
    std::string line = "rx " + std::to_string(msg.id & 0xFFFF) + " ";
    char hex[3];
    for (int i = 0; i < msg.length && i < 8; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", msg.data[static_cast<std::size_t>(i)]);
        line += hex;
    }
    std::scoped_lock lock(m_lock);
    if (m_log.size() >= MAX_LOG_LINES)
        m_log.erase(m_log.begin());
    m_log.push_back(line);
    // std::endl flushes every line, so a program following the file sees a frame as soon as it is
    // logged.
    if (m_logFile.is_open())
        m_logFile << line << std::endl;
}

// The only reader of the port. Each round reopens the port if needed, does the work that is due,
// then waits for a frame no longer than until the next due time. After a receive error it closes
// the port and pauses a second, and the next round tries to open it again.
void IoBoard::CanLoop()
{
    using Clock = std::chrono::steady_clock;
    auto period = std::chrono::milliseconds(m_options.periodMs);
    auto next = Clock::now();
    auto nextKeep = next;
    // Remembers an outage that was already noted, so retrying every second gives one note when the
    // port goes down and one when it is back.
    bool failing = false;
    if (m_port.IsOpen())
        SendVersions();
    while (!m_stop.IsSet()) {
        if (!m_port.IsOpen()) {
            bool opened = false;
            {
                // The channel threads send; the port is opened and closed while none does.
                std::scoped_lock lock(m_sendLock);
                opened = m_port.Open();
            }
            if (!opened) {
                if (!failing)
                    Note("CAN port down: " + m_port.LastError());
                failing = true;
                (void)m_stop.Wait(1000);
                continue;
            }
            if (failing)
                Note("CAN port up again");
            failing = false;
            SendVersions();
        }
        auto now = Clock::now();
        if (now >= nextKeep) {
            // The controller writes its blocks parameter by parameter: one rewrite of the file
            // takes a burst of them, so the replies do not wait for a rewrite per parameter.
            KeepMemory();
            nextKeep = now + KEEP_MEMORY_EVERY;
        }
        if (now >= next) {
            SendPeriodic();
            next += period;
            // After a delay the missed sendings are skipped rather than made up in a burst: with a
            // period of 100 ms and a loop 250 ms late, the next one comes 100 ms from now.
            if (next <= now)
                next = now + period;
        }
        auto waitMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::min(next, nextKeep) - now)
                .count();
        CanMessage msg;
        // The cast cuts off fractions of a millisecond, so 0.4 ms left would become a wait of 0
        // and the loop would spin until the time came; one more millisecond avoids that. No send
        // lock is held here, so channel threads can send during the wait.
        CanReceive r = m_port.Receive(msg, static_cast<int>(waitMs) + 1, m_stop);
        if (r == CanReceive::Frame) {
            Handle(msg);
        } else if (r == CanReceive::Error) {
            if (!failing)
                Note("CAN port down: " + m_port.LastError());
            failing = true;
            {
                std::scoped_lock lock(m_sendLock);
                m_port.Close();
            }
            (void)m_stop.Wait(1000);
        }
    }
}

// In both frames the first two bytes are the build, low byte first, followed by the major and
// minor version: 42 00 02 0f is build 0x0042 of 2.15. They go out whenever the port has come up
// and when the controller announces its start.
void IoBoard::SendVersions()
{
    // Firmware 2.15, build 0x0042; boot loader 1.03.
    (void)SendFrame(5, {0x42, 0x00, 2, 15});
    (void)SendFrame(8, {0x00, 0x00, 1, 3});
}

// Copies the state under m_lock and sends without it, so one round shows the inputs of a single
// moment and a slow port does not block the setters. Send failures are ignored because the next
// period repeats the values.
void IoBoard::SendPeriodic()
{
    std::map<int, std::int32_t> analog;
    bool locked = false;
    std::uint16_t w0 = 0, w1 = 0;
    bool pt1000 = false;
    {
        std::scoped_lock lock(m_lock);
        analog = m_analog;
        locked = m_locked;
        w0 = m_w0;
        w1 = m_w1;
        pt1000 = m_pt1000;
    }
    (void)SendFrame(51, {static_cast<std::uint8_t>(locked ? 1 : 0)});
    std::vector<std::uint8_t> di;
    PutU16(di, w0);
    PutU16(di, w1);
    (void)SendFrame(500, di);
    for (const auto& [number, raw] : analog) {
        std::vector<std::uint8_t> data;
        PutU32(data, static_cast<std::uint32_t>(raw));
        (void)SendFrame(static_cast<std::uint32_t>(number), data);
    }
    // Lead-check counts of an intact element at the resistance the temperature word shows.
    for (int n = 0; n < 2; ++n) {
        double fullScale = pt1000 ? 3000.0 : 274.0;
        // A negative raw value counts as 0 ohm, so the counts below stay positive and fit their 16
        // bits.
        double r = std::max(analog[200 + 10 * n], 0) * fullScale / FULL_SCALE;
        // At rest r is 107.79 and k = 16000 / 2598.79 = 6.157, which gives the counts 3126, 1895
        // and 1231. They are derived from the temperature word so that both describe the same
        // element.
        double k = pt1000 ? 16000.0 / (3417.0 + r + 100.0) : 16000.0 / (691.0 + r + 1800.0);
        std::vector<std::uint8_t> data;
        PutU16(data, static_cast<std::uint16_t>((r + 400.0) * k + 0.5));
        PutU16(data, static_cast<std::uint16_t>((r + 200.0) * k + 0.5));
        PutU16(data, static_cast<std::uint16_t>(200.0 * k + 0.5));
        (void)SendFrame(static_cast<std::uint32_t>(701 + n), data);
    }
}

// Runs on the CAN thread. Frames outside the command range are dropped before logging, so the log
// holds only what is meant for the board. Numbers the switch does not know are looked up in the
// channel table, and those found in neither are logged and otherwise ignored.
void IoBoard::Handle(const CanMessage& msg)
{
    if ((msg.id & 0xFFFF0000) != COMMAND_ID_BASE)
        return;
    LogRx(msg);
    std::uint32_t number = msg.id & 0xFFFF;
    switch (number) {
    case 0: {
        std::vector<std::uint8_t> echo(msg.data.begin(), msg.data.begin() + msg.length);
        (void)SendFrame(0, echo);
        // 0x20 marks the controller's first keep-alive: it has just started and wants to know us.
        if (msg.length >= 5 && msg.data[4] == 0x20)
            SendVersions();
        return;
    }
    case 45: {
        std::scoped_lock lock(m_lock);
        m_pt1000 = msg.length >= 1 && msg.data[0] == 1;
        return;
    }
    case 80:
        // Missing bytes read as 0, and the index is cut to 16 bits here and in the read below, so
        // both reach the same parameter.
        StoreParameter(GetU32(msg, 0) & 0xFFFF, GetU32(msg, 4));
        return;
    case 81: {
        std::uint32_t index = GetU32(msg, 0) & 0xFFFF;
        std::vector<std::uint8_t> reply;
        PutU32(reply, index);
        // Reads through Parameter, so the controller also sees defaults and the computed checksum.
        // An unknown index is answered with 0 rather than left without a reply.
        PutU32(reply, Parameter(index));
        (void)SendFrame(82, reply);
        return;
    }
    case 90:
        SetLineSettings(msg);
        return;
    default:
        break;
    }
    for (int ch = 0; ch < CHANNELS; ++ch) {
        const ChannelIds& ids = CHANNEL_IDS[static_cast<std::size_t>(ch)];
        if (ids.txFirst != 0 && (number == ids.txFirst || number == ids.txNext)) {
            HandleChannelFrame(ch, msg, number == ids.txFirst);
            return;
        }
        if (number == ids.txPlain) {
            ToLine(ch, std::vector<std::uint8_t>(msg.data.begin(), msg.data.begin() + msg.length),
                   false);
            return;
        }
    }
}

// The bytes are port, baud index, format index and mode code. A message that is too short or has a
// value outside its table is ignored as a whole, so the old settings stay in force. Port 3 with
// mode 3, for example, sets channel 2 to Plain.
void IoBoard::SetLineSettings(const CanMessage& msg)
{
    if (msg.length < 4 || msg.data[1] > 9 || msg.data[2] > 11)
        return;
    // Board port codes 0, 1, 3, 4 are channels 0..3, each with its own list of mode codes.
    static constexpr std::array<int, 5> CHANNEL_OF_PORT = {0, 1, -1, 2, 3};
    using M = LineMode;
    static constexpr std::array<std::array<M, 5>, CHANNELS> MODES = {{
        {M::Off, M::Rtu, M::Ascii, M::Off, M::Off},   // Modbus
        {M::Off, M::Rtu, M::Plain, M::Off, M::Off},   // Wago coupler (RTU), GPS receiver
        {M::Off, M::Rtu, M::Ascii, M::Plain, M::Off}, // Modbus, transmitter; 4 is DSfG
        {M::Off, M::Off, M::Plain, M::Off, M::Off},   // 1 is DSfG, 2 a transmitter
    }};
    if (msg.data[0] >= CHANNEL_OF_PORT.size() || CHANNEL_OF_PORT[msg.data[0]] < 0 ||
        msg.data[3] >= 5)
        return;
    auto ch = static_cast<std::size_t>(CHANNEL_OF_PORT[msg.data[0]]);
    std::scoped_lock lock(m_lock);
    m_channels[ch].mode = MODES[ch][msg.data[3]];
    m_channels[ch].baudIndex = msg.data[1];
    m_channels[ch].formatIndex = msg.data[2];
}

// Puts a framed message together. The first byte of each frame counts the bytes still to come,
// this frame's included: a message of 10 bytes arrives as count 10 with 7 bytes, then count 3 with
// 3 bytes. Used by the CAN thread alone, so m_reassembly needs no lock.
void IoBoard::HandleChannelFrame(int channel, const CanMessage& msg, bool first)
{
    Reassembly& re = m_reassembly[static_cast<std::size_t>(channel)];
    if (msg.length < 1)
        return;
    if (first) {
        re.bytes.clear();
        re.active = true;
    } else if (!re.active) {
        // A continuation whose beginning was not seen, or whose message was given up, is dropped
        // until the next first frame.
        return;
    }
    std::size_t payload = msg.length - 1u;
    re.bytes.insert(re.bytes.end(), msg.data.begin() + 1, msg.data.begin() + msg.length);
    if (re.bytes.size() > MAX_CHANNEL_MESSAGE) {
        re.active = false;
        Note("channel " + std::to_string(channel) + ": message from the controller too long");
        return;
    }
    // With 10 > 7 the message goes on; with 3 > 3 false it is complete.
    if (msg.data[0] > payload)
        return; // more frames follow
    re.active = false;
    ToLine(channel, re.bytes, true);
}

// A framed message is encoded for the channel's mode; bytes from a plain frame go out unchanged in
// any mode but Off. An encoder is thus not applied to data the controller sends as a raw stream.
void IoBoard::ToLine(int channel, const std::vector<std::uint8_t>& bare, bool framed)
{
    LineMode mode = ChannelMode(channel);
    std::vector<std::uint8_t> out;
    if (mode == LineMode::Rtu && framed)
        out = RtuEncode(bare);
    else if (mode == LineMode::Ascii && framed)
        out = AsciiEncode(bare);
    else if (mode != LineMode::Off)
        out = bare;
    Pty& pty = m_ptys[static_cast<std::size_t>(channel)];
    if (out.empty() || !pty.IsOpen())
        return;
    if (!pty.Write(out.data(), out.size()))
        Note(pty.LastError());
}

// The way back to the controller, with the same counting as HandleChannelFrame. One thread serves
// each channel, so its frames stay in order; frames of other channels may fall in between because
// each channel has its own numbers.
void IoBoard::FromLine(int channel, const std::vector<std::uint8_t>& bare)
{
    const ChannelIds& ids = CHANNEL_IDS[static_cast<std::size_t>(channel)];
    if (ids.rxFirst == 0 || bare.empty())
        return;
    if (bare.size() > MAX_FRAMED_MESSAGE) {
        Note("channel " + std::to_string(channel) + ": line frame of " +
             std::to_string(bare.size()) + " bytes dropped, too long for CAN");
        return;
    }
    for (std::size_t at = 0; at < bare.size(); at += 7) {
        std::size_t remaining = bare.size() - at;
        std::vector<std::uint8_t> data{static_cast<std::uint8_t>(remaining)};
        for (std::size_t i = at; i < at + std::min<std::size_t>(remaining, 7); ++i)
            data.push_back(bare[i]);
        // After a failed frame the rest is not sent, since the controller could not complete the
        // message without the lost part.
        if (!SendFrame(at == 0 ? ids.rxFirst : ids.rxNext, data)) {
            Note("channel " + std::to_string(channel) + ": " + m_port.LastError());
            return;
        }
    }
}

// Finds the ends of frames on one line. Rtu and Plain have no end mark, so bytes gather in pending
// until the line is silent; Ascii goes byte by byte through its decoder, which finds the end
// itself and keeps its state between reads. With mode Off the bytes are read and discarded, so
// they do not pile up in the terminal.
void IoBoard::ChannelLoop(int channel)
{
    Pty& pty = m_ptys[static_cast<std::size_t>(channel)];
    std::vector<std::uint8_t> pending;
    AsciiDecoder ascii;
    std::uint8_t buffer[256];
    auto settingsNow = [this, channel] {
        std::scoped_lock lock(m_lock);
        return m_channels[static_cast<std::size_t>(channel)];
    };
    while (!m_stop.IsSet()) {
        Channel settings = settingsNow();
        int timeoutMs =
            pending.empty() ? 200 : SilenceGapMs(settings.baudIndex, settings.formatIndex);
        PollResult r = PollReadable(pty.Fd(), m_stop, timeoutMs);
        // Message 90 may have arrived during the wait: what was read is taken by its settings.
        settings = settingsNow();
        if (r == PollResult::Woken)
            break;
        if (r == PollResult::Error) {
            (void)m_stop.Wait(100);
            continue;
        }
        if (r == PollResult::Timeout) {
            // The line fell silent: a frame ends here.
            std::string error;
            if (settings.mode == LineMode::Rtu) {
                auto bare = RtuDecode(pending, error);
                if (bare)
                    FromLine(channel, *bare);
                else if (!pending.empty())
                    Note("channel " + std::to_string(channel) + ": " + error);
            } else if (settings.mode == LineMode::Plain) {
                FromLine(channel, pending);
            }
            // Also cleared when decoding failed, so a damaged frame cannot spoil the next one.
            pending.clear();
            continue;
        }
        long n = pty.Read(buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0)
                Note(pty.LastError());
            (void)m_stop.Wait(10); // readable without data: nobody on the line side
            continue;
        }
        for (long i = 0; i < n; ++i) {
            if (settings.mode == LineMode::Ascii) {
                std::string error;
                if (auto bare = ascii.Push(buffer[i], error))
                    FromLine(channel, *bare);
                else if (!error.empty())
                    Note("channel " + std::to_string(channel) + ": " + error);
            } else if (settings.mode != LineMode::Off && pending.size() < MAX_LINE_FRAME) {
                pending.push_back(buffer[i]);
            }
        }
    }
}
