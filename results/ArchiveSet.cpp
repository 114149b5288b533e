#include "results/ArchiveSet.h"

#include "platform/files/DevicePath.h"
#include "platform/files/FileStore.h"

#include <cstdio>
#include <system_error>

namespace {

constexpr const char* TYPE_PREFIX[ARCHIVE_TYPES] = {"all", "hou", "day", "mon"};
constexpr const char* STREAM_SUFFIX[ARCHIVE_STREAMS] = {"all", "s1",  "s2",  "s3",
                                                        "s4",  "ref", "cal", "skip"};

struct ArchiveSetObjects {
    std::array<std::array<CRingArchive<ArchiveRecord>, ARCHIVE_STREAMS>, ARCHIVE_TYPES> table;
    CRingArchive<CalExtRecord> calibration;
};

ArchiveSetObjects& Set()
{
    static ArchiveSetObjects set;
    return set;
}

bool InUseCombination(int type, int stream)
{
    return type == ARCHIVE_ALL || (stream >= STREAM_S1 && stream <= STREAM_S4);
}

} // namespace

CRingArchive<ArchiveRecord>* GetArchive(int type, int stream)
{
    if (type < 0 || type >= ARCHIVE_TYPES || stream < 0 || stream >= ARCHIVE_STREAMS)
        return nullptr;
    auto& archive = Set().table[type][stream];
    return archive.HasPath() ? &archive : nullptr;
}

CRingArchive<CalExtRecord>* GetCalArchive()
{
    return Set().calibration.HasPath() ? &Set().calibration : nullptr;
}

void OpenAllArchives(const ArchiveCapacities& capacities)
{
    std::filesystem::path folder;
    if (!DevicePath::Map(ARCHIVE_FOLDER, folder)) {
        LogPrintf(ArchiveLogChannel(), "no path for the archive folder %s", ARCHIVE_FOLDER);
        return;
    }
    std::error_code ec;
    // Through the file layer, which also serves the files from memory (fuzz targets). A folder
    // that cannot be made or looked at leaves each archive failing, never out of use: its stores
    // fail naming it, and each store tries its file again, making the folder first.
    const bool folderMade = CreateFolders(folder, ec) || !ec;
    if (!folderMade)
        LogPrintf(ArchiveLogChannel(),
                  "cannot create the archive folder %s: %s; every archive fails until it can be",
                  folder.string().c_str(), ec.message().c_str());
    for (int type = 0; type < ARCHIVE_TYPES; ++type) {
        for (int stream = 0; stream < ARCHIVE_STREAMS; ++stream) {
            if (!InUseCombination(type, stream))
                continue;
            char name[32];
            std::snprintf(name, sizeof name, "%s_%s.dat", TYPE_PREFIX[type], STREAM_SUFFIX[stream]);
            // Open logs why a file is not usable (not again when the folder's failure was); its
            // archive then fails until it can be read.
            (void)Set().table[type][stream].Open(static_cast<std::uint32_t>(type), folder / name,
                                                 capacities.byType[type], !folderMade);
        }
    }
    (void)Set().calibration.Open(0, folder / "cal_ext.dat", capacities.calibration, !folderMade);
}

void CloseAllArchives()
{
    CArchiveLock lock;
    for (auto& row : Set().table)
        for (auto& archive : row)
            archive.Close();
    Set().calibration.Close();
}

bool ArchiveAddCalibration(const CalExtRecord& record)
{
    CRingArchive<CalExtRecord>* cal = GetCalArchive();
    return cal && cal->AppendLocked(record);
}
