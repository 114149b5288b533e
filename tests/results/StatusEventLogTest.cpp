#include "core/links/ServiceLinks.h"
#include "core/status/StatusCodes.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "results/CEventLog.h"
#include "results/Logs.h"
#include "tests/results/ConcurrentWriters.h"
#include "tests/support/FakeDsfgStack.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Keeps the times of the events reported to the bus, in the order they were reported.
class EventTimes : public FakeDsfgStack {
public:
    int sendAlarmEvent(std::int64_t t, int, int, std::uint32_t) override { return Keep(t); }
    int sendWarningEvent(std::int64_t t, int, int, std::uint32_t) override { return Keep(t); }
    int sendNoteEvent(std::int64_t t, int, int, std::uint32_t) override { return Keep(t); }

    std::vector<std::int64_t> times;

private:
    int Keep(std::int64_t t)
    {
        times.push_back(t);
        return 1;
    }
};

class StatusEventLogTest : public ::testing::Test {
protected:
    StatusEventLogTest()
    {
        SetU16(Var::Language, 1);
        ResetStatusTables();
    }
    ~StatusEventLogTest() override
    {
        CloseLogs();
        ResetStatusTables();
    }
    std::vector<std::string> Lines()
    {
        std::vector<std::string> lines;
        for (int i = 0; i < TheEventLog().Count(); ++i) {
            EventLogEntry e;
            EXPECT_EQ(TheEventLog().Read(e, i), i);
            lines.push_back(e.TextUtf8());
        }
        return lines;
    }
    TempDevice dev;
    ScopedLinks links{[](ServiceLinks& l) { l.statusEventLog = &WriteStatusToEventLog; }};
};

// The start-up raises DilSwitchUnreadable when the DIL switches cannot be read, before the logs
// are open.
TEST_F(StatusEventLogTest, StatusRaisedBeforeTheLogsOpenReachesTheFile)
{
    SetStatus(Status::DilSwitchUnreadable, true, -1);
    SetStatus(Status::DilSwitchUnreadable, true, -1);
    OpenLogs();
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Warning \"Can't read Dil-Switch\" set"}));
    SetStatus(Status::DilSwitchUnreadable, false, -1);
    SetStatus(Status::DilSwitchUnreadable, false, -1);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Warning \"Can't read Dil-Switch\" set",
                                                 "Warning \"Can't read Dil-Switch\" quit"}));
}

TEST_F(StatusEventLogTest, LongLinesAreCutByTheLog)
{
    OpenLogs();
    SetStatus(Status::DisplayCalibrationSave, true, -1);
    // "Warning "Error saving display calibration" set" has 46 characters; the log keeps 41.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Warning \"Error saving display calibration"}));
}

// Codes changed by several threads at a second boundary: the times reported to the bus and the
// lines of the event log follow the order of the changes.
TEST_F(StatusEventLogTest, ConcurrentChangesKeepTheirTimesInOrder)
{
    std::vector<int> codes;
    for (int code = 10; code < STATUS_CODE_COUNT && codes.size() < 8; ++code) {
        if (IsStatusDefined(code) && STATUS_DEFS[code].dsfgKind != '-')
            codes.push_back(code);
    }
    ASSERT_EQ(codes.size(), 8u);
    OpenLogs();
    EventTimes bus;
    {
        ScopedLinks linked([&](ServiceLinks& l) { l.dsfgStack = &bus; });
        TickingClock ticking;
        ScopedClock clockGuard(ticking);
        // Each thread raises and clears its own two codes for stream 1.
        RunConcurrentWriters(4, 60, [&](int thread, int i) {
            SetStatus(codes[thread * 2 + i % 2], (i / 2) % 2 == 0, 1);
        });
    }
    ASSERT_EQ(bus.times.size(), 240u);
    for (std::size_t i = 1; i < bus.times.size(); ++i)
        ASSERT_LE(bus.times[i - 1], bus.times[i]) << "event " << i;
    ASSERT_EQ(TheEventLog().Count(), 240);
    for (int i = 1; i < 240; ++i)
        ASSERT_LE(TheEventLog().EntryTime(i - 1), TheEventLog().EntryTime(i)) << "entry " << i;
}

} // namespace
