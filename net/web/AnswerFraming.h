#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How the web server's front passes on an answer of the HTTP library: as it is where its head
// says where it ends (Content-Length, chunked), where it has no body (a HEAD request, 204, 304) or
// where the client reads no chunks (HTTP/1.0); otherwise (the library's directory listings and
// error pages, which end with the connection) with its body chunked, so that an HTTP/1.1 client
// tells a whole answer from a cut one: the last chunk follows only when the library ended its
// answer normally. Interim answers (100 Continue) pass as they are. One per answer; no threads.
class AnswerFraming {
public:
    // A library's answer head longer than this passes as it is.
    static constexpr std::size_t MAX_HEAD = 16384;

    // request: the request head the library answers (its request line decides whether chunks may
    // be sent). headOnly: only the answer's head passes (the answer to a HEAD request the library
    // was asked as a GET), with the framing headers the whole answer would have.
    explicit AnswerFraming(std::string_view request, bool headOnly = false);
    // What to send on for the next bytes of the library's answer; empty while its head is not
    // complete.
    std::string Take(std::string_view bytes);
    // What to send on when the library ended its answer: what is left of an incomplete head, and
    // when it ended normally (clean) the last chunk; after a failure never the last chunk.
    std::string End(bool clean);
    // The answer's head passed and nothing more will (headOnly).
    bool HeadDone() const { return m_mode == Mode::Done; }

private:
    // Decides how the answer passes once its head is complete: what to send on so far.
    std::string Decide();

    enum class Mode { Head, Pass, Chunk, Done };
    Mode m_mode = Mode::Head;
    bool m_chunks = false; // the client may be sent chunks
    bool m_headOnly = false;
    std::string m_head; // the library's answer so far, while its head is not complete
};
