#pragma once

#include "core/log/CountedLog.h"
#include "platform/Thread.h"
#include "platform/UniqueFd.h"
#include "platform/WakeFd.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>

// One answer to client cut (why says how): a counted line on the diagnostic log ("Webserver"), at
// most one a minute with the count, as every line a peer can cause. Any thread.
void LogAnswerCut(const std::string& client, const std::string& why);

// The web server's front: it takes the clients' connections, and hands a connection to the HTTP
// library behind it (on a loopback port of its own) only once its request head is in. Until then
// a connection costs a descriptor and a buffer here, never one of the library's workers; after
// that the front relays both ways at the pace of the client, so the library's workers wait only
// for clients that are sending or taking something.
//
// Bounds, all counted on the program clock's steady milliseconds:
// - HEAD_DEADLINE_MS for the whole head from the connection's start, however it comes (pieces a
//   second apart, 64 kbit/s, a retransmitted segment); a head not complete by then is closed
//   without answer. A head longer than MAX_HEAD bytes, or bytes that cannot be a head, go to the
//   library at once, which refuses them.
// - MAX_CONNECTIONS connections at once; a new one beyond that takes the place of the oldest that
//   has not sent its head or has had its whole answer, or is closed when every one is being
//   served.
// - The idle limit given to Start: an answer the client takes nothing of for that long is cut (the
//   connection closed with a reset, never continued), and so is a body the library takes nothing
//   of. Such a cut, and a client that fails while its answer is being sent, reach the diagnostic
//   log ("Webserver") as counted lines (CountedLog: at most one a minute, with the count). The
//   library's own wait for room is longer, so that the front, which sees the client, cuts first.
//
// Every answer says where it ends: one of the library's that ends with the connection (its
// directory listings and error pages) reaches an HTTP/1.1 client chunked (AnswerFraming), its last
// chunk sent only when the library ended it normally.
//
// Threads: Start and Stop from one thread at a time; the front runs its own thread. ClientOf from
// any thread (the library's workers).
class WebFront {
public:
    static constexpr std::int64_t HEAD_DEADLINE_MS = 10000;
    static constexpr std::size_t MAX_HEAD = 16384;
    static constexpr std::size_t MAX_CONNECTIONS = 400;

    WebFront();
    ~WebFront();
    WebFront(const WebFront&) = delete;
    WebFront& operator=(const WebFront&) = delete;

    // Listens on address (empty: every address) and port (0: the system picks one); false with
    // error naming the call, address and cause when it cannot. Nothing is taken before Start.
    [[nodiscard]] bool Listen(const std::string& address, int port, std::string& error);
    // Takes the connections, relaying each to 127.0.0.1:backPort once its head is in; false with
    // error when the front does not listen or has no thread.
    [[nodiscard]] bool Start(int backPort, int idleMs, std::string& error);
    // Closes every connection and the listener, and waits for the front's thread.
    void Stop();
    // The port listened on; 0 while stopped.
    int Port() const { return m_port; }
    // The client address of the connection the front relays from its local port `backPort` to
    // the library; empty for a connection the front did not make.
    std::string ClientOf(int backPort) const;

    // One connection (public only for the front's own helpers).
    struct Link;

private:
    void Run();
    void Accept(std::int64_t nowMs);
    void Serve(Link& link, bool clientReady, bool backReady, std::int64_t nowMs);
    void ReadHead(Link& link, std::int64_t nowMs);
    void Connected(Link& link, std::int64_t nowMs);
    void Drain(Link& link);
    void Relay(Link& link, std::int64_t nowMs);
    // Ends a link that waited since sinceMs for longer than the idle limit.
    void GiveUpAfterIdle(Link& link, std::int64_t sinceMs, std::int64_t nowMs, bool reset);
    // Ends a link: the client's connection with a reset when cut, else after its answer.
    void Close(Link& link, bool reset);
    void Cut(Link& link, const std::string& why);

    UniqueFd m_listen;
    int m_port = 0;
    int m_backPort = 0;
    int m_idleMs = 0;
    WakeFd m_stop;
    WorkerThread m_thread;
    mutable std::mutex m_clientsLock;     // guards m_clients
    std::map<int, std::string> m_clients; // client address by the local port of the back link
    std::list<Link> m_links;              // the front's thread only, in the order they came
};
