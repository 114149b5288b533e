#include "fieldio/modbus/CModbusSlaveTcp.h"

#include "core/log/DiagnosticLog.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/Clock.h"
#include "platform/DeviceProfile.h"
#include "platform/net/TcpServer.h"

#include <algorithm>

namespace {

constexpr std::size_t HEADER = 6;
constexpr std::size_t MAX_BODY = 1000;
// The kernel's share of a client's waiting replies (it doubles this for its bookkeeping): enough
// for a hundred replies of the largest kind, and it keeps the bound on the queue the bound on
// what a client that does not read can hold.
constexpr int SEND_BUFFER = 16 * 1024;
// What the queue of a client keeps before its front is moved down: a client that takes its
// replies as they come leaves it empty.
constexpr std::size_t COMPACT_AT = 16 * 1024;

} // namespace

CModbusSlaveTcp::CModbusSlaveTcp(int tcpPort, const std::string& instanceName)
    : m_port(tcpPort)
    , m_log(LogChannel(instanceName.empty() ? "Modbus (TCP/IP)" : instanceName.c_str()))
{
    SetFramingMode(ModbusFramingMode::Tcp);
    SetTrySource(TrySource{LogChannelName(m_log), ""});
}

CModbusSlaveTcp::~CModbusSlaveTcp()
{
    Stop();
}

bool CModbusSlaveTcp::Start()
{
    Stop();
    const int choice = GetU16(Var::InterfaceModbusTcpIp);
    if (choice == 0)
        return false;
    if (!m_stop.Valid()) {
        LogPrintf(m_log, "start: %s", m_stop.LastError().c_str());
        return false;
    }
    ApplySettings();
    const int port =
        static_cast<int>(DeviceProfile::Instance().GetInt("ports", "modbus_tcp", m_port));
    m_stop.Reset();
    return m_thread.Start([this, address = DeviceProfile::Instance().AdapterHostAddress(choice),
                           port] { ThreadProc(address, port); },
                          "ModbusSlaveTCPIP");
}

void CModbusSlaveTcp::Stop()
{
    if (!m_thread.Running())
        return;
    m_stop.Set();
    m_thread.Join();
    m_stop.Reset();
}

void CModbusSlaveTcp::ApplySettings()
{
    m_settings.Load(*ModbusSettingVarsOf(MODBUS_TCP_PORT));
}

void CModbusSlaveTcp::ThreadProc(std::string address, int port)
{
    UniqueFd listener = ListenOrRetry(address, port);
    if (!listener)
        return;
    m_boundPort = TcpLocalPort(listener.Get());
    m_listening = true;
    std::vector<PollSocket> sockets;
    std::vector<bool> gone;
    for (;;) {
        sockets.assign(1, PollSocket{listener.Get()});
        for (const auto& c : m_clients)
            sockets.push_back(PollSocket{c.fd.Get(), c.stream.sent < c.stream.out.size()});
        PollSetResult result = PollSockets(sockets, m_stop, -1);
        if (result == PollSetResult::Woken || result == PollSetResult::Error)
            break;
        if (result != PollSetResult::Ready)
            continue;
        // Clients first, in list order, then the listener: a client accepted now is polled next.
        std::size_t before = m_clients.size();
        gone.assign(before, false);
        for (std::size_t i = 0; i < before; ++i) {
            const PollSocket& s = sockets[i + 1];
            if (s.writable)
                gone[i] = !Flush(m_clients[i]);
            if (s.readable && !gone[i])
                gone[i] = !ReadClient(m_clients[i]);
        }
        for (std::size_t i = before; i-- > 0;)
            if (gone[i])
                m_clients.erase(m_clients.begin() + static_cast<std::ptrdiff_t>(i));
        if (sockets[0].readable)
            Accept(listener.Get());
    }
    m_clients.clear();
    m_listening = false;
    m_boundPort = 0;
}

UniqueFd CModbusSlaveTcp::ListenOrRetry(const std::string& address, int port)
{
    for (;;) {
        std::string error;
        UniqueFd listener = TcpListen(address, port, BACKLOG, error);
        if (listener) {
            if (!m_listenFailure.empty())
                LogPrintf(m_log, "listening on %s:%d", address.empty() ? "*" : address.c_str(),
                          port);
            m_listenFailure.clear();
            return listener;
        }
        if (error != m_listenFailure)
            LogText(m_log, error);
        m_listenFailure = error;
        if (m_stop.Wait(LISTEN_RETRY_MS))
            return UniqueFd();
    }
}

