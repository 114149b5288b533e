#include "fieldio/modbus/CModbusMaster.h"

#include "core/SystemHelpers.h"
#include "core/log/DiagnosticLog.h"
#include "core/text/LangText.h"
#include "core/vars/IpAddressValidator.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>

namespace {

constexpr std::uint32_t TEXT_CONNECTED = 862;
constexpr std::uint32_t TEXT_NOT_ASCII = 863;
constexpr std::uint32_t TEXT_CREATE_SOCKET = 865;
constexpr std::uint32_t TEXT_CONNECT_ERROR = 894;
constexpr std::uint32_t TEXT_CONNECT_TIMEOUT = 895;
constexpr std::uint32_t TEXT_SEND_ERROR = 904;
constexpr std::uint32_t TEXT_INVALID_ADDRESS = 940;
constexpr std::uint32_t TEXT_MODBUS_OK = 957;
constexpr std::uint32_t TEXT_NO_VALID_PORT = 978;
constexpr std::uint32_t TEXT_DATA_CLOSED = 1030;
constexpr std::uint32_t TEXT_DATA_TOO_FEW = 1031;
constexpr std::uint32_t TEXT_DATA_ERROR = 1033;
constexpr std::uint32_t TEXT_HEADER_CLOSED = 1034;
constexpr std::uint32_t TEXT_HEADER_TOO_FEW = 1035;
constexpr std::uint32_t TEXT_HEADER_OVERFLOW = 1036;
constexpr std::uint32_t TEXT_HEADER_ERROR = 1037;
constexpr std::uint32_t TEXT_SEND_TOO_FEW = 1054;

// The program's one master logs here until Start names the channel.
constexpr const char* DEFAULT_CHANNEL = "ModbusMaster(CP)";
// A not-connected pass reports the missing link every this many passes.
constexpr int NOT_CONNECTED_REPORT_PASSES = 10;
constexpr std::uint32_t MAX_PORT = 65535;

std::string SocketErrorText(int err)
{
    return WinsockErrorText(WinsockErrorFromErrno(err));
}

// A language text filled printf-style; its formats are the program's own.
std::string LangLine(std::uint32_t text, ...)
{
    char line[256];
    va_list args;
    va_start(args, text);
    std::vsnprintf(line, sizeof line, GetLangText(text), args);
    va_end(args);
    return line;
}

bool IsAscii(const std::string& text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The address a text stands for: read as the address settings read it (four decimal numbers,
// so "127.0.0.010" is 127.0.0.10, never octal), else as a host name.
bool DialledAddress(const std::string& text, std::uint32_t& addressNetworkOrder)
{
    if (const auto bytes = ParseIPv4Text(text)) {
        std::memcpy(&addressNetworkOrder, bytes->data(), sizeof addressNetworkOrder);
        return true;
    }
    return TcpSocket::ResolveIPv4(text, addressNetworkOrder);
}

} // namespace

CModbusMaster::CModbusMaster(const ModbusMasterTimings& timings)
    : m_timings(timings)
    , m_channel(LogChannel(DEFAULT_CHANNEL))
{
}

CModbusMaster::~CModbusMaster()
{
    Stop();
}

bool CModbusMaster::Start(const char* channelName, const char* deviceName)
{
    if (m_thread)
        return false;
    m_channel = LogChannel(channelName);
    m_deviceName = deviceName ? deviceName : "";
    m_wake.Reset();
    {
        std::scoped_lock lock(m_queueLock);
        m_run = true;
    }
    m_thread = StartWorkerThread([this] { ThreadProc(); }, THREAD_PRIORITY_NORMAL);
    if (!m_thread) {
        m_run = false;
        return false;
    }
    return true;
}

void CModbusMaster::Stop()
{
    {
        // Under the queue lock: a write queued from now on completes at once.
        std::scoped_lock lock(m_queueLock);
        m_run = false;
    }
    m_wake.Set();
    if (m_thread) {
        m_thread->Join();
        m_thread.reset();
    }
    FailAllQueued();
}

void CModbusMaster::SetTcpAddress(const std::string& address, std::uint32_t port)
{
    {
        std::scoped_lock lock(m_addressLock);
        m_address = address;
        m_port = port;
        m_tcpSelected = true;
    }
    m_reconnect = true;
}

void CModbusMaster::SetUnitId(std::uint32_t unit)
{
    m_unit = static_cast<std::uint8_t>(unit & 0xFF);
}

void CModbusMaster::QueueWriteRegisters(int start, int count, CModbusTransaction* transaction)
{
    Queue(ModbusRequest::Kind::WriteRegisters, start, count, transaction);
}

void CModbusMaster::QueueWriteCoil(int start, int count, CModbusTransaction* transaction)
{
    Queue(ModbusRequest::Kind::WriteCoil, start, count, transaction);
}

void CModbusMaster::Queue(ModbusRequest::Kind kind, int start, int count,
                          CModbusTransaction* transaction)
{
    if (!transaction)
        return;
    transaction->AddRef();
    ModbusRequest request{kind, start, count, transaction};
    // data holds at most 100 words; no thread would ever run a write queued now.
    bool accepted = count >= 1 && count <= MODBUS_MAX_WORDS;
    if (accepted) {
        std::scoped_lock lock(m_queueLock);
        accepted = m_run;
        if (accepted)
            m_queue.push_back(request);
    }
    if (!accepted)
        Complete(request, 1);
}

void CModbusMaster::Complete(ModbusRequest& request, std::uint32_t result)
{
    request.transaction->result = result;
    if (request.transaction->event)
        request.transaction->event->Set();
    request.transaction->Release();
    request.transaction = nullptr;
}

void CModbusMaster::FailAllQueued()
{
    for (;;) {
        ModbusRequest request;
        {
            std::scoped_lock lock(m_queueLock);
            if (m_queue.empty())
                return;
            request = m_queue.front();
            m_queue.pop_front();
        }
        Complete(request, 1);
    }
}

void CModbusMaster::ThreadProc()
{
    SetCurrentThreadName("ModbusMaster" + m_deviceName);
    try {
        m_bCommError = 1;
        bool errorInCycle = false;
        bool readInCycle = false;
        ModbusPollRange range;
        while (m_run)
            Pass(errorInCycle, readInCycle, range);
    } catch (const std::exception& e) {
        LogPrintf(m_channel, "Modbus master thread ended: %s", e.what());
    }
    m_socket.Close();
    m_connected = false;
}

void CModbusMaster::Pass(bool& errorInCycle, bool& readInCycle, ModbusPollRange& range)
{
    bool tcpSelected;
    {
        std::scoped_lock lock(m_addressLock);
        tcpSelected = m_tcpSelected;
    }
    if (m_reconnect && tcpSelected) {
        if (!PaceConnect())
            return;
        (void)Connect();
    }
    if (!m_connected) {
        FailAllQueued();
        m_bCommError = 1;
        if (m_notConnectedPasses++ == NOT_CONNECTED_REPORT_PASSES) {
            // Each second while the analyser refuses the link: counted as its other lines.
            if (tcpSelected)
                LogByPeer(TEXT_NO_VALID_PORT, GetLangText(TEXT_NO_VALID_PORT));
            m_notConnectedPasses = 0;
        }
        Pause(m_timings.idleSleepMs);
        return;
    }
    if (!ExecuteQueued())
        errorInCycle = true;
    if (!m_connected) {
        // The write broke the link: nothing more goes over it before a new connection.
        errorInCycle = true;
        return;
    }
    NextPollRange(range);
    if (range.count == 0) {
        // No pause between cycles that read something; an idle link is not polled flat out.
        if (!readInCycle)
            Pause(m_timings.idleSleepMs);
        if (m_bCommError == 1 && !errorInCycle)
            LinkGood();
        m_bCommError = errorInCycle ? 1 : 0;
        errorInCycle = false;
        readInCycle = false;
        return;
    }
    readInCycle = true;
    if (PollRead(range))
        StorePollReply(range);
    else
        errorInCycle = true;
    PauseAfterReply();
}

bool CModbusMaster::PaceConnect()
{
    if (m_connectAttempted) {
        auto since = std::chrono::steady_clock::now() - m_lastConnectAttempt;
        auto left = std::chrono::milliseconds(m_timings.idleSleepMs) -
                    std::chrono::duration_cast<std::chrono::milliseconds>(since);
        if (left.count() > 0)
            Pause(static_cast<int>(left.count()));
    }
    return m_run;
}

bool CModbusMaster::Connect()
{
    m_socket.Close();
    m_connected = false;
    m_connectAttempted = true;
    m_lastConnectAttempt = std::chrono::steady_clock::now();
    // Cleared before the address is read: an address set during the attempt asks again.
    m_reconnect = false;
    std::string address;
    std::uint32_t port;
    {
        std::scoped_lock lock(m_addressLock);
        address = m_address;
        port = m_port;
    }
    auto failed = [this] {
        m_socket.Close();
        m_reconnect = true;
        // The next connection is news, whatever the one before it did.
        m_reportedPeer.clear();
        return false;
    };
    if (!m_socket.Create()) {
        LogFault(TEXT_CREATE_SOCKET, SocketErrorText(m_socket.LastErrorCode()));
        return failed();
    }
    if (address.empty()) {
        LogFault(TEXT_INVALID_ADDRESS, address);
        return failed();
    }
    if (!IsAscii(address)) {
        LogFault(TEXT_NOT_ASCII, address);
        return failed();
    }
    std::uint32_t ip = 0;
    if (!DialledAddress(address, ip)) {
        LogFault(TEXT_INVALID_ADDRESS, address);
        return failed();
    }
    if (port == 0 || port > MAX_PORT) {
        LogFault(TEXT_CONNECT_ERROR, WinsockErrorText(WinsockErrorFromErrno(EINVAL)));
        return failed();
    }
    switch (m_socket.Connect(ip, static_cast<std::uint16_t>(port), m_wake,
                             m_timings.connectTimeoutMs)) {
    case TcpSocket::Result::Ok:
        break;
    case TcpSocket::Result::Woken:
        return failed(); // stopping
    case TcpSocket::Result::Timeout:
        LogFault(TEXT_CONNECT_TIMEOUT);
        return failed();
    default:
        LogFault(TEXT_CONNECT_ERROR, SocketErrorText(m_socket.LastErrorCode()));
        return failed();
    }
    LogConnected(address, port);
    m_connected = true;
    return true;
}

void CModbusMaster::LinkFailed()
{
    // Whatever is left of a broken exchange must never be read as the next reply.
    m_socket.Close();
    m_connected = false;
    m_reconnect = true;
}

bool CModbusMaster::ExecuteQueued()
{
    ModbusRequest request;
    {
        std::scoped_lock lock(m_queueLock);
        if (m_queue.empty())
            return true;
        request = m_queue.front();
        m_queue.pop_front();
    }
    auto& data = request.transaction->data;
    std::span<const std::uint16_t> words(data.data(), static_cast<std::size_t>(request.count));
    const bool coil = request.kind == ModbusRequest::Kind::WriteCoil;
    const std::uint8_t unit = m_unit;
    auto body = coil ? ModbusWriteCoilBody(unit, request.start, words)
                     : ModbusWriteRegistersBody(unit, request.start, words);
    if (!Send(body)) {
        Complete(request, 1);
        Pause(m_timings.sendFailPauseMs);
        return false;
    }
    bool ok = Receive();
    if (ok) {
        std::span<const std::uint8_t> reply(m_reply.data(), m_replyLength);
        ModbusReplyFault fault;
        std::uint16_t echoed = 0;
        ok = coil
                 ? ModbusParseWriteCoilReply(reply, unit, request.start, echoed, fault)
                 : ModbusParseWriteRegistersReply(reply, unit, request.start, request.count, fault);
        if (ok && coil)
            data[0] = echoed;
        if (!ok)
            LogFault(fault);
    }
    Complete(request, ok ? 0 : 1);
    PauseAfterReply();
    return ok;
}

bool CModbusMaster::PollRead(ModbusPollRange& range)
{
    const std::uint8_t unit = m_unit;
    if (!Send(ModbusReadBody(unit, range.start, range.count))) {
        Pause(m_timings.sendFailPauseMs);
        return false;
    }
    if (!Receive())
        return false;
    ModbusReplyFault fault;
    if (!ModbusParseReadReply(std::span<const std::uint8_t>(m_reply.data(), m_replyLength), unit,
                              range.start, range.count, range.words, fault)) {
        LogFault(fault);
        return false;
    }
    return true;
}

bool CModbusMaster::Send(std::span<const std::uint8_t> body)
{
    auto frame = ModbusFrame(body);
    long sent = m_socket.Send(frame.data(), frame.size(), m_timings.receiveTimeoutMs);
    if (sent < 0) {
        LogFault(TEXT_SEND_ERROR, SocketErrorText(m_socket.LastErrorCode()));
        LinkFailed();
        return false;
    }
    if (static_cast<std::size_t>(sent) < frame.size()) {
        LogFault(TEXT_SEND_TOO_FEW);
        LinkFailed();
        return false;
    }
    return true;
}

bool CModbusMaster::Receive()
{
    m_replyLength = 0;
    std::size_t length = 0;
    if (!ReceiveHeader(length) || !ReceiveBody(length))
        return false;
    m_replyLength = length;
    m_replyPauseDue = true;
    return true;
}

void CModbusMaster::PauseAfterReply()
{
    // The pause follows the reply's delivery: the waiting writer or poll has its answer while
    // the link rests.
    if (!m_replyPauseDue)
        return;
    m_replyPauseDue = false;
    Pause(m_timings.replyPauseMs);
}

TcpSocket::Result CModbusMaster::ReceiveAll(std::size_t offset, std::size_t size, std::size_t& got)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(m_timings.receiveTimeoutMs);
    got = 0;
    while (got < size) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        std::size_t n = 0;
        auto r = m_socket.Receive(m_reply.data() + offset + got, size - got, n, m_wake,
                                  static_cast<int>(std::max<long long>(left.count(), 0)));
        if (r != TcpSocket::Result::Ok)
            return r;
        got += n;
    }
    return TcpSocket::Result::Ok;
}

