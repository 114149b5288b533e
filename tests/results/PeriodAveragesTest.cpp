#include "results/PeriodAverages.h"

#include "core/CDataLock.h"
#include "core/links/ServiceLinks.h"
#include "core/log/DiagnosticLog.h"
#include "core/time/ClockUpkeep.h"
#include "core/time/TimeConversion.h"
#include "core/time/TimeVariables.h"
#include "core/time/TimeZone.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/Clock.h"
#include "platform/files/DevicePath.h"
#include "platform/files/Registry.h"
#include "results/ArchiveSet.h"
#include "results/CArchiveLock.h"
#include "results/RecordFile.h"
#include "results/StoreJournal.h"
#include "tests/results/CardFault.h"
#include "tests/results/PeriodModel.h"
#include "tests/results/ScopedEnv.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TempDevice.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using period_model::Mean;

ArchiveCapacities Small()
{
    ArchiveCapacities caps;
    caps.byType = {50, 20, 10, 5};
    caps.calibration = 2;
    return caps;
}

// Local-time seconds of a wall-clock time.
std::int64_t Local(int year, int month, int day, int hour, int minute = 0, int second = 0)
{
    return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

// The host's zone and the device's offset to UTC (its zone, without daylight time) under which
// the scenarios run: neither may change a single result, since everything works on the device's
// local-time seconds.
struct Environment {
    const char* hostZone;
    std::int32_t diffToUtc;
};

// A fake clock whose wall and steady readings of one check may lie a few microseconds apart, as
// two clocks read one after the other do.
class SpreadClock : public FakeClock {
public:
    Readings ReadTogether() const override
    {
        Readings readings = FakeClock::ReadTogether();
        readings.steadyMicros += spreadUs;
        return readings;
    }
    std::int64_t spreadUs = 0;
};

// The device: its archive set, clock and variables, and what the scenarios do with them.
class Device {
public:
    explicit Device(std::int32_t diffToUtc)
        : m_diff(diffToUtc)
    {
        ResetAllVarsToDefault();
        SetU16(Var::StartOfDay, 6);
        SetF32(Var::FactorHs, 0);
        SetI32(Var::DiffToUTC, m_diff);
        Restart();
        ClearLogQueue();
    }
    ~Device()
    {
        CloseAllArchives();
        ResetStoresInFlight();
    }

    // A program start: the registry read from its file, the archives opened again and the stores
    // in flight completed, caches and marks empty.
    void Restart()
    {
        CloseAllArchives();
        ResetPeriodAverages();
        ResetStoresInFlight();
        (void)Registry::Instance().Open(RegistryFile());
        OpenAllArchives(Small());
        FinishCutOffStores();
    }
    // A start that reads the P block as the card holds it, as a new process does.
    void RestartFromCard()
    {
        std::ranges::fill(VarBlock('P'), 0);
        for (const VarDescriptor& var : GetVarList())
            if (var.classLetter == 'P')
                var.ResetToDefault();
        bool needsSave = false;
        EXPECT_TRUE(LoadVarClass('P', needsSave));
        Restart();
    }
    std::filesystem::path RegistryFile() const { return m_dev.Root() / "registry.json"; }
    static std::filesystem::path PBlockFile()
    {
        return DevicePath::MapOrEmpty(VarFileDevicePath('P', "bin"));
    }
    // Every later reading of the clock (checks and stores) is taken `millis` into its second.
    void ReadLateInTheSecond(int millis) { m_millis = millis; }
    void At(std::int64_t local) { m_clock.Set((local - m_diff) * 1000 + m_millis); }
    // Time passing (the steady reading moves with the wall clock), and a setting of the clock.
    void Pass(std::int64_t millis) { m_clock.Advance(millis); }
    void Shift(std::int64_t millis) { ASSERT_TRUE(m_clock.Shift(millis)); }
    void Tick(std::int64_t local)
    {
        At(local);
        CheckPeriodChanges();
    }
    // A run of `stream` at `local` whose values all derive from ho.
    bool Store(std::uint32_t stream, std::int64_t local, float ho, bool valid = true)
    {
        return StoreAt(local, stream, local, ho, valid);
    }
    // The same, stored when the clock reads `now`: a run is stamped when its cycle starts.
    bool StoreAt(std::int64_t now, std::uint32_t stream, std::int64_t local, float ho,
                 bool valid = true)
    {
        At(now);
        ArchiveRecord r;
        r.time = local;
        r.Ho = ho;
        r.Wo = ho + 10.5f;
        r.Rhon = 0.8f;
        r.Hu = ho - 4.25f;
        r.Wu = ho + 5.125f;
        r.UnNormSum = 99.9f;
        for (int i = 0; i < ARCHIVE_COMPONENTS; ++i)
            r.Conc[i] = ho / static_cast<float>(i + 3);
        return ArchiveAddAnalysis(stream, r, valid);
    }
    SpreadClock& Clock() { return m_clock; }
    static std::uint32_t Count(int type, int stream) { return GetArchive(type, stream)->Count(); }
    static ArchiveRecord Newest(int type, int stream)
    {
        ArchiveRecord r;
        auto* a = GetArchive(type, stream);
        ScopedOpen open(*a);
        EXPECT_EQ(a->Read(r, a->Count() - 1), a->Count() - 1);
        return r;
    }

private:
    TempDevice m_dev;
    std::int32_t m_diff;
    int m_millis = 0;
    ScopedTimeZone m_zone{ScopedTimeZone::Fixed(m_diff)};
    SpreadClock m_clock;
    ScopedClock m_guard{m_clock};
};

// The published values of a period type and stream are those of the archive record (Ho, Wo, Hu
// and Wu with FactorHs 0).
void ExpectPublished(PeriodType type, int stream, const ArchiveRecord& archived)
{
    const ArchiveRecord published = ReadPublishedPeriod(type, stream);
    EXPECT_EQ(published.time, archived.time);
    EXPECT_EQ(published.countges, archived.countges);
    EXPECT_EQ(published.countok, archived.countok);
    EXPECT_EQ(published.Ho, archived.Ho);
    EXPECT_EQ(published.Wu, archived.Wu);
    EXPECT_EQ(published.Conc, archived.Conc);
    EXPECT_EQ(published.User, archived.User);
}

struct Scenario {
    const char* name;
    std::function<void(Device&)> run;
};

// StartOfDay moves from 0 to 6 at 05:58:30 on 20.01.2027, with the program running or stopped
// meanwhile. Streams 1 and 2 each finish a run stamped before 06:00 after it: stream 2's store sees
// 06:00 before the tick, stream 1's after it. Both join the gas day of 20.01 00:00 that closes at
// 06:00, whose record is published again with them; no other gas-day record is made.
void StartOfDayMovedLate(Device& d, bool whileStopped)
{
    const auto J = [](int day, int hour, int minute = 0, int second = 0) {
        return Local(2027, 1, day, hour, minute, second);
    };
    SetU16(Var::StartOfDay, 0);
    ASSERT_TRUE(d.Store(1, J(20, 0, 30), 40.0f));
    ASSERT_TRUE(d.Store(2, J(20, 0, 40), 41.0f));
    d.Tick(J(20, 5, 58));
    if (whileStopped)
        d.Restart();
    SetU16(Var::StartOfDay, 6);
    d.Tick(J(20, 5, 58, 30));
    ASSERT_TRUE(d.Store(1, J(20, 5, 59), 42.0f));
    ASSERT_TRUE(d.StoreAt(J(20, 6), 2, J(20, 5, 59, 58), 43.0f));
    d.Tick(J(20, 6));
    ASSERT_TRUE(d.StoreAt(J(20, 6, 0, 2), 1, J(20, 5, 59, 59), 44.0f));
    for (int stream : {1, 2}) {
        SCOPED_TRACE(stream);
        EXPECT_EQ(d.Count(ARCHIVE_DAY, stream), 1u);
        EXPECT_EQ(d.Newest(ARCHIVE_DAY, stream).time, J(20, 0));
        ExpectPublished(PeriodType::GasDay, stream, d.Newest(ARCHIVE_DAY, stream));
    }
    EXPECT_EQ(GetU16(Var::DV_countges_S1), 3);
    EXPECT_EQ(GetU16(Var::DV_countges_S2), 2);
    // The next gas day is one by the new StartOfDay.
    ASSERT_TRUE(d.Store(1, J(20, 6, 10), 45.0f));
    d.Tick(J(21, 6));
    EXPECT_EQ(GetTime(Var::DV_Time_S1), J(20, 6));
    EXPECT_EQ(GetU16(Var::DV_countges_S1), 1);
}

const Scenario SCENARIOS[] = {
    {"two valid runs in one hour publish their mean at the hour's end",
     [](Device& d) {
         ASSERT_TRUE(d.Store(1, Local(2024, 3, 5, 10, 5), 40.123f));
         ASSERT_TRUE(d.Store(1, Local(2024, 3, 5, 10, 35), 41.007f));
         ArchiveRecord hour = d.Newest(ARCHIVE_HOUR, 1);
         EXPECT_EQ(d.Count(ARCHIVE_HOUR, 1), 1u);
         EXPECT_EQ(hour.time, Local(2024, 3, 5, 10));
         EXPECT_EQ(hour.countges, 2u);
         EXPECT_EQ(hour.countok, 2u);
         EXPECT_EQ(hour.Ho, Mean(40.123f, 41.007f, 1));
         EXPECT_EQ(hour.Conc[4], Mean(40.123f / 7, 41.007f / 7, 1));
         d.Tick(Local(2024, 3, 5, 10, 59, 59));
         EXPECT_EQ(GetF32(Var::HV_Ho_S1), 0.0f);
         EXPECT_EQ(GetTime(Var::HV_Time_S1), 0);
         d.Tick(Local(2024, 3, 5, 11));
         EXPECT_EQ(GetTime(Var::HV_Time_S1), Local(2024, 3, 5, 10));
         EXPECT_EQ(GetF32(Var::HV_Ho_S1), hour.Ho);
         EXPECT_EQ(GetU16(Var::HV_countges_S1), 2);
         EXPECT_EQ(GetU16(Var::HV_countok_S1), 2);
         EXPECT_EQ(GetF32(VarFamily::HV_Conc_S1[4]), hour.Conc[4]);
     }},
    {"a run stamped before the hour's end and stored after it is published with its hour",
     [](Device& d) {
         ASSERT_TRUE(d.Store(1, Local(2024, 3, 5, 10, 5), 40.0f));
         // Stored by the check of its own store, and after the tick had published the hour.
         ASSERT_TRUE(
             d.StoreAt(Local(2024, 3, 5, 11, 0, 2), 1, Local(2024, 3, 5, 10, 59, 59), 42.0f));
         EXPECT_EQ(d.Newest(ARCHIVE_HOUR, 1).countges, 2u);
         ExpectPublished(PeriodType::Hour, 1, d.Newest(ARCHIVE_HOUR, 1));
         ASSERT_TRUE(d.Store(2, Local(2024, 3, 5, 11, 10), 30.0f));
         d.Tick(Local(2024, 3, 5, 12));
         // Stream 1 had no run in this hour: zeros, not its closed record again.
         EXPECT_EQ(GetTime(Var::HV_Time_S1), 0);
         EXPECT_EQ(GetU16(Var::HV_countges_S1), 0);
         ASSERT_TRUE(
             d.StoreAt(Local(2024, 3, 5, 12, 0, 2), 2, Local(2024, 3, 5, 11, 59, 58), 31.0f));
         ExpectPublished(PeriodType::Hour, 2, d.Newest(ARCHIVE_HOUR, 2));
         EXPECT_EQ(GetU16(Var::HV_countges_S2), 2);
         // Nor had either stream in the next hour.
         d.Tick(Local(2024, 3, 5, 13));
         EXPECT_EQ(GetTime(Var::HV_Time_S1), 0);
         EXPECT_EQ(GetU16(Var::HV_countges_S1), 0);
         EXPECT_EQ(GetTime(Var::HV_Time_S2), 0);
         EXPECT_EQ(GetF32(Var::HV_Ho_S2), 0.0f);
         // The same for a gas day.
         ASSERT_TRUE(d.StoreAt(Local(2024, 3, 6, 6, 0, 1), 3, Local(2024, 3, 6, 5, 59, 59), 20.0f));
         ExpectPublished(PeriodType::GasDay, 3, d.Newest(ARCHIVE_DAY, 3));
         EXPECT_EQ(GetTime(Var::DV_Time_S3), Local(2024, 3, 5, 6));
     }},
    {"an invalid first run keeps only its user channels; a valid one then takes its own values",
     [](Device& d) {
         SetU16(VarFamily::UserArchivModReg[0], Desc(Var::PnBAR).GetNumber());
         SetF32(Var::PnBAR, 7.5f);
         ASSERT_TRUE(d.Store(1, Local(2024, 3, 5, 10, 5), 40.0f, false));
         ArchiveRecord hour = d.Newest(ARCHIVE_HOUR, 1);
         EXPECT_EQ(hour.Ho, 0.0f);
         EXPECT_EQ(hour.Wu, 0.0f);
         EXPECT_EQ(hour.Conc[0], 0.0f);
         EXPECT_EQ(hour.countges, 1u);
         EXPECT_EQ(hour.countok, 0u);
         EXPECT_EQ(hour.User[0], 7.5f);
         EXPECT_EQ(hour.UserReg[0], Desc(Var::PnBAR).GetNumber());
         // The analysis archive keeps the run's own values.
         EXPECT_EQ(d.Newest(ARCHIVE_ALL, 1).Ho, 40.0f);
         EXPECT_EQ(d.Newest(ARCHIVE_ALL, 1).countok, 0u);
         SetF32(Var::PnBAR, 8.25f);
         ASSERT_TRUE(d.Store(1, Local(2024, 3, 5, 10, 20), 42.5f));
         hour = d.Newest(ARCHIVE_HOUR, 1);
         EXPECT_EQ(hour.Ho, 42.5f);
         EXPECT_EQ(hour.Conc[0], 42.5f / 3);
         EXPECT_EQ(hour.countges, 2u);
         EXPECT_EQ(hour.countok, 1u);
         EXPECT_EQ(hour.User[0], Mean(7.5f, 8.25f, 1));
         EXPECT_EQ(hour.UserCount[0], 2u);
     }},
    {"the same hour of the next day opens a new hour record",
     [](Device& d) {
         ASSERT_TRUE(d.Store(2, Local(2024, 3, 2, 10), 40.0f));
         ASSERT_TRUE(d.Store(2, Local(2024, 3, 3, 10, 20), 41.0f));
         EXPECT_EQ(d.Count(ARCHIVE_HOUR, 2), 2u);
         EXPECT_EQ(d.Newest(ARCHIVE_HOUR, 2).time, Local(2024, 3, 3, 10));
         EXPECT_EQ(d.Newest(ARCHIVE_HOUR, 2).countges, 1u);
         EXPECT_EQ(d.Count(ARCHIVE_DAY, 2), 2u);
         EXPECT_EQ(d.Count(ARCHIVE_HOUR, 1), 0u);
     }},
    {"the gas day changes and is published at StartOfDay, not at midnight",
     [](Device& d) {
         ASSERT_TRUE(d.Store(1, Local(2024, 1, 2, 5, 59), 40.0f));
         EXPECT_EQ(d.Newest(ARCHIVE_DAY, 1).time, Local(2024, 1, 1, 6));
         d.Tick(Local(2024, 1, 2, 5, 59, 59));
         EXPECT_EQ(GetTime(Var::DV_Time_S1), 0);
         ASSERT_TRUE(d.Store(1, Local(2024, 1, 2, 6), 44.0f));
         EXPECT_EQ(d.Count(ARCHIVE_DAY, 1), 2u);
         EXPECT_EQ(d.Newest(ARCHIVE_DAY, 1).time, Local(2024, 1, 2, 6));
         EXPECT_EQ(GetTime(Var::DV_Time_S1), Local(2024, 1, 1, 6));
         EXPECT_EQ(GetF32(Var::DV_Ho_S1), 40.0f);
         EXPECT_EQ(GetU16(Var::DV_countges_S1), 1);
         // Published once: the next second changes nothing.
         SetF32(Var::DV_Ho_S1, -1.0f);
         d.Tick(Local(2024, 1, 2, 6, 0, 1));
         EXPECT_EQ(GetF32(Var::DV_Ho_S1), -1.0f);
     }},
    {"runs before StartOfDay belong to the previous gas day and gas month",
     [](Device& d) {
         ASSERT_TRUE(d.Store(1, Local(2024, 1, 2, 3), 40.0f));
         ASSERT_TRUE(d.Store(1, Local(2024, 1, 2, 4), 42.0f));
         EXPECT_EQ(d.Count(ARCHIVE_DAY, 1), 1u);
         EXPECT_EQ(d.Newest(ARCHIVE_DAY, 1).time, Local(2024, 1, 1, 6));
         EXPECT_EQ(d.Newest(ARCHIVE_DAY, 1).countges, 2u);
         EXPECT_EQ(d.Newest(ARCHIVE_DAY, 1).Ho, 41.0f);
         EXPECT_EQ(d.Count(ARCHIVE_HOUR, 1), 2u);
         ASSERT_TRUE(d.Store(1, Local(2024, 2, 1, 3), 44.0f));
         EXPECT_EQ(d.Count(ARCHIVE_MONTH, 1), 1u);
         EXPECT_EQ(d.Newest(ARCHIVE_MONTH, 1).time, Local(2024, 1, 1, 6));
         EXPECT_EQ(d.Newest(ARCHIVE_MONTH, 1).countges, 3u);
         d.Tick(Local(2024, 2, 1, 5, 59, 59));
         EXPECT_EQ(GetTime(Var::MV_Time_S1), 0);
         d.Tick(Local(2024, 2, 1, 6));
         EXPECT_EQ(GetTime(Var::MV_Time_S1), Local(2024, 1, 1, 6));
         EXPECT_EQ(GetU16(Var::MV_countges_S1), 3);
     }},
    {"a user channel whose variable changes restarts its average",
     [](Device& d) {
         SetU16(VarFamily::UserArchivModReg[0], Desc(Var::PnBAR).GetNumber());
         SetF32(Var::PnBAR, 2.0f);
         SetF32(Var::TnK, 9.0f);
         ASSERT_TRUE(d.Store(1, Local(2024, 3, 5, 10, 5), 40.0f));
         SetU16(VarFamily::UserArchivModReg[0], Desc(Var::TnK).GetNumber());
         ASSERT_TRUE(d.Store(1, Local(2024, 3, 5, 10, 20), 40.0f));
         ArchiveRecord hour = d.Newest(ARCHIVE_HOUR, 1);
         EXPECT_EQ(hour.UserReg[0], Desc(Var::TnK).GetNumber());
         EXPECT_EQ(hour.UserCount[0], 1u);
         EXPECT_EQ(hour.User[0], 9.0f);
         EXPECT_EQ(hour.UserCount[1], 2u); // an unused channel counts on
         d.Tick(Local(2024, 3, 5, 11));
         EXPECT_EQ(GetF32(VarFamily::HV_User_S1[0]), 9.0f);
     }},
    {"FactorHs divides what is published, never what is stored",
     [](Device& d) {
         SetF32(Var::FactorHs, 3.6f);
         ASSERT_TRUE(d.Store(1, Local(2024, 3, 5, 10, 5), 40.0f));
         d.Tick(Local(2024, 3, 5, 11));
         EXPECT_EQ(d.Newest(ARCHIVE_HOUR, 1).Ho, 40.0f);
         EXPECT_EQ(GetF32(Var::HV_Ho_S1), 40.0f / 3.6f);
         EXPECT_EQ(GetF32(Var::HV_Wo_S1), 50.5f / 3.6f);
         EXPECT_EQ(GetF32(Var::HV_Hu_S1), 35.75f / 3.6f);
         EXPECT_EQ(GetF32(Var::HV_Wu_S1), 45.125f / 3.6f);
         EXPECT_EQ(GetF32(Var::HV_Rhon_S1), 0.8f);
         // A calibration record shown or exported takes the same division.
         CalExtRecord cal;
         cal.Ho = 40.0f;
         cal.Wu = 45.125f;
         cal.Rhon = 0.8f;
         ApplyFactorHsCal(cal);
         EXPECT_EQ(cal.Ho, 40.0f / 3.6f);
         EXPECT_EQ(cal.Wu, 45.125f / 3.6f);
         EXPECT_EQ(cal.Rhon, 0.8f);
     }},
    {"reference and calibration gas reach only their own archive and all_all",
     [](Device& d) {
         ASSERT_TRUE(d.Store(5, Local(2024, 3, 5, 10, 5), 40.0f));
         ASSERT_TRUE(d.Store(6, Local(2024, 3, 5, 10, 10), 41.0f));
         for (int type = 0; type < ARCHIVE_TYPES; ++type) {
             for (int stream = 0; stream < ARCHIVE_STREAMS; ++stream) {
                 std::uint32_t expected = 0;
                 if (type == ARCHIVE_ALL && stream == STREAM_ALL)
                     expected = 2;
                 else if (type == ARCHIVE_ALL && (stream == STREAM_REF || stream == STREAM_CAL))
                     expected = 1;
                 if (auto* a = GetArchive(type, stream)) {
                     EXPECT_EQ(a->Count(), expected) << type << "/" << stream;
                 }
             }
         }
         EXPECT_EQ(d.Newest(ARCHIVE_ALL, STREAM_REF).stream, 5u);
         d.Tick(Local(2024, 3, 5, 11));
         EXPECT_EQ(GetU16(Var::HV_countges_S1), 0);
         EXPECT_EQ(GetTime(Var::HV_Time_S1), 0);
     }},
    {"streams 0 and 8 are refused and store nothing",
     [](Device& d) {
         EXPECT_FALSE(d.Store(0, Local(2024, 3, 5, 10, 5), 40.0f));
         EXPECT_FALSE(d.Store(8, Local(2024, 3, 5, 10, 5), 40.0f));
         for (int stream = 0; stream < ARCHIVE_STREAMS; ++stream)
             EXPECT_EQ(d.Count(ARCHIVE_ALL, stream), 0u);
     }},
    {"c = 1, x = 10.0 and n = 11.0 give 10.5",
     [](Device& d) {
         ASSERT_TRUE(d.Store(3, Local(2024, 3, 5, 10, 5), 10.0f));
         ASSERT_TRUE(d.Store(3, Local(2024, 3, 5, 10, 25), 11.0f));
         EXPECT_EQ(d.Newest(ARCHIVE_HOUR, 3).Ho, 10.5f);
     }},
    {"a store that sees the clock set back a little across the hour's start before the tick does",
     [](Device& d) {
         ASSERT_TRUE(d.Store(2, Local(2024, 3, 5, 10, 20), 40.0f));
         ASSERT_TRUE(d.StoreAt(Local(2024, 3, 5, 11, 0, 5), 1, Local(2024, 3, 5, 11, 0, 3), 41.0f));
         ASSERT_EQ(GetU16(Var::HV_countges_S2), 1);
         // 35 s back: stream 2's run stamped in the minute lived twice goes into the open hour.
         ASSERT_TRUE(d.Store(2, Local(2024, 3, 5, 10, 59, 30), 42.0f));
         EXPECT_EQ(d.Count(ARCHIVE_HOUR, 2), 2u);
         EXPECT_EQ(d.Newest(ARCHIVE_HOUR, 2).time, Local(2024, 3, 5, 11));
         EXPECT_EQ(GetU16(Var::HV_countges_S2), 1);
         d.Tick(Local(2024, 3, 5, 12));
         EXPECT_EQ(GetTime(Var::HV_Time_S2), Local(2024, 3, 5, 11));
         EXPECT_EQ(GetF32(Var::HV_Ho_S2), 42.0f);
     }},
    {"a start with emptied archives publishes nothing over the values published before",
     [](Device& d) {
         ASSERT_TRUE(d.Store(1, Local(2024, 1, 1, 10, 5), 40.0f));
         d.Tick(Local(2024, 1, 1, 11));
         ASSERT_EQ(GetTime(Var::HV_Time_S1), Local(2024, 1, 1, 10));
         ASSERT_TRUE(ClearAllArchives());
         d.Restart();
         for (std::int64_t t : {Local(2024, 3, 1, 3), Local(2024, 3, 1, 3, 0, 1)})
             d.Tick(t);
         EXPECT_EQ(GetTime(Var::HV_Time_S1), Local(2024, 1, 1, 10));
         EXPECT_EQ(GetF32(Var::HV_Ho_S1), 40.0f);
         // The first hour that closes after the start is published as usual: without runs,
         // zeros.
         d.Tick(Local(2024, 3, 1, 4));
         EXPECT_EQ(GetTime(Var::HV_Time_S1), 0);
         EXPECT_EQ(GetF32(Var::HV_Ho_S1), 0.0f);
     }},
    {"a restart inside a period publishes its stored record at the period's end",
     [](Device& d) {
         ASSERT_TRUE(d.Store(1, Local(2024, 1, 1, 10, 5), 40.0f));
         ASSERT_TRUE(d.Store(2, Local(2024, 1, 1, 10, 6), 39.0f));
         d.Restart();
         d.Tick(Local(2024, 1, 1, 10, 30));
         EXPECT_EQ(GetTime(Var::HV_Time_S1), 0);
         d.Tick(Local(2024, 1, 1, 11));
         EXPECT_EQ(GetTime(Var::HV_Time_S1), Local(2024, 1, 1, 10));
         EXPECT_EQ(GetF32(Var::HV_Ho_S1), 40.0f);
         EXPECT_EQ(GetU16(Var::HV_countges_S1), 1);
         EXPECT_EQ(GetF32(Var::HV_Ho_S2), 39.0f);
         EXPECT_EQ(GetTime(Var::HV_Time_S3), 0);
         // Down over midnight, up again at 03:00: the gas day of 1 January is published at
         // 06:00, from the archive.
         d.Restart();
         d.Tick(Local(2024, 1, 2, 3));
         EXPECT_EQ(GetTime(Var::DV_Time_S1), 0);
         // Of the hours that ended while it was down, the one open at the stop, which had no
         // runs; not the one published before the stop again.
         EXPECT_EQ(GetTime(Var::HV_Time_S1), 0);
         EXPECT_EQ(GetU16(Var::HV_countges_S1), 0);
         d.Tick(Local(2024, 1, 2, 5, 59, 59));
         EXPECT_EQ(GetTime(Var::DV_Time_S1), 0);
         d.Tick(Local(2024, 1, 2, 6));
         EXPECT_EQ(GetTime(Var::DV_Time_S1), Local(2024, 1, 1, 6));
         EXPECT_EQ(GetF32(Var::DV_Ho_S1), 40.0f);
         EXPECT_EQ(GetF32(Var::DV_Ho_S2), 39.0f);
         EXPECT_EQ(GetU16(Var::DV_countges_S3), 0);
     }},
    {"counts beyond 16 bits publish their low 16 bits",
     [](Device& d) {
         ASSERT_TRUE(d.Store(1, Local(2024, 3, 5, 10, 5), 40.0f));
         ArchiveRecord hour = d.Newest(ARCHIVE_HOUR, 1);
         hour.countges = 70000;
         hour.countok = 65535;
         {
             CArchiveLock lock;
             ASSERT_TRUE(GetArchive(ARCHIVE_HOUR, 1)->WriteNewest(hour));
         }
         ASSERT_TRUE(d.Store(1, Local(2024, 3, 5, 10, 20), 40.0f));
         EXPECT_EQ(d.Newest(ARCHIVE_HOUR, 1).countok, 65536u);
         d.Tick(Local(2024, 3, 5, 11));
         EXPECT_EQ(GetU16(Var::HV_countges_S1), 70001 - 65536);
         EXPECT_EQ(GetU16(Var::HV_countok_S1), 0);
     }},
    {"a clock set back further than the hour before opens a period record behind a newer one",
     [](Device& d) {
         ASSERT_TRUE(d.Store(1, Local(2024, 3, 5, 11, 5), 40.0f));
         ASSERT_TRUE(d.Store(1, Local(2024, 3, 5, 9, 50), 42.0f));
         EXPECT_EQ(d.Count(ARCHIVE_HOUR, 1), 2u);
         EXPECT_EQ(d.Newest(ARCHIVE_HOUR, 1).time, Local(2024, 3, 5, 9));
         EXPECT_EQ(d.Count(ARCHIVE_DAY, 1), 1u);
         EXPECT_EQ(d.Newest(ARCHIVE_DAY, 1).countges, 2u);
     }},
    {"a store cut off after the analysis archive is completed at the next start",
     [](Device& d) {
         ASSERT_TRUE(d.Store(1, Local(2024, 3, 5, 10, 5), 40.0f));
         ASSERT_TRUE(d.Store(1, Local(2024, 3, 5, 10, 20), 41.0f, false));
         const ArchiveRecord before = d.Newest(ARCHIVE_DAY, 1);
         // The next run reaches only the analysis archives before the program ends.
         const auto onlyAnalysis = [](const std::filesystem::path& path, bool) {
             return path.filename().string().starts_with("all_");
         };
         SetRecordFileStepFault(onlyAnalysis);
         EXPECT_FALSE(d.Store(1, Local(2024, 3, 5, 10, 35), 45.0f));
         SetRecordFileStepFault(nullptr);
         const ArchiveRecord cut = d.Newest(ARCHIVE_ALL, 1);
         ASSERT_EQ(cut.time, Local(2024, 3, 5, 10, 35));
         for (int start = 0; start < 2; ++start) {
             // Done once: a second start finds nothing to complete.
             d.Restart();
             FinishCutOffStores();
             for (int type = ARCHIVE_HOUR; type <= ARCHIVE_MONTH; ++type) {
                 ArchiveRecord expected = before;
                 AverageUpdate(expected, cut, true);
                 EXPECT_EQ(d.Newest(type, 1).countges, 3u);
                 EXPECT_EQ(d.Newest(type, 1).Ho, expected.Ho);
             }
         }
         // The next run of a period opened anew.
         SetRecordFileStepFault(onlyAnalysis);
         EXPECT_FALSE(d.Store(1, Local(2024, 3, 5, 11, 5), 45.0f));
         SetRecordFileStepFault(nullptr);
         d.Restart();
         FinishCutOffStores();
         EXPECT_EQ(d.Count(ARCHIVE_HOUR, 1), 2u);
         EXPECT_EQ(d.Newest(ARCHIVE_HOUR, 1).time, Local(2024, 3, 5, 11));
         EXPECT_EQ(d.Newest(ARCHIVE_DAY, 1).countges, 4u);
     }},
    {"runs that reached their stream's archive but not all_all are added at the next start once",
     [](Device& d) {
         const auto allRuns = [] {
             std::vector<std::pair<std::int64_t, std::uint32_t>> runs;
             auto* all = GetArchive(ARCHIVE_ALL, STREAM_ALL);
             ScopedOpen open(*all);
             ArchiveRecord r;
             for (std::uint32_t i = 0; i < all->Count(); ++i)
                 if (all->Read(r, i) == i)
                     runs.emplace_back(r.time, r.stream);
             return runs;
         };
         ASSERT_TRUE(d.Store(1, Local(2024, 3, 5, 10, 5), 40.0f));
         ASSERT_TRUE(d.Store(2, Local(2024, 3, 5, 10, 10), 41.0f));
         // all_all.dat cannot be written for two stores, as in a folder that became read-only.
         const auto path = GetArchive(ARCHIVE_ALL, STREAM_ALL)->GetPath();
         const auto aside = path.string() + ".aside";
         std::filesystem::rename(path, aside);
         std::filesystem::create_directory(path);
         EXPECT_FALSE(d.Store(3, Local(2024, 3, 5, 10, 20), 42.0f));
         EXPECT_FALSE(d.Store(1, Local(2024, 3, 5, 10, 35), 43.0f));
         std::filesystem::remove(path);
         std::filesystem::rename(aside, path);
         const std::vector<std::pair<std::int64_t, std::uint32_t>> expected = {
             {Local(2024, 3, 5, 10, 5), 1},
             {Local(2024, 3, 5, 10, 10), 2},
             {Local(2024, 3, 5, 10, 20), 3},
             {Local(2024, 3, 5, 10, 35), 1}};
         for (int start = 0; start < 2; ++start) {
             d.Restart();
             FinishCutOffStores();
             EXPECT_EQ(allRuns(), expected) << "start " << start;
         }
         EXPECT_EQ(d.Newest(ARCHIVE_ALL, STREAM_ALL), d.Newest(ARCHIVE_ALL, 1));
         // A clock set back leaves runs of other streams stamped after the newest: they are
         // there already.
         ASSERT_TRUE(d.Store(2, Local(2024, 3, 5, 10, 50), 44.0f));
         ASSERT_TRUE(d.Store(1, Local(2024, 3, 5, 10, 40), 45.0f));
         d.Restart();
         FinishCutOffStores();
         EXPECT_EQ(allRuns().size(), expected.size() + 2);
     }},
    {"a day archive cleared within a gas day is not taken for a cut-off store",
     [](Device& d) {
         ASSERT_TRUE(d.Store(1, Local(2024, 3, 5, 7), 40.0f));
         ASSERT_TRUE(ClearDayArchives());
         ASSERT_TRUE(d.Store(1, Local(2024, 3, 5, 8), 44.0f));
         d.Restart();
         FinishCutOffStores();
         EXPECT_EQ(d.Newest(ARCHIVE_DAY, 1).countges, 1u);
         EXPECT_EQ(d.Newest(ARCHIVE_DAY, 1).Ho, 44.0f);
         EXPECT_EQ(d.Newest(ARCHIVE_MONTH, 1).countges, 2u);
     }},
    {"a clear of the analysis archives within an hour: its record is published as the store "
     "holds it",
     [](Device& d) {
         ASSERT_TRUE(d.Store(2, Local(2024, 3, 5, 10, 5), 40.0f));
         ASSERT_TRUE(d.Store(1, Local(2024, 3, 5, 10, 10), 41.0f));
         ASSERT_TRUE(ClearAnalysisArchives());
         ASSERT_TRUE(d.Store(1, Local(2024, 3, 5, 10, 20), 42.0f));
         d.Tick(Local(2024, 3, 5, 11));
         ExpectPublished(PeriodType::Hour, 1, d.Newest(ARCHIVE_HOUR, 1));
         EXPECT_EQ(GetU16(Var::HV_countges_S1), 1);
         EXPECT_EQ(GetTime(Var::HV_Time_S2), 0);
         EXPECT_EQ(GetU16(Var::HV_countges_S2), 0);
     }},
    {"StartOfDay moved while running: late runs join the gas day that closed",
     [](Device& d) { StartOfDayMovedLate(d, false); }},
    {"StartOfDay moved while stopped: late runs join the gas day that closed",
     [](Device& d) { StartOfDayMovedLate(d, true); }},
    {"a failed archive write is logged once and reported; the cache still takes the run",
     [](Device& d) {
         const auto path = GetArchive(ARCHIVE_HOUR, 1)->GetPath();
         std::filesystem::remove(path);
         std::filesystem::create_directory(path); // no file can be opened there
         EXPECT_FALSE(d.Store(1, Local(2024, 3, 5, 10, 5), 40.0f));
         int lines = 0;
         for (const auto& e : LogSnapshot())
             if (e.text.find("hou_s1.dat not written") != std::string::npos)
                 ++lines;
         EXPECT_EQ(lines, 1);
         EXPECT_EQ(d.Count(ARCHIVE_ALL, 1), 1u);
         EXPECT_EQ(d.Count(ARCHIVE_DAY, 1), 1u);
         d.Tick(Local(2024, 3, 5, 11));
         EXPECT_EQ(GetF32(Var::HV_Ho_S1), 40.0f);
         EXPECT_EQ(GetU16(Var::HV_countges_S1), 1);
     }},
};

class PeriodAveragesTest : public testing::TestWithParam<Environment> {
protected:
    ScopedEnv m_zone{"TZ", GetParam().hostZone};
    ScopedEnv m_tempFolder{"TMPDIR", FastTempFolder().c_str()};
};

TEST_P(PeriodAveragesTest, Scenarios)
{
    for (const auto& s : SCENARIOS) {
        SCOPED_TRACE(s.name);
        Device d(GetParam().diffToUtc);
        s.run(d);
    }
}

INSTANTIATE_TEST_SUITE_P(
    HostZonesAndOffsets, PeriodAveragesTest,
    testing::Values(Environment{"UTC", 0}, Environment{"UTC", 3600},
                    Environment{"Europe/Berlin", 0}, Environment{"Europe/Berlin", 3600},
                    Environment{"Australia/Sydney", 0}, Environment{"Australia/Sydney", 3600},
                    Environment{"America/New_York", 0}, Environment{"America/New_York", 3600}),
    [](const testing::TestParamInfo<Environment>& info) {
        std::string name = info.param.hostZone;
        for (char& c : name)
            if (c == '/')
                c = '_';
        return name + "_DiffToUTC_" + std::to_string(info.param.diffToUtc);
    });

TEST(PeriodStarts, FollowTheCalendarAndStartOfDay)
{
    struct Case {
        const char* name;
        PeriodType type;
        std::int64_t t;
        int startOfDay;
        std::int64_t start;
    } cases[] = {
        {"hour", PeriodType::Hour, Local(2024, 2, 29, 23, 59, 59), 6, Local(2024, 2, 29, 23)},
        {"day before StartOfDay", PeriodType::GasDay, Local(2024, 3, 1, 5, 59, 59), 6,
         Local(2024, 2, 29, 6)},
        {"day at StartOfDay", PeriodType::GasDay, Local(2024, 3, 1, 6), 6, Local(2024, 3, 1, 6)},
        {"day from midnight", PeriodType::GasDay, Local(2024, 3, 1, 0), 0, Local(2024, 3, 1, 0)},
        {"day ending at 23:00", PeriodType::GasDay, Local(2024, 3, 1, 22, 59), 23,
         Local(2024, 2, 29, 23)},
        {"month on the first before StartOfDay", PeriodType::GasMonth, Local(2024, 3, 1, 5), 6,
         Local(2024, 2, 1, 6)},
        {"month across the year", PeriodType::GasMonth, Local(2025, 1, 1, 5), 6,
         Local(2024, 12, 1, 6)},
        {"month at StartOfDay", PeriodType::GasMonth, Local(2024, 12, 1, 6), 6,
         Local(2024, 12, 1, 6)},
        {"before 1970", PeriodType::Hour, -1, 6, -3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PeriodStart(c.type, c.t, c.startOfDay), c.start);
    }
}

// The newest record of a period archive of stream 1 whose period starts at `start`, if there is
// one (a clock set back by an hour or more leaves two).
std::optional<ArchiveRecord> PeriodRecord(int type, std::int64_t start)
{
    auto* archive = GetArchive(type, 1);
    ScopedOpen open(*archive);
    ArchiveRecord r;
    for (std::uint32_t i = archive->Count(); i-- > 0;)
        if (archive->Read(r, i) == i && r.time == start)
            return r;
    return std::nullopt;
}

// The period variables of a type of stream 1 show the period that starts at `start`, and are its
// archive record as it stands.
testing::AssertionResult Publishes(PeriodType type, std::int64_t start)
{
    const ArchiveRecord published = ReadPublishedPeriod(type, 1);
    if (published.time != start)
        return testing::AssertionFailure()
               << "published period " << FormatDateTime(published.time, 0, true) << ", expected "
               << FormatDateTime(start, 0, true);
    std::optional<ArchiveRecord> archived = PeriodRecord(static_cast<int>(type), start);
    if (!archived)
        return testing::AssertionFailure() << "no record " << FormatDateTime(start, 0, true);
    archived->stream = 0;
    archived->UserReg.fill(0);
    archived->UserCount.fill(0);
    if (!(published == *archived))
        return testing::AssertionFailure()
               << "published " << published.countges << " runs, Ho " << published.Ho
               << "; the record has " << archived->countges << " runs, Ho " << archived->Ho;
    return testing::AssertionSuccess();
}

// The changes of daylight time of 2027 in central Europe, both at 01:00 UTC, and the hour that is
// published around them: the one that ended last on the wall clock of each instant.
struct DaylightChange {
    const char* name;
    std::int64_t utc;        // the instant of the change
    std::int64_t before;     // published in the hour before the change
    std::int64_t fromChange; // published in the hour from the change on
    std::int64_t after;      // published from an hour after the change on
    std::uint32_t runsAfter; // the runs of `after`
};

// Walks stream 1 from 90 minutes before a change to an hour after it: a tick every second and a
// run every five minutes, and one run stored after the change but before the tick takes the
// zone's new offset, stamped with the local time of the second before.
void WalkThroughChange(const DaylightChange& c)
{
    TempDevice dev;
    ResetAllVarsToDefault();
    SetU16(Var::StartOfDay, 6);
    SetF32(Var::FactorHs, 0);
    ScopedTimeZone zone(ScopedTimeZone::BuiltIn("W. Europe Standard Time"));
    FakeClock clock;
    ScopedClock clockGuard(clock);
    VarDbTimeVariables vars;
    ScopedLinks links([&](ServiceLinks& l) { l.timeVariables = &vars; });
    CloseAllArchives();
    ResetPeriodAverages();
    OpenAllArchives(Small());
    ClockUpkeep upkeep;
    auto tick = [&](std::int64_t utcMillis) {
        clock.Set(utcMillis);
        upkeep.Run();
        CheckPeriodChanges();
    };
    // A run stamped, as the analysis does, with the local time the tick set last.
    float ho = 40.0f;
    auto store = [&](std::int64_t utcMillis) {
        clock.Set(utcMillis);
        ArchiveRecord r;
        r.time = GetTime(Var::CurrentLocalTime);
        ho += 0.25f;
        r.Ho = ho;
        r.Conc.fill(ho / 10);
        return ArchiveAddAnalysis(1, r, true);
    };
    for (std::int64_t t = c.utc - 5400; t <= c.utc + 3660; ++t) {
        if (t == c.utc) {
            ASSERT_TRUE(store(t * 1000 + 50));
            ASSERT_TRUE(Publishes(PeriodType::Hour, c.fromChange)) << "run stored at the change";
            tick(t * 1000 + 100);
            ASSERT_TRUE(Publishes(PeriodType::Hour, c.fromChange)) << "tick after the change";
            continue;
        }
        tick(t * 1000);
        if ((t - c.utc + 6000) % 300 == 150) {
            ASSERT_TRUE(store(t * 1000 + 10));
        }
        if (t >= c.utc - 3600) {
            const std::int64_t expected = t < c.utc          ? c.before
                                          : t < c.utc + 3600 ? c.fromChange
                                                             : c.after;
            ASSERT_TRUE(Publishes(PeriodType::Hour, expected))
                << "at " << FormatDateTime(t, 0, true) << " UTC";
        }
    }
    EXPECT_EQ(ReadPublishedPeriod(PeriodType::Hour, 1).countges, c.runsAfter);
    CloseAllArchives();
}

// The published hour is the one that ended last on the wall clock of the zone at each instant,
// never one that does not exist, and always its archive record as it stands.
TEST(PeriodAveragesDaylightChange, ARunStoredBeforeTheTickTakesTheNewOffsetKeepsTheClosedHour)
{
    const DaylightChange changes[] = {
        // 02:00 CET becomes 03:00 CEST: the 01:00 hour ends at the change, no 02:00 hour begins.
        {"spring forward", Local(2027, 3, 28, 1), Local(2027, 3, 28, 0), Local(2027, 3, 28, 1),
         Local(2027, 3, 28, 3), 12},
        // 03:00 CEST becomes 02:00 CET: the 02:00 hour goes on for a second hour and holds the
        // runs of both; the 01:00 hour stays published until then.
        {"fall back", Local(2027, 10, 31, 1), Local(2027, 10, 31, 1), Local(2027, 10, 31, 1),
         Local(2027, 10, 31, 2), 25},
    };
    ScopedEnv tempFolder("TMPDIR", FastTempFolder().c_str());
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        WalkThroughChange(c);
    }
}

