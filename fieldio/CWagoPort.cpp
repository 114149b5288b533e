/*
 * Keeps a Modbus fieldbus coupler on an I/O-board channel in step with the controller's variables.
 * One worker repeats a fixed round: version, image sizes, inputs, outputs, watchdog state. The
 * sizes read in a round decide how many words its input and output steps move, so the order
 * matters. Every request passes through Exchange, which allows one outstanding request at a time.
 * m_event signals arriving messages and also wakes the worker to stop, so m_stop is looked at
 * after the waits. Close joins the worker before it drops the event.
 */
#include "fieldio/CWagoPort.h"

#include "core/CDataLock.h"
#include "core/log/DiagnosticLog.h"
#include "core/status/StatusCodes.h"
#include "core/text/LangText.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/can/CanChannels.h"
#include "fieldio/modbus/ModbusMasterFrames.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

constexpr std::uint32_t TEXT_CANNOT_OPEN = 1138;
constexpr std::uint32_t TEXT_OPENED = 1139;
constexpr std::uint32_t TEXT_THREAD_STARTED = 1140;
constexpr std::uint32_t TEXT_THREAD_STOPPED = 1141;
constexpr std::uint32_t TEXT_WATCHDOG = 1142;

constexpr std::uint8_t READ_HOLDING = 3;

constexpr std::uint16_t REG_WATCHDOG_TIME = 0x1000;
constexpr std::uint16_t REG_WATCHDOG_ENABLE = 0x1001;
constexpr std::uint16_t REG_WATCHDOG_STATE = 0x1004;
constexpr std::uint16_t REG_CONFIG = 0x1022;
constexpr std::uint16_t REG_VERSION = 0x2010;
constexpr std::uint16_t REG_INPUTS = 0;
constexpr std::uint16_t REG_OUTPUTS = 0x200;

// Limits the variables held here, not the coupler, which may report more analog words.
constexpr int ANALOG_COUNT = 16;
constexpr int DIGITAL_WORDS = 4;
// The largest read reply is 3 + 2 x 120 = 243 bytes, so it fits.
constexpr std::size_t MESSAGE_MAX = 512;

constexpr std::uint16_t STATUS_OK = 0;
constexpr std::uint16_t STATUS_ERROR = 1;
constexpr std::uint16_t STATUS_NOT_AVAILABLE = 2;

void SetInput(int i, std::uint16_t raw, float current, std::uint16_t status)
{
    SetU16(VarFamily::WagoAI[i], raw);
    SetF32(VarFamily::WagoAIvalue[i], current);
    SetU16(VarFamily::WagoAIStatus[i], status);
}

void SetOutput(int i, float current, std::uint16_t word, float value, std::uint16_t status)
{
    SetF32(VarFamily::WagoAO[i], current);
    SetU16(VarFamily::WagoAOBin[i], word);
    SetF32(VarFamily::WagoAOPhysValue[i], value);
    SetU16(VarFamily::WagoAOStatus[i], status);
}

void SetLimitCodes(int i, bool error, bool warning)
{
    SetStatus(Status::WagoOutputLimit + i, error, -1);
    SetStatus(Status::WagoOutputLimitWarning + i, warning, -1);
}

// 4..20 mA as 0..32767; below 4 mA (never for a value in range) the word stays 0.
std::uint16_t CurrentToWord(float current)
{
    // 16 mA x 2047.9375 = 32767, so 20 mA gives 32767 and 12 mA gives 16383 after the fraction is
    // cut.
    const double word = (static_cast<double>(current) - 4.0) * 2047.9375;
    // Written as a negated test so that NaN also gives 0; converting it to an integer would be
    // undefined.
    if (!(word > 0.0))
        return 0;
    return static_cast<std::uint16_t>(std::min(word, 65535.0));
}

} // namespace

bool WagoCheckReadReply(std::span<const std::uint8_t> reply, std::uint8_t address,
                        std::uint16_t count, std::span<std::uint16_t> words)
{
    // The coupler's registers are holding registers: an answer of function 4 is no answer.
    ModbusReplyFault fault;
    // The size test must precede the look at reply[1]. A read reply does not name its start
    // register, so an equally long answer to an earlier read would pass here; that is why the
    // flush in Exchange matters.
    return count >= 1 && count <= WAGO_MAX_WORDS && reply.size() >= 2 && reply[1] == READ_HOLDING &&
           ModbusParseReadReply(reply, address, 0, count, words, fault);
}

bool WagoCheckWriteReply(std::span<const std::uint8_t> reply, std::uint8_t address,
                         std::uint16_t start, std::uint16_t count)
{
    ModbusReplyFault fault;
    return reply.size() == 6 && ModbusParseWriteRegistersReply(reply, address, start, count, fault);
}

