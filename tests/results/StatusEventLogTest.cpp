#include "core/ServiceLinks.h"
#include "core/StatusCodes.h"
#include "core/VarHandles.h"
#include "core/VarValues.h"
#include "results/CEventLog.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

namespace {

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

// The start-up raises 331 when the DIL switches cannot be read, before the logs are open.
TEST_F(StatusEventLogTest, StatusRaisedBeforeTheLogsOpenReachesTheFile)
{
    SetStatus(331, true, -1);
    SetStatus(331, true, -1);
    OpenLogs();
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Warning \"Can't read Dil-Switch\" set"}));
    SetStatus(331, false, -1);
    SetStatus(331, false, -1);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Warning \"Can't read Dil-Switch\" set",
                                                 "Warning \"Can't read Dil-Switch\" quit"}));
}

TEST_F(StatusEventLogTest, LongLinesAreCutByTheLog)
{
    OpenLogs();
    SetStatus(333, true, -1);
    // "Warning "Error saving display calibration" set" has 46 characters; the log keeps 41.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Warning \"Error saving display calibration"}));
}

} // namespace
