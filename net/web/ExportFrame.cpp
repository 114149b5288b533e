#include "net/web/ExportFrame.h"

#include "core/text/LangText.h"
#include "core/time/TimeConversion.h"
#include "core/vars/VarDescriptor.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <civetweb.h>
#include <cmath>
#include <cstring>

namespace {

constexpr std::size_t TIME_BUFFER = 40;

// The digits up to which a float times their power of ten is exact in a double (24 bits of the
// float and those of 5^digits within 53).
constexpr int MAX_EXACT_DIGITS = 12;
constexpr double POWERS_OF_TEN[MAX_EXACT_DIGITS + 1] = {1e0, 1e1, 1e2, 1e3,  1e4,  1e5, 1e6,
                                                        1e7, 1e8, 1e9, 1e10, 1e11, 1e12};

// The powers of ten up to one above the largest number of digits WriteFixed writes (1e15).
constexpr std::uint64_t INTEGER_POWERS[] = {1,
                                            10,
                                            100,
                                            1000,
                                            10000,
                                            100000,
                                            1000000,
                                            10000000,
                                            100000000,
                                            1000000000,
                                            10000000000,
                                            100000000000,
                                            1000000000000,
                                            10000000000000,
                                            100000000000000,
                                            1000000000000000,
                                            10000000000000000};

// "00" to "99": two digits a step.
constexpr std::array<char, 200> DIGIT_PAIRS = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

constexpr std::string_view HTML_ROW_START = "<tr><td nowrap>";
constexpr std::string_view HTML_BETWEEN = "</td><td nowrap>";
static_assert(HTML_ROW_START.size() <= ExportBody::HTML_LEAD_ROOM &&
              HTML_BETWEEN.size() <= ExportBody::HTML_LEAD_ROOM);
constexpr std::string_view HTML_ROW_END = "</td></tr>\r\n";

// Texts of the language table.
constexpr std::uint32_t TEXT_DATA_BETWEEN = 867;

// Writes digits as "<integer part>.<precision digits>" backwards, ending before end: where it
// starts.
template <typename U> char* PutDigits(char* end, U digits, int precision)
{
    char* p = end;
    const auto putPair = [&p](U pair) {
        p -= 2;
        std::memcpy(p, &DIGIT_PAIRS[2 * pair], 2);
    };
    int fraction = precision;
    if (fraction % 2 != 0) {
        *--p = static_cast<char>('0' + digits % 10);
        digits /= 10;
        --fraction;
    }
    for (; fraction > 0; fraction -= 2) {
        putPair(digits % 100);
        digits /= 100;
    }
    if (precision > 0)
        *--p = '.';
    for (; digits >= 100; digits /= 100)
        putPair(digits % 100);
    if (digits >= 10)
        putPair(digits);
    else
        *--p = static_cast<char>('0' + digits);
    return p;
}

// "%.<precision>f" of x into out (WRITE_ROOM bytes) without printf: its length, or NOT_WRITTEN
// for what only printf's path writes (no plain format, not a number, too large).
std::size_t WriteFixed(char* out, float x, int precision)
{
    if (precision < 0 || precision > MAX_EXACT_DIGITS)
        return ColumnFormat::NOT_WRITTEN;
    // printf rounds the exact value of the double to the nearest text, ties to even. For a
    // float and up to MAX_EXACT_DIGITS digits, x * 10^digits is exact in a double, so rounding
    // that product to an integer in the default mode (ties to even) gives the same digits. Below
    // 2^52 adding and taking away 2^52 is that rounding.
    const double scaled = std::fabs(static_cast<double>(x) * POWERS_OF_TEN[precision]);
    if (!(scaled < 1e15)) // not a number, too large
        return ColumnFormat::NOT_WRITTEN;
    constexpr double TWO_TO_52 = 4503599627370496.0;
    // Converted through the signed type: one instruction, and below 1e15 it fits.
    auto digits =
        static_cast<std::uint64_t>(static_cast<std::int64_t>((scaled + TWO_TO_52) - TWO_TO_52));
    // The length first, then the text backwards from its last digit straight into out: digits
    // written into a scratch and copied on at once would be read back before their stores landed.
    int count = precision + 1; // the digits, at least one before the point
    while (digits >= INTEGER_POWERS[count])
        ++count;
    const bool negative = std::signbit(x);
    const auto length =
        static_cast<std::size_t>((negative ? 1 : 0) + count + (precision > 0 ? 1 : 0));
    // Most numbers fit 32 bits, whose divisions by 100 take fewer cycles.
    char* p = digits <= UINT32_MAX
                  ? PutDigits(out + length, static_cast<std::uint32_t>(digits), precision)
                  : PutDigits(out + length, digits, precision);
    if (negative)
        *--p = '-';
    return length;
}

std::int64_t ReadTime(const char* query, const char* key)
{
    char value[TIME_BUFFER];
    if (GetQueryVar(query, key, value, sizeof value) <= 0)
        return -1;
    return ParseDateTime(value);
}

} // namespace

