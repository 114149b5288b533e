#include "results/StoreJournal.h"

#include "core/ByteReader.h"
#include "core/ByteWriter.h"
#include "core/Checksums.h"
#include "core/log/DiagnosticLog.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/Clock.h"
#include "platform/files/File.h"
#include "platform/files/Registry.h"
#include "results/ArchiveSet.h"
#include "results/PeriodAverages.h"
#include "results/RecordFile.h"
#include "results/StoreJournalFormat.h"
#include "tests/results/CardFault.h"
#include "tests/results/PeriodModel.h"
#include "tests/results/ScopedEnv.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <sched.h>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::int64_t T0 = 1718870400; // 2024-06-20 08:00 local-time seconds
constexpr std::int64_t STEP = 7 * 60;

ArchiveCapacities Capacities()
{
    ArchiveCapacities caps;
    caps.byType = {4000, 200, 20, 5};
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

// A store as the run processing makes it, when the clock reads now: the calibration gas (stream
// 6) brings its record. Every third minute's run is invalid.
bool StoreAt(FakeClock& clock, std::int64_t now, int stream, std::int64_t t)
{
    clock.Set(now * 1000);
    ArchiveRecord r = RunAt(t);
    const CalExtRecord c = CalibrationAt(t);
    return ArchiveAddAnalysis(static_cast<std::uint32_t>(stream), r, (t / 60) % 3 != 0,
                              stream == STREAM_CAL ? &c : nullptr);
}

bool Store(FakeClock& clock, int stream, std::int64_t t)
{
    return StoreAt(clock, t, stream, t);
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

// Each period record of a sample stream is the average of the runs of its count that follow the
// runs of the records before it in the stream's analysis archive, and together they hold every
// run once: nothing missing, nothing twice, whichever period the clock gave each run.
void ExpectPeriodsAreTheirRuns(int stream)
{
    const auto runs = Entries(GetArchive(ARCHIVE_ALL, stream));
    for (int type = ARCHIVE_HOUR; type <= ARCHIVE_MONTH; ++type) {
        SCOPED_TRACE(testing::Message() << "period archive " << type << " of stream " << stream);
        std::size_t next = 0;
        std::int64_t last = std::numeric_limits<std::int64_t>::min();
        for (const ArchiveRecord& period : Entries(GetArchive(type, stream))) {
            ASSERT_LE(next + period.countges, runs.size()) << "the records count more runs";
            ArchiveRecord expected;
            for (std::uint32_t i = 0; i < period.countges; ++i) {
                const ArchiveRecord& run = runs[next + i];
                const bool valid = run.countok == 1;
                if (i == 0)
                    expected = period_model::Opened(run, valid, true, period.time);
                else
                    period_model::Fold(expected, run, valid);
            }
            EXPECT_EQ(period, expected) << "the record of " << period.time;
            EXPECT_LT(last, period.time) << "a second record of a period, or one out of order";
            last = period.time;
            next += period.countges;
        }
        EXPECT_EQ(next, runs.size()) << "runs in the period records";
    }
}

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
    for (int stream = STREAM_S1; stream <= STREAM_S4; ++stream)
        ExpectPeriodsAreTheirRuns(stream);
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
        SetRecordFileStepFault(nullptr);
        SetRecordFileReadFault(nullptr);
        SetMaxStoresInFlight(0);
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

// The kinds of file a step of a store goes to.
bool IsPeriodFile(const std::filesystem::path& path)
{
    const std::string name = path.filename().string();
    return name.starts_with("hou_") || name.starts_with("day_") || name.starts_with("mon_");
}

bool Named(const std::filesystem::path& path, const char* name)
{
    return path.filename() == name;
}

// Every write and sync of a record file for which fail(path, sync) holds fails.
void FailWhere(std::function<bool(const std::filesystem::path&, bool)> fail)
{
    SetRecordFileStepFault([fail = std::move(fail)](const std::filesystem::path& path, bool sync) {
        return !fail(path, sync);
    });
}

// A kill at the first write or sync for which kill(path, sync) holds.
void KillWhere(std::function<bool(const std::filesystem::path&, bool)> kill)
{
    SetRecordFileStepFault([kill = std::move(kill)](const std::filesystem::path& path, bool sync) {
        if (kill(path, sync))
            _exit(9);
        return true;
    });
}

// Runs body in a child process, which must end at its kill (exit code 9).
void InKilledChild(const std::function<void()>& body)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 9) << "the child was not killed where meant";
    Restart();
}

int LoggedLines(const char* text)
{
    int n = 0;
    for (const auto& e : LogSnapshot())
        n += e.text.find(text) != std::string::npos;
    return n;
}

std::vector<std::int64_t> Times(CRingArchive<ArchiveRecord>* archive)
{
    std::vector<std::int64_t> times;
    for (const auto& r : Entries(archive))
        times.push_back(r.time);
    return times;
}

// Every read of the file named fails, as an I/O error does, for the life of the object.
class ReadsFail {
public:
    explicit ReadsFail(const char* name)
    {
        SetRecordFileReadFault([name = std::string(name)](const std::filesystem::path& path) {
            return path.filename() != name;
        });
    }
    ~ReadsFail() { SetRecordFileReadFault(nullptr); }
    ReadsFail(const ReadsFail&) = delete;
    ReadsFail& operator=(const ReadsFail&) = delete;
};

// No file can be opened (EMFILE) for the life of the object: every descriptor the process may
// have is taken.
class NoDescriptorLeft {
public:
    NoDescriptorLeft()
    {
        getrlimit(RLIMIT_NOFILE, &m_limit);
        rlimit low = m_limit;
        low.rlim_cur = std::min<rlim_t>(m_limit.rlim_cur, 256);
        setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            m_taken.push_back(fd);
        EXPECT_EQ(errno, EMFILE);
    }
    ~NoDescriptorLeft()
    {
        for (const int fd : m_taken)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &m_limit);
    }
    NoDescriptorLeft(const NoDescriptorLeft&) = delete;
    NoDescriptorLeft& operator=(const NoDescriptorLeft&) = delete;

private:
    rlimit m_limit{};
    std::vector<int> m_taken;
};

std::vector<char> FileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A journal of the first version for the store of a calibration run at t, with the archives as
// they stand: that version recorded the analysis archives only, every run of one size.
std::vector<std::uint8_t> FirstVersionJournal(std::int64_t t)
{
    ByteWriter run;
    run.WriteU32Le(STREAM_CAL);
    run.WriteU8(0x0F);
    for (auto* archive : {GetArchive(ARCHIVE_ALL, STREAM_CAL), GetArchive(ARCHIVE_ALL, STREAM_ALL)})
        archive->Header().Encode(run);
    GetCalArchive()->Header().Encode(run);
    ArchiveRecord record = RunAt(t);
    record.stream = STREAM_CAL;
    record.countges = 1;
    record.countok = 1;
    record.UserCount.fill(1);
    record.Encode(run);
    CalibrationAt(t).Encode(run);
    return SealStoreJournal(run.Bytes(), 1, 1);
}

