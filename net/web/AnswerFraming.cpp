/*
 * Turns an answer's bytes, in pieces of any size, into the bytes to send on. The constructor
 * settles from the request line whether chunks are allowed; Take gathers bytes in m_head until
 * Decide finds the blank line, and from then on m_mode alone rules how later bytes pass. End comes
 * after the last Take, as it gives out a partial head or closes a chunked body.
 */
#include "net/web/AnswerFraming.h"

#include <cstdio>

namespace {

bool SameLetters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

// True when a line of the head after its status line names the header (any letter case).
bool HasHeader(std::string_view head, std::string_view name)
{
    // Starting at the first line break skips the status line. At the blank line's break the rest
    // is empty and has no colon, so it matches nothing.
    for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;
         at = head.find("\r\n", at + 2)) {
        const std::string_view line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && SameLetters(line.substr(0, colon), name))
            return true;
    }
    return false;
}

// The status of "HTTP/1.x NNN ..."; 0 when the line is not such.
int StatusOf(std::string_view head)
{
    // Twelve characters just hold "HTTP/1.1 200"; the digit at index 7 may be any character.
    if (head.size() < 12 || head.substr(0, 7) != "HTTP/1." || head[8] != ' ')
        return 0;
    int status = 0;
    for (std::size_t i = 9; i < 12; ++i) {
        if (head[i] < '0' || head[i] > '9')
            return 0;
        status = status * 10 + (head[i] - '0');
    }
    return status;
}

std::string Chunk(std::string_view bytes)
{
    // A chunk of size zero would end the body early, so no bytes give no chunk.
    if (bytes.empty())
        return {};
    char size[24];
    // The size is in hexadecimal: 26 bytes give "1a" and a line break.
    const int n = std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    std::string chunk(size, static_cast<std::size_t>(n));
    chunk.append(bytes);
    chunk += "\r\n";
    return chunk;
}

} // namespace

AnswerFraming::AnswerFraming(std::string_view request, bool headOnly)
    : m_headOnly(headOnly)
{
    const std::string_view line = request.substr(0, request.find_first_of("\r\n"));
    const std::size_t method = line.find(' ');
    const std::size_t version = line.rfind(' ');
    // With fewer than two spaces there is no version to read, and m_chunks stays false.
    if (method == std::string_view::npos || version == method)
        return;
    const std::string_view protocol = line.substr(version + 1);
    m_chunks = line.substr(0, method) != "HEAD" && protocol.starts_with("HTTP/1.") &&
               protocol != "HTTP/1.0";
}

std::string AnswerFraming::Take(std::string_view bytes)
{
    switch (m_mode) {
    case Mode::Pass:
        return std::string(bytes);
    case Mode::Chunk:
        return Chunk(bytes);
    case Mode::Done:
        return {};
    case Mode::Head:
        break;
    }
    m_head.append(bytes);
    return Decide();
}

std::string AnswerFraming::Decide()
{
    std::string out;
    // Goes round again after an interim answer, as the final head may already follow in the same
    // bytes.
    while (m_mode == Mode::Head) {
        const std::size_t end = m_head.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (m_head.size() > MAX_HEAD) {
                m_mode = m_headOnly ? Mode::Done : Mode::Pass;
                out += m_head;
                m_head.clear();
            }
            return out;
        }
        std::string head = m_head.substr(0, end + 4);
        const std::string rest = m_head.substr(end + 4);
        m_head.clear();
        const int status = StatusOf(head);
        if (status >= 100 && status < 200) {
            out += head;
            m_head = rest;
            continue;
        }
        // A head whose status cannot be read (0) passes unchanged.
        const bool body = status != 0 && status != 204 && status != 304;
        const bool chunk = m_chunks && body && !HasHeader(head, "Content-Length") &&
                           !HasHeader(head, "Transfer-Encoding");
        // The head ends in two line breaks; inserting before the second keeps the new header ahead
        // of the blank line.
        if (chunk)
            head.insert(head.size() - 2, "Transfer-Encoding: chunked\r\n");
        out += head;
        if (m_headOnly)
            m_mode = Mode::Done;
        else if (chunk) {
            m_mode = Mode::Chunk;
            out += Chunk(rest);
        } else {
            m_mode = Mode::Pass;
            out += rest;
        }
    }
    return out;
}

std::string AnswerFraming::End(bool clean)
{
    const Mode mode = m_mode;
    if (mode == Mode::Done)
        return {};
    // A second call then finds Pass and adds no second last chunk.
    m_mode = Mode::Pass;
    if (mode == Mode::Head) {
        std::string rest;
        rest.swap(m_head);
        return rest;
    }
    return mode == Mode::Chunk && clean ? "0\r\n\r\n" : "";
}
