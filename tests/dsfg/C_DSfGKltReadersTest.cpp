#include "core/time/TimeConversion.h"
#include "dsfg/archive/C_DSfGKlt.h"
#include "platform/Clock.h"
#include "tests/dsfg/FakeDsfgValues.h"
#include "tests/support/TempDevice.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

constexpr int ANALYSIS = 2;
constexpr std::int64_t START = 1718014507;

// The pages and the web export read while the manager thread writes, clears and closes: a read
// either finds the ordinal it asks for, with that ordinal's record, or nothing.
TEST(C_DSfGKltReaders, ReadWhileTheManagerWrites)
{
    TempDevice dev;
    SetActiveTimeZone(TimeZoneInfo{});
    FakeClock clock(START * 1000);
    ScopedClock guard(clock);
    FakeDsfgValues values;
    C_DSfGKlt klt(C_DSfGGroupConfig::WithCapacityLimit(24), &values);
    ASSERT_EQ(klt.setup(0, 1), 1);

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!done.load()) {
            const auto info = klt.getGroup(ANALYSIS);
            if (!info || info->header.count != std::min<std::uint32_t>(info->header.newest, 24))
                ++wrong;
            const std::int64_t last = klt.lastOrdinal(ANALYSIS);
            std::array<std::uint8_t, DSFG_RECORD_SIZE> bytes{};
            if (last > 0 && klt.copyRecord(ANALYSIS, last, bytes) == 1) {
                ByteReader in(bytes);
                if (in.ReadU32Le() != START + last * 10)
                    ++wrong;
                ++reads;
            }
            const std::int64_t found = klt.findOrdinalByTime(
                static_cast<std::uint32_t>(START + last * 10), ANALYSIS, 1, 1);
            if (found == 0 || found < -1)
                ++wrong;
        }
    });
    // Each record carries the time START + 10 x its ordinal, also after a clear.
    for (int i = 1; i <= 400; ++i) {
        if (i % 150 == 0) {
            EXPECT_EQ(klt.clearGroup(ANALYSIS), 1);
        }
        clock.Set((START + (klt.lastOrdinal(ANALYSIS) + 1) * 10) * 1000);
        EXPECT_EQ(klt.writeRecord(ANALYSIS, 16, 1), 1);
        klt.idleTick();
        // On a busy machine the reader may not have run yet; the writes after this one overlap
        // its reads.
        if (i == 200) {
            EXPECT_TRUE(WaitUntil([&] { return reads.load() > 0; }));
        }
    }
    done = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(reads.load(), 0);
}

} // namespace
