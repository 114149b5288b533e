#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// The network adapters of the device, LAN-1 (adapter 1, driver "ETHNETA1") and LAN-2 (adapter 2,
// driver "EXTLAN1"). Their settings are stored in the registry under "Comm\<driver>\Parms\TcpIp"
// (IpAddress, Subnetmask, DefaultGateway and DNS as multi-strings, EnableDHCP as a DWORD) and
// "Comm\<driver>\Parms" (NetworkAddress, the MAC address, as a string); a backend applies what is
// stored. device.ini [net] backend picks one:
// - "simulated" (the default): nothing on the host changes; the adapters stand for the host
//   addresses [net] lan1_address / lan2_address (127.0.0.1 / 127.0.0.2), their link state is
//   [net] lan1_link / lan2_link (up, down, dormant, notpresent or absent; up by default) and their
//   MAC address [net] lan1_mac / lan2_mac (none when not given);
// - "linux": the interfaces [net] lan1_interface / lan2_interface are configured through `ip`
//   and a DHCP client, each started with an argument list, never through a shell. It needs
//   CAP_NET_ADMIN; an adapter without an interface name counts as not there.
// Every call is thread-safe.
class AdapterBackend {
public:
    virtual ~AdapterBackend() = default;

    // Applies the stored settings of the adapter to the platform (the rebind). False, with
    // LastError(), when the adapter is not there or a step failed.
    [[nodiscard]] virtual bool Apply(int adapter) = 0;
    // The operational state as the EthStatus choice: 5 operational, 3 connecting (dormant),
    // 2 disconnected, 0 not operational; empty when the interface cannot be found.
    virtual std::optional<int> OperationalState(int adapter) = 0;
    // The adapter's MAC address as "XX-XX-XX-XX-XX-XX" (upper-case hex); empty when unknown.
    virtual std::optional<std::string> MacAddress(int adapter) = 0;
    // The IPv4 address the interface has now (the one a DHCP server gave it); empty when none.
    virtual std::optional<std::string> PresentAddress(int adapter) = 0;
    // The host address that stands for the adapter, which services bind to; empty for any other
    // adapter number (every address).
    virtual std::string HostAddress(int adapter) = 0;
    virtual std::string LastError() const = 0;
};

// The backend device.ini [net] backend names now (read at every call, so a newly loaded
// profile takes effect). Any thread.
AdapterBackend& TheAdapterBackend();

// "ETHNETA1" for adapter 1, "EXTLAN1" for adapter 2, empty for any other number.
std::string AdapterDriverName(int adapter);
// The registry key of an adapter's settings: "Comm\<driver>\<subkey>".
std::string AdapterKey(int adapter, const std::string& subkey);
inline constexpr const char* ADAPTER_TCPIP_SUBKEY = "Parms\\TcpIp";
inline constexpr const char* ADAPTER_PARMS_SUBKEY = "Parms";

// A MAC address written with ":" or "-" between six hex pairs, in the form "XX-XX-XX-XX-XX-XX"
// (upper-case); empty for any other text.
std::optional<std::string> NormalizeMacAddress(const std::string& text);
// The EthStatus choice for a Linux operational state ("up", "down", ...) and carrier.
int EthStatusOfOperState(const std::string& operstate, bool carrier);

// The simulated backend (see above).
class SimulatedAdapterBackend : public AdapterBackend {
public:
    [[nodiscard]] bool Apply(int adapter) override;
    std::optional<int> OperationalState(int adapter) override;
    std::optional<std::string> MacAddress(int adapter) override;
    std::optional<std::string> PresentAddress(int adapter) override;
    std::string HostAddress(int adapter) override;
    std::string LastError() const override { return {}; }
};
