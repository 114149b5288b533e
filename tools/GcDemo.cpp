// gc-demo --root DIR [--end "DD.MM.YYYY hh:mm:ss"] [--records N] [--step S] [--mix]: fills a device
// folder with demonstration data through the program's own writers, so that pages, exports and
// screenshots have something to show. It writes N analysis records (the newest at --end, default
// now in the device's time zone, one every S seconds, default 600; streams 1..7 in turn, every
// tenth with valid count 0, values a function of the index) into the all-streams archive and the
// archive of the record's stream, with user archive channels 0 and 2 configured (Ho and Rhon of the
// latest analysis; channel 1 unused) and their values in the records; the analyser address
// 127.0.0.1 (the demonstration analyser runs on this host); hour, day and month records for streams
// 1..4; 100 parameter-log entries with the new values "1" .. "100"; the event-log entries
// "Demo 1" .. "Demo 50"; one stored 120-s run of each stream index 0..6 with its peak file in the
// day folder of --end, plus one run stored with the error summary and one flush copy
// (tools/DemoRuns.h); DSfG archive records of every type letter and status in a few groups of
// each stream and one group of 5000 records (tools/DemoDsfg.h); help texts of GCMode (German and
// English) and a German one without byte-order mark; the multilevel calibration file
// "\SDCard\config\RU6100.RML" (21 rows with blanks, decimal commas and a comment). The folder must
// not be in use by a running gc, and its archives must hold no records that gc-demo did not write
// (tools/DemoMark.h) unless --mix asks to add to them. On success it prints one line (folder,
// records, their time range in the form --end takes) and exits 0; 1 when a write failed, 2 for a
// folder in use or refused (also a new one whose parent folder is missing), or a wrong command
// line (the wrong argument named before the usage line; --end must be a day of the calendar,
// "31.02." is none). --help prints the usage on standard output.
// Every stamp it writes lies within what the archives store as 32-bit seconds, with a day's margin
// for the device's time zone: --records, --step and --end that reach beyond are refused, and so
// are more records than the all-streams archive holds. Without --end a series that would start
// before that range is refused only once the device's time is known, after the settings were
// configured and the archives opened, before any record is written. A run of 2000 records or more
// reports on standard error after each tenth of them, and so do the DSfG archive records, which
// are always more.

#include "core/SystemHelpers.h"
#include "core/links/ServiceLinks.h"
#include "core/time/TimeConversion.h"
#include "core/time/TimeVariables.h"
#include "core/time/TimeZoneSelection.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/Clock.h"
#include "platform/files/DevicePath.h"
#include "platform/files/File.h"
#include "platform/files/InstanceLock.h"
#include "platform/files/Registry.h"
#include "results/ArchiveSet.h"
#include "results/CArchiveLock.h"
#include "results/CEventLog.h"
#include "results/CParamLog.h"
#include "results/Logs.h"
#include "tools/DemoDsfg.h"
#include "tools/DemoMark.h"
#include "tools/DemoRuns.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr const char* USAGE =
    "usage: gc-demo --root DIR [--end \"DD.MM.YYYY hh:mm:ss\"] [--records N] [--step S] [--mix]\n";
constexpr const char* HELP =
    "Fills the device folder DIR with demonstration data: N analysis records (default 500) S\n"
    "seconds apart (default 600), the newest at --end (default now, device time), with period\n"
    "records, log entries, stored runs, DSfG archive records and help texts. DIR is made where\n"
    "it is missing; the folder above it must exist.\n"
    "  --mix  also fill a folder whose archives hold records that gc-demo did not write (a\n"
    "         device's own); without it such a folder is refused\n"
    "  --help this text\n";
constexpr int PARAM_ENTRIES = 100;
constexpr int EVENT_ENTRIES = 50;
constexpr int PERIOD_RECORDS = 24; // of each of hour, day and month per stream
constexpr std::int64_t HOUR = 3600;
constexpr std::int64_t DAY = 24 * HOUR;
constexpr std::int64_t MONTH = 30 * DAY;
// The device times every stamp lies within (see the head of this file).
constexpr std::int64_t EARLIEST = DAY;
constexpr std::int64_t LATEST = 0xFFFFFFFFll - DAY;
// More would only overwrite the oldest records of the all-streams archive.
const long MAX_RECORDS = static_cast<long>(ArchiveCapacities::Product().byType[ARCHIVE_ALL]);
// From this many records on, the run reports its progress.
constexpr long PROGRESS_FROM = 2000;

struct Options {
    const char* root = nullptr;
    std::int64_t end = -1;
    long records = 500;
    long step = 600;
    bool mix = false;
    bool help = false;
};

