/*
 * Builds the web exports of the event log and the parameter log. A handler passes the query string
 * to its builder, which takes that log's lock and runs the shared template LogExport with the
 * column heads and a function that writes one entry as a row. LogExport either returns the raw
 * file or looks up the entries between two times and feeds them block by block through PlainRow
 * into an ExportBody, as HTML or as separated text. The two exports differ only in lock, log, file
 * name, heads and row function.
 */
#include "net/web/LogExports.h"

#include "core/text/LangText.h"
#include "core/text/TextCodec.h"
#include "core/time/TimeConversion.h"
#include "core/vars/VarDescriptor.h"
#include "platform/files/File.h"
#include "results/CEventLog.h"
#include "results/CParamLog.h"

#include <algorithm>
#include <civetweb.h>
#include <span>
#include <string>
#include <vector>

namespace {

// Bounds the memory for raw entries: the buffer holds this many, however long the range is.
constexpr std::int64_t BLOCK_ENTRIES = 100;

// Texts of the language table.
constexpr std::uint32_t TEXT_NO_DATA = 945;
constexpr std::uint32_t TEXT_TIME = 1148;
constexpr std::uint32_t TEXT_EVENT = 888;
constexpr std::uint32_t TEXT_MACRO = 954;
constexpr std::uint32_t TEXT_OLD_VALUE = 825;
constexpr std::uint32_t TEXT_NEW_VALUE = 971;

// The log's file as a download, read while the caller holds the log's lock.
template <typename Log> ExportAnswer RawLog(Log& log)
{
    ExportAnswer answer;
    std::vector<std::uint8_t> bytes;
    const std::filesystem::path path = log.GetPath();
    // An empty path and a failed read end alike, in a server error without name or body.
    if (path.empty() || !ReadWholeFile(path, bytes)) {
        answer.kind = ExportAnswer::Kind::ServerError;
        return answer;
    }
    answer.kind = ExportAnswer::Kind::BytesDownload;
    answer.name = path.filename().string();
    answer.body.assign(bytes.begin(), bytes.end());
    return answer;
}

// A row of plain cells "<tr><td>..</td></tr>" or separated fields; the texts are converted here.
void PlainRow(ExportBody& body, std::initializer_list<std::string_view> texts)
{
    std::string row = body.Html() ? "<tr>" : "";
    // Separators go between fields only: with a semicolon, three texts give a;b;c and none at the
    // end.
    bool firstCell = true;
    for (std::string_view text : texts) {
        if (body.Html())
            row += "<td>";
        else if (!firstCell)
            row += body.Separator();
        row += body.Text(text);
        if (body.Html())
            row += "</td>";
        firstCell = false;
    }
    row += body.Html() ? "</tr>\r\n" : "\r\n";
    body.Append(row);
}

// Entry times are UTC; the range and the shown times are local.
std::string EntryTimeText(std::int64_t utcSeconds)
{
    return FormatDateTime(LocalSecondsFromUtc(utcSeconds), 0, false);
}

// The frame around the rows of a log: options, range, search, titles, the header row, the rows
// in blocks of BLOCK_ENTRIES, the closing. Runs under the log's lock.
template <typename Log, typename Entry, typename WriteRow>
ExportAnswer LogExport(Log& log, const char* query, const char* csvName,
                       std::initializer_list<std::string_view> heads, WriteRow writeRow)
{
    const ExportOptions options = ReadExportOptions(query);
    if (options.mode == WebOutputMode::Binary)
        return RawLog(log);
    std::int64_t from = 0;
    std::int64_t to = 0;
    if (!ReadExportRange(query, from, to))
        return {};

    ExportBody body(options, from, to);
    const std::int64_t first = log.FindByTime(UtcFromLocalSeconds(from), true);
    const std::int64_t last = log.FindByTime(UtcFromLocalSeconds(to), false);
    // A negative index from either search leads to the no-data title instead of heads and rows.
    if (first < 0 || last < 0) {
        body.EmptyTitle(TEXT_NO_DATA);
        return body.Finish(csvName);
    }
    body.DataTitle(false);
    if (body.Html())
        body.Append("<table border=3>\r\n");
    PlainRow(body, heads);
    std::vector<std::uint8_t> block(BLOCK_ENTRIES * Entry::SIZE);
    for (std::int64_t at = first; at <= last; at += BLOCK_ENTRIES) {
        // Both ends are included, hence the + 1: with first 0 and last 249 the blocks hold 100,
        // 100 and 50 entries. Should first lie after last, the loop does not run and only the
        // heads are written.
        const std::int64_t n = std::min(BLOCK_ENTRIES, last - at + 1);
        // Fewer entries than asked for may come back, so only the first got of them are decoded;
        // the rest of the buffer can still hold the previous block.
        const int got = log.ReadRange(block, at, n);
        for (int i = 0; i < got; ++i)
            writeRow(body, Entry::Decode(std::span<const std::uint8_t>(block).subspan(
                               static_cast<std::size_t>(i) * Entry::SIZE, Entry::SIZE)));
    }
    return body.Finish(csvName);
}

} // namespace

ExportAnswer BuildEvtLogExport(const char* query)
{
    // Taken before the index search and held through the last block, so that the indexes found
    // still fit the entries read.
    CEventLogLock lock;
    return LogExport<CEventLog, EventLogEntry>(
        TheEventLog(), query, "evtlog.csv", {GetLangText(TEXT_TIME), GetLangText(TEXT_EVENT)},
        [](ExportBody& body, const EventLogEntry& e) {
            // PlainRow takes views; the temporary strings made here live until the call returns.
            PlainRow(body, {EntryTimeText(e.time), e.TextUtf8()});
        });
}

ExportAnswer BuildParLogExport(const char* query)
{
    CParamLogLock lock;
    return LogExport<CParamLog, ParamLogEntry>(
        TheParamLog(), query, "parlogv.csv",
        {GetLangText(TEXT_TIME), GetLangText(TEXT_MACRO), GetLangText(TEXT_OLD_VALUE),
         GetLangText(TEXT_NEW_VALUE)},
        [](ExportBody& body, const ParamLogEntry& e) {
            const VarDescriptor* var = FindVarByNumber(e.number);
            const bool number = var && (var->typeLetter == 'f' || var->typeLetter == 'd');
            // An empty value becomes a single blank, so its cell or field is not left without
            // content. Only values of variables with type letter f or d go through the body's
            // number conversion.
            auto value = [&](const std::u16string& text) {
                const std::string utf8 = Utf16ToUtf8(text);
                if (utf8.empty())
                    return std::string(" ");
                return number ? body.Number(utf8) : utf8;
            };
            PlainRow(body, {EntryTimeText(e.time), var ? var->GetName() : "???", value(e.oldText),
                            value(e.newText)});
        });
}

void HandleGetEvtLog(mg_connection* conn, const mg_request_info* info)
{
    // Without info the builder gets a null query, the same as for a request without a query
    // string.
    SendExportAnswer(conn, BuildEvtLogExport(info ? info->query_string : nullptr));
}

void HandleGetParLog(mg_connection* conn, const mg_request_info* info)
{
    SendExportAnswer(conn, BuildParLogExport(info ? info->query_string : nullptr));
}
