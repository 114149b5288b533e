#include "net/web/WebFront.h"

#include "core/log/CountedLog.h"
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
    enum class Phase { Head, Body, Waiting, Connecting, Relay, Own, Closing };
    Phase phase = Phase::Head;
    UniqueFd client;
    std::string peer;
    UniqueFd back;
    std::vector<std::uint8_t> head;       // what came before the head was whole
    std::optional<RequestBody> body;      // how much of the body is still to come
    Flow up;                              // towards the library: the whole request
    Flow down;                            // towards the client: the answer as it comes
    std::optional<AnswerFraming> framing; // how the answer says where it ends
    std::int64_t startMs = 0;
    std::int64_t lastInMs = 0;  // when the client last sent something of its request
    std::int64_t waitMs = 0;    // since when the whole request waits for a place
    std::uint64_t received = 0; // what the client sent of its request so far
    long unacknowledged = -1;   // of the answer in the client's send queue, at the last look
    bool headOnly = false;      // a HEAD request: only the answer's head goes to the client
    bool clientEnded = false;   // the client ended its stream
    bool upShut = false;        // the whole request went on, and the end of it
    bool upDropped = false;     // the library took no more of the request: the rest is dropped
    bool answered = false;      // some of the answer reached the client
    bool answering = false;     // counted among the requests being answered
    bool gone = false;
    int clientPoll = -1; // the index of each socket in the current poll, -1 when not in it
    int backPoll = -1;
};

