/*
 * Lets changes of the remote-display settings reach the running server. The callbacks pack their
 * work into a function that Submit posts to the service executor, and that work loads the shared
 * atomic server pointer only when it runs. A null pointer just skips the server part.
 */
#include "app/RemoteControlCallbacks.h"

#include "app/FirewallRule.h"
#include "core/log/DiagnosticLog.h"
#include "core/vars/SettingValidators.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/PortSettings.h"
#include "net/rc/CRCServer.h"
#include "platform/ServiceExecutor.h"
#include "platform/files/Registry.h"

#include <atomic>
#include <functional>

namespace {

std::atomic<CRCServer*> g_server{nullptr};

void Submit(std::function<void()> work)
{
    if (ServiceExecutor* executor = InstalledPortDrivers().executor)
        (void)executor->Post(std::move(work));
    else
        work();
}

void OnPortChange()
{
    // Both ports are taken in the writer's thread and copied into the work, since a later change
    // could replace them before it runs. A change from 5900 to 5901 deletes the rule for 5900 and
    // adds the one for 5901.
    const int previous = ReplacedRemoteControlPort();
    const int port = GetU16(Var::RemoteControlPort);
    Submit([previous, port] {
        const int log = LogChannel("RCServer");
        if (!DeleteFirewallRule(previous))
            LogPrintf(log, "delete the firewall rule for port %d: %s", previous,
                      Registry::Instance().LastError().c_str());
        if (!AddFirewallRule(port))
            LogPrintf(log, "add the firewall rule for port %d: %s", port,
                      Registry::Instance().LastError().c_str());
        // A failed firewall step is only logged; the server still moves to the new port, which is
        // set before the start.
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
    // The validator (RegisterSettingValidators) is passed along.
    RegisterVarCallbacks(Var::RemoteControlPort, &OnPortChange,
                         Desc(Var::RemoteControlPort).OnValidate());
}