// A journal whole as the program writes it (no frames after it), in the layout of version 5: no
// salt after the count, no zeros to the end of its page. Its end is where its check sum is, after
// the zeros (the check sum's own last bytes may be zeros).
std::vector<std::uint8_t> UnsaltedLayout(const std::vector<std::uint8_t>& own)
{
    const std::span<const std::uint8_t> bytes(own);
    std::size_t end = own.size();
    while (end > 20 && own[end - 1] == 0)
        --end;
    for (std::size_t at = end; at <= end + 3 && at <= own.size(); ++at)
        if (ByteReader(bytes.subspan(at - 4, 4)).ReadU32Le() == Crc32(bytes.first(at - 4)))
            return SealStoreJournal(bytes.subspan(16, at - 20), own[8], 5);
    ADD_FAILURE() << "no journal whole";
    return {};
}

// A journal of the program's own format, with no clears pending, in the layout of version 2 or 3:
// no clears after the count, and the writes to the analysis and calibration archives without
// their kind.
std::vector<std::uint8_t> OlderLayout(const std::vector<std::uint8_t>& own, std::uint32_t version)
{
    ByteReader in{std::span<const std::uint8_t>(own).first(own.size() - 4)};
    in.Skip(8);
    const std::uint32_t count = in.ReadU32Le();
    EXPECT_EQ(in.ReadU32Le(), 0u);
    EXPECT_EQ(in.ReadU8(), 0u);
    ByteWriter body;
    const auto copy = [&](std::size_t n) {
        std::vector<std::uint8_t> bytes(n);
        in.ReadBytes(bytes);
        body.WriteBytes(bytes);
    };
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t flags = in.ReadU8();
        body.WriteU8(flags);
        copy(ArchiveRecord::SIZE);
        if ((flags & 0x01) != 0)
            copy(CalExtRecord::SIZE);
        for (int target = 0; target < 6; ++target) {
            if ((flags & (2u << target)) == 0)
                continue;
            copy(ArchiveHeader::SIZE);
            const std::uint8_t kind = in.ReadU8();
            if (target < 3) {
                EXPECT_EQ(kind, 0u);
                continue;
            }
            body.WriteU8(kind);
            copy(ArchiveRecord::SIZE);
            if ((kind & 0x02) != 0)
                copy(ArchiveRecord::SIZE);
        }
    }
    EXPECT_TRUE(in.Ok() && in.AtEnd());
    return SealStoreJournal(body.Bytes(), count, version);
}

class StoreUnit : public StoreJournal {
protected:
    void Fresh()
    {
        TearDown();
        std::filesystem::remove_all(dev.Map("\\SDCARD\\gcarch"));
        // The open periods that the scenario before kept.
        (void)Registry::Instance().DeleteKey("GC\\PeriodMarks");
        SetUp();
        ClearLogQueue();
    }
    void Add(int stream, std::int64_t t, bool ok = true)
    {
        EXPECT_EQ(Store(clock, stream, t), ok) << "the store of " << t;
        stored.push_back({stream, t});
    }
    // What stored holds, now (unless a run is still in flight) and after each of two starts.
    void ExpectWholeNowAndAfterStarts(bool now = true)
    {
        if (now) {
            ASSERT_NO_FATAL_FAILURE(ExpectStoredWhole(stored));
        }
        for (int start = 0; start < 2; ++start) {
            SCOPED_TRACE(testing::Message() << "start " << start);
            Restart();
            ASSERT_NO_FATAL_FAILURE(ExpectStoredWhole(stored));
        }
        EXPECT_FALSE(std::filesystem::exists(Journal()));
    }
    std::filesystem::path Card(const char* name) const
    {
        return dev.Map(std::string("\\SDCARD\\gcarch\\") + name);
    }
    // The store of a run whose sync of the archive (type, stream) fails, after which the card holds
    // that archive as before the store in the slot the store wrote (a power cut that kept the
    // header, the card writing pages back in any order), and with headerToo in its header as well
    // (a failed sync that lost what it wrote).
    void AddLosing(int type, int archiveStream, int stream, std::int64_t t, bool headerToo)
    {
        auto* archive = GetArchive(type, archiveStream);
        ASSERT_NE(archive, nullptr);
        const std::filesystem::path path = archive->GetPath();
        const bool fold =
            type != ARCHIVE_ALL && archive->Count() != 0 &&
            Entries(archive).back().time == PeriodStart(static_cast<PeriodType>(type), t, 0);
        const std::uint32_t slot =
            fold ? archive->Header().newest : archive->Header().Advanced().newest;
        const std::vector<char> before = FileBytes(path);
        FailWhere([&](const auto& p, bool sync) { return sync && p == path; });
        Add(stream, t, false);
        SetRecordFileStepFault(nullptr);
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        const std::size_t at = ArchiveHeader::SIZE + std::size_t{slot} * ArchiveRecord::SIZE;
        out.seekp(static_cast<std::streamoff>(at));
        out.write(before.data() + at, ArchiveRecord::SIZE);
        if (headerToo) {
            out.seekp(0);
            out.write(before.data(), ArchiveHeader::SIZE);
        }
        ASSERT_TRUE(out.flush().good());
    }
    // The journal cannot be written: a folder stands where it would be.
    void BlockJournal(bool blocked)
    {
        std::filesystem::remove_all(Journal());
        if (blocked) {
            std::filesystem::create_directories(Journal() / "x");
        }
    }

    std::vector<StoredRun> stored;
};

constexpr std::int64_t HOUR = 3600;

struct Scenario {
    const char* name;
    std::function<void()> run;
};

