#pragma once

#include "core/links/ServiceObject.h"
#include "net/web/WebFront.h"
#include "platform/Thread.h"
#include "platform/WakeFd.h"

#include <functional>
#include <mutex>
#include <string>

struct mg_connection;
struct mg_context;
struct mg_request_info;

// The web server: static files of "\SDCARD\WWW" with the aliases "/chrom", "/protected" and
// "/errorlog", the program's own URIs, and the password-protected area "/protected" (user
// "gcuser", password ArchivePassword, HTTP digest authentication).
//
// Where it listens: InterfaceWebserver 0 not at all, 1 the host address standing for LAN-1, 2 the
// one for LAN-2 (device.ini [net] lan1_address, lan2_address), 3 and anything else every address;
// the port is 80 unless device.ini [ports] web moves it (0 lets the system pick one).
//
// The protected area, and PUT and DELETE of "/usrmbl.csv", are checked by the program on every
// request before the library serves or dispatches it: the decoded path, cleaned of empty, "." and
// ".." segments, is compared without regard to letter case. Without a password, or without the
// password file, every such request is answered 401. Each digest answer is a try of the password
// by the client's address (GuessLimiter): after a wrong one, the answers from that address are
// refused unchecked with 429 for two seconds, while other addresses are served as before; past 60
// wrong answers checked within a minute from all addresses together, only addresses that opened
// within a day are checked and the others are answered alike; wrong tries reach the diagnostic
// log ("Webserver") at most once a minute.
//
// A connection serves one request (no keep-alive). The clients' connections are taken by the
// front (WebFront), which hands a request to the library only once it is whole, head and body,
// and then relays the answer at the client's pace: a connection that sends nothing, or trickles
// its request, costs a descriptor and a bounded buffer, not one of the WORKERS workers; its head
// must be in within WebFront::HEAD_DEADLINE_MS (10 s), its body may pause BODY_PAUSE_MS, and a
// body longer than WEB_MAX_UPLOAD is refused with 413. At most WebFront::PER_ADDRESS_ANSWERING
// requests of one client address are answered at once, so no address holds every worker; the
// others wait in the front. Past its request, a connection may go IDLE_MS without taking any of
// its answer; a client that takes its answer at any steady pace (a 9.6 kbit/s link) is never cut,
// and a slow link (64 kbit/s, a round trip of 600 ms, a stall of seconds) stays within that.
// Every answer says where it ends (Content-Length, or chunked), and one that cannot be sent whole
// is ended at once, never continued after a gap; the cut reaches the diagnostic log as a counted
// line. A HEAD request gets the status and heads of its GET and no body.
//
// Threads: Start and Stop from any thread, one at a time (a mutex serialises them), never from a
// worker of the library (Stop waits for every worker); settings changes reach them through the
// service executor. IsRunning and ListeningPort from any thread. The front runs a thread of its
// own; the handlers run on the library's WORKERS worker threads at once.
class CWebServer : public ServiceObject {
public:
    // The realm of the protected area, in the password file and in the digest challenge.
    static constexpr const char* REALM = "gc-controller.local";
    static constexpr const char* USER = "gcuser";
    static constexpr int DEFAULT_PORT = 80;

    // Gives the stream and the device path of the newest stored chromatogram (empty: none).
    using ChromatogramSource = std::function<void(int& stream, std::string& path)>;

    CWebServer();
    ~CWebServer() override;
    CWebServer(const CWebServer&) = delete;
    CWebServer& operator=(const CWebServer&) = delete;

    // How long a connection past its request may go without taking any of its answer before the
    // front cuts it.
    static constexpr int IDLE_MS = 30000;
    // How long a request's body may pause between its pieces.
    static constexpr int BODY_PAUSE_MS = 35000;
    // The library's workers: the requests answered at once.
    static constexpr int WORKERS = 24;

    // How often a server that could not start tries again.
    static constexpr int LISTEN_RETRY_MS = 1000;

    // Stops, then starts from the current settings: rewrites the password file and listens as
    // InterfaceWebserver says. A server that cannot start (address not on the host, port taken)
    // tries again every LISTEN_RETRY_MS until it serves or is stopped; the cause goes to the log
    // once, also across restarts (a link coming up restarts a server that does not run).
    void Start();
    // Stops the library (and the tries to start it) and waits for its threads; harmless when
    // stopped.
    void Stop() override;
    bool IsRunning() const;
    // The port listened on; 0 while stopped.
    int ListeningPort() const;

    // Set once before Start; "/getlatestchrom" answers empty without it.
    void SetChromatogramSource(ChromatogramSource source) { m_chromSource = std::move(source); }
    void GetNewChromatogram(int& stream, std::string& path) const;

    // The library's request hook: answers 401 to a request of the protected kind without valid
    // credentials, 429 (Retry-After 2) to one whose client address is in its pause after a wrong
    // password (its answer unchecked), and returns non-zero (served); 0 lets the library go on.
    static int CheckAccess(mg_connection* conn);
    // Forgets the pauses after wrong passwords: for tests, which lend the program another clock.
    static void ResetPasswordTries();
    // Other limits from the next Start on, the front's idle limit and body pause (0: as above):
    // for tests, which need a stall longer than a limit without waiting half a minute.
    static void SetIdleLimitsMs(int frontMs, int bodyPauseMs);

    // The address of the client of a request, as the front took its connection.
    static std::string ClientAddress(mg_connection* conn);

private:
    void ListeningAddress(std::string& address, int& port) const;
    static int FrontIdleMs();
    static int BodyPauseMs();
    // Starts the library; false (the cause logged unless it was the last one logged) when it
    // cannot. The caller holds m_lock.
    bool StartLocked();
    // Logs a failure to start unless it was the last one logged; false.
    bool StartFailed(const std::string& failure);
    void StopLocked(); // the caller holds m_lock
    // Ends the tries to start; never while holding m_lock (a try takes it).
    void StopRetries();
    void RetryUntilStarted();

    std::mutex m_startLock;    // serialises Start and Stop, retry thread included
    mutable std::mutex m_lock; // guards m_context, m_port and m_startFailure; held across the
                               // library's start
    mg_context* m_context = nullptr;
    int m_port = 0;
    std::string m_startFailure; // the last cause logged; empty once the server runs
    WakeFd m_retryStop;
    WorkerThread m_retryThread;
    ChromatogramSource m_chromSource;
    WebFront m_front; // guarded by m_lock like m_context
};
