/*
 * Works out from raw request bytes where a head and its body end, and rewrites the head before it
 * is handed on. RequestHeadLength finds the end of the head in the bytes collected so far;
 * FramingOf reads from that head how the body ends, and its result sets up a RequestBody. Take is
 * then fed the bytes behind the head, piece by piece, until Whole says that nothing more is
 * awaited. HeadForLibrary builds the new head. The line helpers return views into the head, so its
 * memory must outlive them.
 */
#include "net/web/RequestHead.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

// The longest chunk line (size, extensions) or trailer line a chunked body may hold.
constexpr std::size_t MAX_CHUNK_LINE = 4096;

// Folds ASCII letters only, so the result does not depend on the locale as that of tolower does.
char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameLetters(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

bool Space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Where the request line starts: the library skips white space before it.
std::size_t RequestLineStart(std::string_view head)
{
    std::size_t at = 0;
    while (at < head.size() && Space(head[at]))
        ++at;
    return at;
}

// The name of a header line as the library reads it: up to the colon, spaces before it dropped;
// empty for a line without one.
std::string_view HeaderName(std::string_view line)
{
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return {};
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.remove_suffix(1);
    return name;
}

// A header line's value: after the colon and the blanks that follow it, up to the line's end.
std::string_view HeaderValue(std::string_view line)
{
    // The line must have a colon. Callers ask for a value only after HeaderName has given a
    // matching, non-empty name, which proves that there is one.
    std::size_t at = line.find(':') + 1;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    std::string_view value = line.substr(at);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
        value.remove_suffix(1);
    return value;
}

// Calls each(line) for every line of the head after the request line (its LF included), up to the
// empty line that ends it.
template <typename Each>
void ForEachHeaderLine(std::string_view head, std::size_t afterRequestLine, Each each)
{
    for (std::size_t at = afterRequestLine; at < head.size();) {
        const std::size_t end = head.find('\n', at);
        // The line keeps its LF, so that adding its size leads exactly to the next line. A last
        // line without LF runs to the end of the head.
        const std::string_view line =
            head.substr(at, end == std::string_view::npos ? std::string_view::npos : end + 1 - at);
        if (line == "\r\n" || line == "\n" || line.empty())
            return;
        each(line);
        at += line.size();
    }
}

} // namespace

long RequestHeadLength(std::span<const std::uint8_t> bytes)
{
    const std::size_t size = bytes.size();
    // Each call scans from the start, so the caller passes everything received so far and not only
    // the new bytes. For "GET / HTTP/1.1" followed by CR LF CR LF, the first CR is at index 14 and
    // the result is 18.
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t c = bytes[i];
        // Bytes of 0x80 and more may stand in a header's value; the control characters may not.
        if (c != '\r' && c != '\n' && (c < 0x20 || c == 0x7f))
            return -1;
        if (c == '\n' && i + 1 < size && bytes[i + 1] == '\n')
            return static_cast<long>(i + 2);
        // An end sequence cut off by the end of the buffer does not match yet; the result stays 0
        // until the missing bytes are there.
        if (c == '\r' && i + 3 < size && bytes[i + 1] == '\n' && bytes[i + 2] == '\r' &&
            bytes[i + 3] == '\n')
            return static_cast<long>(i + 4);
    }
    return 0;
}

RequestFraming FramingOf(std::string_view head, long long maxBody)
{
    RequestFraming framing;
    const std::size_t start = RequestLineStart(head);
    const std::size_t lineEnd = head.find('\n', start);
    if (lineEnd == std::string_view::npos)
        return framing;
    const std::string_view line = head.substr(start, lineEnd - start);
    // Without a space the whole line counts as the method, since substr takes npos as "to the
    // end".
    const std::string_view method = line.substr(0, line.find(' '));
    framing.head = method == "HEAD";
    std::string_view length, encoding;
    bool hasLength = false, hasEncoding = false;
    // The line was cut before its LF, so a CR may still be its last character.
    const bool http11 = line.ends_with("HTTP/1.1") || line.ends_with("HTTP/1.1\r");
    ForEachHeaderLine(head, lineEnd + 1, [&](std::string_view header) {
        const std::string_view name = HeaderName(header);
        if (http11 && SameLetters(name, "Expect") &&
            SameLetters(HeaderValue(header), "100-continue"))
            framing.expectsContinue = true;
        // The first header of each name counts; a repeated Content-Length or Transfer-Encoding is
        // passed over.
        if (!hasLength && SameLetters(name, "Content-Length")) {
            hasLength = true;
            length = HeaderValue(header);
        } else if (!hasEncoding && SameLetters(name, "Transfer-Encoding")) {
            hasEncoding = true;
            encoding = HeaderValue(header);
        }
    });
    if (hasLength) {
        // As the library reads it: a number at the start of the value, what follows ignored;
        // no number at all is refused there without a body.
        const std::string text(length);
        char* end = nullptr;
        errno = 0;
        const long long value = std::strtoll(text.c_str(), &end, 10);
        // A zero, negative or unreadable length keeps the default, no body, and Transfer-Encoding
        // is not looked at then. "12abc" reads as 12.
        if (end == text.c_str() || value <= 0)
            return framing;
        // On overflow strtoll returns the largest value and sets ERANGE, so such a length is too
        // long even if maxBody is that largest value.
        if (value > maxBody || errno == ERANGE) {
            framing.body = RequestFraming::Body::TooLong;
            return framing;
        }
        framing.body = RequestFraming::Body::Length;
        framing.length = value;
    } else if (hasEncoding && SameLetters(encoding, "chunked")) {
        framing.body = RequestFraming::Body::Chunked;
    }
    return framing;
}