namespace {

std::string OwnAnswer(int status, const char* text, bool retry)
{
    return "HTTP/1.1 " + std::to_string(status) + " " + text + "\r\n" +
           (retry ? "Retry-After: " + std::to_string(WebFront::RETRY_AFTER_S) + "\r\n" : "") +
           "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

const std::string TOO_LARGE = OwnAnswer(413, "Payload Too Large", false);
const std::string UNAVAILABLE = OwnAnswer(503, "Service Unavailable", true);

const std::string CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";

// Sends a short text of the front's own as far as the socket's queue takes it at once (a fresh
// connection's takes it whole).
void SendNow(int fd, const std::string& text)
{
    (void)TcpSend(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Sends a short answer of the front's own to a client it does not keep, after reading what the
// client sent already: left unread, that would make the close a reset that could take the answer
// with it.
void SendAndForget(int fd, const std::string& text)
{
    std::uint8_t drop[PIECE];
    (void)TcpReceive(fd, drop);
    SendNow(fd, text);
    TcpShutdownSend(fd);
}

// The link's sockets in the poll, each waiting only for what the link can go on with now.
void AddPolls(WebFront::Link& link, std::vector<PollSocket>& sockets)
{
    using Phase = WebFront::Link::Phase;
    link.clientPoll = link.backPoll = -1;
    if (link.gone)
        return;
    // Past its request, the client is read only to drop what it still sends and to see it fail;
    // a socket polled for nothing could still report its hang-up at every poll.
    const bool clientRead = !link.clientEnded;
    switch (link.phase) {
    case Phase::Head:
    case Phase::Body:
    case Phase::Closing:
        link.clientPoll = static_cast<int>(sockets.size());
        sockets.push_back({link.client.Get()});
        return;
    case Phase::Waiting:
        if (clientRead) {
            link.clientPoll = static_cast<int>(sockets.size());
            sockets.push_back({link.client.Get()});
        }
        return;
    case Phase::Own:
        link.clientPoll = static_cast<int>(sockets.size());
        sockets.push_back({link.client.Get(), true, false});
        return;
    case Phase::Connecting:
        link.backPoll = static_cast<int>(sockets.size());
        sockets.push_back({link.back.Get(), true, false});
        return;
    case Phase::Relay:
        break;
    }
    const bool clientWrite = link.down.Pending() > 0;
    if (clientRead || clientWrite) {
        link.clientPoll = static_cast<int>(sockets.size());
        sockets.push_back({link.client.Get(), clientWrite, clientRead});
    }
    const bool backRead = !link.down.ended && link.down.Pending() == 0;
    const bool backWrite = link.up.Pending() > 0 && !link.upDropped;
    if (backRead || backWrite) {
        link.backPoll = static_cast<int>(sockets.size());
        sockets.push_back({link.back.Get(), backWrite, backRead});
    }
}

std::string_view Text(const std::vector<std::uint8_t>& bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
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

bool WebFront::Start(int backPort, const Limits& limits, std::string& error)
{
    if (!m_listen || m_thread.Running()) {
        error = "the front does not listen";
        return false;
    }
    m_backPort = backPort;
    m_limits = limits;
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

void WebFront::Run()
{
    std::vector<PollSocket> sockets;
    for (;;) {
        sockets.clear();
        // While no descriptor is free, the listener is left alone: it would report the waiting
        // client at every poll.
        const bool listening = !m_acceptPaused;
        if (listening)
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
            const bool clientReady = link.clientPoll >= 0 && (sockets[link.clientPoll].readable ||
                                                              sockets[link.clientPoll].writable);
            const bool backReady = link.backPoll >= 0 && (sockets[link.backPoll].readable ||
                                                          sockets[link.backPoll].writable);
            if (!link.gone)
                Serve(link, clientReady, backReady, nowMs);
        }
        m_links.remove_if([](const Link& link) { return link.gone; });
        if (m_acceptPaused && nowMs >= m_acceptPausedUntilMs)
            m_acceptPaused = false;
        if (listening && sockets[0].readable)
            Accept(nowMs);
        Dispatch(nowMs);
    }
    for (Link& link : m_links)
        Close(link, true);
    m_links.clear();
    m_held.clear();
    m_answering = 0;
    m_acceptPaused = false;
}

void WebFront::Accept(std::int64_t nowMs)
{
    for (;;) {
        std::string peer;
        int failure = 0;
        UniqueFd fd = TcpAccept(m_listen.Get(), &peer, &failure);
        if (!fd) {
            if (failure != 0) {
                // Trying again at once would find no descriptor either: the front waits, and
                // the clients wait in the listener's queue meanwhile.
                static CountedLog failures;
                failures.Add(LogChannel("Webserver"), "accept",
                             "accept on port " + std::to_string(m_port) + ": " +
                                 TcpErrorText(failure) + "; no new connection for " +
                                 std::to_string(ACCEPT_PAUSE_MS / 1000) + " s");
                m_acceptPaused = true;
                m_acceptPausedUntilMs = nowMs + ACCEPT_PAUSE_MS;
            }
            return;
        }
        if (m_links.size() >= MAX_CONNECTIONS) {
            Link* given = GiveUpFor(peer, nowMs);
            if (given == nullptr) {
                SendAndForget(fd.Get(), UNAVAILABLE);
                continue;
            }
            if (given->phase == Link::Phase::Waiting)
                SendAndForget(given->client.Get(), UNAVAILABLE);
            Close(*given, false);
            m_links.remove_if([](const Link& link) { return link.gone; });
        }
        (void)TcpLimitSendBuffer(fd.Get(), CLIENT_SEND_BUFFER);
        Link& link = m_links.emplace_back();
        link.client = std::move(fd);
        link.peer = peer;
        link.startMs = link.lastInMs = nowMs;
        ++m_held[peer].links;
        ReadHead(link, nowMs);
    }
}

WebFront::Link* WebFront::GiveUpFor(const std::string& address, std::int64_t nowMs)
{
    const auto held = [this](const Link& link) { return m_held[link.peer].links; };
    // Bytes a second over the link's life, its first second counted whole. A client in its first
    // second that has sent nothing yet may not have been able to (a round trip): it counts as the
    // slowest that is still kept, so that links that showed nothing for longer, or sent less, go
    // first.
    const auto pace = [nowMs](const Link& link) {
        const std::int64_t age = nowMs - link.startMs;
        if (age < 1000 && link.received == 0)
            return SLOW_PACE - 1;
        return static_cast<std::int64_t>(link.received) * 1000 / std::max<std::int64_t>(age, 1000);
    };
    Link* done = nullptr;
    Link* slow = nullptr;
    Link* waiting = nullptr;
    for (Link& link : m_links) {
        switch (link.phase) {
        case Link::Phase::Closing:
            if (done == nullptr)
                done = &link;
            break;
        case Link::Phase::Head:
        case Link::Phase::Body:
            if (pace(link) < SLOW_PACE && (slow == nullptr || pace(link) < pace(*slow) ||
                                           (pace(link) == pace(*slow) && held(link) > held(*slow))))
                slow = &link;
            break;
        case Link::Phase::Waiting:
            if (waiting == nullptr || held(link) > held(*waiting))
                waiting = &link;
            break;
        default:
            break;
        }
    }
    if (done != nullptr)
        return done;
    if (slow != nullptr)
        return slow;
    const auto newcomer = m_held.find(address);
    const int newcomerHolds = newcomer == m_held.end() ? 0 : newcomer->second.links;
    if (waiting != nullptr && held(*waiting) > newcomerHolds + 1)
        return waiting;
    return nullptr;
}

void WebFront::Dispatch(std::int64_t nowMs)
{
    while (m_answering < m_limits.workers) {
        Link* next = nullptr;
        int fewest = PER_ADDRESS_ANSWERING;
        for (Link& link : m_links) {
            if (link.gone || link.phase != Link::Phase::Waiting)
                continue;
            const int answering = m_held[link.peer].answering;
            // The oldest of the address with fewest being answered; the list is in order.
            if (answering < fewest) {
                fewest = answering;
                next = &link;
            }
        }
        if (next == nullptr)
            return;
        Link& link = *next;
        std::string error;
        link.back = TcpConnectStart(BACK_ADDRESS, m_backPort, BACK_RECEIVE_BUFFER, error);
        if (!link.back) {
            Close(link, true);
            continue;
        }
        link.answering = true;
        ++m_answering;
        ++m_held[link.peer].answering;
        link.phase = Link::Phase::Connecting;
        link.up.sinceMs = nowMs;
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
    case Link::Phase::Body:
        if (clientReady)
            ReadBody(link, nowMs);
        // A body that pauses longer goes on as far as it came: the library sees its end there.
        if (!link.gone && link.phase == Link::Phase::Body &&
            nowMs - link.lastInMs > m_limits.bodyPauseMs) {
            link.body->Ended();
            Whole(link, nowMs);
        }
        return;
    case Link::Phase::Waiting:
        if (clientReady && !DropExtra(link))
            return;
        if (nowMs - link.waitMs > WAIT_LIMIT_MS)
            AnswerOwn(link, UNAVAILABLE, nowMs);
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
    case Link::Phase::Own:
        SendOwn(link, nowMs);
        return;
    case Link::Phase::Closing:
        if (clientReady)
            Drain(link);
        GiveUpAfterIdle(link, link.down.sinceMs, nowMs, false);
        return;
    }
}

void WebFront::ReadHead(Link& link, std::int64_t nowMs)
{
    std::uint8_t piece[4096];
    const long n = TcpReceive(link.client.Get(), piece);
    if (n == -2)
        return;
    if (n <= 0) {
        Close(link, false);
        return;
    }
    link.received += static_cast<std::uint64_t>(n);
    link.lastInMs = nowMs;
    link.head.insert(link.head.end(), piece, piece + n);
    const long length = RequestHeadLength(link.head);
    if (length == 0) {
        if (link.head.size() > MAX_HEAD)
            AnswerOwn(link, TOO_LARGE, nowMs);
        return;
    }
    if (length < 0) {
        // No head: the library refuses it as it comes, and answers what it refuses.
        link.framing.emplace(Text(link.head));
        link.up.bytes = std::move(link.head);
        link.body.emplace(RequestFraming{}, 0);
        Whole(link, nowMs);
        return;
    }
    const std::string_view head = Text(link.head).substr(0, static_cast<std::size_t>(length));
    if (head.size() > MAX_HEAD) {
        AnswerOwn(link, TOO_LARGE, nowMs);
        return;
    }
    const RequestFraming framing = FramingOf(head, m_limits.maxBody);
    if (framing.body == RequestFraming::Body::TooLong) {
        AnswerOwn(link, TOO_LARGE, nowMs);
        return;
    }
    link.headOnly = framing.head;
    const std::string rest(Text(link.head).substr(head.size()));
    link.body.emplace(framing, m_limits.maxBody);
    const std::size_t taken = link.body->Take(rest);
    // A client that waits to be told to send its body is told so here, where the body is taken.
    const bool continued = framing.expectsContinue && !link.body->Whole();
    if (continued)
        SendNow(link.client.Get(), CONTINUE);
    const std::string forward = HeadForLibrary(head, link.peer, framing.head, continued);
    link.framing.emplace(forward, framing.head);
    link.up.bytes.assign(forward.begin(), forward.end());
    link.up.bytes.insert(link.up.bytes.end(), rest.begin(), rest.begin() + taken);
    link.head.clear();
    link.head.shrink_to_fit();
    link.phase = Link::Phase::Body;
    BodyCame(link, nowMs);
}

void WebFront::ReadBody(Link& link, std::int64_t nowMs)
{
    std::uint8_t piece[PIECE];
    const long n = TcpReceive(link.client.Get(), piece);
    if (n == -2)
        return;
    if (n == -1) {
        Close(link, true);
        return;
    }
    if (n == 0) {
        link.clientEnded = true;
        link.body->Ended();
    } else {
        link.received += static_cast<std::uint64_t>(n);
        link.lastInMs = nowMs;
        const std::size_t taken =
            link.body->Take(std::string_view(reinterpret_cast<const char*>(piece), n));
        link.up.bytes.insert(link.up.bytes.end(), piece, piece + taken);
    }
    BodyCame(link, nowMs);
}

void WebFront::BodyCame(Link& link, std::int64_t nowMs)
{
    // Chunks may carry their framing besides the data: the buffer is bounded by twice the body.
    if (link.body->TooLong() ||
        link.up.bytes.size() > MAX_HEAD + 2 * static_cast<std::size_t>(m_limits.maxBody)) {
        AnswerOwn(link, TOO_LARGE, nowMs);
        return;
    }
    if (link.body->Whole())
        Whole(link, nowMs);
}

void WebFront::Whole(Link& link, std::int64_t nowMs)
{
    link.phase = Link::Phase::Waiting;
    link.waitMs = nowMs;
    link.up.sent = 0;
}

bool WebFront::DropExtra(Link& link)
{
    std::uint8_t drop[PIECE];
    const long n = TcpReceive(link.client.Get(), drop);
    if (n == 0)
        link.clientEnded = true;
    if (n != -1)
        return true;
    if (link.answered || link.down.Pending() > 0)
        Cut(link, "the client's connection failed");
    else
        Close(link, true);
    return false;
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
    if (!link.gone && nowMs - sinceMs > m_limits.idleMs)
        Close(link, reset);
}

void WebFront::Relay(Link& link, std::int64_t nowMs)
{
    if (!link.clientEnded && !DropExtra(link))
        return;
    // The whole request, then its end, so the library never waits for more. A library that
    // answered before it took the whole request (a refused upload) closes its end: the rest is
    // dropped, and its answer still goes out whole.
    if (!link.upDropped && !link.up.Pass(link.back.Get(), nowMs))
        link.upDropped = true;
    if (link.up.Pending() == 0 && !link.upShut && !link.upDropped) {
        TcpShutdownSend(link.back.Get());
        link.upShut = true;
    }
    const long got = link.down.Fill(link.back.Get(), nowMs);
    if (got > 0)
        link.down.Replace(link.framing->Take(Text(link.down.bytes)));
    else if (got == 0 || got == -1)
        link.down.Replace(link.framing->End(got == 0));
    if (link.framing->HeadDone() && !link.down.ended) {
        // The head of the answer to a HEAD request is all the client gets: the library's worker
        // is let go at once, its send failing on the closed connection.
        link.down.ended = true;
        TcpAbort(link.back);
        Release(link);
    }
    // The client takes its answer as its acknowledgements empty the send queue: a slow one may
    // take for long before the queue has room for the front's next send.
    const long queued = TcpUnacknowledged(link.client.Get());
    if (queued >= 0 && queued < link.unacknowledged)
        link.down.sinceMs = nowMs;
    const std::size_t before = link.down.Pending();
    if (!link.down.Pass(link.client.Get(), nowMs)) {
        Cut(link, "the client's connection failed");
        return;
    }
    link.unacknowledged = TcpUnacknowledged(link.client.Get());
    link.answered = link.answered || link.down.Pending() < before;
    if (link.down.ended && link.down.Pending() == 0) {
        // The answer is out as the library ended it: the client gets the end of the stream.
        TcpShutdownSend(link.client.Get());
        TcpAbort(link.back);
        Release(link);
        link.phase = Link::Phase::Closing;
        link.down.sinceMs = nowMs;
        return;
    }
    if (link.down.Pending() > 0 && nowMs - link.down.sinceMs > m_limits.idleMs) {
        Cut(link, "it took nothing for " + std::to_string(m_limits.idleMs / 1000) + " s");
        return;
    }
    // A library that takes nothing of a request for that long is not waited for either.
    if (link.up.Pending() > 0 && !link.upDropped && nowMs - link.up.sinceMs > m_limits.idleMs)
        Close(link, true);
}

void WebFront::AnswerOwn(Link& link, const std::string& text, std::int64_t nowMs)
{
    link.down.Replace(text);
    link.down.sinceMs = nowMs;
    link.phase = Link::Phase::Own;
    SendOwn(link, nowMs);
}

void WebFront::SendOwn(Link& link, std::int64_t nowMs)
{
    if (!link.down.Pass(link.client.Get(), nowMs)) {
        Close(link, true);
        return;
    }
    if (link.down.Pending() > 0) {
        GiveUpAfterIdle(link, link.down.sinceMs, nowMs, true);
        return;
    }
    TcpShutdownSend(link.client.Get());
    link.phase = Link::Phase::Closing;
    link.down.sinceMs = nowMs;
}

void WebFront::Release(Link& link)
{
    if (!link.answering)
        return;
    link.answering = false;
    --m_answering;
    --m_held[link.peer].answering;
}

void WebFront::Close(Link& link, bool reset)
{
    if (link.gone)
        return;
    if (reset)
        TcpAbort(link.client);
    link.client.Reset();
    TcpAbort(link.back);
    Release(link);
    const auto held = m_held.find(link.peer);
    if (held != m_held.end() && --held->second.links <= 0)
        m_held.erase(held);
    link.gone = true;
}

void WebFront::Cut(Link& link, const std::string& why)
{
    LogAnswerCut(link.peer, why);
    Close(link, true);
}
