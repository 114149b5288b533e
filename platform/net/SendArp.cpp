#include "platform/net/SendArp.h"

#include "platform/Clock.h"
#include "platform/UniqueFd.h"
#include "platform/WakeFd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

constexpr std::size_t ARP_SIZE = 28;
constexpr std::size_t MAC_SIZE = ARP_HARDWARE_SIZE;
constexpr std::uint16_t ARP_REQUEST = 1;
constexpr std::uint16_t ARP_REPLY = 2;

bool OwnHardwareAddress(int fd, int interfaceIndex, std::uint8_t mac[MAC_SIZE])
{
    ifreq req{};
    if (!::if_indextoname(static_cast<unsigned>(interfaceIndex), req.ifr_name))
        return false;
    if (::ioctl(fd, SIOCGIFHWADDR, &req) != 0)
        return false;
    std::memcpy(mac, req.ifr_hwaddr.sa_data, MAC_SIZE);
    return true;
}

void BuildRequest(std::uint8_t* p, const std::uint8_t* ownMac, std::uint32_t sender,
                  std::uint32_t target)
{
    std::memset(p, 0, ARP_SIZE);
    p[1] = 1;    // Ethernet
    p[2] = 0x08; // IPv4
    p[4] = MAC_SIZE;
    p[5] = 4;
    p[7] = ARP_REQUEST;
    std::memcpy(p + 8, ownMac, MAC_SIZE);
    std::memcpy(p + 14, &sender, 4);
    std::memcpy(p + 24, &target, 4);
}

// An Ethernet/IPv4 reply (the only kind whose sender fields are a hardware address and an IPv4
// address) whose sender is the target.
bool IsReplyFrom(const std::uint8_t* p, std::size_t size, std::uint32_t target)
{
    if (size < ARP_SIZE || p[0] != 0 || p[1] != 1 || p[2] != 0x08 || p[3] != 0 ||
        p[4] != MAC_SIZE || p[5] != 4 || p[6] != 0 || p[7] != ARP_REPLY)
        return false;
    std::uint32_t from;
    std::memcpy(&from, p + 14, 4);
    return from == target;
}

} // namespace

std::optional<std::array<std::uint8_t, ARP_HARDWARE_SIZE>>
ArpReplyHardware(std::span<const std::uint8_t> packet, std::uint32_t targetNetworkOrder)
{
    if (!IsReplyFrom(packet.data(), packet.size(), targetNetworkOrder))
        return std::nullopt;
    std::array<std::uint8_t, ARP_HARDWARE_SIZE> hardware;
    std::memcpy(hardware.data(), packet.data() + 8, MAC_SIZE);
    return hardware;
}

bool SendARP(std::uint32_t targetNetworkOrder, std::uint32_t senderNetworkOrder, int interfaceIndex,
             std::uint8_t* hardware, std::size_t& length, int timeoutMs, const WakeFd* wake)
{
    const std::size_t room = length;
    length = 0;
    UniqueFd fd(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP)));
    std::uint8_t ownMac[MAC_SIZE];
    if (!fd.Valid() || room < MAC_SIZE || !OwnHardwareAddress(fd.Get(), interfaceIndex, ownMac))
        return false;
    sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_protocol = htons(ETH_P_ARP);
    link.sll_ifindex = interfaceIndex;
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&link), sizeof link) != 0)
        return false;
    std::uint8_t packet[ARP_SIZE];
    BuildRequest(packet, ownMac, senderNetworkOrder, targetNetworkOrder);
    link.sll_halen = MAC_SIZE;
    std::memset(link.sll_addr, 0xFF, MAC_SIZE);
    if (::sendto(fd.Get(), packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&link),
                 sizeof link) != static_cast<ssize_t>(sizeof packet))
        return false;

    const std::int64_t start = GetClock().SteadyMillis();
    for (;;) {
        std::int64_t left = timeoutMs - (GetClock().SteadyMillis() - start);
        if (left <= 0)
            return false;
        pollfd p[2] = {{fd.Get(), POLLIN, 0}, {wake ? wake->Fd() : -1, POLLIN, 0}};
        int r = ::poll(p, wake ? 2 : 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0 || (wake && (p[1].revents & POLLIN)))
            return false;
        std::uint8_t reply[64];
        ssize_t n = ::recv(fd.Get(), reply, sizeof reply, MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (n <= 0)
            continue;
        if (auto from =
                ArpReplyHardware({reply, static_cast<std::size_t>(n)}, targetNetworkOrder)) {
            std::memcpy(hardware, from->data(), MAC_SIZE);
            length = MAC_SIZE;
            return true;
        }
    }
}