std::string HeadForLibrary(std::string_view head, const std::string& client, bool asGet,
                           bool continued)
{
    const std::size_t start = RequestLineStart(head);
    const std::size_t lineEnd = head.find('\n', start);
    if (lineEnd == std::string_view::npos)
        return std::string(head);
    std::string out;
    out.reserve(head.size() + 64);
    // Starts at 0 and not at start, so white space before the request line is passed on too.
    std::string_view line = head.substr(0, lineEnd + 1);
    const bool asHead = asGet && head.substr(start).starts_with("HEAD ");
    if (asHead) {
        out.append(head.substr(0, start));
        out += "GET";
        // Removes the white space already copied and the four letters of the method but not the
        // space after them: "HEAD /x HTTP/1.1" becomes "GET /x HTTP/1.1".
        line.remove_prefix(start + 4);
    }
    out.append(line);
    out += std::string(FRONT_CLIENT_HEADER) + ": " + client + "\r\n";
    if (asHead)
        out += std::string(FRONT_METHOD_HEADER) + ": HEAD\r\n";
    const std::string_view prefix = FRONT_HEADER_PREFIX;
    std::size_t at = lineEnd + 1;
    ForEachHeaderLine(head, at, [&](std::string_view header) {
        const std::string_view name = HeaderName(header);
        const bool front =
            name.size() >= prefix.size() && SameLetters(name.substr(0, prefix.size()), prefix);
        if (!front && !(continued && SameLetters(name, "Expect")))
            out.append(header);
        // Headers left out are counted too, so at ends on the empty line, and the append after the
        // loop adds it with whatever follows.
        at += header.size();
    });
    out.append(head.substr(at));
    return out;
}

RequestBody::RequestBody(const RequestFraming& framing, long long maxBody)
    : m_body(framing.body)
    , m_left(framing.length)
    , m_maxBody(maxBody)
{
}

std::size_t RequestBody::Take(std::string_view bytes)
{
    switch (m_body) {
    case RequestFraming::Body::None:
    case RequestFraming::Body::TooLong:
        return 0;
    case RequestFraming::Body::Length: {
        // Never more than m_left, so the count cannot fall below zero.
        const std::size_t n = static_cast<std::size_t>(
            std::min<long long>(m_left, static_cast<long long>(bytes.size())));
        m_left -= static_cast<long long>(n);
        return n;
    }
    case RequestFraming::Body::Chunked:
        return TakeChunked(bytes);
    }
    return 0;
}

// A state machine that may be interrupted at any byte: an unfinished line waits in m_line, the
// rest of a chunk's data in m_left. The lines "5", "hello", "0" and an empty one, each ended by CR
// LF, pass through Size, Data, DataEnd, Size, Trailer and Done and take 15 bytes.
std::size_t RequestBody::TakeChunked(std::string_view bytes)
{
    std::size_t at = 0;
    while (at < bytes.size() && m_chunk != Chunk::Done) {
        if (m_chunk == Chunk::Data) {
            const std::size_t n = static_cast<std::size_t>(
                std::min<long long>(m_left, static_cast<long long>(bytes.size() - at)));
            at += n;
            m_left -= static_cast<long long>(n);
            if (m_left == 0)
                m_chunk = Chunk::DataEnd;
            continue;
        }
        // The byte is taken before it is looked at, so an LF counts in the result although it
        // never enters m_line.
        const char c = bytes[at++];
        if (c != '\n') {
            m_line += c;
            // A line that never ends is no chunk: the library refuses what came.
            if (m_line.size() > MAX_CHUNK_LINE)
                m_chunk = Chunk::Done;
            continue;
        }
        std::string line;
        // The swap also leaves m_line empty for the next line.
        line.swap(m_line);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        switch (m_chunk) {
        case Chunk::Size: {
            char* end = nullptr;
            errno = 0;
            // Reading stops at the first character that is no hex digit, so an extension is
            // ignored: "1A;x=y" gives 26.
            const unsigned long long size = std::strtoull(line.c_str(), &end, 16);
            // strtoull accepts a minus sign and wraps the value around, hence the separate test
            // for it.
            if (end == line.c_str() || line[0] == '-' || errno == ERANGE) {
                m_chunk = Chunk::Done;
            } else if (size == 0) {
                // The last chunk has no data, so DataEnd is skipped and lines are read until an
                // empty one.
                m_chunk = Chunk::Trailer;
            } else if (size > static_cast<unsigned long long>(m_maxBody - m_total)) {
                // The size is compared with the room left, not added first, so a huge one cannot
                // overflow m_total. With maxBody 100 and 60 bytes so far, a chunk of hex 28 (40
                // bytes) fits and one of hex 29 does not.
                m_tooLong = true;
                m_chunk = Chunk::Done;
            } else {
                m_left = static_cast<long long>(size);
                m_total += m_left;
                m_chunk = Chunk::Data;
            }
            break;
        }
        case Chunk::DataEnd:
            // The CR LF behind the data reads as an empty line; any other text there means that
            // the size did not match the data.
            m_chunk = line.empty() ? Chunk::Size : Chunk::Done;
            break;
        case Chunk::Trailer:
            if (line.empty())
                m_chunk = Chunk::Done;
            break;
        // Data is handled at the top of the loop and Done ends it, so neither state gets here.
        case Chunk::Data:
        case Chunk::Done:
            break;
        }
    }
    return at;
}

bool RequestBody::Whole() const
{
    switch (m_body) {
    case RequestFraming::Body::None:
    case RequestFraming::Body::TooLong:
        return true;
    case RequestFraming::Body::Length:
        // Once the client has ended its stream, a short body counts as whole too, or the caller
        // would wait for bytes that cannot come.
        return m_left == 0 || m_ended;
    case RequestFraming::Body::Chunked:
        return m_chunk == Chunk::Done || m_ended;
    }
    return true;
}