bool CModbusMaster::ReceiveHeader(std::size_t& length)
{
    std::size_t got = 0;
    auto r = ReceiveAll(0, MODBUS_HEADER_SIZE, got);
    if (r != TcpSocket::Result::Ok) {
        ReceiveFailed(r, got, {TEXT_HEADER_TOO_FEW, TEXT_HEADER_CLOSED, TEXT_HEADER_ERROR});
        return false;
    }
    const auto announced = ModbusHeaderBodyLength(
        std::span<const std::uint8_t, MODBUS_HEADER_SIZE>(m_reply.data(), MODBUS_HEADER_SIZE));
    if (!announced) {
        LogFault(TEXT_HEADER_OVERFLOW);
        LinkFailed();
        return false;
    }
    length = *announced;
    return true;
}

bool CModbusMaster::ReceiveBody(std::size_t length)
{
    std::size_t got = 0;
    auto r = ReceiveAll(0, length, got);
    if (r == TcpSocket::Result::Ok)
        return true;
    // A body cut short leaves the stream in mid-frame: the connection goes with it.
    ReceiveFailed(r, got, {TEXT_DATA_TOO_FEW, TEXT_DATA_CLOSED, TEXT_DATA_ERROR});
    return false;
}

void CModbusMaster::ReceiveFailed(TcpSocket::Result result, std::size_t got,
                                  const ReceiveTexts& texts)
{
    // A wake means the master is stopping: nothing to report.
    if (result == TcpSocket::Result::Woken) {
    } else if (got > 0) {
        LogFault(texts.tooFew);
    } else if (result == TcpSocket::Result::Closed) {
        LogFault(texts.closed);
    } else {
        LogFault(texts.error, SocketErrorText(m_socket.LastErrorCode()));
    }
    LinkFailed();
}