enum class Count { Ok, Wrong, TooLarge };

// A whole number of at least 1; TooLarge for digits beyond what a long holds.
Count ParseCount(const char* text, long& out)
{
    const char* end = text + std::strlen(text);
    auto r = std::from_chars(text, end, out);
    if (r.ec == std::errc::result_out_of_range && r.ptr == end && text[0] != '-')
        return Count::TooLarge;
    return r.ec == std::errc() && r.ptr == end && out > 0 ? Count::Ok : Count::Wrong;
}

// A device time as --end takes it.
std::string DeviceTimeText(std::int64_t t)
{
    return FormatDateTime(t, FORMAT_DATE_ONLY, false) + ' ' +
           FormatDateTime(t, FORMAT_TIME_ONLY, false);
}

// Reports a phase of total records on standard error after each tenth of them, when they are
// PROGRESS_FROM or more.
class Progress {
public:
    Progress(long total, const char* what)
        : m_total(total)
        , m_what(what)
    {
    }
    void Written(long written)
    {
        if (m_total < PROGRESS_FROM || written != m_tenth * m_total / 10)
            return;
        std::fprintf(stderr, "gc-demo: %ld%%: %ld of %ld %s written\n", m_tenth * 10, written,
                     m_total, m_what);
        ++m_tenth;
    }

private:
    long m_total;
    const char* m_what;
    long m_tenth = 1;
};

// The oldest stamp written beside the analysis series that ends at `end`: the hour, day and month
// records, the DSfG archive records and the stored runs.
std::int64_t OldestBesideSeries(std::int64_t end)
{
    std::int64_t oldest = end - end % DAY;
    for (const std::int64_t length : {HOUR, DAY, MONTH})
        oldest = std::min(oldest, end - end % length - (PERIOD_RECORDS - 1) * length);
    return std::min(oldest, end - DemoDsfgReach());
}

// Whether every stamp of the data that ends at `end` (device time) can be stored; names the
// arguments that reach beyond otherwise. The series' length is compared, never computed, so no
// step overflows.
bool FitsTheArchives(const Options& o, std::int64_t end)
{
    if (end > LATEST) {
        std::fprintf(stderr, "gc-demo: --end: later than %s, the latest time the archives store\n",
                     DeviceTimeText(LATEST).c_str());
        return false;
    }
    if (OldestBesideSeries(end) < EARLIEST) {
        std::fprintf(stderr,
                     "gc-demo: --end: the hour, day and month records before it would reach back "
                     "before %s, the earliest time the archives store\n",
                     DeviceTimeText(EARLIEST).c_str());
        return false;
    }
    if (o.records > 1 && o.step > (LATEST - EARLIEST) / (o.records - 1)) {
        std::fprintf(stderr,
                     "gc-demo: --records and --step: %ld records %ld s apart span more than the "
                     "times the archives store, %s to %s\n",
                     o.records, o.step, DeviceTimeText(EARLIEST).c_str(),
                     DeviceTimeText(LATEST).c_str());
        return false;
    }
    if (o.records > 1 && o.step > (end - EARLIEST) / (o.records - 1)) {
        std::fprintf(stderr,
                     "gc-demo: --records and --step: %ld records %ld s apart up to %s would start "
                     "before %s, the earliest time the archives store\n",
                     o.records, o.step, DeviceTimeText(end).c_str(),
                     DeviceTimeText(EARLIEST).c_str());
        return false;
    }
    return true;
}

// Local-time seconds of a date and time of the calendar, -1 for any other text. The shared parser
// lets a day beyond the month's end count on into the next month; here "31.02." would quietly
// put every record into March.
std::int64_t ParseEnd(const char* text)
{
    const std::int64_t t = ParseDateTime(text);
    if (t < 0)
        return -1;
    DateTime fields;
    LockedGmTime(fields, t);
    // The parser has checked the form, so the day is the text's first number.
    return std::strtol(text, nullptr, 10) == fields.day ? t : -1;
}

// Names the argument that is wrong; the usage line follows.
bool Wrong(const char* option, const char* why, const char* value)
{
    std::fprintf(stderr, "gc-demo: %s: %s: %s\n", option, why, value);
    return false;
}

