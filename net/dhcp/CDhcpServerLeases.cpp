// The lease table of CDhcpServer and the choice of an address for a client.

#include "core/SystemHelpers.h"
#include "net/dhcp/CDhcpServer.h"
#include "platform/Clock.h"
#include "platform/net/IcmpPing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t HW_KEY = 6; // the bytes that identify a client
constexpr int PING_TRIES = 3;
constexpr std::size_t ARP_ROOM = 8;
const std::uint8_t ALL_ONES[HW_KEY] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

std::uint32_t NetworkOrder(std::uint32_t hostOrder)
{
    std::uint32_t n;
    const std::uint8_t b[4] = {
        static_cast<std::uint8_t>(hostOrder >> 24), static_cast<std::uint8_t>(hostOrder >> 16),
        static_cast<std::uint8_t>(hostOrder >> 8), static_cast<std::uint8_t>(hostOrder)};
    std::memcpy(&n, b, 4);
    return n;
}

// The first 6 bytes of a hardware address, a shorter one padded with zero bytes.
std::array<std::uint8_t, HW_KEY> HwKey(const std::uint8_t* hw, std::size_t length)
{
    std::array<std::uint8_t, HW_KEY> key{};
    std::memcpy(key.data(), hw, std::min(length, HW_KEY));
    return key;
}

std::int64_t Now()
{
    return GetClock().UtcSeconds();
}

} // namespace

std::uint32_t DhcpHostOrder(std::uint32_t addressNetworkOrder)
{
    const auto* b = reinterpret_cast<const std::uint8_t*>(&addressNetworkOrder);
    return (static_cast<std::uint32_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
}

std::uint32_t NextHostAddress(std::uint32_t addressNetworkOrder)
{
    const std::uint32_t host = DhcpHostOrder(addressNetworkOrder);
    switch (host & 0xFF) {
    case 254:
        return host + 3;
    case 255:
        return host + 2;
    default:
        return host + 1;
    }
}

const char* FormatHardwareAddress(const std::uint8_t* bytes, std::size_t length, char separator)
{
    thread_local char text[16 * 3 + 1];
    length = std::min<std::size_t>(length, 16);
    char* p = text;
    *p = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (i > 0)
            *p++ = separator;
        std::snprintf(p, 3, "%02X", bytes[i]);
        p += 2;
    }
    return text;
}

bool CDhcpServer::IsInPool(std::uint32_t hostOrderAddress) const
{
    const std::uint32_t size = m_poolSize;
    const std::uint32_t start = DhcpHostOrder(m_poolStart);
    return size > 0 && hostOrderAddress >= start && hostOrderAddress - start <= size - 1;
}

bool CDhcpServer::Expired(const DhcpLease& lease, std::int64_t now) const
{
    return lease.ackedAt == 0 ||
           lease.ackedAt < now - static_cast<std::int64_t>(m_leaseMinutes.load()) * 60;
}

void CDhcpServer::SortIndexes()
{
    std::sort(m_byAddress.begin(), m_byAddress.end(), [](const auto& a, const auto& b) {
        return DhcpHostOrder(a->address) < DhcpHostOrder(b->address);
    });
    std::sort(m_byMac.begin(), m_byMac.end(), [](const DhcpLease* a, const DhcpLease* b) {
        return std::memcmp(a->hwAddress, b->hwAddress, HW_KEY) < 0;
    });
}

DhcpLease* CDhcpServer::FindLeaseByAddress(std::uint32_t addressNetworkOrder, bool& expired)
{
    const std::uint32_t key = DhcpHostOrder(addressNetworkOrder);
    auto it = std::lower_bound(
        m_byAddress.begin(), m_byAddress.end(), key,
        [](const auto& l, std::uint32_t k) { return DhcpHostOrder(l->address) < k; });
    if (it == m_byAddress.end() || (*it)->address != addressNetworkOrder) {
        expired = false;
        return nullptr;
    }
    expired = Expired(**it, Now());
    return it->get();
}

DhcpLease* CDhcpServer::FindLeaseByMac(const std::uint8_t* hw, std::size_t length)
{
    const auto key = HwKey(hw, length);
    auto it = std::lower_bound(m_byMac.begin(), m_byMac.end(), key,
                               [](const DhcpLease* l, const std::array<std::uint8_t, HW_KEY>& k) {
                                   return std::memcmp(l->hwAddress, k.data(), HW_KEY) < 0;
                               });
    // Held addresses are nobody's: a client sending their hardware address does not get them.
    for (; it != m_byMac.end() && std::memcmp((*it)->hwAddress, key.data(), HW_KEY) == 0; ++it)
        if (!(*it)->held)
            return *it;
    return nullptr;
}

bool CDhcpServer::OwnedBy(const DhcpLease& lease, const std::uint8_t* hw, std::size_t compared)
{
    return !lease.held &&
           std::memcmp(lease.hwAddress, hw, std::min(compared, sizeof lease.hwAddress)) == 0;
}

DhcpLease* CDhcpServer::AddOrUpdateLease(DhcpLease* lease, std::uint32_t addressNetworkOrder,
                                         const std::uint8_t* hw, std::size_t length)
{
    if (!lease) {
        m_byAddress.push_back(std::make_unique<DhcpLease>());
        lease = m_byAddress.back().get();
        m_byMac.push_back(lease);
    }
    lease->address = addressNetworkOrder;
    lease->offeredAt = Now();
    lease->ackedAt = 0;
    lease->held = false;
    std::memset(lease->hwAddress, 0, sizeof lease->hwAddress);
    std::memcpy(lease->hwAddress, hw, std::min<std::size_t>(length, sizeof lease->hwAddress));
    SortIndexes();
    return lease;
}

