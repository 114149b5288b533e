/*
 * Links one central station at a time over TCP with the manager's queues, using two threads. The
 * read thread listens, accepts a caller, passes on its bytes as records and posts a message when
 * the connection has closed; it takes the next caller once the manager has answered these messages
 * through sessionEnded. The write thread sends the queued bytes to the current connection. Both
 * share the connection by shared pointer under m_lock, so the socket stays open until the last
 * holder lets go. stop wakes both threads by events and joins them.
 */
#include "dsfg/dfue/C_DSfGDfue.h"

#include "core/log/DiagnosticLog.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "dsfg/DsfgTrace.h"
#include "dsfg/dfue/C_DSfGDfueProtocol.h"
#include "dsfg/stack/C_QueueSet.h"
#include "dsfg/stack/DsfgApiMsg.h"
#include "platform/DeviceProfile.h"
#include "platform/net/TcpServer.h"

#include <algorithm>
#include <vector>

namespace {

constexpr int BACKLOG = 10;
constexpr int DFUE_PORT = 8000;
constexpr std::size_t RECEIVE_BUFFER = 4096;
// How often a record that does not fit yet is tried again while the manager empties the queue.
constexpr int QUEUE_RETRY_MS = 5;
// The socket's own send queue: a few of the largest telegrams, not the megabytes the kernel would
// let it grow to towards a station that takes nothing.
constexpr int SEND_BUFFER = 16 * 1024;

} // namespace

// Keeps a reference to queues, which must therefore outlive the link. No thread runs until start
// is called.
C_DSfGDfue::C_DSfGDfue(C_QueueSet& queues, DsfgDfueEndpointSource endpoint,
                       DsfgDfueTimeouts timeouts)
    : m_queues(queues)
    , m_readQueue(queues.GetReadQueue(DSFG_ROW_DFUE))
    , m_writeQueue(queues.GetWriteQueue(DSFG_ROW_DFUE))
    , m_writeEvent(queues.GetWriteEvent(DSFG_ROW_DFUE))
    , m_stopEvent(queues.GetWriteEvent(DSFG_ROW_STOP))
    , m_endpoint(std::move(endpoint))
    , m_timeouts(timeouts)
{
}

C_DSfGDfue::~C_DSfGDfue()
{
    stop();
}

// The flags say that a thread was started, not that it still loops: with the link off ReadThread
// returns at once, yet m_readRun stays true until stop. A call while both are set does nothing.
void C_DSfGDfue::start()
{
    if (!m_readRun.load()) {
        m_stop.Reset();
        m_readRun = true;
        if (!m_readThread.Start([this] { ReadThread(); }, "ReadDsfgDfue"))
            m_readRun = false;
    }
    if (!m_writeRun.load()) {
        m_writeRun = true;
        if (!m_writeThread.Start([this] { WriteThread(); }, "WriteDsfgDfue"))
            m_writeRun = false;
    }
}

void C_DSfGDfue::stop()
{
    // Remembered before the flags are cleared, so stopping a link that was not started posts no
    // message about a closed connection.
    const bool started = m_readRun.load() || m_writeRun.load();
    // m_stop ends the waits of the read thread and of a send, m_stopEvent the write thread's
    // WaitAny. Both are reset after the joins, since an earlier reset could leave a thread
    // waiting.
    m_stop.Set();
    if (m_stopEvent)
        m_stopEvent->Set();
    m_readThread.Join();
    m_writeThread.Join();
    m_readRun = false;
    m_writeRun = false;
    if (m_stopEvent)
        m_stopEvent->ResetEvent();
    m_stop.Reset();
    if (started)
        Disconnect();
}

void C_DSfGDfue::restart()
{
    stop();
    start();
}

int C_DSfGDfue::isRunning()
{
    return m_readRun.load() && m_writeRun.load() ? 1 : 0;
}

C_DSfGDfue::Connection::Connection(UniqueFd socket, std::string address)
    : fd(std::move(socket))
    , peer(address.empty() ? "an unknown address" : std::move(address))
{
}

C_DSfGDfue::Connection::~Connection()
{
    // Runs when the last holder lets go, while fd is still open, because members are destroyed
    // after this body.
    if (reset.load())
        TcpAbort(fd);
}

