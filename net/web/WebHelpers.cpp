/*
 * Builds and sends HTTP answers on a civetweb connection, takes request bodies into files, and
 * turns query strings and texts into options, HTML and CSV. An answer's head is put together as
 * one string and goes out first; the body follows as one write, in pieces from a stream or as
 * chunks, and the first false result stops the rest. Uploads run the other way: the whole body is
 * gathered in memory before the file system is touched. The functions share only constants and the
 * connection the caller passes in.
 */
#include "net/web/WebHelpers.h"

#include "core/SystemHelpers.h"
#include "core/text/TextCodec.h"
#include "platform/files/DevicePath.h"
#include "platform/files/File.h"

#include <algorithm>
#include <civetweb.h>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <vector>

namespace {

// The send and the receive loop each put a buffer of this size on the stack.
constexpr std::size_t PIECE = 1000;
constexpr std::size_t OPTION_BUFFER = 100;

// Takes the status by reference so that the caller's number changes with the text: 403 comes back
// as 500, and a status line built afterwards agrees with itself.
const char* StatusText(int& status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    default:
        status = 500;
        return "Internal Server Error";
    }
}

// Valid UTF-8: what the conversions below walk byte by byte, so that every byte of 0x80 or more
// belongs to a whole character and only ASCII is ever replaced.
std::string ValidUtf8(std::string_view text)
{
    return Utf16ToUtf8(Utf8ToUtf16(text));
}

// Copies at most `length` bytes of the stream to the connection in pieces; false when a read
// failed, the stream ended before `length` or the answer was cut.
bool SendPieces(mg_connection* conn, std::istream& in, std::uintmax_t length)
{
    char piece[PIECE];
    while (length > 0) {
        // The smaller of buffer and remainder bounds each read: 2500 bytes go out as 1000, 1000
        // and 500, and nothing past the announced length is read.
        in.read(piece,
                static_cast<std::streamsize>(std::min<std::uintmax_t>(sizeof piece, length)));
        // A read that meets the end of the file sets the fail state yet may still have delivered
        // bytes, so the count decides, not the stream state.
        const std::streamsize got = in.gcount();
        if (got <= 0)
            return false;
        if (!WebWrite(conn, std::string_view(piece, static_cast<std::size_t>(got))))
            return false;
        length -= static_cast<std::uintmax_t>(got);
    }
    return true;
}

std::string LastComponent(const std::string& devicePath)
{
    // Either slash separates: "\SDCARD\a.csv" gives "a.csv", and a path ending in a slash gives an
    // empty name.
    const std::size_t slash = devicePath.find_last_of("\\/");
    return slash == std::string::npos ? devicePath : devicePath.substr(slash + 1);
}

} // namespace

bool WebWrite(mg_connection* conn, std::string_view bytes)
{
    if (bytes.empty())
        return true;
    const int sent = mg_write(conn, bytes.data(), bytes.size());
    // A send fails only where the front ended the connection, and the front, which sees the
    // client, has said why on the log: one cut is one line.
    return sent >= 0 && static_cast<std::size_t>(sent) == bytes.size();
}

bool WebChunk(mg_connection* conn, std::string_view bytes)
{
    if (bytes.empty())
        return true;
    // A 64-bit size needs at most 16 hex digits, and with CR, LF and the terminator 19 bytes, so
    // the text always fits. A chunk of 26 bytes is announced as "1a".
    char size[24];
    const int n = std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return WebWrite(conn, std::string_view(size, static_cast<std::size_t>(n))) &&
           WebWrite(conn, bytes) && WebWrite(conn, "\r\n");
}

bool TakesChunks(mg_connection* conn)
{
    const mg_request_info* info = mg_get_request_info(conn);
    // Only the two old versions are excluded, so an absent version, read as empty text, gives
    // true.
    const std::string_view version = info && info->http_version ? info->http_version : "";
    return version != "1.0" && version != "0.9";
}

bool WebLastChunk(mg_connection* conn)
{
    // A chunk of size zero, then the blank line that closes an empty trailer.
    return WebWrite(conn, "0\r\n\r\n");
}

bool SendStatusPage(mg_connection* conn, const char* page, int status)
{
    std::ifstream file;
    std::uintmax_t size = 0;
    bool withPage = false;
    if (page) {
        const std::filesystem::path path =
            DevicePath::MapOrEmpty(std::string(WEB_STATUS_PAGE_FOLDER) + "\\" + page);
        file.open(path, std::ios::binary);
        std::error_code ec;
        // The error_code overload reports a failure in ec instead of throwing, so a missing file
        // ends in the 500 below.
        size = std::filesystem::file_size(path, ec);
        withPage = file && !ec;
        if (!withPage)
            status = 500;
    }
    // Has to come before the head is put together, because it may still change status.
    const char* text = StatusText(status);
    const std::string head = "HTTP/1.1 " + std::to_string(status) + " " + text + "\r\n" +
                             (withPage ? "content-Type: text/html\r\n" : "") +
                             "Content-Length: " + std::to_string(withPage ? size : 0) + "\r\n\r\n";
    if (!WebWrite(conn, head))
        return false;
    return !withPage || SendPieces(conn, file, size);
}

