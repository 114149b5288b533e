#include "net/NetworkServices.h"

#include "net/dhcp/CDhcpServer.h"
#include "net/dhcp/DhcpSettings.h"
#include "net/sntp/SntpQuery.h"
#include "platform/ServiceExecutor.h"

void NetworkServices::WriteAdapterSetting(int, const std::string&, const std::string&, int) {}

void NetworkServices::WriteAdapterAddresses() {}

void NetworkServices::ReadAdapterAddresses() {}

void NetworkServices::WatchAdapterLinks() {}

void NetworkServices::ConfigureDhcpServer()
{
    CDhcpServer* dhcp = m_objects.dhcp;
    if (!dhcp)
        return;
    ApplyDhcpSettings(*dhcp);
    // The restart joins the server thread, which must not wait on the caller's thread.
    RunService([dhcp] { dhcp->Start(); });
}

void NetworkServices::UpdateDhcpSetting(VarId changed)
{
    if (CDhcpServer* dhcp = m_objects.dhcp)
        ApplyDhcpSetting(*dhcp, changed);
}

void NetworkServices::RunService(std::function<void()> job)
{
    // After the executor stopped (shut-down) the job is dropped: the servers are going away.
    if (ServiceExecutor* executor = m_objects.executor)
        (void)executor->Post(std::move(job));
    else
        job();
}

void NetworkServices::WritePasswordFile() {}

void NetworkServices::UpdateRemoteCursor() {}

int NetworkServices::SntpQuery(const std::string& server, double& offsetSeconds)
{
    std::string address = server;
    return ::SntpQuery(address, offsetSeconds, SNTP_PORT, m_queryStop);
}