CWagoPort::CWagoPort(int startDelayMs, int pauseMs, int replyTimeoutMs)
    : m_startDelayMs(startDelayMs)
    , m_pauseMs(pauseMs)
    , m_replyTimeoutMs(replyTimeoutMs)
{
}

CWagoPort::~CWagoPort()
{
    Close();
}

void CWagoPort::Init(int port, const char* name)
{
    m_channel = LogChannel(name);
    m_port = port;
    SetAddress();
    ApplyPortSettings(port);
    Update();
}

void CWagoPort::SetAddress()
{
    m_address = static_cast<std::uint8_t>(GetU16(Var::ModbusID_1) & 0xFF);
}

void CWagoPort::Update()
{
    const bool run = GetU16(VarFamily::ComMode[m_port]) == 1;
    if (run && !m_thread) {
        // A failed Open may already have made and bound the event; Close undoes that, and the next
        // Update tries again.
        if (!Open())
            Close();
    } else if (!run && m_thread) {
        Close();
    }
}

bool CWagoPort::Open()
{
    // Auto reset: each wait uses up the signal, so m_stop has to carry the stop.
    m_event = std::make_unique<Event>(Event::Reset::Auto);
    if (!CanChannelOpen(m_port, m_event.get(), CanChannelMode::Receive)) {
        LogPrintf(m_channel, GetLangText(TEXT_CANNOT_OPEN), m_port + 1);
        return false;
    }
    LogPrintf(m_channel, GetLangText(TEXT_OPENED), m_port + 1);
    // Cleared before the worker starts, since Close leaves it true and the worker would return at
    // once.
    m_stop = false;
    auto thread = std::make_unique<WorkerThread>();
    char name[32];
    std::snprintf(name, sizeof name, "WagoCOM%d", m_port + 1);
    if (!thread->Start([this] { ThreadProc(); }, name))
        return false;
    // Stored only after a successful start, because m_thread being set is what Running and Update
    // go by.
    m_thread = std::move(thread);
    LogPrintf(m_channel, GetLangText(TEXT_THREAD_STARTED), m_port + 1);
    return true;
}

void CWagoPort::Close()
{
    // Makes a second call, such as the destructor's after Stop, do nothing.
    if (!m_thread && !m_event)
        return;
    LogPrintf(m_channel, GetLangText(TEXT_THREAD_STOPPED), m_port + 1);
    // Set before the event, so a worker woken by it finds the flag already true.
    m_stop = true;
    if (m_thread) {
        m_event->Set();
        m_thread->Join();
        m_thread.reset();
    }
    // The channel lets go of the event before it is destroyed.
    (void)CanChannelOpen(m_port, nullptr, CanChannelMode::Receive);
    m_event.reset();
    ResetValues();
}

void CWagoPort::ResetValues()
{
    for (int i = 0; i < ANALOG_COUNT; ++i) {
        SetInput(i, 0, 0.0f, STATUS_NOT_AVAILABLE);
        SetOutput(i, 0.0f, 0, 0.0f, STATUS_NOT_AVAILABLE);
    }
}

bool CWagoPort::Exchange(std::span<const std::uint8_t> request, std::span<std::uint8_t> reply,
                         std::size_t& length)
{
    length = 0;
    CanChannelFlush(m_port);
    // The flush drops old messages and the reset then drops their signal. m_stop is tested after
    // the reset: if Close had signalled just before, the reset would wipe that signal, but the
    // flag was set earlier and is seen here. If Close comes later, its signal ends the wait.
    m_event->ResetEvent();
    if (m_stop || !CanChannelWrite(m_port, request))
        return false;
    if (!m_event->Wait(m_replyTimeoutMs) || m_stop)
        return false;
    length = CanChannelRead(m_port, reply);
    return length >= 3;
}

bool CWagoPort::ReadRegisters(std::uint16_t start, std::uint16_t count,
                              std::span<std::uint16_t> words)
{
    if (count == 0 || count > WAGO_MAX_WORDS || words.size() < count || !m_event)
        return false;
    // Taken once, so request and reply check agree even if SetAddress runs in between.
    const std::uint8_t address = m_address;
    std::array<std::uint8_t, MESSAGE_MAX> reply;
    std::size_t length = 0;
    if (!Exchange(ModbusReadBody(address, start, count), reply, length))
        return false;
    return WagoCheckReadReply(std::span(reply).first(length), address, count, words);
}

bool CWagoPort::WriteRegisters(std::uint16_t start, std::span<const std::uint16_t> words)
{
    if (words.empty() || words.size() > WAGO_MAX_WORDS || !m_event)
        return false;
    const std::uint8_t address = m_address;
    std::array<std::uint8_t, MESSAGE_MAX> reply;
    std::size_t length = 0;
    if (!Exchange(ModbusWriteRegistersBody(address, start, words), reply, length))
        return false;
    return WagoCheckWriteReply(std::span(reply).first(length), address, start,
                               static_cast<std::uint16_t>(words.size()));
}

