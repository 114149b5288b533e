#include "core/DsfgLink.h"
#include "core/StatusCodes.h"
#include "core/VarHandles.h"
#include "core/VarValues.h"
#include "results/CEventLog.h"
#include "tests/results/ConcurrentWriters.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Keeps the times of the events reported to the bus, in the order they were reported.
class EventTimes : public DsfgStack {
public:
    int Init() override { return 1; }
    int setArchiveStreams(int) override { return 1; }
    int setCanBuses(int) override { return 1; }
    void setCanSendCallback(DsfgCanSendCallback) override {}
    int closeArchiveFiles() override { return 1; }
    void Exit() override {}
    void restartDfue() override {}
    void stopDfue() override {}
    int sendCanFrame(const CanMessage&) override { return 1; }
    int sendAlarmEvent(std::int64_t t, int, int, std::uint32_t) override { return Keep(t); }
    int sendWarningEvent(std::int64_t t, int, int, std::uint32_t) override { return Keep(t); }
    int sendNoteEvent(std::int64_t t, int, int, std::uint32_t) override { return Keep(t); }
    int sendTrigger(std::int64_t, int, int, std::uint32_t) override { return 1; }
    int sendStreamAnalysis(std::int64_t, int) override { return 1; }
    int sendReferenceAnalysis(std::int64_t, int) override { return 1; }
    int sendCalibration(std::int64_t, int) override { return 1; }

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
        SetStatusEventLogWriter(nullptr);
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
};

// The start-up raises DilSwitchUnreadable when the DIL switches cannot be read, before the logs
// are open.
TEST_F(StatusEventLogTest, StatusRaisedBeforeTheLogsOpenReachesTheFile)
{
    InstallEventLogForStatus();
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
    InstallDsfgStack(&bus);
    TickingClock ticking;
    SetClock(&ticking);
    // Each thread raises and clears its own two codes for stream 1.
    RunConcurrentWriters(4, 60, [&](int thread, int i) {
        SetStatus(codes[thread * 2 + i % 2], (i / 2) % 2 == 0, 1);
    });
    SetClock(nullptr);
    InstallDsfgStack(nullptr);
    ASSERT_EQ(bus.times.size(), 240u);
    for (std::size_t i = 1; i < bus.times.size(); ++i)
        ASSERT_LE(bus.times[i - 1], bus.times[i]) << "event " << i;
    ASSERT_EQ(TheEventLog().Count(), 240);
    for (int i = 1; i < 240; ++i)
        ASSERT_LE(TheEventLog().EntryTime(i - 1), TheEventLog().EntryTime(i)) << "entry " << i;
}

} // namespace