bool ParseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const char* option = argv[i];
        const auto is = [option](const char* name) { return std::strcmp(option, name) == 0; };
        if (is("--help") || is("-h")) {
            o.help = true;
            return true;
        }
        if (is("--mix")) {
            o.mix = true;
            continue;
        }
        if (!is("--root") && !is("--end") && !is("--records") && !is("--step")) {
            std::fprintf(stderr, "gc-demo: unknown argument: %s\n", option);
            return false;
        }
        if (i + 1 == argc) {
            std::fprintf(stderr, "gc-demo: %s: no value after it\n", option);
            return false;
        }
        const char* value = argv[++i];
        if (is("--root"))
            o.root = value;
        else if (is("--end") && (o.end = ParseEnd(value)) < 0)
            return Wrong(option, "no date and time of the calendar as DD.MM.YYYY hh:mm:ss", value);
        else if (is("--records")) {
            const Count count = ParseCount(value, o.records);
            if (count == Count::Wrong)
                return Wrong(option, "not a whole number of at least 1", value);
            if (count == Count::TooLarge || o.records > MAX_RECORDS)
                return Wrong(option,
                             ("more than the " + std::to_string(MAX_RECORDS) +
                              " records the all-streams archive holds")
                                 .c_str(),
                             value);
        } else if (is("--step")) {
            const Count count = ParseCount(value, o.step);
            if (count == Count::Wrong)
                return Wrong(option, "not a whole number of seconds of at least 1", value);
            if (count == Count::TooLarge)
                return Wrong(option, "too large: more seconds than the archives' times span",
                             value);
        }
    }
    if (o.root == nullptr) {
        std::fputs("gc-demo: --root DIR is missing\n", stderr);
        return false;
    }
    // Without --end the series ends now, which only the device folder's clock and zone tell:
    // here it is checked as if it ended at the latest time, and again once now is known.
    return FitsTheArchives(o, o.end < 0 ? LATEST : o.end);
}

// The configured user archive channels.
constexpr int DEMO_CHANNELS[] = {0, 2};

// The demonstration analyser is on this host.
constexpr const char* DEMO_ANALYSER_ADDRESS = "127.0.0.1";

// Channel 0 archives Ho, channel 2 Rhon of the latest analysis; the analyser is looked for on
// loopback, never at the factory address in the plant's network. The settings are saved.
bool ConfigureSettings()
{
    LoadAllVariables();
    // The device's time zone, as the program applies it at its start: local times (the records'
    // stamps, the day folder) are the device's, not UTC.
    static VarDbTimeVariables timeVariables;
    ServiceLinks links = Links();
    links.timeVariables = &timeVariables;
    InstallLinks(links);
    InitTimeVariables();
    const std::uint16_t numbers[] = {Desc(Var::Ho_ALL).GetNumber(), 0,
                                     Desc(Var::Rhon_ALL).GetNumber()};
    for (int j = 0; j < 3; ++j)
        SetU16(VarFamily::UserArchivModReg[j], numbers[j]);
    SetText(Var::CpIPAddress, DEMO_ANALYSER_ADDRESS);
    // Both are calibration-relevant settings: one file.
    if (!VarDescriptor::Save(Desc(Var::CpIPAddress))) {
        std::fprintf(stderr, "gc-demo: user archive channels and analyser address not saved\n");
        return false;
    }
    return true;
}

// The values of record i: smooth, different per stream, and recognisable in every column.
ArchiveRecord DemoRecord(long i, std::int64_t time, std::uint32_t stream)
{
    ArchiveRecord r;
    r.time = time;
    r.stream = stream;
    r.countges = 1;
    r.countok = i % 10 == 9 ? 0 : 1;
    const float x = static_cast<float>(i % 100) / 100.0f;
    r.Ho = 11.0f + stream * 0.1f + x;
    r.Wo = 14.0f + stream * 0.1f + x;
    r.Rhon = 0.78f + x / 100.0f;
    r.DV = 0.60f + x / 100.0f;
    r.Hu = r.Ho * 0.9f;
    r.Wu = r.Wo * 0.9f;
    r.Zn = 0.997f;
    r.Mz = 80.0f + x * 10.0f;
    r.UnNormSum = 99.9f + x / 10.0f;
    r.Conc[0] = 90.0f - x;
    r.Conc[1] = 5.0f + x / 2;
    r.Conc[2] = 1.0f + x / 4;
    r.Conc[3] = 100.0f - r.Conc[0] - r.Conc[1] - r.Conc[2];
    for (int j : DEMO_CHANNELS) {
        r.UserReg[j] = GetU16(VarFamily::UserArchivModReg[j]);
        r.UserCount[j] = 1;
    }
    r.User[0] = r.Ho;
    r.User[2] = r.Rhon;
    return r;
}

bool AppendTo(int type, int stream, const ArchiveRecord& r)
{
    CRingArchive<ArchiveRecord>* archive = GetArchive(type, stream);
    if (archive == nullptr) {
        std::fprintf(stderr, "gc-demo: archive %d_%d is not in use\n", type, stream);
        return false;
    }
    if (!archive->Append(r)) {
        std::fprintf(stderr, "gc-demo: append to archive %d_%d failed\n", type, stream);
        return false;
    }
    return true;
}

