// An export's query string comes from any client; here the archives and logs hold records, so
// requests reach the exports' searches and rows. Input: one byte choosing the export (event log,
// parameter log, calibration archive, analysis archive), then the query string. The query is read
// here on its own ("typ", "csv", "von", "bis"; a time as "dd.mm.yyyy hh:mm:ss"): a log or
// the calibration archive answers a request with a valid time range with its page, the raw file
// with "typ=bin", and refuses anything else; every time an answer shows lies in the range asked
// for (an archive's empty record aside); an event text shows in the form the output asks for
// (HTML escapes, or a CSV field whose separator is replaced). The archives and logs are set up
// once, in memory, with the records of the export tests.
#include "core/time/TimeConversion.h"
#include "core/vars/VarDescriptor.h"
#include "net/web/ArchiveExports.h"
#include "net/web/ExportFrame.h"
#include "net/web/LogExports.h"
#include "platform/Clock.h"
#include "platform/files/DevicePath.h"
#include "platform/files/FileStore.h"
#include "results/ArchiveSet.h"
#include "results/Logs.h"
#include "tests/net/web/ExportRecords.h"
#include "tests/support/fuzz/FuzzText.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

enum class Export { EventLog, ParamLog, CalArchive, GcArchive };

FakeClock& FixtureClock()
{
    static FakeClock clock{0};
    return clock;
}

// Small archives: the records fit, and an input spends its time in the export, not in set-up.
bool SetUpRecords()
{
    UseMemoryFiles();
    DevicePath::SetRoot("/gc-fuzz");
    ResetAllVarsToDefault();
    SetExportSettings();
    static ScopedClock lend(FixtureClock());
    ArchiveCapacities capacities;
    capacities.byType = {64, 16, 8, 8};
    capacities.calibration = 8;
    OpenAllArchives(capacities);
    if (!GetCalArchive() || !WriteExportArchives())
        std::abort();
    OpenLogs();
    if (!WriteExportLogs(FixtureClock()))
        std::abort();
    return true;
}

// "hh:mm:ss dd.mm.yyyy" at text[at].
bool TimeAt(const std::string& text, std::size_t at)
{
    static constexpr char SHAPE[] = "99:99:99 99.99.9999";
    if (text.size() - at < sizeof SHAPE - 1)
        return false;
    for (std::size_t i = 0; i + 1 < sizeof SHAPE; ++i) {
        const char c = text[at + i];
        if (SHAPE[i] == '9' ? !std::isdigit(static_cast<unsigned char>(c)) : c != SHAPE[i])
            return false;
    }
    return true;
}

// Every time the body shows, the range's own in its title included, lies in [from, to]; an
// archive shows a record without its main value as an empty one, dated 0.
void CheckTimesInRange(const std::string& body, std::int64_t from, std::int64_t to, bool archive)
{
    for (std::size_t at = 0; at < body.size(); ++at) {
        if (!TimeAt(body, at))
            continue;
        const std::int64_t t = ParseTimeDate(body.substr(at, 19));
        if ((t < from || t > to) && !(archive && t == 0))
            __builtin_trap();
    }
}

// What this target makes of one key of the query: absent (or empty), a value, or a value it
// cannot judge (a decoded NUL, or a length at the edge of the room the exports give it).
struct QueryValue {
    bool present = false;
    bool unsure = false;
    std::string text;
};

bool SameLetters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The first "key=value" at the start or after '&', the key in any letter case; the value
// form-decoded ('+' a space, "%xx" a byte). room: the bytes the export reads it into, its
// terminating NUL included; a longer value counts as absent.
QueryValue Lookup(std::string_view query, std::string_view key, std::size_t room)
{
    QueryValue out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = std::min(query.find('&', at), query.size());
        const std::string_view field = query.substr(at, end - at);
        if (field.size() > key.size() && field[key.size()] == '=' &&
            SameLetters(field.substr(0, key.size()), key)) {
            const std::string_view raw = field.substr(key.size() + 1);
            for (std::size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] == '%' && i + 2 < raw.size() && HexDigitValue(raw[i + 1]) >= 0 &&
                    HexDigitValue(raw[i + 2]) >= 0) {
                    out.text += static_cast<char>(HexDigitValue(raw[i + 1]) << 4 |
                                                  HexDigitValue(raw[i + 2]));
                    i += 2;
                } else {
                    out.text += raw[i] == '+' ? ' ' : raw[i];
                }
            }
            out.unsure = out.text.find('\0') != std::string::npos ||
                         (out.text.size() + 2 >= room && out.text.size() <= room);
            out.present = !out.text.empty() && out.text.size() < room;
            return out;
        }
        if (end == query.size())
            return out;
        at = end + 1;
    }
}

struct Options {
    bool unsure = false;
    WebOutputMode mode = WebOutputMode::Html;
    char separator = ';';
};

