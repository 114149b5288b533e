#include "platform/HostHooks.h"

#include "platform/DeviceProfile.h"
#include "platform/PlatformLog.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string>& Lines()
{
    static std::vector<std::string> lines;
    return lines;
}

void Keep(const char* channel, const std::string& text)
{
    Lines().push_back(std::string(channel) + ": " + text);
}

} // namespace

// The reboot waits for its command, so that one that starts but ends with another status than 0
// is reported and logged like one that cannot start.
TEST(HostHooks, RebootReportsAndLogsACommandThatFails)
{
    TempDevice dev;
    using HostHooks::HookResult;
    const struct {
        const char* command;
        HookResult result;
        std::string line; // the start of the one line logged, "" for no line
    } cases[] = {
        {"/bin/true", HookResult::Done, ""},
        {"/bin/false", HookResult::Failed, "Gc: hook reboot: \"/bin/false\" failed"},
        {"/nonexistent/reboot-tool now", HookResult::Failed,
         "Gc: hook reboot: cannot start \"/nonexistent/reboot-tool\": No such file or directory"},
        {"", HookResult::NotConfigured, "Gc: hook reboot: no command on this host"},
    };
    SetPlatformLogSink(&Keep);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        std::ofstream(dev.Root() / "device.ini") << "[hooks]\nreboot = " << c.command << "\n";
        ASSERT_TRUE(DeviceProfile::Instance().Load(dev.Root() / "device.ini"));
        Lines().clear();
        EXPECT_EQ(HostHooks::Reboot(), c.result);
        if (c.line.empty()) {
            EXPECT_EQ(Lines(), std::vector<std::string>{});
        } else {
            ASSERT_EQ(Lines().size(), 1u);
            EXPECT_EQ(Lines()[0].rfind(c.line, 0), 0u) << Lines()[0];
        }
    }
    SetPlatformLogSink(nullptr);
    DeviceProfile::Instance().Clear();
}
