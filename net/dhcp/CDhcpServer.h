#pragma once

#include "core/links/ServiceObject.h"
#include "core/log/CountedLog.h"
#include "platform/WakeFd.h"
#include "platform/net/UdpSocket.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class WorkerThread;

constexpr std::uint32_t DHCP_ADDRESS_NONE = 0xFFFFFFFF; // INADDR_NONE: not set, server off
constexpr std::size_t DHCP_BUFFER_SIZE = 1458;
constexpr std::size_t DHCP_MIN_REQUEST = 236;
constexpr std::size_t DHCP_MIN_REPLY = 300; // the BOOTP minimum; shorter replies are padded
constexpr std::size_t DHCP_DOMAIN_MAX = 20;
constexpr int DHCP_RETRY_MS = 500;
constexpr int DHCP_PING_TIMEOUT_MS = 500;
constexpr std::int64_t DHCP_OFFER_HOLD_SECONDS = 120;

// One address the server has dealt with. Times are UTC seconds of the clock object; 0 = none.
struct DhcpLease {
    std::uint32_t address = 0; // network byte order
    std::uint8_t hwAddress[16] = {};
    std::int64_t offeredAt = 0;
    std::int64_t ackedAt = 0;
    // Held for nobody (the address answered a probe, or was declined with nobody answering for
    // it): no client matches it, whatever hardware address the client sends.
    bool held = false;
};

// What the server learns about an address before it offers it. The server's own probe asks on
// the served interface (ARP, then ICMP echo); tests lend a fake.
class DhcpAddressProbe {
public:
    virtual ~DhcpAddressProbe() = default;
    // True with the hardware address that answers for the address (length: room in, bytes out).
    virtual bool Arp(std::uint32_t address, std::uint8_t* hw, std::size_t& length) = 0;
    // An IcmpPing result: 1 or more for an answer, negative for none or a failure.
    virtual int Ping(std::uint32_t address, int timeoutMs) = 0;
};

// Where one reply goes: address in network byte order and port.
struct DhcpDestination {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};

using DhcpBuffer = std::array<std::uint8_t, DHCP_BUFFER_SIZE>;

// The value of option code in a request (the magic cookie present), or nullptr; length receives
// the value's length. The walk never leaves the buffer, and an option whose value would end
// outside it is not found.
const std::uint8_t* FindDhcpOption(const DhcpBuffer& buffer, std::uint8_t code,
                                   std::size_t& length);

// bytes (at most 16 of length) as upper-case hexadecimal pairs joined by separator, in a buffer
// of the calling thread that its next call overwrites.
const char* FormatHardwareAddress(const std::uint8_t* bytes, std::size_t length, char separator);

// An address kept in network byte order as a host-order number, for comparing and counting.
std::uint32_t DhcpHostOrder(std::uint32_t addressNetworkOrder);

// The next pool candidate after an address (network byte order) as a host-order number, so that
// host parts 255 and 0 are never handed out.
std::uint32_t NextHostAddress(std::uint32_t addressNetworkOrder);

// The DHCP/BOOTP server on UDP port 67 of the adapter whose address is its own: it answers
// DHCPDISCOVER with DHCPOFFER and DHCPREQUEST with DHCPACK or DHCPNAK, takes note of DHCPDECLINE
// and DHCPRELEASE, and ignores plain BOOTP. It serves only through the interface that carries its
// own address (bound to 0.0.0.0:67 on that device, so that clients without an address are heard);
// while no interface carries it, nothing is offered. Every log line goes to the channel "dhcpd";
// the lines a client's datagram causes reach it at most once a minute per kind, with their count
// (CountedLog), so that no client can push the log's other lines out.
//
// The lease table lives in memory only and is kept across stops and starts.
//
// Threads: the settings may be written from any thread while the server runs (each number is one
// atomic word, the domain is replaced under its lock); Start and Stop from one thread at a time,
// never from the server thread. Everything else runs on the server thread (or, in tests, on the
// one thread that drives HandleDatagram while the server thread does not run).
class CDhcpServer : public ServiceObject {
public:
    explicit CDhcpServer(DhcpAddressProbe* probe = nullptr);
    ~CDhcpServer() override;
    CDhcpServer(const CDhcpServer&) = delete;
    CDhcpServer& operator=(const CDhcpServer&) = delete;

    // Stops a running server and starts the thread again when the own address is set.
    void Start();
    // Ends the thread (it returns from any wait at once) and closes the socket. Harmless twice.
    void Stop() override;
    bool IsRunning() const;

