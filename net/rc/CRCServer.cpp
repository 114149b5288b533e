#include "net/rc/CRCServer.h"

#include "core/log/DiagnosticLog.h"
#include "core/text/TextCodec.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "net/rc/RcSocket.h"
#include "platform/DeviceProfile.h"
#include "platform/net/TcpServer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

CRCServer::CRCServer(ScreenAccess& screen, int port)
    : m_log(LogChannel("RCServer"))
    , m_port(port)
    , m_screenAccess(screen)
    , m_screen(screen)
{
}

CRCServer::~CRCServer()
{
    Stop();
}

bool CRCServer::Start()
{
    std::scoped_lock guard(m_startLock);
    if (m_thread.Running()) {
        m_stop.Set();
        m_thread.Join();
    }
    // Without the device's permission (the DIL switch) the port stays closed whatever the
    // interface says.
    const int choice = GetU16(Var::RemoteControlInterface);
    if (GetU16(Var::RemoteControl) != 1 || choice == 0)
        return false;
    if (!m_stop.Valid()) {
        LogPrintf(m_log, "start: %s", m_stop.LastError().c_str());
        return false;
    }
    m_stop.Reset();
    return m_thread.Start([this, address = DeviceProfile::Instance().AdapterHostAddress(choice),
                           port = m_port.load()] { ThreadProc(address, port); },
                          "RCServer");
}

void CRCServer::Stop()
{
    std::scoped_lock guard(m_startLock);
    if (!m_thread.Running())
        return;
    m_stop.Set();
    m_thread.Join();
}

void CRCServer::ThreadProc(std::string address, int port)
{
    m_listenError.clear();
    while (!m_stop.IsSet()) {
        bool listenFailed = false;
        UniqueFd client = Accept(address, port, listenFailed);
        if (!client) {
            if (listenFailed)
                (void)m_stop.Wait(LISTEN_RETRY_MS);
            continue;
        }
        RcSocketChannel channel(client.Get(), m_stop, SEND_TIMEOUT_MS, WAIT_MS);
        if (!Authenticate(channel)) {
            CloseClient(client);
            (void)m_stop.Wait(REJECT_PAUSE_MS);
            continue;
        }
        m_serving = true;
        if (m_screen.Start(client.Get()))
            InputLoop(client.Get());
        else
            LogPrintf(m_log, "start the screen sender: cannot create thread");
        // The sender goes before the socket it writes to.
        m_screen.Stop();
        CloseClient(client);
        m_serving = false;
    }
}

UniqueFd CRCServer::Accept(const std::string& address, int port, bool& listenFailed)
{
    std::string error;
    UniqueFd listener = TcpListen(address, port, BACKLOG, error);
    if (!listener) {
        // Logged when it changes (the address not yet on the host, the port in use), not on
        // every try.
        if (error != m_listenError)
            LogText(m_log, error);
        m_listenError = error;
        listenFailed = true;
        return UniqueFd();
    }
    if (!m_listenError.empty())
        LogPrintf(m_log, "listening on %s:%d", address.empty() ? "*" : address.c_str(), port);
    m_listenError.clear();
    m_listeningPort = TcpLocalPort(listener.Get());
    UniqueFd client;
    std::string peer;
    while (!client) {
        const PollResult ready = PollReadable(listener.Get(), m_stop, -1);
        if (ready != PollResult::Readable)
            break;
        client = TcpAccept(listener.Get(), &peer);
    }
    // No second client while this one is served.
    listener.Reset();
    m_listeningPort = 0;
    if (!client) {
        LogByPeer("Connections closed");
        return client;
    }
    m_peerLines.Add(m_log, "Client connected", "Client " + peer + " connected");
    if (!TcpKeepAlive(client.Get(), KEEPALIVE_IDLE_S, KEEPALIVE_INTERVAL_S, KEEPALIVE_COUNT))
        LogPrintf(m_log, "keep-alive of the client could not be set");
    // A client that takes nothing fills a small queue soon, and the sender's time-out ends it.
    (void)TcpLimitSendBuffer(client.Get(), SEND_BUFFER);
    return client;
}

