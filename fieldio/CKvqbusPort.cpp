/*
 * Sends a fixed-layout text telegram of 39 floats, a status byte and a checksum at a set interval,
 * over either a CAN channel or a serial line. The Init functions store the port and call Update,
 * which compares the configured port mode with the presence of the worker thread and opens or
 * closes accordingly. The thread builds each telegram in the shared buffer, from live or test
 * variables, and Finish puts both kinds into the same form. Closing signals the thread and joins
 * it before the line and the stop event are released.
 */
#include "fieldio/CKvqbusPort.h"

#include "core/CDataLock.h"
#include "core/log/DiagnosticLog.h"
#include "core/status/StatusCodes.h"
#include "core/text/LangText.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/can/CanChannels.h"
#include "platform/serial/SerialPort.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <mutex>

namespace {

constexpr std::uint32_t TEXT_CANNOT_OPEN = 1042;
constexpr std::uint32_t TEXT_OPENED = 1043;
constexpr std::uint32_t TEXT_THREAD_STARTED = 1044;
constexpr std::uint32_t TEXT_THREAD_STOPPED = 1045;

// The colon is the one leading character that the checksum leaves out; see Finish.
constexpr std::string_view HEAD = ":00101B590028A0";

// The state text and status byte of a stream index: 0..3 measure, 5 calibrates, every other
// (4 reference gas, 6 off) counts as revision.
void StreamState(int stream, std::string& text, int& status)
{
    if (stream >= 0 && stream <= 3) {
        text = "Ana.";
        status = 4;
    } else if (stream == 5) {
        text = "Cal.";
        status = 2;
    } else {
        text = "Rev.";
        status = 1;
    }
}

} // namespace

bool KvqbusLineSettingsOf(int baudIndex, int frameIndex, KvqbusLineSettings& out)
{
    SerialLineSettings line;
    if (!SerialLineSettingsOf(baudIndex, frameIndex, line))
        return false;
    // Indexed by the value of SerialParity, so the order must follow that enum: none, even, odd.
    static constexpr char PARITIES[3] = {'N', 'E', 'O'};
    out.baud = line.baud;
    out.dataBits = line.dataBits;
    out.parity = PARITIES[static_cast<int>(line.parity)];
    out.stopBits = line.stopBits;
    return true;
}

// Twice the time the characters need on the line, but at least a second. For 341 characters with
// 10 bits each, 2400 baud takes 1421 ms and gives 2842; 9600 baud takes 356 ms and gives 1000.
int KvqbusWriteLimitMs(std::size_t length, const KvqbusLineSettings& settings)
{
    if (settings.baud <= 0)
        return 1000;
    const long bits = 1 + settings.dataBits + (settings.parity == 'N' ? 0 : 1) + settings.stopBits;
    const long lineMs =
        (static_cast<long>(length) * bits * 1000 + settings.baud - 1) / settings.baud;
    return static_cast<int>(std::max(1000L, 2 * lineMs));
}

// Works bit by bit with the lowest bit first, starting from 0. The cast to an unsigned byte keeps
// a character above 127 from being sign-extended into the upper half of the remainder.
std::uint16_t KvqbusCrc(std::string_view text)
{
    std::uint16_t crc = 0;
    for (char c : text) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x0842) : crc >> 1;
    }
    return crc;
}

// The 39 values of one telegram with its stream value, status byte and state text.
struct CKvqbusPort::Values {
    // Starts at zero, so a field that a builder does not set goes out as 00000000.
    std::array<float, VALUE_COUNT> fields{};
    int status = 0;
    std::string stateText;
};

CKvqbusPort::CKvqbusPort(int startDelayMs, int intervalMs)
    : m_startDelayMs(startDelayMs)
    , m_intervalMs(intervalMs)
{
}

// The thread runs on this object, so it must be joined before the members go.
CKvqbusPort::~CKvqbusPort()
{
    Close();
}

void CKvqbusPort::Register(int port, const char* name)
{
    m_channel = LogChannel(name);
    m_port = port;
    m_stateText.clear();
    m_counter = 0;
}

void CKvqbusPort::InitCanPort(int port, const char* name)
{
    Register(port, name);
    // Has to be set before Update, since Open picks the transport by it.
    m_overCan = true;
    ApplyPortSettings(port);
    Update();
}

void CKvqbusPort::InitComPort(int port, const std::string& device, const char* name,
                              std::unique_ptr<KvqbusLine> line)
{
    Register(port, name);
    m_overCan = false;
    m_device = device;
    m_line = std::move(line);
    ApplyPortSettings(port);
    Update();
}

