#include "results/StoreJournal.h"

#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/Clock.h"
#include "results/ArchiveSet.h"
#include "results/PeriodAverages.h"
#include "tests/results/ScopedEnv.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::int64_t T0 = 1718870400; // 2024-06-20 08:00 local-time seconds
constexpr std::int64_t STEP = 7 * 60;

ArchiveCapacities Capacities()
{
    ArchiveCapacities caps;
    caps.byType = {4000, 50, 20, 5};
    caps.calibration = 50;
    return caps;
}

// Every value derives from the stamp, so a record can be checked against its run.
ArchiveRecord RunAt(std::int64_t t)
{
    ArchiveRecord r;
    r.time = t;
    r.Ho = 40.0f + static_cast<float>(t % 613) / 97.0f;
    r.Rhon = 0.7f + static_cast<float>(t % 89) / 1000.0f;
    for (int i = 0; i < ARCHIVE_COMPONENTS; ++i)
        r.Conc[i] = static_cast<float>((t / 11 + i) % 103) / 17.0f;
    return r;
}

CalExtRecord CalibrationAt(std::int64_t t)
{
    CalExtRecord c;
    c.time = t;
    c.Ho = 41.0f + static_cast<float>(t % 71) / 13.0f;
    for (int i = 0; i < ARCHIVE_COMPONENTS; ++i) {
        c.RF[i] = 1.0f + static_cast<float>((t + i) % 37) / 101.0f;
        c.Area[i] = static_cast<float>((t / 3 + i) % 1009);
    }
    c.CalSumArea = static_cast<std::int32_t>(t % 100003);
    return c;
}

// A store as the run processing makes it: the calibration gas (stream 6) brings its record.
bool Store(FakeClock& clock, int stream, std::int64_t t)
{
    clock.Set(t * 1000);
    ArchiveRecord r = RunAt(t);
    const CalExtRecord c = CalibrationAt(t);
    return ArchiveAddAnalysis(static_cast<std::uint32_t>(stream), r, true,
                              stream == STREAM_CAL ? &c : nullptr);
}

template <typename R> std::vector<R> Entries(CRingArchive<R>* archive)
{
    std::vector<R> out(archive != nullptr ? archive->Count() : 0);
    if (out.empty())
        return out;
    ScopedOpen open(*archive);
    EXPECT_EQ(archive->ReadRun(0, std::span(out)), out.size());
    return out;
}

struct StoredRun {
    int stream;
    std::int64_t time;
};

// What must hold once every store completed: each stream archive holds its runs, the archive of
// all streams every run once in the order stored, and the calibration archive the record each
// calibration run computed.
void ExpectStoredWhole(const std::vector<StoredRun>& stored)
{
    std::vector<std::int64_t> all;
    for (const auto& run : stored)
        all.push_back(run.time);
    std::vector<std::int64_t> allTimes;
    for (const auto& r : Entries(GetArchive(ARCHIVE_ALL, STREAM_ALL)))
        allTimes.push_back(r.time);
    EXPECT_EQ(allTimes.size(), all.size()) << "runs in all_all.dat";
    EXPECT_EQ(allTimes, all) << "all_all.dat";
    for (int stream = STREAM_S1; stream < ARCHIVE_STREAMS; ++stream) {
        std::vector<std::int64_t> own;
        for (const auto& run : stored)
            if (run.stream == stream)
                own.push_back(run.time);
        std::vector<std::int64_t> times;
        for (const auto& r : Entries(GetArchive(ARCHIVE_ALL, stream))) {
            times.push_back(r.time);
            ArchiveRecord expected = RunAt(r.time);
            EXPECT_EQ(r.Ho, expected.Ho);
            EXPECT_EQ(r.stream, static_cast<std::uint32_t>(stream));
        }
        EXPECT_EQ(times, own) << "stream " << stream;
    }
    const auto calibrations = Entries(GetCalArchive());
    const auto calRuns = Entries(GetArchive(ARCHIVE_ALL, STREAM_CAL));
    ASSERT_EQ(calibrations.size(), calRuns.size()) << "cal_ext.dat";
    for (std::size_t i = 0; i < calRuns.size(); ++i)
        EXPECT_EQ(calibrations[i], CalibrationAt(calRuns[i].time)) << "cal_ext.dat #" << i;
}

// The program's start on the same folder.
void Restart()
{
    CloseAllArchives();
    ResetPeriodAverages();
    ResetStoresInFlight();
    OpenAllArchives(Capacities());
    FinishCutOffStores();
}

class StoreJournal : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetAllVarsToDefault();
        CloseAllArchives();
        ResetPeriodAverages();
        ResetStoresInFlight();
        OpenAllArchives(Capacities());
    }
    void TearDown() override
    {
        SetRecordFileFault(nullptr);
        CloseAllArchives();
        ResetStoresInFlight();
    }
    std::filesystem::path Journal() const { return dev.Map("\\SDCARD\\gcarch\\inflight.dat"); }

    ScopedEnv tempFolder{"TMPDIR", FastTempFolder().c_str()};
    TempDevice dev;
    FakeClock clock;
    ScopedClock clockGuard{clock};
};