bool CWagoPort::Pause(const char* state)
{
    if (m_stop)
        return true;
    {
        char line[64];
        std::snprintf(line, sizeof line, "Wago: %s", state);
        // The lock covers only the status text; the block ends before the wait so that other
        // threads are not held up for the pause.
        CDataLock lock;
        SetText(VarFamily::ComStatus[m_port], line);
    }
    (void)m_event->Wait(m_pauseMs);
    // An arriving message also ends the wait, so the flag, not the wait's result, tells a stop.
    return m_stop;
}

CWagoPort::InputCount CWagoPort::ReadInputCount()
{
    InputCount c;
    c.analog = GetU16(Var::WagoNumberAI);
    if (c.analog >= 121) {
        c.analog = static_cast<int>(WAGO_MAX_WORDS);
        c.digital = 0;
    } else {
        // Digital points are rounded up to whole words: 20 points give (20 + 15) / 16 = 2.
        c.digital = (GetU16(Var::WagoNumberDI) + 15) / 16;
    }
    // With 119 analog words and 40 digital points, 119 + 3 is cut to 120 and just the first
    // digital word is read.
    c.total = std::min(c.analog + c.digital, static_cast<int>(WAGO_MAX_WORDS));
    return c;
}

void CWagoPort::ApplyInputs(const InputCount& c, std::span<const std::uint16_t> words, bool ok)
{
    if (!ok || c.total == 0 || words.size() < static_cast<std::size_t>(c.total)) {
        for (int i = 0; i < ANALOG_COUNT; ++i)
            SetInput(i, 0, 0.0f, STATUS_NOT_AVAILABLE);
        for (int j = 0; j < DIGITAL_WORDS; ++j)
            SetU16(VarFamily::WagoDI[j], 0);
        return;
    }
    for (int i = 0; i < ANALOG_COUNT; ++i) {
        if (i >= c.analog) {
            SetInput(i, 0, 0.0f, STATUS_NOT_AVAILABLE);
        } else if (GetU16(VarFamily::WagoAIMode[i]) == 0) {
            SetInput(i, 0, 0.0f, STATUS_OK);
        } else {
            const std::uint16_t word = words[i];
            // 16 mA over 32767.
            const float current = 4.0f + static_cast<float>(word) * 0.00048829615f;
            // A word of 16384 gives about 12 mA; either of its two lowest bits set makes the
            // status an error.
            SetInput(i, word, current, (word & 3) ? STATUS_ERROR : STATUS_OK);
        }
    }
    for (int j = 0; j < DIGITAL_WORDS; ++j) {
        // Digital words follow all analog words, including those beyond the sixteen kept here:
        // with 20 analog words the first is words[20].
        const bool present = j < c.digital && c.analog + j < c.total;
        SetU16(VarFamily::WagoDI[j], present ? words[c.analog + j] : 0);
    }
}