// The hour, gas-day and gas-month records of a run are stored with it as one unit: a failing or
// killed write to them is completed from the record in flight, into the record the run was meant
// for, never guessed from time stamps.
TEST_F(StoreUnit, ThePeriodRecordsAreCompletedFromTheRecordInFlight)
{
    const Scenario cases[] = {
        {"the period archives fail for one store, then a store works",
         [&] {
             Add(STREAM_S1, T0);
             FailWhere([](const auto& path, bool) { return IsPeriodFile(path); });
             Add(STREAM_S1, T0 + STEP, false);
             SetRecordFileStepFault(nullptr);
             Add(STREAM_S1, T0 + 2 * STEP);
         }},
        {"killed between all_all.dat and hou_s1.dat while a set-back of the clock is held",
         [&] {
             const std::int64_t ten = T0 + 2 * HOUR;
             Add(STREAM_S1, ten + 20 * 60);
             Add(STREAM_S1, ten + 40 * 60);
             ASSERT_TRUE(StoreAt(clock, ten + HOUR + 8, STREAM_S1, ten + HOUR + 5));
             stored.push_back({STREAM_S1, ten + HOUR + 5});
             // At 11:00:10 the clock goes back 180 s; the run stamped 10:57:20 belongs to the
             // open hour of 11:00.
             InKilledChild([&] {
                 KillWhere([](const auto& path, bool) { return Named(path, "hou_s1.dat"); });
                 (void)StoreAt(clock, ten + HOUR - 150, STREAM_S1, ten + HOUR - 160);
             });
             stored.push_back({STREAM_S1, ten + HOUR - 160});
             Restart();
             const auto hours = Entries(GetArchive(ARCHIVE_HOUR, STREAM_S1));
             ASSERT_EQ(hours.size(), 2u);
             EXPECT_EQ(hours[1].countges, 2u) << "the hour of 11:00";
         }},
        {"the first run of a new device killed at the first write of hou_s1.dat",
         [&] {
             InKilledChild([&] {
                 KillWhere([](const auto& path, bool) { return Named(path, "hou_s1.dat"); });
                 (void)Store(clock, STREAM_S1, T0);
             });
             stored.push_back({STREAM_S1, T0});
         }},
        {"the first run after a clear killed at the first write of hou_s1.dat",
         [&] {
             for (int i = 0; i < 3; ++i)
                 ASSERT_TRUE(Store(clock, STREAM_S1, T0 + i * STEP));
             ASSERT_TRUE(ClearAnalysisArchives());
             Add(STREAM_S1, T0 + 3 * STEP);
             Add(STREAM_S1, T0 + 4 * STEP);
             Add(STREAM_S1, T0 + 5 * STEP);
             ASSERT_TRUE(ClearAnalysisArchives());
             stored.clear();
             InKilledChild([&] {
                 KillWhere([](const auto& path, bool) { return Named(path, "hou_s1.dat"); });
                 (void)Store(clock, STREAM_S1, T0 + 6 * STEP);
             });
             stored.push_back({STREAM_S1, T0 + 6 * STEP});
         }},
        {"one write error on hou_s1.dat among seven runs of an hour",
         [&] {
             for (int i = 0; i < 7; ++i) {
                 int failures = i == 3 ? 1 : 0;
                 FailWhere([&](const auto& path, bool) {
                     return Named(path, "hou_s1.dat") && failures-- > 0;
                 });
                 Add(STREAM_S1, T0 + i * STEP, i != 3);
                 SetRecordFileStepFault(nullptr);
             }
         }},
        {"a fold into hou_s1.dat cut off midway, part of its record written",
         [&] {
             Add(STREAM_S1, T0);
             // all_s1.dat and all_all.dat take record and header; then the hour record.
             int writes = 0;
             SetRecordFileFault([&](std::uint64_t, std::size_t& size) {
                 if (writes++ != 4)
                     return true;
                 size = 100;
                 return false;
             });
             Add(STREAM_S1, T0 + STEP, false);
             SetRecordFileFault(nullptr);
             Restart();
         }},
        {"a store in flight recorded by the first version of the journal",
         [&] {
             Add(STREAM_REF, T0);
             Add(STREAM_CAL, T0 + STEP);
             ASSERT_TRUE(WriteFileAtomic(Journal(), FirstVersionJournal(T0 + 2 * STEP)));
             stored.push_back({STREAM_CAL, T0 + 2 * STEP});
             Restart();
         }},
        {"the card read-only for two stores, then a store works",
         [&] {
             Add(STREAM_S1, T0);
             Add(STREAM_S1, T0 + STEP);
             {
                 CardFault readOnly(Card(""), CardFault::READ_ONLY);
                 Add(STREAM_S1, T0 + 2 * STEP, false);
                 Add(STREAM_S1, T0 + 3 * STEP, false);
             }
             Add(STREAM_S1, T0 + 4 * STEP);
         }},
        {"hou_s1.dat read-only for one store",
         [&] {
             Add(STREAM_S1, T0);
             Add(STREAM_S1, T0 + STEP);
             CardFault readOnly(Card("hou_s1.dat"), CardFault::READ_ONLY);
             ClearLogQueue();
             Add(STREAM_S1, T0 + 2 * STEP, false);
             EXPECT_EQ(LoggedLines("hou_s1.dat not written"), 1);
             readOnly.Undo();
             Restart();
         }},
        {"hou_s1.dat read-only for one store, the start killed once it planned and wrote the hour",
         [&] {
             Add(STREAM_S1, T0);
             {
                 CardFault readOnly(Card("hou_s1.dat"), CardFault::READ_ONLY);
                 Add(STREAM_S1, T0 + STEP, false);
             }
             InKilledChild([&] {
                 KillWhere(
                     [](const auto& path, bool sync) { return sync && Named(path, "hou_s1.dat"); });
                 Restart();
             });
         }},
        {"a new hour's write in flight, then runs of streams 2 and 1 while hou_s1.dat is read-only",
         [&] {
             Add(STREAM_S1, T0);
             FailWhere([](const auto& path, bool) { return Named(path, "hou_s1.dat"); });
             Add(STREAM_S1, T0 + HOUR, false);
             SetRecordFileStepFault(nullptr);
             CardFault readOnly(Card("hou_s1.dat"), CardFault::READ_ONLY);
             Add(STREAM_S2, T0 + HOUR + STEP);
             Add(STREAM_S1, T0 + HOUR + 2 * STEP, false);
             EXPECT_EQ(LoggedLines("changed meanwhile"), 0);
             readOnly.Undo();
             Restart();
         }},
        {"a run's hour write in flight, and hou_s1.dat cannot be opened at a start",
         [&] {
             Add(STREAM_S1, T0);
             FailWhere([](const auto& path, bool) { return Named(path, "hou_s1.dat"); });
             Add(STREAM_S1, T0 + STEP, false);
             SetRecordFileStepFault(nullptr);
             {
                 CardFault gone(Card("hou_s1.dat"), CardFault::NOT_A_FILE);
                 Restart();
                 ASSERT_NE(GetArchive(ARCHIVE_HOUR, STREAM_S1), nullptr);
                 EXPECT_FALSE(GetArchive(ARCHIVE_HOUR, STREAM_S1)->Known());
             }
             Restart();
         }},
        {"a run's hour write in flight across a start, then the hour ends: what is published",
         [&] {
             Add(STREAM_S1, T0);
             Add(STREAM_S1, T0 + STEP);
             FailWhere([](const auto& path, bool) { return Named(path, "hou_s1.dat"); });
             Add(STREAM_S1, T0 + 2 * STEP, false);
             Restart();
             clock.Set((T0 + HOUR + 1) * 1000);
             CheckPeriodChanges();
             EXPECT_EQ(ReadPublishedPeriod(PeriodType::Hour, STREAM_S1).countges, 3u);
             SetRecordFileStepFault(nullptr);
             Restart();
         }},
        {"a card that takes no write for 20 s, the record in flight neither",
         [&] {
             Add(STREAM_S1, T0);
             BlockJournal(true);
             FailWhere([](const auto&, bool) { return true; });
             for (int i = 1; i <= 3; ++i)
                 Add(STREAM_S1, T0 + 5 * i, false);
             SetRecordFileStepFault(nullptr);
             BlockJournal(false);
             Add(STREAM_S1, T0 + 20);
         }},
    };
    for (const Scenario& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        stored.clear();
        c.run();
        SetRecordFileStepFault(nullptr);
        ASSERT_NO_FATAL_FAILURE(ExpectWholeNowAndAfterStarts());
    }
}

