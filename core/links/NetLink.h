#pragma once

#include <cstdint>
#include <string>

// What the core uses of the network services: the adapter settings, the servers and the
// time-server query. The services live above the core and are reached through the links
// (core/ServiceLinks.h). The null implementations do nothing and report "not available".

class NetServices {
public:
    virtual ~NetServices() = default;
    // adapter 1 (LAN-1, "ETHNETA1") or 2 (LAN-2, "EXTLAN1"); the variable is named by its number.
    virtual void WriteAdapterSetting(int adapter, const std::string& subkey,
                                     const std::string& valueName, int variableNumber) = 0;
    virtual void WriteAdapterAddresses() = 0;
    virtual void ReadAdapterAddresses() = 0;
    virtual void WatchAdapterLinks() = 0;
    virtual void ConfigureDhcpServer() = 0;
    // After a setting of the DHCP server or of the adapter it serves changed (the variable named
    // by its number): the server takes the new value with its next request, without a restart.
    virtual void UpdateDhcpSetting(int variableNumber) = 0;
    virtual void WritePasswordFile() = 0;
    // Restarts the web server from its settings, off the caller's thread.
    virtual void StartWebServer() = 0;
    virtual void UpdateRemoteCursor() = 0;
    // Result codes: 0 success, 5 socket, 6 connect, 7 network unreachable, 8 send error,
    // 9 offset below the uncertainty, 1..4 and 11 reply errors. Returns within a few seconds.
    virtual int SntpQuery(const std::string& server, double& offsetSeconds) = 0;
};

class NullNetServices : public NetServices {
public:
    void WriteAdapterSetting(int, const std::string&, const std::string&, int) override {}
    void WriteAdapterAddresses() override {}
    void ReadAdapterAddresses() override {}
    void WatchAdapterLinks() override {}
    void ConfigureDhcpServer() override {}
    void UpdateDhcpSetting(int) override {}
    void WritePasswordFile() override {}
    void StartWebServer() override {}
    void UpdateRemoteCursor() override {}
    int SntpQuery(const std::string&, double& offsetSeconds) override
    {
        offsetSeconds = 0;
        return 5;
    }
};

// The linked services, or the null ones.
NetServices& TheNetServices();
