// The store's fault explorer. The program's own file code runs over the card in memory beneath
// the file layer's seam. Each scenario of a table (and after it a month passing and a run of each
// of its streams) runs once on rings so small that each ring it writes wraps, to list every file
// step it makes, then once per step with that step failing (each errno, once or for that file
// from then on) and once per step cut off by a power cut (each way a cut treats what was not
// synced: lost, kept, kept page by page from the first or from the second page, lengths kept
// without their data showing zeros, the bytes the clusters held before or erased flash, kept by
// 512-byte sectors of a pattern; for every file alike, or for one file's content or name changes
// otherwise than the rest; at a sync of the journal every one of them). Then the program starts,
// on a working card or with that start faulted too (its first step on a file, or any of its reads
// and opens, failing once, a file still failing, a second power cut at one of its steps); where
// the start left a journal on the card a run is stored after it; a start on a working card
// follows a faulted one, and a power cut after the last start and one more start end the run. A
// run that makes far more steps than its scenario without faults is stopped and reported. Then
// the rules that hold across every fault are checked: each run whose store returned true, and
// each run the journal held on the card, is in each archive it belongs to, once and in order; a
// run is in all of its analysis archives or in none;
// each period record is the fold of its runs, into the period the clock rule gives; what is
// published for a closed period is its record, and no period is published again with other runs;
// a store that returned true reached every archive, a clear that returned true left its group
// empty, and nothing cleared comes back; nothing is set aside as ".bak" (no file here is ever
// damaged). Findings are grouped: one line per distinct
// scenario, file, step kind, fault and rule broken, with its first case and count.
#include "core/log/DiagnosticLog.h"
#include "core/time/TimeConversion.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/Clock.h"
#include "platform/files/DevicePath.h"
#include "platform/files/File.h"
#include "platform/files/FileStore.h"
#include "platform/files/Registry.h"
#include "results/ArchiveSet.h"
#include "results/CArchiveLock.h"
#include "results/PeriodAverages.h"
#include "results/StoreJournal.h"
#include "results/StoreJournalFormat.h"
#include "tests/results/ClockRuleModel.h"
#include "tests/results/PeriodModel.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// The card: lists the steps on the store's files and plays the faults.

struct Step {
    FileStep kind;
    std::string file; // the file name; a temporary file of an atomic write as "<name> (temp)"
    int ordinal;      // the how-many-th step of this kind on this file, from 0
};

std::string FileLabel(const std::string& path)
{
    std::string name = path.substr(path.rfind('/') + 1);
    if (const auto tmp = name.find(".tmp");
        !name.empty() && name[0] == '.' && tmp != std::string::npos)
        return name.substr(1, tmp - 1) + " (temp)";
    return name;
}

// The steps explored: those on the archive folder and its files, on the registry, and on the
// P block's file (the published values).
bool Explored(const std::string& path)
{
    return path.find("/gcarch") != std::string::npos ||
           path.find("registry.json") != std::string::npos ||
           path.find("PVars.bin") != std::string::npos;
}

// A cut of what was not synced by 512-byte sectors: the units kept by a pattern of 32 (unit n kept
// where bit n % 32 is set); with lengths, each file at every length the program set, else at those
// its kept units give; where a file grew without its data, what its clusters held.
struct SectorMask {
    std::uint32_t bits = 0;
    bool lengths = false;
};

struct Fault {
    enum class Kind { Fail, FailFromThen, Cut };
    Fault(Kind k, std::size_t step, int e = EIO, PowerCut c = PowerCut::Lost, std::string one = {},
          PowerCut r = PowerCut::Lost, bool names = false)
        : kind(k)
        , at(step)
        , err(e)
        , cut(c)
        , oneFile(std::move(one))
        , rest(r)
        , namesOnly(names)
    {
    }
    // A cut by sectors, of every file or of one (the rest lost).
    Fault(std::size_t step, SectorMask m, std::string one = {})
        : kind(Kind::Cut)
        , at(step)
        , oneFile(std::move(one))
        , mask(m)
    {
    }
    Kind kind = Kind::Fail;
    std::size_t at = 0;
    int err = EIO;
    PowerCut cut = PowerCut::Lost;
    // A cut: where set, only this file (or folder, by its label) is cut so; every other one is cut
    // as rest.
    std::string oneFile;
    PowerCut rest = PowerCut::Lost;
    // Where set, cut treats only the name changes that name oneFile (made, renamed from or to it,
    // removed): kept unless it is Lost; every file's content and every other name change are cut
    // as rest.
    bool namesOnly = false;
    // Where set, the cut keeps sectors by it (of oneFile where set, the rest lost; names kept).
    std::optional<SectorMask> mask;
};

std::string MaskName(const SectorMask& m)
{
    char text[96];
    std::snprintf(text, sizeof text, "power cut, unsynced kept by sectors %08x%s",
                  static_cast<unsigned>(m.bits),
                  m.lengths ? ", lengths kept" : ", lengths as kept sectors give");
    return text;
}

// How a cut treats the name changes of one file: kept or lost.
std::string NameCutText(const Fault& f)
{
    return std::string(f.cut == PowerCut::Lost ? ", its name changes lost"
                                               : ", its name changes kept");
}

std::string FaultName(const Fault& f)
{
    if (f.kind == Fault::Kind::Cut && f.mask)
        return MaskName(*f.mask) +
               (f.oneFile.empty() ? "" : " for " + f.oneFile + ", lost for the rest");
    if (f.kind == Fault::Kind::Cut && f.namesOnly)
        return std::string(PowerCutName(f.rest)) + " for the rest, for " + f.oneFile +
               NameCutText(f);
    if (f.kind == Fault::Kind::Cut && !f.oneFile.empty())
        return std::string(PowerCutName(f.cut)) + " for " + f.oneFile + ", " +
               PowerCutName(f.rest) + " for the rest";
    if (f.kind == Fault::Kind::Cut)
        return PowerCutName(f.cut);
    return std::string(strerrorname_np(f.err)) +
           (f.kind == Fault::Kind::Fail ? " once" : " for that file from then on");
}

// A fault of the start after the actions (the recovery), on top of a fault of the actions.
struct StartFault {
    enum class Kind {
        FirstTouch,   // the start's first step on file fails once
        Touch,        // the start's ordinal-th step of kind step on file fails once
        StillFailing, // a file that failed from then on fails still at the start
        Cut,          // a second power cut at the start's step at
    };
    StartFault(Kind k, std::string f = {}, std::size_t step = 0, PowerCut c = PowerCut::Lost)
        : kind(k)
        , file(std::move(f))
        , at(step)
        , cut(c)
    {
    }
    Kind kind = Kind::FirstTouch;
    std::string file;
    std::size_t at = 0; // Cut: the start's step; Touch: the ordinal of the step of its kind
    PowerCut cut = PowerCut::Lost;
    FileStep step = FileStep::Open; // Touch
};

// A step of the start on a file, by its kind and its ordinal among the start's steps of that kind
// on that file.
struct Touch {
    std::string file;
    FileStep step;
    int ordinal;
    bool operator<(const Touch& o) const
    {
        return std::tie(file, step, ordinal) < std::tie(o.file, o.step, o.ordinal);
    }
};

// The steps a start makes on a journal it finds: what is there, its length, its open, its reads.
const std::vector<Touch>& JournalTouches()
{
    static const std::vector<Touch> touches = {
        {"inflight.dat", FileStep::Status, 0}, {"inflight.dat", FileStep::Status, 1},
        {"inflight.dat", FileStep::Size, 0},   {"inflight.dat", FileStep::Open, 0},
        {"inflight.dat", FileStep::Read, 0},   {"inflight.dat", FileStep::Read, 1},
    };
    return touches;
}

StartFault TouchFault(const Touch& t)
{
    StartFault f(StartFault::Kind::Touch, t.file, static_cast<std::size_t>(t.ordinal));
    f.step = t.step;
    return f;
}

std::string StartFaultName(const StartFault& f)
{
    switch (f.kind) {
    case StartFault::Kind::FirstTouch:
        return "EIO once at the start's first step on " + f.file;
    case StartFault::Kind::Touch:
        return "EIO once at the start's " + std::string(FileStepName(f.step)) + " " + f.file +
               " #" + std::to_string(f.at);
    case StartFault::Kind::StillFailing:
        return "the file still failing at the start";
    case StartFault::Kind::Cut:
        return std::string(PowerCutName(f.cut)) + " at the start's step " + std::to_string(f.at);
    }
    return "?";
}

// What a cut leaves: the fault's kind for its file, or for every file.
void CutPower(const Fault& f)
{
    if (f.mask) {
        const SectorMask m = *f.mask;
        CutMemoryPower(SectorCutPlan{
            [&f, m](const std::string& path) {
                if (!f.oneFile.empty() && FileLabel(path) != f.oneFile)
                    return SectorCut{};
                return SectorCut{[m](std::size_t unit) { return (m.bits >> (unit % 32) & 1) != 0; },
                                 m.lengths, PowerCut::Stale};
            },
            [](const NameChange&) { return true; }});
        return;
    }
    if (f.oneFile.empty()) {
        CutMemoryPower(f.cut);
        return;
    }
    if (f.namesOnly) {
        const auto names = [&f](const std::string& path) { return FileLabel(path) == f.oneFile; };
        CutMemoryPower(PowerCutPlan{[&f](const std::string&) { return f.rest; },
                                    [&](const NameChange& change) {
                                        const bool own =
                                            names(change.path) ||
                                            (!change.target.empty() && names(change.target));
                                        return (own ? f.cut : f.rest) != PowerCut::Lost;
                                    }});
        return;
    }
    CutMemoryPower(
        [&f](const std::string& path) { return FileLabel(path) == f.oneFile ? f.cut : f.rest; });
}

// Thrown by the card at the first step past a run's bound.
struct StepBoundPassed {
    std::string step;
};

struct Card {
    bool recording = false;
    bool checking = false; // the explorer's own reads pass untold
    bool dead = false;     // after a power cut: nothing reaches the card until the next start
    std::size_t count = 0;
    std::size_t actionSteps = 0; // the steps of the actions, before the start after them
    std::vector<Step> steps;     // recorded
    const std::vector<Step>* plan = nullptr; // the list the faults name their steps by
    std::map<std::pair<int, std::string>, int> ordinals;
    std::string strayStep; // a faulted step that is not the one recorded at its place
    std::vector<Fault> faults;
    std::optional<StartFault> startFault;
    bool inRecovery = false; // in the start after the actions
    bool touched = false;    // the start's first step on the file of a FirstTouch fault was made
    // In the start after the actions: the steps made so far per file and kind (Touch faults).
    std::map<std::pair<std::string, int>, int> startOrdinals;
    // Every step told in this run, the explorer's own reads too, and the bound past which the run
    // is stopped as one that does not end (0: none).
    std::size_t told = 0;
    std::size_t bound = 0;
    bool bounded = false;        // the run passed its bound
    std::size_t recoveryEnd = 0; // the steps counted at the end of the start after the actions
    std::map<std::string, int> failingErr; // files failing from then on, with their errno
    // Files a scenario makes fail on its own, by a part of their name (so that the temporary file
    // of an atomic write fails too), in the steps given.
    struct Failing {
        std::string part;
        std::set<FileStep> steps;
    };
    std::vector<Failing> scenarioFailing;
    std::size_t failedSteps = 0; // steps failed so far
    // Since the flags were cleared: a step on the registry failed; a whole registry file took the
    // place of the old one (each write of the registry holds every value set before it).
    bool registryFailed = false;
    bool registryLanded = false;

    int OnStep(const FileStepEvent& e)
    {
        // A run that makes far more steps than the scenario without faults does not end: it is
        // stopped by an exception (a loop that ignores errors would not end by them) and reported.
        if (bound != 0 && ++told > bound && !std::exchange(bounded, true))
            throw StepBoundPassed{FileStepName(e.step) + std::string(" ") + FileLabel(e.path)};
        if (bounded)
            return EIO;
        const int err = Decide(e);
        const bool registry = e.path.find("registry.json") != std::string::npos;
        if (err != 0) {
            ++failedSteps;
            registryFailed = registryFailed || registry;
        } else if (registry && e.step == FileStep::Rename) {
            registryLanded = true;
        }
        return err;
    }

