#include "dsfg/stack/DsfgProductParts.h"

#include "dsfg/stack/C_DSfGApi.h"
#include "platform/files/DevicePath.h"
#include "tests/core/time/ClockFixture.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

constexpr int CAPACITY = 30;

class DsfgProductPartsTest : public ClockFixture {
protected:
    void SetUp() override
    {
        ClockFixture::SetUp();
        UseZone("W. Europe Standard Time");
        DsfgApiOptions options;
        options.parts = DsfgProductParts(C_DSfGGroupConfig::WithCapacityLimit(CAPACITY));
        api = std::make_unique<C_DSfGApi>(std::move(options));
        ASSERT_EQ(api->Init(), 1);
        // The configuration queue is handled in order: the start of day is in force once the
        // archives are there.
        const std::uint64_t startOfDay = 6 * 3600;
        ASSERT_EQ(api->setDayStart(&startOfDay), 1);
        ASSERT_EQ(api->setArchiveStreams(4), 1);
        ASSERT_TRUE(WaitUntil([&] { return api->getGroupCapacity(3, QUARTER) == CAPACITY; }));
    }
    // The first group whose records the kind writes.
    static int GroupOf(std::uint32_t kind)
    {
        const C_DSfGGroupConfig config;
        for (int g = 0; g < config.groupCount(); ++g) {
            if (config.triggerMask(g) & kind)
                return g;
        }
        return -1;
    }
    // Hands the manager one second of the local wall clock.
    void Second(std::int64_t local) { ASSERT_EQ(api->sendTime(local), 1); }
    bool Records(int stream, int group, std::int64_t newest)
    {
        return WaitUntil([&] { return api->getLastOrdinal(stream, group) == newest; });
    }

    static constexpr int QUARTER = 14; // AG15
    std::unique_ptr<C_DSfGApi> api;
};

} // namespace

TEST_F(DsfgProductPartsTest, TheStackKeepsItsArchivesAndClosesPeriodsByTheLocalClock)
{
    // Every stream has the archive files of its groups.
    int files = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(DevicePath::MapOrEmpty("\\SDCARD\\archives")))
        files += entry.path().extension() == ".DAT" ? 1 : 0;
    EXPECT_EQ(files, 76);

    // An analysis of stream 2 writes into its group of analyses.
    const int analyses = GroupOf(16);
    ASSERT_GE(analyses, 0);
    ASSERT_EQ(api->sendStreamAnalysis(Utc(2025, 7, 1, 10, 14, 30), 1), 1);
    EXPECT_TRUE(Records(1, analyses, 1));
    EXPECT_EQ(api->getLastOrdinal(0, analyses), 0);

    // The quarter hour closes at 10:15:00 on the wall clock, in every stream.
    Second(Utc(2025, 7, 1, 10, 14, 59));
    Second(Utc(2025, 7, 1, 10, 15, 0));
    for (int s = 0; s < 4; ++s)
        EXPECT_TRUE(Records(s, QUARTER, 1)) << s;

    // The gas day begins at the start of day by the wall clock.
    const int days = GroupOf(512);
    ASSERT_GE(days, 0);
    Second(Utc(2025, 7, 2, 5, 59, 59));
    Second(Utc(2025, 7, 2, 6, 0, 0));
    EXPECT_TRUE(Records(0, days, 1));
    EXPECT_TRUE(Records(0, QUARTER, 2));

    // Clearing a group starts its ordinals anew.
    ASSERT_EQ(api->clearArchiveGroup(2, QUARTER), 1);
    EXPECT_TRUE(Records(2, QUARTER, 0));
    EXPECT_EQ(api->getLastOrdinal(1, QUARTER), 2);
}
