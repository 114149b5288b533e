#include "core/log/DiagnosticLog.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/Clock.h"
#include "results/ArchiveSet.h"
#include "results/PeriodAverages.h"
#include "results/RecordFile.h"
#include "tests/results/PeriodModel.h"
#include "tests/results/ScopedEnv.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace period_model;

constexpr int START_OF_DAY = 6;
constexpr std::int64_t STEP = 41 * 60 + 7;

ArchiveCapacities Capacities()
{
    // The analysis archive of stream 1 holds more than a gas month of runs.
    ArchiveCapacities caps;
    caps.byType = {4000, 30, 10, 3};
    caps.calibration = 2;
    return caps;
}

// The run stored at time t; every value derives from t, validity too.
ArchiveRecord RunAt(std::int64_t t, bool& valid)
{
    ArchiveRecord r;
    r.time = t;
    for (float* v : Mains(r))
        *v = 40.0f + static_cast<float>(t % 997) / 331.0f;
    for (int i = 0; i < ARCHIVE_COMPONENTS; ++i)
        r.Conc[i] = static_cast<float>((t / 7 + i) % 101) / 13.0f;
    valid = (t / STEP) % 5 != 0;
    return r;
}

// The exit code of a child that ended at the write it was to die at.
constexpr int KILLED = 9;

// The child: stores runs of stream 1 from `first` on, one every STEP seconds, and publishes the
// time of each store that returned. From the second store on it counts the writes and changes of
// length of the record files and ends at once, as if killed, before the one numbered killAt.
[[noreturn]] void StoreUntilKilled(std::int64_t first, int killAt,
                                   std::atomic<std::int64_t>* acknowledged)
{
    FakeClock clock;
    ScopedClock guard(clock);
    OpenAllArchives(Capacities());
    for (std::int64_t t = first;; t += STEP) {
        clock.Set(t * 1000);
        SetF32(Var::PnBAR, static_cast<float>(t % 89) / 7.0f);
        bool valid = false;
        ArchiveRecord r = RunAt(t, valid);
        if (!ArchiveAddAnalysis(1, r, valid))
            _exit(3);
        acknowledged->store(t);
        if (t == first) {
            SetRecordFileFault([killAt, writes = 0](std::uint64_t, std::size_t&) mutable {
                if (writes++ == killAt)
                    _exit(KILLED);
                return true;
            });
        }
    }
}

// The period record that the stored runs of one period give.
ArchiveRecord Recompute(const std::vector<ArchiveRecord>& runs, std::int64_t start)
{
    ArchiveRecord e;
    bool first = true;
    for (const auto& run : runs) {
        const bool valid = run.countok == 1;
        if (first)
            e = Opened(run, valid, true, start);
        else
            Fold(e, run, valid);
        first = false;
    }
    return e;
}

// Everything an analysis archive holds, oldest first.
std::vector<ArchiveRecord> StoredRuns(int stream = 1)
{
    std::vector<ArchiveRecord> runs;
    auto* archive = GetArchive(ARCHIVE_ALL, stream);
    ScopedOpen open(*archive);
    for (std::uint32_t i = 0; i < archive->Count(); ++i) {
        ArchiveRecord r;
        EXPECT_EQ(archive->Read(r, i), i);
        runs.push_back(r);
    }
    return runs;
}

// The stores that FinishCutOffStores completed since the last call.
int CompletedStores()
{
    int n = 0;
    for (const auto& e : LogSnapshot())
        n += e.text.find("completed") != std::string::npos;
    ClearLogQueue();
    return n;
}

ArchiveRecord Newest(int type)
{
    ArchiveRecord r;
    auto* archive = GetArchive(type, 1);
    ScopedOpen open(*archive);
    EXPECT_EQ(archive->Read(r, archive->Count() - 1), archive->Count() - 1);
    return r;
}

// A child storing analyses is killed before each write of the stores in turn. Afterwards every
// archive opens without being replaced, every acknowledged run is in the analysis archive and, once
// the start-up has completed a cut-off store, the archive of all streams holds the stream's runs
// and the newest hour, gas-day and gas-month records are the recomputation of the runs of their
// period that reached the analysis archive.
TEST(PeriodAveragesCrash, SigkillWhileStoringLeavesPeriodRecordsThatMatchTheStoredRuns)
{
    ScopedEnv tempFolder("TMPDIR", FastTempFolder().c_str());
    TempDevice dev;
    ResetAllVarsToDefault();
    SetU16(Var::StartOfDay, START_OF_DAY);
    SetU16(VarFamily::UserArchivModReg[0], Desc(Var::PnBAR).GetNumber());
    ResetPeriodAverages();
    void* shared = mmap(nullptr, sizeof(std::atomic<std::int64_t>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* acknowledged = new (shared) std::atomic<std::int64_t>(0);
    std::int64_t next = Build(124, 0, 30, 22); // towards a month end
    int completed = 0;
    ClearLogQueue();

    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        acknowledged->store(-1);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            StoreUntilKilled(next, round, acknowledged);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == KILLED) << status;
        const std::int64_t last = acknowledged->load();

        OpenAllArchives(Capacities());
        std::vector<ArchiveRecord> runs = StoredRuns();
        ASSERT_FALSE(runs.empty());
        ASSERT_TRUE(runs.back().time == last || runs.back().time == last + STEP)
            << runs.back().time << " vs " << last;
        // The start-up completes a store that the kill cut off: the run in flight reaches the
        // analysis archives (when it had not) and then the period archives.
        FinishCutOffStores();
        for (const auto& entry : std::filesystem::directory_iterator(dev.Map(ARCHIVE_FOLDER)))
            ASSERT_EQ(entry.path().extension(), ".dat") << entry.path();
        runs = StoredRuns();
        const std::int64_t newest = runs.back().time;
        ASSERT_TRUE(newest == last || newest == last + STEP) << newest << " vs " << last;
        const std::vector<ArchiveRecord> all = StoredRuns(STREAM_ALL);
        ASSERT_EQ(all.size(), runs.size());
        for (std::size_t i = 0; i < runs.size(); ++i)
            ASSERT_EQ(all[i].time, runs[i].time) << i;
        for (int type = ARCHIVE_HOUR; type <= ARCHIVE_MONTH; ++type) {
            SCOPED_TRACE(type);
            const ArchiveRecord period = Newest(type);
            ASSERT_EQ(period.time, PeriodStart(type, newest, START_OF_DAY));
            std::vector<ArchiveRecord> own;
            for (const auto& run : runs)
                if (PeriodStart(type, run.time, START_OF_DAY) == period.time)
                    own.push_back(run);
            // The period's first run must still be in the analysis archive to recompute it.
            if (runs.size() == Capacities().byType[ARCHIVE_ALL]) {
                ASSERT_NE(PeriodStart(type, runs.front().time, START_OF_DAY), period.time);
            }
            ASSERT_EQ(period, Recompute(own, period.time));
        }
        completed += CompletedStores();
        CloseAllArchives();
        next = newest + STEP;
    }
    // Some kills land between the analysis archive and the last period archive.
    EXPECT_GT(completed, 0);
    munmap(shared, sizeof(std::atomic<std::int64_t>));
}

} // namespace
