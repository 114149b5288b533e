/*
 * Exports one archive group of one stream over a time range as an HTML table or as CSV. The query
 * is checked first; then the needed records are copied out of the DSfG stack in one go, and the
 * title and header are built while the stack is still held. The rows come later: the answer
 * carries a callback that formats them piece by piece from the copies, so a slow client does not
 * keep the stack held. That callback owns the body and the reads, and must not touch the API.
 */
#include "net/web/DsfgExport.h"

#include "core/ByteReader.h"
#include "core/links/ServiceLinks.h"
#include "core/text/LangText.h"
#include "core/time/TimeConversion.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarValues.h"
#include "dsfg/DsfgErrorText.h"
#include "dsfg/archive/DsfgArchiveRecord.h"
#include "dsfg/stack/C_DSfGApi.h"

#include <algorithm>
#include <array>
#include <civetweb.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t KEY_BUFFER = 20;

// Texts of the language table.
constexpr std::uint32_t TEXT_NO_DATA = 945;
constexpr std::uint32_t TEXT_STREAM = 1093;
constexpr std::uint32_t TEXT_TIME = 1148;
constexpr std::uint32_t TEXT_NUMBER = 1006;
constexpr std::uint32_t TEXT_VALUE = 1144;
constexpr std::uint32_t TEXT_STATE = 1092;

// The attribute that colours a cell by its channel's status.
const char* StatusColour(int status)
{
    switch (status) {
    case 1:
        return " style=\"color:#696969\"";
    case 2:
        return " style=\"color:#0000ff\"";
    case 3:
        return " style=\"color:#00ff00\"";
    case 4:
        return " style=\"color:#007fff\"";
    case 5:
        return " style=\"color:#ffff00\"";
    default:
        // Any status outside 1 to 5 adds no attribute, so the cell keeps the colour of the page.
        return "";
    }
}

// The prefixed number of key, or -1.
int PrefixedKey(const char* query, const char* key, const char* prefix, int high)
{
    char value[KEY_BUFFER];
    if (GetQueryVar(query, key, value, sizeof value) <= 0)
        return -1;
    return ParsePrefixedNumber(value, prefix, 1, high);
}

std::string GroupName(int group)
{
    // group counts from 0 here, so the name of "AG1" is looked up as "DSfGNameForAG_0". An unknown
    // variable gives an empty name.
    const VarDescriptor* var = FindVarByName("DSfGNameForAG_" + std::to_string(group));
    return var ? GetText(*var) : std::string();
}

// What the export needs of the stack, read while it is held.
struct DsfgReads {
    DsfgGroupChannels channels;
    int eventGroup = -1;
    int eventChannel = -1;
    // A negative value in first or last means that there is no data for the range.
    std::int64_t first = -1;
    std::int64_t last = -1;
    struct Entry {
        std::int64_t ordinal;
        std::int64_t time; // the program's (UTC) time of the record's DSfG seconds
        DsfgArchiveRecord record;
    };
    std::vector<Entry> records;
};

DsfgReads Read(C_DSfGApi* api, int stream, int group, std::int64_t from, std::int64_t to)
{
    // Without an API the defaults are returned, and their -1 ordinals lead the caller to the same
    // answer as a range without data.
    DsfgReads reads;
    if (!api)
        return reads;
    (void)api->getGroupChannels(stream, group, &reads.channels);
    reads.eventGroup = api->getErrorCodeGroup();
    reads.eventChannel = api->getErrorCodeChannel();
    // The range is local time; the API searches on the program's (UTC) scale.
    reads.first = api->findOrdinalByTime(stream, group, UtcFromLocalSeconds(from), 0);
    reads.last = api->findOrdinalByTime(stream, group, UtcFromLocalSeconds(to), 1);
    if (reads.first < 0 || reads.last < 0)
        return reads;
    // Both ends count, so ordinals 10 to 14 reserve 5 entries. With first 15 and last 12 the count
    // is -2, which max turns into 0; cast unsigned it would be huge and reserve would throw. The
    // loop below then reads nothing.
    reads.records.reserve(
        static_cast<std::size_t>(std::max<std::int64_t>(0, reads.last - reads.first + 1)));
    // A record that cannot be read shows what the buffer holds from the one before.
    std::array<std::uint8_t, DSFG_RECORD_SIZE> buffer{};
    for (std::int64_t ordinal = reads.first; ordinal <= reads.last; ++ordinal) {
        (void)api->readRecord(stream, group, ordinal, buffer.data());
        ByteReader in(buffer);
        DsfgArchiveRecord record;
        record.Decode(in);
        // The time is converted here because that needs the API, which is no longer held when the
        // rows are formatted.
        reads.records.push_back({ordinal, api->timeFromSeconds(record.time), record});
    }
    return reads;
}

