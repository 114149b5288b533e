// Any host on the link can send the ARP packets the address probe reads while it waits for the
// holder of an address to answer. Input: one received packet; the probe asks for 10.94.0.2. A
// packet is taken exactly when it is an Ethernet/IPv4 reply (hardware type 1, protocol 0x0800,
// address sizes 6 and 4, operation 2) whose sender is that address, and the hardware address
// taken is the sender's; any packet made into such a reply is taken.
#include "platform/net/SendArp.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace {

constexpr std::uint8_t TARGET[4] = {10, 94, 0, 2};
// The first eight bytes of an Ethernet/IPv4 reply: hardware type, protocol, the two address
// sizes, operation.
constexpr std::uint8_t REPLY_HEAD[8] = {0, 1, 0x08, 0, ARP_HARDWARE_SIZE, 4, 0, 2};
// Offsets in an ARP packet: sender hardware and protocol address.
constexpr std::size_t SENDER_HARDWARE = 8;
constexpr std::size_t SENDER_ADDRESS = 14;
constexpr std::size_t PACKET_SIZE = 28;

std::uint32_t Target()
{
    std::uint32_t a;
    std::memcpy(&a, TARGET, 4);
    return a;
}

bool SenderHardwareIs(std::span<const std::uint8_t> packet,
                      const std::array<std::uint8_t, ARP_HARDWARE_SIZE>& hardware)
{
    return std::equal(hardware.begin(), hardware.end(), packet.begin() + SENDER_HARDWARE);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> packet(data, size);
    const bool reply = size >= PACKET_SIZE && std::equal(REPLY_HEAD, REPLY_HEAD + 8, data) &&
                       std::equal(TARGET, TARGET + 4, data + SENDER_ADDRESS);
    const auto hardware = ArpReplyHardware(packet, Target());
    if (hardware.has_value() != reply || (hardware && !SenderHardwareIs(packet, *hardware)))
        __builtin_trap();
    if (size < PACKET_SIZE)
        return 0;
    std::vector<std::uint8_t> made(data, data + size);
    std::copy(REPLY_HEAD, REPLY_HEAD + 8, made.begin());
    std::copy(TARGET, TARGET + 4, made.begin() + SENDER_ADDRESS);
    const auto taken = ArpReplyHardware(made, Target());
    if (!taken || !SenderHardwareIs(made, *taken))
        __builtin_trap();
    return 0;
}