// The times of a stream's records of an archive type, oldest first.
std::vector<std::int64_t> RecordTimes(int type, int stream = 1)
{
    std::vector<std::int64_t> times;
    auto* archive = GetArchive(type, stream);
    ScopedOpen open(*archive);
    for (std::uint32_t i = 0; i < archive->Count(); ++i)
        times.push_back(archive->EntryTime(i));
    return times;
}

// The clock is set forward across the start of a gas day or month, which closes the period before,
// and 25 s later back to 05:58:00: the closed period stays published as it is, the open one is not
// closed early, the runs of the minutes lived twice go into the open period, and the next
// publication is the whole record of the period that then ended. Stream 2 has no run in the open
// period before the clock is set back; stream 3 has one run only, stamped in the minutes lived
// twice and stored after StartOfDay.
TEST(PeriodAveragesClockSetBack, AcrossStartOfDayClosesNothingAndKeepsOneRecordPerPeriod)
{
    struct Case {
        const char* name;
        PeriodType type;
        std::int64_t closed; // the period that the forward setting closes
        std::int64_t open;   // the period the clock is set into and back out of
        std::int64_t next;   // the one after it
    } cases[] = {
        {"gas day", PeriodType::GasDay, Local(2027, 3, 26, 6), Local(2027, 3, 27, 6),
         Local(2027, 3, 28, 6)},
        {"gas month", PeriodType::GasMonth, Local(2027, 3, 1, 6), Local(2027, 4, 1, 6),
         Local(2027, 5, 1, 6)},
    };
    ScopedEnv tempFolder("TMPDIR", FastTempFolder().c_str());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int type = static_cast<int>(c.type);
        Device d(0);
        float ho = 40.0f;
        for (int i = 1; i <= 11; ++i) {
            ASSERT_TRUE(d.Store(1, c.closed + i * (c.open - c.closed) / 12, ho += 0.5f));
            ASSERT_TRUE(d.Store(2, c.closed + i * (c.open - c.closed) / 12 + 1, ho));
        }
        d.Tick(c.open - 40);
        for (std::int64_t t = c.open + 600; t <= c.open + 625; ++t) {
            d.Tick(t);
            if (t == c.open + 605 || t == c.open + 615) {
                ASSERT_TRUE(d.Store(1, t, ho += 0.5f));
            }
        }
        ASSERT_TRUE(Publishes(c.type, c.closed));
        ASSERT_EQ(ReadPublishedPeriod(c.type, 1).countges, 11u);
        const std::vector<std::int64_t> twoPeriods = {c.closed, c.open};
        ASSERT_EQ(RecordTimes(type), twoPeriods);
        // Set back: two runs stored in the minutes lived twice and one stamped in them but
        // stored after StartOfDay.
        for (std::int64_t t = c.open - 120; t <= c.open + 60; ++t) {
            d.Tick(t);
            if (t == c.open - 90 || t == c.open - 30) {
                ASSERT_TRUE(d.Store(1, t, ho += 0.5f));
            }
            if (t == c.open - 60) {
                ASSERT_TRUE(d.Store(2, t, ho));
            }
            if (t == c.open + 3) {
                ASSERT_TRUE(d.StoreAt(t, 1, c.open - 5, ho += 0.5f));
                ASSERT_TRUE(d.StoreAt(t, 3, c.open - 4, ho));
            }
            ASSERT_EQ(ReadPublishedPeriod(c.type, 3).countges, 0u) << FormatDateTime(t, 0, true);
            ASSERT_TRUE(Publishes(c.type, c.closed)) << FormatDateTime(t, 0, true);
            ASSERT_EQ(ReadPublishedPeriod(c.type, 1).countges, 11u) << FormatDateTime(t, 0, true);
            ASSERT_EQ(RecordTimes(type), twoPeriods) << FormatDateTime(t, 0, true);
            ASSERT_EQ(ReadPublishedPeriod(c.type, 2).countges, 11u) << FormatDateTime(t, 0, true);
        }
        for (int i = 1; i <= 3; ++i)
            ASSERT_TRUE(d.Store(1, c.open + i * (c.next - c.open) / 4, ho += 0.5f));
        d.Tick(c.next - 1);
        EXPECT_TRUE(Publishes(c.type, c.closed));
        d.Tick(c.next);
        EXPECT_TRUE(Publishes(c.type, c.open));
        EXPECT_EQ(ReadPublishedPeriod(c.type, 1).countges, 2u + 3u + 3u);
        EXPECT_EQ(RecordTimes(type), twoPeriods);
        EXPECT_EQ(RecordTimes(type, 2), twoPeriods);
        EXPECT_EQ(ReadPublishedPeriod(c.type, 2).time, c.open);
        EXPECT_EQ(ReadPublishedPeriod(c.type, 2).countges, 1u);
        EXPECT_EQ(RecordTimes(type, 3), std::vector<std::int64_t>{c.open});
        EXPECT_EQ(ReadPublishedPeriod(c.type, 3).time, c.open);
    }
}

