// Opens arbitrary bytes as the file of a DSfG archive group of four records, then reads, searches,
// answers and writes. Whatever the file holds, nothing may crash and every answer must stay in
// range; the file that set-up leaves passes the next set-up as it is: its length is the group's and
// its header passes the checks and equals the one the archive holds, so the next set-up verifies it
// and has nothing to finish or replace (read directly: a second set-up would double the cost of an
// input for the same answer). The files are held in memory: on a disk, even one in memory, the
// forty-odd system calls of an input's set-up, reads, append and syncs took most of its time.
#include "dsfg/archive/C_DSfGKlt.h"
#include "dsfg/archive/DsfgArchiveRecord.h"
#include "platform/files/DevicePath.h"
#include "platform/files/File.h"
#include "platform/files/FileStore.h"
#include "results/RecordFile.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr int GROUP = 14;
constexpr int CAP = 4;

const std::filesystem::path& Root()
{
    static const std::filesystem::path root = [] {
        UseMemoryFiles();
        std::filesystem::path path = "/gc-fuzz";
        std::error_code ec;
        CreateFolders(path / "SDCARD" / "archives", ec);
        if (ec)
            std::abort();
        DevicePath::SetRoot(path);
        return path;
    }();
    return root;
}

// The device's quarter-hour group alone, with four records.
const C_DSfGGroupConfig& Config()
{
    static const std::vector<DsfgGroupRow> rows = [] {
        std::vector<DsfgGroupRow> r;
        for (const DsfgGroupRow& row : std::span(DSFG_GROUP_ROWS, DSFG_GROUP_ROW_COUNT)) {
            if (row.group == GROUP && row.capacity > 0) {
                r.push_back(row);
                r.back().capacity = CAP;
            }
        }
        r.push_back(DSFG_GROUP_ROWS[DSFG_GROUP_ROW_COUNT]);
        return r;
    }();
    static const C_DSfGGroupConfig config(rows);
    return config;
}

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::filesystem::path path = Root() / "SDCARD" / "archives" / "AG15_S1.DAT";
    // Bytes of any length are mostly refused at once and replaced by an empty group, which reaches
    // none of the records: the first byte gives most inputs the group's length (or that and a
    // whole append journal) and leaves a quarter of them as long as they are.
    const int shape = size > 0 ? data[0] % 4 : 3;
    if (size > 0) {
        ++data;
        --size;
    }
    std::uint64_t length = size;
    if (shape <= 1)
        length = DsfgArchiveFileLength(CAP);
    else if (shape == 2)
        length = DsfgArchiveFileLength(CAP) + RingJournal{.entrySize = DSFG_RECORD_SIZE}.Size();
    {
        File file;
        if (!file.Open(path, File::Mode::ReadWriteCreate) || !file.SetSize(0) ||
            !file.WriteAt(0, {data, std::min<std::uint64_t>(size, length)}) ||
            !file.SetSize(length))
            std::abort();
    }
    const std::uint32_t probe = size >= 4 ? data[0] | data[1] << 8 | data[2] << 16 : 0;
    DsfgArchiveHeader held;
    {
        C_DSfGKlt klt(Config());
        Check(klt.setup(0, 1) == 1);
        const auto info = klt.getGroup(GROUP);
        Check(info.has_value() && info->header.capacity == CAP && info->header.count <= CAP);
        const std::int64_t first = klt.firstOrdinal(GROUP);
        const std::int64_t last = klt.lastOrdinal(GROUP);
        Check(last - first + 1 == info->header.count);
        std::array<std::uint8_t, DSFG_RECORD_SIZE> record{};
        for (std::int64_t o = first; o <= last; ++o)
            Check(klt.copyRecord(GROUP, o, record) == 1 && klt.timeOfOrdinal(GROUP, o, 1) >= 0);
        Check(klt.copyRecord(GROUP, first - 1, record) == 0);
        for (int direction : {0, 1}) {
            const std::int64_t found = klt.findOrdinalByTime(probe, GROUP, direction, 0);
            Check(found == -1 || (found >= first && found <= last));
        }
        klt.setCrcStart(static_cast<std::uint16_t>(probe));
        for (const char* element : {"qaaai", "qabai", "qadai", "qei"}) {
            std::string out;
            (void)klt.answerElement(1, out, element, -1, 0x1D, "qid");
            Check(out.size() < 200);
        }
        // At the counter's last ordinal the group takes no further record.
        const int room = last < std::numeric_limits<std::uint32_t>::max() ? 1 : 0;
        Check(klt.writeRecord(GROUP, 128, 1) == room);
        Check(klt.lastOrdinal(GROUP) == last + room);
        held = klt.getGroup(GROUP)->header;
    }
    File file;
    std::uint64_t left = 0;
    std::array<std::uint8_t, DSFG_RECORD_SIZE> bytes{};
    Check(file.Open(path, File::Mode::Read) && file.Size(left) &&
          left == DsfgArchiveFileLength(CAP) && file.ReadAt(0, bytes));
    ByteReader in(bytes);
    DsfgArchiveHeader stored;
    stored.Decode(in);
    Check(stored.Check(CAP).empty() && stored == held);
    return 0;
}