    void ClearRegistryFlags()
    {
        registryFailed = false;
        registryLanded = false;
    }

    int DecideAtStart(const FileStepEvent& e, std::size_t at)
    {
        const std::string label = FileLabel(e.path);
        const int ordinal = startOrdinals[{label, static_cast<int>(e.step)}]++;
        if (!startFault)
            return 0;
        switch (startFault->kind) {
        case StartFault::Kind::FirstTouch:
            if (label != startFault->file || std::exchange(touched, true))
                return 0;
            return EIO;
        case StartFault::Kind::Touch:
            return label == startFault->file && e.step == startFault->step &&
                           ordinal == static_cast<int>(startFault->at)
                       ? EIO
                       : 0;
        case StartFault::Kind::StillFailing:
            return 0;
        case StartFault::Kind::Cut:
            if (at != startFault->at)
                return 0;
            CutMemoryPower(startFault->cut);
            dead = true;
            return EIO;
        }
        return 0;
    }

    int Decide(const FileStepEvent& e)
    {
        if (checking || !Explored(e.path))
            return 0;
        if (dead)
            return EIO;
        for (const auto& [part, kinds] : scenarioFailing)
            if (e.path.find(part) != std::string::npos && kinds.contains(e.step))
                return EROFS;
        const std::size_t index = count++;
        if (recording) {
            const std::string label = FileLabel(e.path);
            steps.push_back({e.step, label, ordinals[{static_cast<int>(e.step), label}]++});
        }
        if (const auto it = failingErr.find(e.path); it != failingErr.end())
            return it->second;
        // A fault of the plan at a step of the start after the actions (a pair whose second fault
        // is a cut during the start) takes the place of the start's own fault.
        const bool planned =
            std::ranges::any_of(faults, [index](const Fault& f) { return f.at == index; });
        if (inRecovery && !planned)
            return DecideAtStart(e, index - actionSteps);
        for (const Fault& f : faults) {
            if (f.at != index)
                continue;
            // A fault names its step by its list: every run must make the steps planned.
            const std::vector<Step>& list = recording || plan == nullptr ? steps : *plan;
            if (index >= list.size() || list[index].kind != e.step ||
                list[index].file != FileLabel(e.path))
                strayStep = FileStepName(e.step) + std::string(" ") + FileLabel(e.path);
            if (f.kind == Fault::Kind::Cut) {
                CutPower(f);
                dead = true;
                return EIO;
            }
            if (f.kind == Fault::Kind::FailFromThen)
                failingErr[e.path] = f.err;
            return f.err;
        }
        return 0;
    }
};

Card& TheCard()
{
    static Card card;
    return card;
}

// The explorer's own reads of the archives, past the card's faults.
class Checking {
public:
    Checking()
        : m_was(TheCard().checking)
    {
        TheCard().checking = true;
    }
    ~Checking() { TheCard().checking = m_was; }
    Checking(const Checking&) = delete;
    Checking& operator=(const Checking&) = delete;

private:
    bool m_was;
};

// The runs whose periods and publications were not checked against the clock rule, since a start
// could not read the marks.
std::size_t& ClockRuleUnchecked()
{
    static std::size_t count = 0;
    return count;
}

// ---------------------------------------------------------------------------------------------
// The clock: time passes only when a scenario lets it, and, where a scenario says so, with each
// reading the program makes, so that two readings one after the other are not of one instant
// (they may fall on both sides of a millisecond). The explorer reads both at one instant.

class ReadingClock : public Clock {
public:
    ReadingClock(std::int64_t utcMillis, std::int64_t readStepUs)
        : m_wallUs(utcMillis * 1000)
        , m_stepUs(readStepUs)
    {
    }
    std::int64_t UtcMillis() const override { return Read(m_wallUs) / 1000; }
    std::int64_t UtcMicros() const override { return Read(m_wallUs); }
    std::int64_t SteadyMillis() const override { return Read(m_steadyUs) / 1000; }
    [[nodiscard]] bool Shift(std::int64_t deltaMs) override
    {
        m_wallUs += deltaMs * 1000;
        return true;
    }
    void Advance(std::int64_t us)
    {
        m_wallUs += us;
        m_steadyUs += us;
    }
    std::int64_t WallMicros() const { return m_wallUs; }
    std::int64_t SteadyMicros() const { return m_steadyUs; }

private:
    std::int64_t Read(const std::atomic<std::int64_t>& reading) const
    {
        const std::int64_t value = reading;
        m_wallUs += m_stepUs;
        m_steadyUs += m_stepUs;
        return value;
    }

    mutable std::atomic<std::int64_t> m_wallUs;
    mutable std::atomic<std::int64_t> m_steadyUs{0};
    std::int64_t m_stepUs;
};

// ---------------------------------------------------------------------------------------------
// Scenarios.

enum class Act {
    Store,      // a: stream; b: seconds between the run's stamp and its store
    Pass,       // b: seconds of time passing
    Shift,      // b: seconds the clock is set by (negative: back), time not passing
    Tick,       // the once-a-second period check
    Clear,      // a: 0 all, 1 analysis, 2 day, 3 month
    Stop,       // a clean stop and a start
    Kill,       // a start without a stop
    StartOfDay, // a: the new StartOfDay
    MarksFail,  // a: 1 from now on registry.json cannot be written, 0 it can again
    SyncFails,  // a: 1 from now on all_s1.dat is written but its syncs fail, 0 they work again
    Cut,        // a power cut (what was not synced lost) between two steps, and a start
    PassMicros, // b: microseconds of time passing
};

struct Action {
    Act act;
    int a = 0;
    std::int64_t b = 0;
};

Action Store(int stream, std::int64_t late = 0)
{
    return {Act::Store, stream, late};
}
Action Pass(std::int64_t seconds)
{
    return {Act::Pass, 0, seconds};
}
Action Shift(std::int64_t seconds)
{
    return {Act::Shift, 0, seconds};
}
Action Tick()
{
    return {Act::Tick};
}
Action Clear(int group)
{
    return {Act::Clear, group};
}
Action Stop()
{
    return {Act::Stop};
}
Action Kill()
{
    return {Act::Kill};
}
Action SetStartOfDay(int hour)
{
    return {Act::StartOfDay, hour};
}
Action MarksFail(bool fail)
{
    return {Act::MarksFail, fail ? 1 : 0};
}
Action SyncFails(bool fail)
{
    return {Act::SyncFails, fail ? 1 : 0};
}
Action Cut()
{
    return {Act::Cut};
}
Action PassMicros(std::int64_t us)
{
    return {Act::PassMicros, 0, us};
}

struct Scenario {
    const char* name;
    std::int64_t startUtc;       // the clock at the first start
    bool europe = false;         // W. Europe zone with daylight time, else UTC+1 fixed
    std::size_t inFlightCap = 0; // 0: the program's own
    int startOfDay = 6;
    std::vector<Action> actions;
    std::int64_t readStepUs = 0; // time passing with each reading of the clock
};

constexpr std::int64_t MIN = 60;
constexpr std::int64_t H = 3600;
// 2027-01-20 08:10 UTC (09:10 at UTC+1).
constexpr std::int64_t JAN = 1800432600;
// 2026-10-25 00:40 UTC: 02:40 summer time, twenty minutes before the clock goes back an hour.
constexpr std::int64_t AUTUMN = 1792888800;

std::vector<Action> Repeat(int n, std::vector<Action> each)
{
    std::vector<Action> out;
    for (int i = 0; i < n; ++i)
        out.insert(out.end(), each.begin(), each.end());
    return out;
}