bool CRCServer::Authenticate(RcChannel& client)
{
    const std::string stored = GetText(Var::RemoteControlPassword);
    if (stored.empty()) {
        LogByPeer("Connection rejected, no Password set");
        return false;
    }
    // A password an older version kept with a character Windows-1252 lacks would key with '?' in
    // its place.
    if (!AnsiCanHold(stored)) {
        LogByPeer("Connection rejected, the Password holds a character outside "
                  "Windows-1252; it opens nothing until it is set again");
        return false;
    }
    const std::string password = Utf8ToAnsi(stored);
    std::array<std::uint8_t, RC_CHALLENGE_SIZE> challenge{};
    std::string error;
    if (!m_fillRandom(challenge, &error)) {
        LogPrintf(m_log, "challenge: %s", error.c_str());
        return false;
    }
    if (client.Send(challenge) != RcIoResult::Ok)
        return false;
    std::array<std::uint8_t, RC_CHALLENGE_SIZE> response{};
    std::size_t received = 0;
    const RcIoResult got = client.Receive(response, received);
    if (got == RcIoResult::Stopped)
        return false;
    if (got != RcIoResult::Ok) {
        LogByPeer(received == 0 ? "Error receiving Password"
                                : "Error receiving Password (wrong length)");
        return false;
    }
    const auto expected = RcEncryptChallenge(challenge, password);
    if (response != expected) {
        LogByPeer("wrong Password");
        return false;
    }
    const std::uint8_t sync = expected[2];
    std::uint8_t answer = 0;
    if (client.Send(std::span<const std::uint8_t>(&sync, 1)) != RcIoResult::Ok ||
        client.Receive(std::span<std::uint8_t>(&answer, 1), received) != RcIoResult::Ok) {
        if (!m_stop.IsSet())
            LogPrintf(m_log, "Syncronisation Error after receiving Password");
        return false;
    }
    return true;
}

void CRCServer::InputLoop(int fd)
{
    using Clock = std::chrono::steady_clock;
    RcInputReader reader;
    Mouse mouse;
    Clock::time_point messageStart{};
    std::array<std::uint8_t, 256> chunk{};
    std::vector<PollSocket> sockets;
    for (;;) {
        int waitMs = WAIT_MS;
        if (reader.InMessage()) {
            // The rest of a started message must come within the limit.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  messageStart + std::chrono::milliseconds(WAIT_MS) - Clock::now())
                                  .count();
            if (left <= 0)
                return;
            waitMs = static_cast<int>(left);
        }
        sockets.assign({PollSocket{fd}, PollSocket{m_screen.SendFailed().Fd()}});
        const PollSetResult ready = PollSockets(sockets, m_stop, waitMs);
        if (ready == PollSetResult::Woken || ready == PollSetResult::Error)
            return;
        if (ready == PollSetResult::Timeout || !sockets[0].readable) {
            if (sockets[1].readable)
                return; // the sender gave up on this client
            continue;
        }
        const long n = TcpReceive(fd, chunk);
        if (n == 0 || n == -1)
            return;
        if (n < 0)
            continue;
        for (long i = 0; i < n; ++i) {
            const bool wasInMessage = reader.InMessage();
            reader.Feed(std::span<const std::uint8_t>(&chunk[static_cast<std::size_t>(i)], 1),
                        [&](const RcInput& input) { Inject(input, mouse); });
            if (!wasInMessage && reader.InMessage())
                messageStart = Clock::now();
        }
        if (m_screen.SendFailed().IsSet())
            return;
    }
}

void CRCServer::Inject(const RcInput& input, Mouse& mouse)
{
    constexpr int INJECT_TIMEOUT_MS = 1000;
    const int mode = GetU16(Var::RemoteControlMode);
    if (input.kind == RcInput::Kind::Key) {
        if (mode == 2 &&
            !m_screenAccess.InjectKey(input.virtualKey, input.keyDown, INJECT_TIMEOUT_MS))
            LogText(m_log, m_screenAccess.LastError());
        return;
    }
    if (mode == 0)
        return;
    // Through the absolute scale the injection works in, so that a repeated position is noticed
    // there.
    const int width = m_screenAccess.Width(), height = m_screenAccess.Height();
    const int x = RcPixelToAbsolute(input.x, width), y = RcPixelToAbsolute(input.y, height);
    const std::uint8_t buttons = input.buttons & (POINTER_LEFT | POINTER_MIDDLE | POINTER_RIGHT);
    if (x == mouse.x && y == mouse.y && buttons == mouse.buttons)
        return;
    mouse = Mouse{buttons, x, y};
    const int px = RcAbsoluteToPixel(x, width), py = RcAbsoluteToPixel(y, height);
    m_screen.Cursor().SetPosition(px, py);
    if (!m_screenAccess.InjectPointer(px, py, buttons, INJECT_TIMEOUT_MS))
        LogText(m_log, m_screenAccess.LastError());
}

void CRCServer::CloseClient(UniqueFd& client)
{
    if (!client)
        return;
    client.Reset();
    LogByPeer("Connections closed");
}

void CRCServer::LogByPeer(const char* line)
{
    m_peerLines.Add(m_log, line, line);
}