// The records of a stream's archive of a type, oldest first: each period start with its run count.
std::vector<std::pair<std::int64_t, std::uint32_t>> RecordCounts(int type, int stream = 1)
{
    std::vector<std::pair<std::int64_t, std::uint32_t>> records;
    auto* archive = GetArchive(type, stream);
    ScopedOpen open(*archive);
    ArchiveRecord r;
    for (std::uint32_t i = 0; i < archive->Count(); ++i)
        if (archive->Read(r, i) == i)
            records.emplace_back(r.time, r.countges);
    return records;
}

// The clock moves forward, back by less than an hour across the start of the open period, or back
// by an hour or more (up to days or months: a clock that ran ahead corrected), for each period
// type, StartOfDay 0 and 6 and across the changes of daylight time. Stream 1 runs before the move
// and once after it; stream 2 has one run only, stamped just before the move and stored just after
// it. Back by less than an hour, measured in UTC seconds, closes nothing and the runs go into the
// open period; any other move closes the open period at once (forward: once it has ended) and runs
// go into the period their stamps name. Each period is published once, when it has ended, as its
// archive record stands.
TEST(PeriodAveragesClockMoves, ClosePeriodsAndPlaceRunsByTheKindOfMove)
{
    using Records = std::vector<std::pair<std::int64_t, std::uint32_t>>;
    // A time in March 2024.
    const auto L = [](int day, int hour, int minute = 0, int second = 0) {
        return Local(2024, 3, day, hour, minute, second);
    };
    struct Case {
        const char* name;
        PeriodType type;
        // Clock readings (before, from, to, run, end) are UTC seconds, in UTC the wall time; a run
        // is stamped with the wall time of its clock reading.
        std::vector<std::int64_t> before; // runs of stream 1 before the move
        std::int64_t from;                // the clock when it is moved
        std::int64_t to;                  // the clock after the move
        std::int64_t run;                 // a run of stream 1 after the move (2 s or more)
        std::int64_t runPeriod;           // the period record that run goes into
        std::int64_t published;           // published from the move until runPeriod has ended
        std::int64_t end;                 // when runPeriod has ended and is published
        std::int64_t stream2AtEnd;        // what stream 2 publishes then (0: zeros)
        Records records;                  // the records of stream 1 then, with their run counts
        int startOfDay = 6;
        const char* zone = nullptr; // a built-in zone, else UTC
        // Every check runs 900 ms into its second; the clock is moved 50 ms after the check at
        // `from`, and the next check, a second later on the steady clock, reads `to`.
        bool lateInSecond = false;
    } cases[] = {
        {.name = "hour, forward",
         .type = PeriodType::Hour,
         .before = {L(5, 9, 20), L(5, 10, 20)},
         .from = L(5, 10, 30),
         .to = L(5, 13, 40),
         .run = L(5, 13, 45),
         .runPeriod = L(5, 13),
         .published = L(5, 10),
         .end = L(5, 14),
         .stream2AtEnd = 0,
         .records = {{L(5, 9), 1}, {L(5, 10), 1}, {L(5, 13), 1}}},
        {.name = "hour, a few seconds back at its start",
         .type = PeriodType::Hour,
         .before = {L(5, 9, 20), L(5, 10, 0, 3)},
         .from = L(5, 10, 0, 5),
         .to = L(5, 9, 59, 57),
         .run = L(5, 9, 59, 58),
         .runPeriod = L(5, 10),
         .published = L(5, 9),
         .end = L(5, 11),
         .stream2AtEnd = L(5, 10),
         .records = {{L(5, 9), 1}, {L(5, 10), 2}}},
        {.name = "hour, set back by ten days",
         .type = PeriodType::Hour,
         .before = {L(15, 6, 50), L(15, 7, 20)},
         .from = L(15, 7, 30),
         .to = L(5, 3),
         .run = L(5, 3, 10),
         .runPeriod = L(5, 3),
         .published = L(15, 7),
         .end = L(5, 4),
         .stream2AtEnd = 0,
         .records = {{L(15, 6), 1}, {L(15, 7), 1}, {L(5, 3), 1}}},
        {.name = "gas day, forward by days into the hours before StartOfDay",
         .type = PeriodType::GasDay,
         .before = {L(4, 20), L(5, 7, 30)},
         .from = L(5, 8),
         .to = L(8, 4),
         .run = L(8, 4, 10),
         .runPeriod = L(7, 6),
         .published = L(5, 6),
         .end = L(8, 6),
         .stream2AtEnd = 0,
         .records = {{L(4, 6), 1}, {L(5, 6), 1}, {L(7, 6), 1}}},
        {.name = "gas day, a few seconds back at its start",
         .type = PeriodType::GasDay,
         .before = {L(4, 20), L(5, 6, 0, 3)},
         .from = L(5, 6, 0, 5),
         .to = L(5, 5, 59, 57),
         .run = L(5, 5, 59, 58),
         .runPeriod = L(5, 6),
         .published = L(4, 6),
         .end = L(6, 6),
         .stream2AtEnd = L(5, 6),
         .records = {{L(4, 6), 1}, {L(5, 6), 2}}},
        {.name = "gas day, set back by ten days into the hours before StartOfDay",
         .type = PeriodType::GasDay,
         .before = {L(14, 20), L(15, 7, 20)},
         .from = L(15, 7, 30),
         .to = L(5, 3),
         .run = L(5, 3, 10),
         .runPeriod = L(4, 6),
         .published = L(15, 6),
         .end = L(5, 6),
         .stream2AtEnd = 0,
         .records = {{L(14, 6), 1}, {L(15, 6), 1}, {L(4, 6), 1}}},
        {.name = "gas month, forward by months into the hours before StartOfDay",
         .type = PeriodType::GasMonth,
         .before = {Local(2024, 2, 20, 12), L(5, 7, 30)},
         .from = L(5, 8),
         .to = Local(2024, 6, 1, 4),
         .run = Local(2024, 6, 1, 4, 10),
         .runPeriod = Local(2024, 5, 1, 6),
         .published = L(1, 6),
         .end = Local(2024, 6, 1, 6),
         .stream2AtEnd = 0,
         .records = {{Local(2024, 2, 1, 6), 1}, {L(1, 6), 1}, {Local(2024, 5, 1, 6), 1}}},
        {.name = "gas month, a few seconds back at its start",
         .type = PeriodType::GasMonth,
         .before = {L(20, 12), Local(2024, 4, 1, 6, 0, 3)},
         .from = Local(2024, 4, 1, 6, 0, 5),
         .to = Local(2024, 4, 1, 5, 59, 57),
         .run = Local(2024, 4, 1, 5, 59, 58),
         .runPeriod = Local(2024, 4, 1, 6),
         .published = L(1, 6),
         .end = Local(2024, 5, 1, 6),
         .stream2AtEnd = Local(2024, 4, 1, 6),
         .records = {{L(1, 6), 1}, {Local(2024, 4, 1, 6), 2}}},
        {.name = "gas month, set back by months into the hours before StartOfDay",
         .type = PeriodType::GasMonth,
         .before = {Local(2024, 2, 20, 12), L(15, 7, 20)},
         .from = L(15, 7, 30),
         .to = Local(2024, 2, 1, 3),
         .run = Local(2024, 2, 1, 3, 10),
         .runPeriod = Local(2024, 1, 1, 6),
         .published = L(1, 6),
         .end = Local(2024, 2, 1, 6),
         .stream2AtEnd = 0,
         .records = {{Local(2024, 2, 1, 6), 1}, {L(1, 6), 1}, {Local(2024, 1, 1, 6), 1}}},
        {.name = "hour, exactly an hour back just after its start",
         .type = PeriodType::Hour,
         .before = {L(5, 9, 20), L(5, 10, 0, 3)},
         .from = L(5, 10, 0, 5),
         .to = L(5, 9, 0, 5),
         .run = L(5, 9, 0, 10),
         .runPeriod = L(5, 9),
         .published = L(5, 10),
         .end = L(5, 10),
         .stream2AtEnd = 0,
         .records = {{L(5, 9), 1}, {L(5, 10), 1}, {L(5, 9), 1}}},
        {.name = "hour, exactly an hour back between checks late in their second",
         .type = PeriodType::Hour,
         .before = {L(5, 9, 20), L(5, 10, 0, 3)},
         .from = L(5, 10, 0, 5),
         .to = L(5, 9, 0, 6),
         .run = L(5, 9, 0, 10),
         .runPeriod = L(5, 9),
         .published = L(5, 10),
         .end = L(5, 10),
         .stream2AtEnd = 0,
         .records = {{L(5, 9), 1}, {L(5, 10), 1}, {L(5, 9), 1}},
         .lateInSecond = true},
        {.name = "gas day, exactly an hour back just after StartOfDay",
         .type = PeriodType::GasDay,
         .before = {L(4, 20), L(5, 6, 0, 3)},
         .from = L(5, 6, 0, 5),
         .to = L(5, 5, 0, 5),
         .run = L(5, 5, 0, 10),
         .runPeriod = L(4, 6),
         .published = L(5, 6),
         .end = L(5, 6),
         .stream2AtEnd = 0,
         .records = {{L(4, 6), 1}, {L(5, 6), 1}, {L(4, 6), 1}}},
        {.name = "gas day from midnight, 75 s back at 00:00:12",
         .type = PeriodType::GasDay,
         .before = {L(9, 20), L(10, 0, 0, 5)},
         .from = L(10, 0, 0, 12),
         .to = L(9, 23, 58, 57),
         .run = L(9, 23, 59, 30),
         .runPeriod = L(10, 0),
         .published = L(9, 0),
         .end = L(11, 0),
         .stream2AtEnd = L(10, 0),
         .records = {{L(9, 0), 1}, {L(10, 0), 2}},
         .startOfDay = 0},
        {.name = "gas day from midnight, one second less than an hour back at 00:00:12",
         .type = PeriodType::GasDay,
         .before = {L(9, 20), L(10, 0, 0, 5)},
         .from = L(10, 0, 0, 12),
         .to = L(9, 23, 0, 13),
         .run = L(9, 23, 30),
         .runPeriod = L(10, 0),
         .published = L(9, 0),
         .end = L(11, 0),
         .stream2AtEnd = L(10, 0),
         .records = {{L(9, 0), 1}, {L(10, 0), 2}},
         .startOfDay = 0},
        {.name = "gas day, a day back into the hours before StartOfDay",
         .type = PeriodType::GasDay,
         .before = {L(15, 20), L(16, 20)},
         .from = L(17, 5),
         .to = L(16, 5),
         .run = L(16, 5, 0, 10),
         .runPeriod = L(15, 6),
         .published = L(16, 6),
         .end = L(16, 6),
         .stream2AtEnd = 0,
         .records = {{L(15, 6), 1}, {L(16, 6), 1}, {L(15, 6), 1}}},
        {.name = "gas month from midnight, 75 s back at 1 May 00:00:12",
         .type = PeriodType::GasMonth,
         .before = {Local(2024, 4, 20, 12), Local(2024, 5, 1, 0, 0, 5)},
         .from = Local(2024, 5, 1, 0, 0, 12),
         .to = Local(2024, 4, 30, 23, 58, 57),
         .run = Local(2024, 4, 30, 23, 59, 30),
         .runPeriod = Local(2024, 5, 1, 0),
         .published = Local(2024, 4, 1, 0),
         .end = Local(2024, 6, 1, 0),
         .stream2AtEnd = Local(2024, 5, 1, 0),
         .records = {{Local(2024, 4, 1, 0), 1}, {Local(2024, 5, 1, 0), 2}},
         .startOfDay = 0},
        {.name = "gas month, a day back into the hours before StartOfDay",
         .type = PeriodType::GasMonth,
         .before = {L(20, 12), Local(2024, 4, 1, 20)},
         .from = Local(2024, 4, 2, 5),
         .to = Local(2024, 4, 1, 5),
         .run = Local(2024, 4, 1, 5, 0, 10),
         .runPeriod = L(1, 6),
         .published = Local(2024, 4, 1, 6),
         .end = Local(2024, 4, 1, 6),
         .stream2AtEnd = 0,
         .records = {{L(1, 6), 1}, {Local(2024, 4, 1, 6), 1}, {L(1, 6), 1}}},
        // 28.03.2027 01:00 UTC: 02:00 CET becomes 03:00 CEST. 60 s back at 03:00:25 CEST is 61
        // minutes back on the wall clock, to 01:59:25 CET.
        {.name = "hour, 60 s back at 03:00:25 just after daylight time began",
         .type = PeriodType::Hour,
         .before = {Local(2027, 3, 28, 0, 20), Local(2027, 3, 28, 1, 0, 5)},
         .from = Local(2027, 3, 28, 1, 0, 25),
         .to = Local(2027, 3, 28, 0, 59, 25),
         .run = Local(2027, 3, 28, 0, 59, 50),
         .runPeriod = Local(2027, 3, 28, 3),
         .published = Local(2027, 3, 28, 1),
         .end = Local(2027, 3, 28, 2),
         .stream2AtEnd = Local(2027, 3, 28, 3),
         .records = {{Local(2027, 3, 28, 1), 1}, {Local(2027, 3, 28, 3), 2}},
         .zone = "W. Europe Standard Time"},
        // 31.10.2027 01:00 UTC: 03:00 CEST becomes 02:00 CET. 90 minutes back at 03:00:25 CET is
        // 30 minutes back on the wall clock, to 02:30:25 CEST.
        {.name = "hour, 90 minutes back at 03:00:25 just after daylight time ended",
         .type = PeriodType::Hour,
         .before = {Local(2027, 10, 31, 1, 30), Local(2027, 10, 31, 2, 0, 5)},
         .from = Local(2027, 10, 31, 2, 0, 25),
         .to = Local(2027, 10, 31, 0, 30, 25),
         .run = Local(2027, 10, 31, 0, 30, 40),
         .runPeriod = Local(2027, 10, 31, 2),
         .published = Local(2027, 10, 31, 3),
         .end = Local(2027, 10, 31, 2),
         .stream2AtEnd = 0,
         .records = {{Local(2027, 10, 31, 2), 1},
                     {Local(2027, 10, 31, 3), 1},
                     {Local(2027, 10, 31, 2), 1}},
         .zone = "W. Europe Standard Time"},
        // The gas day from 02:00 begins with daylight time on 28.03.2027, at 01:00 UTC.
        {.name = "gas day from 02:00, 60 s back just after it began with daylight time",
         .type = PeriodType::GasDay,
         .before = {Local(2027, 3, 27, 12), Local(2027, 3, 28, 1, 0, 5)},
         .from = Local(2027, 3, 28, 1, 0, 25),
         .to = Local(2027, 3, 28, 0, 59, 25),
         .run = Local(2027, 3, 28, 0, 59, 50),
         .runPeriod = Local(2027, 3, 28, 2),
         .published = Local(2027, 3, 27, 2),
         .end = Local(2027, 3, 29, 0),
         .stream2AtEnd = Local(2027, 3, 28, 2),
         .records = {{Local(2027, 3, 27, 2), 1}, {Local(2027, 3, 28, 2), 2}},
         .startOfDay = 2,
         .zone = "W. Europe Standard Time"},
        // The gas day from 02:00 of 31.10.2027 begins at 00:00 UTC; at 01:00 UTC its first wall
        // hour repeats. 90 minutes back at 02:00:25 CET is 30 minutes back on the wall clock, to
        // 01:30:25 CEST.
        {.name = "gas day from 02:00, 90 minutes back in the hour that repeats",
         .type = PeriodType::GasDay,
         .before = {Local(2027, 10, 30, 12), Local(2027, 10, 31, 0, 0, 5)},
         .from = Local(2027, 10, 31, 1, 0, 25),
         .to = Local(2027, 10, 30, 23, 30, 25),
         .run = Local(2027, 10, 30, 23, 30, 40),
         .runPeriod = Local(2027, 10, 30, 2),
         .published = Local(2027, 10, 31, 2),
         .end = Local(2027, 10, 31, 0),
         .stream2AtEnd = 0,
         .records = {{Local(2027, 10, 30, 2), 1},
                     {Local(2027, 10, 31, 2), 1},
                     {Local(2027, 10, 30, 2), 1}},
         .startOfDay = 2,
         .zone = "W. Europe Standard Time"},
    };
    ScopedEnv tempFolder("TMPDIR", FastTempFolder().c_str());
    // A row stops at its first failed assertion; the other rows still run.
    const auto walk = [](const Case& c) {
        const int type = static_cast<int>(c.type);
        Device d(0);
        SetU16(Var::StartOfDay, static_cast<std::uint16_t>(c.startOfDay));
        std::optional<ScopedTimeZone> zone;
        if (c.zone != nullptr)
            zone.emplace(ScopedTimeZone::BuiltIn(c.zone));
        float ho = 40.0f;
        if (c.lateInSecond)
            d.ReadLateInTheSecond(900);
        for (std::int64_t t : c.before) {
            d.Tick(t);
            ASSERT_TRUE(d.StoreAt(t, 1, LocalSecondsFromUtc(t), ho += 0.5f));
        }
        d.Tick(c.from);
        if (c.lateInSecond) {
            d.Pass(50);
            d.Shift((c.to - 1 - c.from) * 1000);
            d.Pass(950);
        }
        // Every second from the move until just after stream 1's run; stream 2's run is stored
        // two seconds after the move. The first second that shows something else is reported.
        testing::AssertionResult steady = testing::AssertionSuccess();
        for (std::int64_t t = c.to; t <= c.run + 5; ++t) {
            d.Tick(t);
            if (t == c.to + 2) {
                ASSERT_TRUE(d.StoreAt(t, 2, LocalSecondsFromUtc(c.from) - 2, ho));
            }
            if (t == c.run) {
                ASSERT_TRUE(d.StoreAt(t, 1, LocalSecondsFromUtc(t), ho += 0.5f));
            }
            if (steady) {
                steady = Publishes(c.type, c.published)
                         << " at " << FormatDateTime(LocalSecondsFromUtc(t), 0, true);
            }
        }
        EXPECT_TRUE(steady);
        EXPECT_EQ(d.Newest(type, 1).time, c.runPeriod)
            << FormatDateTime(d.Newest(type, 1).time, 0, true);
        d.Tick(c.end - 1);
        EXPECT_TRUE(Publishes(c.type, c.published));
        d.Tick(c.end);
        EXPECT_TRUE(Publishes(c.type, c.runPeriod));
        const std::int64_t stream2 = ReadPublishedPeriod(c.type, 2).time;
        EXPECT_EQ(stream2, c.stream2AtEnd)
            << "stream 2 publishes " << FormatDateTime(stream2, 0, true);
        EXPECT_EQ(RecordCounts(type), c.records);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        walk(c);
    }
}

