#include "net/NetworkServices.h"

#include "core/links/ServiceLinks.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/ServiceExecutor.h"
#include "tests/support/FakeDsfgStack.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Records on which thread its DFU link was started.
class RecordingStack : public FakeDsfgStack {
public:
    explicit RecordingStack(const ServiceExecutor& executor)
        : m_executor(executor)
    {
    }
    void restartDfue() override
    {
        ++restarts;
        onExecutor = onExecutor && m_executor.IsCurrentThread();
    }
    std::atomic<int> restarts{0};
    std::atomic<bool> onExecutor{true};

private:
    const ServiceExecutor& m_executor;
};

} // namespace

TEST(NetworkServices, RestartsFromSettingsAndFromTheLinkWatchRunOnTheServiceExecutor)
{
    TempDevice device;
    ResetAllVarsToDefault();
    ServiceExecutor executor;
    ASSERT_TRUE(executor.Start());
    RecordingStack stack(executor);
    ScopedLinks links([&](ServiceLinks& l) { l.dsfgStack = &stack; });
    NetworkServices net;
    NetworkServices::Objects objects;
    objects.executor = &executor;
    net.SetObjects(objects);

    // An address change of LAN-2 with the DFU link on LAN-2.
    SetU16(Var::InterfaceDSfGDfue, 2);
    net.WriteAdapterSetting(2, "Parms\\TcpIp", "IpAddress", Desc(Var::IPv4Address2).GetNumber());
    ASSERT_TRUE(executor.WaitIdle(10000));
    EXPECT_EQ(stack.restarts.load(), 1);

    // The first link check sees the simulated links up; the link is not running.
    SetU16(Var::InterfaceDSfGDfue, 3);
    std::thread([&net] { net.WatchAdapterLinks(); }).join();
    ASSERT_TRUE(executor.WaitIdle(10000));
    EXPECT_EQ(GetU16(Var::EthStatus1), 5);
    EXPECT_EQ(GetU16(Var::EthStatus2), 5);
    EXPECT_EQ(stack.restarts.load(), 2);
    EXPECT_TRUE(stack.onExecutor.load());
    executor.Stop();
}

// The application sets the objects while setting callbacks may use them on other threads; a use
// and a change of the objects never overlap (the ThreadSanitizer build checks it).
TEST(NetworkServices, ObjectsChangeWhileOtherThreadsUseThem)
{
    NetworkServices services;
    ServiceExecutor executor;
    std::atomic<bool> done{false};
    std::thread user([&] {
        while (!done) {
            services.UpdateRemoteCursor();
            services.WritePasswordFile();
            services.UpdateDhcpSetting(0);
        }
    });
    for (int i = 0; i < 2000; ++i)
        services.SetObjects({.executor = i % 2 ? &executor : nullptr});
    done = true;
    user.join();
    EXPECT_EQ(services.GetObjects().executor, &executor);
}