bool SendBadRequest(mg_connection* conn)
{
    return SendStatusPage(conn, "badrequest.html", 400);
}

bool SendContentHead(mg_connection* conn, WebOutputMode mode, const char* fileName,
                     long long length)
{
    std::string head = WEB_HEAD_200;
    switch (mode) {
    case WebOutputMode::ShowCsv:
        head += "Content-Type: text/plain; charset=UTF-8\r\n";
        break;
    case WebOutputMode::DownloadCsv:
        head += "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; "
                "filename=";
        head += fileName ? fileName : "";
        head += "\r\n";
        break;
    default:
        head += "Content-Type: text/html; charset=UTF-8\r\n";
        break;
    }
    // Zero is a real length and gets its header. Of the negative values only WEB_CHUNKED adds one;
    // WEB_UNTIL_CLOSE leaves the head without any length.
    if (length == WEB_CHUNKED)
        head += "Transfer-Encoding: chunked\r\n";
    else if (length >= 0)
        head += "Content-Length: " + std::to_string(length) + "\r\n";
    // The blank line ends the head, so every header has to be appended before it.
    head += "\r\n";
    return WebWrite(conn, head);
}

bool SendContent(mg_connection* conn, WebOutputMode mode, const char* fileName,
                 std::string_view body)
{
    return SendContentHead(conn, mode, fileName, static_cast<long long>(body.size())) &&
           WebWrite(conn, body);
}

std::string HtmlHead(const char* title)
{
    std::string head = "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" "
                       "content=\"text/html; charset=UTF-8\" />\r\n";
    if (title)
        head = head + "<title>" + title + "</title>\r\n";
    return head + "</head>\r\n<body>\r\n";
}

bool SendFileDownload(mg_connection* conn, const std::string& devicePath)
{
    try {
        const std::filesystem::path path = DevicePath::MapOrEmpty(devicePath);
        std::ifstream file(path, std::ios::binary);
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        // Checked before any byte is sent, since the status cannot change once the 200 head is
        // out.
        if (!file || ec) {
            (void)SendStatusPage(conn, nullptr, 500);
            return false;
        }
        // DownloadCsv serves for any kind of file here, as it yields a plain octet-stream
        // attachment. The temporary name lives until the whole expression ends, so its pointer
        // stays valid during the call.
        return SendContentHead(conn, WebOutputMode::DownloadCsv, LastComponent(devicePath).c_str(),
                               static_cast<long long>(size)) &&
               SendPieces(conn, file, size);
    } catch (const std::exception&) {
        return false;
    }
}

// Appends to body and counts what it already holds, so the caller passes an empty vector. After
// false it may contain part of the upload.
bool ReadBody(const WebBodyReader& read, long long announced, std::vector<std::uint8_t>& body)
{
    // Refuses by the announcement alone, before reading; a negative length passes and is held to
    // the limit in the loop.
    if (announced > static_cast<long long>(WEB_MAX_UPLOAD))
        return false;
    std::uint8_t piece[PIECE];
    for (;;) {
        const int got = read(piece, sizeof piece);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        // Tested before the insert, so the vector never grows past the limit; a body of exactly
        // 1048576 bytes is still taken.
        if (body.size() + static_cast<std::size_t>(got) > WEB_MAX_UPLOAD)
            return false;
        body.insert(body.end(), piece, piece + got);
    }
    // With 500 announced, 499 or 501 received bytes give false; without an announced length the
    // end of the reads is accepted as the end of the body.
    return announced < 0 || body.size() == static_cast<std::size_t>(announced);
}

bool ReceiveFileUpload(const WebBodyReader& read, long long announced,
                       const std::string& devicePath)
{
    try {
        std::vector<std::uint8_t> body;
        if (!ReadBody(read, announced, body))
            return false;
        // Reached only with a complete body, so a refused upload creates no directories and leaves
        // the old file alone.
        const std::filesystem::path path = DevicePath::MapOrEmpty(devicePath);
        (void)CreateDirectoriesForFile(devicePath);
        return !path.empty() && WriteFileAtomic(path, std::span<const std::uint8_t>(body));
    } catch (const std::exception&) {
        // Turning the exception into false lets the connection overload still answer with 500.
        return false;
    }
}