void C_DSfGDfue::Disconnect()
{
    if (m_readRun.load() && !m_stop.IsSet()) {
        // The read thread closes the socket it polls and posts message 15 itself, also for a
        // connection that has just closed.
        std::lock_guard guard(m_lock);
        if (m_connection)
            m_disconnect.Set();
        return;
    }
    // No read thread runs here to do it, so the connection is closed directly and the message is
    // tried once.
    CloseConnection();
    PostClosed("C_DSfGDfue::Disconnect", false);
}

// Compares first, so a send that failed on an old connection does not end that of the next caller.
void C_DSfGDfue::DisconnectConnection(const ConnectionPtr& connection)
{
    std::lock_guard guard(m_lock);
    if (m_connection == connection)
        m_disconnect.Set();
}

void C_DSfGDfue::sessionEnded()
{
    // Counted before the event is set, so the woken read thread sees the new count.
    ++m_closesHandled;
    m_sessionEnded.Set();
}

std::string C_DSfGDfue::callerAddress()
{
    std::lock_guard guard(m_lock);
    return m_connection ? m_connection->peer : m_lastCaller;
}

void C_DSfGDfue::CloseConnection()
{
    ConnectionPtr old;
    {
        std::lock_guard guard(m_lock);
        // Taken out under the lock, so a second call finds nothing to close.
        old.swap(m_connection);
        if (old)
            m_lastCaller = old->peer;
        m_connectedEvent.ResetEvent();
    }
    // The write thread may still hold the socket for a send it is finishing: that send ends now,
    // and the socket is closed when the last holder lets go.
    if (old)
        old->closed.Set();
}

void C_DSfGDfue::PostNotice(std::uint32_t id, const char* writer)
{
    std::vector<std::uint8_t> msg = EncodeDsfgBare(id);
    if (!m_queues.WriteReadQueue(DSFG_ROW_DFUE, msg.data(), static_cast<std::uint32_t>(msg.size())))
        DsfgTraceLine(__LINE__, writer, "QueueOverflow ");
}

void C_DSfGDfue::PostClosed(const char* writer, bool wait)
{
    std::vector<std::uint8_t> msg = EncodeDsfgBare(DSFG_MSG_DFUE_CLOSED);
    const auto size = static_cast<std::uint32_t>(msg.size());
    // Counted first, so that the manager's handling can never run ahead of the count.
    ++m_closesPosted;
    bool posted = false;
    if (wait) {
        while (!(posted = m_queues.TryWriteReadQueue(DSFG_ROW_DFUE, msg.data(), size) != 0))
            if (m_stop.Wait(QUEUE_RETRY_MS))
                break;
    } else {
        posted = m_queues.WriteReadQueue(DSFG_ROW_DFUE, msg.data(), size) != 0;
    }
    if (!posted) {
        // The manager cannot answer a message it did not get; left in the count, it would keep
        // WaitForEndedSessions waiting and no further caller would be accepted.
        --m_closesPosted;
        DsfgTraceLine(__LINE__, writer, "QueueOverflow ");
    }
}

bool C_DSfGDfue::WaitForEndedSessions()
{
    for (;;) {
        // Reset before the counts are compared: a sessionEnded in between sets the event again and
        // the poll returns at once. With the reset after the comparison that signal could be lost.
        m_sessionEnded.Reset();
        if (m_closesHandled.load() >= m_closesPosted.load())
            return true;
        if (m_stop.IsSet() || PollReadable(m_sessionEnded.Fd(), m_stop, -1) != PollResult::Readable)
            return false;
    }
}

// Cuts the bytes into records of at most DSFG_DFUE_RECORD_BYTES. False means the link is stopping;
// true is also returned when a disconnect request drops the rest, which Serve then notices in its
// next poll.
bool C_DSfGDfue::PostReceived(const std::uint8_t* bytes, std::size_t count)
{
    while (count > 0) {
        const std::size_t n = std::min<std::size_t>(count, DSFG_DFUE_RECORD_BYTES);
        std::vector<std::uint8_t> record = EncodeDsfgDfueBytes({bytes, n});
        // The record waits for room as long as the link runs: a burst is never cut. A
        // connection the manager gave up is closed at once instead.
        while (!m_queues.TryWriteReadQueue(DSFG_ROW_DFUE, record.data(),
                                           static_cast<std::uint32_t>(record.size()))) {
            if (m_disconnect.IsSet())
                return true;
            if (m_stop.Wait(QUEUE_RETRY_MS))
                return false;
        }
        bytes += n;
        count -= n;
    }
    return true;
}

