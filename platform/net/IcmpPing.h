#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class WakeFd;

// Results of IcmpPing besides a round-trip time of 1 ms or more.
constexpr int ICMP_TIME_EXCEEDED = -994; // a router reported the time-to-live used up
constexpr int ICMP_UNREACHABLE = -995;   // a router or the target reported it unreachable
constexpr int ICMP_TIMEOUT = -997;       // no answer within the time-out (or the wait was woken)
constexpr int ICMP_ACCESS_DENIED = -998; // no right to send ICMP (EACCES, EPERM)
constexpr int ICMP_SEND_FAILED = -999;   // socket, option or send failed otherwise
constexpr int ICMP_WAIT_FAILED = -1000;  // waiting or receiving failed

constexpr std::size_t ICMP_ECHO_REQUEST_SIZE = 45;

// Which socket IcmpPing sends with. Any tries the raw socket (needs CAP_NET_RAW) and falls back
// to the unprivileged ICMP datagram socket where net.ipv4.ping_group_range admits the caller's
// group; the others force one kind (tests).
enum class IcmpSocketKind { Any, Raw, Datagram };

// The RFC 1071 checksum of length bytes: the ones' complement of their ones' complement sum as
// 16-bit big-endian words, an odd last byte taken as followed by a zero byte. Stored big-endian
// in a message, the message's own checksum over all its bytes is then 0.
std::uint16_t InternetChecksum(const std::uint8_t* data, std::size_t length);

// Fills request (ICMP_ECHO_REQUEST_SIZE bytes) with an echo request: type 8, identifier bytes
// D8 00, the sequence number and the send time in milliseconds (both low byte first), the bytes
// 0x20..0x3F, and its checksum.
void BuildIcmpEchoRequest(std::uint8_t* request, std::uint16_t sequence, std::uint32_t sendMs);

// What one datagram the ping socket received means for the echo request it waits for.
enum class IcmpVerdict { Skip, Reply, Unreachable, TimeExceeded };

// The echo request a ping waits for: sent to target (network byte order) with the sequence
// number, on a raw socket (whose datagrams begin with their IP header) or a datagram socket.
struct IcmpExchange {
    bool raw = false;
    std::uint32_t target = 0;
    std::uint16_t sequence = 0;
};

struct IcmpReceived {
    IcmpVerdict verdict = IcmpVerdict::Skip;
    std::uint32_t sentMs = 0; // of a reply: the send time the request carried
    int ttl = -1;             // of a raw socket's datagram: the time-to-live in its IP header
};

// Reads a datagram that the socket of exchange x received from source (network byte order). Only
// an echo reply from the target carrying the exchange's numbers is a reply, and only an
// unreachable or time-exceeded report quoting the exchange's request to the target counts;
// everything else is skipped.
IcmpReceived ReadIcmpDatagram(const IcmpExchange& x, std::uint32_t source,
                              std::span<const std::uint8_t> datagram);

// One echo request to the address (network byte order), waiting at most timeoutMs for its answer:
// the round-trip time in milliseconds (at least 1) or one of the results above. Only an echo
// reply from the address carrying this call's identifier and sequence number counts, and only an
// unreachable or time-exceeded report about a datagram sent to the address; everything else the
// socket sees is skipped. With ttl, it is the time-to-live of the request and receives the one
// of the reply (raw socket: its IP header; datagram socket: the kernel's note). A set wake
// descriptor ends the wait early with ICMP_TIMEOUT. Any thread; each call has its own socket,
// buffer and sequence number. Times come from the steady reading of the clock object.
int IcmpPing(std::uint32_t addressNetworkOrder, int timeoutMs, int* ttl = nullptr,
             const WakeFd* wake = nullptr, IcmpSocketKind kind = IcmpSocketKind::Any);
