#include "net/web/WebFront.h"

#include "core/log/DiagnosticLog.h"
#include "net/web/AnswerFraming.h"
#include "net/web/RequestHead.h"
#include "platform/Clock.h"
#include "platform/net/TcpServer.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

namespace {

// What the front holds of each direction at a time: it reads again only once the other side took
// it, so a client that takes nothing holds the library's worker in its send, not memory here.
constexpr std::size_t PIECE = 16384;
// The window the library sees towards the front: small, so that the library's sends wait for the
// client's pace instead of filling megabytes of loopback buffers.
constexpr int BACK_RECEIVE_BUFFER = 32768;
// The send buffer towards a client: the kernel would grow it to megabytes for a client that reads
// slowly, holding that much of an answer per connection and hiding from the front whether the
// client takes anything. This much still fills a link of a few Mbit/s at a round trip of 600 ms.
constexpr int CLIENT_SEND_BUFFER = 65536;
// How long one wait lasts at most, so the deadlines are looked at in these steps.
constexpr int POLL_SLICE_MS = 200;
constexpr int LISTEN_BACKLOG = 128;
constexpr const char* BACK_ADDRESS = "127.0.0.1";

// One direction of a relayed connection: what was read from one side and not yet sent on.
struct Flow {
    std::vector<std::uint8_t> bytes;
    std::size_t sent = 0;
    std::int64_t sinceMs = 0; // since when the receiving side has taken nothing of what waits
    bool ended = false;       // the sending side ended its stream

    std::size_t Pending() const { return bytes.size() - sent; }
    // Reads the next piece from fd once everything before it went on: the receive's result (-2
    // nothing waiting, 0 the end, -1 an error); the end and errors end the flow.
    long Fill(int fd, std::int64_t nowMs)
    {
        if (ended || Pending() > 0)
            return -2;
        bytes.resize(PIECE);
        const long n = TcpReceive(fd, bytes);
        bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        sent = 0;
        if (n > 0)
            sinceMs = nowMs;
        ended = n == 0 || n == -1;
        return n;
    }
    // Sends what waits to fd: false when the receiving side failed.
    bool Pass(int fd, std::int64_t nowMs)
    {
        if (Pending() == 0)
            return true;
        const long n = TcpSend(fd, std::span(bytes).subspan(sent));
        if (n < 0)
            return false;
        if (n > 0)
            sinceMs = nowMs;
        sent += static_cast<std::size_t>(n);
        return true;
    }
    // What waits becomes text (everything before it went on).
    void Replace(const std::string& text)
    {
        bytes.assign(text.begin(), text.end());
        sent = 0;
    }
};

} // namespace

void LogAnswerCut(const std::string& client, const std::string& why)
{
    static CountedLog cuts;
    cuts.Add(LogChannel("Webserver"), "answer cut",
             "answer to " + (client.empty() ? std::string("a client") : client) + " cut: " + why);
}

struct WebFront::Link {
    enum class Phase { Head, Connecting, Relay, Closing };
    Phase phase = Phase::Head;
    UniqueFd client;
    std::string peer;
    UniqueFd back;
    int backPort = 0;
    std::vector<std::uint8_t> head; // what came before the head was whole
    Flow up;                        // towards the library: the head, then the body as it comes
    Flow down;                      // towards the client: the answer as it comes
    std::optional<AnswerFraming> framing; // how the answer says where it ends
    std::int64_t startMs = 0;
    bool upShut = false;    // the client's end passed on to the library
    bool upDropped = false; // the library took no more of the request: the rest is dropped
    bool answered = false;  // some of the answer reached the client
    bool gone = false;
    int clientPoll = -1; // the index of each socket in the current poll, -1 when not in it
    int backPoll = -1;
};

namespace {

// The link's sockets in the poll, each waiting only for what the link can go on with now.
void AddPolls(WebFront::Link& link, std::vector<PollSocket>& sockets)
{
    using Phase = WebFront::Link::Phase;
    link.clientPoll = link.backPoll = -1;
    if (link.gone)
        return;
    if (link.phase == Phase::Connecting) {
        link.backPoll = static_cast<int>(sockets.size());
        sockets.push_back({link.back.Get(), true, false});
        return;
    }
    if (link.phase != Phase::Relay) {
        link.clientPoll = static_cast<int>(sockets.size());
        sockets.push_back({link.client.Get()});
        return;
    }
    // Only what the link can go on with: a socket polled for nothing could still report its
    // hang-up at every poll.
    const bool clientRead = !link.up.ended && link.up.Pending() == 0;
    const bool clientWrite = link.down.Pending() > 0;
    if (clientRead || clientWrite) {
        link.clientPoll = static_cast<int>(sockets.size());
        sockets.push_back({link.client.Get(), clientWrite, clientRead});
    }
    const bool backRead = !link.down.ended && link.down.Pending() == 0;
    const bool backWrite = link.up.Pending() > 0;
    if (backRead || backWrite) {
        link.backPoll = static_cast<int>(sockets.size());
        sockets.push_back({link.back.Get(), backWrite, backRead});
    }
}

} // namespace