// Exactly an hour back while running closes the open hour, and a millisecond less holds it,
// wherever in their millisecond the wall and the steady reading stand at each check, and when the
// two readings of a check lie up to 20 µs apart. Each case is a day of its own on one device:
// a run at 10:19:50, a check at 10:20:00 and the next one a second and a fraction later, the clock
// set back in between.
TEST(PeriodAveragesClockMoves, AnHourBackIsMeasuredToTheMillisecond)
{
    constexpr std::int64_t US = 1'000'000;
    const std::int64_t fractions[] = {0, 1, 499, 500, 999}; // µs into a millisecond
    const std::pair<std::int64_t, std::int64_t> spreads[] = {{0, 0}, {20, -20}, {-20, 20}};
    ScopedEnv tempFolder("TMPDIR", FastTempFolder().c_str());
    Device d(0);
    SpreadClock& clock = d.Clock();
    std::int64_t day = 0;
    int held = 0;
    int closedEarly = 0;
    for (const std::int64_t wall : fractions) {
        for (const std::int64_t steady : fractions) {
            for (const std::int64_t passed : fractions) {
                for (const auto& [spreadBefore, spreadAfter] : spreads) {
                    for (const bool hour : {true, false}) {
                        const std::int64_t start = Local(2024, 3, 1, 10) + day++ * 86400;
                        ASSERT_TRUE(d.Store(1, start + 19 * 60 + 50, 40.0f));
                        const std::int64_t steadyNow = clock.FakeClock::ReadTogether().steadyMicros;
                        clock.AdvanceMicros(((steady - steadyNow) % 1000 + 1000) % 1000);
                        clock.SetMicros((start + 20 * 60) * US + wall);
                        clock.spreadUs = spreadBefore;
                        CheckPeriodChanges();
                        SetF32(Var::HV_Ho_S1, -1.0f);
                        clock.AdvanceMicros(US + passed);
                        ASSERT_TRUE(clock.Shift(hour ? -3'600'000 : -3'599'999));
                        clock.spreadUs = spreadAfter;
                        CheckPeriodChanges();
                        clock.spreadUs = 0;
                        const ArchiveRecord published = ReadPublishedPeriod(PeriodType::Hour, 1);
                        const bool closed = published.Ho != -1.0f && published.time == start;
                        held += hour && !closed;
                        closedEarly += !hour && closed;
                        if (closed != hour && held + closedEarly <= 5)
                            ADD_FAILURE()
                                << (hour ? "3600.000" : "3599.999") << " s back "
                                << (closed ? "closed" : "held") << "; wall at " << wall
                                << " µs, steady at " << steady << " µs into the ms, " << passed
                                << " µs more than a second between checks, "
                                << "spread " << spreadBefore << "/" << spreadAfter << " µs";
                    }
                }
            }
        }
    }
    EXPECT_EQ(held + closedEarly, 0) << "of " << day << " cases: an hour held " << held
                                     << " times, a millisecond less closed " << closedEarly;
}

