#pragma once

#include "core/links/ServiceObject.h"
#include "core/log/CountedLog.h"
#include "fieldio/PortSettings.h"
#include "fieldio/modbus/CModbusSlave.h"
#include "fieldio/modbus/ModbusSlaveSettings.h"
#include "platform/Thread.h"
#include "platform/UniqueFd.h"
#include "platform/WakeFd.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

// The Modbus TCP slave "Modbus (TCP/IP)": one worker thread polls the listening socket, every
// client and the stop descriptor, and serves the clients one request at a time. Each client has
// its own receive buffer, so headers and bodies that arrive in pieces are gathered; a request
// announcing more than 1000 bytes is read and dropped unanswered and the client stays connected.
// At most 62 clients: a new one beyond them takes the place of the one that has gone longest
// without a whole request (a client that connects and sends nothing, or trickles a frame, is
// idle), so clients that hold connections open without talking never keep a talking one out. The
// client closed for it is named in a line that comes at most once a minute, with the count
// (CountedLog).
//
// A wrong code word pauses the code-word writes of that client's address only (GuessLimiter):
// they are refused with exception 3, as any write the setter refuses, while the other clients are
// served as before; past 60 wrong code words checked within a minute from all clients together,
// only addresses that opened within a day are checked and the others are refused alike. The
// worker never waits out a pause.
//
// Replies are answered at once into the client's own send queue, in the order of its requests,
// and written as its socket takes them; the worker never waits for one client. A client that
// lets more than MAX_QUEUED bytes of replies pile up (it sends but does not read) is closed with
// a reset, losing only its own replies; its log line comes at most once a minute, with the count
// of such clients (CountedLog).
//
// Where it listens: InterfaceModbusTcpIp 0 not at all, 1 the host address standing for LAN-1,
// 2 the one for LAN-2 (device.ini [net] lan1_address, lan2_address; 127.0.0.1 and 127.0.0.2 by
// default), 3 and anything else every address; the port is the one given, unless device.ini
// [ports] modbus_tcp moves it. While the address cannot be bound (in use, not yet on the host)
// the worker tries again every LISTEN_RETRY_MS until it listens or is stopped; the failure is
// logged once, also across restarts (a link coming up restarts a slave that does not listen),
// and so is the listening that ends it.
//
// Threads: Start, Stop and ApplySettings from any one thread at a time, never from the worker
// itself (a settings change written through this slave reaches them through the service
// executor). IsListening and ListeningPort from any thread.
class CModbusSlaveTcp : public CModbusSlave, public PortDriver, public ServiceObject {
public:
    static constexpr int MAX_CLIENTS = 62;
    // Room for a flood of connections beside a client that connects now: beyond the backlog, the
    // system drops its connection attempt and the client tries again only a second later.
    static constexpr int BACKLOG = 128;
    static constexpr std::size_t MAX_QUEUED = 64 * 1024;
    static constexpr int LISTEN_RETRY_MS = 3000;

    CModbusSlaveTcp(int tcpPort, const std::string& instanceName);
    ~CModbusSlaveTcp() override;

    // Stops, then starts listening as InterfaceModbusTcpIp says; true when the thread runs (it
    // may still be waiting to bind).
    bool Start() override;
    // Stops and joins the worker, closing every client. Harmless when stopped.
    void Stop() override;
    bool IsListening() const { return m_listening.load(); }
    // The port listened on (the one the system picked for port 0); 0 while not listening.
    int ListeningPort() const { return m_boundPort.load(); }
    // Takes ModbusTcpID, ModbusTcpTextMode and ModbusTcpUserList for the next request.
    void ApplySettings() override;

    // What one client sent and is owed, apart from its socket.
    struct ClientStream {
        std::vector<std::uint8_t> pending; // received, not yet taken as a request
        std::size_t discard = 0;           // bytes of an oversized request still to drop
        std::vector<std::uint8_t> out;     // replies not yet taken by the socket, from sent on
        std::size_t sent = 0;
        std::string peer;        // the client's address: the source of the code words it writes
        std::uint64_t taken = 0; // whole requests taken from the stream, answered or not
    };
    // The framing of a client's stream, the socket left out: takes the bytes received (less what
    // remains of an oversized request), answers every whole request among the pending bytes into
    // out, in order, each reply carrying its request's transaction identifier, and keeps a
    // request not yet whole for the next bytes. False when it stopped early because more than
    // MAX_QUEUED bytes of replies wait unsent: the caller lets the socket take what it will and
    // calls again with nothing received. The worker thread (or, unstarted, any one thread).
    [[nodiscard]] bool ServeRequests(ClientStream& stream, std::span<const std::uint8_t> received);

private:
    struct Connection {
        UniqueFd fd;
        ClientStream stream;
        // When it connected or last sent a whole request: the order among the clients, and the
        // program clock's steady count for the line that names it when its place is taken.
        std::uint64_t heardOrder = 0;
        std::int64_t heardMs = 0;
    };

    void ThreadProc(std::string address, int port);
    // The listening socket, bound after as many tries as it takes; invalid when stopped first.
    UniqueFd ListenOrRetry(const std::string& address, int port);
    void Accept(int listenFd);
    // Closes the client that has gone longest without a whole request, for newcomer.
    void MakeRoomFor(const std::string& newcomer);
    void Heard(Connection& c);
    // Each false when the client is gone (closed, error, too many replies waiting): it is then
    // removed.
    bool ReadClient(Connection& c);
    bool Flush(Connection& c);
    // True (and the client reset) when more than MAX_QUEUED bytes of replies wait.
    bool Stalled(Connection& c);

    int m_port;
    int m_log;
    CountedLog m_peerLines; // lines any client can cause: at most one a minute per kind
    std::atomic<bool> m_listening{false};
    std::atomic<int> m_boundPort{0};
    ModbusSlaveSettings m_settings;
    WakeFd m_stop;
    WorkerThread m_thread;
    std::vector<Connection> m_clients; // worker thread only
    std::uint64_t m_heardCount = 0;    // worker thread only
    // The last listen failure logged; worker threads only, one after the other.
    std::string m_listenFailure;
};
