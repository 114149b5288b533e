#pragma once

#include "core/links/ServiceObject.h"
#include "core/log/CountedLog.h"
#include "net/rc/CRCScreen.h"
#include "net/rc/RcProtocol.h"
#include "net/rc/RcSocket.h"
#include "platform/RandomSource.h"
#include "platform/ScreenAccess.h"
#include "platform/Thread.h"
#include "platform/UniqueFd.h"
#include "platform/WakeFd.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

// The remote-display server: one client at a time on TCP port RemoteControlPort, checked with a
// DES challenge and response keyed with RemoteControlPassword (an empty password rejects every
// client), then the screen sender (CRCScreen) pushes the screen while the input loop injects the
// client's pointer and key messages as RemoteControlMode allows (0 none, 1 pointer, 2 both).
// Log channel "RCServer"; the lines a client can cause before its password is checked (its
// connection, a refused or wrong password, the close) reach it at most once a minute per kind, with
// their count (CountedLog).
//
// It listens only while RemoteControl is 1 and RemoteControlInterface is not 0: 1 and 2 on the
// host address standing for LAN-1 and LAN-2, 3 on every address. The listening socket is closed
// while a client is served, so a second client gets no connection. Every read of the opening and
// of a message must complete within WAIT_MS; an idle client between messages stays, but TCP
// keep-alive and the sender's time-out end a client that vanished.
//
// Threads: Start, Stop and SetPort from one thread at a time (the service executor, start-up and
// shut-down), never from the server's own threads; UpdateCursor from the tick thread, at any time
// while the object exists.
class CRCServer : public ServiceObject {
public:
    static constexpr int BACKLOG = 5;
    static constexpr int WAIT_MS = 10000;
    static constexpr int SEND_TIMEOUT_MS = 10000;
    // After a failed opening, before listening again.
    static constexpr int REJECT_PAUSE_MS = 2000;
    // After the listening socket could not be set up, before trying again.
    static constexpr int LISTEN_RETRY_MS = 1000;
    static constexpr int KEEPALIVE_IDLE_S = 10;
    static constexpr int KEEPALIVE_INTERVAL_S = 5;
    static constexpr int KEEPALIVE_COUNT = 3;
    static constexpr int SEND_BUFFER = 64 * 1024;

    CRCServer(ScreenAccess& screen, int port);
    ~CRCServer() override;
    CRCServer(const CRCServer&) = delete;
    CRCServer& operator=(const CRCServer&) = delete;

    // Stops, then starts the server thread as RemoteControl and RemoteControlInterface say; true
    // when it runs (it may still be waiting to listen).
    bool Start();
    // Ends the session and the server thread; harmless when stopped.
    void Stop() override;
    // The port of the next Start.
    void SetPort(int port) { m_port = port; }
    int Port() const { return m_port.load(); }
    void UpdateCursor() { m_screen.UpdateCursor(); }

    // Any thread: the port listened on now (the one the system picked for port 0), 0 while not
    // listening; whether a client is being served.
    int ListeningPort() const { return m_listeningPort.load(); }
    bool IsServing() const { return m_serving.load(); }

    // The source of the challenges, FillRandom unless a test sets one that fails; set it while
    // the server does not run. A failure refuses the client and logs the source's error.
    using RandomFill = bool (*)(std::span<std::uint8_t> out, std::string* error);
    void SetRandomSource(RandomFill fill) { m_fillRandom = fill; }

    // The pointer state of one session: input is injected only when it changed.
    struct Mouse {
        std::uint8_t buttons = 0;
        int x = -1; // absolute 0..65535
        int y = -1;
    };

    // The opening of a session with the client behind the channel: the challenge out, the
    // response in, checked against RemoteControlPassword, then the sync byte out and the client's
    // answer in. True when the response was the password's and the answer came; the cause of a
    // refusal is logged. The server thread, per client (a test may drive it with a channel of
    // its own while the server does not run).
    bool Authenticate(RcChannel& client);
    // One input message of the session's client, injected as RemoteControlMode allows; mouse is
    // the session's pointer state. The server thread (or a test, as Authenticate).
    void Inject(const RcInput& input, Mouse& mouse);

private:
    void ThreadProc(std::string address, int port);
    // One client, accepted and with the listening socket closed again; invalid when none came
    // (stop, or the socket could not be set up: listenFailed).
    UniqueFd Accept(const std::string& address, int port, bool& listenFailed);
    void InputLoop(int fd);
    void CloseClient(UniqueFd& client);
    // A line that a peer can cause without the password, as often as it connects: its kind (the
    // line itself) goes to the log at most once a minute, with its count.
    void LogByPeer(const char* line);

    int m_log;
    CountedLog m_peerLines;
    std::atomic<int> m_port;
    ScreenAccess& m_screenAccess;
    CRCScreen m_screen;
    std::mutex m_startLock; // serialises Start and Stop
    WakeFd m_stop;
    WorkerThread m_thread;
    std::atomic<int> m_listeningPort{0};
    std::atomic<bool> m_serving{false};
    std::string m_listenError; // server thread: the last failure to listen, logged once
    RandomFill m_fillRandom = &FillRandom;
};