WebFront::WebFront() = default;

WebFront::~WebFront()
{
    Stop();
}

bool WebFront::Listen(const std::string& address, int port, std::string& error)
{
    Stop();
    if (!m_stop.Valid()) {
        error = m_stop.LastError();
        return false;
    }
    m_listen = TcpListen(address, port, LISTEN_BACKLOG, error);
    if (!m_listen)
        return false;
    m_port = TcpLocalPort(m_listen.Get());
    return true;
}

bool WebFront::Start(int backPort, int idleMs, std::string& error)
{
    if (!m_listen || m_thread.Running()) {
        error = "the front does not listen";
        return false;
    }
    m_backPort = backPort;
    m_idleMs = idleMs;
    m_stop.Reset();
    if (!m_thread.Start([this] { Run(); }, "WebFront")) {
        error = "listen on port " + std::to_string(m_port) + ": no thread";
        Stop();
        return false;
    }
    return true;
}

void WebFront::Stop()
{
    if (m_thread.Running()) {
        m_stop.Set();
        m_thread.Join();
    }
    m_listen.Reset();
    m_port = 0;
}

std::string WebFront::ClientOf(int backPort) const
{
    std::scoped_lock guard(m_clientsLock);
    const auto found = m_clients.find(backPort);
    return found == m_clients.end() ? std::string() : found->second;
}

void WebFront::Run()
{
    std::vector<PollSocket> sockets;
    for (;;) {
        sockets.clear();
        sockets.push_back({m_listen.Get()});
        for (Link& link : m_links)
            AddPolls(link, sockets);
        const PollSetResult result = PollSockets(sockets, m_stop, POLL_SLICE_MS);
        if (result == PollSetResult::Woken)
            break;
        if (result == PollSetResult::Error && m_stop.Wait(POLL_SLICE_MS))
            break;
        const std::int64_t nowMs = GetClock().SteadyMillis();
        for (Link& link : m_links) {
            const bool clientReady = link.clientPoll >= 0 && sockets[link.clientPoll].readable;
            const bool backReady = link.backPoll >= 0 && (sockets[link.backPoll].readable ||
                                                          sockets[link.backPoll].writable);
            if (!link.gone)
                Serve(link, clientReady, backReady, nowMs);
        }
        m_links.remove_if([](const Link& link) { return link.gone; });
        if (sockets[0].readable)
            Accept(nowMs);
    }
    for (Link& link : m_links)
        Close(link, true);
    m_links.clear();
}

void WebFront::Accept(std::int64_t nowMs)
{
    for (;;) {
        std::string peer;
        UniqueFd fd = TcpAccept(m_listen.Get(), &peer);
        if (!fd)
            return;
        if (m_links.size() >= MAX_CONNECTIONS) {
            // The place of the oldest that has not sent its head, or has its answer and only
            // waits for the client to close: a client that talks is never kept out by ones that
            // do not.
            const auto oldest = std::find_if(m_links.begin(), m_links.end(), [](const Link& l) {
                return l.phase == Link::Phase::Head || l.phase == Link::Phase::Closing;
            });
            if (oldest == m_links.end())
                continue;
            Close(*oldest, false);
            m_links.erase(oldest);
        }
        (void)TcpLimitSendBuffer(fd.Get(), CLIENT_SEND_BUFFER);
        Link& link = m_links.emplace_back();
        link.client = std::move(fd);
        link.peer = peer;
        link.startMs = nowMs;
        ReadHead(link, nowMs);
    }
}

void WebFront::Serve(Link& link, bool clientReady, bool backReady, std::int64_t nowMs)
{
    switch (link.phase) {
    case Link::Phase::Head:
        if (clientReady)
            ReadHead(link, nowMs);
        if (!link.gone && link.phase == Link::Phase::Head &&
            nowMs - link.startMs > HEAD_DEADLINE_MS)
            Close(link, false);
        return;
    case Link::Phase::Connecting:
        if (backReady)
            Connected(link, nowMs);
        else
            GiveUpAfterIdle(link, link.up.sinceMs, nowMs, true);
        return;
    case Link::Phase::Relay:
        Relay(link, nowMs);
        return;
    case Link::Phase::Closing:
        if (clientReady)
            Drain(link);
        GiveUpAfterIdle(link, link.down.sinceMs, nowMs, false);
        return;
    }
}