// The rows, formatted after the reads, a piece at a time while the pieces before are sent.
struct DsfgRows {
    static constexpr std::size_t ROWS_PER_PIECE = 500;

    ExportBody body;
    DsfgReads reads;
    bool eventGroup = false;
    std::size_t next = 0;

    // Returns true while rows remain, and out holds text to send even when the result is false:
    // 1200 records come as 500, 500 and 200 rows, the third call returning false. With no records
    // the first call delivers just the closing part. A call after false would close the body
    // again.
    bool More(std::string& out)
    {
        const std::size_t end = std::min(reads.records.size(), next + ROWS_PER_PIECE);
        for (; next < end; ++next)
            Row(reads.records[next]);
        const bool done = next == reads.records.size();
        if (done)
            body.Close();
        out = body.Take();
        return !done;
    }

    void Row(const DsfgReads::Entry& entry)
    {
        const DsfgArchiveRecord& record = entry.record;
        const std::string ordinal = std::to_string(entry.ordinal);
        const std::string time =
            body.Text(FormatDateTime(LocalSecondsFromUtc(entry.time), 0, false));
        const bool html = body.Html();
        const char separator = body.Separator();
        std::string row = html ? "<tr><td nowrap>" + time + "</td><td>" + ordinal + "</td>"
                               : time + separator + ordinal;
        for (int c = 0; c < DSFG_CHANNELS; ++c) {
            const DsfgRecordChannel& channel = record.channels[static_cast<std::size_t>(c)];
            std::string text;
            // In the group that holds the error codes, one channel carries a code instead of a
            // measured value and is shown as its quoted text. An eventChannel of -1 matches no
            // column, as c starts at 0.
            if (eventGroup && c == reads.eventChannel) {
                text += '"';
                text += FormatDSfGError(static_cast<std::int32_t>(channel.value));
                text += '"';
            } else {
                text = DsfgValueText(channel, body.Decimal());
            }
            const std::string value = body.Text(text);
            if (html) {
                row += "<td nowrap ";
                row += StatusColour(channel.status);
                row += ">" + value + "</td>";
            } else {
                // CSV has a column of its own for the status, which HTML shows only as the colour
                // of the cell.
                row += separator + value + separator + std::to_string(channel.status);
            }
        }
        row += html ? "</tr>\r\n" : "\r\n";
        body.Append(row);
    }
};

} // namespace

std::string DsfgValueText(const DsfgRecordChannel& channel, char decimal)
{
    char text[64];
    switch (channel.type) {
    case 'X':
        // Padded to eight hex digits: 255 gives "000000ff".
        std::snprintf(text, sizeof text, "%8.8lx", static_cast<unsigned long>(channel.value));
        break;
    case 'U':
        std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(channel.value));
        break;
    case 'L':
        // The cast through 32 bits restores the sign where long is wider: 0xFFFFFFFF gives -1, not
        // 4294967295.
        std::snprintf(text, sizeof text, "%ld",
                      static_cast<long>(static_cast<std::int32_t>(channel.value)));
        break;
    case 'F': {
        float f = 0;
        // The value holds the bits of a float, so they are copied, not converted: 0x3FC00000 is
        // 1.5 and reads "1,5" with a decimal comma. %g keeps six significant digits.
        std::memcpy(&f, &channel.value, sizeof f);
        std::snprintf(text, sizeof text, "%g", static_cast<double>(f));
        std::string number(text);
        if (decimal != '.')
            std::replace(number.begin(), number.end(), '.', decimal);
        return number;
    }
    default:
        // An unknown type gives an empty text, so the cell or column remains but is blank.
        return {};
    }
    return text;
}