// The mode number that selects this protocol differs from port to port; ports other than 2, 3 and
// 5 (counted from 0) never run it.
bool CKvqbusPort::ShouldRun() const
{
    switch (m_port) {
    case 2:
        return GetU16(VarFamily::ComMode[2]) == 4;
    case 3:
        return GetU16(VarFamily::ComMode[3]) == 2;
    case 5:
        return GetU16(VarFamily::ComMode[5]) == 3;
    default:
        return false;
    }
}

// The existence of m_thread stands for "running". A failed Open is followed by Close to release
// what it had already acquired, so a later Update can try again.
void CKvqbusPort::Update()
{
    const bool run = ShouldRun();
    if (run && !m_thread) {
        if (!Open())
            Close();
    } else if (!run && m_thread) {
        Close();
    }
}

bool CKvqbusPort::Open()
{
    // Created before the transport is opened because the CAN channel is given its address. It
    // resets itself when a wait takes the signal, which is why the thread also looks at m_stop.
    m_stopEvent = std::make_unique<Event>(Event::Reset::Auto);
    if (m_overCan) {
        if (!CanChannelOpen(m_port, m_stopEvent.get(), CanChannelMode::TransmitOnly)) {
            LogPrintf(m_channel, GetLangText(TEXT_CANNOT_OPEN), m_port + 1);
            return false;
        }
        LogPrintf(m_channel, GetLangText(TEXT_OPENED), m_port + 1);
    } else {
        if (!m_line || !m_line->Open(m_device)) {
            LogPrintf(m_channel, GetLangText(TEXT_CANNOT_OPEN), m_port + 1);
            if (m_line)
                LogPrintf(m_channel, "%s", m_line->LastError().c_str());
            return false;
        }
        LogPrintf(m_channel, GetLangText(TEXT_OPENED), m_port + 1);
        ConfigurePort();
    }
    // Clears what the last Close left set; otherwise a new thread would end at once.
    m_stop = false;
    m_stopWrite.Reset();
    auto thread = std::make_unique<WorkerThread>();
    char name[32];
    std::snprintf(name, sizeof name, "KvqbusCOM%d", m_port + 1);
    if (!thread->Start([this] { ThreadProc(); }, name))
        return false;
    // Stored only after a successful start, so a failed one does not look like a running port to
    // Update.
    m_thread = std::move(thread);
    LogPrintf(m_channel, GetLangText(TEXT_THREAD_STARTED), m_port + 1);
    return true;
}

void CKvqbusPort::Close()
{
    // Also goes on when there is an event or an open line but no thread, the state that a failed
    // Open leaves.
    if (!m_thread && !m_stopEvent && !(m_line && m_line->IsOpen()))
        return;
    LogPrintf(m_channel, GetLangText(TEXT_THREAD_STOPPED), m_port + 1);
    // The flag comes before the signals, so a woken thread finds it set. The event ends the pause
    // between telegrams, and m_stopWrite is for a write still in progress. Line and event are
    // released only after the join, because the thread uses both.
    m_stop = true;
    if (m_thread) {
        m_stopEvent->Set();
        m_stopWrite.Set();
        m_thread->Join();
        m_thread.reset();
    }
    if (m_line && m_line->IsOpen())
        m_line->Close();
    m_stopEvent.reset();
}

// Settings that cannot be decoded or applied leave the previous write limit in force.
void CKvqbusPort::ConfigurePort()
{
    if (m_overCan || !m_line || !m_line->IsOpen() || m_port < 0)
        return;
    KvqbusLineSettings settings;
    if (!KvqbusLineSettingsOf(GetU16(VarFamily::ComBaudrate[m_port]),
                              GetU16(VarFamily::ComBits[m_port]), settings))
        return;
    // A telegram being written finishes first: the line is never reset under a running write.
    std::lock_guard lock(m_lineLock);
    if (!m_line->Configure(settings)) {
        LogPrintf(m_channel, "%s", m_line->LastError().c_str());
        return;
    }
    // Set under the lock, as the thread reads the limit while holding it.
    m_writeLimitMs = KvqbusWriteLimitMs(TELEGRAM_LENGTH, settings);
}

void CKvqbusPort::ThreadProc()
{
    if (SleepOrStop(m_startDelayMs, *m_stopEvent) || m_stop)
        return;
    if (m_overCan)
        CanChannelFlush(m_port);
    // The interval starts after the write has finished, so the period from telegram to telegram is
    // the interval plus the time for building and sending.
    while (!m_stop) {
        const std::size_t length = BuildCurrentTelegram();
        if (length > 0) {
            auto bytes = std::span<const std::uint8_t>(
                reinterpret_cast<const std::uint8_t*>(m_buffer.data()), length);
            // A lost telegram is not retried: the next one follows after the interval.
            if (m_overCan) {
                (void)CanChannelWrite(m_port, bytes);
            } else {
                // Released before the pause, so ConfigurePort can get in between two telegrams.
                std::lock_guard lock(m_lineLock);
                (void)m_line->Write(bytes, m_writeLimitMs, m_stopWrite);
            }
        }
        if (m_stop || m_stopEvent->Wait(m_intervalMs))
            break;
    }
}

