#pragma once

#include "net/web/WebHelpers.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

struct mg_connection;
struct VarDescriptor;

// The frame the archive and log exports share: the output options, the time range "von"/"bis",
// the titles, the rows and the closing of an HTML or CSV answer.
//
// An export decides its answer in memory, holding its data's lock only while it reads, and sends
// it afterwards: a slow client never holds up the storing of an analysis or the logging of an
// event. A long one reads and formats its rows a piece at a time, each piece read under the lock
// and sent after it is released. Rows grow as long as their cells need.

// One export's answer: decided before anything is sent.
struct ExportAnswer {
    enum class Kind {
        BadRequest,    // 400 with its page
        ServerError,   // a bare 500 (a file that could not be read)
        FileDownload,  // the file at the device path `name`, read while sending
        BytesDownload, // `body` as a download named `name`
        Content,       // the content head of `mode` (attachment `name`), the HTML head, `body`
    };
    Kind kind = Kind::BadRequest;
    WebOutputMode mode = WebOutputMode::Html;
    std::string name;
    std::string body;
    // Content: where set, the rest of the body, a piece at a time: each call reads the next piece
    // under the data's lock, formats it after and puts it into out (whose buffer it may take
    // over); false with the last piece.
    std::function<bool(std::string& out)> more;

    // Appends every piece of `more` to body.
    void Complete();
};

void SendExportAnswer(mg_connection* conn, const ExportAnswer& answer);

// The output options of a request.
struct ExportOptions {
    WebOutputMode mode = WebOutputMode::Html;
    char separator = ';';
    char decimal = '.';
};
ExportOptions ReadExportOptions(const char* query);

// "von" and "bis" read as "day.month.year hour:minute:second" (local time); false when either is
// absent, empty, too long, not such a time, or "bis" lies before "von".
bool ReadExportRange(const char* query, std::int64_t& from, std::int64_t& to);

// "AG" / "S" followed by a decimal number in [low, high]: the number, or -1 for anything else.
int ParsePrefixedNumber(std::string_view text, std::string_view prefix, int low, int high);

// The number text of one column: its variable's FormatFloat, written without printf for the
// plain "%.<digits>f" formats of 'f' variables (the same text).
class ColumnFormat {
public:
    ColumnFormat() = default;
    explicit ColumnFormat(const VarDescriptor* var);
    const VarDescriptor* Var() const { return m_var; }
    // Appends the text of x; nothing without a variable.
    void Append(std::string& out, float x) const;
    // The room Write needs.
    static constexpr std::size_t WRITE_ROOM = 40;
    // Writes the text of x into out (WRITE_ROOM bytes) where the plain format takes it without
    // printf: its length; 0 without a variable; NOT_WRITTEN where Append is needed.
    static constexpr std::size_t NOT_WRITTEN = static_cast<std::size_t>(-1);
    std::size_t Write(char* out, float x) const;

private:
    const VarDescriptor* m_var = nullptr;
    int m_precision = -1; // the digits of a plain format, or -1
};

// The body of an HTML or CSV answer (the HTML head itself is sent by SendExportAnswer).
class ExportBody {
public:
    // The longest piece before a cell (HTML's).
    static constexpr std::size_t HTML_LEAD_ROOM = 16;

    ExportBody(const ExportOptions& options, std::int64_t from, std::int64_t to);

    bool Html() const { return m_options.mode == WebOutputMode::Html; }
    char Separator() const { return m_options.separator; }
    char Decimal() const { return m_options.decimal; }

    // A text as HTML or as one CSV field.
    std::string Text(std::string_view text) const;
    // A formatted number with every '.' replaced by the decimal character.
    std::string Number(std::string number) const;
    // Language text `number` filled with the range's two times, as Text.
    std::string RangeText(std::uint32_t number) const;

    // The title above the rows, "Data between ...", and with openTable the table's start (HTML).
    void DataTitle(bool openTable = true);
    // The title of an answer without rows (text 945) or with too many (1150): HTML closes the
    // page after it, CSV ends the line.
    void EmptyTitle(std::uint32_t number);

    // Cells of a row: the row's start before the first, the piece between cells before the
    // others; EndRow appends the row's end.
    void Cell(std::string_view converted)
    {
        char* at = PutLead(Room(HTML_LEAD_ROOM + converted.size()));
        // Most cells are a few characters ("-", counts, the time): copied without a call.
        for (char c : converted)
            *at++ = c;
        m_used = static_cast<std::size_t>(at - m_body.data());
    }
    void EndRow();
    // A number cell formatted by column, its points replaced by the decimal character.
    void NumberCell(const ColumnFormat& column, float x);
    // Number cells of values[i] formatted by columns[i], as NumberCell.
    void NumberCells(std::span<const ColumnFormat> columns, std::span<const float> values);
    // A whole number cell.
    void IntegerCell(long long n);
    // Room for the rows to come.
    void Reserve(std::size_t bytes);
    // Bytes as they stand.
    void Append(std::string_view raw);

    // Closes the page: "</table>" after a DataTitle, and the end of the HTML page.
    void Close();
    // The text so far, which then starts anew.
    std::string Take();
    // The text so far into out, as Take; the text then starts anew in out's former buffer, so
    // two buffers serve piece after piece.
    void TakeInto(std::string& out);
    // The answer of the text so far, closed unless more pieces follow.
    ExportAnswer Finish(const char* csvName, bool close = true);

private:
    // Room for bytes more at the end of the text, written in place: where they start. Inline:
    // every cell asks.
    char* Room(std::size_t bytes)
    {
        if (m_body.size() - m_used < bytes)
            Grow(m_used + bytes);
        return m_body.data() + m_used;
    }
    // The text's buffer at least `size` long.
    void Grow(std::size_t size);
    // Writes what goes before a cell (the row's start, or the piece between cells) at `at`, which
    // has HTML_LEAD_ROOM bytes of room: the end of what it wrote.
    char* PutLead(char* at)
    {
        if (Html())
            return PutHtmlLead(at);
        if (m_rowOpen)
            *at++ = m_options.separator;
        m_rowOpen = true;
        return at;
    }
    char* PutHtmlLead(char* at);

    ExportOptions m_options;
    std::int64_t m_from;
    std::int64_t m_to;
    bool m_table = false;
    bool m_rowOpen = false;
    // The text is m_body's first m_used bytes; the rest is room, written in place by the cells
    // (a row holds dozens, each appended to a string would check and grow it).
    std::string m_body;
    std::size_t m_used = 0;
};

// The text FormatDateTime(localSeconds, 0, false) writes, "hh:mm:ss dd.mm.yyyy", with the date
// formatted once per day: the rows of an export are mostly of the same day. It holds only digits,
// ':', '.', '-' and a blank, which neither HTML nor a CSV field changes.
class DateTimeText {
public:
    std::string_view Of(std::int64_t localSeconds);

private:
    std::int64_t m_day = 0;
    std::size_t m_length = 0; // 0: no day yet
    char m_text[64] = {};
};

// A language text with its first two "%s" replaced by a and b.
std::string FillText(const char* text, std::string_view a, std::string_view b);
// Blanks removed at both ends.
std::string Trimmed(std::string_view text);
