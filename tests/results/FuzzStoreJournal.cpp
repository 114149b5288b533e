// The journal of the stores in flight, as the start meets it. The first byte of an input gives
// the journal's run count (its low five bits) and format (its high bit: the first one; the bit
// below: the one before the clears were recorded; both: the one before changes were appended;
// neither: the present one, or with the bit 0x20 the one whose frames were not yet tied to their
// journal and place); the rest are the clears and runs of the present format or the runs of an
// older one, sealed with a correct check sum so that every input reaches the decoder's whole body.
// In the formats with changes the input goes on, after each "GCSC", with a frame of changes
// appended, sealed the same way (in the present one on its pages, at its place), and after a last
// "GCST" with bytes appended as they are (a frame cut off, stale bytes, or damage). What decodes
// must encode to a journal that decodes again to the same encoding. Then the start completes the
// journal against small empty archives, and what it wrote must belong where it went: each stream's
// archive holds runs of that stream only, the archive of all streams runs of streams that have an
// archive (1 to 7), the period archives records of their stream.
#include "platform/files/DevicePath.h"
#include "platform/files/File.h"
#include "results/ArchiveSet.h"
#include "results/CArchiveLock.h"
#include "results/StoreJournal.h"
#include "results/StoreJournalFormat.h"
#include "tests/support/fuzz/FuzzTempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

const std::filesystem::path& Journal()
{
    static const FuzzTempFolder folder("journal", FuzzTempFolder::Place::Memory);
    static const std::filesystem::path journal = [] {
        std::filesystem::create_directories(folder.Path() / "SDCARD" / "gcarch");
        DevicePath::SetRoot(folder.Path());
        ArchiveCapacities caps;
        caps.byType = {4, 4, 4, 4};
        caps.calibration = 4;
        OpenAllArchives(caps);
        return DevicePath::MapOrEmpty("\\SDCARD\\gcarch\\inflight.dat");
    }();
    return journal;
}

// Every entry of the record archive of type and stream names the stream it may hold.
void CheckStreams(int type, int stream)
{
    auto* archive = GetArchive(type, stream);
    if (archive == nullptr)
        return;
    ScopedOpen open(*archive);
    ArchiveRecord record;
    for (std::uint32_t i = 0; i < archive->Count(); ++i) {
        Check(archive->Read(record, i) == i);
        if (stream == STREAM_ALL)
            Check(record.stream >= STREAM_S1 && record.stream < ARCHIVE_STREAMS &&
                  GetArchive(ARCHIVE_ALL, static_cast<int>(record.stream)) != nullptr);
        else
            Check(record.stream == static_cast<std::uint32_t>(stream));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint32_t format = data[0] & 0xC0;
    const std::uint32_t version = format == 0xC0          ? 4
                                  : format == 0x80        ? 1
                                  : format == 0x40        ? 3
                                  : (data[0] & 0x20) != 0 ? 5
                                                          : 0;
    std::span<const std::uint8_t> rest(data + 1, size - 1);
    std::span<const std::uint8_t> tail;
    std::vector<std::span<const std::uint8_t>> parts;
    if (version == 0 || version == 5) {
        const auto find = [&](std::span<const std::uint8_t> in, const char* marker) {
            const std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());
            return text.find(marker);
        };
        if (const std::size_t at = find(rest, "GCST"); at != std::string_view::npos) {
            tail = rest.subspan(at + 4);
            rest = rest.first(at);
        }
        for (std::size_t at = find(rest, "GCSC"); at != std::string_view::npos;
             at = find(rest, "GCSC")) {
            parts.push_back(rest.first(at));
            rest = rest.subspan(at + 4);
        }
        parts.push_back(rest);
        rest = parts.front();
        parts.erase(parts.begin());
    }
    std::vector<std::uint8_t> journal = SealStoreJournal(rest, data[0] & 0x1F, version, parts);
    journal.insert(journal.end(), tail.begin(), tail.end());

    const auto once = ReencodeStoreJournal(journal);
    if (once) {
        const auto twice = ReencodeStoreJournal(*once);
        Check(twice && *twice == *once);
    }

    const std::filesystem::path& path = Journal();
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(path) += ".bak", ec);
    ResetStoresInFlight();
    // Empty archives, as the seeds' journals met them; only those that took a write are cleared.
    bool written = GetCalArchive() != nullptr && GetCalArchive()->Count() != 0;
    for (int type = ARCHIVE_ALL; type <= ARCHIVE_MONTH; ++type)
        for (int stream = STREAM_ALL; stream < ARCHIVE_STREAMS; ++stream)
            written = written || (GetArchive(type, stream) != nullptr &&
                                  GetArchive(type, stream)->Count() != 0);
    if (written)
        Check(ClearAllArchives());
    Check(WriteFileAtomic(path, journal));
    {
        CArchiveLock lock;
        CompleteStoresInFlight(
            [](const ArchiveRecord* newest, const ArchiveRecord& run, std::int64_t start) {
                ArchiveRecord record = newest != nullptr ? *newest : run;
                record.time = start;
                ++record.countges;
                return record;
            });
    }
    for (int type = ARCHIVE_ALL; type <= ARCHIVE_MONTH; ++type)
        for (int stream = STREAM_ALL; stream < ARCHIVE_STREAMS; ++stream)
            CheckStreams(type, stream);
    // A journal that does not decode is set aside, never completed in part.
    Check(once.has_value() || !std::filesystem::exists(path, ec));
    std::filesystem::remove(path, ec);
    return 0;
}
