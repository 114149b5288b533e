#include "net/NetworkServices.h"

void NetworkServices::WriteAdapterSetting(int, const std::string&, const std::string&, int) {}

void NetworkServices::WriteAdapterAddresses() {}

void NetworkServices::ReadAdapterAddresses() {}

void NetworkServices::WatchAdapterLinks() {}

void NetworkServices::ConfigureDhcpServer() {}

void NetworkServices::WritePasswordFile() {}

void NetworkServices::UpdateRemoteCursor() {}

int NetworkServices::SntpQuery(const std::string&, double& offsetSeconds)
{
    // No query is possible until the socket side exists: a socket error.
    offsetSeconds = 0;
    return 5;
}
