#include "net/NetworkServices.h"

#include "net/sntp/SntpQuery.h"
#include "net/web/CWebServer.h"
#include "net/web/WebAccess.h"
#include "platform/ServiceExecutor.h"

void NetworkServices::WriteAdapterSetting(int, const std::string&, const std::string&, int) {}

void NetworkServices::WriteAdapterAddresses() {}

void NetworkServices::ReadAdapterAddresses() {}

void NetworkServices::WatchAdapterLinks() {}

void NetworkServices::ConfigureDhcpServer() {}

void NetworkServices::WritePasswordFile()
{
    if (m_objects.web)
        (void)::WritePasswordFile();
}

void NetworkServices::StartWebServer()
{
    CWebServer* web = m_objects.web;
    if (!web)
        return;
    // Never on a worker of the web server itself: stopping it waits for every worker.
    if (m_objects.executor)
        (void)m_objects.executor->Post([web] { web->Start(); });
    else
        web->Start();
}

void NetworkServices::UpdateRemoteCursor() {}

int NetworkServices::SntpQuery(const std::string& server, double& offsetSeconds)
{
    std::string address = server;
    return ::SntpQuery(address, offsetSeconds, SNTP_PORT, m_queryStop);
}