// The program is stopped (a kill: nothing is done at the stop) and started again, the clock moved
// while it was running or while it was stopped. Streams 1 and 2 run every five minutes from 09:00
// on 16.02.2027, StartOfDay 6; stream 2 stops running after a move made while the program runs. A
// move made while the program was stopped counts as made at its start, measured from the last
// second the program saw: the start publishes nothing of the watched type unless a period ended,
// and the next publication is the whole record of the period then ended.
TEST(PeriodAveragesRestart, GoesOnWithTheOpenPeriodAndTakesAMoveWhileStoppedAsMadeAtTheStart)
{
    using Records = std::vector<std::pair<std::int64_t, std::uint32_t>>;
    const auto F = [](int day, int hour, int minute = 0, int second = 0) {
        return Local(2027, 2, day, hour, minute, second);
    };
    struct Published {
        std::int64_t time;
        std::uint16_t runs;
    };
    struct Case {
        const char* name;
        std::int64_t runningMove;         // moves the clock at 10:50 on 16.02 (0: none)
        std::int64_t stop;                // the last second before the kill
        std::int64_t stoppedMove;         // moves the clock while it is stopped
        int startOfDay;                   // set while it is stopped
        PeriodType type;                  // the period type watched
        std::optional<Published> atStart; // what the start publishes for stream 1
        std::int64_t nextEnd;             // the next end of a period of the type after the start
        Published next;                   // what stream 1 publishes then
        Records records;                  // the records of stream 1 of the type then
        bool clean = false;               // a clean stop instead of a kill
        std::int64_t keepFailsFrom = 0;   // the registry file cannot be replaced from then on
        int startMillis = 0;           // every reading from the start on this far into its second
        std::int64_t pSaveFailsAt = 0; // the P block's save fails at that second's check
        // From then on until the kill no store can be recorded in flight: its run waits in memory.
        std::int64_t journalBlockedFrom = 0;
        // The files whose names start with unreadableFile cannot be read from that second's check
        // (after a move while running, on the clock as it stands then) until the kill.
        std::int64_t unreadableFrom = 0;
        const char* unreadableFile = "all_all.dat";
        bool unreadableAtStart = false; // those files cannot be read while the program starts
        // registry.json cannot be read while the program starts, which then writes into the
        // registry in memory before its first check (the zones' keys seeded).
        bool registryUnreadableAtStart = false;
    } cases[] = {
        {"stopped just after 10:00 was published, set back 5 minutes while stopped",
         0,
         F(16, 11, 0, 2),
         -300,
         6,
         PeriodType::Hour,
         std::nullopt,
         F(16, 12),
         {F(16, 11), 13},
         {{F(16, 9), 12}, {F(16, 10), 12}, {F(16, 11), 13}}},
        {"stopped just after 10:00 was published, set back 2 hours while stopped",
         0,
         F(16, 11, 0, 2),
         -7200,
         6,
         PeriodType::Hour,
         Published{0, 0},
         F(16, 10),
         {F(16, 9), 12},
         {{F(16, 9), 12}, {F(16, 10), 12}, {F(16, 9), 12}}},
        {"set back a day while running, stopped after one run of stream 1",
         -86400,
         F(15, 10, 50, 40),
         0,
         6,
         PeriodType::Hour,
         std::nullopt,
         F(15, 11),
         {F(15, 10), 2},
         {{F(16, 9), 12}, {F(16, 10), 10}, {F(15, 10), 2}}},
        {"the same, watching the gas day",
         -86400,
         F(15, 10, 50, 40),
         0,
         6,
         PeriodType::GasDay,
         std::nullopt,
         F(16, 6),
         {F(15, 6), 230},
         {{F(16, 6), 22}, {F(15, 6), 230}}},
        {"set forward 2 hours while stopped",
         0,
         F(16, 10, 20, 2),
         7200,
         6,
         PeriodType::Hour,
         Published{F(16, 10), 4},
         F(16, 13),
         {F(16, 12), 8},
         {{F(16, 9), 12}, {F(16, 10), 4}, {F(16, 12), 8}}},
        // Measured from the last run stored (stream 2's at 11:47:30): 62.5 minutes back.
        {"killed 50 minutes after the 11:00 close, set back 65 minutes while stopped",
         0,
         F(16, 11, 50, 2),
         -3900,
         6,
         PeriodType::Hour,
         Published{F(16, 11), 10},
         F(16, 11),
         {F(16, 10), 3},
         {{F(16, 9), 12}, {F(16, 10), 12}, {F(16, 11), 10}, {F(16, 10), 3}}},
        // The same where the start could not read the archive of all streams, which holds the
        // run it measures from: it reads it again before it decides, and decides as a plain start.
        {"the same, all_all.dat unreadable at the start",
         0,
         F(16, 11, 50, 2),
         -3900,
         6,
         PeriodType::Hour,
         Published{F(16, 11), 10},
         F(16, 11),
         {F(16, 10), 3},
         {{F(16, 9), 12}, {F(16, 10), 12}, {F(16, 11), 10}, {F(16, 10), 3}},
         false,
         0,
         0,
         0,
         0,
         0,
         "all_all.dat",
         true},
        // Measured from the clean stop: 62 minutes back (59.5 from the last run stored).
        {"stopped cleanly 50 minutes after the 11:00 close, set back 62 minutes while stopped",
         0,
         F(16, 11, 50, 2),
         -3720,
         6,
         PeriodType::Hour,
         Published{F(16, 11), 10},
         F(16, 11),
         {F(16, 10), 2},
         {{F(16, 9), 12}, {F(16, 10), 12}, {F(16, 11), 10}, {F(16, 10), 2}},
         true},
        // The same where the start could not read the registry, which holds the second kept at the
        // stop, and wrote into it before its first check.
        {"the same, registry.json unreadable at the start",
         0,
         F(16, 11, 50, 2),
         -3720,
         6,
         PeriodType::Hour,
         Published{F(16, 11), 10},
         F(16, 11),
         {F(16, 10), 2},
         {{F(16, 9), 12}, {F(16, 10), 12}, {F(16, 11), 10}, {F(16, 10), 2}},
         true,
         0,
         0,
         0,
         0,
         0,
         "",
         false,
         true},
        // The kept marks still name 10:00 as open; the archives hold 11:00, the newer.
        {"the 11:00 close could not be kept, killed at 11:30",
         0,
         F(16, 11, 30, 2),
         0,
         6,
         PeriodType::Hour,
         std::nullopt,
         F(16, 12),
         {F(16, 11), 12},
         {{F(16, 9), 12}, {F(16, 10), 12}, {F(16, 11), 12}},
         false,
         F(16, 10, 59, 30)},
        // The P block saved at the 11:00 close shows 10:00 published: 11:00 is open.
        {"the 11:00 close could not be kept, killed just after it, set back 10 minutes while "
         "stopped",
         0,
         F(16, 11, 0, 2),
         -600,
         6,
         PeriodType::Hour,
         std::nullopt,
         F(16, 12),
         {F(16, 11), 14},
         {{F(16, 9), 12}, {F(16, 10), 12}, {F(16, 11), 14}},
         false,
         F(16, 10, 59, 30)},
        // The same where the 10:00 close's P block save failed (kept as not saved): the P block
        // saved at 11:00 shows neither the kept close nor what it showed before it.
        {"the 10:00 close's save failed, the 11:00 close could not be kept, killed just after it, "
         "set back 10 minutes while stopped",
         0,
         F(16, 11, 0, 2),
         -600,
         6,
         PeriodType::Hour,
         std::nullopt,
         F(16, 12),
         {F(16, 11), 14},
         {{F(16, 9), 12}, {F(16, 10), 12}, {F(16, 11), 14}},
         false,
         F(16, 10, 59, 30),
         0,
         F(16, 10)},
        // The close at the set-back kept 08:50:00 after the last run, stamped 10:47:30: the move
        // while stopped is 55 minutes from what the program saw last, not from that run's stamp.
        {"set back 2 hours while running at 10:50, killed before a run, set back 55 minutes while "
         "stopped",
         -7200,
         F(16, 8, 50, 2),
         -3300,
         6,
         PeriodType::Hour,
         std::nullopt,
         F(16, 9),
         {F(16, 8), 13},
         {{F(16, 9), 12}, {F(16, 10), 10}, {F(16, 8), 13}}},
        // Stream 2's run at 10:47:30 waits in memory and is lost by the kill: the card holds
        // none after the one kept with 08:50:00, whatever run it holds newest.
        {"the same, stream 2's last run before the set-back not recorded",
         -7200,
         F(16, 8, 50, 2),
         -3300,
         6,
         PeriodType::Hour,
         std::nullopt,
         F(16, 9),
         {F(16, 8), 13},
         {{F(16, 9), 12}, {F(16, 10), 10}, {F(16, 8), 13}},
         false,
         0,
         0,
         0,
         F(16, 10, 46)},
        // The close at the set-back keeps its second with the run taken last, though it cannot
        // read the newest in the archive of all streams.
        {"the same, all_all.dat unreadable at the close of the set-back",
         -7200,
         F(16, 8, 50, 2),
         -3300,
         6,
         PeriodType::Hour,
         std::nullopt,
         F(16, 9),
         {F(16, 8), 13},
         {{F(16, 9), 12}, {F(16, 10), 10}, {F(16, 8), 13}},
         false,
         0,
         0,
         0,
         0,
         F(16, 8, 50)},
        // Likewise where no keep from the set-back on can read the hour archives: the newest
        // period stored is kept as known, so the start takes no run for one of a later period;
        // the 10:00 record that the close could not tell is published at the start.
        {"the same, the hour archives unreadable from the close of the set-back on",
         -7200,
         F(16, 8, 50, 2),
         -3300,
         6,
         PeriodType::Hour,
         Published{F(16, 10), 10},
         F(16, 9),
         {F(16, 8), 13},
         {{F(16, 9), 12}, {F(16, 10), 10}, {F(16, 8), 13}},
         false,
         0,
         0,
         0,
         0,
         F(16, 8, 50),
         "hou_"},
        // No close before the kill: the open hour is known from the marks the first start kept,
        // not from archives that the start cannot read.
        {"killed at 09:50 before any close, set back 2 hours while stopped, the hour archives "
         "unreadable at the start",
         0,
         F(16, 9, 50, 2),
         -7200,
         6,
         PeriodType::Hour,
         Published{F(16, 9), 10},
         F(16, 8),
         {F(16, 7), 2},
         {{F(16, 9), 10}, {F(16, 7), 2}},
         false,
         0,
         0,
         0,
         0,
         0,
         "hou_",
         true},
        {"no close could ever be kept, killed just after the 11:00 close, set back 10 minutes "
         "while "
         "stopped",
         0,
         F(16, 11, 0, 2),
         -600,
         6,
         PeriodType::Hour,
         std::nullopt,
         F(16, 12),
         {F(16, 11), 14},
         {{F(16, 9), 12}, {F(16, 10), 12}, {F(16, 11), 14}},
         false,
         F(16, 9)},
        // A second seen before a stop is compared with the start's second, not with its fraction.
        {"stopped cleanly at 11:20:02, set back exactly an hour, started 600 ms into its second",
         0,
         F(16, 11, 20, 2),
         -3600,
         6,
         PeriodType::Hour,
         Published{F(16, 11), 4},
         F(16, 11),
         {F(16, 10), 8},
         {{F(16, 9), 12}, {F(16, 10), 12}, {F(16, 11), 4}, {F(16, 10), 8}},
         true,
         0,
         600},
        {"stopped cleanly at 11:20:02, set back 3599 s, started 600 ms into its second",
         0,
         F(16, 11, 20, 2),
         -3599,
         6,
         PeriodType::Hour,
         std::nullopt,
         F(16, 12),
         {F(16, 11), 24},
         {{F(16, 9), 12}, {F(16, 10), 12}, {F(16, 11), 24}},
         true,
         0,
         600},
        // The open gas day ends at the first start of a gas day by the new StartOfDay after its
        // own start; so too the gas month, which ends at the start.
        {"StartOfDay moved from 6 to 12 while stopped",
         0,
         F(16, 11, 0, 2),
         0,
         12,
         PeriodType::GasDay,
         std::nullopt,
         F(16, 12),
         {F(16, 6), 36},
         {{F(16, 6), 36}}},
    };
    ScopedEnv tempFolder("TMPDIR", FastTempFolder().c_str());
    // Marks what is published so that a publication shows, even of the same values.
    const auto markPublished = [](PeriodType t) {
        const VarF32Id ho[3][2] = {{Var::HV_Ho_S1, Var::HV_Ho_S2},
                                   {Var::DV_Ho_S1, Var::DV_Ho_S2},
                                   {Var::MV_Ho_S1, Var::MV_Ho_S2}};
        for (VarF32Id v : ho[static_cast<int>(t) - 1])
            SetF32(v, -1.0f);
    };
    const auto republished = [](PeriodType t) {
        return ReadPublishedPeriod(t, 1).Ho != -1.0f || ReadPublishedPeriod(t, 2).Ho != -1.0f;
    };
    const auto walk = [&](const Case& c) {
        Device d(0);
        const std::filesystem::path aside = d.RegistryFile().string() + ".aside";
        float ho = 40.0f;
        bool moved = false;
        bool blocked = false; // the journal's place taken by a folder
        const std::filesystem::path journal =
            GetArchive(ARCHIVE_ALL, STREAM_ALL)->GetPath().parent_path() / "inflight.dat";
        const auto runsAt = [&](std::int64_t t) {
            if (t == c.journalBlockedFrom) {
                blocked = true;
                std::filesystem::create_directories(journal / "x");
            }
            if (t % 300 == 30) {
                ASSERT_EQ(d.Store(1, t, ho += 0.25f), !blocked);
            }
            if (t % 300 == 150 && !moved) {
                ASSERT_EQ(d.Store(2, t, ho), !blocked);
            }
        };
        // c.stop reads on the clock as it stands after a move made while running.
        for (std::int64_t t = F(16, 9); (c.runningMove != 0 && !moved) || t <= c.stop; ++t) {
            if (c.runningMove != 0 && !moved && t == F(16, 10, 50)) {
                t += c.runningMove;
                moved = true;
            }
            if (c.keepFailsFrom != 0 && t == c.keepFailsFrom) {
                // The file's place is taken by a folder: it keeps what it held, if anything.
                if (std::filesystem::exists(d.RegistryFile()))
                    std::filesystem::rename(d.RegistryFile(), aside);
                std::filesystem::create_directory(d.RegistryFile());
            }
            const std::filesystem::path pFile = Device::PBlockFile();
            const std::filesystem::path pAside = pFile.string() + ".aside";
            // The file's place taken by a folder for that check: the P block keeps what it held.
            if (t == c.pSaveFailsAt) {
                if (std::filesystem::exists(pFile))
                    std::filesystem::rename(pFile, pAside);
                std::filesystem::create_directories(pFile);
            }
            if (moved && t == c.unreadableFrom)
                SetRecordFileReadFault([&](const std::filesystem::path& path) {
                    return !path.filename().string().starts_with(c.unreadableFile);
                });
            d.Tick(t);
            if (t == c.pSaveFailsAt) {
                std::filesystem::remove(pFile);
                if (std::filesystem::exists(pAside))
                    std::filesystem::rename(pAside, pFile);
            }
            runsAt(t);
        }
        if (c.clean)
            StopPeriodAverages();
        if (c.keepFailsFrom != 0) {
            std::filesystem::remove(d.RegistryFile());
            if (std::filesystem::exists(aside))
                std::filesystem::rename(aside, d.RegistryFile());
        }
        SetRecordFileReadFault(nullptr);
        if (blocked)
            std::filesystem::remove_all(journal);
        blocked = false;
        markPublished(c.type);
        SetU16(Var::StartOfDay, static_cast<std::uint16_t>(c.startOfDay));
        d.ReadLateInTheSecond(c.startMillis);
        if (c.unreadableAtStart)
            SetRecordFileReadFault([&](const std::filesystem::path& path) {
                return !path.filename().string().starts_with(c.unreadableFile);
            });
        if (c.registryUnreadableAtStart) {
            CardFault unreadable(d.RegistryFile(), CardFault::NOT_A_FILE);
            d.Restart();
        } else {
            d.Restart();
        }
        SetRecordFileReadFault(nullptr);
        if (c.registryUnreadableAtStart) {
            ASSERT_GT(SeedTimeZoneRegistry(), 0);
        }
        moved = false;
        const std::int64_t start = c.stop + c.stoppedMove;
        for (std::int64_t t = start; t < c.nextEnd; ++t) {
            d.Tick(t);
            runsAt(t);
            if (t == start && c.atStart) {
                const ArchiveRecord published = ReadPublishedPeriod(c.type, 1);
                EXPECT_EQ(published.time, c.atStart->time);
                EXPECT_EQ(published.countges, c.atStart->runs);
                markPublished(c.type);
            }
            ASSERT_FALSE(republished(c.type)) << "at " << FormatDateTime(t, 0, true);
        }
        d.Tick(c.nextEnd);
        EXPECT_TRUE(Publishes(c.type, c.next.time));
        EXPECT_EQ(ReadPublishedPeriod(c.type, 1).countges, c.next.runs);
        EXPECT_EQ(RecordCounts(static_cast<int>(c.type)), c.records);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        walk(c);
    }
}