std::vector<Action> Join(std::initializer_list<std::vector<Action>> parts)
{
    std::vector<Action> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Set back by exactly an hour while running, at several fractions of a millisecond: the clock
// read twice in a check may fall on both sides of a millisecond.
std::vector<Action> ExactlyAnHourBack()
{
    std::vector<Action> out = {Store(1), Pass(12 * MIN), Tick()};
    for (int i = 1; i <= 9; ++i) {
        const std::vector<Action> each = {
            PassMicros(110 * i), Tick(), Shift(-H), Tick(), Store(1), Pass(H), Tick(), Store(1)};
        out.insert(out.end(), each.begin(), each.end());
    }
    return out;
}

// The scenarios of the table, each explored by a test of its own.
constexpr std::size_t SCENARIOS = 17;

const std::vector<Scenario>& Scenarios()
{
    static const std::vector<Scenario> table = {
        {"one stream across an hour end", JAN, false, 0, 6,
         Join({Repeat(3, {Store(1), Pass(17 * MIN)}),
               {Tick()},
               Repeat(2, {Store(1), Pass(9 * MIN)}),
               {Tick()}})},
        {"three streams and a calibration-gas run", JAN, false, 0, 6,
         Join({Repeat(2, {Store(1), Pass(7 * MIN), Store(2), Pass(7 * MIN), Store(3, 20),
                          Pass(9 * MIN), Store(6), Pass(2 * MIN)}),
               {Tick()}})},
        {"at the in-flight cap", JAN, false, 2, 6,
         Join({Repeat(4, {Store(1), Pass(6 * MIN), Store(2), Pass(6 * MIN)}), {Tick()}})},
        {"a clear of every archive in the middle",
         JAN,
         false,
         0,
         6,
         {Store(1), Pass(5 * MIN), Store(2), Pass(5 * MIN), Clear(0), Store(1), Pass(5 * MIN),
          Store(2), Pass(50 * MIN), Tick()}},
        {"a clear of the analysis archives in the middle",
         JAN,
         false,
         0,
         6,
         {Store(1), Pass(5 * MIN), Store(2), Pass(5 * MIN), Clear(1), Store(1), Pass(50 * MIN),
          Tick(), Store(2)}},
        {"a clear of the gas days in the middle",
         JAN,
         false,
         0,
         6,
         {Store(1), Pass(5 * MIN), Store(2), Pass(5 * MIN), Clear(2), Store(1), Pass(5 * MIN),
          Store(1)}},
        {"a clear of the gas months in the middle",
         JAN,
         false,
         0,
         6,
         {Store(1), Pass(5 * MIN), Clear(3), Store(1), Pass(5 * MIN), Store(2)}},
        {"a start in the middle, after a kill and after a clean stop",
         JAN,
         false,
         0,
         6,
         {Store(1), Pass(10 * MIN), Store(2), Kill(), Pass(10 * MIN), Store(1), Stop(),
          Pass(40 * MIN), Tick(), Store(2)}},
        {"an hour ends between a run's stamp and its store",
         JAN + 40 * MIN,
         false,
         0,
         6,
         {Store(1), Pass(9 * MIN), Store(1, 30), Tick(), Pass(MIN), Store(2), Pass(H), Tick()}},
        {"StartOfDay moved while running",
         JAN - 4 * H,
         false,
         0,
         0,
         {Store(1), Pass(30 * MIN), Store(2), SetStartOfDay(6), Pass(30 * MIN), Tick(), Store(1),
          Pass(2 * H), Tick(), Store(1)}},
        {"the clock set back 2 h while running after a run, then 55 min while stopped",
         JAN + 70 * MIN,
         false,
         0,
         6,
         {Store(1), Pass(27 * MIN), Store(1), Pass(2 * MIN + 30), Shift(-2 * H), Pass(2), Tick(),
          Kill(), Shift(-55 * MIN), Tick(), Store(1), Pass(70 * MIN), Tick()}},
        {"the clock set back 40 min while stopped",
         JAN + 40 * MIN,
         false,
         0,
         6,
         {Store(1), Pass(25 * MIN), Tick(), Store(1), Stop(), Shift(-40 * MIN), Tick(), Store(1),
          Pass(H), Tick()}},
        {"killed in the repeated hour of the autumn change, set back while stopped",
         AUTUMN,
         true,
         0,
         6,
         {Store(1), Pass(30 * MIN), Tick(), Store(1), Pass(20 * MIN), Store(1), Kill(),
          Shift(-115 * MIN), Tick(), Store(1), Pass(H), Tick()}},
        {"the cap gives up a run whose write landed and whose sync failed, then a power cut",
         JAN,
         false,
         2,
         6,
         {Store(1), Pass(5 * MIN), SyncFails(true), Store(1), Pass(5 * MIN), Store(1),
          Pass(5 * MIN), Store(2), Pass(5 * MIN), SyncFails(false), Store(1), Pass(5 * MIN),
          Store(2), Cut(), Tick()}},
        {"the clock set back exactly an hour while running, read a little later each time",
         JAN + 40 * MIN, false, 0, 6, ExactlyAnHourBack(), 600},
        {"the marks cannot be kept at a close",
         JAN + 40 * MIN,
         false,
         0,
         6,
         {Store(1), Pass(10 * MIN), Tick(), Store(1), Pass(30 * MIN), Store(1), MarksFail(true),
          Pass(30 * MIN), Tick(), Pass(1), Kill(), MarksFail(false), Shift(-10 * MIN), Tick(),
          Store(1), Pass(H), Tick()}},
        // Runs stay in flight while a sync fails, and the journal takes them frame by frame; once
        // the sync works it is removed, and the next journal of the same shape is written where
        // the card left the old one's bytes, its frames appended at the same places.
        {"a journal appended to, removed, and one of the same shape appended to again", JAN, false,
         0, 6,
         Repeat(2, {SyncFails(true), Store(1), Pass(5 * MIN), Store(1), Pass(5 * MIN), Store(2),
                    Pass(5 * MIN), SyncFails(false), Store(1), Pass(5 * MIN), Store(2),
                    Pass(5 * MIN)})},
    };
    return table;
}

// A scenario's actions, and after them a month and more passing and a run of each stream it
// stored: each ring it wrote takes a new hour's, gas day's and gas month's entry, so that every
// ring it writes takes two entries or more and small rings wrap.
std::vector<Action> ActionsOf(const Scenario& s)
{
    std::vector<Action> out = s.actions;
    std::set<int> streams;
    for (const Action& a : s.actions)
        if (a.act == Act::Store)
            streams.insert(a.a);
    out.push_back(Pass(33 * 24 * H));
    out.push_back(Tick());
    for (int stream : streams) {
        out.push_back(Store(stream));
        out.push_back(Pass(MIN));
    }
    out.push_back(Tick());
    return out;
}

// ---------------------------------------------------------------------------------------------
// One run of a scenario, with its record of what the program answered.

// The capacities of the rings: at first these, large enough that no scenario fills a ring; then,
// per scenario, small enough that each ring it writes is filled and wrapped (see Explorer).
ArchiveCapacities LargeCapacities()
{
    ArchiveCapacities caps;
    caps.byType = {24, 24, 12, 6};
    caps.calibration = 8;
    return caps;
}

ArchiveCapacities& Capacities()
{
    static ArchiveCapacities caps = LargeCapacities();
    return caps;
}

// The rings of a run, and how many entries each scenario appended to them (a fold of a period
// record appends nothing), counted by the model of a run without faults.
struct RingAppends {
    std::array<std::array<std::size_t, ARCHIVE_STREAMS>, ARCHIVE_TYPES> byRing{};
    std::size_t calibration = 0;
};

constexpr int STREAMS_CHECKED[] = {1, 2, 3, 4};

struct RunInfo {
    int stream;
    std::int64_t stamp; // local-time seconds
    bool valid;
    int start; // the program start it was stored after
    bool acked = false;
    std::array<std::int64_t, 4> target{}; // per period type 1..3: the period the rule gives
};

// The archives of the table by name: type, stream.
std::string ArchiveName(int type, int stream)
{
    static const char* prefix[] = {"all", "hou", "day", "mon"};
    static const char* suffix[] = {"all", "s1", "s2", "s3", "s4", "ref", "cal", "skip"};
    return std::string(prefix[type]) + "_" + suffix[stream] + ".dat";
}

struct Finding {
    std::string rule;
    std::string seen;
};

ArchiveRecord RunRecord(std::size_t id, std::int64_t stamp)
{
    ArchiveRecord r;
    r.time = stamp;
    r.Ho = 40.0f + static_cast<float>(id % 17) * 0.37f;
    r.Wo = 50.0f + static_cast<float>(id % 5) * 0.11f;
    r.Rhon = 0.8f;
    r.DV = static_cast<float>(id); // the run's identity in the analysis archives
    for (int i = 0; i < ARCHIVE_COMPONENTS; ++i)
        r.Conc[i] = static_cast<float>((id + i) % 7) / 3.0f;
    return r;
}

template <typename R> std::vector<R> Entries(CRingArchive<R>* archive)
{
    std::vector<R> out(archive != nullptr ? archive->Count() : 0);
    if (!out.empty()) {
        ScopedOpen open(*archive);
        if (archive->ReadRun(0, std::span(out)) != out.size())
            out.clear();
    }
    return out;
}

// A second the program saw: one kept with the marks, or the stamp of a run (with the run).
struct Seen {
    std::int64_t ms;
    std::optional<std::size_t> run;
};

// What the program published for a sample stream's period, and what it knew then.
struct Publication {
    int type;
    int stream;
    std::int64_t period;
    ArchiveRecord got;
    std::size_t runs;  // the runs stored before it
    int start;         // the program start it was made after
    std::size_t epoch; // the first run not cleared from the period archive
    std::set<std::size_t> givenUp;
    bool failing = false; // the stream's archive of the type failed for good then
    bool kept = false;    // the stream still showed what it showed before the check
    bool later = false;   // seen after its close: a record owed then, or published again
};

class Explorer;

// The program on the card: starts, stores, checks; and the model of what it must do.
class ScenarioRun {
public:
    ScenarioRun(const Scenario& s, const std::filesystem::path& root)
        : m_s(s)
        , m_root(root)
        , m_clock(s.startUtc * 1000, s.readStepUs)
    {
    }

    // Runs the actions up to a power cut, then the start after it (the card working again), and
    // returns what broke a rule.
    std::vector<Finding> Run()
    {
        ScopedClock guard(m_clock);
        ResetAllVarsToDefault();
        SetU16(Var::StartOfDay, static_cast<std::uint16_t>(m_s.startOfDay));
        SetF32(Var::FactorHs, 0);
        SetMaxStoresInFlight(m_s.inFlightCap);
        StartProgram();
        const std::vector<Action> actions = ActionsOf(m_s);
        for (std::size_t i = 0; i < actions.size() && !TheCard().dead; ++i)
            Do(actions[i]);
        Card& card = TheCard();
        card.actionSteps = card.count;
        NoteJournalHeld();
        // The card works again (a file failing from then on too, unless it still fails at the
        // start), and the program starts. A start that was faulted is followed by one on a
        // working card, where the rules are checked.
        card.dead = false;
        const auto heal = [&card] {
            card.dead = false;
            card.failingErr.clear();
            card.scenarioFailing.clear();
        };
        if (!card.startFault || card.startFault->kind != StartFault::Kind::StillFailing)
            heal();
        // The faults of the actions are done with; one planned at a step of the start (a pair's
        // second fault) stays.
        std::erase_if(card.faults, [&card](const Fault& f) { return f.at < card.actionSteps; });
        card.inRecovery = true;
        card.touched = false;
        card.startOrdinals.clear();
        StartProgram();
        card.inRecovery = false;
        card.recoveryEnd = card.count;
        card.faults.clear();
        if (card.dead) {
            heal();
            StartProgram();
        }
        // Where the start left a journal on the card (it could not read it, or could not complete
        // its runs), the program goes on: a store, which records its run in the journal (one the
        // start could not read is read first, not written over). Not after a clear cut off, whose
        // outcome the archives' counts tell.
        if (!m_cutClear && JournalOnCard()) {
            Do(Pass(MIN));
            DoStore(FirstStream(), 0);
        }
        if (card.startFault) {
            heal();
            StartProgram();
        }
        // What the start and the store made durable is on the card: a power cut right after them
        // loses nothing of it.
        CutMemoryPower(PowerCut::Lost);
        StartProgram();
        CheckPeriodChanges();
        ModelCheck();
        CheckFinal();
        CloseAllArchives();
        SetMaxStoresInFlight(0);
        return m_findings;
    }

    // The entries appended to each ring since its last clear, by the model: each run stored to
    // its analysis archives, and a new period's record to its period archives.
    RingAppends Appends() const
    {
        RingAppends out;
        std::array<std::array<std::int64_t, ARCHIVE_STREAMS>, ARCHIVE_TYPES> last{};
        for (std::size_t id = 0; id < m_runs.size(); ++id) {
            const RunInfo& r = m_runs[id];
            if (!r.acked)
                continue;
            for (const auto& [type, stream] : ArchivesOf(r.stream)) {
                if (id < m_epoch[type][stream] ||
                    (type != ARCHIVE_ALL && last[type][stream] == r.target[type]))
                    continue;
                last[type][stream] = r.target[type];
                ++out.byRing[type][stream];
            }
            if (r.stream == STREAM_CAL && id >= m_epoch[ARCHIVE_ALL][STREAM_ALL])
                ++out.calibration;
        }
        return out;
    }

private:
    static bool JournalOnCard()
    {
        Checking checking;
        std::error_code ec;
        return PathExists(DevicePath::MapOrEmpty("\\SDCARD\\gcarch\\inflight.dat"), ec);
    }

    // The stream the scenario stores first.
    int FirstStream() const
    {
        for (const Action& a : m_s.actions)
            if (a.act == Act::Store)
                return a.a;
        return 1;
    }

    // The runs that the journal on the card holds after the actions (a whole journal only): the
    // start must complete each of them. A run is found by its record: its stamp, stream and
    // identity at their places in the encoded record. It is looked for in the journal as the
    // start reads it, encoded anew, never in the file's bytes: a last frame that a power cut cut
    // off (its first page kept, the next lost) still holds its new run's record there, but that
    // run was never recorded and the start leaves it out, as it does a run a later frame removed.
    void NoteJournalHeld()
    {
        Checking checking;
        std::vector<std::uint8_t> file;
        if (!ReadWholeFile(DevicePath::MapOrEmpty("\\SDCARD\\gcarch\\inflight.dat"), file))
            return;
        const std::optional<std::vector<std::uint8_t>> read = ReencodeStoreJournal(file);
        if (!read)
            return;
        const std::vector<std::uint8_t>& bytes = *read;
        const auto at = [&bytes](std::size_t offset, auto value) {
            return offset + sizeof value <= bytes.size() &&
                   std::memcmp(bytes.data() + offset, &value, sizeof value) == 0;
        };
        for (std::size_t id = 0; id < m_runs.size(); ++id) {
            const RunInfo& r = m_runs[id];
            for (std::size_t p = 0; p + ArchiveRecord::SIZE <= bytes.size(); ++p) {
                if (at(p, r.stamp) && at(p + 16, static_cast<std::uint32_t>(r.stream)) &&
                    at(p + 32, static_cast<float>(id))) {
                    m_journalHeld.insert(id);
                    break;
                }
            }
        }
    }

    // Each run the journal held on the card is in each analysis archive it belongs to after the
    // start, unless a clear took it or the ring wrapped over it.
    void CheckJournalHeld(const std::map<int, std::vector<std::size_t>>& inStream)
    {
        for (std::size_t id : m_journalHeld) {
            if (m_givenUp.contains(id))
                continue;
            for (const int stream : {static_cast<int>(STREAM_ALL), m_runs[id].stream}) {
                const auto found = inStream.find(stream);
                const std::vector<std::size_t> none;
                const std::vector<std::size_t>& ids =
                    found != inStream.end() ? found->second : none;
                const bool wrappedOver =
                    ids.size() >= Capacities().byType[ARCHIVE_ALL] && id < ids.front();
                if (id < m_epoch[ARCHIVE_ALL][stream] || wrappedOver ||
                    std::ranges::find(ids, id) != ids.end())
                    continue;
                Note("every run the journal held on the card is in each of its archives",
                     ArchiveName(ARCHIVE_ALL, stream) + " lacks run #" + std::to_string(id) +
                         (m_runs[id].acked ? " (acknowledged)" : " (not acknowledged)"));
            }
        }
    }

    clock_rule::Moment Now() const
    {
        const std::int64_t ms = m_clock.WallMicros() / 1000;
        return {ms, LocalSecondsFromUtc(ms / 1000), m_clock.SteadyMicros() / 1000};
    }

    void Note(std::string rule, std::string seen)
    {
        m_findings.push_back({std::move(rule), std::move(seen)});
    }

    // A start as the program makes it: the registry read, the archives opened, the stores that
    // were cut off completed; the period state in memory is gone.
    void StartProgram()
    {
        CloseAllArchives();
        ResetPeriodAverages();
        ResetStoresInFlight();
        // A registry that could not be read at the start is not written during this run.
        m_registryHeld =
            !Registry::Instance().Open(m_root / "registry.json") && Registry::Instance().Held();
        LoadPBlock();
        OpenAllArchives(Capacities());
        FinishCutOffStores();
        ForgetClosesNotOnCard();
        ++m_starts;
        m_startPending = true;
    }

    // The model's first check after the start measures from the last second the program saw, as
    // it reads the card at its first use: a registry it cannot read then (read again after the
    // start could not) holds no second it can know, and nothing is kept until the next start.
    void ResolveStart()
    {
        if (!std::exchange(m_startPending, false))
            return;
        m_registryHeld = Registry::Instance().Held();
        m_marksUnread = m_marksUnread || m_registryHeld;
        const std::int64_t seenMs = LastSecondOnCard(!m_registryHeld);
        for (auto& rule : m_rules)
            rule.Start(seenMs, Now());
    }

    // A close of which nothing reached the card is not known to the start: no keep of the marks
    // landed after it, the P block on the card does not show the closed period (its save failed,
    // or its record was owed), and the card holds no run of a later period.
    void ForgetClosesNotOnCard()
    {
        Checking checking;
        for (int type = 1; type <= 3; ++type) {
            const std::int64_t closed = m_rules[type - 1].Closed();
            if (!std::exchange(m_closeNotKept[type - 1], false) || closed == 0)
                continue;
            const bool shown = std::ranges::any_of(STREAMS_CHECKED, [&](int stream) {
                return ReadPublishedPeriod(static_cast<PeriodType>(type), stream).time == closed;
            });
            bool later = false;
            for (std::size_t id = 0; id < m_runs.size() && !later; ++id)
                later = m_runs[id].stream <= 4 && m_runs[id].target[type] > closed && OnCard(id);
            if (!shown && !later)
                m_rules[type - 1].ForgetClose();
        }
    }

    // The P block read as a start reads it, into a program's fresh memory.
    static void LoadPBlock()
    {
        // A program starts with zeroed blocks: a variable without a default keeps nothing.
        std::ranges::fill(VarBlock('P'), 0);
        for (const VarDescriptor& var : GetVarList())
            if (var.classLetter == 'P')
                var.ResetToDefault();
        Checking checking;
        (void)LoadVarClassAtStart('P');
    }

    // What the program saw before the start, as the card holds it: the last, in the order seen,
    // of the seconds kept with the marks (where the registry can be read) and the stamps of runs
    // stored (acknowledged, or found in an analysis archive). A keep whose registry write failed
    // and a run lost with the program tell nothing.
    std::int64_t LastSecondOnCard(bool keptReadable) const
    {
        Checking checking;
        for (auto it = m_seen.rbegin(); it != m_seen.rend(); ++it)
            if ((!it->run && keptReadable) || (it->run && OnCard(*it->run)))
                return it->ms;
        return 0;
    }

    // Whether the card holds run id: acknowledged, or found in an analysis archive.
    bool OnCard(std::size_t id) const
    {
        const RunInfo& r = m_runs[id];
        return r.acked || Holds(ARCHIVE_ALL, STREAM_ALL, id) || Holds(ARCHIVE_ALL, r.stream, id);
    }

    // Whether the analysis archive (type 0, stream) holds run id.
    static bool Holds(int type, int stream, std::size_t id)
    {
        for (const ArchiveRecord& r : Entries(GetArchive(type, stream)))
            if (r.DV == static_cast<float>(id))
                return true;
        return false;
    }

    // A second the program saw and keeps with the marks, unless writing the registry failed and
    // no later write of it in the same step of the scenario landed.
    void Kept(const clock_rule::Moment& now)
    {
        if ((TheCard().registryLanded || !TheCard().registryFailed) && !m_registryHeld) {
            m_seen.push_back({now.utcMs / 1000 * 1000, std::nullopt});
            m_closeNotKept.fill(false);
        }
    }

    void Do(const Action& a)
    {
        switch (a.act) {
        case Act::Store:
            DoStore(a.a, a.b);
            break;
        case Act::Pass:
            m_clock.Advance(a.b * 1000 * 1000);
            break;
        case Act::PassMicros:
            m_clock.Advance(a.b);
            break;
        case Act::Shift:
            (void)m_clock.Shift(a.b * 1000);
            break;
        case Act::Tick:
            TheCard().ClearRegistryFlags();
            CheckPeriodChanges();
            ModelCheck();
            break;
        case Act::Clear:
            DoClear(a.a);
            break;
        case Act::Stop:
            TheCard().ClearRegistryFlags();
            StopPeriodAverages();
            ModelCheck();
            if (!TheCard().dead)
                Kept(Now());
            if (!TheCard().dead)
                StartProgram();
            break;
        case Act::Kill:
            StartProgram();
            break;
        case Act::StartOfDay:
            SetU16(Var::StartOfDay, static_cast<std::uint16_t>(a.a));
            break;
        case Act::MarksFail:
            // The registry read-only: it reads, and nothing of it is written.
            TheCard().scenarioFailing.clear();
            if (a.a != 0)
                TheCard().scenarioFailing.push_back(
                    {"registry.json",
                     {FileStep::Write, FileStep::SetSize, FileStep::Sync, FileStep::Rename,
                      FileStep::Unlink, FileStep::SyncFolder}});
            break;
        case Act::SyncFails:
            TheCard().scenarioFailing.clear();
            if (a.a != 0)
                TheCard().scenarioFailing.push_back({"all_s1.dat", {FileStep::Sync}});
            break;
        case Act::Cut:
            CutMemoryPower(PowerCut::Lost);
            StartProgram();
            break;
        }
    }

    // The model's checks of the three period types at now: closes, keeps, what must be published.
    void ModelCheck()
    {
        if (TheCard().dead)
            return;
        ResolveStart();
        const clock_rule::Moment now = Now();
        const int sod = GetU16(Var::StartOfDay);
        for (int type = 1; type <= 3; ++type) {
            bool keep = false;
            const auto closed = m_rules[type - 1].Check(now, sod, keep);
            if (closed)
                m_closeNotKept[type - 1] = true;
            if (keep)
                Kept(now);
            if (closed)
                ExpectPublished(type, *closed);
        }
        Observe();
    }

    // Each change of the published values since the last check, with the number of publications
    // the rule had asked for by then: a record the store could not tell at its close is published
    // once it is known.
    void Observe()
    {
        Checking checking;
        for (int type = 1; type <= 3; ++type) {
            for (int stream : STREAMS_CHECKED) {
                const ArchiveRecord now =
                    ReadPublishedPeriod(static_cast<PeriodType>(type), stream);
                ArchiveRecord& last = m_shown[type][stream];
                if (SameValues(now, last))
                    continue;
                last = now;
                m_observed.emplace_back(m_publications.size(),
                                        Publication{type, stream, now.time, now, m_runs.size(),
                                                    m_starts, m_epoch[type][stream], m_givenUp});
            }
        }
    }

    // What the program published for each sample stream's period (type, closed) at a check,
    // checked at the end, once it shows which runs the store kept.
    void ExpectPublished(int type, std::int64_t closed)
    {
        for (int stream : STREAMS_CHECKED)
            ExpectPublished(type, stream, closed, &m_shown[type][stream]);
    }

    // shownBefore: what the stream showed before the check, where known.
    void ExpectPublished(int type, int stream, std::int64_t period,
                         const ArchiveRecord* shownBefore = nullptr)
    {
        Checking checking;
        const ArchiveRecord got = ReadPublishedPeriod(static_cast<PeriodType>(type), stream);
        const auto* archive = GetArchive(type, stream);
        const bool failing =
            archive != nullptr && TheCard().failingErr.contains(archive->GetPath().string());
        const bool kept = shownBefore != nullptr && SameValues(got, *shownBefore);
        m_publications.push_back({type, stream, period, got, m_runs.size(), m_starts,
                                  m_epoch[type][stream], m_givenUp, failing, kept});
    }

    void DoStore(int stream, std::int64_t late)
    {
        const clock_rule::Moment now = Now();
        const std::int64_t stamp = now.local - late;
        const std::size_t id = m_runs.size();
        RunInfo info{stream, stamp, id % 4 != 3, m_starts};
        const int sod = GetU16(Var::StartOfDay);
        ArchiveRecord r = RunRecord(id, stamp);
        CalExtRecord cal;
        cal.time = stamp;
        cal.Ho = static_cast<float>(id);
        TheCard().ClearRegistryFlags();
        const bool ok = ArchiveAddAnalysis(static_cast<std::uint32_t>(stream), r, info.valid,
                                           stream == STREAM_CAL ? &cal : nullptr);
        // The period the rule gives as of the store's instant, from the start as the store read
        // the card.
        ResolveStart();
        if (stream <= 4)
            for (int type = 1; type <= 3; ++type)
                info.target[type] =
                    m_rules[type - 1].Target(stamp, now, sod, NewestModelStart(type, stream));
        m_runs.push_back(info);
        if (TheCard().dead)
            return;
        m_runs[id].acked = ok;
        m_seen.push_back({(now.utcMs - late * 1000) / 1000 * 1000, id});
        if (m_s.inFlightCap != 0)
            NoteGivenUp();
        if (ok)
            CheckStoreReached(id);
        // The store ran the period check; a run that joins a period closed before is published
        // with it.
        ModelCheck();
        for (int type = 1; stream <= 4 && type <= 3; ++type)
            if (info.target[type] == m_rules[type - 1].Closed())
                ExpectPublished(type, stream, info.target[type]);
    }

    // The runs the cap gave up: the store names them in its log.
    void NoteGivenUp()
    {
        for (const auto& e : LogSnapshot()) {
            long long t = 0;
            unsigned s = 0;
            if (std::sscanf(e.text.c_str(), "the run of stream %u at %lld given up", &s, &t) == 2)
                for (std::size_t id = 0; id < m_runs.size(); ++id)
                    if (m_runs[id].stamp == t && m_runs[id].stream == static_cast<int>(s) &&
                        !m_runs[id].acked)
                        m_givenUp.insert(id);
        }
        ClearLogQueue();
    }

    std::int64_t NewestModelStart(int type, int stream) const
    {
        std::int64_t newest = 0;
        for (std::size_t id = 0; id < m_runs.size(); ++id)
            if (m_runs[id].stream == stream && id >= m_epoch[type][stream] &&
                !m_givenUp.contains(id))
                newest = m_runs[id].target[type];
        return newest;
    }

    // The archives a run of stream belongs to.
    static std::vector<std::pair<int, int>> ArchivesOf(int stream)
    {
        std::vector<std::pair<int, int>> out = {{ARCHIVE_ALL, stream}, {ARCHIVE_ALL, STREAM_ALL}};
        if (stream <= 4)
            for (int type = 1; type <= 3; ++type)
                out.emplace_back(type, stream);
        return out;
    }

    // A store that returned true: each of its archives holds the run now.
    void CheckStoreReached(std::size_t id)
    {
        Checking checking;
        const RunInfo& r = m_runs[id];
        for (const auto& [type, stream] : ArchivesOf(r.stream)) {
            auto* archive = GetArchive(type, stream);
            std::optional<ArchiveRecord> newest;
            const bool read = archive != nullptr && archive->ReadNewest(newest);
            // A period record names no run: that it holds one is what the fold check shows.
            const bool holds =
                read && newest && (type != ARCHIVE_ALL || newest->DV == static_cast<float>(id));
            if (!holds)
                Note("a store returns true only when every archive holds its run",
                     "run #" + std::to_string(id) + " of stream " + std::to_string(r.stream) +
                         ": " + ArchiveName(type, stream) + " lacks it");
        }
    }

    void DoClear(int group)
    {
        const std::size_t failedBefore = TheCard().failedSteps;
        ClearLogQueue();
        bool ok = false;
        switch (group) {
        case 0:
            ok = ClearAllArchives();
            break;
        case 1:
            ok = ClearAnalysisArchives();
            break;
        case 2:
            ok = ClearDayArchives();
            break;
        default:
            ok = ClearMonthArchives();
            break;
        }
        if (TheCard().dead) {
            m_cutClear = {group, m_runs.size()};
            return;
        }
        Checking checking;
        // A clear that returned false either could not be recorded and cleared nothing (it says
        // so), or was recorded: then each archive of its group is cleared, now or, where it cannot
        // be, before any run lands in it. Reads alone cannot tell: an archive whose runs are
        // still in flight reads empty.
        const bool recorded = ok || std::ranges::none_of(LogSnapshot(), [](const LogEntry& e) {
                                  return e.text.find("nothing cleared") != std::string::npos;
                              });
        bool empty = true;
        for (int type = 0; type < ARCHIVE_TYPES; ++type) {
            if (!InGroup(group, type))
                continue;
            for (int stream = 0; stream < ARCHIVE_STREAMS; ++stream) {
                // Each archive of the table is in use: one out of use was not cleared.
                if (type != ARCHIVE_ALL && (stream < STREAM_S1 || stream > STREAM_S4))
                    continue;
                auto* archive = GetArchive(type, stream);
                if (archive == nullptr || archive->Count() != 0)
                    empty = false;
                if (recorded)
                    m_epoch[type][stream] = m_runs.size();
            }
        }
        if (ok && !empty)
            Note("a clear returns true exactly when every archive of its group is empty",
                 "the clear returned true and an archive of its group holds entries or is out "
                 "of use");
        // A clear whose sync failed returns false though reads show its archives empty: the
        // card may not hold the clear.
        if (!ok && empty && TheCard().failedSteps == failedBefore)
            Note("a clear returns true exactly when every archive of its group is empty",
                 "the clear returned false, no step of it failed and every archive of its "
                 "group is empty");
    }

    static bool InGroup(int group, int type) { return group <= 1 || type == group; }

    // After the last start, with the card working.
    void CheckFinal()
    {
        Checking checking;
        // A clear cut off by the power cut: all of its group cleared, or none.
        if (m_cutClear)
            SettleCutClear();
        std::map<int, std::vector<std::size_t>> inStream;
        for (int stream = 0; stream < ARCHIVE_STREAMS; ++stream)
            if (auto* archive = GetArchive(ARCHIVE_ALL, stream); archive != nullptr)
                inStream[stream] = CheckAnalysisArchive(stream, Entries(archive));
        // A full ring no longer holds the runs before its oldest one.
        const auto wrappedOver = [&inStream](int stream, std::size_t id) {
            const std::vector<std::size_t>& ids = inStream[stream];
            return ids.size() >= Capacities().byType[ARCHIVE_ALL] && id < ids.front();
        };
        for (int stream = 0; stream < ARCHIVE_STREAMS; ++stream)
            if (!inStream[stream].empty() &&
                inStream[stream].size() >= Capacities().byType[ARCHIVE_ALL])
                m_wrappedBefore[stream] = inStream[stream].front();
        // One unit: a run is in its stream's archive exactly when it is in that of all streams.
        std::set<std::size_t> all(inStream[STREAM_ALL].begin(), inStream[STREAM_ALL].end());
        for (int stream = 1; stream < ARCHIVE_STREAMS; ++stream)
            for (std::size_t id : inStream[stream])
                if (!all.contains(id) && id >= m_epoch[0][0] && !m_givenUp.contains(id) &&
                    !wrappedOver(STREAM_ALL, id))
                    Note("a run is in every archive it belongs to",
                         "run #" + std::to_string(id) + " in " + ArchiveName(0, stream) +
                             ", not in all_all.dat");
        for (std::size_t id : inStream[STREAM_ALL]) {
            const int stream = m_runs[id].stream;
            const auto& own = inStream[stream];
            if (id >= m_epoch[0][stream] && !m_givenUp.contains(id) && !wrappedOver(stream, id) &&
                std::find(own.begin(), own.end(), id) == own.end())
                Note("a run is in every archive it belongs to", "run #" + std::to_string(id) +
                                                                    " in all_all.dat, not in " +
                                                                    ArchiveName(0, stream));
        }
        CheckJournalHeld(inStream);
        // The runs the store holds: those in either analysis archive (that each is in both is
        // checked above).
        std::set<std::size_t> held = all;
        for (int stream = 1; stream < ARCHIVE_STREAMS; ++stream)
            held.insert(inStream[stream].begin(), inStream[stream].end());
        for (int stream : STREAMS_CHECKED) {
            std::vector<std::size_t> runs;
            for (std::size_t id : held)
                if (m_runs[id].stream == stream)
                    runs.push_back(id);
            for (int type = 1; type <= 3; ++type)
                CheckPeriodArchive(type, stream, runs);
        }
        if (m_marksUnread)
            ++ClockRuleUnchecked();
        for (std::size_t i = 0; i < m_publications.size() && !m_marksUnread; ++i)
            if (!PublishedOnceKnown(i, held))
                CheckPublication(m_publications[i], held);
        if (!m_marksUnread)
            CheckNothingPublishedBeyond(held);
        CheckNothingSetAside();
    }

    // The values published now are the last ones the rule asked for, or a closed period's record
    // published again once it is known: no period is published with other runs or before it
    // ended.
    void CheckNothingPublishedBeyond(const std::set<std::size_t>& held)
    {
        for (int type = 1; type <= 3; ++type) {
            for (int stream : STREAMS_CHECKED) {
                ArchiveRecord last;
                std::int64_t lastPeriod = 0;
                for (const Publication& p : m_publications) {
                    if (p.type == type && p.stream == stream) {
                        last = p.got;
                        lastPeriod = p.period;
                    }
                }
                const ArchiveRecord now =
                    ReadPublishedPeriod(static_cast<PeriodType>(type), stream);
                if (now.time == last.time && now.countges == last.countges)
                    continue;
                // Zeros are the record of a period without runs, the one closed last.
                const std::int64_t period = now.time == 0 ? lastPeriod : now.time;
                const Publication again{
                    type,      stream, period, now, m_runs.size(), m_starts, m_epoch[type][stream],
                    m_givenUp, false,  false,  true};
                const bool closed = std::ranges::any_of(m_publications, [&](const Publication& p) {
                    return p.type == type && p.stream == stream && p.period == period &&
                           ShowsRecordOf(now, period);
                });
                if (closed && Matches(again, held))
                    continue;
                char text[200];
                std::snprintf(text, sizeof text,
                              "type %d stream %d: published time %lld n%u where the rule "
                              "published last time %lld n%u",
                              type, stream, static_cast<long long>(now.time), now.countges,
                              static_cast<long long>(last.time), last.countges);
                Note("a period is published once, after it ended", text);
            }
        }
    }

    // A publication equals the record of its period from the runs that count then: each stored
    // before it and not given up at the cap nor cleared, that the store acknowledged, held still
    // in flight then (stored since the last start) or holds now.
    void CheckPublication(const Publication& p, const std::set<std::size_t>& held)
    {
        if (Matches(p, held))
            return;
        const auto expected = Expected(p, held);
        char text[200];
        std::snprintf(text, sizeof text,
                      "type %d stream %d period %lld published time %lld n%u, the record holds n%u",
                      p.type, p.stream, static_cast<long long>(p.period),
                      static_cast<long long>(p.got.time), p.got.countges,
                      expected ? expected->countges : 0);
        Note("what is published for a closed period is its record", text);
    }

    // Publication i kept what the stream showed at the close (not a record of its period), and
    // the period's record was published after it, before the rule asked for the stream's next;
    // or the store could not tell the stream's record at that next close either (the stream
    // still shows what it showed): the newer period's record supersedes it, as the variables
    // show the period closed last and never an older one after it; or what it showed
    // is the record as the store holds it at the end.
    bool PublishedOnceKnown(std::size_t i, const std::set<std::size_t>& held) const
    {
        const Publication& p = m_publications[i];
        // Nothing published while its archive failed, the stream may still show an earlier record
        // of the same period (the clock set back opens a period again).
        if (p.got.time == p.period && !(p.failing && p.kept))
            return false;
        std::size_t next = m_publications.size();
        for (std::size_t j = i + 1; j < m_publications.size() && next == m_publications.size(); ++j)
            if (m_publications[j].type == p.type && m_publications[j].stream == p.stream)
                next = j;
        if (next < m_publications.size() && SameValues(m_publications[next].got, p.got))
            return true;
        // Its archive failed from its close to the next (a file fails for good until the last
        // start), and nothing was published at its close: the store could not tell the record
        // before the next close superseded it.
        if (next < m_publications.size() && p.failing && p.kept && m_publications[next].failing)
            return true;
        // Nothing published at its close (the store could not tell the record), and the check
        // that could tell it first also closed the next period: the record owed and the next
        // one are published in that one check, and only the next is seen. Where the next shows
        // zeros and p's period holds no run either, the zeros were its record too.
        if (next < m_publications.size() && p.kept) {
            const Publication& q = m_publications[next];
            if (q.got.time == 0 && q.got.countges == 0 &&
                Matches({p.type, p.stream, p.period, q.got, q.runs, q.start, p.epoch, q.givenUp,
                         p.failing, p.kept, true},
                        held))
                return true;
        }
        // Known only after the last start, what the stream showed was the record: runs that
        // waited in memory for the card did not outlive the program.
        if (next == m_publications.size() &&
            SameValues(ReadPublishedPeriod(static_cast<PeriodType>(p.type), p.stream), p.got) &&
            Matches({p.type, p.stream, p.period, p.got, p.runs, m_starts, p.epoch, p.givenUp},
                    held))
            return true;
        return std::ranges::any_of(m_observed, [&](const auto& o) {
            const auto& [index, q] = o;
            return index > i && index <= next && q.type == p.type && q.stream == p.stream &&
                   ShowsRecordOf(q.got, p.period) &&
                   Matches({q.type, q.stream, p.period, q.got, q.runs, q.start, q.epoch, q.givenUp,
                            false, false, true},
                           held);
        });
    }

    static bool SameValues(const ArchiveRecord& a, const ArchiveRecord& b)
    {
        return a.time == b.time && a.countges == b.countges && a.Ho == b.Ho;
    }

    // Whether published values are a record of period: its own, or the zeros of a period whose
    // record holds no run.
    static bool ShowsRecordOf(const ArchiveRecord& got, std::int64_t period)
    {
        return got.time == period || (got.time == 0 && got.countges == 0);
    }

    bool Matches(const Publication& p, const std::set<std::size_t>& held) const
    {
        // Whether a run of the period whose store did not return true landed, the analysis
        // archives no longer tell once they wrapped over it: the record is not the model's to say.
        for (std::size_t id = p.epoch; id < p.runs; ++id) {
            const RunInfo& r = m_runs[id];
            if (r.stream == p.stream && !r.acked && r.target[p.type] == p.period &&
                (id < m_wrappedBefore[p.stream] || id < m_wrappedBefore[STREAM_ALL]))
                return true;
        }
        // Zeros for a period whose record its ring wrapped over before the store could tell it
        // again: nothing published at the close (its archive could not be read then), or seen
        // after it (the record owed, or published again at a start that found the P block's save
        // at the close lost). A ring that the next period's record fills gives the closed one up
        // as it lands, so no check after it can find it, and the stream shows zeros or what it
        // showed.
        if ((p.kept || p.later) && p.got.time == 0 && p.got.countges == 0 &&
            WrappedOver(p.type, p.stream, p.period))
            return true;
        const auto expected = Expected(p, held);
        if (!expected)
            return p.got.countges == 0;
        return p.got.countges == expected->countges && p.got.time == p.period &&
               p.got.Ho == expected->Ho;
    }

    // Whether the period archive (type, stream) is full and holds no record of period: its ring
    // wrapped over it (what the archive holds is checked against the runs on its own; a clock set
    // back may have put an earlier period after it, so the oldest entry does not tell).
    static bool WrappedOver(int type, int stream, std::int64_t period)
    {
        const std::vector<ArchiveRecord> records = Entries(GetArchive(type, stream));
        return !records.empty() && records.size() >= Capacities().byType[type] &&
               std::ranges::none_of(records,
                                    [period](const ArchiveRecord& r) { return r.time == period; });
    }

    std::optional<ArchiveRecord> Expected(const Publication& p,
                                          const std::set<std::size_t>& held) const
    {
        // The newest record of the period: a run of another period between starts a new one.
        std::optional<ArchiveRecord> expected;
        bool between = false;
        for (std::size_t id = p.epoch; id < p.runs; ++id) {
            const RunInfo& r = m_runs[id];
            if (r.stream != p.stream || p.givenUp.contains(id) ||
                !(r.acked || r.start == p.start || held.contains(id)))
                continue;
            if (r.target[p.type] != p.period) {
                between = expected.has_value();
                continue;
            }
            ArchiveRecord run = RunRecord(id, r.stamp);
            run.stream = static_cast<std::uint32_t>(p.stream);
            if (!expected || std::exchange(between, false))
                expected = period_model::Opened(run, r.valid, true, p.period);
            else
                period_model::Fold(*expected, run, r.valid);
        }
        return expected;
    }

    void SettleCutClear()
    {
        const auto [group, before] = *m_cutClear;
        std::set<bool> cleared;
        bool allEmpty = true;
        for (int type = 0; type < ARCHIVE_TYPES; ++type) {
            if (!InGroup(group, type))
                continue;
            for (int stream = 0; stream < ARCHIVE_STREAMS; ++stream) {
                auto* archive = GetArchive(type, stream);
                if (archive == nullptr)
                    continue;
                allEmpty = allEmpty && archive->Count() == 0;
                bool holdsOld = false;
                for (std::size_t id = 0; id < before; ++id)
                    holdsOld = holdsOld || (m_runs[id].acked && id >= m_epoch[type][stream] &&
                                            (m_runs[id].stream == stream || stream == 0));
                if (!holdsOld)
                    continue;
                cleared.insert(archive->Count() == 0);
            }
        }
        if (cleared.size() > 1)
            Note("a clear cut off is completed at the start or undone whole",
                 "after the start part of the group is cleared and part is not");
        // Completed: every archive of the group was cleared, also of the runs whose store had
        // not returned true (their writes in flight were cleared with it). Where no archive of
        // the group held a run whose store returned true, an empty group reads as completed.
        if (cleared.empty() ? allEmpty : cleared.size() == 1 && cleared.contains(true))
            for (int type = 0; type < ARCHIVE_TYPES; ++type)
                for (int stream = 0; InGroup(group, type) && stream < ARCHIVE_STREAMS; ++stream)
                    m_epoch[type][stream] = before;
    }

    // The runs an analysis archive holds, by identity, checked: each once, in the order stored,
    // none cleared, every acknowledged one since the oldest it holds.
    std::vector<std::size_t> CheckAnalysisArchive(int stream, const std::vector<ArchiveRecord>& e)
    {
        const std::string name = ArchiveName(0, stream);
        std::vector<std::size_t> ids;
        for (const ArchiveRecord& r : e) {
            const auto id = static_cast<std::size_t>(r.DV);
            if (r.DV < 0 || id >= m_runs.size() || static_cast<float>(id) != r.DV) {
                Note("each run once and in order", name + " holds an entry of no run");
                continue;
            }
            if (!ids.empty() && id <= ids.back())
                Note("each run once and in order", name + ": run #" + std::to_string(id) +
                                                       " after run #" + std::to_string(ids.back()));
            if (id < m_epoch[0][stream])
                Note("nothing a clear cleared comes back",
                     name + ": run #" + std::to_string(id) + ", cleared, is back");
            ids.push_back(id);
        }
        const std::size_t capacity = Capacities().byType[0];
        const std::size_t from = ids.size() == capacity ? ids.front() : m_epoch[0][stream];
        for (std::size_t id = from; id < m_runs.size(); ++id) {
            const bool mine = stream == STREAM_ALL || m_runs[id].stream == stream;
            if (mine && m_runs[id].acked && std::find(ids.begin(), ids.end(), id) == ids.end())
                Note("every run whose store returned true is in each of its archives",
                     name + " lacks run #" + std::to_string(id) + " (acknowledged)");
        }
        return ids;
    }

    // The period records of a stream: the fold of the runs its analysis archive holds since the
    // period archive's last clear, each in the period the clock rule gives it.
    // A run that the cap gave up may lack from the period archives its writes had not reached.
    void CheckPeriodArchive(int type, int stream, const std::vector<std::size_t>& runs)
    {
        const std::string name = ArchiveName(type, stream);
        // A full analysis archive no longer holds the runs it wrapped over: the period records up
        // to that of its oldest run may hold runs it lost, and are not compared; nor what a
        // period archive's own ring wrapped over.
        std::optional<std::int64_t> partFrom;
        if (!runs.empty() && runs.size() >= Capacities().byType[ARCHIVE_ALL])
            partFrom = m_runs[runs.front()].target[type];
        const auto Newest = [&](std::vector<ArchiveRecord> records) {
            if (partFrom)
                std::erase_if(records, [&](const ArchiveRecord& r) { return r.time <= *partFrom; });
            const std::size_t capacity = Capacities().byType[type];
            if (records.size() > capacity)
                records.erase(records.begin(),
                              records.end() - static_cast<std::ptrdiff_t>(capacity));
            return records;
        };
        const auto fold = [&](bool withGivenUp) {
            std::vector<ArchiveRecord> records;
            for (std::size_t id : runs) {
                if (id < m_epoch[type][stream] || (!withGivenUp && m_givenUp.contains(id)))
                    continue;
                const RunInfo& r = m_runs[id];
                ArchiveRecord run = RunRecord(id, r.stamp);
                run.stream = static_cast<std::uint32_t>(stream);
                if (!records.empty() && records.back().time == r.target[type])
                    period_model::Fold(records.back(), run, r.valid);
                else
                    records.push_back(period_model::Opened(run, r.valid, true, r.target[type]));
            }
            return Newest(records);
        };
        const std::vector<ArchiveRecord> expected = fold(true);
        const std::vector<ArchiveRecord> got = Newest(Entries(GetArchive(type, stream)));
        const auto describe = [](const std::vector<ArchiveRecord>& records) {
            std::string text;
            for (const ArchiveRecord& r : records) {
                char item[48];
                std::snprintf(item, sizeof item, "%s%lld n%u", text.empty() ? "" : ", ",
                              static_cast<long long>(r.time % 86400 / 60), r.countges);
                text += item;
            }
            return text;
        };
        // Without the marks at a start, the periods the runs go into are not the model's to say:
        // each run is still counted once.
        const auto runsIn = [](const std::vector<ArchiveRecord>& records) {
            std::uint64_t n = 0;
            for (const ArchiveRecord& r : records)
                n += r.countges;
            return n;
        };
        if (m_marksUnread && runsIn(got) != runsIn(expected) && runsIn(got) != runsIn(fold(false)))
            Note("a period archive counts each of its runs once",
                 name + " holds [" + describe(got) + "] for " + std::to_string(runsIn(expected)) +
                     " runs (minutes of the day, runs)");
        if (!m_marksUnread && got != expected && got != fold(false))
            Note("every period record is the fold of its runs under the clock rule",
                 name + " holds [" + describe(got) + "] where the rule gives [" +
                     describe(expected) + "] (minutes of the day, runs)");
    }

    void CheckNothingSetAside()
    {
        std::error_code ec;
        for (const std::filesystem::path& folder : {DevicePath::MapOrEmpty(ARCHIVE_FOLDER), m_root})
            for (const std::string& name : FolderFileNames(folder, ec))
                if (name.size() > 4 && name.ends_with(".bak"))
                    Note("nothing is set aside that was not read whole and found damaged",
                         name + " made");
    }

    const Scenario& m_s;
    std::filesystem::path m_root;
    ReadingClock m_clock;
    std::array<clock_rule::PeriodRule, 3> m_rules{
        clock_rule::PeriodRule(1), clock_rule::PeriodRule(2), clock_rule::PeriodRule(3)};
    int m_starts = 0;
    bool m_registryHeld = false; // the registry is not written until the next start
    // A start could not read the registry, which then failed until the last start: what the
    // program saw before it (the marks, the second kept last) no device could know, so the
    // periods its runs go into and what it publishes are not checked against the clock rule.
    bool m_marksUnread = false;
    bool m_startPending = false; // a start whose first check the model has not measured yet
    // Per type: its last close reached no keep of the marks (yet).
    std::array<bool, 3> m_closeNotKept{};
    std::vector<Seen> m_seen;
    std::vector<RunInfo> m_runs;
    std::set<std::size_t> m_journalHeld; // the runs the journal on the card held after the actions
    // Per analysis archive, once full at the end: its oldest run (those before it it wrapped over).
    std::array<std::size_t, ARCHIVE_STREAMS> m_wrappedBefore{};
    std::set<std::size_t> m_givenUp;
    // Per archive (type, stream): the first run it may hold (runs before were cleared).
    std::array<std::array<std::size_t, ARCHIVE_STREAMS>, ARCHIVE_TYPES> m_epoch{};
    std::optional<std::pair<int, std::size_t>> m_cutClear;
    std::vector<Publication> m_publications;
    // The published values as last observed, and each change with the number of publications
    // asked for before it.
    std::array<std::array<ArchiveRecord, ARCHIVE_STREAMS>, 4> m_shown{};
    std::vector<std::pair<std::size_t, Publication>> m_observed;
    std::vector<Finding> m_findings;
};

// ---------------------------------------------------------------------------------------------
// The sweep.

struct Counts {
    std::size_t scenarios = 0;
    std::size_t steps = 0;
    std::size_t runs = 0;
    std::size_t failing = 0;
    std::size_t ringsWritten = 0;
    std::size_t ringsWrapped = 0;
    std::size_t startsFaulted = 0;
    std::set<std::string> cutKinds; // the kinds of power cut tried (FaultClass)
};

struct Report {
    // Distinct findings: the rule, the kind of step on a family of files (streams' files as sN),
    // the kind of fault; with the scenarios it showed in, its first case and a count.
    struct Entry {
        std::set<std::string> scenarios;
        std::string first;
        std::size_t count = 0;
    };
    std::map<std::string, Entry> entries;

    void Add(const std::string& scenario, const std::string& where, const std::string& fault,
             const Finding& f, const std::string& stepText)
    {
        Entry& e = entries[f.rule + " | " + where + " | " + fault];
        e.scenarios.insert(scenario);
        if (e.count++ == 0)
            e.first = scenario + ", " + stepText + ": " + f.seen;
    }

    std::string Text() const
    {
        std::string text;
        for (const auto& [key, e] : entries)
            text += key + " (" + std::to_string(e.count) + " runs, " +
                    std::to_string(e.scenarios.size()) + " scenarios)\n    first: " + e.first +
                    "\n";
        return text;
    }
};

// A file's family: the stream in its name as sN.
std::string Family(std::string file)
{
    for (std::size_t i = 0; i + 1 < file.size(); ++i)
        if (file[i] == 's' && file[i + 1] >= '1' && file[i + 1] <= '4' && i > 0 &&
            file[i - 1] == '_')
            file[i + 1] = 'N';
    return file;
}

std::string FaultClass(const Fault& f)
{
    switch (f.kind) {
    case Fault::Kind::Fail:
        return "a step fails once";
    case Fault::Kind::FailFromThen:
        return "the file fails from then on";
    case Fault::Kind::Cut:
        break;
    }
    if (f.mask)
        return std::string("power cut, unsynced kept by sectors") +
               (f.mask->lengths ? ", lengths kept" : "") +
               (f.oneFile.empty() ? "" : " for one file, lost for the rest");
    if (f.namesOnly)
        return std::string(PowerCutName(f.rest)) + " for the rest, for one file" + NameCutText(f);
    if (!f.oneFile.empty())
        return std::string(PowerCutName(f.cut)) + " for one file, " + PowerCutName(f.rest) +
               " for the rest";
    return PowerCutName(f.cut);
}

// The steps a run without faults may make before it counts as one that does not end.
constexpr std::size_t FREE_RUN_BOUND = 5'000'000;

class Explorer {
public:
    explicit Explorer(const TempDevice& dev)
        : m_dev(dev)
        , m_europe(ScopedTimeZone::BuiltIn("W. Europe Standard Time"))
    {
        SetMemoryCard([](const FileStepEvent& e) { return TheCard().OnStep(e); });
    }
    ~Explorer() { SetMemoryCard(nullptr); }
    Explorer(const Explorer&) = delete;
    Explorer& operator=(const Explorer&) = delete;

    // Faults at every step of the scenario (every stride-th step): the slice tries each kind of
    // fault with one errno per step; the whole sweep every errno and pairs of a first fault and a
    // power cut at one of the twelve changes after it, in the actions or in the start after them.
    // only: the one step to try (a replay), else every stride-th.
    void Explore(const Scenario& s, std::size_t stride, bool whole,
                 std::optional<std::size_t> only = std::nullopt)
    {
        FitCapacities(s);
        const std::vector<Step> steps = Record(s);
        ++m_counts.scenarios;
        m_counts.steps += steps.size();
        constexpr int ERRNOS[] = {EIO, EROFS, ENOSPC, EMFILE};
        m_replay = only.has_value();
        for (std::size_t at = 0; at < steps.size(); at += stride) {
            if (only && at != *only)
                continue;
            // The store tells no errno from another: the slice takes one per step in turn, the
            // whole sweep each.
            for (std::size_t e = 0; e < std::size(ERRNOS); ++e) {
                if (!whole && e != at % std::size(ERRNOS))
                    continue;
                Try(s, steps, {{Fault::Kind::Fail, at, ERRNOS[e]}});
                Try(s, steps,
                    {{Fault::Kind::FailFromThen, at, ERRNOS[(e + 1) % std::size(ERRNOS)]}});
            }
            for (PowerCut cut : CUTS)
                Try(s, steps, {{Fault::Kind::Cut, at, EIO, cut}});
            // The cuts by sectors and to erased flash: the slice one per step in turn, the whole
            // sweep each; each at a sync of the journal (an append, or a whole journal before its
            // rename), where what was not synced is the journal's.
            const bool journalSync = steps[at].kind == FileStep::Sync && IsJournal(steps[at].file);
            for (std::size_t v : Turn(ExtraCuts(), at, whole || journalSync ? ExtraCuts() : 1))
                Try(s, steps, {ExtraCut(v, at)});
            // A cut that treats one file's (or folder's) unsynced changes otherwise than the
            // rest's: each file in turn lost while the rest are kept, kept while the rest are lost,
            // kept page by page (from the first or from the second page), at its length without
            // its data (zeros, what its clusters held, erased flash) while the rest are lost; or
            // its name changes lost while the rest are kept, kept while the rest are lost. The
            // slice takes one per step in turn, the whole sweep three; at a sync of the journal,
            // each form for the journal.
            const std::size_t files = m_files.size();
            for (std::size_t v : Turn(std::size(FORMS) * files, at, whole ? 3 : 1)) {
                const Form& form = FORMS[v / files];
                Try(s, steps,
                    {{Fault::Kind::Cut, at, EIO, form.cut, m_files[v % files], form.rest,
                      form.namesOnly}});
            }
            if (journalSync)
                for (const Form& form : FORMS)
                    Try(s, steps,
                        {{Fault::Kind::Cut, at, EIO, form.cut, steps[at].file, form.rest,
                          form.namesOnly}});
            // The start after a power cut that kept what was not synced, its first step on the
            // file of the step cut failing once: an append cut off there that the start cannot
            // finish now is left as it is, not taken for damage. The whole sweep also after that
            // step failed once.
            Try(s, steps, {{Fault::Kind::Cut, at, EIO, PowerCut::Kept}},
                StartFault{StartFault::Kind::FirstTouch, steps[at].file});
            if (whole)
                Try(s, steps, {{Fault::Kind::Fail, at, EIO}},
                    StartFault{StartFault::Kind::FirstTouch, steps[at].file});
            // At a sync of the journal: the start after the cut (what was not synced kept, or its
            // lengths showing what the clusters held) failing once at each step it makes on the
            // journal.
            if (journalSync)
                for (const PowerCut cut : {PowerCut::Kept, PowerCut::Stale})
                    for (const Touch& t : JournalTouches())
                        Try(s, steps, {{Fault::Kind::Cut, at, EIO, cut}}, TouchFault(t));
            // The start after the fault faulted too: its first step on each file failing once,
            // each read and open it makes failing once, a file failing from then on still
            // failing, a second power cut at each of its steps; the slice takes one per step in
            // turn, the whole sweep four.
            const std::size_t touches = m_startFiles.size() + m_startTouches.size();
            for (std::size_t v : Turn(touches + 1 + m_startSteps, at, whole ? 4 : 1)) {
                StartFault start(StartFault::Kind::FirstTouch);
                if (v < m_startFiles.size()) {
                    start = {StartFault::Kind::FirstTouch, m_startFiles[v]};
                } else if (v < touches) {
                    start = TouchFault(m_startTouches[v - m_startFiles.size()]);
                } else if (v == touches) {
                    start = {StartFault::Kind::StillFailing};
                    Try(s, steps, {{Fault::Kind::FailFromThen, at, EIO}}, start);
                    continue;
                } else {
                    const std::size_t k = v - touches - 1;
                    start = {StartFault::Kind::Cut, {}, k, PartCut(k)};
                }
                const std::size_t base = (at + v) % (std::size(CUTS) + 1);
                Try(s, steps,
                    {base == 0 ? Fault{Fault::Kind::Fail, at, EIO}
                               : Fault{Fault::Kind::Cut, at, EIO, CUTS[base - 1]}},
                    start);
            }
            // Pairs: a first fault, then a power cut at one of the next twelve changes the
            // program makes after it (it may try again, or make other steps than without it),
            // also in the start after the actions: a step that fails, or a power cut, whose start
            // completes what it left (a clear, a store) and is cut in turn.
            if (!whole)
                continue;
            const Fault firsts[] = {{Fault::Kind::Fail, at, EIO},
                                    {Fault::Kind::Cut, at, EIO, CUTS[at % std::size(CUTS)]}};
            for (const Fault& first : firsts) {
                const std::vector<Step> after = Record(s, {first});
                const std::size_t end = std::min(after.size(), TheCard().recoveryEnd);
                std::size_t changes = 0;
                for (std::size_t cutAt = at + 1; cutAt < end && changes < 12; ++cutAt) {
                    if (!IsChange(after[cutAt].kind))
                        continue;
                    ++changes;
                    Try(s, after, {first, {Fault::Kind::Cut, cutAt, EIO, PartCut(cutAt)}});
                }
            }
        }
    }

    const Counts& GetCounts() const { return m_counts; }
    const Report& GetReport() const { return m_report; }

private:
    // The power cuts of every file alike.
    static constexpr PowerCut CUTS[] = {PowerCut::Lost,       PowerCut::Kept,  PowerCut::Pages,
                                        PowerCut::LaterPages, PowerCut::Zeros, PowerCut::Stale};
    // The forms of a cut that treats one file otherwise than the rest.
    struct Form {
        PowerCut cut;
        PowerCut rest;
        bool namesOnly;
    };
    static constexpr Form FORMS[] = {
        {PowerCut::Lost, PowerCut::Kept, false},   {PowerCut::Kept, PowerCut::Lost, false},
        {PowerCut::Pages, PowerCut::Lost, false},  {PowerCut::LaterPages, PowerCut::Lost, false},
        {PowerCut::Zeros, PowerCut::Lost, false},  {PowerCut::Stale, PowerCut::Lost, false},
        {PowerCut::Erased, PowerCut::Lost, false}, {PowerCut::Lost, PowerCut::Kept, true},
        {PowerCut::Kept, PowerCut::Lost, true},
    };

    // The cuts by sectors: a few patterns and one of its own per step, each with the lengths as
    // the kept sectors give them and with every length kept; and the cut to erased flash.
    static constexpr std::uint32_t MASKS[] = {0x00000001, 0x00000002, 0xFFFFFFFE, 0x55555555,
                                              0xAAAAAAAA, 0x0F0F0F0F, 0xF0F0F0F0};
    static constexpr std::size_t ExtraCuts() { return 1 + 2 * (std::size(MASKS) + 1); }
    static Fault ExtraCut(std::size_t v, std::size_t at)
    {
        if (v == 0)
            return {Fault::Kind::Cut, at, EIO, PowerCut::Erased};
        const std::size_t m = (v - 1) / 2;
        // The step's own pattern: a hash of the step.
        const std::uint32_t bits =
            m < std::size(MASKS) ? MASKS[m] : static_cast<std::uint32_t>((at + 1) * 2654435761u);
        return {at, SectorMask{bits, (v - 1) % 2 == 1}};
    }

    static bool IsJournal(const std::string& file)
    {
        return file == "inflight.dat" || file == "inflight.dat (temp)";
    }

    // The steps that change the card (a cut at any other step leaves what a cut at the next
    // change leaves).
    static bool IsChange(FileStep step)
    {
        switch (step) {
        case FileStep::Write:
        case FileStep::SetSize:
        case FileStep::Sync:
        case FileStep::Rename:
        case FileStep::Unlink:
        case FileStep::MakeFolder:
        case FileStep::SyncFolder:
            return true;
        default:
            return false;
        }
    }

    // A cut that loses some of what was not synced, taken in turn by n.
    static PowerCut PartCut(std::size_t n)
    {
        constexpr PowerCut PARTS[] = {PowerCut::Lost, PowerCut::Pages, PowerCut::LaterPages,
                                      PowerCut::Zeros, PowerCut::Stale};
        return PARTS[n % std::size(PARTS)];
    }

    // n of count variants, taken in turn by step at.
    static std::vector<std::size_t> Turn(std::size_t count, std::size_t at, std::size_t n)
    {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < std::min(n, count); ++i)
            out.push_back((at * n + i) % count);
        return out;
    }

    // Rings so small that each ring the scenario writes wraps: per kind of ring, one entry fewer
    // than the fewest that a ring of that kind takes (at least one), as a run without faults on
    // large rings counts them.
    void FitCapacities(const Scenario& s)
    {
        ArchiveCapacities& caps = Capacities();
        caps = LargeCapacities();
        TheCard().bound = FREE_RUN_BOUND;
        RingAppends appends;
        (void)RunOnce(s, {}, &appends);
        const auto fit = [](std::uint32_t& capacity, std::size_t fewest) {
            if (fewest != 0)
                capacity = static_cast<std::uint32_t>(std::max<std::size_t>(1, fewest - 1));
        };
        for (int type = 0; type < ARCHIVE_TYPES; ++type) {
            std::size_t fewest = 0;
            for (std::size_t n : appends.byRing[type])
                if (n != 0 && (fewest == 0 || n < fewest))
                    fewest = n;
            fit(caps.byType[type], fewest);
        }
        fit(caps.calibration, appends.calibration);
        for (int type = 0; type < ARCHIVE_TYPES; ++type)
            for (std::size_t n : appends.byRing[type]) {
                m_counts.ringsWritten += n != 0 ? 1 : 0;
                m_counts.ringsWrapped += n > caps.byType[type] ? 1 : 0;
            }
        m_counts.ringsWritten += appends.calibration != 0 ? 1 : 0;
        m_counts.ringsWrapped += appends.calibration > caps.calibration ? 1 : 0;
    }

    std::vector<Finding> RunOnce(const Scenario& s, std::vector<Fault> faults,
                                 RingAppends* appends = nullptr)
    {
        ClearMemoryFiles();
        // The card's folder of the variable files, where the P block is saved.
        std::error_code ec;
        (void)CreateFolders(DevicePath::MapOrEmpty("\\SDCard\\config"), ec);
        Registry::Instance().Reset();
        Card& card = TheCard();
        card.count = 0;
        card.dead = false;
        card.strayStep.clear();
        card.faults = std::move(faults);
        card.failingErr.clear();
        ClearLogQueue();
        card.inRecovery = false;
        card.told = 0;
        card.bounded = false;
        ScopedTimeZone zone(s.europe ? m_europe : ScopedTimeZone::Fixed(3600));
        ScenarioRun run(s, m_dev.Root());
        std::vector<Finding> findings;
        try {
            findings = run.Run();
        } catch (const StepBoundPassed& passed) {
            card.inRecovery = false;
            CloseAllArchives();
            SetMaxStoresInFlight(0);
            return {{"a run ends within its step bound",
                     "past " + std::to_string(card.bound) + " steps, at " + passed.step}};
        }
        if (appends != nullptr)
            *appends = run.Appends();
        return findings;
    }

    // The steps of the scenario, without a fault or with faults (whose findings Try reports).
    std::vector<Step> Record(const Scenario& s, std::vector<Fault> faults = {})
    {
        Card& card = TheCard();
        card.recording = true;
        card.steps.clear();
        card.ordinals.clear();
        const bool withFaults = !faults.empty();
        if (!withFaults)
            card.bound = FREE_RUN_BOUND;
        const std::vector<Finding> findings = RunOnce(s, std::move(faults));
        card.recording = false;
        // With faults: every step, those of the start after the actions too (a pair's second
        // fault may be at one of them).
        if (withFaults)
            return card.steps;
        // A run with faults may make many more steps than this one (a start that completes what
        // a cut left, a store tried again), but not without end.
        card.bound = 20 * card.told + 20000;
        std::vector<Step> steps = card.steps;
        // The start after the actions is faulted on top of a fault of the actions (StartFault).
        steps.resize(std::min(steps.size(), card.actionSteps));
        m_files.clear();
        for (const Step& step : steps)
            if (std::find(m_files.begin(), m_files.end(), step.file) == m_files.end())
                m_files.push_back(step.file);
        // The start after the actions, before the program goes on.
        const std::size_t startEnd = std::min(card.steps.size(), card.recoveryEnd);
        m_startFiles.clear();
        for (std::size_t i = steps.size(); i < startEnd; ++i)
            if (std::find(m_startFiles.begin(), m_startFiles.end(), card.steps[i].file) ==
                m_startFiles.end())
                m_startFiles.push_back(card.steps[i].file);
        m_startSteps = startEnd - steps.size();
        // Each read and open of the start, and those of the journal, which the start reads only
        // where a fault left it.
        std::set<Touch> touches;
        std::map<std::pair<std::string, int>, int> ordinals;
        for (std::size_t i = steps.size(); i < startEnd; ++i) {
            const Step& step = card.steps[i];
            if (step.kind == FileStep::Open || step.kind == FileStep::Read)
                touches.insert(
                    {step.file, step.kind, ordinals[{step.file, static_cast<int>(step.kind)}]++});
        }
        for (const Touch& t : JournalTouches())
            touches.insert(t);
        m_startTouches.assign(touches.begin(), touches.end());
        // What the scenario breaks without a fault is reported once, not again for each fault.
        m_withoutFault.clear();
        for (const Finding& f : findings) {
            m_report.Add(s.name, "no fault", "none", f, "no fault");
            m_withoutFault.insert(f.rule + ": " + f.seen);
        }
        ++m_counts.runs;
        m_counts.failing += findings.empty() ? 0 : 1;
        return steps;
    }

    void Try(const Scenario& s, const std::vector<Step>& steps, const std::vector<Fault>& faults,
             std::optional<StartFault> start = std::nullopt)
    {
        std::string fault;
        std::string stepText;
        for (const Fault& f : faults) {
            if (f.kind == Fault::Kind::Cut)
                m_counts.cutKinds.insert(FaultClass(f));
            fault += (fault.empty() ? "" : " then ") + FaultClass(f);
            stepText += std::string(stepText.empty() ? "" : ", then ") + FaultName(f) +
                        " at step " + std::to_string(f.at) + " (" + FileStepName(steps[f.at].kind) +
                        " " + steps[f.at].file + " #" + std::to_string(steps[f.at].ordinal) + ")";
        }
        if (start) {
            fault += " then the start faulted";
            stepText += ", then " + StartFaultName(*start);
            ++m_counts.startsFaulted;
        }
        TheCard().startFault = start;
        if (m_replay)
            std::fprintf(stderr, "--- %s, %s\n", s.name, stepText.c_str());
        TheCard().plan = &steps;
        std::vector<Finding> findings = RunOnce(s, faults);
        TheCard().plan = nullptr;
        TheCard().startFault.reset();
        std::erase_if(findings, [this](const Finding& f) {
            return m_withoutFault.contains(f.rule + ": " + f.seen);
        });
        ++m_counts.runs;
        if (!TheCard().strayStep.empty())
            findings.push_back({"the explorer: each run makes the steps recorded",
                                TheCard().strayStep + " where the list has another step"});
        if (m_replay)
            for (const Finding& f : findings)
                std::fprintf(stderr, "    %s: %s\n", f.rule.c_str(), f.seen.c_str());
        if (findings.empty())
            return;
        ++m_counts.failing;
        const Step& step = steps[faults.back().at];
        const std::string where = std::string(FileStepName(step.kind)) + " " + Family(step.file);
        std::set<std::string> seen;
        for (const Finding& f : findings)
            if (seen.insert(f.rule).second)
                m_report.Add(s.name, where, fault, f, stepText);
    }

    const TempDevice& m_dev;
    TimeZoneInfo m_europe;
    Counts m_counts;
    Report m_report;
    bool m_replay = false;
    std::set<std::string> m_withoutFault; // the findings of the scenario's run without a fault
    // Of the scenario's run without a fault: the files (and folders) of its actions' steps, those
    // of the start after them, and that start's steps.
    std::vector<std::string> m_files;
    std::vector<std::string> m_startFiles;
    std::size_t m_startSteps = 0;
    std::vector<Touch> m_startTouches; // the reads and opens of that start, and the journal's
};

} // namespace

