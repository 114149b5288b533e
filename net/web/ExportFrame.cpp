#include "net/web/ExportFrame.h"

#include "core/text/LangText.h"
#include "core/time/TimeConversion.h"
#include "core/vars/VarDescriptor.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <civetweb.h>
#include <cmath>

namespace {

constexpr std::size_t TIME_BUFFER = 40;

// The digits up to which a float times their power of ten is exact in a double (24 bits of the
// float and those of 5^digits within 53).
constexpr int MAX_EXACT_DIGITS = 12;
constexpr double POWERS_OF_TEN[MAX_EXACT_DIGITS + 1] = {1e0, 1e1, 1e2, 1e3,  1e4,  1e5, 1e6,
                                                        1e7, 1e8, 1e9, 1e10, 1e11, 1e12};

constexpr const char* HTML_ROW_START = "<tr><td nowrap>";
constexpr const char* HTML_BETWEEN = "</td><td nowrap>";
constexpr const char* HTML_ROW_END = "</td></tr>\r\n";

// Texts of the language table.
constexpr std::uint32_t TEXT_DATA_BETWEEN = 867;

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
        SendBadRequest(conn);
        return;
    case ExportAnswer::Kind::ServerError:
        SendStatusPage(conn, nullptr, 500);
        return;
    case ExportAnswer::Kind::FileDownload:
        (void)SendFileDownload(conn, answer.name);
        return;
    case ExportAnswer::Kind::BytesDownload:
        mg_printf(conn,
                  "%sContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
                  "filename=%s\r\nContent-Length: %" PRIu64 "\r\n\r\n",
                  WEB_HEAD_200, answer.name.c_str(),
                  static_cast<std::uint64_t>(answer.body.size()));
        break;
    case ExportAnswer::Kind::Content:
        SendContentHead(conn, answer.mode, answer.name.c_str());
        if (answer.mode == WebOutputMode::Html)
            WriteHtmlHead(conn, nullptr);
        break;
    }
    if (!answer.body.empty() && mg_write(conn, answer.body.data(), answer.body.size()) <= 0)
        return;
    std::string piece;
    for (bool more = static_cast<bool>(answer.more); more;) {
        more = answer.more(piece);
        if (!piece.empty() && mg_write(conn, piece.data(), piece.size()) <= 0)
            return; // the client is gone
    }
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

void ColumnFormat::Append(std::string& out, float x) const
{
    if (!m_var)
        return;
    if (m_precision < 0) {
        out += m_var->FormatFloat(x);
        return;
    }
    // printf rounds the exact value of the double to the nearest text, ties to even. For a
    // float and up to MAX_EXACT_DIGITS digits, x * 10^digits is exact in a double, so rounding
    // that product to an integer in the default mode (ties to even) gives the same digits.
    const double scaled = m_precision <= MAX_EXACT_DIGITS
                              ? static_cast<double>(x) * POWERS_OF_TEN[m_precision]
                              : HUGE_VAL;
    if (std::fabs(scaled) < 1e15) {
        const auto digits = static_cast<std::int64_t>(std::nearbyint(std::fabs(scaled)));
        char text[32];
        std::to_chars_result r = std::to_chars(text, text + sizeof text, digits);
        std::size_t length = static_cast<std::size_t>(r.ptr - text);
        if (std::signbit(x))
            out += '-';
        const std::size_t precision = static_cast<std::size_t>(m_precision);
        if (length <= precision) {
            // Leading zeros: "0." and the zeros before the digits.
            out += '0';
            out += '.';
            out.append(precision - length, '0');
            out.append(text, length);
            return;
        }
        out.append(text, length - precision);
        if (precision > 0) {
            out += '.';
            out.append(text + length - precision, precision);
        }
        return;
    }
    char text[400];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, static_cast<double>(x),
                                                 std::chars_format::fixed, m_precision);
    if (r.ec == std::errc())
        out.append(text, r.ptr);
    else
        out += m_var->FormatFloat(x);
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
    m_body += "<h2>" + RangeText(TEXT_DATA_BETWEEN) + "</h2>\r\n";
    if (openTable)
        m_body += "<table border=3>\r\n";
    m_table = true;
}

void ExportBody::EmptyTitle(std::uint32_t number)
{
    if (Html())
        m_body += "<h2>" + RangeText(number) + "</h2>\r\n</body></html>";
    else
        m_body += RangeText(number) + "\r\n";
}

void ExportBody::Cell(std::string_view converted)
{
    if (m_rowOpen)
        m_body +=
            Html() ? std::string_view(HTML_BETWEEN) : std::string_view(&m_options.separator, 1);
    else if (Html())
        m_body += HTML_ROW_START;
    m_rowOpen = true;
    m_body += converted;
}

void ExportBody::NumberCell(const ColumnFormat& column, float x)
{
    Cell({});
    const std::size_t start = m_body.size();
    column.Append(m_body, x);
    if (m_options.decimal != '.')
        for (std::size_t i = start; i < m_body.size(); ++i)
            if (m_body[i] == '.')
                m_body[i] = m_options.decimal;
}

void ExportBody::EndRow()
{
    m_body += Html() ? HTML_ROW_END : "\r\n";
    m_rowOpen = false;
}

void ExportBody::Close()
{
    if (Html()) {
        if (m_table)
            m_body += "</table>\r\n";
        m_body += "</body></html>\r\n";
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