// Every read of one record file fails, as an I/O error does, for the life of the object or until
// Undo.
class ReadFailure {
public:
    explicit ReadFailure(const std::filesystem::path& path)
    {
        SetRecordFileReadFault([path](const std::filesystem::path& read) { return read != path; });
    }
    ~ReadFailure() { Undo(); }
    ReadFailure(const ReadFailure&) = delete;
    ReadFailure& operator=(const ReadFailure&) = delete;
    void Undo() { SetRecordFileReadFault(nullptr); }
};

// An hour ends while stream 1's hour archive cannot be read, with two runs of the hour and one of
// the next waiting for it: the hour's variables of stream 1 keep what they showed (the hour
// before), never zeros, and show the hour's whole record once the archive can be read again, while
// the program runs or after a kill; the other streams, without runs, publish zeros at the close.
// Likewise for an hour that ended while the program was stopped, the archive unreadable at the
// start. An archive that can be read but not written (the card read-only) holds back nothing: the
// hour's record, still in flight, is published at its close.
TEST(PeriodAveragesUnreadable, AClosedPeriodIsPublishedAsTheStoreHoldsItOnceItsArchiveIsRead)
{
    const auto F = [](int hour, int minute = 0, int second = 0) {
        return Local(2027, 2, 16, hour, minute, second);
    };
    struct Case {
        const char* name;
        bool stopped; // the hour ends while the program is stopped (a clean stop at 08:30)
        bool killed;  // killed while the archive could not be read, started once it can
        bool backAtTheClose = false; // not opened at the start only, read again by the close
        bool cleared = false;  // the archives cleared after the hour's runs, none stored since
        bool readOnly = false; // the archive can be read, not written
    } cases[] = {
        {"the hour ends while running, the archive read-only until after the close", false, false,
         false, false, true},
        {"the hour ends while running, the archive back while running", false, false},
        {"the hour ends while running, killed, started with the archive back", false, true},
        {"the hour ends while stopped, started with the archive unreadable, back while running",
         true, false},
        {"the hour ends while stopped, the archive not opened at the start, back by the close",
         true, false, true},
        {"the hour's runs cleared, the hour ends while running: zeros once the archive is read",
         false, false, false, true},
    };
    ScopedEnv tempFolder("TMPDIR", FastTempFolder().c_str());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Device d(0);
        const std::filesystem::path hour = GetArchive(ARCHIVE_HOUR, 1)->GetPath();
        ASSERT_TRUE(d.Store(1, F(7, 40), 40.0f));
        d.Tick(F(8));
        ASSERT_TRUE(Publishes(PeriodType::Hour, F(7)));
        ASSERT_TRUE(d.Store(1, F(8, 5), 41.0f));
        ASSERT_TRUE(d.Store(1, F(8, 20), 42.0f));
        std::optional<CardFault> fault;
        std::optional<ReadFailure> unreadable;
        const std::filesystem::path aside = hour.string() + ".aside";
        if (c.stopped) {
            d.Tick(F(8, 30));
            StopPeriodAverages();
            if (c.backAtTheClose)
                fault.emplace(hour, CardFault::NOT_A_FILE);
            else
                unreadable.emplace(hour);
            d.Restart();
            if (c.backAtTheClose)
                fault->Undo();
            d.Tick(F(9, 10));
        } else if (c.cleared) {
            ASSERT_TRUE(ClearAnalysisArchives());
            // Gone from its place, it cannot be opened: its emptiness is not known.
            std::filesystem::rename(hour, aside);
            d.Tick(F(9));
        } else {
            if (c.readOnly)
                fault.emplace(hour, CardFault::READ_ONLY);
            else
                unreadable.emplace(hour);
            EXPECT_FALSE(d.Store(1, F(8, 35), 43.0f));
            EXPECT_FALSE(d.Store(1, F(8, 50), 44.0f));
            d.Tick(F(9));
            EXPECT_FALSE(d.Store(1, F(9, 0, 30), 45.0f));
        }
        const bool told = c.backAtTheClose || c.readOnly;
        EXPECT_EQ(GetTime(Var::HV_Time_S1), told ? F(8) : F(7)) << "at the close";
        EXPECT_EQ(GetU16(Var::HV_countges_S1), c.backAtTheClose ? 2 : c.readOnly ? 4 : 1);
        EXPECT_EQ(GetTime(Var::HV_Time_S2), 0);
        if (fault)
            fault->Undo();
        if (unreadable)
            unreadable->Undo();
        if (c.cleared)
            std::filesystem::rename(aside, hour);
        if (c.killed)
            d.Restart();
        d.Tick(F(9, 15));
        if (c.cleared) {
            EXPECT_EQ(GetTime(Var::HV_Time_S1), 0);
            EXPECT_EQ(GetU16(Var::HV_countges_S1), 0);
            continue;
        }
        EXPECT_EQ(GetTime(Var::HV_Time_S1), F(8));
        EXPECT_EQ(GetU16(Var::HV_countges_S1), c.stopped ? 2 : 4);
        // Stored on the card as published, and published once.
        ASSERT_TRUE(d.Store(1, F(9, 20), 46.0f));
        EXPECT_TRUE(Publishes(PeriodType::Hour, F(8)));
        SetF32(Var::HV_Ho_S1, -1.0f);
        d.Tick(F(9, 59, 59));
        EXPECT_EQ(GetF32(Var::HV_Ho_S1), -1.0f);
        EXPECT_EQ(RecordCounts(ARCHIVE_HOUR),
                  (std::vector<std::pair<std::int64_t, std::uint32_t>>{
                      {F(7), 1}, {F(8), c.stopped ? 2u : 4u}, {F(9), c.stopped ? 1u : 2u}}));
        d.Tick(F(10));
        EXPECT_TRUE(Publishes(PeriodType::Hour, F(9)));
    }
}