bool WriteAnalyses(const Options& o, std::int64_t end)
{
    CArchiveLock lock;
    Progress progress(o.records, "analysis records");
    for (long i = 0; i < o.records; ++i) {
        const std::int64_t time = end - (o.records - 1 - i) * o.step;
        const auto stream = static_cast<std::uint32_t>(i % 7 + 1);
        const ArchiveRecord r = DemoRecord(i, time, stream);
        if (!AppendTo(ARCHIVE_ALL, STREAM_ALL, r) || !AppendTo(ARCHIVE_ALL, stream, r))
            return false;
        progress.Written(i + 1);
    }
    return true;
}

bool WritePeriods(std::int64_t end)
{
    CArchiveLock lock;
    const std::int64_t periods[] = {HOUR, DAY, MONTH};
    for (int type = ARCHIVE_HOUR; type <= ARCHIVE_MONTH; ++type) {
        const std::int64_t length = periods[type - ARCHIVE_HOUR];
        const std::int64_t last = end - end % length;
        for (std::uint32_t stream = STREAM_S1; stream <= STREAM_S4; ++stream)
            for (int i = 0; i < PERIOD_RECORDS; ++i) {
                ArchiveRecord r = DemoRecord(i, last - (PERIOD_RECORDS - 1 - i) * length, stream);
                r.countges = 6;
                r.countok = 6;
                if (!AppendTo(type, stream, r))
                    return false;
            }
    }
    return true;
}

bool WriteLogs()
{
    const std::uint16_t number = Desc(Var::FactorHs).number;
    for (int i = 1; i <= PARAM_ENTRIES; ++i) {
        if (!TheParamLog().Add(number, std::to_string(i - 1), std::to_string(i))) {
            std::fprintf(stderr, "gc-demo: parameter-log entry %d not written\n", i);
            return false;
        }
    }
    for (int i = 1; i <= EVENT_ENTRIES; ++i) {
        if (!TheEventLog().Add("Demo " + std::to_string(i))) {
            std::fprintf(stderr, "gc-demo: event-log entry %d not written\n", i);
            return false;
        }
    }
    return true;
}

