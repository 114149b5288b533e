// The export fuzz target opens the archives and the logs on files held in memory; the folders
// they make at start-up must be made there too, not on disk. The memory store stays on for the
// rest of the process once used, so this program has this one test.
#include "platform/files/FileStore.h"
#include "results/ArchiveSet.h"
#include "results/CEventLog.h"
#include "results/Logs.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(ArchivesInMemory, ArchivesAndLogsOpenInTheMemoryStoreAlone)
{
    TempDevice device;
    UseMemoryFiles();
    ArchiveCapacities capacities;
    capacities.byType = {4, 4, 4, 4};
    capacities.calibration = 4;
    OpenAllArchives(capacities);
    OpenLogs();
    EXPECT_NE(GetArchive(ARCHIVE_ALL, STREAM_S1), nullptr);
    EXPECT_NE(GetCalArchive(), nullptr);
    EXPECT_TRUE(TheEventLog().Add("kept in memory"));
    CloseLogs();
    CloseAllArchives();
    // The device folder on disk stays as TempDevice made it.
    EXPECT_TRUE(std::filesystem::is_empty(device.Root()));
}