void WebFront::Connected(Link& link, std::int64_t nowMs)
{
    if (TcpConnectResult(link.back.Get()) != 0) {
        Close(link, true);
        return;
    }
    link.phase = Link::Phase::Relay;
    link.up.sinceMs = link.down.sinceMs = nowMs;
    Relay(link, nowMs);
}

void WebFront::Drain(Link& link)
{
    // What the client still sends is read and dropped until it closes, so that the close does not
    // reset the connection and take the end of the answer with it.
    std::uint8_t drop[PIECE];
    const long n = TcpReceive(link.client.Get(), drop);
    if (n == 0 || n == -1)
        Close(link, false);
}

void WebFront::GiveUpAfterIdle(Link& link, std::int64_t sinceMs, std::int64_t nowMs, bool reset)
{
    if (!link.gone && nowMs - sinceMs > m_idleMs)
        Close(link, reset);
}

void WebFront::ReadHead(Link& link, std::int64_t nowMs)
{
    std::uint8_t piece[4096];
    const std::size_t room = std::min(sizeof piece, MAX_HEAD - link.head.size());
    const long n = TcpReceive(link.client.Get(), std::span(piece, room));
    if (n == -2)
        return;
    if (n <= 0) {
        Close(link, false);
        return;
    }
    link.head.insert(link.head.end(), piece, piece + n);
    if (RequestHeadLength(link.head) == 0 && link.head.size() < MAX_HEAD)
        return;
    link.framing.emplace(
        std::string_view(reinterpret_cast<const char*>(link.head.data()), link.head.size()));
    link.up.bytes = std::move(link.head);
    std::string error;
    link.back = TcpConnectStart(BACK_ADDRESS, m_backPort, BACK_RECEIVE_BUFFER, error);
    if (!link.back) {
        Close(link, true);
        return;
    }
    link.backPort = TcpLocalPort(link.back.Get());
    {
        std::scoped_lock guard(m_clientsLock);
        m_clients[link.backPort] = link.peer;
    }
    link.phase = Link::Phase::Connecting;
    link.up.sinceMs = nowMs;
}

void WebFront::Relay(Link& link, std::int64_t nowMs)
{
    // The rest of the request, once the library took what came before; then the next piece of
    // the answer, once the client took what came before.
    if (link.up.Fill(link.client.Get(), nowMs) == -1) {
        if (link.answered || link.down.Pending() > 0)
            Cut(link, "the client's connection failed");
        else
            Close(link, true);
        return;
    }
    // A library that answered before it took the whole request (a refused upload) closes its end:
    // the rest of the request is dropped, and its answer still goes out whole.
    if (!link.upDropped && !link.up.Pass(link.back.Get(), nowMs))
        link.upDropped = true;
    if (link.upDropped) {
        link.up.bytes.clear();
        link.up.sent = 0;
    }
    if (link.up.ended && link.up.Pending() == 0 && !link.upShut && !link.upDropped) {
        TcpShutdownSend(link.back.Get());
        link.upShut = true;
    }
    const long got = link.down.Fill(link.back.Get(), nowMs);
    if (got > 0)
        link.down.Replace(link.framing->Take(std::string_view(
            reinterpret_cast<const char*>(link.down.bytes.data()), link.down.bytes.size())));
    else if (got == 0 || got == -1)
        link.down.Replace(link.framing->End(got == 0));
    const std::size_t before = link.down.Pending();
    if (!link.down.Pass(link.client.Get(), nowMs)) {
        Cut(link, "the client's connection failed");
        return;
    }
    link.answered = link.answered || link.down.Pending() < before;
    if (link.down.ended && link.down.Pending() == 0) {
        // The answer is out as the library ended it: the client gets the end of the stream.
        TcpShutdownSend(link.client.Get());
        TcpAbort(link.back);
        link.phase = Link::Phase::Closing;
        link.down.sinceMs = nowMs;
        return;
    }
    if (link.down.Pending() > 0 && nowMs - link.down.sinceMs > m_idleMs) {
        Cut(link, "it took nothing for " + std::to_string(m_idleMs / 1000) + " s");
        return;
    }
    // A library that takes nothing of a request for that long is not waited for either.
    if (link.up.Pending() > 0 && nowMs - link.up.sinceMs > m_idleMs)
        Close(link, true);
}

void WebFront::Close(Link& link, bool reset)
{
    if (reset)
        TcpAbort(link.client);
    link.client.Reset();
    TcpAbort(link.back);
    if (link.backPort != 0) {
        std::scoped_lock guard(m_clientsLock);
        m_clients.erase(link.backPort);
    }
    link.backPort = 0;
    link.gone = true;
}

void WebFront::Cut(Link& link, const std::string& why)
{
    LogAnswerCut(link.peer, why);
    Close(link, true);
}
