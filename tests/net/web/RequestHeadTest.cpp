#include "net/web/RequestHead.h"

#include "tests/net/web/WebClient.h"

#include <gtest/gtest.h>

#include <civetweb.h>
#include <cstring>
#include <span>
#include <string>

// The front's reading of a request against the library's own: where a head ends, how its body
// ends, and what the front writes into the head it hands on.

namespace {

using namespace std::chrono_literals;

long HeadLength(const std::string& bytes)
{
    return RequestHeadLength(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The library on a loopback port of its own, answering 200 to every request it reads; one whose
// head it never sees end it gives up after a second, never with 200.
class Library {
public:
    Library()
    {
        const char* options[] = {"listening_ports",    "127.0.0.1:0", "num_threads", "4",
                                 "request_timeout_ms", "1000",        nullptr};
        mg_callbacks callbacks{};
        callbacks.begin_request = [](mg_connection* conn) {
            mg_printf(conn, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
            return 200;
        };
        m_context = mg_start(&callbacks, nullptr, options);
        mg_server_port ports[1] = {};
        if (m_context && mg_get_server_ports(m_context, 1, ports) > 0)
            m_port = ports[0].port;
    }
    ~Library()
    {
        if (m_context)
            mg_stop(m_context);
    }
    int Port() const { return m_port; }

private:
    mg_context* m_context = nullptr;
    int m_port = 0;
};

} // namespace

// Each way a head may end, or seem to, read by the library itself and by the front: the library
// takes the head for a request exactly where the front finds its end.
TEST(RequestHead, EndsExactlyWhereTheLibraryReadsItsEnd)
{
    Library library;
    ASSERT_GT(library.Port(), 0);
    const struct {
        const char* name;
        std::string ending;
    } cases[] = {
        {"CRLF CRLF", "\r\n\r\n"},
        {"LF LF", "\n\n"},
        {"CRLF LF", "\r\n\n"},
        {"LF CRLF", "\n\r\n"},
        {"CR CR", "\r\r"},
        {"CRLF CR CRLF", "\r\n\r\r\n"},
        {"CRLF space CRLF", "\r\n \r\n"},
        {"LF CR CR LF", "\n\r\r\n"},
        {"CR LF LF", "\r\n\n"},
        {"LF CR LF CR LF", "\n\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string head = "GET /index.html HTTP/1.1\r\nHost: gc" + c.ending;
        const long length = HeadLength(head);
        EXPECT_TRUE(length == 0 || length == static_cast<long>(head.size())) << length;
        const std::string answer = RawHttpExchange(library.Port(), head);
        EXPECT_EQ(answer.starts_with("HTTP/1.1 200 OK"), length > 0) << answer;
    }
}

// A control character before the end makes the bytes no head for either; one past the end does
// not matter.
TEST(RequestHead, ControlCharactersBeforeTheEndAreNoHead)
{
    const struct {
        std::string bytes;
        long length;
    } cases[] = {
        {"GET / HTTP/1.1\r\nX: a\tb\r\n\r\n", -1},
        {"GET / HTTP/1.1\r\nX: a\x7f\r\n\r\n", -1},
        {std::string("GET / HTTP/1.1\r\nX: \0\r\n\r\n", 24), -1},
        {"GET / HTTP/1.1\r\nX: \xc3\xa4\r\n\r\n", 25},
        {"GET / HTTP/1.1\r\n\r\n\x01", 18},
        {"GET / HTTP/1.1\r\nX:", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(HeadLength(c.bytes), c.length);
    }
}

// How the front finds a body's end from the head, by the library's rules, and follows it as it
// comes: a length first, then chunks, else none.
TEST(RequestHead, TheBodyEndsWhereTheLibraryEndsIt)
{
    constexpr long long MAX = 1000;
    using Body = RequestFraming::Body;
    const struct {
        const char* name;
        std::string head;
        Body body;
        std::string bytes; // what the client sends after the head
        std::size_t taken; // how much of that belongs to the body
        bool whole;        // the body is whole without the client's end
    } cases[] = {
        {"GET", "GET / HTTP/1.1\r\n\r\n", Body::None, "junk", 0, true},
        {"a length", "PUT /a HTTP/1.1\r\nContent-length: 5\r\n\r\n", Body::Length, "12345678", 5,
         true},
        {"a length not yet whole", "PUT /a HTTP/1.1\r\nContent-Length:  5\r\n\r\n", Body::Length,
         "123", 3, false},
        {"a length with junk after it", "PUT /a HTTP/1.1\r\nContent-Length: 3x\r\n\r\n",
         Body::Length, "1234", 3, true},
        {"the first of two lengths",
         "PUT /a HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 9\r\n\r\n", Body::Length, "1234",
         2, true},
        {"no number", "PUT /a HTTP/1.1\r\nContent-Length: x\r\n\r\n", Body::None, "12", 0, true},
        {"the most", "PUT /a HTTP/1.1\r\nContent-Length: 1000\r\n\r\n", Body::Length, "", 0, false},
        {"one past the most", "PUT /a HTTP/1.1\r\nContent-Length: 1001\r\n\r\n", Body::TooLong, "",
         0, true},
        {"beyond a long long", "PUT /a HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
         Body::TooLong, "", 0, true},
        {"a length before chunks",
         "PUT /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 1\r\n\r\n", Body::Length,
         "12", 1, true},
        {"chunks", "PUT /a HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n", Body::Chunked,
         "3\r\nabc\r\n2;x=y\r\nde\r\n0\r\nTrailer: 1\r\n\r\nGET", 36, true},
        {"chunks with LF alone", "PUT /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
         Body::Chunked, "3\nabc\n0\n\nX", 9, true},
        {"chunks not yet whole", "PUT /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
         Body::Chunked, "3\r\nabc\r\n0\r\n", 11, false},
        {"chunks past the most", "PUT /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
         Body::Chunked, "3e8\r\n", 5, false},
        {"a chunk size that is none", "PUT /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
         Body::Chunked, "zz\r\nabc", 4, true},
        {"another coding", "PUT /a HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
         Body::None, "abc", 0, true},
        {"POST without length", "POST /a HTTP/1.1\r\n\r\n", Body::None, "abc", 0, true},
        {"DELETE without length", "DELETE /a HTTP/1.1\r\n\r\n", Body::None, "abc", 0, true},
        {"HEAD", "HEAD / HTTP/1.1\r\n\r\n", Body::None, "", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RequestFraming framing = FramingOf(c.head, MAX);
        EXPECT_EQ(framing.body, c.body);
        RequestBody body(framing, MAX);
        // Byte by byte, as the network may split it.
        std::size_t taken = 0;
        for (std::size_t i = 0; i < c.bytes.size() && !body.Whole(); ++i)
            taken += body.Take(c.bytes.substr(i, 1));
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(body.Whole(), c.whole);
        body.Ended();
        EXPECT_TRUE(body.Whole());
    }
    RequestBody chunks(FramingOf("PUT /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", MAX),
                       MAX);
    (void)chunks.Take("200\r\n" + std::string(512, 'a') + "\r\n1e9\r\n");
    EXPECT_TRUE(chunks.TooLong());
    EXPECT_TRUE(chunks.Whole());
}

// The head the front hands on names the client in the front's own header, first after the
// request line, and keeps none a client wrote of the front's, however spelt; a HEAD goes as a
// GET that says so.
TEST(RequestHead, TheFrontsHeadersAreOnlyTheFronts)
{
    const std::string spoofs = "x-front-client: 10.0.0.1\r\nX-FRONT-CLIENT : 10.0.0.2\r\n"
                               "X-Front-Method: HEAD\r\nX-Front-Other:\tx\r\n";
    const struct {
        const char* name;
        std::string head;
        bool asGet;
        std::string handed;
        bool continued = false;
    } cases[] = {
        {"GET", "GET /a HTTP/1.1\r\nHost: gc\r\n" + spoofs + "Accept: */*\r\n\r\n", true,
         "GET /a HTTP/1.1\r\nX-Front-Client: 127.0.0.9\r\nHost: gc\r\nAccept: */*\r\n\r\n"},
        {"HEAD as GET", "HEAD /a HTTP/1.0\r\n" + spoofs + "\r\n", true,
         "GET /a HTTP/1.0\r\nX-Front-Client: 127.0.0.9\r\nX-Front-Method: HEAD\r\n\r\n"},
        {"HEAD as it is", "HEAD /a HTTP/1.0\r\n\r\n", false,
         "HEAD /a HTTP/1.0\r\nX-Front-Client: 127.0.0.9\r\n\r\n"},
        {"LF alone", "GET /a HTTP/1.0\n" + std::string("X-Front-Client: 1\n") + "\n", true,
         "GET /a HTTP/1.0\nX-Front-Client: 127.0.0.9\r\n\n"},
        {"blank lines first", "\r\nGET /a HTTP/1.1\r\n\r\n", true,
         "\r\nGET /a HTTP/1.1\r\nX-Front-Client: 127.0.0.9\r\n\r\n"},
        {"no request line", "GET /a", true, "GET /a"},
        {"told to continue", "PUT /a HTTP/1.1\r\nexpect: 100-continue\r\nContent-Length: 1\r\n\r\n",
         true, "PUT /a HTTP/1.1\r\nX-Front-Client: 127.0.0.9\r\nContent-Length: 1\r\n\r\n", true},
        {"not told to continue", "PUT /a HTTP/1.1\r\nExpect: 100-continue\r\n\r\n", true,
         "PUT /a HTTP/1.1\r\nX-Front-Client: 127.0.0.9\r\nExpect: 100-continue\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HeadForLibrary(c.head, "127.0.0.9", c.asGet, c.continued), c.handed);
    }
    // Only an HTTP/1.1 client waits for "100 Continue".
    EXPECT_TRUE(FramingOf("PUT /a HTTP/1.1\r\nExpect: 100-Continue\r\n\r\n", 10).expectsContinue);
    EXPECT_FALSE(FramingOf("PUT /a HTTP/1.0\r\nExpect: 100-continue\r\n\r\n", 10).expectsContinue);
    EXPECT_FALSE(FramingOf("PUT /a HTTP/1.1\r\nExpect: other\r\n\r\n", 10).expectsContinue);
}
