// The sweep at the start over a card in memory: it finds the folders of the stored runs and their
// leftovers through the file layer, as on the device, so a card test sees what it removes. The
// memory store stays on for the rest of the process once used, so this program has this one test.
#include "app/InterruptedWrites.h"

#include "analysis/runs/ResultFolders.h"
#include "dsfg/means/C_Mittelwert.h"
#include "platform/files/DevicePath.h"
#include "platform/files/File.h"
#include "platform/files/FileStore.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

namespace {

TEST(InterruptedWrites, LeftoversOfWholeFileWritesAreRemovedFromTheCardAndNothingElse)
{
    TempDevice dev;
    UseMemoryFiles();
    const std::string day = std::string(RESULT_ROOT) + "20240229\\";
    const struct {
        std::string devicePath;
        bool leftover;
    } files[] = {
        {day + ".00_240229123456.dat.tmp1a2B3c", true},
        {day + "00_240229123456.dat", false},
        {std::string(RESULT_ROOT) + "20240301\\.00_240301000000.pks.tmp000001", true},
        {std::string(FLUSH_FOLDER) + ".F_20240229123456.dat.tmpzzzzzz", true},
        {"\\SDCARD\\archives\\.miw.txt.tmp123456", true},
        {MEANS_FILE, false},
        {"\\SDCard\\Data\\CP4900\\.Chrom_0001.dat.tmpABCDEF", true},
        {"\\SDCard\\Data\\CP4900\\.Chrom_0001.dat.tmp", false},
    };
    for (const auto& f : files) {
        const std::filesystem::path path = DevicePath::MapOrEmpty(f.devicePath);
        std::error_code ec;
        (void)CreateFolders(path.parent_path(), ec);
        ASSERT_TRUE(WriteFileAtomic(path, std::vector<std::uint8_t>{'x'})) << f.devicePath;
    }
    RemoveInterruptedWrites();
    for (const auto& f : files) {
        std::error_code ec;
        EXPECT_EQ(PathExists(DevicePath::MapOrEmpty(f.devicePath), ec), !f.leftover)
            << f.devicePath;
    }
}

} // namespace
