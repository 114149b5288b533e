#include "net/NetworkServices.h"

#include "net/sntp/SntpQuery.h"

void NetworkServices::WriteAdapterSetting(int, const std::string&, const std::string&, int) {}

void NetworkServices::WriteAdapterAddresses() {}

void NetworkServices::ReadAdapterAddresses() {}

void NetworkServices::WatchAdapterLinks() {}

void NetworkServices::ConfigureDhcpServer() {}

void NetworkServices::WritePasswordFile() {}

void NetworkServices::UpdateRemoteCursor() {}

int NetworkServices::SntpQuery(const std::string& server, double& offsetSeconds)
{
    std::string address = server;
    return ::SntpQuery(address, offsetSeconds, SNTP_PORT, m_queryStop);
}