void SendExportAnswer(mg_connection* conn, const ExportAnswer& answer)
{
    switch (answer.kind) {
    case ExportAnswer::Kind::BadRequest:
        (void)SendBadRequest(conn);
        return;
    case ExportAnswer::Kind::ServerError:
        (void)SendStatusPage(conn, nullptr, 500);
        return;
    case ExportAnswer::Kind::FileDownload:
        (void)SendFileDownload(conn, answer.name);
        return;
    case ExportAnswer::Kind::BytesDownload:
        (void)SendContent(conn, WebOutputMode::DownloadCsv, answer.name.c_str(), answer.body);
        return;
    case ExportAnswer::Kind::Content:
        break;
    }
    const std::string htmlHead = answer.mode == WebOutputMode::Html ? HtmlHead(nullptr) : "";
    if (!answer.more) {
        (void)(SendContentHead(conn, answer.mode, answer.name.c_str(),
                               static_cast<long long>(htmlHead.size() + answer.body.size())) &&
               WebWrite(conn, htmlHead) && WebWrite(conn, answer.body));
        return;
    }
    // The rest is formatted as it is sent, so its length is not known: chunked, where the client
    // reads chunks (HTTP/1.1); an HTTP/1.0 client takes the body up to the close.
    const bool chunked = TakesChunks(conn);
    const auto send = [conn, chunked](std::string_view bytes) {
        return chunked ? WebChunk(conn, bytes) : WebWrite(conn, bytes);
    };
    if (!SendContentHead(conn, answer.mode, answer.name.c_str(),
                         chunked ? WEB_CHUNKED : WEB_UNTIL_CLOSE) ||
        !send(htmlHead) || !send(answer.body))
        return;
    std::string piece;
    for (bool more = true; more;) {
        more = answer.more(piece);
        if (!send(piece))
            return;
    }
    if (chunked)
        (void)WebLastChunk(conn);
}

void ExportAnswer::Complete()
{
    std::string piece;
    for (bool pending = static_cast<bool>(more); pending;) {
        pending = more(piece);
        body += piece;
    }
    more = nullptr;
}

ExportOptions ReadExportOptions(const char* query)
{
    ExportOptions options;
    options.mode = GetOutputOptions(query, options.separator, options.decimal);
    return options;
}

bool ReadExportRange(const char* query, std::int64_t& from, std::int64_t& to)
{
    from = ReadTime(query, "von");
    to = ReadTime(query, "bis");
    return from >= 0 && to >= 0 && to >= from;
}

int ParsePrefixedNumber(std::string_view text, std::string_view prefix, int low, int high)
{
    if (text.size() <= prefix.size() || text.substr(0, prefix.size()) != prefix)
        return -1;
    const std::string_view digits = text.substr(prefix.size());
    if (digits.size() > 3)
        return -1;
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n >= low && n <= high ? n : -1;
}

std::string FillText(const char* text, std::string_view a, std::string_view b)
{
    std::string out(text);
    std::size_t at = 0;
    for (std::string_view piece : {a, b}) {
        at = out.find("%s", at);
        if (at == std::string::npos)
            break;
        out.replace(at, 2, piece);
        at += piece.size();
    }
    return out;
}

std::string Trimmed(std::string_view text)
{
    const std::size_t begin = text.find_first_not_of(' ');
    if (begin == std::string_view::npos)
        return {};
    return std::string(text.substr(begin, text.find_last_not_of(' ') - begin + 1));
}

ColumnFormat::ColumnFormat(const VarDescriptor* var)
    : m_var(var)
{
    // "%.<one or two digits>f" and nothing else.
    const std::string_view format = var && var->typeLetter == 'f' && var->format ? var->format : "";
    if (format.size() < 4 || format.size() > 5 || !format.starts_with("%.") ||
        !format.ends_with('f'))
        return;
    int digits = 0;
    for (char c : format.substr(2, format.size() - 3)) {
        if (c < '0' || c > '9')
            return;
        digits = digits * 10 + (c - '0');
    }
    m_precision = digits;
}

std::size_t ColumnFormat::Write(char* out, float x) const
{
    if (!m_var)
        return 0;
    return WriteFixed(out, x, m_precision);
}

void ColumnFormat::Append(std::string& out, float x) const
{
    char text[WRITE_ROOM];
    const std::size_t length = Write(text, x);
    if (length != NOT_WRITTEN) {
        out.append(text, length);
        return;
    }
    if (m_precision < 0) {
        out += m_var->FormatFloat(x);
        return;
    }
    char wide[400];
    const std::to_chars_result r = std::to_chars(wide, wide + sizeof wide, static_cast<double>(x),
                                                 std::chars_format::fixed, m_precision);
    if (r.ec == std::errc())
        out.append(wide, r.ptr);
    else
        out += m_var->FormatFloat(x);
}