Options ReadOptions(std::string_view query)
{
    constexpr std::size_t ROOM = 100;
    Options out;
    const QueryValue typ = Lookup(query, "typ", ROOM);
    const QueryValue csv = Lookup(query, "csv", ROOM);
    out.unsure = typ.unsure || csv.unsure;
    if (typ.present && SameLetters(typ.text, "show csv"))
        out.mode = WebOutputMode::ShowCsv;
    else if (typ.present && SameLetters(typ.text, "download csv"))
        out.mode = WebOutputMode::DownloadCsv;
    else if (typ.present && SameLetters(typ.text, "bin"))
        out.mode = WebOutputMode::Binary;
    if (csv.present && csv.text == "k")
        out.separator = ',';
    else if (csv.present && csv.text == "t")
        out.separator = '\t';
    return out;
}

std::int64_t DaysSince1970(int year, int month, int day)
{
    std::int64_t days = 0;
    for (int y = 1970; y < year; ++y)
        days += (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
    static constexpr int BEFORE[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return days + BEFORE[month - 1] + (leap && month > 2 ? 1 : 0) + day - 1;
}

// A time: seconds of a value "dd.mm.yyyy hh:mm:ss" within the calendar's ranges (a day past the
// month's end counting on into the next month); -1 for a value that cannot be a time; empty for
// one of the looser forms the exports may take, which this target does not judge.
std::optional<std::int64_t> ReadTimeValue(const QueryValue& value)
{
    if (value.unsure)
        return std::nullopt;
    if (!value.present)
        return -1;
    static constexpr char SHAPE[] = "99.99.9999 99:99:99";
    const std::string& t = value.text;
    bool shaped = t.size() == sizeof SHAPE - 1;
    for (std::size_t i = 0; shaped && i < t.size(); ++i)
        shaped = SHAPE[i] == '9' ? std::isdigit(static_cast<unsigned char>(t[i])) != 0
                                 : t[i] == SHAPE[i];
    if (!shaped) {
        for (char c : t)
            if (!std::isdigit(static_cast<unsigned char>(c)) &&
                !std::isspace(static_cast<unsigned char>(c)) &&
                std::string_view(".:+-").find(c) == std::string_view::npos)
                return -1;
        return std::nullopt;
    }
    auto number = [&t](std::size_t at, std::size_t digits) {
        int n = 0;
        for (std::size_t i = 0; i < digits; ++i)
            n = n * 10 + (t[at + i] - '0');
        return n;
    };
    const int day = number(0, 2), month = number(3, 2), year = number(6, 4);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (year < 1970 || year > 3000 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
        minute > 59 || second > 59)
        return -1;
    return DaysSince1970(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::size_t Count(const std::string& body, std::string_view piece)
{
    std::size_t n = 0;
    for (std::size_t at = body.find(piece); at != std::string::npos; at = body.find(piece, at + 1))
        ++n;
    return n;
}

ExportAnswer Build(Export which, const char* query)
{
    switch (which) {
    case Export::EventLog:
        return BuildEvtLogExport(query);
    case Export::ParamLog:
        return BuildParLogExport(query);
    case Export::CalArchive:
        return BuildCalArchiveExport(query);
    case Export::GcArchive:
        break;
    }
    return BuildGcArchiveExport(query);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = SetUpRecords();
    (void)ready;
    if (size == 0)
        return 0;
    const auto which = static_cast<Export>(data[0] % 4);
    // The library hands over C strings: a NUL ends them.
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string query = input.substr(0, input.find('\0'));

    ExportAnswer answer = Build(which, query.c_str());
    answer.Complete();
    constexpr std::size_t TIME_ROOM = 40;
    const Options options = ReadOptions(query);
    const auto from = ReadTimeValue(Lookup(query, "von", TIME_ROOM));
    const auto to = ReadTimeValue(Lookup(query, "bis", TIME_ROOM));
    // True or false when this target can tell whether the range is valid.
    std::optional<bool> range;
    if ((from && *from < 0) || (to && *to < 0))
        range = false;
    else if (from && to)
        range = *to >= *from;
    if (!options.unsure && which != Export::GcArchive) {
        using Kind = ExportAnswer::Kind;
        if (options.mode == WebOutputMode::Binary) {
            const Kind expected =
                which == Export::CalArchive ? Kind::FileDownload : Kind::BytesDownload;
            if (answer.kind != expected ||
                (answer.kind == Kind::BytesDownload && answer.body.empty()))
                __builtin_trap();
        } else if (range && answer.kind != (*range ? Kind::Content : Kind::BadRequest)) {
            __builtin_trap();
        }
    }
    if (answer.kind != ExportAnswer::Kind::Content)
        return 0;
    if (range == false || (!options.unsure && options.mode == WebOutputMode::Binary))
        __builtin_trap();
    if (range)
        CheckTimesInRange(answer.body, *from, *to,
                          which == Export::CalArchive || which == Export::GcArchive);
    if (options.unsure)
        return 0;
    // The event "<a & b; c>" wherever it shows.
    const char* shown = options.mode == WebOutputMode::Html ? "&lt;a &amp; b; c&gt;"
                        : options.separator == ';'          ? "<a & b_ c>"
                                                            : "<a & b; c>";
    if (Count(answer.body, " b; c") + Count(answer.body, " b_ c") != Count(answer.body, shown))
        __builtin_trap();
    return 0;
}
