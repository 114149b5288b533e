#include "net/web/AnswerFraming.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string GET11 = "GET /chrom/ HTTP/1.1\r\nHost: gc\r\n\r\n";
const std::string LISTING =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n";
const std::string CHUNKED_LISTING = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: "
                                    "close\r\nTransfer-Encoding: chunked\r\n\r\n";

// What the front sends on for answer, given to the framing in two pieces split at `split`, then
// ended (clean or not).
std::string Framed(const std::string& request, const std::string& answer, std::size_t split,
                   bool clean)
{
    AnswerFraming framing(request);
    std::string out = framing.Take(answer.substr(0, split));
    out += framing.Take(answer.substr(split));
    return out + framing.End(clean);
}

// The chunks of body as the framing makes them of two pieces split at `split`.
std::string Chunks(const std::string& body, std::size_t split)
{
    std::string out;
    for (const std::string& piece : {body.substr(0, split), body.substr(split)}) {
        if (piece.empty())
            continue;
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out += size + piece + "\r\n";
    }
    return out;
}

} // namespace

// Every split of the library's answer into two pieces gives the same answer to the client: an
// answer that ends with the connection gets its body chunked for an HTTP/1.1 client, with the last
// chunk only after a normal end; every other answer passes as it is.
TEST(AnswerFraming, OnlyAnAnswerThatEndsWithTheConnectionIsChunkedAndEndsOnlyWhenWhole)
{
    const std::string body = "<html>listing</html>";
    const struct {
        const char* name;
        std::string request;
        std::string answer;
        bool clean;
        // The answer to the client, given the split of the library's body (npos: as it is).
        bool chunked;
    } cases[] = {
        {"a listing, whole", GET11, LISTING + body, true, true},
        {"a listing, cut", GET11, LISTING + body, false, true},
        {"an error page in other letter case", "GET /x HTTP/1.1\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\ncontent-type: text/plain\r\n\r\n" + body, true, true},
        {"with its length", GET11, "HTTP/1.1 200 OK\r\ncontent-length: 20\r\n\r\n" + body, true,
         false},
        {"chunked already", GET11,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n14\r\n" + body + "\r\n0\r\n\r\n",
         true, false},
        {"to an HTTP/1.0 client", "GET /chrom/ HTTP/1.0\r\n\r\n", LISTING + body, true, false},
        {"to a HEAD request", "HEAD /chrom/ HTTP/1.1\r\n\r\n", LISTING, true, false},
        {"not modified", GET11, "HTTP/1.1 304 Not Modified\r\n\r\n", true, false},
        {"no head at all", GET11, "garbage", true, false},
    };
    for (const auto& c : cases) {
        for (std::size_t split = 0; split <= c.answer.size(); ++split) {
            SCOPED_TRACE(std::string(c.name) + ", split at " + std::to_string(split));
            const std::string out = Framed(c.request, c.answer, split, c.clean);
            if (!c.chunked) {
                ASSERT_EQ(out, c.answer);
                continue;
            }
            const std::size_t head = c.answer.find("\r\n\r\n") + 4;
            const std::string framedHead =
                c.answer.substr(0, head - 2) + "Transfer-Encoding: chunked\r\n\r\n";
            const std::string rest = c.answer.substr(head);
            ASSERT_EQ(out, framedHead + Chunks(rest, split > head ? split - head : 0) +
                               (c.clean ? "0\r\n\r\n" : ""));
        }
    }
    EXPECT_EQ(Framed(GET11, LISTING + body, 0, true),
              CHUNKED_LISTING + "14\r\n" + body + "\r\n0\r\n\r\n");
}

// An interim answer before the library's own passes as it is, and the answer after it is framed.
TEST(AnswerFraming, AnInterimAnswerPassesAndTheAnswerAfterItIsFramed)
{
    AnswerFraming framing("PUT /x HTTP/1.1\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(framing.Take("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 500 Internal Server Error\r\n"),
              "HTTP/1.1 100 Continue\r\n\r\n");
    EXPECT_EQ(framing.Take("\r\nx"), "HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: "
                                     "chunked\r\n\r\n1\r\nx\r\n");
    EXPECT_EQ(framing.End(true), "0\r\n\r\n");
}
