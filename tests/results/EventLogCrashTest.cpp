#include "results/CEventLog.h"
#include "results/Logs.h"
#include "tests/results/KilledWriter.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// The number in an entry's text "event N", or -1.
std::int64_t EventNumber(std::int64_t index)
{
    EventLogEntry entry;
    if (TheEventLog().Read(entry, index) != index)
        return -1;
    const std::string text = entry.TextUtf8();
    return text.starts_with("event ") ? std::stoll(text.substr(6)) : -1;
}

// A child process adds numbered events to a full log and publishes the number of every add that
// returned; it is killed at a random moment. Afterwards the log must open without being replaced
// and hold the newest 1000 events oldest to newest, every acknowledged one among them.
TEST(EventLogCrash, SigkillDuringAddsToAFullLogKeepsTheOrder)
{
    TempDevice dev;
    KilledWriter writer(12345);
    OpenLogs();
    for (int i = 1; i <= CEventLog::MAX_ENTRIES; ++i)
        ASSERT_TRUE(TheEventLog().Add("event " + std::to_string(i)));
    std::int64_t before = CEventLog::MAX_ENTRIES;
    CloseLogs();

    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        std::int64_t last = 0;
        auto add = [&](std::atomic<std::int64_t>& acknowledged) {
            if (!TheEventLog().Open())
                _exit(2);
            for (std::int64_t n = before + 1;; ++n) {
                if (!TheEventLog().Add("event " + std::to_string(n)))
                    _exit(3);
                acknowledged.store(n);
            }
        };
        ASSERT_NO_FATAL_FAILURE(writer.Run(add, 3000, last));

        ASSERT_TRUE(TheEventLog().Open());
        ASSERT_FALSE(std::filesystem::exists(TheEventLog().GetPath().string() + ".bak"));
        ASSERT_EQ(TheEventLog().Count(), CEventLog::MAX_ENTRIES);
        before = EventNumber(CEventLog::MAX_ENTRIES - 1);
        // Every acknowledged event is there; at most the one being added when the kill came is
        // there as well.
        ASSERT_TRUE(before == last || before == last + 1) << before << " vs " << last;
        for (std::int64_t i = 0; i < CEventLog::MAX_ENTRIES; ++i)
            ASSERT_EQ(EventNumber(i), before - CEventLog::MAX_ENTRIES + 1 + i) << "entry " << i;
        CloseLogs();
    }
}

} // namespace
