#include "core/ByteWriter.h"
#include "platform/Clock.h"
#include "platform/files/File.h"
#include "results/ArchiveSet.h"
#include "results/PeriodAverages.h"
#include "tests/support/TempDevice.h"

#include <benchmark/benchmark.h>
#include <vector>

namespace {

constexpr std::uint32_t FULL = 351360;

// A full archive of the product's size (an analysis archive unless told otherwise) whose entries
// carry the times 0, 10, 20, ...
void MakeFullArchive(const std::filesystem::path& path, CRingArchive<ArchiveRecord>& archive,
                     std::uint32_t type = ARCHIVE_ALL, std::uint32_t capacity = FULL)
{
    if (!archive.Open(type, path, capacity))
        return;
    File file;
    if (!file.Open(path, File::Mode::ReadWrite))
        return;
    constexpr std::uint32_t CHUNK = 4096;
    ArchiveRecord record;
    for (std::uint32_t first = 0; first < capacity; first += CHUNK) {
        ByteWriter out(CHUNK * ArchiveRecord::SIZE);
        for (std::uint32_t i = first; i < first + CHUNK && i < capacity; ++i) {
            record.time = std::int64_t{i} * 10;
            record.Encode(out);
        }
        (void)file.WriteAt(ArchiveHeader::SIZE + std::uint64_t{first} * ArchiveRecord::SIZE,
                           out.Bytes());
    }
    ByteWriter header;
    ArchiveHeader{0, capacity, 0, capacity - 1, ArchiveRecord::SIZE}.Encode(header);
    (void)file.WriteAt(0, header.Bytes());
    file.Close();
    (void)archive.Open(type, path, capacity);
}

void BM_AppendToFullArchive(benchmark::State& state)
{
    TempDevice dev;
    CRingArchive<ArchiveRecord> archive;
    MakeFullArchive(dev.Root() / "all_all.dat", archive);
    if (archive.Count() != FULL) {
        state.SkipWithError("cannot build the archive");
        return;
    }
    ArchiveRecord record;
    record.time = std::int64_t{FULL} * 10;
    for (auto _ : state) {
        record.time += 10;
        if (!archive.AppendLocked(record))
            state.SkipWithError("append failed");
    }
}
BENCHMARK(BM_AppendToFullArchive)->Unit(benchmark::kMicrosecond);

void BM_FindByTimeInFullArchive(benchmark::State& state)
{
    TempDevice dev;
    CRingArchive<ArchiveRecord> archive;
    MakeFullArchive(dev.Root() / "all_all.dat", archive);
    if (archive.Count() != FULL) {
        state.SkipWithError("cannot build the archive");
        return;
    }
    std::int64_t t = 12345;
    for (auto _ : state) {
        t = (t * 7919 + 17) % (std::int64_t{FULL} * 10);
        CArchiveLock lock;
        benchmark::DoNotOptimize(archive.FindByTime(t, (t & 1) != 0));
    }
}
BENCHMARK(BM_FindByTimeInFullArchive)->Unit(benchmark::kMicrosecond);

void BM_OpenAndVerifyArchiveSet(benchmark::State& state)
{
    TempDevice dev;
    OpenAllArchives();
    for (auto _ : state) {
        CloseAllArchives();
        OpenAllArchives();
    }
    CloseAllArchives();
}
BENCHMARK(BM_OpenAndVerifyArchiveSet)->Unit(benchmark::kMillisecond);

// One store of a sample stream's analysis: five archives of the product's size, all full, so the
// two analysis archives overwrite their oldest entries; a run every 10 s, so the period archives
// mostly fold and now and then open a period, with its publication and P-block save. Budget: under
// 1 ms of the program's own work; the syncs are the disk's: the store's record in flight (written
// and synced before the first write, emptied and synced before its removal after the last) and
// each of the five archive files, synced before the record goes. On tmpfs the whole store takes
// some hundred microseconds; on a disk the syncs are most of it (TMPDIR names the folder the
// device is made in).
void BM_ArchiveAddAnalysisOnFullArchives(benchmark::State& state)
{
    TempDevice dev;
    FakeClock clock;
    ScopedClock guard(clock);
    OpenAllArchives();
    ResetPeriodAverages();
    const ArchiveCapacities caps = ArchiveCapacities::Product();
    const std::pair<int, int> stores[] = {{ARCHIVE_ALL, STREAM_S1},
                                          {ARCHIVE_ALL, STREAM_ALL},
                                          {ARCHIVE_HOUR, STREAM_S1},
                                          {ARCHIVE_DAY, STREAM_S1},
                                          {ARCHIVE_MONTH, STREAM_S1}};
    for (const auto& [type, stream] : stores) {
        CRingArchive<ArchiveRecord>* archive = GetArchive(type, stream);
        if (archive == nullptr) {
            state.SkipWithError("archive set not in use");
            return;
        }
        MakeFullArchive(archive->GetPath(), *archive, type, caps.byType[type]);
        if (archive->Count() != caps.byType[type]) {
            state.SkipWithError("cannot build the archives");
            return;
        }
    }
    ArchiveRecord record;
    record.time = std::int64_t{FULL} * 10;
    for (auto _ : state) {
        record.time += 10;
        clock.Set(record.time * 1000);
        if (!ArchiveAddAnalysis(STREAM_S1, record, true))
            state.SkipWithError("store failed");
    }
    CloseAllArchives();
}
BENCHMARK(BM_ArchiveAddAnalysisOnFullArchives)->Unit(benchmark::kMicrosecond);

// The tick thread's once-a-second check when no period ended. Budget: under 1 us.
void BM_CheckPeriodChangesWithoutChange(benchmark::State& state)
{
    TempDevice dev;
    FakeClock clock(std::int64_t{1718000000} * 1000);
    ScopedClock guard(clock);
    ArchiveCapacities caps;
    caps.byType = {10, 10, 10, 10};
    caps.calibration = 2;
    OpenAllArchives(caps);
    ResetPeriodAverages();
    CheckPeriodChanges(); // the first check sets the marks
    for (auto _ : state)
        CheckPeriodChanges();
    CloseAllArchives();
}
BENCHMARK(BM_CheckPeriodChangesWithoutChange)->Unit(benchmark::kNanosecond);

} // namespace

BENCHMARK_MAIN();
