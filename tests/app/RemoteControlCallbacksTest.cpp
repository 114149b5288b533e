#include "app/RemoteControlCallbacks.h"

#include "app/FirewallRule.h"
#include "core/vars/SettingValidators.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "net/rc/CRCServer.h"
#include "platform/DeviceProfile.h"
#include "platform/files/Registry.h"
#include "tests/net/rc/FakeScreenAccess.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempDevice.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool WritePort(int port)
{
    return VarDescriptor::SetU16(Desc(Var::RemoteControlPort), static_cast<std::uint16_t>(port),
                                 true, nullptr);
}

bool WriteInterface(int choice)
{
    return VarDescriptor::SetU16(Desc(Var::RemoteControlInterface),
                                 static_cast<std::uint16_t>(choice), true, nullptr);
}

} // namespace

// Without an executor the callbacks act at once on the writer's thread.
TEST(RemoteControlCallbacks, PortChangeMovesTheRuleAndTheServerAndInterfaceRestartsIt)
{
    TempDevice device;
    ResetAllVarsToDefault();
    auto ini = device.Root() / "device.ini";
    std::ofstream(ini) << "[net]\nlan1_address = 127.0.0.1\n";
    ASSERT_TRUE(DeviceProfile::Instance().Load(ini));
    RegisterSettingValidators();
    RegisterRemoteControlCallbacks();
    const int first = FreeLoopbackPort(), second = FreeLoopbackPort();
    ASSERT_NE(first, second);

    // While RemoteControl is 0 the port stays.
    SetU16(Var::RemoteControl, 0);
    SetU16(Var::RemoteControlPort, static_cast<std::uint16_t>(first));
    EXPECT_FALSE(WritePort(second));
    EXPECT_EQ(GetU16(Var::RemoteControlPort), first);

    SetU16(Var::RemoteControl, 1);
    SetU16(Var::RemoteControlInterface, 1);
    ASSERT_TRUE(AddFirewallRule(first));
    FakeScreenAccess screen(640, 240);
    CRCServer server(screen, first);
    InstallRemoteControlServer(&server);
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(WaitUntil([&] { return server.ListeningPort() == first; }));

    EXPECT_FALSE(WritePort(first)) << "the present port is refused";
    ASSERT_TRUE(WritePort(second));
    auto& registry = Registry::Instance();
    EXPECT_FALSE(registry.KeyExists(FirewallRuleKey(first)));
    EXPECT_TRUE(registry.KeyExists(FirewallRuleKey(second)));
    EXPECT_TRUE(WaitUntil([&] { return server.ListeningPort() == second; }));

    ASSERT_TRUE(WriteInterface(0));
    EXPECT_EQ(server.ListeningPort(), 0);
    ASSERT_TRUE(WriteInterface(1));
    EXPECT_TRUE(WaitUntil([&] { return server.ListeningPort() == second; }));

    InstallRemoteControlServer(nullptr);
    server.Stop();
    DeviceProfile::Instance().Clear();
}
