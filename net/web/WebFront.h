#pragma once

#include "platform/Thread.h"
#include "platform/UniqueFd.h"
#include "platform/WakeFd.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>

// One answer to client cut (why says how): a counted line on the diagnostic log ("Webserver"), at
// most one a minute with the count, as every line a peer can cause. Only the front calls it: it
// sees every client, and the library's sends fail only where the front ended a connection, so one
// cut is one line.
void LogAnswerCut(const std::string& client, const std::string& why);

// The web server's front: it takes the clients' connections and hands a request to the HTTP
// library behind it (on a loopback port of its own) only once the request is whole, head and
// body. Until then a connection costs a descriptor and a bounded buffer here, never one of the
// library's workers; the library reads the request at once, and while it answers, the front
// relays the answer at the pace of the client.
//
// What the library gets is the client's request with one header of the front's own first after
// the request line, FRONT_CLIENT_HEADER (RequestHead.h), naming the client's address; a header of
// that name a client sends is left out. A HEAD request reaches the library as a GET: the front
// passes on the answer's head (with the framing the GET's answer has) and ends the library's
// connection there, so every page answers HEAD with the heads of its GET and no body. A client
// that waits for "100 Continue" before it sends its body is told so by the front, which takes
// the body, and its "Expect" does not reach the library.
//
// Bounds, all counted on the program clock's steady milliseconds:
// - HEAD_DEADLINE_MS for the whole head from the connection's start, however it comes (pieces a
//   second apart, 64 kbit/s, a retransmitted segment); a head not complete by then is closed
//   without answer. A head longer than MAX_HEAD bytes is refused with 413; bytes that cannot be
//   a head go to the library at once, which refuses them.
// - A body longer than maxBody (Start) is refused with 413 before any of it is read; a body may
//   pause bodyPauseMs (Start) between its pieces, after which what came is handed on as it is
//   (the library refuses a body shorter than its length).
// - MAX_CONNECTIONS connections at once. A new one beyond that takes the place of the one that
//   has shown least progress: one that had its whole answer, else one still sending its request
//   at less than SLOW_PACE bytes a second over its life (one that sent nothing before one that
//   trickles, from the address holding most connections first, the oldest first; one in its
//   first second that sent nothing yet counts as just below SLOW_PACE, as its client may not have
//   been able to), else a whole request still waiting for a worker from an address holding more
//   connections than the new one's (answered 503); where none is such, the new client gets 503
//   itself.
// - Requests being answered: at most `workers` (Start) at once, and of those at most
//   PER_ADDRESS_ANSWERING for one client address; the rest wait, whole, in the front and go on
//   as places free, the address with fewest being answered first. One that waited WAIT_LIMIT_MS
//   is answered 503 with Retry-After.
// - The idle limit given to Start: an answer the client takes nothing of for that long is cut (the
//   connection closed with a reset, never continued), and so is a request the library takes
//   nothing of. Such a cut, and a client that fails while its answer is being sent, reach the
//   diagnostic log ("Webserver") as counted lines. What a client takes is what its TCP
//   acknowledges: one whose link is slow keeps taking at the link's pace however slow, and is
//   never cut, as the library's own waits are longer than any answer that goes on; one that keeps
//   a large receive window full and reads it slowly shows nothing while that window stays shut.
// - When no descriptor is free for a new connection (EMFILE, ENFILE), the front takes none for
//   ACCEPT_PAUSE_MS, with a counted line on the log, instead of trying again at once.
//
// Every answer says where it ends: one of the library's that ends with the connection (its
// directory listings and error pages) reaches an HTTP/1.1 client chunked (AnswerFraming), its last
// chunk sent only when the library ended it normally.
//
// Threads: Start and Stop from one thread at a time; the front runs its own thread.
class WebFront {
public:
    static constexpr std::int64_t HEAD_DEADLINE_MS = 10000;
    static constexpr std::size_t MAX_HEAD = 16384;
    static constexpr std::size_t MAX_CONNECTIONS = 400;
    static constexpr int PER_ADDRESS_ANSWERING = 4;
    static constexpr std::int64_t WAIT_LIMIT_MS = 30000;
    static constexpr int RETRY_AFTER_S = 10;
    static constexpr std::int64_t SLOW_PACE = 100;
    static constexpr std::int64_t ACCEPT_PAUSE_MS = 1000;
    // The descriptors the front and the library behind it may hold at once: a client's
    // connection, the front's to the library and the library's end of it, for each connection.
    static constexpr std::size_t DESCRIPTORS = 3 * MAX_CONNECTIONS;

    // What Start is given.
    struct Limits {
        int idleMs = 30000;
        int bodyPauseMs = 35000;
        long long maxBody = 1024 * 1024;
        int workers = 10;
    };

    WebFront();
    ~WebFront();
    WebFront(const WebFront&) = delete;
    WebFront& operator=(const WebFront&) = delete;

    // Listens on address (empty: every address) and port (0: the system picks one); false with
    // error naming the call, address and cause when it cannot. Nothing is taken before Start.
    [[nodiscard]] bool Listen(const std::string& address, int port, std::string& error);
    // Takes the connections, handing each whole request to 127.0.0.1:backPort; false with error
    // when the front does not listen or has no thread.
    [[nodiscard]] bool Start(int backPort, const Limits& limits, std::string& error);
    // Closes every connection and the listener, and waits for the front's thread.
    void Stop();
    // The port listened on; 0 while stopped.
    int Port() const { return m_port; }

    // One connection (public only for the front's own helpers).
    struct Link;

private:
    void Run();
    void Accept(std::int64_t nowMs);
    // The link a new client from address takes the place of; null when none may be given up.
    Link* GiveUpFor(const std::string& address, std::int64_t nowMs);
    // Hands waiting requests to the library while places are free.
    void Dispatch(std::int64_t nowMs);
    void Serve(Link& link, bool clientReady, bool backReady, std::int64_t nowMs);
    void ReadHead(Link& link, std::int64_t nowMs);
    void ReadBody(Link& link, std::int64_t nowMs);
    // More of the body came: refused past the bound, else waiting for a place once whole.
    void BodyCame(Link& link, std::int64_t nowMs);
    // The request is whole: it waits for a place.
    void Whole(Link& link, std::int64_t nowMs);
    // Reads and drops what the client sends past its request; false when the link ended.
    bool DropExtra(Link& link);
    void Connected(Link& link, std::int64_t nowMs);
    void Drain(Link& link);
    void Relay(Link& link, std::int64_t nowMs);
    // Answers the client with text of the front's own, then ends the link.
    void AnswerOwn(Link& link, const std::string& text, std::int64_t nowMs);
    void SendOwn(Link& link, std::int64_t nowMs);
    // Ends a link that waited since sinceMs for longer than the idle limit.
    void GiveUpAfterIdle(Link& link, std::int64_t sinceMs, std::int64_t nowMs, bool reset);
    // The link no longer holds a worker of the library.
    void Release(Link& link);
    // Ends a link: the client's connection with a reset when cut, else after its answer.
    void Close(Link& link, bool reset);
    void Cut(Link& link, const std::string& why);

    // What one client address holds.
    struct Holding {
        int links = 0;
        int answering = 0;
    };

    UniqueFd m_listen;
    int m_port = 0;
    int m_backPort = 0;
    Limits m_limits;
    WakeFd m_stop;
    WorkerThread m_thread;
    // The front's thread only:
    std::list<Link> m_links; // in the order they came
    std::map<std::string, Holding> m_held;
    int m_answering = 0;
    std::int64_t m_acceptPausedUntilMs = 0;
    bool m_acceptPaused = false;
};
