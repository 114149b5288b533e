#include "net/web/WebHelpers.h"

#include <gtest/gtest.h>

#include <string>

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
