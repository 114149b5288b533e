// An export's query string comes from any client; here the archives and logs hold records, so
// requests reach the exports' searches and rows. Input: one byte choosing the export (event log,
// parameter log, calibration archive, analysis archive), then the query string. A log or the
// calibration archive answers a request with a valid time range with its page, the raw file with
// "typ=bin", and refuses anything else; every time an answer shows lies in the range asked for
// (an archive's empty record aside); an HTML answer shows no event text unconverted. The archives
// and logs are set up once, in memory, with the records of the export tests.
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

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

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
    const ExportOptions options = ReadExportOptions(query.c_str());
    std::int64_t from = 0;
    std::int64_t to = 0;
    const bool range = ReadExportRange(query.c_str(), from, to);
    if (which != Export::GcArchive) {
        using Kind = ExportAnswer::Kind;
        const Kind expected =
            options.mode == WebOutputMode::Binary
                ? (which == Export::CalArchive ? Kind::FileDownload : Kind::BytesDownload)
            : range ? Kind::Content
                    : Kind::BadRequest;
        if (answer.kind != expected)
            __builtin_trap();
        if (answer.kind == Kind::BytesDownload && answer.body.empty())
            __builtin_trap();
    }
    if (answer.kind != ExportAnswer::Kind::Content)
        return 0;
    if (!range)
        __builtin_trap();
    CheckTimesInRange(answer.body, from, to,
                      which == Export::CalArchive || which == Export::GcArchive);
    if (options.mode == WebOutputMode::Html && answer.body.find("<a & b") != std::string::npos)
        __builtin_trap();
    return 0;
}