    void SetLeaseMinutes(std::uint32_t minutes) { m_leaseMinutes = minutes; }
    void SetDomain(const std::string& domain);
    void SetDnsServer(std::uint32_t address) { m_dnsServer = address; }
    void SetPoolStart(std::uint32_t address) { m_poolStart = address; }
    void SetPoolSize(std::uint32_t count) { m_poolSize = count; }
    void SetOwnAddress(std::uint32_t address) { m_ownAddress = address; }
    void SetSubnetMask(std::uint32_t mask) { m_subnetMask = mask; }
    void SetGateway(std::uint32_t address) { m_gateway = address; }
    std::uint32_t LeaseMinutes() const { return m_leaseMinutes; }
    std::string Domain() const;
    std::uint32_t DnsServer() const { return m_dnsServer; }
    std::uint32_t PoolStart() const { return m_poolStart; }
    std::uint32_t PoolSize() const { return m_poolSize; }
    std::uint32_t OwnAddress() const { return m_ownAddress; }
    std::uint32_t SubnetMask() const { return m_subnetMask; }
    std::uint32_t Gateway() const { return m_gateway; }

    // One received datagram of received bytes (the rest of the buffer zero) from the sender's
    // address and port: the reply is built in place in the buffer, its length in replyLength, and
    // the number of destinations (0, 1, or 2 for a relayed request: first port 67, then 68) is
    // returned.
    int HandleDatagram(DhcpBuffer& buffer, std::size_t received, DhcpDestination from,
                       std::size_t& replyLength, DhcpDestination destinations[2]);

    // The lease table.
    bool IsInPool(std::uint32_t hostOrderAddress) const;
    DhcpLease* FindLeaseByAddress(std::uint32_t addressNetworkOrder, bool& expired);
    DhcpLease* FindLeaseByMac(const std::uint8_t* hw, std::size_t length);
    DhcpLease* AddOrUpdateLease(DhcpLease* lease, std::uint32_t addressNetworkOrder,
                                const std::uint8_t* hw, std::size_t length);
    void DeleteLease(DhcpLease* lease);
    // Holds the address of the lease (a new one without) for nobody, from now for one lease time.
    DhcpLease* HoldAddress(DhcpLease* lease, std::uint32_t addressNetworkOrder);
    DhcpLease* SelectAddress(std::uint32_t wanted, const std::uint8_t* hw, std::size_t length);
    DhcpLease* AllocateAddress(std::uint32_t wanted, const std::uint8_t* hw, std::size_t length);
    std::size_t LeaseCount() const { return m_byAddress.size(); }

private:
    class LinkProbe;

    void ThreadProc();
    // Opens, sets up and binds m_socket; false (logged) when it cannot.
    bool OpenSocket(int port);
    bool ProcessRequest(DhcpBuffer& buffer, std::size_t& length);
    std::size_t BuildReplyOptions(DhcpBuffer& buffer, std::uint8_t type);
    std::uint32_t FindOwnAddress(std::uint32_t address, std::uint32_t mask) const;
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A line that any client can cause, as often as it sends: kind (a name fixed here, never the
    // client's data) goes to the log at most once a minute, with its count.
    void LogByPeer(const std::string& kind, const char* format, ...)
        __attribute__((format(printf, 3, 4)));

    bool Expired(const DhcpLease& lease, std::int64_t now) const;
    // True when the lease is the client's: not held, and equal on the first compared bytes.
    static bool OwnedBy(const DhcpLease& lease, const std::uint8_t* hw, std::size_t compared);
    void SortIndexes();
    // False (logged once per pool) when the pool start is unset or outside the served subnet.
    bool PoolUsable();
    void Discover(DhcpBuffer& buffer, std::size_t& length);
    void Request(DhcpBuffer& buffer, std::size_t& length);
    void Decline(DhcpBuffer& buffer);
    void Release(DhcpBuffer& buffer);
    std::size_t Reply(DhcpBuffer& buffer, std::uint8_t type, bool clearFile);
    bool IsOurRequest(const DhcpBuffer& buffer);

    std::atomic<std::uint32_t> m_leaseMinutes{2880};
    std::atomic<std::uint32_t> m_dnsServer{DHCP_ADDRESS_NONE};
    std::atomic<std::uint32_t> m_poolStart{DHCP_ADDRESS_NONE};
    std::atomic<std::uint32_t> m_ownAddress{DHCP_ADDRESS_NONE};
    std::atomic<std::uint32_t> m_subnetMask{DHCP_ADDRESS_NONE};
    std::atomic<std::uint32_t> m_gateway{DHCP_ADDRESS_NONE};
    std::atomic<std::uint32_t> m_poolSize{10};
    mutable std::mutex m_domainLock; // guards m_domain
    std::string m_domain;

    int m_channel;
    CountedLog m_peerLines;
    bool m_bindFailureLogged = false;
    std::uint32_t m_unusablePoolLogged = 0; // the pool start last logged as unusable
    bool m_unusablePoolLoggedValid = false;
    std::string m_interface; // the served interface's name, while the socket is open
    int m_interfaceIndex = 0;
    UdpSocket m_socket;
    std::unique_ptr<WorkerThread> m_thread;
    std::atomic<bool> m_stop{false};
    WakeFd m_wake;
    std::unique_ptr<DhcpAddressProbe> m_ownProbe;
    DhcpAddressProbe* m_probe;

    std::vector<std::unique_ptr<DhcpLease>> m_byAddress; // owns the leases
    std::vector<DhcpLease*> m_byMac;
};