DhcpLease* CDhcpServer::HoldAddress(DhcpLease* lease, std::uint32_t addressNetworkOrder)
{
    lease = AddOrUpdateLease(lease, addressNetworkOrder, ALL_ONES, HW_KEY);
    lease->held = true;
    lease->ackedAt = Now();
    return lease;
}

void CDhcpServer::DeleteLease(DhcpLease* lease)
{
    std::erase(m_byMac, lease);
    std::erase_if(m_byAddress, [lease](const auto& l) { return l.get() == lease; });
}

DhcpLease* CDhcpServer::SelectAddress(std::uint32_t wanted, const std::uint8_t* hw,
                                      std::size_t length)
{
    const std::int64_t now = Now();
    const bool usable = wanted != 0 && IsInPool(DhcpHostOrder(wanted));
    if (length >= HW_KEY) {
        DhcpLease* own = FindLeaseByMac(hw, length);
        // A lease left outside the pool by a changed pool setting is no address to offer or
        // confirm: the client gets one of the pool instead.
        if (own && !IsInPool(DhcpHostOrder(own->address))) {
            DeleteLease(own);
            own = nullptr;
        }
        if (own) {
            if (!usable || own->address == wanted) {
                own->offeredAt = now;
                return own;
            }
            // The client asks for another address of the pool.
            DeleteLease(own);
        }
    }
    if (usable) {
        bool expired = false;
        DhcpLease* lease = FindLeaseByAddress(wanted, expired);
        if (!lease)
            return AddOrUpdateLease(nullptr, wanted, hw, length);
        if (expired || OwnedBy(*lease, hw, length))
            return AddOrUpdateLease(lease, wanted, hw, length);
    }
    // The first address of the pool without a lease. The walk stays inside the pool, so leases
    // left outside it by an earlier pool setting neither fill it nor hide a free address.
    const std::uint32_t poolSize = m_poolSize;
    std::uint32_t candidate = DhcpHostOrder(m_poolStart);
    for (std::uint32_t i = 0; i <= poolSize && IsInPool(candidate); ++i) {
        bool expired = false;
        if (!FindLeaseByAddress(NetworkOrder(candidate), expired))
            return AddOrUpdateLease(nullptr, NetworkOrder(candidate), hw, length);
        candidate = NextHostAddress(NetworkOrder(candidate));
    }
    // The pool is full: the first expired lease of the pool whose last offer is old enough.
    for (const auto& lease : m_byAddress) {
        if (IsInPool(DhcpHostOrder(lease->address)) && Expired(*lease, now) &&
            lease->offeredAt < now - DHCP_OFFER_HOLD_SECONDS)
            return AddOrUpdateLease(lease.get(), lease->address, hw, length);
    }
    return nullptr;
}

DhcpLease* CDhcpServer::AllocateAddress(std::uint32_t wanted, const std::uint8_t* hw,
                                        std::size_t length)
{
    // A client repeats its request faster than a probe takes (ARP and three echoes): while the
    // probe of its own lease is fresh, the repeat gets that lease without another one, so the
    // answer reaches it before it gives up.
    const std::int64_t now = Now();
    const DhcpLease* own = length >= HW_KEY ? FindLeaseByMac(hw, length) : nullptr;
    const bool fresh = own && own->offeredAt != 0 &&
                       own->offeredAt >= now - DHCP_OFFER_HOLD_SECONDS && OwnedBy(*own, hw, length);
    const std::uint32_t probed = own ? own->address : 0;
    // Each pass returns or holds one more address of the pool for nobody, where no client's
    // selection finds it again; so after one pass per pool address (and one for a wanted address
    // outside it) the pool is used up, and the loop is bounded by that count as well.
    const std::uint32_t passes = m_poolSize + 1;
    for (std::uint32_t pass = 0; pass < passes && !m_stop; ++pass) {
        DhcpLease* lease = SelectAddress(wanted, hw, length);
        if (!lease)
            return nullptr;
        if (fresh && lease->address == probed && OwnedBy(*lease, hw, length))
            return lease;
        std::uint8_t holder[ARP_ROOM] = {};
        std::size_t holderLength = sizeof holder;
        if (m_probe->Arp(lease->address, holder, holderLength) && holderLength == length &&
            std::memcmp(holder, hw, length) == 0) {
            LogByPeer("own address", "Client %s requested own IP-Address %s",
                      FormatHardwareAddress(hw, HW_KEY, ':'), FormatIPv4(lease->address).c_str());
            return lease;
        }
        int result = ICMP_TIMEOUT;
        for (int i = 0; i < PING_TRIES && result == ICMP_TIMEOUT && !m_stop; ++i)
            result = m_probe->Ping(lease->address, DHCP_PING_TIMEOUT_MS);
        if (m_stop)
            return nullptr;
        if (result == ICMP_TIMEOUT)
            return lease;
        LogByPeer("pingable", "Suppress pingable address %s", FormatIPv4(lease->address).c_str());
        HoldAddress(lease, lease->address);
    }
    return nullptr;
}