namespace {

#ifndef GC_STORE_EXPLORER_STEP
#define GC_STORE_EXPLORER_STEP 1
#endif

// Every how-many-th step the explorer tries (GC_STORE_EXPLORER_STRIDE overrides it).
std::size_t Stride()
{
    const char* text = std::getenv("GC_STORE_EXPLORER_STRIDE");
    const int stride = text != nullptr ? std::atoi(text) : GC_STORE_EXPLORER_STEP;
    return stride > 0 ? static_cast<std::size_t>(stride) : 1;
}

// A replay of one case: GC_STORE_EXPLORER_SCENARIO, a part of a scenario's name, and
// GC_STORE_EXPLORER_AT, the step, narrow the sweep to it; the program's log lines then go to
// standard error.
void ExploreAll(bool pairs, std::size_t scenario)
{
    // Every file, the variable files too, is on the card in memory beneath the file layer.
    TempDevice dev;
    UseMemoryFiles();
    Explorer explorer(dev);
    const char* name = std::getenv("GC_STORE_EXPLORER_SCENARIO");
    const char* at = std::getenv("GC_STORE_EXPLORER_AT");
    std::optional<std::size_t> only;
    if (at != nullptr) {
        only = static_cast<std::size_t>(std::atoll(at));
        SetLogMirror(true);
    }
    ASSERT_EQ(Scenarios().size(), SCENARIOS) << "a test per scenario: SCENARIOS counts them";
    const Scenario& s = Scenarios().at(scenario);
    if (name == nullptr || std::strstr(s.name, name) != nullptr)
        explorer.Explore(s, Stride(), pairs, only);
    SetLogMirror(false);
    const Counts& c = explorer.GetCounts();
    const Report& report = explorer.GetReport();
    std::printf("store explorer: %zu scenarios, %zu steps, %zu runs with faults tried (stride "
                "%zu%s), %zu starts faulted, %zu of %zu rings written wrapped, %zu kinds of power "
                "cut, %zu runs broke a rule, %zu distinct findings; in %zu runs a start could not "
                "read the marks, and the clock rule was not checked\n",
                c.scenarios, c.steps, c.runs, Stride(), pairs ? ", pairs" : "", c.startsFaulted,
                c.ringsWrapped, c.ringsWritten, c.cutKinds.size(), c.failing, report.entries.size(),
                ClockRuleUnchecked());
    EXPECT_TRUE(report.entries.empty()) << report.Text();
}

} // namespace

