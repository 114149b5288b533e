/*
 * Checks the fault list: which codes it collects, in what order, and the texts and colours of its
 * rows. Statuses take their time from the clock, which the fixture replaces with a fake one, so a
 * test sets the clock before it raises a code. The last test collects while two threads change the
 * same status table.
 */
#include "ui/pages/FaultList.h"

#include "core/status/StatusCodes.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace {

constexpr std::int64_t AT_10_00 = 1'797'328'800; // 15.12.2026 10:00:00 UTC

class FaultListTest : public testing::Test {
protected:
    FaultListTest()
    {
        ResetStatusTables();
        SetU16(Var::Language, 0);
    }
    // Runs before the members are destroyed, so the tables are emptied while the fake clock is
    // still installed.
    ~FaultListTest() override { ResetStatusTables(); }
    // The clock counts milliseconds while entries and test times are in seconds, hence the factor.
    // It is set first because SetStatus stamps the code with the current time.
    void RaiseAt(int code, std::int64_t utc)
    {
        clock.Set(utc * 1000);
        SetStatus(code, true, -1);
    }
    static std::vector<int> Codes(const std::vector<FaultEntry>& entries)
    {
        std::vector<int> codes;
        for (const FaultEntry& e : entries)
            codes.push_back(e.code);
        return codes;
    }

    FakeClock clock{AT_10_00 * 1000};
    // Declared after the clock it refers to, so it is destroyed first and never points at a dead
    // clock.
    ScopedClock clockGuard{clock};
};

TEST_F(FaultListTest, NewestFirstAndCodesOfOneSecondAscending)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::int64_t>> raised; // code, seconds after 10:00
        std::vector<int> gone;
        std::vector<int> expected;
    };
    const std::vector<Case> cases{
        {"nothing raised", {}, {}, {}},
        {"a gone warning raised after an active error first",
         {{50, 0}, {201, 300}},
         {201},
         {201, 50}},
        {"one second, ascending code", {{332, 60}, {4, 60}, {240, 60}}, {}, {4, 240, 332}},
        {"an older code after the newer ones", {{201, 10}, {4, 0}, {332, 10}}, {4}, {201, 332, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetStatusTables();
        for (const auto& [code, after] : c.raised)
            RaiseAt(code, AT_10_00 + after);
        // Withdrawing a code must not renew its time. In the last case code 4 was raised at second
        // 0 and goes while the clock stands at 10; it still sorts last, after 201 and 332.
        for (int code : c.gone)
            SetStatus(code, false, -1);
        const std::vector<FaultEntry> entries = CollectFaultEntries();
        EXPECT_EQ(Codes(entries), c.expected);
        for (const FaultEntry& e : entries)
            EXPECT_EQ(e.state, std::count(c.gone.begin(), c.gone.end(), e.code) ? STATUS_GONE
                                                                                : STATUS_ACTIVE);
    }
}

TEST_F(FaultListTest, ClearedCodesLeaveTheList)
{
    RaiseAt(50, AT_10_00);
    RaiseAt(201, AT_10_00 + 5);
    SetStatus(201, false, -1);
    // Removes both kinds: 50 is still active here, 201 already gone.
    ClearAllStatuses();
    EXPECT_TRUE(CollectFaultEntries().empty());
}

TEST_F(FaultListTest, RowTextsAndColoursByStateAndClass)
{
    struct Case {
        int code;
        // 1 is active and 2 is gone; 0 has no text but takes the colours of an active fault.
        int state;
        const char* number;
        const char* stateText;
        FaultRowColours colours;
    };
    const Case cases[] = {
        {4, 1, "A-004", "aktiv", {true, 0xFFFFFF, 0x0000FF}},
        {4, 2, "A-004", "inaktiv", {false, 0, 0x00FFFF}},
        {201, 1, "W-201", "aktiv", {false, 0, 0x4763FF}},
        {332, 2, "W-332", "inaktiv", {false, 0, 0x00FFFF}},
        {240, 1, "H-240", "aktiv", {false, 0, 0xFF6F83}},
        {0, 1, "?-000", "aktiv", {false, 0, 0x3232E6}}, // a code without class
        {4, 0, "A-004", "", {true, 0xFFFFFF, 0x0000FF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(FaultNumberText(c.code), c.number);
        EXPECT_EQ(FaultStateText(c.state), c.stateText);
        const FaultRowColours got = FaultColours(c.state, GetStatusClass(c.code));
        EXPECT_EQ(got.ownText, c.colours.ownText);
        EXPECT_EQ(got.background, c.colours.background);
        // Without its own text colour the text field has no meaning and is not compared.
        if (c.colours.ownText) {
            EXPECT_EQ(got.text, c.colours.text);
        }
    }
    // 305 seconds are 5 minutes and 5 seconds.
    EXPECT_EQ(FaultTimeText(AT_10_00 + 305), "10:05:05 15.12.2026");
}

// Codes flip from other threads while the page collects: every collected list is whole (each
// code once, a real state, sorted) and nobody blocks another for good.
TEST_F(FaultListTest, CodesFlippingWhileThePageCollects)
{
    std::atomic<bool> stop{false};
    std::atomic<int> flips{0};
    std::vector<std::thread> flippers;
    for (int t = 0; t < 2; ++t) {
        // t is captured by value because the loop goes on changing it; the rest is shared by
        // reference and must outlive the threads.
        flippers.emplace_back([&, t] {
            const int codes[] = {4, 50, 201, 240, 332};
            for (int i = 0; !stop.load(); ++i) {
                const int code = codes[(i + t) % 5];
                clock.Set((AT_10_00 + i) * 1000);
                // Two of three calls raise the code. As 3 and 5 share no divisor, each code is
                // both raised and withdrawn over time.
                SetStatus(code, i % 3 != 0, -1);
                if (t == 1 && i % 50 == 49)
                    ClearAllStatuses();
                ++flips;
            }
        });
    }
    // Runs for at least 300 rounds and until 2000 flips have happened, so slow-starting threads
    // cannot leave the collecting undisturbed.
    for (int round = 0; round < 300 || flips.load() < 2000; ++round) {
        const std::vector<FaultEntry> entries = CollectFaultEntries();
        std::set<int> seen;
        for (const FaultEntry& e : entries) {
            EXPECT_TRUE(seen.insert(e.code).second) << e.code;
            EXPECT_TRUE(e.state == STATUS_ACTIVE || e.state == STATUS_GONE);
            // The threads never set the clock below the start time, so a smaller value would be a
            // half-written or empty entry.
            EXPECT_GE(e.time, AT_10_00);
        }
        EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(), CompareFaultEntries));
    }
    // The loop uses EXPECT and not ASSERT: an early return would skip the joins, and destroying a
    // joinable thread ends the program.
    stop = true;
    for (auto& f : flippers)
        f.join();
}

} // namespace
