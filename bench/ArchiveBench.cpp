#include "core/ByteWriter.h"
#include "platform/File.h"
#include "results/ArchiveSet.h"
#include "tests/support/TempDevice.h"

#include <benchmark/benchmark.h>
#include <vector>

namespace {

constexpr std::uint32_t FULL = 351360;

// A full analysis archive of the product's size whose entries carry the times 0, 10, 20, ...
void MakeFullArchive(const std::filesystem::path& path, CRingArchive<ArchiveRecord>& archive)
{
    if (!archive.Open(0, path, FULL))
        return;
    File file;
    if (!file.Open(path, File::Mode::ReadWrite))
        return;
    constexpr std::uint32_t CHUNK = 4096;
    ArchiveRecord record;
    for (std::uint32_t first = 0; first < FULL; first += CHUNK) {
        ByteWriter out(CHUNK * ArchiveRecord::SIZE);
        for (std::uint32_t i = first; i < first + CHUNK && i < FULL; ++i) {
            record.time = std::int64_t{i} * 10;
            record.Encode(out);
        }
        (void)file.WriteAt(ArchiveHeader::SIZE + std::uint64_t{first} * ArchiveRecord::SIZE,
                           out.Bytes());
    }
    ByteWriter header;
    ArchiveHeader{0, FULL, 0, FULL - 1, ArchiveRecord::SIZE}.Encode(header);
    (void)file.WriteAt(0, header.Bytes());
    file.Close();
    (void)archive.Open(0, path, FULL);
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

} // namespace

BENCHMARK_MAIN();
