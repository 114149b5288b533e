// Whatever reaches the ping socket (a reply, a router's report, anything another host sends) is
// read by the address probe. Input: one byte of flags (bit 0: a raw socket's datagram, which
// begins with its IP header; bit 1: it came from the target), the sequence number of the request
// (2 bytes, low first), then the datagram; the target is 127.0.0.1. A reply comes from the target
// as an echo reply, a report is an unreachable or time-exceeded message, and a raw datagram's
// time-to-live is the one in its header. The reply to the request the probe sends is recognised
// on both kinds of socket and gives back its send time.
#include "platform/net/IcmpPing.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace {

constexpr std::uint8_t TARGET[4] = {127, 0, 0, 1};

std::uint32_t Target()
{
    std::uint32_t a;
    std::memcpy(&a, TARGET, 4);
    return a;
}

// Where the ICMP message of a datagram the verdict did not skip begins; -1 when it has none.
long MessageAt(const IcmpExchange& x, std::span<const std::uint8_t> datagram)
{
    if (!x.raw)
        return 0;
    if (datagram.size() < 20 || (datagram[0] >> 4) != 4)
        return -1;
    const std::size_t ip = static_cast<std::size_t>(datagram[0] & 0x0F) * 4;
    return ip >= 20 && ip < datagram.size() ? static_cast<long>(ip) : -1;
}

// The echo reply to the request the probe sends, as the target returns it.
void CheckOwnReply(IcmpExchange x, std::uint32_t sentMs)
{
    std::vector<std::uint8_t> datagram(ICMP_ECHO_REQUEST_SIZE);
    BuildIcmpEchoRequest(datagram.data(), x.sequence, sentMs);
    datagram[0] = 0; // echo reply
    for (bool raw : {false, true}) {
        x.raw = raw;
        if (raw) {
            const std::uint8_t header[20] = {0x45, 0, 0,   65, 0, 0, 0,   0, 64, 1,
                                             0,    0, 127, 0,  0, 1, 127, 0, 0,  1};
            datagram.insert(datagram.begin(), header, header + 20);
        }
        const IcmpReceived r = ReadIcmpDatagram(x, Target(), datagram);
        if (r.verdict != IcmpVerdict::Reply || r.sentMs != sentMs || r.ttl != (raw ? 64 : -1))
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    IcmpExchange x;
    x.raw = data[0] & 1;
    x.target = Target();
    x.sequence = static_cast<std::uint16_t>(data[1] | data[2] << 8);
    const std::uint32_t source = data[0] & 2 ? x.target : x.target ^ 0x01000000;
    const std::span<const std::uint8_t> datagram(data + 3, size - 3);

    const IcmpReceived r = ReadIcmpDatagram(x, source, datagram);
    if (x.raw && MessageAt(x, datagram) >= 0 && r.ttl != datagram[8])
        __builtin_trap();
    if (!x.raw && r.ttl != -1)
        __builtin_trap();
    if (r.verdict != IcmpVerdict::Skip) {
        const long at = MessageAt(x, datagram);
        if (at < 0)
            __builtin_trap();
        const std::uint8_t type = datagram[static_cast<std::size_t>(at)];
        const bool fits = (r.verdict == IcmpVerdict::Reply && type == 0 && source == x.target) ||
                          (r.verdict == IcmpVerdict::Unreachable && type == 3) ||
                          (r.verdict == IcmpVerdict::TimeExceeded && type == 11);
        if (!fits)
            __builtin_trap();
    }
    if (r.verdict != IcmpVerdict::Reply && r.sentMs != 0)
        __builtin_trap();
    CheckOwnReply(x, size > 6 ? data[3] | data[4] << 8 | data[5] << 16 | data[6] << 24 : 1234);
    return 0;
}