std::size_t CKvqbusPort::BuildCurrentTelegram()
{
    if (GetU16(Var::KVQBusTestModus) == 1) {
        // Other test modes share this code, so it is left for them to clear.
        SetStatus(Status::TestMode, true, -1);
        return BuildTestTelegram();
    }
    return BuildTelegram();
}

// Text beyond the end of the buffer is cut off without notice. m_length therefore never exceeds
// the buffer size, and the subtraction cannot wrap.
void CKvqbusPort::Append(std::string_view text)
{
    const std::size_t n = std::min(text.size(), m_buffer.size() - m_length);
    std::copy_n(text.data(), n, m_buffer.data() + m_length);
    m_length += n;
}

// Sends the bit pattern of the float, highest digit first: 1.0 becomes "3F800000" and 50.0 becomes
// "42480000".
void CKvqbusPort::AppendHexWord(float value)
{
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08X", std::bit_cast<std::uint32_t>(value));
    Append(std::string_view(digits, 8));
}

std::size_t CKvqbusPort::BuildTelegram()
{
    // Declared first so that it covers all the reads below and the call of Finish.
    CDataLock lock;
    Values v;
    auto conc = [](int k) { return GetF32(VarFamily::Concentration_ALL[k]); };
    // Methane to n-pentane are components 1 and 3 to 9.
    static constexpr int FIRST_EIGHT[8] = {1, 3, 4, 5, 6, 7, 8, 9};
    for (int k = 0; k < 8; ++k)
        v.fields[k] = conc(FIRST_EIGHT[k]);
    // C6+: n-hexane to n-nonane when they were measured, else the lumped C6+ component.
    const float heavy = conc(11) + conc(12) + conc(13) + conc(14);
    // With 0.05 + 0.02 + 0 + 0 the sum 0.07 is sent; with four zeros component 10 takes its place.
    v.fields[8] = heavy >= 0.0001f ? heavy : conc(10);
    v.fields[9] = GetF32(Var::Mz_ALL);
    for (int k = 0; k < 4; ++k)
        v.fields[10 + k] = conc(15 + k); // oxygen, helium, hydrogen, argon
    v.fields[14] = conc(0);              // nitrogen
    v.fields[15] = conc(2);              // carbon dioxide
    for (int k = 0; k < 4; ++k)
        v.fields[16 + k] = conc(11 + k); // n-hexane to n-nonane
    // Fields 21 to 31 (n-decane to reserve 5) are not measured and stay 0.
    v.fields[31] = 1.0f * 1000.0f;
    v.fields[32] = GetF32(Var::Ho_ALL);
    v.fields[33] = GetF32(Var::Hu_ALL);
    v.fields[34] = GetF32(Var::DV_ALL);
    v.fields[35] = GetF32(Var::Rhon_ALL);
    v.fields[36] = GetF32(Var::Wo_ALL);
    v.fields[37] = GetF32(Var::Zn_ALL);
    const int stream = GetU16(Var::StreamNo_ALL);
    // Streams are sent counted from 1, so stream 0 goes out as 1.0; 50 goes out instead while
    // FirstAnalysis is not 1.
    v.fields[38] = GetU16(Var::FirstAnalysis) == 1 ? static_cast<float>(stream + 1) : 50.0f;
    StreamState(stream, v.stateText, v.status);
    // Must follow StreamState, whose result it replaces, and precede the error mark, which is
    // added to whichever state won.
    if (GetU16(Var::GCWorkingStatus) == 1) {
        v.stateText = "Rev.";
        v.status = 1;
    }
    if (GetU16(Var::ErrorStatus) == 1) {
        v.stateText += "+Err";
        // The base values are 1, 2 and 4, so adding 8 sets a separate bit: calibration with an
        // error gives 2 + 8 = 10, sent as "0A".
        v.status += 8;
    }
    return Finish(v);
}