// An archive or the journal that cannot be opened or read at a start shows no damage: it is never
// set aside, it fails (each store that needs it fails, naming it, a clear too), its writes stay in
// flight, and each store tries it again; once it can be read everything lands in its place.
TEST_F(StoreUnit, WhatCannotBeReadAtAStartIsFailingNeverSetAside)
{
    const auto noBak = [&] {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(Card(""), ec))
            EXPECT_NE(entry.path().extension(), ".bak") << entry.path() << " set aside";
    };
    const auto failsNaming = [&](int stream, std::int64_t t, const char* name) {
        ClearLogQueue();
        Add(stream, t, false);
        EXPECT_EQ(LoggedLines(name), 1) << "the store names " << name;
    };
    // A run stored, then two whose every write fails: the journal holds them.
    const auto twoInFlight = [&] {
        Add(STREAM_S1, T0);
        FailWhere([](const auto&, bool) { return true; });
        Add(STREAM_S1, T0 + STEP, false);
        Add(STREAM_CAL, T0 + 2 * STEP, false);
        SetRecordFileStepFault(nullptr);
    };
    const Scenario cases[] = {
        {"the header read of all_all.dat fails at a start",
         [&] {
             for (int i = 0; i < 16; ++i)
                 Add(STREAM_REF, T0 + i * STEP);
             {
                 ReadsFail fails("all_all.dat");
                 Restart();
                 failsNaming(STREAM_S1, T0 + 16 * STEP, "all_all.dat");
             }
             Add(STREAM_S1, T0 + 17 * STEP);
         }},
        {"the header read of hou_s1.dat fails at a start, a write to it in flight",
         [&] {
             Add(STREAM_S1, T0);
             FailWhere([](const auto& path, bool) { return Named(path, "hou_s1.dat"); });
             Add(STREAM_S1, T0 + HOUR, false);
             SetRecordFileStepFault(nullptr);
             ReadsFail fails("hou_s1.dat");
             Restart();
         }},
        {"the read of inflight.dat fails at a start, two runs in it",
         [&] {
             twoInFlight();
             {
                 ReadsFail fails("inflight.dat");
                 Restart();
                 Add(STREAM_S2, T0 + 3 * STEP, false);
                 EXPECT_FALSE(ClearMonthArchives());
             }
             Add(STREAM_S1, T0 + 4 * STEP);
         }},
        {"no descriptor left at a start (EMFILE), two runs in the journal",
         [&] {
             twoInFlight();
             {
                 NoDescriptorLeft none;
                 Restart();
             }
             Add(STREAM_S2, T0 + 3 * STEP);
         }},
        {"the header read of hou_s2.dat fails at a start, nothing in flight to it: its records are "
         "back after the next store of another stream",
         [&] {
             Add(STREAM_S2, T0);
             {
                 ReadsFail fails("hou_s2.dat");
                 Restart();
             }
             EXPECT_EQ(GetArchive(ARCHIVE_HOUR, STREAM_S2)->Count(), 0u);
             Add(STREAM_S1, T0 + STEP);
             EXPECT_EQ(GetArchive(ARCHIVE_HOUR, STREAM_S2)->Count(), 1u);
         }},
        {"all_s1.dat cannot be opened at a start: a store of stream 1 fails, then works",
         [&] {
             Add(STREAM_S1, T0);
             {
                 CardFault gone(Card("all_s1.dat"), CardFault::NOT_A_FILE);
                 Restart();
                 failsNaming(STREAM_S1, T0 + STEP, "all_s1.dat");
             }
             Add(STREAM_S1, T0 + 2 * STEP);
         }},
        {"all_s1.dat cannot be opened at a start: the analysis archives cleared, then a store",
         [&] {
             Add(STREAM_S1, T0);
             {
                 CardFault gone(Card("all_s1.dat"), CardFault::NOT_A_FILE);
                 Restart();
                 ClearLogQueue();
                 EXPECT_FALSE(ClearAnalysisArchives());
                 EXPECT_EQ(LoggedLines("all_s1.dat not cleared"), 1);
             }
             stored.clear();
             Add(STREAM_S1, T0 + STEP);
         }},
        {"the archive folder cannot be made at a start: each store fails naming its archives, "
         "the first once it can be made completes them",
         [&] {
             std::filesystem::remove_all(Card(""));
             {
                 CardFault readOnly(dev.Map("\\SDCARD"), CardFault::READ_ONLY);
                 Restart();
                 failsNaming(STREAM_S1, T0, "hou_s1.dat");
                 failsNaming(STREAM_CAL, T0 + STEP, "cal_ext.dat");
                 EXPECT_FALSE(ClearDayArchives());
             }
             Add(STREAM_S2, T0 + 2 * STEP);
         }},
    };
    for (const Scenario& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        stored.clear();
        c.run();
        SetRecordFileStepFault(nullptr);
        SetRecordFileReadFault(nullptr);
        noBak();
        EXPECT_NO_FATAL_FAILURE(ExpectWholeNowAndAfterStarts(false));
    }
}

// One read of a period archive failing during a store, at any of its reads of that archive: the
// run is folded into the record of its period once the archive can be read, never made a second
// record of that period, whether the store folds (same hour) or opens a period (the next hour).
TEST_F(StoreUnit, AReadOfAPeriodArchiveFailingOnceMakesNoSecondRecordOfAPeriod)
{
    int hits = 0;
    for (const char* file : {"hou_s1.dat", "day_s1.dat", "mon_s1.dat"}) {
        for (const std::int64_t t : {T0 + 2 * STEP, T0 + HOUR + STEP}) {
            for (int read = 0;; ++read) {
                SCOPED_TRACE(testing::Message() << file << ", the store at " << t << ", its read "
                                                << read << " fails");
                Fresh();
                stored.clear();
                Add(STREAM_S1, T0);
                Add(STREAM_S1, T0 + STEP);
                int reads = 0;
                SetRecordFileReadFault([&](const std::filesystem::path& path) {
                    return !Named(path, file) || reads++ != read;
                });
                const bool ok = Store(clock, STREAM_S1, t);
                SetRecordFileReadFault(nullptr);
                // The first read plans the write: the archive reads again within the store, which
                // plans the write then and lands it.
                EXPECT_TRUE(ok || read != 0) << "the store";
                stored.push_back({STREAM_S1, t});
                if (reads <= read)
                    break;
                ++hits;
                Add(STREAM_S1, t + STEP);
                ASSERT_NO_FATAL_FAILURE(ExpectWholeNowAndAfterStarts());
            }
        }
    }
    EXPECT_GE(hits, 6) << "reads of the period archives failed";
}

// A store whose writes or syncs fail from any step on, or only at one, or that is killed before
// any of them: each step of a sample run (its five files: record, header, sync) and of a
// calibration run is hit. The run is completed once, into the records it was meant for, by the
// next store or the next start.
TEST_F(StoreUnit, AStoreCutAtAnyWriteOrSyncIsCompletedOnce)
{
    enum Cut { FAIL_ONE, FAIL_FROM, KILL };
    int hits = 0;
    for (int stream : {STREAM_S1, STREAM_CAL}) {
        for (Cut cut : {FAIL_ONE, FAIL_FROM, KILL}) {
            for (int step = 0;; ++step) {
                SCOPED_TRACE(testing::Message()
                             << "stream " << stream << ", cut " << cut << " at step " << step);
                Fresh();
                stored.clear();
                Add(STREAM_S1, T0);
                Add(STREAM_CAL, T0 + STEP);
                Add(STREAM_S1, T0 + 2 * STEP);
                int steps = 0;
                bool hit = false;
                const std::int64_t t = T0 + 3 * STEP;
                if (cut == KILL) {
                    const pid_t child = fork();
                    ASSERT_GE(child, 0);
                    if (child == 0) {
                        KillWhere([&](const auto&, bool) { return steps++ == step; });
                        (void)Store(clock, stream, t);
                        _exit(0);
                    }
                    int status = 0;
                    ASSERT_EQ(waitpid(child, &status, 0), child);
                    ASSERT_TRUE(WIFEXITED(status));
                    hit = WEXITSTATUS(status) == 9;
                    stored.push_back({stream, t});
                } else {
                    FailWhere([&](const auto&, bool) {
                        const int i = steps++;
                        hit = hit || i == step;
                        return cut == FAIL_ONE ? i == step : i >= step;
                    });
                    const bool ok = Store(clock, stream, t);
                    EXPECT_EQ(ok, !hit);
                    SetRecordFileStepFault(nullptr);
                    stored.push_back({stream, t});
                    if (cut == FAIL_ONE)
                        Add(STREAM_S1, t + STEP);
                }
                if (!hit)
                    break;
                ++hits;
                ASSERT_NO_FATAL_FAILURE(ExpectWholeNowAndAfterStarts(cut == FAIL_ONE));
            }
        }
    }
    EXPECT_GE(hits, 3 * (15 + 9));
}

