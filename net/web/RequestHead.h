#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// A request as the web server's front reads it before the HTTP library sees it: where its head
// ends, where its body ends, and the head the front hands on. Each rule is the library's own, so
// that the front never hands on less than the library waits for. No threads, no state but
// RequestBody's.

// The head's length, the empty line included; 0 while it is not complete; -1 when the bytes
// cannot be a head. As the library reads it: the head ends at the first "\r\n\r\n" or "\n\n"
// (an LF-only line followed by "\r\n" is no end), and a control character other than CR and LF
// before that end makes the bytes no head.
long RequestHeadLength(std::span<const std::uint8_t> bytes);

// The headers the front writes into every request it hands on, first after the request line:
// the address of the client whose connection it took, and for a HEAD request it hands on as a GET,
// the client's method. The front removes every header whose name begins with FRONT_HEADER_PREFIX
// from what a client sent, so the handlers can trust these.
inline constexpr const char* FRONT_HEADER_PREFIX = "X-Front-";
inline constexpr const char* FRONT_CLIENT_HEADER = "X-Front-Client";
inline constexpr const char* FRONT_METHOD_HEADER = "X-Front-Method";

// How a request's body ends, from its head: a Content-Length first, then "Transfer-Encoding:
// chunked", as the library reads them; else no body, as HTTP/1.1 has it for a request (the
// library would read a POST or PUT without either to the end of the stream, which the front
// gives it right after the head).
struct RequestFraming {
    enum class Body {
        None,    // no body: the head is the whole request
        Length,  // `length` bytes
        Chunked, // chunks up to the last one and its trailer
        TooLong, // a length beyond maxBody: refused (413) without reading it
    };
    Body body = Body::None;
    long long length = 0;
    bool head = false; // a HEAD request
    // An HTTP/1.1 client that waits for "100 Continue" before it sends its body
    // ("Expect: 100-continue").
    bool expectsContinue = false;
};
RequestFraming FramingOf(std::string_view head, long long maxBody);

// The head the front hands on for a client's head: FRONT_CLIENT_HEADER with client first after
// the request line, every header of the front's the client sent left out, and a HEAD request made
// a GET when asGet (FRONT_METHOD_HEADER then says HEAD; the front passes on only the answer's
// head). Where the front told the client to continue (continued), its "Expect" is left out, as
// the body is there. A head without a request line passes as it is.
std::string HeadForLibrary(std::string_view head, const std::string& client, bool asGet,
                           bool continued = false);

// Follows a request's body as it comes, to tell when it is whole. Bounded: a chunked body longer
// than maxBody, or a chunk line longer than a line can be, ends it as malformed.
class RequestBody {
public:
    RequestBody(const RequestFraming& framing, long long maxBody);
    // Takes the next bytes of the body: how many of them belong to it (the rest is past its end).
    std::size_t Take(std::string_view bytes);
    // The client ended its stream.
    void Ended() { m_ended = true; }
    // The body is whole (or malformed, which the library refuses: either way nothing more is
    // waited for).
    bool Whole() const;
    // A chunked body grew past maxBody.
    bool TooLong() const { return m_tooLong; }

private:
    enum class Chunk { Size, Data, DataEnd, Trailer, Done };
    std::size_t TakeChunked(std::string_view bytes);

    RequestFraming::Body m_body;
    long long m_left = 0;    // bytes of a Length body still to come, or of the current chunk
    long long m_total = 0;   // the chunks' data so far
    long long m_maxBody = 0; // the most a chunked body may carry
    Chunk m_chunk = Chunk::Size;
    std::string m_line; // the chunk line read so far
    bool m_ended = false;
    bool m_tooLong = false;
};