ExportAnswer BuildDsfgArchiveExport(const char* query, C_DSfGApi* api)
{
    // The query counts from 1 and the API from 0: "S3" and "AG12" give 3 and 12, and Read is
    // called with 2 and 11.
    const int stream = PrefixedKey(query, "stream", "S", 4);
    const int group = PrefixedKey(query, "ag", "AG", 25);
    ExportOptions options = ReadExportOptions(query);
    // The export is text only, so a request for the binary mode is served as CSV to show.
    if (options.mode == WebOutputMode::Binary)
        options.mode = WebOutputMode::ShowCsv;
    std::int64_t from = 0;
    std::int64_t to = 0;
    // Refused before the stack is read: a missing or malformed key, or a bad range, returns the
    // default answer.
    if (stream < 0 || group < 0 || !ReadExportRange(query, from, to))
        return {};

    ExportBody body(options, from, to);
    DsfgReads reads = Read(api, stream - 1, group - 1, from, to);
    const std::string name = body.Text(GroupName(group - 1));
    const std::string streamText = body.Text(GetLangText(TEXT_STREAM));
    const bool data = reads.first >= 0 && reads.last >= 0;
    if (body.Html()) {
        body.Append("<h2>AG " + std::to_string(group) + ": " + name + "\r\n" + streamText + ": " +
                    std::to_string(stream) + "</h2>\r\n");
    } else if (!data) {
        // CSV names the group and stream only when there is no data; otherwise it starts with the
        // title and the column header. HTML has the heading in both cases.
        body.Append("AG " + std::to_string(group) + ": " + name + "\r\n" + streamText + ": " +
                    body.Text(StreamShortName(stream)) + "\r\n");
    }
    if (!data) {
        body.EmptyTitle(TEXT_NO_DATA);
        return body.Finish("dsfgarchive.csv");
    }
    body.DataTitle();

    // The header: a cell (HTML) or a value and a status column (CSV) per channel with a variable.
    const char separator = body.Separator();
    std::string header =
        body.Html()
            ? "<tr><td>" + body.Text(GetLangText(TEXT_TIME)) + "</td><td>" +
                  body.Text(GetLangText(TEXT_NUMBER)) + "</td>"
            : body.Text(GetLangText(TEXT_TIME)) + separator + body.Text(GetLangText(TEXT_NUMBER));
    const std::string value = body.Text(GetLangText(TEXT_VALUE));
    const std::string state = body.Text(GetLangText(TEXT_STATE));
    for (const auto& channel : reads.channels.channels) {
        if (!channel.var)
            continue;
        const std::string display = body.Text(Trimmed(channel.var->GetDisplayName()));
        if (body.Html())
            header += "<td>" + display + "</td>";
        else
            header += separator + value + " " + display + separator + state + " " + display;
    }
    header += body.Html() ? "</tr>\r\n" : "\r\n";
    body.Append(header);

    // Finish must come before the body is moved into the rows below. The false leaves it open,
    // since More closes it after the last row.
    ExportAnswer answer = body.Finish("dsfgarchive.csv", false);
    // Compared before reads is moved away; both sides count groups from 0.
    const bool eventGroup = reads.eventGroup == group - 1;
    auto rows = std::make_shared<DsfgRows>(DsfgRows{std::move(body), std::move(reads), eventGroup});
    // The callback shares ownership of the rows, so they outlive this function, and copies of it
    // continue from the same position instead of starting over.
    answer.more = [rows](std::string& out) { return rows->More(out); };
    return answer;
}

void HandleGetDsfgArchive(mg_connection* conn, const mg_request_info* info)
{
    ExportAnswer answer;
    {
        // The stack stays while it is read; the rows are formatted and sent without it.
        HeldDsfgStack stack;
        // A stack of another kind, or none, makes the cast give null, which is answered as no
        // data.
        answer = BuildDsfgArchiveExport(info ? info->query_string : nullptr,
                                        dynamic_cast<C_DSfGApi*>(stack.Get()));
    }
    SendExportAnswer(conn, answer);
}