void CModbusSlaveTcp::Accept(int listenFd)
{
    for (;;) {
        ClientStream stream;
        UniqueFd client = TcpAccept(listenFd, &stream.peer);
        if (!client)
            return;
        if (m_clients.size() >= MAX_CLIENTS)
            MakeRoomFor(stream.peer);
        (void)TcpLimitSendBuffer(client.Get(), SEND_BUFFER);
        m_clients.push_back(Connection{std::move(client), std::move(stream)});
        Heard(m_clients.back());
    }
}

void CModbusSlaveTcp::MakeRoomFor(const std::string& newcomer)
{
    auto idlest = std::min_element(
        m_clients.begin(), m_clients.end(),
        [](const Connection& a, const Connection& b) { return a.heardOrder < b.heardOrder; });
    const std::int64_t idleMs = GetClock().SteadyMillis() - idlest->heardMs;
    // Any peer can cause it, as often as it connects.
    m_peerLines.Add(m_log, "client replaced",
                    "client " + idlest->stream.peer + " closed after " +
                        std::to_string(idleMs / 1000) + " s without a request: its place (" +
                        std::to_string(MAX_CLIENTS) + " clients) taken by " + newcomer);
    m_clients.erase(idlest);
}

void CModbusSlaveTcp::Heard(Connection& c)
{
    c.heardOrder = ++m_heardCount;
    c.heardMs = GetClock().SteadyMillis();
}

bool CModbusSlaveTcp::ReadClient(Connection& c)
{
    std::uint8_t chunk[4096];
    long n = TcpReceive(c.fd.Get(), chunk);
    if (n == -2)
        return true;
    if (n <= 0)
        return false;
    std::span<const std::uint8_t> received(chunk, static_cast<std::size_t>(n));
    const std::uint64_t takenBefore = c.stream.taken;
    // Many requests in one piece may queue more than the bound before the socket had a chance to
    // take any: only what it still refuses counts.
    while (!ServeRequests(c.stream, received)) {
        if (!Flush(c) || Stalled(c))
            return false;
        received = {};
    }
    if (c.stream.taken != takenBefore)
        Heard(c);
    return Flush(c);
}

bool CModbusSlaveTcp::ServeRequests(ClientStream& s, std::span<const std::uint8_t> received)
{
    const std::size_t dropped = std::min(s.discard, received.size());
    s.discard -= dropped;
    s.pending.insert(s.pending.end(), received.begin() + static_cast<std::ptrdiff_t>(dropped),
                     received.end());
    std::size_t used = 0;
    bool served = true;
    while (served && s.pending.size() - used >= HEADER) {
        const std::uint8_t* header = s.pending.data() + used;
        const std::size_t length = static_cast<std::size_t>(header[4]) << 8 | header[5];
        if (length > MAX_BODY) {
            // Too long to be a request: its body is dropped as it arrives, unanswered.
            std::size_t here = std::min(length, s.pending.size() - used - HEADER);
            used += HEADER + here;
            s.discard = length - here;
            continue;
        }
        if (s.pending.size() - used - HEADER < length)
            break;
        const std::uint8_t* body = s.pending.data() + used + HEADER;
        used += HEADER + length;
        ++s.taken;
        if (length < 2)
            continue;
        m_settings.ApplyTo(*this);
        SetTryPeer(s.peer);
        // The body is served where it lies.
        ProcessPdu(std::span(body, length));
        auto reply = Reply();
        if (reply.empty())
            continue;
        const std::size_t at = s.out.size();
        s.out.insert(s.out.end(), reply.begin(), reply.end());
        s.out[at] = header[0];
        s.out[at + 1] = header[1];
        served = s.out.size() - s.sent <= MAX_QUEUED;
    }
    s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(used));
    return served;
}

bool CModbusSlaveTcp::Stalled(Connection& c)
{
    const std::size_t waiting = c.stream.out.size() - c.stream.sent;
    if (waiting <= MAX_QUEUED)
        return false;
    // Any client can cause it, as often as it connects.
    m_peerLines.Add(m_log, "client takes no replies",
                    "client takes no replies: closed with " + std::to_string(waiting) +
                        " bytes waiting");
    TcpAbort(c.fd);
    return true;
}

bool CModbusSlaveTcp::Flush(Connection& c)
{
    ClientStream& s = c.stream;
    if (s.sent < s.out.size()) {
        long n = TcpSend(c.fd.Get(), std::span(s.out).subspan(s.sent));
        if (n < 0)
            return false;
        s.sent += static_cast<std::size_t>(n);
    }
    if (s.sent == s.out.size()) {
        s.out.clear();
        s.sent = 0;
    } else if (s.sent >= COMPACT_AT) {
        s.out.erase(s.out.begin(), s.out.begin() + static_cast<std::ptrdiff_t>(s.sent));
        s.sent = 0;
    }
    return true;
}