void C_DSfGDfue::ReadThread()
{
    // Asked once for each start of the thread, so a changed setting takes effect with restart.
    const DsfgDfueEndpoint endpoint = m_endpoint ? m_endpoint() : DsfgDfueEndpoint{};
    if (endpoint.off) {
        DsfgTraceLine(__LINE__, "ReadThread_DsfgDfue", "Dfue OFF");
        return;
    }
    UniqueFd listener = ListenOrRetry(endpoint);
    if (!listener)
        return;
    m_listenPort = TcpLocalPort(listener.Get());
    DsfgTraceLine(__LINE__, "ReadThread_DsfgDfue", " Listen port %d ", m_listenPort.load());
    std::vector<PollSocket> sockets;
    for (;;) {
        // The next caller waits in the backlog while the manager still ends the last session.
        if (!WaitForEndedSessions())
            break;
        sockets.assign(1, PollSocket{listener.Get()});
        PollSetResult result = PollSockets(sockets, m_stop, -1);
        if (result == PollSetResult::Woken || result == PollSetResult::Error)
            break;
        if (result != PollSetResult::Ready || !sockets[0].readable)
            continue;
        std::string address;
        UniqueFd accepted = TcpAccept(listener.Get(), &address);
        if (!accepted)
            continue;
        DsfgTraceLine(__LINE__, "ReadThread_DsfgDfue", " Connected ");
        (void)TcpLimitSendBuffer(accepted.Get(), SEND_BUFFER);
        auto connection = std::make_shared<Connection>(std::move(accepted), std::move(address));
        {
            std::lock_guard guard(m_lock);
            // Changed together under the lock that Disconnect takes. The reset clears a request
            // meant for the previous connection, which would otherwise end this one at once.
            m_connection = connection;
            m_disconnect.Reset();
            m_connectedEvent.Set();
        }
        const bool stopped = Serve(connection);
        // Closed before the message goes out, so m_connection is already empty when the manager
        // reads it. When the link stops, the message is left to stop, which posts it through
        // Disconnect.
        CloseConnection();
        if (stopped)
            break;
        PostClosed("ReadThread_DsfgDfue", true);
    }
    m_listenPort = 0;
}

// Tries until a listener is there or the link stops; an empty descriptor means stopped. The
// success line is logged only after a failure.
UniqueFd C_DSfGDfue::ListenOrRetry(const DsfgDfueEndpoint& endpoint)
{
    const int channel = LogChannel("DsfgDfue");
    for (;;) {
        std::string error;
        UniqueFd listener = TcpListen(endpoint.address, endpoint.port, BACKLOG, error);
        if (listener) {
            if (!m_listenFailure.empty())
                LogPrintf(channel, "listening on %s:%d",
                          endpoint.address.empty() ? "*" : endpoint.address.c_str(),
                          TcpLocalPort(listener.Get()));
            m_listenFailure.clear();
            return listener;
        }
        // The trace shows every try; it is off by default, so the operator learns from the
        // diagnostic log why no central station can call, once for each cause, also across
        // restarts of the link.
        DsfgTraceLine(__LINE__, "ReadThread_DsfgDfue", "%s", error.c_str());
        if (error != m_listenFailure)
            LogText(channel, error);
        m_listenFailure = error;
        if (m_stop.Wait(LISTEN_RETRY_MS))
            return UniqueFd();
    }
}

// True when the whole link is stopping, false when only this connection has ended. The time-out
// starts anew with each poll, so it limits silence, not the length of a session.
bool C_DSfGDfue::Serve(const ConnectionPtr& connection)
{
    std::vector<std::uint8_t> buffer(RECEIVE_BUFFER);
    std::vector<PollSocket> sockets;
    for (;;) {
        sockets = {PollSocket{connection->fd.Get()}, PollSocket{m_disconnect.Fd()}};
        PollSetResult result = PollSockets(sockets, m_stop, m_timeouts.receiveMs);
        if (result == PollSetResult::Woken)
            return true;
        if (result == PollSetResult::Timeout) {
            DsfgTraceLine(__LINE__, "ReadThread_DsfgDfue", "Zentral read timeout( = %d ms ) ",
                          m_timeouts.receiveMs);
            return false;
        }
        // A disconnect request comes before bytes that are readable at the same time; those are
        // not passed on.
        if (result == PollSetResult::Error || sockets[1].readable)
            return false;
        if (!sockets[0].readable)
            continue;
        long n = TcpReceive(connection->fd.Get(), buffer);
        if (n == -2)
            continue;
        if (n <= 0)
            return false;
        if (!PostReceived(buffer.data(), static_cast<std::size_t>(n)))
            return true;
    }
}

