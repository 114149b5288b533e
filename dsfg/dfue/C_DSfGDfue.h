#pragma once

#include "dsfg/stack/DsfgStackParts.h"
#include "platform/Thread.h"
#include "platform/UniqueFd.h"
#include "platform/WakeFd.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class C_Queue;
class C_QueueSet;

// Where the link listens, read each time the read thread starts.
struct DsfgDfueEndpoint {
    bool off = false;    // InterfaceDSfGDfue 0: no listening at all
    std::string address; // dotted IPv4 host address; empty: every address
    int port = 8000;     // 0: the system picks one (tests)
};
using DsfgDfueEndpointSource = std::function<DsfgDfueEndpoint()>;

// How long a connected station may stay silent, and a send may take, before the connection ends.
struct DsfgDfueTimeouts {
    int receiveMs = 120000;
    int sendMs = 120000;
};

// The TCP server a central station connects to, one connection at a time. The read thread
// listens, accepts, and moves what it receives into the ReadDfue queue as records of message 17
// (each record one queue write); a closed connection becomes message 15. The write thread sends
// what the framing and the buses put into the WriteDfue queue and answers each completed send with
// message 16. Without a connection the write thread sleeps until one exists (the bytes wait).
//
// A closed connection's session ends in the manager, which lags behind the link: until it has
// handled the message 15 (sessionEnded), what it writes still belongs to the closed connection.
// So the next caller waits in the backlog until then, and the manager's end of the session
// empties the WriteDfue queue: no caller ever receives another's bytes.
//
// A station that stops reading holds only the write thread: its send waits for room without
// spinning (whatever the station keeps sending) and gives up after the send time-out, or as soon
// as the connection is closed.
//
// Stopping wakes both threads at once, connected or not: start, stop and restart come from the
// GUI or the tick thread and never wait for a time-out.
//
// A port that cannot be bound (another program holds it) is tried again every LISTEN_RETRY_MS
// until the link listens or stops, so it serves once the port is free; meanwhile it counts as
// running. The failure is logged once for each cause, also across restarts.
class C_DSfGDfue : public DsfgDfueLink {
public:
    static constexpr int LISTEN_RETRY_MS = 1000;

    C_DSfGDfue(C_QueueSet& queues, DsfgDfueEndpointSource endpoint, DsfgDfueTimeouts timeouts = {});
    ~C_DSfGDfue() override;
    C_DSfGDfue(const C_DSfGDfue&) = delete;
    C_DSfGDfue& operator=(const C_DSfGDfue&) = delete;

    void start() override;
    void stop() override;
    void restart() override;
    int isRunning() override;
    // Closes the connection (the read thread does it when it runs) and posts message 15.
    void Disconnect() override;
    void sessionEnded() override;
    std::string callerAddress() override;

    // The port the read thread listens on, 0 while it does not listen.
    int listeningPort() const { return m_listenPort.load(); }
    bool connected() const { return m_connectedEvent.IsSet(); }

    // What the read thread does with the bytes of one receive, apart from the socket: posts them
    // in order as records of message 17 of at most DSFG_DFUE_RECORD_BYTES each, every record
    // waiting for room in the ReadDfue queue while the link runs. False when the link stopped
    // first; true, the rest dropped, when the connection is being closed.
    bool PostReceived(const std::uint8_t* bytes, std::size_t count);

private:
    // One accepted connection, shared by the read thread and a send in progress. Closing sets
    // closed, which ends such a send; the socket goes when the last holder lets go, reset when a
    // send to it did not complete, so that a station that takes nothing keeps no queue alive.
    struct Connection {
        Connection(UniqueFd socket, std::string address);
        ~Connection();
        UniqueFd fd;
        // The station's address from the accept (a station that reset the connection while it
        // waited has none from the socket any more); "an unknown address" when there was none.
        const std::string peer;
        WakeFd closed;
        std::atomic<bool> reset{false};
    };
    using ConnectionPtr = std::shared_ptr<Connection>;

    void ReadThread();
    void WriteThread();
    // The listening socket, tried again until it binds; invalid when the link stops first.
    UniqueFd ListenOrRetry(const DsfgDfueEndpoint& endpoint);
    // Waits until the manager has ended every closed session: false when the link stops.
    bool WaitForEndedSessions();
    // Serves one connection until it closes (false) or the link stops (true).
    bool Serve(const ConnectionPtr& connection);
    void PostNotice(std::uint32_t id, const char* writer);
    // Posts message 15 and counts it; the read thread waits for room as long as the link runs
    // (wait), others about a second at most.
    void PostClosed(const char* writer, bool wait);
    void CloseConnection();
    // Asks the read thread to close this connection, unless it is closed already.
    void DisconnectConnection(const ConnectionPtr& connection);
    void ReadQueueSendToEthernet();
    bool SendAll(const ConnectionPtr& connection, const std::uint8_t* bytes, std::size_t count);

    C_QueueSet& m_queues;
    C_Queue* m_readQueue;
    C_Queue* m_writeQueue;
    Event* m_writeEvent;
    Event* m_stopEvent; // "StopDfue": ends the write thread
    DsfgDfueEndpointSource m_endpoint;
    DsfgDfueTimeouts m_timeouts;
    WorkerThread m_readThread;
    WorkerThread m_writeThread;
    std::atomic<bool> m_readRun{false};
    std::atomic<bool> m_writeRun{false};
    WakeFd m_stop;       // set by stop: both threads end
    WakeFd m_disconnect; // set by Disconnect while connected: the read thread closes
    Event m_connectedEvent;
    std::mutex m_lock; // guards m_connection and m_lastCaller
    ConnectionPtr m_connection;
    std::string m_lastCaller; // the address of the connection closed last
    std::atomic<int> m_listenPort{0};
    // The last bind failure logged; read threads only, one after the other.
    std::string m_listenFailure;
    // Messages 15 posted, and handled by the manager; the next caller is taken when they agree.
    std::atomic<std::uint64_t> m_closesPosted{0};
    std::atomic<std::uint64_t> m_closesHandled{0};
    WakeFd m_sessionEnded;
};

// The program's endpoint: InterfaceDSfGDfue 0 off, 1/2 the host address standing for LAN-1/LAN-2,
// 3 every address; port 8000 unless device.ini [ports] dfue moves it.
DsfgDfueEndpoint DsfgDfueProductEndpoint();

// The DFÜ makers of the stack's parts: this link on the program's endpoint and the central
// station's protocol.
void AddDsfgDfueParts(DsfgStackParts& parts);