std::size_t CKvqbusPort::BuildTestTelegram()
{
    CDataLock lock;
    Values v;
    // The position in this table is the field index in the telegram, so the order must match the
    // indexes BuildTelegram fills.
    static constexpr VarF32Id FIELDS[38] = {
        Var::KVQBusTestMethan,       Var::KVQBusTestEthan,       Var::KVQBusTestPropan,
        Var::KVQBusTestIsoButan,     Var::KVQBusTestNButan,      Var::KVQBusTestNeoPentan,
        Var::KVQBusTestIsoPentan,    Var::KVQBusTestNPentan,     Var::KVQBusTestC6p,
        Var::KVQBusTestMethanzahl,   Var::KVQBusTestSauerstoff,  Var::KVQBusTestHelium,
        Var::KVQBusTestWasserstoff,  Var::KVQBusTestArgon,       Var::KVQBusTestStickstoff,
        Var::KVQBusTestKohlendioxid, Var::KVQBusTestNHexan,      Var::KVQBusTestNHeptan,
        Var::KVQBusTestNOktan,       Var::KVQBusTestNNonan,      Var::KVQBusTestNDekan,
        Var::KVQBusTestH2S,          Var::KVQBusTestWasserdampf, Var::KVQBusTestKohlenmonox,
        Var::KVQBusTestEthen,        Var::KVQBusTestPropen,      Var::KVQBusTestReserve1,
        Var::KVQBusTestReserve2,     Var::KVQBusTestReserve3,    Var::KVQBusTestReserve4,
        Var::KVQBusTestReserve5,     Var::KVQBusTestVersion,     Var::KVQBusTestHo,
        Var::KVQBusTestHu,           Var::KVQBusTestDv,          Var::KVQBusTestRhon,
        Var::KVQBusTestWo,           Var::KVQBusTestZn};
    for (std::size_t k = 0; k < 38; ++k)
        v.fields[k] = GetF32(FIELDS[k]);
    v.fields[31] *= 1000.0f;
    const int stream = GetU16(Var::KVQBusTestStreamNr);
    // Unlike the live telegram, the stream number is always sent here, without the substitute 50.
    v.fields[38] = static_cast<float>(stream + 1);
    StreamState(stream, v.stateText, v.status);
    if (GetU16(Var::KVQBusTestStatus) == 1) {
        v.stateText += "+Err";
        v.status += 8;
    }
    return Finish(v);
}

// Writes head, 39 values, status and checksum in that order: 15 + 312 + 8 + 6 = 341 characters
// including the line end. Both builders end here, so a change of layout applies to live and test
// telegrams alike.
std::size_t CKvqbusPort::Finish(const Values& v)
{
    m_length = 0;
    Append(HEAD);
    for (float value : v.fields)
        AppendHexWord(value);
    m_stateText = v.stateText;
    if (m_port >= 0 && m_port < 7) {
        char line[64];
        // Gives for example "KB: Ana. S:01 3". The last number runs from 0 to 9 and shows that
        // telegrams are being built; it is not part of the telegram.
        std::snprintf(line, sizeof line, "KB: %s S:%02d %hd", m_stateText.c_str(),
                      static_cast<int>(v.fields[38]), static_cast<short>(m_counter));
        SetText(VarFamily::ComStatus[m_port], line);
    }
    m_counter = static_cast<std::uint16_t>((m_counter + 1) % 10);
    char tail[16];
    std::snprintf(tail, sizeof tail, "%02X000000", v.status & 0xFF);
    Append(tail);
    // The checksum covers everything after the colon up to the status digits. It is computed
    // before Append runs, so it does not include itself.
    std::snprintf(tail, sizeof tail, "%04X\r\n",
                  KvqbusCrc(std::string_view(m_buffer.data() + 1, m_length - 1)));
    Append(tail);
    return m_length;
}

namespace {

// Adapts SerialPort to the KvqbusLine interface that the port class works with.
class SerialKvqbusLine final : public KvqbusLine {
public:
    bool Open(const std::string& device) override { return m_port.Open(device); }
    void Close() override { m_port.Close(); }
    bool IsOpen() const override { return m_port.IsOpen(); }
    bool Configure(const KvqbusLineSettings& s) override
    {
        static constexpr SerialParity PARITY[3] = {SerialParity::None, SerialParity::Even,
                                                   SerialParity::Odd};
        // Letters other than 'E' and 'O' count as no parity.
        const int parity = s.parity == 'E' ? 1 : s.parity == 'O' ? 2 : 0;
        // The purge runs only once the settings were accepted, and its failure counts as a failed
        // configuration.
        return m_port.Configure({s.baud, s.dataBits, PARITY[parity], s.stopBits}) && m_port.Purge();
    }
    bool Write(std::span<const std::uint8_t> bytes, int timeoutMs, const WakeFd& stop) override
    {
        return m_port.Write(bytes, timeoutMs, &stop);
    }
    std::string LastError() const override { return m_port.LastError(); }

private:
    SerialPort m_port;
};

} // namespace

// The caller owns the result and can hand it to InitComPort, which takes it over.
std::unique_ptr<KvqbusLine> KvqbusSerialLine()
{
    return std::make_unique<SerialKvqbusLine>();
}
