// Opens arbitrary bytes as an archive, an event log and a parameter log, then reads, searches and
// appends. Whatever the file holds, nothing may crash and every answer must stay in range.
#include "platform/files/DevicePath.h"
#include "results/CEventLog.h"
#include "results/CParamLog.h"
#include "results/CRingArchive.h"
#include "results/Logs.h"
#include "tests/support/fuzz/FuzzTempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr std::uint32_t CAP = 4;

const std::filesystem::path& Root()
{
    static const FuzzTempFolder folder("records");
    static const bool prepared = [] {
        std::filesystem::create_directories(folder.Path() / "SDCARD" / "gclogs");
        DevicePath::SetRoot(folder.Path());
        return true;
    }();
    (void)prepared;
    return folder.Path();
}

void Put(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
{
    File file;
    if (!file.Open(path, File::Mode::ReadWriteCreate) || !file.SetSize(0) ||
        !file.WriteAt(0, bytes))
        std::abort();
}

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const std::uint8_t> bytes(data, size);
    const auto& root = Root();

    // The input as an archive file of four entries (its length is 1364 bytes when it fits).
    auto archivePath = root / "a.dat";
    Put(archivePath, bytes);
    CRingArchive<ArchiveRecord> archive;
    Check(archive.Open(0, archivePath, CAP));
    Check(archive.Count() <= CAP);
    ArchiveRecord record;
    for (std::int64_t i = 0; i < archive.Count(); ++i)
        Check(archive.Read(record, i) == i);
    std::int64_t found = archive.FindByTime(size > 8 ? data[8] : 0, (size & 1) != 0);
    Check(found >= -1 && found < static_cast<std::int64_t>(archive.Count()));
    record.time = 1000;
    Check(archive.Append(record));
    Check(archive.Count() >= 1 && archive.Count() <= CAP);
    CRingArchive<ArchiveRecord> again;
    Check(again.Open(0, archivePath, CAP));
    Check(again.Count() == archive.Count());

    // The same bytes as the two logs.
    Put(DevicePath::MapOrEmpty("\\SDCARD\\gclogs\\evtlog.dat"), bytes);
    Put(DevicePath::MapOrEmpty("\\SDCARD\\gclogs\\parlog.dat"), bytes);
    OpenLogs();
    Check(TheEventLog().Count() <= CEventLog::MAX_ENTRIES);
    std::vector<std::uint8_t> buffer(4 * EventLogEntry::SIZE);
    int n = TheEventLog().ReadRange(buffer,
                                    TheEventLog().Count() > 2 ? TheEventLog().Count() - 2 : 0, 4);
    Check(n >= 0 && n <= 4);
    Check(TheParamLog().Count() <= CParamLog::MAX_ENTRIES);
    std::vector<std::uint8_t> params(4 * ParamLogEntry::SIZE);
    n = TheParamLog().ReadRange(params, 0, 4);
    Check(n >= 0 && n <= 4);
    (void)TheEventLog().Add("fuzz");
    (void)TheParamLog().Add(1, "a", "b");
    CloseLogs();
    return 0;
}
