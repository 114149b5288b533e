#pragma once

#include "platform/net/AdapterBackend.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

// The adapters as Linux interfaces (device.ini [net] lan1_interface, lan2_interface). Apply sets
// the link up and, with EnableDHCP 0, the stored address with the prefix of the stored mask (the
// interface's other IPv4 addresses go) and a default route through the stored gateway (metric
// 100 + adapter, so that the two adapters do not replace each other's route); with EnableDHCP 1
// it runs a DHCP client (udhcpc with [net] dhcp_script, /etc/udhcpc/default.script by default)
// for the interface instead. A stored MAC address that differs from the interface's is set with
// the link down, then the link goes up again. DNS servers are stored only: the host's resolver
// configuration is left alone. Commands are `ip` ([net] ip_command, /usr/sbin/ip by default) with
// an argument list; their output is dropped, a failure names the command and its exit status.
class LinuxAdapterBackend : public AdapterBackend {
public:
    LinuxAdapterBackend() = default;
    // Ends the DHCP clients it started.
    ~LinuxAdapterBackend() override;
    LinuxAdapterBackend(const LinuxAdapterBackend&) = delete;
    LinuxAdapterBackend& operator=(const LinuxAdapterBackend&) = delete;

    [[nodiscard]] bool Apply(int adapter) override;
    std::optional<int> OperationalState(int adapter) override;
    std::optional<std::string> MacAddress(int adapter) override;
    std::optional<std::string> PresentAddress(int adapter) override;
    // The stored address (as the settings hold it, while DHCP is off), or the present one while
    // the DHCP client runs.
    std::string HostAddress(int adapter) override;
    std::string LastError() const override;

private:
    struct Stored {
        std::string address; // dotted, normalised; empty when not an address
        int prefix = -1;     // from the mask; -1 when the mask is none
        std::string gateway; // dotted, normalised; empty when none
        bool dhcp = false;
        std::string mac; // "XX-XX-..." or empty
    };
    static Stored ReadStored(int adapter);
    bool ApplyMac(const std::string& interface, const std::string& mac);
    bool ApplyAddress(const std::string& interface, const Stored& stored);
    bool RunIp(const std::vector<std::string>& args);
    void StartDhcpClient(int adapter, const std::string& interface);
    void StopDhcpClient(int adapter);
    bool Fail(const std::string& error);

    mutable std::mutex m_lock;       // guards every field below; held through a whole Apply
    std::map<int, int> m_dhcpClient; // adapter -> pid of its DHCP client
    std::string m_error;
};