std::string_view DateTimeText::Of(std::int64_t localSeconds)
{
    constexpr std::int64_t DAY = 86400;
    const std::int64_t day = localSeconds / DAY - (localSeconds % DAY < 0 ? 1 : 0);
    if (m_length == 0 || day != m_day) {
        const std::string date = FormatDateTime(localSeconds, FORMAT_DATE_ONLY, false);
        const std::size_t length = std::min(date.size(), sizeof m_text - 9);
        std::copy_n("00:00:00 ", 9, m_text);
        std::copy_n(date.data(), length, m_text + 9);
        m_length = 9 + length;
        m_day = day;
    }
    const auto second = static_cast<int>(localSeconds - day * DAY);
    const int fields[] = {second / 3600, second / 60 % 60, second % 60};
    for (int i = 0; i < 3; ++i) {
        m_text[i * 3] = static_cast<char>('0' + fields[i] / 10);
        m_text[i * 3 + 1] = static_cast<char>('0' + fields[i] % 10);
    }
    return {m_text, m_length};
}

ExportBody::ExportBody(const ExportOptions& options, std::int64_t from, std::int64_t to)
    : m_options(options)
    , m_from(from)
    , m_to(to)
{
}

std::string ExportBody::Text(std::string_view text) const
{
    // Plain ASCII that neither conversion changes (times, numbers, most names) stays as it is.
    const bool plain = std::all_of(text.begin(), text.end(), [&](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x80 && (Html() ? HtmlEscape(u) == nullptr : c != m_options.separator);
    });
    if (plain)
        return std::string(text);
    return Html() ? ToHtmlUtf8(text) : ToCsvField(text, m_options.separator);
}

std::string ExportBody::Number(std::string number) const
{
    if (m_options.decimal != '.')
        for (char& c : number)
            if (c == '.')
                c = m_options.decimal;
    return number;
}

std::string ExportBody::RangeText(std::uint32_t number) const
{
    return Text(FillText(GetLangText(number), FormatDateTime(m_from, 0, false),
                         FormatDateTime(m_to, 0, false)));
}

void ExportBody::DataTitle(bool openTable)
{
    if (!Html())
        return;
    Append("<h2>" + RangeText(TEXT_DATA_BETWEEN) + "</h2>\r\n");
    if (openTable)
        Append("<table border=3>\r\n");
    m_table = true;
}

void ExportBody::EmptyTitle(std::uint32_t number)
{
    if (Html())
        Append("<h2>" + RangeText(number) + "</h2>\r\n</body></html>");
    else
        Append(RangeText(number) + "\r\n");
}

void ExportBody::Grow(std::size_t size)
{
    m_body.resize(std::max(size, 2 * m_body.size()));
}

void ExportBody::Reserve(std::size_t bytes)
{
    (void)Room(bytes);
}

void ExportBody::Append(std::string_view raw)
{
    std::memcpy(Room(raw.size()), raw.data(), raw.size());
    m_used += raw.size();
}

std::string ExportBody::Take()
{
    m_body.resize(m_used);
    m_used = 0;
    return std::move(m_body);
}

void ExportBody::TakeInto(std::string& out)
{
    m_body.resize(m_used);
    m_used = 0;
    m_body.swap(out);
}

char* ExportBody::PutHtmlLead(char* at)
{
    const std::string_view lead = m_rowOpen ? HTML_BETWEEN : HTML_ROW_START;
    std::memcpy(at, lead.data(), lead.size());
    m_rowOpen = true;
    return at + lead.size();
}

void ExportBody::NumberCell(const ColumnFormat& column, float x)
{
    NumberCells(std::span(&column, 1), std::span(&x, 1));
}

void ExportBody::NumberCells(std::span<const ColumnFormat> columns, std::span<const float> values)
{
    // Written in place, with room for all of them made once: a row holds dozens of numbers.
    constexpr std::size_t CELL_ROOM = HTML_LEAD_ROOM + ColumnFormat::WRITE_ROOM;
    const std::size_t count = std::min(columns.size(), values.size());
    char* at = Room(count * CELL_ROOM);
    for (std::size_t i = 0; i < count; ++i) {
        at = PutLead(at);
        std::size_t length = columns[i].Write(at, values[i]);
        if (length == ColumnFormat::NOT_WRITTEN) {
            std::string text;
            columns[i].Append(text, values[i]);
            m_used = static_cast<std::size_t>(at - m_body.data());
            at = Room(text.size() + (count - i - 1) * CELL_ROOM);
            std::memcpy(at, text.data(), text.size());
            length = text.size();
        }
        if (m_options.decimal != '.')
            std::replace(at, at + length, '.', m_options.decimal);
        at += length;
    }
    m_used = static_cast<std::size_t>(at - m_body.data());
}

void ExportBody::IntegerCell(long long n)
{
    char text[24];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, n);
    Cell(std::string_view(text, static_cast<std::size_t>(r.ptr - text)));
}

void ExportBody::EndRow()
{
    Append(Html() ? std::string_view(HTML_ROW_END) : std::string_view("\r\n"));
    m_rowOpen = false;
}

void ExportBody::Close()
{
    if (Html()) {
        if (m_table)
            Append("</table>\r\n");
        Append("</body></html>\r\n");
    }
}

ExportAnswer ExportBody::Finish(const char* csvName, bool close)
{
    if (close)
        Close();
    ExportAnswer answer;
    answer.kind = ExportAnswer::Kind::Content;
    answer.mode = m_options.mode;
    answer.name = csvName;
    answer.body = Take();
    return answer;
}