bool ReceiveFileUpload(mg_connection* conn, const mg_request_info* info,
                       const std::string& devicePath)
{
    // A client that asks before it sends a body (curl does for more than a kilobyte) waits for
    // this answer, or else waits a second of its own before it sends the body.
    const char* expect = mg_get_header(conn, "Expect");
    if (expect != nullptr && mg_strcasecmp(expect, "100-continue") == 0 &&
        !WebWrite(conn, "HTTP/1.1 100 Continue\r\n\r\n"))
        return false;
    // The lambda converts to WebBodyReader, which selects the overload above. Without request info
    // the length counts as not given.
    const bool ok = ReceiveFileUpload(
        [conn](std::uint8_t* buffer, std::size_t size) { return mg_read(conn, buffer, size); },
        info ? info->content_length : -1, devicePath);
    // The answer stands left of && so that it is sent for a failed upload too. False can therefore
    // also mean that the file was replaced but the answer was cut.
    return SendStatusPage(conn, nullptr, ok ? 200 : 500) && ok;
}

const char* HtmlEscape(char32_t c)
{
    switch (c) {
    case '"':
        return "&quot;";
    case '&':
        return "&amp;";
    case '\'':
        return "&#39;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    default:
        return nullptr;
    }
}

std::string ToHtmlUtf8(std::string_view text)
{
    std::string out;
    for (char c : ValidUtf8(text)) {
        // The cast keeps a negative char from widening to a huge code. Bytes of 0x80 and above
        // have no escape and pass unchanged; "a<b" becomes "a&lt;b".
        const char* escape = HtmlEscape(static_cast<unsigned char>(c));
        if (escape)
            out += escape;
        else
            out += c;
    }
    return out;
}

std::string ToCsvField(std::string_view text, char separator)
{
    std::string out = ValidUtf8(text);
    // With ';' as separator "a;b" becomes "a_b", so a value cannot add a column.
    for (char& c : out)
        if (c == separator)
            c = '_';
    return out;
}

int GetQueryVar(const char* query, const char* key, char* buffer, std::size_t size)
{
    // Without room for even a terminator the buffer is left untouched.
    if (!buffer || size == 0)
        return -1;
    const char* data = query ? query : "";
    const int result = mg_get_var(data, std::char_traits<char>::length(data), key, buffer, size);
    if (result < 0) {
        // The library tells a value too long for the buffer (-2) from an absent key (-1).
        buffer[0] = '\0';
        return -1;
    }
    return result;
}

int GetQueryVar(const mg_request_info* info, const char* key, char* buffer, std::size_t size)
{
    return GetQueryVar(info ? info->query_string : nullptr, key, buffer, size);
}

WebOutputMode GetOutputOptions(const char* query, char& separator, char& decimal)
{
    char value[OPTION_BUFFER];
    WebOutputMode mode = WebOutputMode::Html;
    // Absent, empty and oversized values all fail the test for > 0, and an unknown word matches no
    // branch; each leaves the mode at Html.
    if (GetQueryVar(query, "typ", value, sizeof value) > 0) {
        if (mg_strcasecmp(value, "show csv") == 0)
            mode = WebOutputMode::ShowCsv;
        else if (mg_strcasecmp(value, "download csv") == 0)
            mode = WebOutputMode::DownloadCsv;
        else if (mg_strcasecmp(value, "bin") == 0)
            mode = WebOutputMode::Binary;
    }
    decimal = '.';
    if (GetQueryVar(query, "dec", value, sizeof value) > 0 && std::string_view(value) == "k")
        decimal = ',';
    separator = ';';
    // Evaluated after "dec" because it can override it: "dec=k&csv=k" ends with ',' as separator
    // and '.' as decimal sign, since one character cannot serve as both.
    if (GetQueryVar(query, "csv", value, sizeof value) > 0) {
        const std::string_view csv(value);
        if (csv == "k") {
            separator = ',';
            decimal = '.';
        } else if (csv == "t") {
            separator = '\t';
        }
    }
    return mode;
}

WebOutputMode GetOutputOptions(const mg_request_info* info, char& separator, char& decimal)
{
    return GetOutputOptions(info ? info->query_string : nullptr, separator, decimal);
}

const char* StreamShortName(int stream)
{
    static constexpr const char* NAMES[] = {"S1", "S2", "S3", "S4", "Ref", "Cal", "Skip"};
    // Numbers start at 1 and the array at 0, so 5 reads NAMES[4], "Ref"; the range test runs
    // before the access.
    return stream >= 1 && stream <= 7 ? NAMES[stream - 1] : "?";
}
