#pragma once

#include <array>
#include <string>

class AdapterBackend;

// The services that listen on an adapter's address.
enum class AdapterService { ModbusTcp, WebServer, Dfue };

// What the adapter routines reach of the services (the network services object implements it
// with the objects the application created).
class AdapterServiceControl {
public:
    virtual ~AdapterServiceControl() = default;
    // Whether the service's object exists.
    virtual bool Exists(AdapterService service) = 0;
    virtual bool IsRunning(AdapterService service) = 0;
    // Stops and starts the service again, on the service executor (so that restarts asked from
    // several threads never interleave on one service, and a web-server worker never stops its
    // own server).
    virtual void Restart(AdapterService service) = 0;
};

// The adapter settings: storing one in the registry and applying it, the start-up write of the
// addresses, the display variables of the MAC and DHCP-given addresses, and the link watch with
// its service restarts. It keeps the state between the calls: whether the LAN-1 MAC address was
// read, and whether each link was up at the last check.
//
// Threads: WriteAdapterSetting from any thread (the writer of a setting); ReadAdapterAddresses
// and WatchAdapterLinks from the tick thread only (and at start-up before it runs).
class AdapterSettings {
public:
    AdapterSettings(AdapterServiceControl& services, AdapterBackend& (*backend)());

    // Stores the variable's value under "Comm\<driver>\<subkey>" (a choice as a DWORD, a text as
    // a multi-string of one, or a string for "NetworkAddress"; any other type is not written),
    // flushes the registry and applies the adapter's settings. After an applied IPv4Address1 or
    // IPv4Address2, restarts the Modbus TCP slave, the web server and the DFU link that are set to
    // exactly that adapter, in this order. Failures are silent.
    void WriteAdapterSetting(int adapter, const std::string& subkey, const std::string& valueName,
                             int variableNumber);
    // IPv4Address1, IPv4Address2, then MacAddress2, each written and applied. The other values of
    // "Parms\TcpIp" that the registry does not hold yet (a new device folder) are stored first
    // from their settings.
    void WriteAdapterAddresses();
    // MacAddress1 until it was read once ("Not found" while it cannot be), and the address of each
    // adapter with DHCP on in IPv4AddressFromDHCP1/2 ("Not found" while it has none).
    void ReadAdapterAddresses();
    // EthStatus1/2 from each adapter's state (kept while the interface cannot be found); each
    // service of an adapter whose link came up (set to that adapter or to both) that is not
    // running is started again once, in the order web server, Modbus TCP slave, DFU link.
    void WatchAdapterLinks();

private:
    AdapterServiceControl& m_services;
    AdapterBackend& (*m_backend)();
    std::array<bool, 2> m_linkUp{}; // link operational at the last check; tick thread only
    bool m_macRead = false;         // MacAddress1 was read; tick thread only
};