// The clock set back 2 h while running closes the 10:00 hour and opens 08:00; killed, set back 55
// min while stopped (08:00 goes on), and the 08:00 hour ends while stream 1's hour archive cannot
// be read, so its record is owed and the P block still shows 10:00, a later hour than the kept
// open one. Started again with the archive back: the P block shows what it showed before the kept
// close, so no later close happened, and the start publishes the owed 08:00 record.
TEST(PeriodAveragesUnreadable, AnHourOwedAfterTheClockWasSetBackIsPublishedByTheNextStart)
{
    const auto F = [](int hour, int minute = 0, int second = 0) {
        return Local(2027, 2, 16, hour, minute, second);
    };
    ScopedEnv tempFolder("TMPDIR", FastTempFolder().c_str());
    Device d(0);
    const std::filesystem::path hour = GetArchive(ARCHIVE_HOUR, 1)->GetPath();
    ASSERT_TRUE(d.Store(1, F(10, 20), 40.0f));
    ASSERT_TRUE(d.Store(1, F(10, 47), 41.0f));
    d.Tick(F(10, 49, 30));
    d.Tick(F(8, 49, 32));
    ASSERT_EQ(GetTime(Var::HV_Time_S1), F(10));
    ASSERT_EQ(GetU16(Var::HV_countges_S1), 2);
    d.RestartFromCard();
    d.Tick(F(7, 54, 32));
    ReadFailure fault(hour);
    EXPECT_FALSE(d.Store(1, F(7, 54, 32), 42.0f));
    d.Tick(F(9, 4, 32));
    ASSERT_EQ(GetTime(Var::HV_Time_S1), F(10)) << "while the record cannot be told";
    fault.Undo();
    d.RestartFromCard();
    d.Tick(F(9, 4, 33));
    EXPECT_EQ(GetTime(Var::HV_Time_S1), F(8));
    EXPECT_EQ(GetU16(Var::HV_countges_S1), 1);
    EXPECT_EQ(GetF32(Var::HV_Ho_S1), 42.0f);
}

// The 10:00 hour's only run waits in flight (no archive of stream 1 takes writes) when the clock,
// set back 2 h while running, closes 10:00 and opens 08:00: the hour archive holds 09:00 as its
// newest period then, but the run lands in 10:00 at the next start. Killed, set back 55 min while
// stopped: the start takes 10:00 for what was stored before the kept close, not for a run of a new
// period after it, so 08:00 goes on and takes the next run, and 10:00 is published once.
TEST(PeriodAveragesRestart, ARunInFlightAtAKeepIsNoRunOfANewPeriodAfterIt)
{
    const auto F = [](int hour, int minute = 0, int second = 0) {
        return Local(2027, 2, 16, hour, minute, second);
    };
    ScopedEnv tempFolder("TMPDIR", FastTempFolder().c_str());
    Device d(0);
    ASSERT_TRUE(d.Store(1, F(9, 40), 40.0f));
    d.Tick(F(10));
    const std::filesystem::path all = GetArchive(ARCHIVE_ALL, STREAM_ALL)->GetPath();
    SetRecordFileStepFault([&](const std::filesystem::path& path, bool) {
        return path.filename().string().find("_s1") == std::string::npos && path != all;
    });
    EXPECT_FALSE(d.Store(1, F(10, 20), 41.0f));
    d.Tick(F(10, 49, 30));
    d.Tick(F(8, 49, 32));
    ASSERT_EQ(GetTime(Var::HV_Time_S1), F(10));
    ASSERT_EQ(GetU16(Var::HV_countges_S1), 1);
    SetRecordFileStepFault(nullptr);
    d.RestartFromCard();
    SetF32(Var::HV_Ho_S1, -1.0f);
    d.Tick(F(7, 54, 32));
    EXPECT_EQ(GetF32(Var::HV_Ho_S1), -1.0f) << "published at the start";
    ASSERT_TRUE(d.Store(1, F(7, 54, 32), 42.0f));
    d.Tick(F(9, 0, 1));
    EXPECT_EQ(GetTime(Var::HV_Time_S1), F(8));
    EXPECT_EQ(GetU16(Var::HV_countges_S1), 1);
    EXPECT_EQ(RecordCounts(ARCHIVE_HOUR), (std::vector<std::pair<std::int64_t, std::uint32_t>>{
                                              {F(9), 1}, {F(10), 1}, {F(8), 1}}));
}

// A run stored while all_all.dat fails stays in flight, the newest thing the program saw before
// a kill: the clock set back while stopped by an hour from its stamp, but by less from the run
// before it and from the 11:00 close, closes the open hour at the start. So too where the start
// could not read the journal that holds the run: it reads it again before it decides.
TEST(PeriodAveragesRestart, TheStampOfARunStillInFlightIsTheLastThingSeen)
{
    const auto F = [](int hour, int minute = 0, int second = 0) {
        return Local(2027, 2, 16, hour, minute, second);
    };
    struct Case {
        const char* name;
        bool journalUnreadableAtStart;
    } cases[] = {
        {"the journal read at the start", false},
        {"inflight.dat unreadable at the start", true},
    };
    ScopedEnv tempFolder("TMPDIR", FastTempFolder().c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device d(0);
        ASSERT_TRUE(d.Store(1, F(10, 50), 40.0f));
        d.Tick(F(11));
        ASSERT_TRUE(d.Store(1, F(11, 30), 41.0f));
        const std::filesystem::path all = GetArchive(ARCHIVE_ALL, STREAM_ALL)->GetPath();
        SetRecordFileStepFault(
            [&](const std::filesystem::path& path, bool) { return path != all; });
        EXPECT_FALSE(d.Store(2, F(11, 47, 30), 42.0f));
        d.Tick(F(11, 50, 2));
        if (c.journalUnreadableAtStart)
            SetRecordFileReadFault([](const std::filesystem::path& path) {
                return path.filename() != "inflight.dat";
            });
        d.Restart();
        SetRecordFileReadFault(nullptr);
        // 60 min 28 s from the run in flight, 43 min from the last run landed.
        d.Tick(F(10, 47, 2));
        SetRecordFileStepFault(nullptr);
        EXPECT_TRUE(Publishes(PeriodType::Hour, F(11)));
        EXPECT_EQ(GetU16(Var::HV_countges_S1), 1);
    }
}

// The same kill and start (with stream 2's run in flight, or stored), where what tells the start
// the last thing seen stays unreadable through its first checks: its decisions wait, and nothing is
// published. Once the source reads, the start decides as a plain one (11:00 closes and is
// published), and the next run opens 10:00, published at 11:00 with that run alone.
TEST(PeriodAveragesRestart, AStartsDecisionsWaitForWhatItCouldNotRead)
{
    const auto F = [](int hour, int minute = 0, int second = 0) {
        return Local(2027, 2, 16, hour, minute, second);
    };
    struct Case {
        const char* name;
        const char* unreadable; // the file that cannot be read
        bool inFlight;          // stream 2's run at 11:47:30 stays in flight (all_all.dat fails)
    } cases[] = {
        {"inflight.dat unreadable, stream 2's run in flight", "inflight.dat", true},
        {"all_all.dat unreadable, stream 2's run stored", "all_all.dat", false},
    };
    ScopedEnv tempFolder("TMPDIR", FastTempFolder().c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device d(0);
        ASSERT_TRUE(d.Store(1, F(10, 50), 40.0f));
        d.Tick(F(11));
        ASSERT_TRUE(d.Store(1, F(11, 30), 41.0f));
        const std::filesystem::path all = GetArchive(ARCHIVE_ALL, STREAM_ALL)->GetPath();
        if (c.inFlight)
            SetRecordFileStepFault(
                [&](const std::filesystem::path& path, bool) { return path != all; });
        EXPECT_EQ(d.Store(2, F(11, 47, 30), 42.0f), !c.inFlight);
        d.Tick(F(11, 50, 2));
        SetRecordFileReadFault(
            [&](const std::filesystem::path& path) { return path.filename() != c.unreadable; });
        d.Restart();
        SetF32(Var::HV_Ho_S1, -1.0f);
        for (std::int64_t t = F(10, 47, 2); t <= F(10, 47, 10); ++t)
            d.Tick(t);
        EXPECT_EQ(GetF32(Var::HV_Ho_S1), -1.0f) << "published before the start decided";
        SetRecordFileReadFault(nullptr);
        SetRecordFileStepFault(nullptr);
        d.Tick(F(10, 47, 11));
        EXPECT_TRUE(Publishes(PeriodType::Hour, F(11)));
        EXPECT_EQ(GetU16(Var::HV_countges_S1), 1);
        ASSERT_TRUE(d.Store(1, F(10, 47, 12), 43.0f));
        d.Tick(F(11));
        EXPECT_TRUE(Publishes(PeriodType::Hour, F(10)));
        EXPECT_EQ(GetF32(Var::HV_Ho_S1), 43.0f);
        EXPECT_EQ(RecordCounts(ARCHIVE_HOUR), (std::vector<std::pair<std::int64_t, std::uint32_t>>{
                                                  {F(10), 1}, {F(11), 1}, {F(10), 1}}));
    }
}

// The 10:00 hour closes at 11:00 and the program is killed later; the start reads the P block as
// the card holds it. Where the P block's save at that close did not reach the card (its file's
// place taken by a folder; the file as the 10:00 close saved it put back at the kill),
// the start publishes the closed hour's record, whether the close was kept or no marks could ever
// be kept; where it reached the card, the start publishes nothing. Either way nothing else is
// published before 12:00, which publishes the 11:00 hour. Stream 1 runs every five minutes.
TEST(PeriodAveragesRestart, AClosePublishedOnlyInMemoryIsPublishedAtTheStart)
{
    const auto F = [](int hour, int minute = 0, int second = 0) {
        return Local(2027, 2, 16, hour, minute, second);
    };
    struct Case {
        const char* name;
        bool saveLost;     // the P block's save at the 11:00 close does not reach the card
        bool neverKept;    // no marks can be kept, from the first run on
        std::int64_t kill; // the last second before the kill
        // After 11:00:39 the clock set back an hour: 11:00 closes, 10:00 opens and closes again at
        // 11:00, where the P block's save is lost; the card's P block shows 11:00, later than the
        // kept close.
        bool setBack = false;
        int startRuns = 12; // the runs of the 10:00 record published at the start
    } cases[] = {
        {"the P block's save at the 11:00 close lost, killed at 11:00:02", true, false,
         F(11, 0, 2)},
        {"the P block's save at the 11:00 close lost, killed at 11:40", true, false, F(11, 40)},
        {"no marks ever kept, the P block's save at the 11:00 close lost, killed at 11:40", true,
         true, F(11, 40)},
        {"the P block's save at the 11:00 close on the card, killed at 11:40", false, false,
         F(11, 40)},
        {"set back an hour after 11:00:39, the P block's save at the next 11:00 close lost, killed "
         "at "
         "11:00:02",
         true, false, F(11, 0, 2), true, 11},
    };
    ScopedEnv tempFolder("TMPDIR", FastTempFolder().c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device d(0);
        const std::filesystem::path pFile = Device::PBlockFile();
        const std::filesystem::path aside = pFile.string() + ".aside";
        if (c.neverKept)
            std::filesystem::create_directory(d.RegistryFile());
        float ho = 40.0f;
        const auto runsAt = [&](std::int64_t t) {
            if (t % 300 == 30) {
                ASSERT_TRUE(d.Store(1, t, ho += 0.25f));
            }
        };
        bool behind = false; // the clock was set back
        for (std::int64_t t = F(9); t <= c.kill || (c.setBack && !behind); ++t) {
            if (c.setBack && !behind && t == F(11, 0, 40)) {
                t = F(10, 0, 39);
                behind = true;
            }
            if (c.saveLost && t == F(11) && behind == c.setBack) {
                std::filesystem::rename(pFile, aside);
                std::filesystem::create_directory(pFile);
            }
            d.Tick(t);
            runsAt(t);
        }
        ASSERT_EQ(GetTime(Var::HV_Time_S1), F(10));
        if (c.saveLost) {
            std::filesystem::remove(pFile);
            std::filesystem::rename(aside, pFile);
        }
        if (c.neverKept)
            std::filesystem::remove(d.RegistryFile());
        d.RestartFromCard();
        // A publication shows, even of the same values.
        SetF32(Var::HV_Ho_S1, -1.0f);
        d.Tick(c.kill + 1);
        EXPECT_EQ(GetTime(Var::HV_Time_S1), F(10));
        EXPECT_EQ(GetU16(Var::HV_countges_S1), c.startRuns);
        EXPECT_EQ(GetF32(Var::HV_Ho_S1) != -1.0f, c.saveLost) << "published at the start";
        SetF32(Var::HV_Ho_S1, -1.0f);
        for (std::int64_t t = c.kill + 2; t < F(12); ++t) {
            d.Tick(t);
            runsAt(t);
            ASSERT_EQ(GetF32(Var::HV_Ho_S1), -1.0f)
                << "published at " << FormatDateTime(t, 0, true);
        }
        d.Tick(F(12));
        EXPECT_EQ(GetTime(Var::HV_Time_S1), F(11));
        EXPECT_EQ(GetU16(Var::HV_countges_S1), 12);
    }
}

// The 10:00 close is kept; from 11:05 on the marks cannot be kept, and the clock is set back 3
// hours at 11:30, so the P block shows 11:00 and then 08:00 published, both earlier than the kept
// close or unknown to it. Killed at 09:10 and started with the P block and the marks as the card
// holds them: the P block does not show what it showed before the kept close, so no save was lost
// and the start publishes nothing.
TEST(PeriodAveragesRestart, APublicationTheKeptMarksDoNotKnowIsNoLostSave)
{
    const auto F = [](int hour, int minute = 0, int second = 0) {
        return Local(2027, 2, 16, hour, minute, second);
    };
    ScopedEnv tempFolder("TMPDIR", FastTempFolder().c_str());
    Device d(0);
    const std::filesystem::path aside = d.RegistryFile().string() + ".aside";
    float ho = 40.0f;
    bool moved = false;
    for (std::int64_t t = F(9); !moved || t <= F(9, 10); ++t) {
        if (t == F(11, 5)) {
            std::filesystem::rename(d.RegistryFile(), aside);
            std::filesystem::create_directory(d.RegistryFile());
        }
        if (!moved && t == F(11, 30)) {
            t -= 3 * 3600;
            moved = true;
        }
        d.Tick(t);
        if (t % 300 == 30) {
            ASSERT_TRUE(d.Store(1, t, ho += 0.25f));
        }
    }
    ASSERT_EQ(GetTime(Var::HV_Time_S1), F(8));
    std::filesystem::remove(d.RegistryFile());
    std::filesystem::rename(aside, d.RegistryFile());
    d.RestartFromCard();
    ASSERT_EQ(GetTime(Var::HV_Time_S1), F(8));
    SetF32(Var::HV_Ho_S1, -1.0f);
    d.Tick(F(9, 10, 1));
    EXPECT_EQ(GetF32(Var::HV_Ho_S1), -1.0f) << "published at the start";
}

