#include "net/web/WebServerCallbacks.h"

#include "core/links/ServiceLinks.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "net/NetworkServices.h"
#include "net/web/CWebServer.h"
#include "net/web/WebAccess.h"
#include "platform/DeviceProfile.h"
#include "platform/ServiceExecutor.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

class WebServerCallbacksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ofstream(m_device.Root() / "device.ini") << "[ports]\nweb = 0\n";
        ASSERT_TRUE(DeviceProfile::Instance().Load(m_device.Root() / "device.ini"));
        RegisterWebServerCallbacks();
        SetU16(Var::InterfaceWebserver, 1);
        SetText(Var::ArchivePassword, "");
    }
    void TearDown() override { DeviceProfile::Instance().Clear(); }

    // Writes the setting as the access layer does: the value, then its change callback.
    static void Change(VarU16Id id, std::uint16_t value)
    {
        SetU16(id, value);
        Desc(id).OnChange()();
    }
    static void Change(VarTextId id, const char* text)
    {
        SetText(id, text);
        Desc(id).OnChange()();
    }

    TempDevice m_device;
    NetworkServices m_net;
};

} // namespace

TEST_F(WebServerCallbacksTest, SettingsReachTheServerOnlyWhileItExists)
{
    ScopedLinks links([this](ServiceLinks& l) { l.net = &m_net; });
    const std::filesystem::path file = m_device.Map(WEB_PASSWORD_FILE);

    // No server: nothing starts, no password file is written.
    Change(Var::ArchivePassword, "s3cret");
    EXPECT_FALSE(std::filesystem::exists(file));

    CWebServer server;
    ServiceExecutor executor;
    ASSERT_TRUE(executor.Start("WebTestExecutor"));
    m_net.SetObjects({&executor, &server});

    Change(Var::InterfaceWebserver, 3);
    ASSERT_TRUE(executor.WaitIdle(30000));
    EXPECT_TRUE(server.IsRunning());
    EXPECT_TRUE(std::filesystem::exists(file));

    // A new password takes effect without a restart; an empty one removes the file.
    const int port = server.ListeningPort();
    Change(Var::ArchivePassword, "other");
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line + "\n", PasswordFileLine("other"));
    EXPECT_EQ(server.ListeningPort(), port);
    Change(Var::ArchivePassword, "");
    EXPECT_FALSE(std::filesystem::exists(file));

    Change(Var::InterfaceWebserver, 0);
    ASSERT_TRUE(executor.WaitIdle(30000));
    EXPECT_FALSE(server.IsRunning());
    executor.Stop();
    m_net.SetObjects({});
}
