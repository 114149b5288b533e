#include "core/ByteWriter.h"
#include "core/time/TimeConversion.h"
#include "dsfg/archive/CDsfgArchiveLock.h"
#include "dsfg/archive/C_DSfGKlt.h"
#include "platform/Clock.h"
#include "platform/files/DevicePath.h"
#include "platform/files/File.h"
#include "tests/support/TempDevice.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <system_error>

namespace {

constexpr int QUARTER = 14; // AG15, the largest group
constexpr std::uint32_t STEP = 900;
constexpr std::uint32_t START = 1700000000;

// The stream-1 archive with its quarter-hour group full: 70 848 records, one every quarter hour
// from START, in the page cache.
std::unique_ptr<C_DSfGKlt> FullArchive()
{
    {
        C_DSfGKlt fresh;
        if (fresh.setup(0, 1) != 1)
            return nullptr;
    }
    const std::uint32_t capacity =
        static_cast<std::uint32_t>(C_DSfGGroupConfig().capacity(QUARTER));
    File file;
    if (!file.Open(DevicePath::MapOrEmpty("\\SDCARD\\archives\\AG15_S1.DAT"),
                   File::Mode::ReadWrite))
        return nullptr;
    constexpr std::uint32_t CHUNK = 4096;
    DsfgArchiveRecord record;
    record.channels[0] = {'F', 0, 0};
    for (std::uint32_t first = 0; first < capacity; first += CHUNK) {
        ByteWriter out(CHUNK * DSFG_RECORD_SIZE);
        for (std::uint32_t i = first; i < first + CHUNK && i < capacity; ++i) {
            record.time = START + i * STEP;
            record.Encode(out);
        }
        if (!file.WriteAt(DsfgSlotOffset(first), out.Bytes()))
            return nullptr;
    }
    ByteWriter header;
    DsfgArchiveHeader{0, capacity, capacity, capacity, DSFG_RECORD_SIZE}.Encode(header);
    if (!file.WriteAt(0, header.Bytes()))
        return nullptr;
    file.Close();
    auto klt = std::make_unique<C_DSfGKlt>();
    if (klt->setup(0, 1) != 1 || klt->lastOrdinal(QUARTER) != capacity)
        return nullptr;
    return klt;
}

// The device folder in memory (tmpfs) while it lives, when the host has one: a write ends with a
// flush to the disk, whose latency is the disk's, not the program's.
class MemoryFolder {
public:
    explicit MemoryFolder(const TempDevice& dev)
        : m_path(std::filesystem::path("/dev/shm") / dev.Root().filename())
        , m_previous(DevicePath::Root())
    {
        std::error_code ec;
        if (std::filesystem::create_directories(m_path, ec))
            DevicePath::SetRoot(m_path);
        else
            m_path.clear();
    }
    ~MemoryFolder()
    {
        if (m_path.empty())
            return;
        DevicePath::SetRoot(m_previous);
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    bool Ok() const { return !m_path.empty(); }

private:
    std::filesystem::path m_path;
    std::filesystem::path m_previous;
};

// Argument 0: the device folder on the disk of the temporary folder (a write costs the disk's
// flush); 1: in memory, the program's own work.
void BM_DsfgWriteRecordIntoFullGroup(benchmark::State& state)
{
    TempDevice dev;
    std::unique_ptr<MemoryFolder> memory;
    if (state.range(0) == 1) {
        memory = std::make_unique<MemoryFolder>(dev);
        if (!memory->Ok()) {
            state.SkipWithError("no tmpfs at /dev/shm");
            return;
        }
    }
    SetActiveTimeZone(TimeZoneInfo{});
    FakeClock clock(std::int64_t{START} * 1000);
    ScopedClock guard(clock);
    auto klt = FullArchive();
    if (!klt) {
        state.SkipWithError("cannot build the archive");
        return;
    }
    for (auto _ : state) {
        clock.Advance(STEP * 1000);
        if (klt->writeRecord(QUARTER, 128, 1) != 1)
            state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_DsfgWriteRecordIntoFullGroup)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_DsfgFindOrdinalByTimeInFullGroup(benchmark::State& state)
{
    TempDevice dev;
    auto klt = FullArchive();
    if (!klt) {
        state.SkipWithError("cannot build the archive");
        return;
    }
    const std::int64_t span = std::int64_t{70848} * STEP;
    std::int64_t t = 12345;
    int direction = 0;
    for (auto _ : state) {
        t = (t * 7919 + 17) % span;
        direction ^= 1;
        benchmark::DoNotOptimize(
            klt->findOrdinalByTime(static_cast<std::uint32_t>(START + t), QUARTER, direction, 1));
    }
}
BENCHMARK(BM_DsfgFindOrdinalByTimeInFullGroup)->Unit(benchmark::kMicrosecond);

} // namespace