// The 06:00 hour closes at 08:10 and its record is published and saved, but the marks cannot be
// kept then (the registry's place taken by a folder), and the program is killed. The start finds
// the P block showing a later close than the kept one and cannot tell when it came: it opens the
// period of now, 08:00, rather than 07:00, which it would close at once and publish as zeros over
// the 06:00 record. The 08:00 hour without runs then ends at 09:00.
TEST(PeriodAveragesRestart, ACloseNotKeptIsFollowedByThePeriodOfNow)
{
    const auto F = [](int hour, int minute = 0, int second = 0) {
        return Local(2027, 2, 16, hour, minute, second);
    };
    ScopedEnv tempFolder("TMPDIR", FastTempFolder().c_str());
    Device d(0);
    const std::filesystem::path aside = d.RegistryFile().string() + ".aside";
    ASSERT_TRUE(d.Store(1, F(5, 40), 40.0f));
    d.Tick(F(6));
    ASSERT_TRUE(d.Store(1, F(6, 10), 41.0f));
    std::filesystem::rename(d.RegistryFile(), aside);
    std::filesystem::create_directory(d.RegistryFile());
    d.Tick(F(8, 10));
    ASSERT_EQ(GetTime(Var::HV_Time_S1), F(6));
    std::filesystem::remove(d.RegistryFile());
    std::filesystem::rename(aside, d.RegistryFile());
    d.RestartFromCard();
    SetF32(Var::HV_Ho_S1, -1.0f);
    d.Tick(F(8, 10, 1));
    EXPECT_EQ(GetTime(Var::HV_Time_S1), F(6));
    EXPECT_EQ(GetF32(Var::HV_Ho_S1), -1.0f) << "published at the start";
    d.Tick(F(8, 59, 59));
    EXPECT_EQ(GetF32(Var::HV_Ho_S1), -1.0f) << "published before 09:00";
    d.Tick(F(9));
    EXPECT_EQ(GetU16(Var::HV_countges_S1), 0);
    EXPECT_EQ(RecordCounts(ARCHIVE_HOUR),
              (std::vector<std::pair<std::int64_t, std::uint32_t>>{{F(5), 1}, {F(6), 1}}));
}

// No marks can ever be kept (the registry's place taken by a folder): the 09:00 hour closes at
// 10:00, and the program is started again at 12:30. The P block shows 09:00 published and nothing
// later is stored: the start opens the period of now, 12:00, and publishes nothing, rather than
// opening 10:00 and closing it at once with zeros over the 09:00 record.
TEST(PeriodAveragesRestart, WithoutMarksAStartOpensThePeriodOfNowAfterThePublishedOne)
{
    const auto F = [](int hour, int minute = 0, int second = 0) {
        return Local(2027, 2, 16, hour, minute, second);
    };
    ScopedEnv tempFolder("TMPDIR", FastTempFolder().c_str());
    Device d(0);
    std::filesystem::create_directory(d.RegistryFile());
    ASSERT_TRUE(d.Store(1, F(9, 40), 40.0f));
    d.Tick(F(10));
    ASSERT_EQ(GetTime(Var::HV_Time_S1), F(9));
    d.RestartFromCard();
    SetF32(Var::HV_Ho_S1, -1.0f);
    d.Tick(F(12, 30));
    EXPECT_EQ(GetTime(Var::HV_Time_S1), F(9));
    EXPECT_EQ(GetF32(Var::HV_Ho_S1), -1.0f) << "published at the start";
    d.Tick(F(13));
    EXPECT_EQ(GetU16(Var::HV_countges_S1), 0);
    std::filesystem::remove(d.RegistryFile());
}

std::int64_t Feb16(int hour, int minute = 0, int second = 0)
{
    return Local(2027, 2, 16, hour, minute, second);
}

// Runs at 10:20 and 10:47, then the clock set back 2 h at 10:49:30: the 10:00 hour closes at
// 08:49:32 and is published. beforeClose runs just before that check.
void CloseByASetBackOfTwoHours(Device& d, const std::function<void()>& beforeClose = {})
{
    ASSERT_TRUE(d.Store(1, Feb16(10, 20), 40.0f));
    ASSERT_TRUE(d.Store(1, Feb16(10, 47), 41.0f));
    d.Tick(Feb16(10, 49, 30));
    if (beforeClose)
        beforeClose();
    d.Shift(-2 * 3600 * 1000);
    d.Pass(2000);
    CheckPeriodChanges();
    ASSERT_EQ(GetTime(Var::HV_Time_S1), Feb16(10));
}

// A start at startAt publishes nothing, and the hour that opens at open takes a run at runAt and is
// published at its end with it alone.
void ExpectOpenAfterTheStart(Device& d, std::int64_t startAt, std::int64_t runAt, std::int64_t open)
{
    d.RestartFromCard();
    SetF32(Var::HV_Ho_S1, -1.0f);
    d.Tick(startAt);
    EXPECT_EQ(GetTime(Var::HV_Time_S1), Feb16(10));
    EXPECT_EQ(GetF32(Var::HV_Ho_S1), -1.0f) << "published at the start";
    ASSERT_TRUE(d.Store(1, runAt, 42.0f));
    d.Tick(open + 3600);
    EXPECT_EQ(GetTime(Var::HV_Time_S1), open);
    EXPECT_EQ(GetU16(Var::HV_countges_S1), 1);
}

void ExpectEightOClockOpenAfterTheStart(Device& d, std::int64_t startAt, std::int64_t runAt)
{
    ExpectOpenAfterTheStart(d, startAt, runAt, Feb16(8));
}

// The 10:00 hour is closed by the clock set back 2 h (CloseByASetBackOfTwoHours), but the marks
// cannot be kept then (the registry's place taken by a folder), and the program is killed. The
// start at 08:49:34 finds the P block showing a later close than the kept one and the clock before
// the end of the published hour, two hours before the last run's stamp: the clock was set back by
// an hour or more, and the open hour is 08:00, the period of now, rather than 11:00, which it would
// close at once and publish as zeros over the 10:00 record. So too at the bound, a start exactly an
// hour before that stamp (10:47), which opens 09:00.
TEST(PeriodAveragesRestart, ACloseNotKeptAfterTheClockWasSetBackIsFollowedByThePeriodOfNow)
{
    struct Case {
        const char* name;
        std::int64_t startAt;
        std::int64_t runAt; // a run in the open hour, published alone at its end
        int openHour;
    } cases[] = {
        {"started two hours before the last run's stamp", Feb16(8, 49, 34), Feb16(8, 55), 8},
        {"started exactly an hour before the last run's stamp", Feb16(9, 47), Feb16(9, 50), 9},
    };
    ScopedEnv tempFolder("TMPDIR", FastTempFolder().c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device d(0);
        const std::filesystem::path aside = d.RegistryFile().string() + ".aside";
        CloseByASetBackOfTwoHours(d, [&] {
            std::filesystem::rename(d.RegistryFile(), aside);
            std::filesystem::create_directory(d.RegistryFile());
        });
        std::filesystem::remove(d.RegistryFile());
        std::filesystem::rename(aside, d.RegistryFile());
        ExpectOpenAfterTheStart(d, c.startAt, c.runAt, Feb16(c.openHour));
        EXPECT_EQ(RecordCounts(ARCHIVE_HOUR), (std::vector<std::pair<std::int64_t, std::uint32_t>>{
                                                  {Feb16(10), 2}, {Feb16(c.openHour), 1}}));
    }
}

// After the clock set back 2 h closed the 10:00 hour (CloseByASetBackOfTwoHours, kept), the
// program is started again at 08:49:40. The archive of all streams is read at its first check,
// then cannot be read (its place taken by a folder) when the clock is set back 50 min across 08:00
// and the hold is kept. The second kept then names the run the start read as the newest, stamped
// 10:47: a later start, with the archive readable again, measures from the second kept, not from
// that older stamp, and the 08:00 hour goes on rather than closing at once.
TEST(PeriodAveragesRestart, AKeepWhileTheArchiveOfAllStreamsCannotBeReadNamesTheNewestRunSeen)
{
    ScopedEnv tempFolder("TMPDIR", FastTempFolder().c_str());
    Device d(0);
    CloseByASetBackOfTwoHours(d);
    d.RestartFromCard();
    d.Tick(Feb16(8, 49, 40));
    const std::filesystem::path all = GetArchive(ARCHIVE_ALL, STREAM_ALL)->GetPath();
    const std::filesystem::path aside = all.string() + ".aside";
    std::filesystem::rename(all, aside);
    std::filesystem::create_directory(all);
    d.Shift(-50 * 60 * 1000);
    CheckPeriodChanges();
    std::filesystem::remove(all);
    std::filesystem::rename(aside, all);
    ExpectEightOClockOpenAfterTheStart(d, Feb16(7, 59, 45), Feb16(8, 5));
}

// Killed at 02:50 CET in the hour that repeats when daylight time ends and set back 1 h 55 min
// while stopped: measured from the second of the last run's store (01:45:30 UTC), not from its
// stamp taken as summer time (00:45:30 UTC), the move is more than an hour, so the start closes
// the 02:00 hour that holds both of its passes, and the runs go into the hours their stamps name.
// Where the registry cannot be written from 01:40 UTC on, the second kept last is that of the
// store at 01:35:30 UTC: the last run, stored after it, is the second pass of its wall time.
TEST(PeriodAveragesRestart, AMoveWhileStoppedIsMeasuredFromTheInstantSeenInTheRepeatedHour)
{
    // UTC seconds of 30/31.10.2027; 01:00 UTC is 03:00 CEST and 02:00 CET.
    const auto U = [](int day, int hour, int minute = 0, int second = 0) {
        return Local(2027, 10, day, hour, minute, second);
    };
    const auto L = [](int hour) { return Local(2027, 10, 31, hour); };
    struct Case {
        const char* name;
        std::int64_t keepFailsFrom; // the registry file cannot be replaced from then on (0: never)
    } cases[] = {
        {"every store kept", 0},
        {"the registry cannot be written from 01:40 UTC on", U(31, 1, 40)},
    };
    ScopedEnv tempFolder("TMPDIR", FastTempFolder().c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device d(0);
        ScopedTimeZone zone(ScopedTimeZone::BuiltIn("W. Europe Standard Time"));
        const std::filesystem::path aside = d.RegistryFile().string() + ".aside";
        float ho = 40.0f;
        const auto walk = [&](std::int64_t from, std::int64_t to) {
            for (std::int64_t t = from; t <= to; ++t) {
                if (t == c.keepFailsFrom) {
                    std::filesystem::rename(d.RegistryFile(), aside);
                    std::filesystem::create_directory(d.RegistryFile());
                }
                d.Tick(t);
                if (t % 300 == 30) {
                    ASSERT_TRUE(d.StoreAt(t, 1, LocalSecondsFromUtc(t), ho += 0.25f));
                }
            }
        };
        walk(U(30, 23), U(31, 1, 50, 2));
        if (c.keepFailsFrom != 0) {
            std::filesystem::remove(d.RegistryFile());
            std::filesystem::rename(aside, d.RegistryFile());
        }
        d.Restart();
        walk(U(30, 23, 55, 2), U(30, 23, 55, 2));
        EXPECT_TRUE(Publishes(PeriodType::Hour, L(2)));
        EXPECT_EQ(GetU16(Var::HV_countges_S1), 22);
        walk(U(30, 23, 55, 3), U(31, 0, 20));
        EXPECT_TRUE(Publishes(PeriodType::Hour, L(1)));
        EXPECT_EQ(RecordCounts(ARCHIVE_HOUR), (std::vector<std::pair<std::int64_t, std::uint32_t>>{
                                                  {L(1), 12}, {L(2), 22}, {L(1), 1}, {L(2), 4}}));
    }
}

// The marks cannot be kept from 10:10 on (the registry's place taken by a folder) through the
// closes at 11:00 and 12:00, and can again from 12:30: one line says that keeping fails, at the
// first keep that fails, and one that it works again, at the first that works.
TEST(PeriodAveragesRestart, AKeepThatFailsIsLoggedOnceAndOnceWhenItWorksAgain)
{
    ScopedEnv tempFolder("TMPDIR", FastTempFolder().c_str());
    Device d(0);
    const std::filesystem::path aside = d.RegistryFile().string() + ".aside";
    const auto lines = [](const char* text) {
        int count = 0;
        for (const LogEntry& entry : LogSnapshot())
            count += entry.text.find(text) != std::string::npos ? 1 : 0;
        return count;
    };
    constexpr const char* FAILS = "the open periods cannot be kept";
    constexpr const char* WORKS = "keeping the open periods works again";
    ASSERT_TRUE(d.Store(1, Feb16(10, 5), 40.0f));
    ClearLogQueue();
    std::filesystem::rename(d.RegistryFile(), aside);
    std::filesystem::create_directory(d.RegistryFile());
    for (const std::int64_t t : {Feb16(10, 10), Feb16(11), Feb16(11, 5), Feb16(12)}) {
        d.Tick(t);
        ASSERT_TRUE(d.Store(1, t + 30, 41.0f));
    }
    EXPECT_EQ(lines(FAILS), 1);
    EXPECT_EQ(lines(WORKS), 0);
    std::filesystem::remove(d.RegistryFile());
    std::filesystem::rename(aside, d.RegistryFile());
    for (const std::int64_t t : {Feb16(12, 30), Feb16(13), Feb16(14)})
        d.Tick(t);
    EXPECT_EQ(lines(FAILS), 1);
    EXPECT_EQ(lines(WORKS), 1);
}

} // namespace

// The tick thread checks while the analysis thread stores and a reader (a Modbus slave, the
// printer) copies the hour variables under CDataLock: every copy is one whole publication, and
// every hour is published.
TEST(PeriodAveragesThreads, ReadersUnderTheDataLockSeeWholePublications)
{
    ScopedEnv tempFolder("TMPDIR", FastTempFolder().c_str());
    TempDevice dev;
    FakeClock clock;
    ScopedClock guard(clock);
    ScopedTimeZone utc(TimeZoneInfo{});
    ResetAllVarsToDefault();
    SetU16(Var::StartOfDay, 6);
    SetF32(Var::FactorHs, 0);
    ResetPeriodAverages();
    OpenAllArchives(Small());
    const std::int64_t t0 = Local(2024, 1, 1, 0);
    constexpr int HOURS = 120;
    clock.Set(t0 * 1000);

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> seen{0};
    std::thread checker([&] {
        while (!done.load())
            CheckPeriodChanges();
    });
    std::thread reader([&] {
        std::int64_t last = 0;
        while (!done.load()) {
            std::int64_t time = 0;
            float ho = 0;
            float conc = 0;
            std::uint16_t count = 0;
            {
                CDataLock lock;
                time = GetTime(Var::HV_Time_S1);
                ho = GetF32(Var::HV_Ho_S1);
                conc = GetF32(VarFamily::HV_Conc_S1[19]);
                count = GetU16(Var::HV_countges_S1);
            }
            // Every run of hour h carries h + 1 in all its values.
            const float hour = time != 0 ? static_cast<float>((time - t0) / 3600 + 1) : 0.0f;
            if (ho != hour || conc != hour || count != (time != 0 ? 4 : 0))
                ++torn;
            if (time != last)
                ++seen;
            last = time;
        }
    });
    for (int quarter = 0; quarter < HOURS * 4; ++quarter) {
        const std::int64_t t = t0 + quarter * 900;
        clock.Set(t * 1000);
        ArchiveRecord r;
        r.time = t;
        r.Ho = static_cast<float>(quarter / 4 + 1);
        r.Conc.fill(r.Ho);
        ASSERT_TRUE(ArchiveAddAnalysis(1, r, true));
    }
    clock.Set((t0 + HOURS * 3600) * 1000);
    CheckPeriodChanges();
    // On a busy machine the reader may not have run yet: it sees the last hour at the latest.
    EXPECT_TRUE(WaitUntil([&] { return seen.load() > 0; }));
    done = true;
    checker.join();
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(seen.load(), 0);
    EXPECT_EQ(GetTime(Var::HV_Time_S1), t0 + (HOURS - 1) * 3600);
    EXPECT_EQ(GetU16(Var::HV_countges_S1), 4);
    CloseAllArchives();
}
