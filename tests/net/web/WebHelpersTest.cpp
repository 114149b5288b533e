#include "net/web/WebHelpers.h"

#include "tests/net/web/RawHttp.h"

#include <gtest/gtest.h>

#include <civetweb.h>
#include <functional>
#include <string>

namespace {

using Answer = std::function<void(mg_connection*)>;

int Answered(mg_connection* conn, void* answer)
{
    (*static_cast<Answer*>(answer))(conn);
    return 1;
}

// What a client receives when a handler answers with answer.
std::string Received(Answer answer)
{
    const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "1", nullptr};
    mg_callbacks callbacks{};
    mg_context* context = mg_start(&callbacks, nullptr, options);
    if (!context)
        return "no server";
    mg_set_request_handler(context, "/x$", &Answered, &answer);
    mg_server_port port{};
    std::string received;
    if (mg_get_server_ports(context, 1, &port) == 1)
        received = RawHttpExchange(port.port, "GET /x HTTP/1.1\r\n\r\n");
    mg_stop(context);
    return received;
}

} // namespace

TEST(WebHelpers, ContentHeadsAndHtmlHeadAreByteExact)
{
    const std::string head = WEB_HEAD_200;
    const std::string html = "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" "
                             "content=\"text/html; charset=UTF-8\" />\r\n";
    struct Case {
        const char* name;
        Answer answer;
        std::string received;
    } cases[] = {
        {"page",
         [](mg_connection* c) {
             (void)SendContent(c, WebOutputMode::Html, "x.csv", HtmlHead(nullptr));
         },
         head + "Content-Type: text/html; charset=UTF-8\r\nContent-Length: 104\r\n\r\n" + html +
             "</head>\r\n<body>\r\n"},
        {"page with title",
         [](mg_connection* c) {
             (void)SendContent(c, WebOutputMode::Binary, nullptr, HtmlHead("T"));
         },
         head + "Content-Type: text/html; charset=UTF-8\r\nContent-Length: 122\r\n\r\n" + html +
             "<title>T</title>\r\n</head>\r\n<body>\r\n"},
        {"shown CSV",
         [](mg_connection* c) { (void)SendContent(c, WebOutputMode::ShowCsv, "x.csv", "a;b"); },
         head + "Content-Type: text/plain; charset=UTF-8\r\nContent-Length: 3\r\n\r\na;b"},
        {"downloaded CSV of a length not known before",
         [](mg_connection* c) {
             (void)(SendContentHead(c, WebOutputMode::DownloadCsv, "gcarchive.csv", WEB_CHUNKED) &&
                    WebChunk(c, "") && WebChunk(c, "0123456789abcdefg") && WebLastChunk(c));
         },
         head + "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; "
                "filename=gcarchive.csv\r\nTransfer-Encoding: chunked\r\n\r\n"
                "11\r\n0123456789abcdefg\r\n0\r\n\r\n"},
        {"status without page", [](mg_connection* c) { (void)SendStatusPage(c, nullptr, 404); },
         "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
        {"401 is no status of the program's",
         [](mg_connection* c) { (void)SendStatusPage(c, nullptr, 401); },
         "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Received(c.answer), c.received);
    }
}

TEST(WebHelpers, HtmlTextIsEscapedAndConvertedByCodePoint)
{
    struct Case {
        const char* name;
        std::string text;
        std::string html;
    } cases[] = {
        {"escapes", "a<b & \"c\" 'd'>", "a&lt;b &amp; &quot;c&quot; &#39;d&#39;&gt;"},
        {"u umlaut", "\xC3\xBC", "\xC3\xBC"},
        {"outside the BMP stays whole", "x\xF0\x9F\x98\x80<", "x\xF0\x9F\x98\x80&lt;"},
        {"invalid byte", "a\xFF", "a\xEF\xBF\xBD"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToHtmlUtf8(c.text), c.html);
    }
    EXPECT_EQ(HtmlEscape(U'a'), nullptr);
}

TEST(WebHelpers, CsvFieldsNeverHoldTheirSeparator)
{
    struct Case {
        const char* name;
        std::string text;
        char separator;
        std::string field;
    } cases[] = {
        {"semicolon", "a;b,c", ';', "a_b,c"},
        {"comma", "a;b,c", ',', "a;b_c"},
        {"tab", "a\tb", '\t', "a_b"},
        {"outside the BMP", "\xF0\x9F\x98\x80;", ';', "\xF0\x9F\x98\x80_"},
        {"invalid byte", "\xC3;", ';', "\xEF\xBF\xBD_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToCsvField(c.text, c.separator), c.field);
    }
}

TEST(WebHelpers, QueryLookupDecodesAndReportsAbsentOrTooLongAsMinusOne)
{
    struct Case {
        const char* name;
        const char* query;
        const char* key;
        std::size_t size;
        int result;
        const char* value;
    } cases[] = {
        {"plain", "date=20261214", "date", 100, 8, "20261214"},
        {"key in any letter case", "a=1&DATE=x", "date", 100, 1, "x"},
        {"decoded", "v=a+b%41%2f", "v", 100, 5, "a bA/"},
        {"empty value", "date=&x=1", "date", 100, 0, ""},
        {"absent", "x=1", "date", 100, -1, ""},
        {"only as part of another key", "xdate=1", "date", 100, -1, ""},
        {"no query string", nullptr, "date", 100, -1, ""},
        {"fits", "v=1234", "v", 5, 4, "1234"},
        {"as long as the buffer", "v=12345", "v", 5, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[100] = "stale";
        EXPECT_EQ(GetQueryVar(c.query, c.key, buffer, c.size), c.result);
        EXPECT_STREQ(buffer, c.value);
    }
}

TEST(WebHelpers, OutputOptionsFromTypDecAndCsv)
{
    struct Case {
        const char* query;
        WebOutputMode mode;
        char separator;
        char decimal;
    } cases[] = {
        {"", WebOutputMode::Html, ';', '.'},
        {"typ=html", WebOutputMode::Html, ';', '.'},
        {"typ=Show+CSV", WebOutputMode::ShowCsv, ';', '.'},
        {"typ=download%20csv&dec=k", WebOutputMode::DownloadCsv, ';', ','},
        {"typ=BIN", WebOutputMode::Binary, ';', '.'},
        {"dec=K", WebOutputMode::Html, ';', '.'},
        {"csv=k&dec=k", WebOutputMode::Html, ',', '.'},
        {"csv=t&dec=k", WebOutputMode::Html, '\t', ','},
        {"csv=K", WebOutputMode::Html, ';', '.'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        char separator = 0, decimal = 0;
        EXPECT_EQ(GetOutputOptions(c.query, separator, decimal), c.mode);
        EXPECT_EQ(separator, c.separator);
        EXPECT_EQ(decimal, c.decimal);
    }
}

TEST(WebHelpers, StreamShortNames)
{
    const char* expected[] = {"?", "S1", "S2", "S3", "S4", "Ref", "Cal", "Skip", "?"};
    for (int stream = 0; stream <= 8; ++stream)
        EXPECT_STREQ(StreamShortName(stream), expected[stream]) << stream;
    EXPECT_STREQ(StreamShortName(-1), "?");
}
