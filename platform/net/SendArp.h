#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

class WakeFd;

constexpr int ARP_TIMEOUT_MS = 1000;
constexpr std::size_t ARP_HARDWARE_SIZE = 6;

// The sender's hardware address of a received ARP packet when it is a reply (hardware type
// Ethernet, protocol IPv4, their address sizes 6 and 4) from target (network byte order); empty
// for any other packet.
std::optional<std::array<std::uint8_t, ARP_HARDWARE_SIZE>>
ArpReplyHardware(std::span<const std::uint8_t> packet, std::uint32_t targetNetworkOrder);

// Asks on one interface who holds an IPv4 address: one ARP request (broadcast, from the
// interface's own hardware address and the sender address given) and the wait for its reply.
// True with the answering hardware address in hardware (length: its room in, the bytes written
// out); false when nobody answered within timeoutMs, the wake descriptor was set, the room is
// smaller than the answer or the exchange failed (no CAP_NET_RAW, no such interface). Addresses
// in network byte order. Any thread; each call has its own socket.
[[nodiscard]] bool SendARP(std::uint32_t targetNetworkOrder, std::uint32_t senderNetworkOrder,
                           int interfaceIndex, std::uint8_t* hardware, std::size_t& length,
                           int timeoutMs = ARP_TIMEOUT_MS, const WakeFd* wake = nullptr);
