#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/Clock.h"
#include "platform/files/Registry.h"
#include "results/ArchiveSet.h"
#include "results/PeriodAverages.h"
#include "tests/results/PeriodModel.h"
#include "tests/results/ScopedEnv.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

// A year of analyses of four streams against a recomputation that shares no code with the
// product; the model also keeps its own caches, marks and publications.

namespace {

using namespace period_model;

#ifdef GC_SANITIZED
constexpr bool WHOLE_YEAR = false;
#else
constexpr bool WHOLE_YEAR = true;
#endif
constexpr int STREAMS = 4;
constexpr int START_OF_DAY = 6;
constexpr float FACTOR_HS = 3.6f;

ArchiveCapacities Capacities()
{
    ArchiveCapacities caps;
    caps.byType = {5000, 1000, 40, 5};
    caps.calibration = 2;
    return caps;
}

struct Model {
    // Every record ever appended per type and stream (the product's rings keep the newest).
    std::vector<ArchiveRecord> archives[ARCHIVE_TYPES][ARCHIVE_STREAMS];
    std::optional<ArchiveRecord> cache[ARCHIVE_TYPES][ARCHIVE_STREAMS];
    std::int64_t mark[ARCHIVE_TYPES] = {};
    ArchiveRecord published[ARCHIVE_TYPES][ARCHIVE_STREAMS];
    int publications[ARCHIVE_TYPES] = {};

    void Check(int type, std::int64_t now)
    {
        if (mark[type] == 0)
            for (int s = 1; s <= STREAMS; ++s)
                if (!archives[type][s].empty())
                    mark[type] = std::max(mark[type], archives[type][s].back().time);
        const std::int64_t cur = PeriodStart(type, now, START_OF_DAY);
        if (cur == mark[type])
            return;
        for (int s = 1; s <= STREAMS; ++s) {
            ArchiveRecord r;
            if (cache[type][s])
                r = *cache[type][s];
            else if (!archives[type][s].empty() && archives[type][s].back().time == mark[type])
                r = archives[type][s].back();
            r.stream = static_cast<std::uint32_t>(s);
            r.Ho /= FACTOR_HS;
            r.Wo /= FACTOR_HS;
            r.Hu /= FACTOR_HS;
            r.Wu /= FACTOR_HS;
            published[type][s] = r;
            cache[type][s].reset();
        }
        mark[type] = cur;
        ++publications[type];
    }