void CModbusMaster::LogFault(std::uint32_t text)
{
    if (FaultChanged(std::to_string(text)))
        LogByPeer(text, GetLangText(text));
}

void CModbusMaster::LogFault(std::uint32_t text, const std::string& detail)
{
    if (FaultChanged(std::to_string(text) + ' ' + detail))
        LogByPeer(text, LangLine(text, detail.c_str()));
}

void CModbusMaster::LogFault(const ModbusReplyFault& fault)
{
    if (fault.text == 0)
        return;
    std::string key = std::to_string(fault.text);
    for (int arg : fault.args)
        key += ' ' + std::to_string(arg);
    if (FaultChanged(std::move(key)))
        LogByPeer(fault.text, LangLine(fault.text, fault.args[0], fault.args[1], fault.args[2]));
}

void CModbusMaster::LogByPeer(std::uint32_t text, const std::string& line)
{
    if (text == TEXT_INVALID_ADDRESS || text == TEXT_NOT_ASCII || text == TEXT_CREATE_SOCKET)
        LogText(m_channel, line);
    else
        m_peerLines.Add(m_channel, std::to_string(text), line);
}

bool CModbusMaster::FaultChanged(std::string key)
{
    if (key == m_lastFault)
        return false;
    m_lastFault = std::move(key);
    return true;
}