// The writes of one store are numbered from 0: its stream archive (record, header), the archive
// of all streams (record, header), then the calibration archive or the period archives. A run
// whose writes fail from one of them on is completed, in its place, by the next store once
// writing works again, or by the next start; nothing is doubled.
TEST_F(StoreJournal, AFailedWriteIsCompletedInOrderByTheNextStoreOrStart)
{
    struct Case {
        const char* name;
        int stream;
        int failFrom; // the first failing write of the store
        int failTo;   // one past the last
        bool nextStore;
    } cases[] = {
        {"calibration run, all_all.dat fails once", STREAM_CAL, 2, 4, true},
        {"calibration run, all_all.dat fails, restart", STREAM_CAL, 2, 4, false},
        {"calibration run, cal_ext.dat fails", STREAM_CAL, 4, 6, true},
        {"calibration run, cal_ext.dat fails, restart", STREAM_CAL, 4, 6, false},
        {"calibration run, every write fails", STREAM_CAL, 0, 6, true},
        {"reference run, all_all.dat fails", STREAM_REF, 2, 4, true},
        {"run without a stream, header of all_all.dat fails", STREAM_SKIP, 3, 4, false},
        {"sample run, all archives but its own fail", STREAM_S2, 2, 10, true},
        {"sample run, every write fails, restart", STREAM_S3, 0, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloseAllArchives();
        std::filesystem::remove_all(dev.Map("\\SDCARD\\gcarch"));
        SetUp();
        std::vector<StoredRun> stored;
        std::int64_t t = T0;
        for (int stream : {STREAM_S1, STREAM_CAL}) {
            ASSERT_TRUE(Store(clock, stream, t));
            stored.push_back({stream, t});
            t += STEP;
        }
        int writes = 0;
        SetRecordFileFault([&](std::uint64_t, std::size_t& size) {
            const int i = writes++;
            if (i < c.failFrom || i >= c.failTo)
                return true;
            size = 0;
            return false;
        });
        EXPECT_FALSE(Store(clock, c.stream, t));
        SetRecordFileFault(nullptr);
        stored.push_back({c.stream, t});
        t += STEP;
        EXPECT_TRUE(std::filesystem::exists(Journal()));
        if (c.nextStore) {
            EXPECT_TRUE(Store(clock, STREAM_S1, t));
            stored.push_back({STREAM_S1, t});
            EXPECT_FALSE(std::filesystem::exists(Journal()));
            ASSERT_NO_FATAL_FAILURE(ExpectStoredWhole(stored));
        }
        for (int start = 0; start < 2; ++start) {
            Restart();
            ASSERT_NO_FATAL_FAILURE(ExpectStoredWhole(stored));
        }
        EXPECT_FALSE(std::filesystem::exists(Journal()));
        TearDown();
    }
}

// A store killed before any of its writes, or after all of them with its journal still there,
// on a new device and on one with runs: the next start completes the run, once, however often it
// starts.
TEST_F(StoreJournal, AStoreKilledBetweenAnyTwoWritesIsCompletedOnceByTheStart)
{
    const std::filesystem::path kept = dev.Map("\\SDCARD\\gcarch\\inflight.keep");
    int killedAt = 0;
    for (bool newDevice : {true, false}) {
        for (int stream : {STREAM_S1, STREAM_REF, STREAM_CAL, STREAM_SKIP}) {
            for (int kill = 0; kill <= 8; ++kill) {
                SCOPED_TRACE(testing::Message() << (newDevice ? "new device" : "device with runs")
                                                << ", stream " << stream << ", killed before write "
                                                << kill << " (8: after the last)");
                CloseAllArchives();
                std::filesystem::remove_all(dev.Map("\\SDCARD\\gcarch"));
                std::vector<StoredRun> stored;
                if (!newDevice)
                    stored = {{STREAM_CAL, T0}, {STREAM_S2, T0 + STEP}};
                const std::int64_t t = T0 + 2 * STEP;
                const pid_t child = fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    ResetPeriodAverages();
                    ResetStoresInFlight();
                    OpenAllArchives(Capacities());
                    for (const auto& run : stored)
                        if (!Store(clock, run.stream, run.time))
                            _exit(3);
                    int writes = 0;
                    SetRecordFileFault([&](std::uint64_t, std::size_t&) {
                        if (writes == 0) {
                            std::error_code ec;
                            std::filesystem::copy_file(Journal(), kept, ec);
                        }
                        if (writes++ == kill)
                            _exit(9);
                        return true;
                    });
                    (void)Store(clock, stream, t);
                    SetRecordFileFault(nullptr);
                    // Killed after the last write, before the journal went.
                    std::error_code ec;
                    std::filesystem::rename(kept, Journal(), ec);
                    _exit(ec ? 4 : 0);
                }
                int status = 0;
                ASSERT_EQ(waitpid(child, &status, 0), child);
                ASSERT_TRUE(WIFEXITED(status));
                ASSERT_TRUE(WEXITSTATUS(status) == 9 || WEXITSTATUS(status) == 0)
                    << WEXITSTATUS(status);
                killedAt += WEXITSTATUS(status) == 9;
                std::filesystem::remove(kept);
                stored.push_back({stream, t});
                for (int start = 0; start < 2; ++start) {
                    Restart();
                    ASSERT_NO_FATAL_FAILURE(ExpectStoredWhole(stored));
                }
                EXPECT_FALSE(std::filesystem::exists(Journal()));
            }
        }
    }
    EXPECT_GT(killedAt, 40);
}

// After a clock set back by days, a reference run stays stamped after the newest entry while more
// than a thousand runs of another stream follow; no start adds it again.
TEST_F(StoreJournal, ARunStampedAfterLaterRunsIsNeverAddedAgain)
{
    std::vector<StoredRun> stored;
    ASSERT_TRUE(Store(clock, STREAM_REF, T0 + 10 * 86400));
    stored.push_back({STREAM_REF, T0 + 10 * 86400});
    for (int i = 0; i < 1100; ++i) {
        const std::int64_t t = T0 + i * STEP;
        ASSERT_TRUE(Store(clock, STREAM_S1, t));
        stored.push_back({STREAM_S1, t});
    }
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE(start);
        Restart();
        ASSERT_NO_FATAL_FAILURE(ExpectStoredWhole(stored));
    }
}

} // namespace