std::vector<std::uint16_t> CWagoPort::ComputeOutputs()
{
    const int numberAO = GetU16(Var::WagoNumberAO);
    for (int i = 0; i < ANALOG_COUNT; ++i) {
        // An output that is off, missing or unselected cannot be off its limits: its codes go.
        if (i >= numberAO) {
            SetOutput(i, 0.0f, 0, 0.0f, STATUS_NOT_AVAILABLE);
            SetLimitCodes(i, false, false);
            continue;
        }
        if (GetU16(VarFamily::WagoAOMode[i]) == 0) {
            SetOutput(i, 0.0f, 0, 0.0f, STATUS_OK);
            SetLimitCodes(i, false, false);
            continue;
        }
        const std::uint16_t select = GetU16(VarFamily::WagoAOSelect[i]);
        const VarDescriptor* var = select == 0 ? nullptr : FindVarByNumber(select);
        if (!var) {
            SetOutput(i, 0.0f, 0, 0.0f, STATUS_OK);
            SetText(VarFamily::WagoAOPhysUnit[i], "?");
            SetLimitCodes(i, false, false);
            continue;
        }
        const float value = static_cast<float>(var->GetDouble());
        SetText(VarFamily::WagoAOPhysUnit[i], var->GetUnitText());
        const float min = GetF32(VarFamily::WagoAOPhysMin[i]);
        const float max = GetF32(VarFamily::WagoAOPhysMax[i]);
        // A range of 0 to 0 gives no current, and a value of 0 lies within it. Any other range
        // whose maximum is not above its minimum cannot be scaled: it counts as off the limits,
        // whatever the value.
        const bool noCurrent = min == 0.0f && max == 0.0f;
        const bool inRange = (noCurrent || max > min) && min <= value && value <= max;
        if (inRange) {
            const float k = noCurrent ? 0.0f : 16.0f / (max - min);
            // For a range of 10 to 50 and a value of 20, k = 0.4 and the current is 0.4 x 20 + (4
            // - 4) = 8 mA.
            const float current = noCurrent ? 0.0f : k * value + (4.0f - k * min);
            SetOutput(i, current, CurrentToWord(current), value, STATUS_OK);
            SetLimitCodes(i, false, false);
        } else {
            SetOutput(i, 0.0f, 0, value, STATUS_ERROR);
            const bool warning = GetU16(VarFamily::WagoAOFaultMode[i]) == 1;
            SetLimitCodes(i, !warning, warning);
        }
    }
    // The analog part of the image covers every analog output of the coupler, so the digital
    // words land where it expects them; outputs beyond the sixteen held here get 0.
    std::vector<std::uint16_t> image;
    // With 20 analog outputs, 16 computed words and 4 zeros come first and the digital words start
    // at index 20.
    const std::size_t analogWords = std::min<std::size_t>(numberAO, WAGO_MAX_WORDS);
    for (std::size_t k = 0; k < analogWords; ++k)
        image.push_back(k < ANALOG_COUNT ? GetU16(VarFamily::WagoAOBin[k]) : 0);
    const int digitalWords = std::min((GetU16(Var::WagoNumberDO) + 15) / 16, DIGITAL_WORDS);
    for (int j = 0; j < digitalWords && image.size() < WAGO_MAX_WORDS; ++j)
        image.push_back(GetU16(VarFamily::WagoDO[j]));
    return image;
}

void CWagoPort::ThreadProc()
{
    // Messages arriving now also set the event: wait out the whole delay unless stopped.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
        if (m_stop)
            return;
        if (waited >= m_startDelayMs)
            break;
        (void)m_event->Wait(static_cast<int>(m_startDelayMs - waited));
    }
    CanChannelFlush(m_port);
    bool setupDue = true;
    const char* state = "";
    std::array<std::uint16_t, WAGO_MAX_WORDS> words{};
    while (!m_stop) {
        // The write results are not looked at: the state check at the end of the round asks for
        // the setup again when it reads 0.
        if (setupDue) {
            state = "Set WD Time";
            const std::uint16_t time = 100;
            (void)WriteRegisters(REG_WATCHDOG_TIME, std::span(&time, 1));
            if (m_stop)
                break;
            state = "Enable WD";
            const std::uint16_t enable = 0x8004;
            (void)WriteRegisters(REG_WATCHDOG_ENABLE, std::span(&enable, 1));
            if (m_stop)
                break;
            setupDue = false;
        }
        // Shows the step just done: the setup if there was one, otherwise "Write Output" left from
        // the round before.
        if (Pause(state))
            break;
        state = "Read Version";
        SetU16(Var::WagoVersion, ReadRegisters(REG_VERSION, 1, words) ? words[0] : 0);
        if (m_stop || Pause(state))
            break;

        state = "Read Config";
        const bool config = ReadRegisters(REG_CONFIG, 4, words);
        // Sixteen units make one analog word: 128 gives 8. The digital numbers stay in single
        // points. A failed read sets all four to 0, so this round marks the analog inputs and
        // outputs unavailable and writes nothing.
        SetU16(Var::WagoNumberAO, config ? words[0] / 16 : 0);
        SetU16(Var::WagoNumberAI, config ? words[1] / 16 : 0);
        SetU16(Var::WagoNumberDO, config ? words[2] : 0);
        SetU16(Var::WagoNumberDI, config ? words[3] : 0);
        if (m_stop || Pause(state))
            break;

        state = "Read Input";
        const InputCount count = ReadInputCount();
        const bool inputs =
            count.total > 0 &&
            ReadRegisters(REG_INPUTS, static_cast<std::uint16_t>(count.total), words);
        // A read cut short by a stop is not passed on as a coupler failure.
        if (m_stop)
            break;
        ApplyInputs(count, words, inputs);
        if (Pause(state))
            break;

        state = "Write Output";
        const std::vector<std::uint16_t> image = ComputeOutputs();
        if (!image.empty())
            (void)WriteRegisters(REG_OUTPUTS, image);
        if (m_stop || Pause(state))
            break;

        // Only a reply that reads 0 asks for a new setup; a failed read does not.
        if (ReadRegisters(REG_WATCHDOG_STATE, 1, words) && words[0] == 0) {
            LogPrintf(m_channel, "%s", GetLangText(TEXT_WATCHDOG));
            setupDue = true;
        }
    }
}