void CModbusMaster::LogConnected(const std::string& address, std::uint32_t port)
{
    std::string peer = address + ' ' + std::to_string(port);
    // A fault reported since the last connection to this peer: the reconnects it causes say
    // nothing new until the link is good again or fails another way.
    if (peer == m_reportedPeer && !m_lastFault.empty())
        return;
    // A kind per address the settings give, so that a new address is told at once.
    m_peerLines.Add(m_channel, "connected " + peer,
                    LangLine(TEXT_CONNECTED, address.c_str(), static_cast<int>(port)));
    m_reportedPeer = std::move(peer);
}

void CModbusMaster::LinkGood()
{
    LogByPeer(TEXT_MODBUS_OK, GetLangText(TEXT_MODBUS_OK));
    m_lastFault.clear();
}

void CModbusMaster::Pause(int ms)
{
    if (ms > 0)
        (void)m_wake.Wait(ms);
}

ModbusRegisterBlock* CModbusMaster::FindOrAddBlock(int start)
{
    auto it = m_blocks.begin();
    for (; it != m_blocks.end(); ++it) {
        if (it->start == start)
            return &*it;
        if (it->start > start)
            break;
    }
    auto added = m_blocks.emplace(it);
    added->start = start;
    return &*added;
}

ModbusRegisterBlock* CModbusMaster::FindBlock(int start)
{
    for (auto& b : m_blocks)
        if (b.start == start)
            return &b;
    return nullptr;
}