// Every file a store wrote is synced before the record in flight goes, and while it is still on
// the card; a sync that fails keeps the run in flight, and the start then completes it once.
TEST_F(StoreUnit, EveryWrittenFileIsSyncedBeforeTheRecordInFlightGoes)
{
    struct Case {
        int stream;
        const char* failingSync; // nullptr: every sync works
    } cases[] = {
        {STREAM_S1, nullptr},      {STREAM_CAL, nullptr},       {STREAM_REF, nullptr},
        {STREAM_S1, "day_s1.dat"}, {STREAM_CAL, "cal_ext.dat"}, {STREAM_REF, "all_all.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stream " << c.stream << ", failing sync "
                                        << (c.failingSync ? c.failingSync : "none"));
        Fresh();
        stored.clear();
        Add(STREAM_S1, T0);
        std::map<std::string, int> lastWrite;
        std::map<std::string, int> lastSync;
        std::set<std::string> syncedWithoutRecord;
        int step = 0;
        SetRecordFileStepFault([&](const std::filesystem::path& path, bool sync) {
            const std::string name = path.filename().string();
            (sync ? lastSync : lastWrite)[name] = ++step;
            if (sync && !std::filesystem::exists(Journal()))
                syncedWithoutRecord.insert(name);
            return !(sync && c.failingSync != nullptr && name == c.failingSync);
        });
        Add(c.stream, T0 + STEP, c.failingSync == nullptr);
        SetRecordFileStepFault(nullptr);
        EXPECT_FALSE(lastWrite.empty());
        for (const auto& [name, written] : lastWrite)
            EXPECT_GT(lastSync[name], written) << name << " written, not synced after";
        EXPECT_TRUE(syncedWithoutRecord.empty())
            << *syncedWithoutRecord.begin() << " synced after the record in flight went";
        EXPECT_EQ(std::filesystem::exists(Journal()), c.failingSync != nullptr);
        ASSERT_NO_FATAL_FAILURE(ExpectWholeNowAndAfterStarts());
    }
}

// A write is judged landed by its record too, not by its archive's header alone, and what landed
// is written again until a sync of it works: a power cut can keep a header without its record,
// and a sync that failed may have lost what it wrote (a write-back error is reported once).
TEST_F(StoreUnit, AWriteLandsWithItsRecordNotByItsHeaderAlone)
{
    const Scenario cases[] = {
        {"all_s1.dat",
         [&] {
             Add(STREAM_S1, T0);
             Add(STREAM_S1, T0 + STEP);
             AddLosing(ARCHIVE_ALL, STREAM_S1, STREAM_S1, T0 + 2 * STEP, false);
         }},
        {"all_all.dat, the record outside the header's page",
         [&] {
             for (int i = 0; i < 13; ++i)
                 Add(STREAM_REF, T0 + i * STEP);
             AddLosing(ARCHIVE_ALL, STREAM_ALL, STREAM_REF, T0 + 13 * STEP, false);
         }},
        {"hou_s1.dat, a new hour record",
         [&] {
             Add(STREAM_S1, T0);
             AddLosing(ARCHIVE_HOUR, STREAM_S1, STREAM_S1, T0 + HOUR, false);
         }},
        {"a sync of all_s1.dat that lost what it wrote, then a store of stream 2",
         [&] {
             Add(STREAM_S1, T0);
             AddLosing(ARCHIVE_ALL, STREAM_S1, STREAM_S1, T0 + STEP, true);
             Add(STREAM_S2, T0 + 2 * STEP);
             ASSERT_NO_FATAL_FAILURE(ExpectStoredWhole(stored));
         }},
    };
    for (const Scenario& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        stored.clear();
        c.run();
        ASSERT_NO_FATAL_FAILURE(ExpectWholeNowAndAfterStarts(false));
    }
    // A full ring, whose oldest entry the new month record replaces (the shared check wants every
    // record kept).
    SCOPED_TRACE("mon_s1.dat full");
    Fresh();
    constexpr std::int64_t MONTH = 32 * 86400;
    for (int i = 0; i < 5; ++i)
        Add(STREAM_S1, T0 + i * MONTH);
    AddLosing(ARCHIVE_MONTH, STREAM_S1, STREAM_S1, T0 + 5 * MONTH, false);
    Restart();
    const auto months = Entries(GetArchive(ARCHIVE_MONTH, STREAM_S1));
    ASSERT_EQ(months.size(), 5u);
    EXPECT_EQ(months.back().time,
              PeriodStart(PeriodType::GasMonth, T0 + 5 * MONTH, GetU16(Var::StartOfDay)));
    EXPECT_EQ(months.back().countges, 1u);
}

// A landed write that a start writes again, whose write fails (the card failing at the start),
// keeps its run in flight until it lands.
TEST_F(StoreUnit, AWriteAgainThatFailsAtAStartKeepsTheRunInFlight)
{
    Add(STREAM_S1, T0);
    AddLosing(ARCHIVE_ALL, STREAM_S1, STREAM_S1, T0 + STEP, false);
    const std::uint64_t slot = ArchiveHeader::SIZE + std::uint64_t{1} * ArchiveRecord::SIZE;
    int failed = 0;
    SetRecordFileFault([&](std::uint64_t offset, std::size_t& size) {
        if (offset != slot)
            return true;
        ++failed;
        size = 0;
        return false;
    });
    Restart();
    SetRecordFileFault(nullptr);
    EXPECT_EQ(failed, 1) << "the slot written again";
    EXPECT_TRUE(std::filesystem::exists(Journal())) << "the run left the journal";
    ASSERT_NO_FATAL_FAILURE(ExpectWholeNowAndAfterStarts(false));
}

// Every version of the journal that the program wrote is read and completed; one newer than its
// own is not a journal it knows: set aside, nothing of it written. As the program writes it, a
// second run that failed too is appended to the journal as a change.
TEST_F(StoreUnit, EveryVersionOfTheJournalIsReadAndANewerOneIsNot)
{
    struct Case {
        std::uint32_t version; // 0: as the program writes it
        bool read;
    } cases[] = {{1, true}, {2, true}, {3, true}, {4, true}, {5, true}, {0, true}, {7, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version);
        Fresh();
        stored.clear();
        Add(STREAM_S1, T0);
        Add(STREAM_CAL, T0 + STEP);
        const std::int64_t t = T0 + 2 * STEP;
        std::vector<std::uint8_t> journal;
        if (c.version == 1) {
            journal = FirstVersionJournal(t);
        } else {
            // A sample run with its hour, gas-day and gas-month records, of which nothing landed.
            FailWhere([](const auto&, bool) { return true; });
            EXPECT_FALSE(Store(clock, STREAM_S1, t));
            if (c.version == 0) {
                const std::uintmax_t whole = std::filesystem::file_size(Journal());
                EXPECT_FALSE(Store(clock, STREAM_S2, t + STEP));
                EXPECT_GT(std::filesystem::file_size(Journal()), whole) << "nothing appended";
            }
            SetRecordFileStepFault(nullptr);
            ASSERT_TRUE(ReadWholeFile(Journal(), journal));
            if (c.version == 2 || c.version == 3) {
                journal = OlderLayout(UnsaltedLayout(journal), c.version);
            } else if (c.version != 0) {
                journal = UnsaltedLayout(journal);
                const auto body = std::span(journal).subspan(12, journal.size() - 16);
                journal = SealStoreJournal(body, journal[8], c.version);
            }
        }
        ResetStoresInFlight();
        ASSERT_TRUE(WriteFileAtomic(Journal(), journal));
        if (c.read)
            stored.push_back({c.version == 1 ? STREAM_CAL : STREAM_S1, t});
        if (c.version == 0)
            stored.push_back({STREAM_S2, t + STEP});
        Restart();
        EXPECT_EQ(std::filesystem::exists(Journal().string() + ".bak"), !c.read);
        EXPECT_NO_FATAL_FAILURE(ExpectWholeNowAndAfterStarts());
    }
}

