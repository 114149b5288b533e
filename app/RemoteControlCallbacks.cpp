#include "app/RemoteControlCallbacks.h"

#include "app/FirewallRule.h"
#include "core/log/DiagnosticLog.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/PortSettings.h"
#include "net/rc/CRCServer.h"
#include "platform/ServiceExecutor.h"
#include "platform/files/Registry.h"

#include <atomic>
#include <cstring>
#include <functional>

namespace {

std::atomic<CRCServer*> g_server{nullptr};

// The port whose rule a change replaces: the validation and the change of one write run one
// after the other on the writer's thread.
thread_local int t_previousPort = 0;

void Submit(std::function<void()> work)
{
    if (ServiceExecutor* executor = InstalledPortDrivers().executor)
        (void)executor->Post(std::move(work));
    else
        work();
}

bool ValidatePort(const void* candidate, std::string*)
{
    std::uint16_t port = 0;
    std::memcpy(&port, candidate, sizeof port);
    const std::uint16_t present = GetU16(Var::RemoteControlPort);
    if (port == present || GetU16(Var::RemoteControl) == 0)
        return false;
    t_previousPort = present;
    return true;
}

void OnPortChange()
{
    const int previous = t_previousPort;
    const int port = GetU16(Var::RemoteControlPort);
    Submit([previous, port] {
        const int log = LogChannel("RCServer");
        if (!DeleteFirewallRule(previous))
            LogPrintf(log, "delete the firewall rule for port %d: %s", previous,
                      Registry::Instance().LastError().c_str());
        if (!AddFirewallRule(port))
            LogPrintf(log, "add the firewall rule for port %d: %s", port,
                      Registry::Instance().LastError().c_str());
        if (CRCServer* server = g_server.load()) {
            server->SetPort(port);
            (void)server->Start();
        }
    });
}

void OnInterfaceChange()
{
    Submit([] {
        if (CRCServer* server = g_server.load())
            (void)server->Start();
    });
}

} // namespace

void InstallRemoteControlServer(CRCServer* server)
{
    g_server = server;
}

CRCServer* InstalledRemoteControlServer()
{
    return g_server.load();
}

void RegisterRemoteControlCallbacks()
{
    RegisterVarCallbacks(Var::RemoteControlInterface, &OnInterfaceChange, nullptr);
    RegisterVarCallbacks(Var::RemoteControlPort, &OnPortChange, &ValidatePort);
}