    void Store(int stream, const ArchiveRecord& n, bool valid, std::int64_t now)
    {
        archives[0][stream].push_back(Opened(n, valid, false, 0));
        archives[0][0].push_back(archives[0][stream].back());
        for (int type = 1; type < ARCHIVE_TYPES; ++type) {
            auto& list = archives[type][stream];
            const std::int64_t start = PeriodStart(type, n.time, START_OF_DAY);
            if (!list.empty() && PeriodStart(type, list.back().time, START_OF_DAY) == start)
                Fold(list.back(), n, valid);
            else
                list.push_back(Opened(n, valid, true, start));
            Check(type, now);
            cache[type][stream] = list.back();
        }
    }
};

// The 52 variables of one type and stream, found by their names.
struct FamilyVars {
    const VarDescriptor* time;
    std::array<const VarDescriptor*, 9> mains;
    std::array<const VarDescriptor*, ARCHIVE_COMPONENTS> conc;
    const VarDescriptor* countges;
    const VarDescriptor* countok;
    std::array<const VarDescriptor*, ARCHIVE_USER_CHANNELS> user;
};

FamilyVars FindFamily(int type, int stream)
{
    const std::string prefix = std::string(type == 1 ? "HV_" : type == 2 ? "DV_" : "MV_");
    const std::string suffix = "_S" + std::to_string(stream);
    auto var = [&](const std::string& name) {
        const VarDescriptor* d = FindVarByName(prefix + name);
        EXPECT_NE(d, nullptr) << prefix + name;
        return d;
    };
    static const char* const MAIN_NAMES[] = {"Ho", "Wo", "Rhon", "DV",       "Hu",
                                             "Wu", "Zn", "Mz",   "UnNormSum"};
    FamilyVars f{};
    f.time = var("Time" + suffix);
    for (int i = 0; i < 9; ++i)
        f.mains[i] = var(MAIN_NAMES[i] + suffix);
    for (int i = 0; i < ARCHIVE_COMPONENTS; ++i)
        f.conc[i] = var("Conc" + suffix + "_" + std::to_string(i));
    f.countges = var("countges" + suffix);
    f.countok = var("countok" + suffix);
    for (int i = 0; i < ARCHIVE_USER_CHANNELS; ++i)
        f.user[i] = var("User" + suffix + "_" + std::to_string(i));
    return f;
}

// The period variables of one type and stream as published.
ArchiveRecord Published(const FamilyVars& f, int stream)
{
    ArchiveRecord r;
    r.stream = static_cast<std::uint32_t>(stream);
    r.time = GetTime(*f.time);
    auto mains = Mains(r);
    for (int i = 0; i < 9; ++i)
        *mains[i] = GetF32(*f.mains[i]);
    for (int i = 0; i < ARCHIVE_COMPONENTS; ++i)
        r.Conc[i] = GetF32(*f.conc[i]);
    r.countges = GetU16(*f.countges);
    r.countok = GetU16(*f.countok);
    for (int i = 0; i < ARCHIVE_USER_CHANNELS; ++i)
        r.User[i] = GetF32(*f.user[i]);
    return r;
}

// What the variables of a stream can show of a record: no user numbers and counts, counts in 16
// bits.
ArchiveRecord Visible(ArchiveRecord r, int stream)
{
    r.stream = static_cast<std::uint32_t>(stream);
    r.UserReg.fill(0);
    r.UserCount.fill(0);
    r.countges &= 0xFFFF;
    r.countok &= 0xFFFF;
    return r;
}

// The wall clock of the host zone at a UTC second, counted as if it were UTC.
std::int64_t HostLocalSeconds(std::int64_t utc)
{
    std::time_t seconds = static_cast<std::time_t>(utc);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    return static_cast<std::int64_t>(timegm(&tm));
}

TEST(PeriodAveragesYear, AYearOfFourStreamsMatchesTheRecomputation)
{
    // The P block is saved, with its sync, after each of the year's nine thousand publications.
    ScopedEnv tempFolder("TMPDIR", FastTempFolder().c_str());
    TempDevice dev;
    FakeClock clock;
    ScopedClock clockGuard(clock);
    // The stamps of a device in central Europe: both daylight-saving changes of 2024, its leap
    // day and every month end. The product itself never reads the host zone: its own zone has
    // the same rules.
    ScopedEnv zone("TZ", "Europe/Berlin");
    ScopedTimeZone deviceZone(ScopedTimeZone::BuiltIn("W. Europe Standard Time"));
    // The zone is lent to the conversions; the table of zones it was read from would be written
    // again each time the period marks are kept, some nine thousand times in the year.
    ASSERT_TRUE(Registry::Instance().DeleteKey("Time Zones"));
    ResetAllVarsToDefault();
    SetU16(Var::StartOfDay, START_OF_DAY);
    SetF32(Var::FactorHs, FACTOR_HS);
    CloseAllArchives();
    ResetPeriodAverages();
    OpenAllArchives(Capacities());
    const ArchiveCapacities caps = Capacities();

    const std::uint16_t userA = Desc(Var::PnBAR).GetNumber();
    const std::uint16_t userB = Desc(Var::TnK).GetNumber();
    const std::uint16_t userC = Desc(Var::TnC).GetNumber();
    SetU16(VarFamily::UserArchivModReg[0], userA);
    SetU16(VarFamily::UserArchivModReg[2], 9999); // names nothing: stores 0 with number 0

    Model model;
    std::mt19937 random(20240229);
    std::uniform_real_distribution<float> spread(-1.0f, 1.0f);
    auto compareArchives = [&] {
        for (int type = 0; type < ARCHIVE_TYPES; ++type) {
            for (int s = 0; s <= STREAMS; ++s) {
                auto* archive = GetArchive(type, s);
                if (archive == nullptr)
                    continue;
                const auto& list = model.archives[type][s];
                const std::size_t kept = std::min<std::size_t>(list.size(), caps.byType[type]);
                ASSERT_EQ(archive->Count(), kept) << type << "/" << s;
                ScopedOpen open(*archive);
                for (std::size_t i = 0; i < kept; ++i) {
                    ArchiveRecord r;
                    ASSERT_EQ(archive->Read(r, static_cast<std::int64_t>(i)),
                              static_cast<std::int64_t>(i));
                    ASSERT_EQ(r, list[list.size() - kept + i]) << type << "/" << s << " #" << i;
                }
            }
        }
    };
    FamilyVars families[ARCHIVE_TYPES][STREAMS + 1];
    for (int type = 1; type < ARCHIVE_TYPES; ++type)
        for (int s = 1; s <= STREAMS; ++s)
            families[type][s] = FindFamily(type, s);
    // Every value after each publication of the model; in between the times and counts, which
    // a publication the model did not make would change.
    int publicationsCompared = 0;
    auto comparePublished = [&] {
        const int publications =
            model.publications[1] + model.publications[2] + model.publications[3];
        const bool whole = publications != publicationsCompared;
        publicationsCompared = publications;
        for (int type = 1; type < ARCHIVE_TYPES; ++type) {
            for (int s = 1; s <= STREAMS; ++s) {
                const FamilyVars& f = families[type][s];
                const ArchiveRecord& expected = model.published[type][s];
                if (whole) {
                    ASSERT_EQ(Published(f, s), Visible(expected, s))
                        << "type " << type << " stream " << s;
                } else {
                    ASSERT_EQ(GetTime(*f.time), expected.time)
                        << "type " << type << " stream " << s;
                    ASSERT_EQ(GetU16(*f.countges), expected.countges & 0xFFFF);
                }
            }
        }
    };
    auto at = [&](std::int64_t utc) {
        const std::int64_t local = HostLocalSeconds(utc);
        clock.Set(utc * 1000);
        SetI32(Var::DiffToUTC, static_cast<std::int32_t>(local - utc));
        return local;
    };
    auto tick = [&](std::int64_t utc) {
        const std::int64_t local = at(utc);
        CheckPeriodChanges();
        for (int type = 1; type < ARCHIVE_TYPES; ++type)
            model.Check(type, local);
    };

    // From 1 January 2024 00:00 in Berlin; under the sanitizers, which look for memory and thread
    // faults, from 15 February over the leap day and the change to daylight time.
    const std::int64_t begin =
        WHOLE_YEAR ? Build(124, 0, 1, 0) - 3600 : Build(124, 1, 15, 0) - 3600;
    const std::int64_t end = WHOLE_YEAR ? Build(125, 0, 1, 12) : Build(124, 3, 15, 0);
    const std::int64_t offsets[STREAMS + 1] = {0, 0, 250, 450, 660};
    int monthPublications = 0;
    for (std::int64_t quarter = begin; quarter < end; quarter += 900) {
        const bool fullHour = quarter % 3600 == 0;
        const bool tickFirst = (quarter / 3600) % 2 == 0;
        if (fullHour && tickFirst)
            tick(quarter);
        if ((quarter / 3600) % 37 == 0 && quarter % 3600 == 1800) // channel 1 changes variable
            SetU16(VarFamily::UserArchivModReg[1],
                   GetU16(VarFamily::UserArchivModReg[1]) == userB ? userC : userB);
        for (int s = 1; s <= STREAMS; ++s) {
            const std::int64_t local = at(quarter + offsets[s]);
            SetF32(Var::PnBAR, 1.0f + spread(random));
            SetF32(Var::TnK, 290.0f + spread(random));
            SetF32(Var::TnC, 15.0f + spread(random));
            ArchiveRecord r;
            r.time = local;
            for (float* v : Mains(r))
                *v = 40.0f + 3.0f * spread(random);
            for (int i = 0; i < ARCHIVE_COMPONENTS; ++i)
                r.Conc[i] = 5.0f + 4.0f * spread(random);
            const bool valid = random() % 9 != 0;
            ArchiveRecord expected = r;
            expected.stream = static_cast<std::uint32_t>(s);
            for (int i = 0; i < ARCHIVE_USER_CHANNELS; ++i) {
                const std::uint16_t number = GetU16(VarFamily::UserArchivModReg[i]);
                const bool known = number == userA || number == userB || number == userC;
                expected.User[i] = number == userA   ? GetF32(Var::PnBAR)
                                   : number == userB ? GetF32(Var::TnK)
                                   : number == userC ? GetF32(Var::TnC)
                                                     : 0.0f;
                expected.UserReg[i] = known ? number : 0;
            }
            ASSERT_TRUE(ArchiveAddAnalysis(static_cast<std::uint32_t>(s), r, valid));
            model.Store(s, expected, valid, local);
            ASSERT_NO_FATAL_FAILURE(comparePublished());
        }
        if (fullHour && !tickFirst)
            tick(quarter);
        ASSERT_NO_FATAL_FAILURE(comparePublished());
        if (model.publications[3] != monthPublications) {
            monthPublications = model.publications[3];
            ASSERT_NO_FATAL_FAILURE(compareArchives());
        }
    }
    ASSERT_NO_FATAL_FAILURE(compareArchives());
    const auto& hours = model.archives[1][1];
    auto hourRecords = [&](std::int64_t start) {
        return std::count_if(hours.begin(), hours.end(),
                             [&](const ArchiveRecord& r) { return r.time == start; });
    };
    // The hour skipped when daylight time begins has no record.
    EXPECT_EQ(hourRecords(Build(124, 2, 31, 2)), 0);
    if (WHOLE_YEAR) {
        // 8784 hours and 366 days of a leap year, thirteen gas months begun.
        EXPECT_GE(model.publications[1], 8784);
        EXPECT_GE(model.publications[2], 366);
        EXPECT_EQ(model.publications[3], 13);
        // The repeated autumn hour is one record with twice the runs.
        const std::int64_t folded = Build(124, 9, 27, 2);
        ASSERT_EQ(hourRecords(folded), 1);
        EXPECT_EQ(std::find_if(hours.begin(), hours.end(),
                               [&](const ArchiveRecord& r) { return r.time == folded; })
                      ->countges,
                  8u);
    } else {
        EXPECT_EQ(model.publications[3], 2);
    }
    CloseAllArchives();
}

} // namespace