// A UTF-16LE text, with or without the byte-order mark, lines separated by CR LF.
std::vector<std::uint8_t> Utf16Le(const std::u16string& text, bool mark)
{
    std::vector<std::uint8_t> bytes;
    if (mark) {
        bytes.push_back(0xFF);
        bytes.push_back(0xFE);
    }
    for (char16_t c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return bytes;
}

// Help texts of the variable editor: German GCMode, English GCMode, and a German file without
// the byte-order mark (the editor says it is no Unicode file).
bool WriteHelp()
{
    struct Help {
        const char* path;
        std::u16string text;
        bool mark;
    };
    const Help files[] = {
        {"\\SDCard\\help\\00\\GCMode",
         u"Betriebsart des Analysators.\r\n0: Stopp\r\n1: Analyse\r\n2: Kalibrierung", true},
        {"\\SDCard\\help\\01\\GCMode",
         u"Operating mode of the analyser.\r\n0: stop\r\n1: analysis\r\n2: calibration", true},
        {"\\SDCard\\help\\00\\GCWorkingStatus", u"Arbeitszustand", false},
    };
    for (const Help& h : files) {
        const std::filesystem::path path = DevicePath::MapOrEmpty(h.path);
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        std::string error;
        if (!WriteFileAtomic(path, Utf16Le(h.text, h.mark), &error)) {
            std::fprintf(stderr, "gc-demo: %s\n", error.c_str());
            return false;
        }
    }
    return true;
}

// The multilevel calibration file as a laboratory hands it over: a comment, blanks around the
// fields and decimal commas.
bool WriteMultilevelFile()
{
    static const char* const NAMES[] = {"Stickstoff", "Methan",      "Kohlendioxid", "Ethan",
                                        "Propan",     "i-Butan",     "n - Butan",    "Neopentan",
                                        "i-Pentan",   "n-Pentan",    "C6+",          "n-Hexan",
                                        "n-Heptan",   "n-Octan",     "n-Nonan",      "Sauerstoff",
                                        "Helium",     "Wasserstoff", "Argon",        "Reserve"};
    std::string text = "# Multilevel-RU6100 demo coefficients\r\nDezimal:, Komma\r\n";
    text += "  # name ; A ; B ; C ; D\r\n";
    for (int i = 0; i < 20; ++i) {
        char row[128];
        std::snprintf(row, sizeof row, "%s ; %d,5 ; 0 ; 0 ; 0\r\n", NAMES[i], i == 6 ? 1 : i + 1);
        text += row;
    }
    text += "Viskositaet ; 0,001 ; 0 ; 0 ; 0\r\n";
    const std::string target = "\\SDCard\\config\\RU6100.RML";
    std::string error;
    if (!CreateDirectoriesForFile(target) ||
        !WriteFileAtomic(DevicePath::MapOrEmpty(target),
                         std::vector<std::uint8_t>(text.begin(), text.end()), &error)) {
        std::fprintf(stderr, "gc-demo: \"%s\" not written: %s\n", target.c_str(), error.c_str());
        return false;
    }
    return true;
}

int Fill(const Options& o)
{
    const std::filesystem::path root = o.root;
    // A new device folder is made, but not the folders above it: a mistyped one is named, as
    // gc-vars names a device folder that does not exist, rather than made.
    std::error_code ec;
    std::filesystem::create_directory(root, ec);
    if (ec == std::errc::no_such_file_or_directory) {
        std::fprintf(stderr,
                     "gc-demo: cannot make the device folder \"%s\": the folder above it does "
                     "not exist\n",
                     o.root);
        return EXIT_USAGE;
    }
    InstanceLock lock;
    switch (lock.AcquireDevice(root)) {
    case InstanceLock::Result::Acquired:
        break;
    case InstanceLock::Result::HeldByOther:
        std::fprintf(stderr, "gc-demo: \"%s\" is in use by a running gc; stop it first\n", o.root);
        return EXIT_USAGE;
    case InstanceLock::Result::Error:
        std::fprintf(stderr, "gc-demo: \"%s\" is unusable: %s\n", o.root, lock.LastError().c_str());
        return EXIT_USAGE;
    }
    DevicePath::SetRoot(root);
    if (!Registry::Instance().Open(root / "registry.json"))
        std::fprintf(stderr, "gc-demo: %s; went on with an empty registry\n",
                     Registry::Instance().LastError().c_str());
    TheProgramClock().Load();
    OpenLogs();
    OpenAllArchives();
    // A device's records are never mixed with demonstration ones unasked; once mixed, the folder
    // keeps no mark, so every later run asks again.
    const std::optional<ForeignRecords> foreign = FindForeignRecords(root);
    if (foreign && !o.mix) {
        std::fprintf(stderr,
                     "gc-demo: \"%s\" holds records that gc-demo did not write (%u in %s); "
                     "nothing was written (--mix adds the demonstration data to them)\n",
                     o.root, foreign->count, foreign->archive.c_str());
        CloseAllArchives();
        CloseLogs();
        return EXIT_USAGE;
    }
    std::string error;
    if (foreign && !RemoveDemoMark(root, error)) {
        std::fprintf(stderr, "gc-demo: %s\n", error.c_str());
        CloseAllArchives();
        CloseLogs();
        return EXIT_FAILED;
    }
    bool ok = ConfigureSettings();
    // "Now" is the device's local time, as the logs written beside the records show it.
    const std::int64_t end =
        o.end >= 0 ? o.end : LocalSecondsFromUtc(TheProgramClock().UtcSeconds());
    if (ok && !FitsTheArchives(o, end)) {
        CloseAllArchives();
        CloseLogs();
        return EXIT_USAGE;
    }
    Progress dsfgProgress(DemoDsfgRecords(), "DSfG archive records");
    ok = ok && WriteAnalyses(o, end) && WritePeriods(end) && WriteLogs() && WriteDemoRuns(end) &&
         WriteDemoDsfgArchives(end, [&](int written, int) { dsfgProgress.Written(written); }) &&
         WriteHelp() && WriteMultilevelFile();
    // What was written is gc-demo's alone, also after a failed write.
    if (!foreign && !WriteDemoMark(root, error)) {
        std::fprintf(stderr, "gc-demo: %s\n", error.c_str());
        ok = false;
    }
    CloseAllArchives();
    CloseLogs();
    if (!ok)
        return EXIT_FAILED;
    const std::int64_t first = end - (o.records - 1) * o.step;
    std::printf("gc-demo: filled %s: %ld analysis record%s from %s to %s (device time)\n", o.root,
                o.records, o.records == 1 ? "" : "s", DeviceTimeText(first).c_str(),
                DeviceTimeText(end).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fputs(USAGE, stderr);
        return EXIT_USAGE;
    }
    if (options.help) {
        std::fputs(USAGE, stdout);
        std::fputs(HELP, stdout);
        return 0;
    }
    return Fill(options);
}