// The changes a store appends to the journal are read with it: a last frame that a power cut cut
// off was never recorded and is left out, while a frame damaged before another one is damage, and
// the journal is kept as ".bak" (nothing of it completed).
TEST_F(StoreUnit, AJournalsLastFrameCutOffIsLeftOutAndADamagedOneKeepsItAsBak)
{
    enum class Change { None, LastCutOff, LastTorn, FirstDamaged };
    const struct {
        const char* name;
        Change change;
        int read; // of the three runs in flight, those read from the journal
        bool bak;
    } cases[] = {
        {"as written", Change::None, 3, false},
        {"the last frame cut off", Change::LastCutOff, 2, false},
        // Its whole length on the card, a part within it not as written (a page lost): its check
        // sum fails.
        {"the last frame torn", Change::LastTorn, 2, false},
        {"the first frame damaged", Change::FirstDamaged, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        stored.clear();
        Add(STREAM_S1, T0);
        FailWhere([](const auto&, bool) { return true; });
        EXPECT_FALSE(Store(clock, STREAM_S1, T0 + STEP));
        const std::uintmax_t whole = std::filesystem::file_size(Journal());
        EXPECT_FALSE(Store(clock, STREAM_S2, T0 + 2 * STEP));
        EXPECT_FALSE(Store(clock, STREAM_S3, T0 + 3 * STEP));
        SetRecordFileStepFault(nullptr);
        std::vector<std::uint8_t> journal;
        ASSERT_TRUE(ReadWholeFile(Journal(), journal));
        ASSERT_GT(journal.size(), whole) << "nothing appended";
        // Each frame on pages of its own: the last one takes the last page.
        const std::size_t last = journal.size() - StoreJournalFormat::JOURNAL_PAGE;
        if (c.change == Change::LastCutOff)
            journal.resize(last + 100);
        else if (c.change == Change::LastTorn)
            journal[last + 100] ^= 0x01;
        else if (c.change == Change::FirstDamaged)
            journal[whole + 8] ^= 0x01;
        ResetStoresInFlight();
        ASSERT_TRUE(WriteFileAtomic(Journal(), journal));
        const int streams[] = {STREAM_S1, STREAM_S2, STREAM_S3};
        for (int i = 0; i < c.read; ++i)
            stored.push_back({streams[i], T0 + (i + 1) * STEP});
        Restart();
        EXPECT_EQ(std::filesystem::exists(Journal().string() + ".bak"), c.bak);
        EXPECT_NO_FATAL_FAILURE(ExpectWholeNowAndAfterStarts());
    }
}

// A card that takes no archive write keeps every run in flight; past the cap a new run is not
// taken, each with its line, and no run taken is lost. A start reads any journal the store wrote,
// the longest too. Every store encodes each run in flight, so the cases cost the square of the cap:
// the sanitizer builds, many times slower, run them at a tenth of the program's cap.
TEST_F(StoreUnit, TheCapOnRunsInFlightTakesNoNewRunAndLosesNoneTaken)
{
#ifdef GC_SANITIZED
    constexpr int CAP = 100;
#else
    constexpr int CAP = 1000;
#endif
    const std::string atTheCap = "not stored: " + std::to_string(CAP) + " runs in flight";
    // The starts read journals of reference runs, which have no period records and so keep the
    // test short; the sample runs have period records that fold every run taken.
    struct Case {
        int stream;
        int failing;    // stores with every archive write failing
        bool thenStore; // then a store that works; else a start
        int givenUp;    // runs not taken
    } cases[] = {
        {STREAM_REF, CAP, false, 0},
        {STREAM_REF, CAP + 1, false, 1},
        {STREAM_S1, CAP + 1, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.failing << " failing stores of stream " << c.stream
                                        << ", then a " << (c.thenStore ? "store" : "start"));
        Fresh();
        SetMaxStoresInFlight(CAP);
        stored.clear();
        FailWhere([](const auto&, bool) { return true; });
        int givenUp = 0;
        for (int i = 0; i < c.failing; ++i) {
            ClearLogQueue();
            Add(c.stream, T0 + i * STEP, false);
            givenUp += LoggedLines(atTheCap.c_str());
        }
        if (c.stream == STREAM_S1) {
            // What is published for the gas month is its record as the store holds it.
            clock.Set(GasMonthStart(T0 + 20 * 86400, GetU16(Var::StartOfDay)) * 1000);
            CheckPeriodChanges();
            EXPECT_EQ(ReadPublishedPeriod(PeriodType::GasMonth, STREAM_S1).countges,
                      static_cast<std::uint32_t>(c.failing - 1));
        }
        SetRecordFileStepFault(nullptr);
        ClearLogQueue();
        if (c.thenStore)
            Add(c.stream, T0 + c.failing * STEP);
        else
            Restart();
        givenUp += LoggedLines(atTheCap.c_str());
        EXPECT_EQ(givenUp, c.givenUp);
        EXPECT_FALSE(std::filesystem::exists(Journal().string() + ".bak"));
        stored.erase(stored.begin() + CAP, stored.begin() + CAP + c.givenUp);
        ASSERT_NO_FATAL_FAILURE(ExpectWholeNowAndAfterStarts());
    }
}

// At the cap a new run that writes to an archive at the cap is not taken (one whose archives
// work is), and nothing taken is planned again: a write that landed and whose sync failed stays as
// it was planned, a plan made at the cap is recorded before it is written, and what is published is
// what the archives then hold. The cap is lowered to 5.
TEST_F(StoreUnit, AtTheCapNothingTakenIsPlannedAgain)
{
    constexpr int CAP = 5;
    const Scenario cases[] = {
        {"stream 1's syncs of all_s1.dat fail up to the cap, a run of stream 2 (stored) and one "
         "of stream 1, a power cut keeps all_s1.dat as last synced",
         [&] {
             Add(STREAM_S1, T0);
             const std::vector<char> synced = FileBytes(Card("all_s1.dat"));
             FailWhere(
                 [&](const auto& path, bool sync) { return sync && Named(path, "all_s1.dat"); });
             for (int i = 1; i <= CAP; ++i)
                 Add(STREAM_S1, T0 + i * STEP, false);
             ClearLogQueue();
             Add(STREAM_S2, T0 + (CAP + 1) * STEP);
             EXPECT_FALSE(Store(clock, STREAM_S1, T0 + (CAP + 2) * STEP));
             EXPECT_EQ(LoggedLines("not stored: 5 runs in flight to all_s1.dat"), 1);
             SetRecordFileStepFault(nullptr);
             std::ofstream(Card("all_s1.dat"), std::ios::binary | std::ios::in)
                 .write(synced.data(), static_cast<std::streamsize>(synced.size()));
             Restart();
         }},
        {"hou_s1.dat unreadable up to the cap, then a store of stream 1 at the cap plans and "
         "writes the hours, killed at the sync of hou_s1.dat",
         [&] {
             Add(STREAM_S1, T0);
             {
                 ReadsFail fails("hou_s1.dat");
                 for (int i = 1; i <= CAP; ++i)
                     Add(STREAM_S1, T0 + i * STEP, false);
             }
             InKilledChild([&] {
                 KillWhere(
                     [](const auto& path, bool sync) { return sync && Named(path, "hou_s1.dat"); });
                 (void)Store(clock, STREAM_S1, T0 + (CAP + 1) * STEP);
             });
         }},
        {"every write failing up to the cap, a run of stream 2: stream 1's month published",
         [&] {
             FailWhere([](const auto&, bool) { return true; });
             for (int i = 0; i < CAP; ++i)
                 Add(STREAM_S1, T0 + i * STEP, false);
             EXPECT_FALSE(Store(clock, STREAM_S2, T0 + CAP * STEP));
             clock.Set(GasMonthStart(T0 + 20 * 86400, GetU16(Var::StartOfDay)) * 1000);
             CheckPeriodChanges();
             const std::uint32_t published =
                 ReadPublishedPeriod(PeriodType::GasMonth, STREAM_S1).countges;
             SetRecordFileStepFault(nullptr);
             Restart();
             const auto months = Entries(GetArchive(ARCHIVE_MONTH, STREAM_S1));
             ASSERT_EQ(months.size(), 1u);
             EXPECT_EQ(published, months[0].countges);
         }},
    };
    for (const Scenario& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        SetMaxStoresInFlight(CAP);
        stored.clear();
        c.run();
        SetRecordFileStepFault(nullptr);
        EXPECT_NO_FATAL_FAILURE(ExpectWholeNowAndAfterStarts(false));
    }
}

// A clear settles what it clears among the runs in flight: what was in flight to a cleared archive
// is cleared with it (and said so), the rest still lands, and no write that landed before is
// taken for one in flight.
TEST_F(StoreUnit, AClearSettlesWhatItClearsInFlight)
{
    const Scenario cases[] = {
        {"a run in flight, writing works again, the analysis archives cleared, then a store",
         [&] {
             Add(STREAM_S1, T0);
             FailWhere([](const auto&, bool) { return true; });
             Add(STREAM_S1, T0 + STEP, false);
             SetRecordFileStepFault(nullptr);
             ASSERT_TRUE(ClearAnalysisArchives());
             EXPECT_EQ(LoggedLines("cleared with their archives"), 1);
             stored.clear();
             Add(STREAM_S1, T0 + 2 * STEP);
             ASSERT_NO_FATAL_FAILURE(ExpectWholeNowAndAfterStarts());
         }},
        {"cal_ext.dat failing: five calibrations, one more in flight, the analysis archives "
         "cleared, five more, a start",
         [&] {
             const auto calExtFails = [](const auto& path, bool) {
                 return Named(path, "cal_ext.dat");
             };
             FailWhere(calExtFails);
             for (int i = 0; i < 11; ++i) {
                 if (i == 5)
                     FailWhere([](const auto&, bool) { return true; });
                 if (i == 6) {
                     FailWhere(calExtFails);
                     ASSERT_TRUE(ClearAnalysisArchives());
                 }
                 Add(STREAM_CAL, T0 + i * STEP, false);
             }
             SetRecordFileStepFault(nullptr);
             std::vector<std::int64_t> after;
             for (int i = 6; i < 11; ++i)
                 after.push_back(T0 + i * STEP);
             for (int start = 0; start < 2; ++start) {
                 Restart();
                 EXPECT_EQ(Times(GetArchive(ARCHIVE_ALL, STREAM_CAL)), after);
                 EXPECT_EQ(Times(GetArchive(ARCHIVE_ALL, STREAM_ALL)), after);
                 // The calibration archive was not cleared: it holds all eleven.
                 const auto calibrations = Entries(GetCalArchive());
                 ASSERT_EQ(calibrations.size(), 11u);
                 for (int i = 0; i < 11; ++i)
                     EXPECT_EQ(calibrations[i], CalibrationAt(T0 + i * STEP)) << i;
             }
         }},
        {"a calibration on a new device, cal_ext.dat failing, the analysis archives cleared, a "
         "start",
         [&] {
             // The header its all_cal.dat append met is the one the clear leaves.
             FailWhere([](const auto& path, bool) { return Named(path, "cal_ext.dat"); });
             Add(STREAM_CAL, T0, false);
             ASSERT_TRUE(ClearAnalysisArchives());
             SetRecordFileStepFault(nullptr);
             Restart();
             EXPECT_EQ(GetArchive(ARCHIVE_ALL, STREAM_CAL)->Count(), 0u);
             EXPECT_EQ(GetArchive(ARCHIVE_ALL, STREAM_ALL)->Count(), 0u);
             EXPECT_EQ(GetCalArchive()->Count(), 1u);
             EXPECT_FALSE(std::filesystem::exists(Journal()));
         }},
        {"a calibration whose cal_ext.dat keeps failing while two sample runs follow",
         [&] {
             FailWhere([](const auto& path, bool) { return Named(path, "cal_ext.dat"); });
             Add(STREAM_CAL, T0, false);
             Add(STREAM_S1, T0 + STEP);
             Add(STREAM_S1, T0 + 2 * STEP);
             EXPECT_EQ(Times(GetArchive(ARCHIVE_ALL, STREAM_ALL)),
                       (std::vector<std::int64_t>{T0, T0 + STEP, T0 + 2 * STEP}));
             SetRecordFileStepFault(nullptr);
             ASSERT_NO_FATAL_FAILURE(ExpectWholeNowAndAfterStarts(false));
         }},
        {"all_all.dat failing on a new device, a clear that cannot be recorded, a start",
         [&] {
             FailWhere([](const auto& path, bool) { return Named(path, "all_all.dat"); });
             Add(STREAM_S1, T0, false);
             SetRecordFileStepFault(nullptr);
             {
                 // Neither replaced nor written in place: the clear cannot be recorded.
                 CardFault readOnly(Journal(), CardFault::READ_ONLY);
                 EXPECT_FALSE(ClearAnalysisArchives());
             }
             ASSERT_NO_FATAL_FAILURE(ExpectWholeNowAndAfterStarts(false));
         }},
        {"every file a clear wrote is synced before it returns",
         [&] {
             Add(STREAM_S1, T0);
             Add(STREAM_CAL, T0 + STEP);
             std::map<std::string, int> lastWrite;
             std::map<std::string, int> lastSync;
             int step = 0;
             SetRecordFileStepFault([&](const std::filesystem::path& path, bool sync) {
                 (sync ? lastSync : lastWrite)[path.filename().string()] = ++step;
                 return true;
             });
             ASSERT_TRUE(ClearAllArchives());
             SetRecordFileStepFault(nullptr);
             EXPECT_EQ(lastWrite.size(), 21u);
             for (const auto& [name, written] : lastWrite)
                 EXPECT_GT(lastSync[name], written) << name << " cleared, not synced after";
         }},
        {"hou_s1.dat failing, the analysis archives cleared: until its clear lands the store "
         "holds no record of the hour its file still shows",
         [&] {
             Add(STREAM_S1, T0);
             FailWhere([](const auto& path, bool) { return Named(path, "hou_s1.dat"); });
             Add(STREAM_S1, T0 + STEP, false);
             EXPECT_FALSE(ClearAnalysisArchives());
             ArchiveRecord record;
             const auto opened = [](const ArchiveRecord*, const ArchiveRecord& run, std::int64_t) {
                 return run;
             };
             EXPECT_EQ(PeriodRecordHeld(ARCHIVE_HOUR, STREAM_S1, T0, 16, record, opened),
                       HeldRecord::None);
             SetRecordFileStepFault(nullptr);
             stored.clear();
             Add(STREAM_S1, T0 + 2 * STEP);
             EXPECT_EQ(PeriodRecordHeld(ARCHIVE_HOUR, STREAM_S1, T0, 16, record, opened),
                       HeldRecord::Known);
             EXPECT_EQ(record.countges, 1u);
         }},
        {"day_s1.dat failing for two runs, the day archives cleared, then a store",
         [&] {
             FailWhere([](const auto& path, bool) { return Named(path, "day_s1.dat"); });
             Add(STREAM_S1, T0, false);
             Add(STREAM_S1, T0 + STEP, false);
             SetRecordFileStepFault(nullptr);
             ASSERT_TRUE(ClearDayArchives());
             Add(STREAM_S1, T0 + 2 * STEP);
             for (int start = 0; start < 2; ++start) {
                 const auto days = Entries(GetArchive(ARCHIVE_DAY, STREAM_S1));
                 ASSERT_EQ(days.size(), 1u);
                 EXPECT_EQ(days[0].countges, 1u);
                 EXPECT_EQ(days[0].Ho, RunAt(T0 + 2 * STEP).Ho);
                 const auto hours = Entries(GetArchive(ARCHIVE_HOUR, STREAM_S1));
                 ASSERT_EQ(hours.size(), 1u);
                 EXPECT_EQ(hours[0].countges, 3u);
                 EXPECT_EQ(Times(GetArchive(ARCHIVE_ALL, STREAM_S1)).size(), 3u);
                 Restart();
             }
             EXPECT_FALSE(std::filesystem::exists(Journal()));
         }},
    };
    for (const Scenario& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        stored.clear();
        c.run();
        SetRecordFileStepFault(nullptr);
    }
}

// A clear is recorded before it clears and stays cleared: an archive it cannot clear now is named
// and cleared before any later run lands in it, and a clear cut off at any step is completed by the
// next start; nothing it cleared comes back.
TEST_F(StoreUnit, AClearIsRecordedBeforeItClearsAndIsCompleted)
{
    // Every archive of the group empty, and the runs stored after the clear in each.
    const auto expectCleared = [&](int type) {
        for (int t = 0; t < ARCHIVE_TYPES; ++t) {
            for (int s = 0; s < ARCHIVE_STREAMS; ++s) {
                if (auto* archive = GetArchive(t, s);
                    archive != nullptr && (type < 0 || t == type)) {
                    EXPECT_EQ(archive->Count(), 0u) << archive->GetPath().filename();
                }
            }
        }
        if (type < 0) {
            EXPECT_EQ(GetCalArchive()->Count(), 0u);
        }
    };
    {
        SCOPED_TRACE("day_s1.dat failing, a run in flight to it, the day archives cleared");
        Fresh();
        stored.clear();
        Add(STREAM_S1, T0);
        FailWhere([](const auto& path, bool) { return Named(path, "day_s1.dat"); });
        Add(STREAM_S1, T0 + STEP, false);
        ClearLogQueue();
        EXPECT_FALSE(ClearDayArchives());
        EXPECT_EQ(LoggedLines("day_s1.dat not cleared"), 1);
        SetRecordFileStepFault(nullptr);
        Add(STREAM_S1, T0 + 2 * STEP);
        for (int start = 0; start < 3; ++start) {
            const auto days = Entries(GetArchive(ARCHIVE_DAY, STREAM_S1));
            ASSERT_EQ(days.size(), 1u);
            EXPECT_EQ(days[0].countges, 1u);
            EXPECT_EQ(days[0].Ho, RunAt(T0 + 2 * STEP).Ho);
            EXPECT_EQ(Times(GetArchive(ARCHIVE_ALL, STREAM_S1)).size(), 3u);
            Restart();
        }
        EXPECT_FALSE(std::filesystem::exists(Journal()));
    }
    struct Clear {
        const char* name;
        bool (*clear)();
        int type; // the one type it clears; -1: every archive
    } clears[] = {
        {"all archives", ClearAllArchives, -1},
        {"the day archives", ClearDayArchives, ARCHIVE_DAY},
    };
    int kills = 0;
    for (const Clear& c : clears) {
        for (int step = 0;; ++step) {
            SCOPED_TRACE(testing::Message() << c.name << " cleared, killed at its step " << step);
            Fresh();
            stored.clear();
            for (int i = 0; i < 3; ++i)
                Add(i == 1 ? STREAM_CAL : STREAM_S1, T0 + i * STEP);
            int steps = 0;
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                KillWhere([&](const auto&, bool) { return steps++ == step; });
                (void)c.clear();
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            if (WEXITSTATUS(status) != 9)
                break;
            ++kills;
            for (int start = 0; start < 2; ++start) {
                Restart();
                expectCleared(c.type);
            }
            if (c.type < 0)
                stored.clear();
            Add(STREAM_S1, T0 + 3 * STEP);
            if (c.type < 0) {
                ASSERT_NO_FATAL_FAILURE(ExpectWholeNowAndAfterStarts());
            } else {
                const auto days = Entries(GetArchive(ARCHIVE_DAY, STREAM_S1));
                ASSERT_EQ(days.size(), 1u);
                EXPECT_EQ(days[0].countges, 1u);
            }
        }
    }
    // Each archive's clear and sync: 21 and 4 archives.
    EXPECT_EQ(kills, 2 * 21 + 2 * 4);
}

// Nothing is written for a run whose record in flight is not on the card: it waits, and is stored
// in its place once the card takes the record; a kill meanwhile loses it from every archive
// alike, never from one of them only.
TEST_F(StoreUnit, NothingIsWrittenForARunThatIsNotRecorded)
{
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed while the card is full" : "the card takes it again");
        Fresh();
        stored.clear();
        Add(STREAM_S1, T0);
        Add(STREAM_S2, T0 + STEP);
        BlockJournal(true);
        // all_all.dat would need a new page, all_s1.dat still has room.
        FailWhere([](const auto& path, bool) { return Named(path, "all_all.dat"); });
        std::vector<StoredRun> waiting;
        for (int i = 2; i < 5; ++i) {
            Add(STREAM_S1, T0 + i * STEP, false);
            waiting.push_back(stored.back());
            stored.pop_back();
            EXPECT_EQ(Times(GetArchive(ARCHIVE_ALL, STREAM_S1)), (std::vector<std::int64_t>{T0}))
                << "written without its record in flight";
        }
        SetRecordFileStepFault(nullptr);
        BlockJournal(false);
        if (killed) {
            Restart();
        } else {
            stored.insert(stored.end(), waiting.begin(), waiting.end());
            Add(STREAM_S2, T0 + 5 * STEP);
        }
        ASSERT_NO_FATAL_FAILURE(ExpectWholeNowAndAfterStarts());
    }
}

} // namespace
