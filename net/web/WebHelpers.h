#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct mg_connection;
struct mg_request_info;

// The answers the program's URIs share: status lines and pages, the content heads, file download
// and upload on a connection, the HTML head, the conversions of texts into HTML and CSV, the query
// lookup and the output options of the exports. No state between calls; any worker thread.

// The head every successful answer of the program starts with.
inline constexpr const char* WEB_HEAD_200 = "HTTP/1.1 200 OK\r\n"
                                            "Cache-Control: no-cache, must-revalidate\r\n"
                                            "Expires: 01 Jul 1990 00:00:00 GMT\r\n";

// The folder of the status pages.
inline constexpr const char* WEB_STATUS_PAGE_FOLDER = "\\SDCARD\\htdocs";

// How an export answers: an HTML page, CSV text shown or downloaded, or the raw file.
enum class WebOutputMode { Html = 0, ShowCsv = 1, DownloadCsv = 2, Binary = 3 };

// The largest body ReceiveFileUpload takes; a longer one is refused.
inline constexpr std::size_t WEB_MAX_UPLOAD = 1024 * 1024;

// Every write of an answer goes through WebWrite: an answer is sent whole or ended where a write
// fell short, never continued after a gap. A false result means the answer is cut: the caller
// writes nothing more and returns, and the library then closes the connection. A send fails only
// where the front ended the connection; the front puts the cut on the diagnostic log
// ("Webserver"), once.
bool WebWrite(mg_connection* conn, std::string_view bytes);

// The content length a head announces for an answer whose size is not known before it is sent:
// the body follows chunked (WebChunk, WebLastChunk); or, for a client that reads no chunks
// (HTTP/1.0, TakesChunks false), without length, up to the close.
inline constexpr long long WEB_CHUNKED = -1;
inline constexpr long long WEB_UNTIL_CLOSE = -2;
// True when the client's request is HTTP/1.1 or later, whose clients read chunked bodies.
bool TakesChunks(mg_connection* conn);
// One chunk of a chunked body (nothing for empty bytes, which would end it); the last chunk.
bool WebChunk(mg_connection* conn, std::string_view bytes);
bool WebLastChunk(mg_connection* conn);

// "HTTP/1.1 <status> <text>" and the page file of WEB_STATUS_PAGE_FOLDER (none: an empty body),
// with its Content-Length. 200, 400 and 404 keep their status; any other becomes 500, and so does
// an answer whose page cannot be opened (then without page). False when the answer was cut.
bool SendStatusPage(mg_connection* conn, const char* page, int status);
// 400 with "badrequest.html".
bool SendBadRequest(mg_connection* conn);
// The 200 head, the content type of the mode (fileName names the download of DownloadCsv) and
// where the body ends: its length, WEB_CHUNKED or WEB_UNTIL_CLOSE.
bool SendContentHead(mg_connection* conn, WebOutputMode mode, const char* fileName,
                     long long length);
// The head and the body of a 200 answer whose body is known.
bool SendContent(mg_connection* conn, WebOutputMode mode, const char* fileName,
                 std::string_view body);
// The start of an HTML page up to "<body>"; the title only when given.
std::string HtmlHead(const char* title);

// Sends the file at the device path as a download named after its last component, exactly its
// length when the answer starts (a file that grows meanwhile is sent as it was; one that shrinks
// ends the answer short, cut); a file that cannot be opened is answered 500. False when it could
// not be opened or a read failed (the part already sent stays, the answer cut).
bool SendFileDownload(mg_connection* conn, const std::string& devicePath);
// Reads the next part of a request body into buffer (at most size bytes): the count, 0 at the
// end of the body or when nothing came within the connection's idle limit, negative when the
// client went away (the library's read).
using WebBodyReader = std::function<int(std::uint8_t* buffer, std::size_t size)>;

// The body of a request whose head announced `announced` bytes (negative: no length given), read
// through read; false when it is longer than WEB_MAX_UPLOAD (announced or as it comes), a read
// fails, or it ends before or goes on after its announced length. A read that returns nothing
// before the announced length is no end of the body but a client that sent none of it within the
// idle limit: the body is refused, never taken short.
bool ReadBody(const WebBodyReader& read, long long announced, std::vector<std::uint8_t>& body);
// Replaces the file at the device path with the body ReadBody takes; false when ReadBody refuses
// it or the file cannot be written, and the old file then stays as it was. Answers nothing.
bool ReceiveFileUpload(const WebBodyReader& read, long long announced,
                       const std::string& devicePath);
// The same for the body of the request on the connection, answered 200, or 500 when it failed.
// One answer per call.
bool ReceiveFileUpload(mg_connection* conn, const mg_request_info* info,
                       const std::string& devicePath);

// The escape of an ASCII character in HTML, or null.
const char* HtmlEscape(char32_t c);
// UTF-8 text with the HTML escapes applied (converted by code point; invalid sequences become
// U+FFFD).
std::string ToHtmlUtf8(std::string_view text);
// UTF-8 text as one CSV field: the separator becomes '_'; no quoting. Only UTF-8 output is
// offered (the exports use nothing else).
std::string ToCsvField(std::string_view text, char separator);

// The URL-decoded value of key in the query string (null: empty), matched without regard to letter
// case where it stands at the start or after '&'. The decoded length, 0 for an empty value, -1
// when the key is absent or the encoded value does not fit buffer (buffer then holds "").
int GetQueryVar(const char* query, const char* key, char* buffer, std::size_t size);
int GetQueryVar(const mg_request_info* info, const char* key, char* buffer, std::size_t size);

// The output options "typ", "dec" and "csv" of the exports.
WebOutputMode GetOutputOptions(const mg_request_info* info, char& separator, char& decimal);
WebOutputMode GetOutputOptions(const char* query, char& separator, char& decimal);

// "S1".."S4", "Ref", "Cal", "Skip" for the stream numbers 1..7; "?" for any other.
const char* StreamShortName(int stream);