void C_DSfGDfue::WriteThread()
{
    for (;;) {
        // Without a connection the thread waits for one, not for the bytes that wait for it.
        const bool connected = m_connectedEvent.IsSet();
        // The write event can stay set while bytes wait, so waiting on it without a connection
        // would spin.
        const Event* second = connected ? m_writeEvent : &m_connectedEvent;
        const int which = Event::WaitAny({m_stopEvent, second}, -1);
        if (which == 0 || m_stop.IsSet())
            break;
        if (which == 1 && connected) {
            ReadQueueSendToEthernet();
            m_writeQueue->ResetEventIfEmpty();
        }
    }
}

void C_DSfGDfue::ReadQueueSendToEthernet()
{
    ConnectionPtr connection;
    {
        std::lock_guard guard(m_lock);
        // The copy keeps the socket open during the send without holding the lock for that time.
        connection = m_connection;
    }
    // Taken once: bytes that arrive later are left for the next round.
    const std::uint32_t n = m_writeQueue->GetUsed();
    if (!connection || n == 0)
        return;
    std::vector<std::uint8_t> bytes(n);
    if (!m_writeQueue->Read(bytes.data(), n))
        return;
    if (!SendAll(connection, bytes.data(), n)) {
        // The bytes have left the queue and are not sent again on another connection. The flag
        // makes the destructor abort the socket.
        connection->reset = true;
        DisconnectConnection(connection);
        return;
    }
    PostNotice(DSFG_MSG_DFUE_SENT, "C_DSfGDfue::Do_Quittierung");
}

// Continues after partial sends: when 6000 of 10000 bytes were taken, the next try starts at byte
// 6000. sendMs limits each wait for room, not the whole transfer. On false, part of the bytes may
// already be out.
bool C_DSfGDfue::SendAll(const ConnectionPtr& connection, const std::uint8_t* bytes,
                         std::size_t count)
{
    std::size_t sent = 0;
    std::vector<PollSocket> sockets;
    while (sent < count) {
        if (connection->closed.IsSet())
            return false;
        long n = TcpSend(connection->fd.Get(), {bytes + sent, count - sent});
        if (n < 0) {
            DsfgTraceLine(__LINE__, "C_DSfGDfue::ReadQueueSendToEthernet", "WSASend failed ");
            return false;
        }
        sent += static_cast<std::size_t>(n);
        if (sent == count)
            break;
        // Only room ends the wait, not what the station keeps sending meanwhile (that would
        // spin until the time-out, which then never came); a close ends it too.
        PollSocket room{connection->fd.Get(), true};
        room.wantRead = false;
        sockets = {room, PollSocket{connection->closed.Fd()}};
        PollSetResult result = PollSockets(sockets, m_stop, m_timeouts.sendMs);
        if (result == PollSetResult::Woken)
            return false;
        if (result == PollSetResult::Timeout) {
            DsfgTraceLine(__LINE__, "C_DSfGDfue::ReadQueueSendToEthernet",
                          "Zentral read timeout( = %d ms )  shutdown socket ", m_timeouts.sendMs);
            return false;
        }
        if (result == PollSetResult::Error || sockets[1].readable)
            return false;
    }
    return true;
}

DsfgDfueEndpoint DsfgDfueProductEndpoint()
{
    DsfgDfueEndpoint endpoint;
    const int choice = GetU16(Var::InterfaceDSfGDfue);
    // 0 switches the link off, 1 and 2 pick an adapter's address, and other values leave the
    // address empty, which ListenOrRetry logs as "*".
    endpoint.off = choice == 0;
    endpoint.address = choice == 1 || choice == 2
                           ? DeviceProfile::Instance().AdapterHostAddress(choice)
                           : std::string();
    endpoint.port = static_cast<int>(DeviceProfile::Instance().GetInt("ports", "dfue", DFUE_PORT));
    return endpoint;
}

void AddDsfgDfueParts(DsfgStackParts& parts)
{
    // Hands over the function, not its result, so each start of ReadThread reads the settings
    // afresh.
    parts.makeDfueLink = [](C_QueueSet& queues) {
        return std::make_unique<C_DSfGDfue>(queues, DsfgDfueProductEndpoint);
    };
    parts.makeDfueFraming = [](C_Queue* readDfue, C_Queue* writeDfue) {
        return std::make_unique<C_DSfGDfueProtocol>(readDfue, writeDfue);
    };
}
