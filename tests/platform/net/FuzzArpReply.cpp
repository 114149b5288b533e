// Any host on the link can send the ARP packets the address probe reads while it waits for the
// holder of an address to answer. Input: one received packet; the probe asks for 10.94.0.2. Only
// a reply (Ethernet and IPv4 address sizes) whose sender is that address is taken, and its
// hardware address is the sender's; any packet made into such a reply is taken.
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
// Offsets in an ARP packet: sizes, operation, sender hardware and protocol address.
constexpr std::size_t SIZES = 4;
constexpr std::size_t OPERATION = 6;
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
    if (auto hardware = ArpReplyHardware(packet, Target())) {
        if (size < PACKET_SIZE || data[OPERATION] != 0 || data[OPERATION + 1] != 2 ||
            !std::equal(TARGET, TARGET + 4, data + SENDER_ADDRESS) ||
            !SenderHardwareIs(packet, *hardware))
            __builtin_trap();
    }
    if (size < PACKET_SIZE)
        return 0;
    std::vector<std::uint8_t> reply(data, data + size);
    reply[SIZES] = ARP_HARDWARE_SIZE;
    reply[SIZES + 1] = 4;
    reply[OPERATION] = 0;
    reply[OPERATION + 1] = 2;
    std::copy(TARGET, TARGET + 4, reply.begin() + SENDER_ADDRESS);
    const auto hardware = ArpReplyHardware(reply, Target());
    if (!hardware || !SenderHardwareIs(reply, *hardware))
        __builtin_trap();
    return 0;
}