#ifndef GC_STORE_EXPLORER
#define GC_STORE_EXPLORER 0
#endif

// Every step of each scenario, each single fault; a test per scenario, so that they run side by
// side.
class StoreExplorer : public ::testing::TestWithParam<std::size_t> {};

TEST_P(StoreExplorer, EverySingleFaultAtEveryStepKeepsTheStoreSound)
{
    if (!GC_STORE_EXPLORER)
        GTEST_SKIP() << "the store explorer runs once GC_STORE_EXPLORER is on";
    ExploreAll(false, GetParam());
}

// The whole sweep: besides the single faults, a failing step followed by a power cut at each
// later step. Long; run under its own label.
class StoreExplorerSweep : public ::testing::TestWithParam<std::size_t> {};

TEST_P(StoreExplorerSweep, DISABLED_PairsOfFaults)
{
    ExploreAll(true, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Scenario, StoreExplorer, ::testing::Range<std::size_t>(0, SCENARIOS));
INSTANTIATE_TEST_SUITE_P(Scenario, StoreExplorerSweep, ::testing::Range<std::size_t>(0, SCENARIOS));

// The journal that records a clear of every archive takes its file's name, but the archive
// folder's sync fails (once, or also when tried again): tried again with success, the clear is
// recorded and made; else it says nothing was cleared and takes its record back, so that a power
// cut that keeps what was not synced leaves both runs stored, not a clear completed at the start.
TEST(StoreClear, AClearWhoseRecordCannotBeMadeDurableIsTakenBack)
{
    TempDevice dev;
    std::error_code ec;
    std::filesystem::create_directories(dev.Map("\\SDCard\\config"), ec);
    UseMemoryFiles();
    ScopedTimeZone zone(ScopedTimeZone::Fixed(3600));
    FakeClock clock(JAN * 1000);
    ScopedClock guard(clock);
    const struct {
        const char* name;
        int syncFailures;
        bool cleared;
    } cases[] = {
        {"the folder's sync fails once", 1, true},
        {"the folder's sync fails twice", 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearMemoryFiles();
        (void)CreateFolders(DevicePath::MapOrEmpty("\\SDCard\\config"), ec);
        Registry::Instance().Reset();
        ResetAllVarsToDefault();
        SetF32(Var::FactorHs, 0);
        bool armed = false;
        int failures = 0;
        SetMemoryCard([&](const FileStepEvent& e) {
            if (armed && e.step == FileStep::SyncFolder &&
                e.path.find("/gcarch") != std::string::npos && failures < c.syncFailures) {
                ++failures;
                return EIO;
            }
            return 0;
        });
        const auto start = [] {
            CloseAllArchives();
            ResetPeriodAverages();
            ResetStoresInFlight();
            OpenAllArchives(LargeCapacities());
            FinishCutOffStores();
        };
        start();
        for (std::size_t id = 0; id < 2; ++id) {
            ArchiveRecord r = RunRecord(id, LocalSecondsFromUtc(JAN) + static_cast<int>(id) * 60);
            ASSERT_TRUE(ArchiveAddAnalysis(STREAM_S1, r, true));
        }
        armed = true;
        EXPECT_EQ(ClearAllArchives(), c.cleared);
        EXPECT_EQ(failures, c.syncFailures);
        armed = false;
        CutMemoryPower(PowerCut::Kept);
        start();
        {
            CArchiveLock lock;
            EXPECT_EQ(GetArchive(ARCHIVE_ALL, STREAM_ALL)->Count(), c.cleared ? 0u : 2u);
            EXPECT_EQ(GetArchive(ARCHIVE_ALL, STREAM_S1)->Count(), c.cleared ? 0u : 2u);
        }
        CloseAllArchives();
        ResetStoresInFlight();
        SetMemoryCard(nullptr);
    }
}