void CModbusMaster::RemoveBlock(ModbusRegisterBlock* block)
{
    m_blocks.remove_if([block](const ModbusRegisterBlock& b) { return &b == block; });
}

void CModbusMaster::LogOverlaps(const ModbusRegisterBlock& block)
{
    // The merge expects a block that starts later to end later; overlapping blocks may be read
    // in part or not at all.
    for (const auto& other : m_blocks) {
        if (&other == &block || other.count == 0)
            continue;
        bool overlap =
            other.start < block.start + block.count && block.start < other.start + other.count;
        if (overlap)
            LogPrintf(m_channel,
                      "register block %d (%d registers) overlaps block %d (%d registers)",
                      block.start, block.count, other.start, other.count);
    }
}

void CModbusMaster::NextPollRange(ModbusPollRange& range)
{
    std::scoped_lock lock(m_blockLock);
    int searchStart = range.start + range.count;
    if (range.count == 0) {
        searchStart = 0;
        range.start = 0;
    }
    int count = 0;
    for (const auto& b : m_blocks) {
        if (b.start < searchStart || b.count <= 0 || b.count > MODBUS_MAX_WORDS)
            continue;
        if (count == 0) {
            range.start = b.start;
        } else {
            if (range.start + count < b.start)
                break; // a gap
            // The function follows the range's start: holding and input registers never mix.
            if (range.start < MODBUS_INPUT_REGISTER_BASE && b.start >= MODBUS_INPUT_REGISTER_BASE)
                break;
            if (b.start - range.start + b.count > MODBUS_MAX_WORDS)
                break;
        }
        count = std::max(count, b.start - range.start + b.count);
    }
    range.count = count;
}

void CModbusMaster::StorePollReply(const ModbusPollRange& range)
{
    std::scoped_lock lock(m_blockLock);
    for (auto& b : m_blocks) {
        int offset = b.start - range.start;
        if (offset < 0 || offset >= range.count)
            continue;
        if (offset + b.count > range.count)
            continue; // an overlapping block the read did not cover whole
        std::copy_n(range.words.begin() + offset, b.count, b.words.begin());
        b.valid = 1;
    }
}
