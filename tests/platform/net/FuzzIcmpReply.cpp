// Whatever reaches the ping socket (a reply, a router's report, anything another host sends) is
// read by the address probe. Input: one byte of flags (bit 0: a raw socket's datagram, which
// begins with its IP header; bit 1: it came from the target), the sequence number of the request
// (2 bytes, low first), then the datagram; the target is 127.0.0.1. The verdict is the one worked
// out here from the bytes: a reply is an echo reply from the target carrying the request's
// sequence number (and, on a raw socket, its identifier), a report is an unreachable or
// time-exceeded message quoting the request to the target, and everything else is skipped; a
// reply gives back the send time it carries, and a raw datagram's time-to-live is the one in its
// header. The reply to the request the probe sends is recognised on both kinds of socket.
#include "platform/net/IcmpPing.h"

#include <algorithm>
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

// The identifier every request carries.
constexpr std::uint8_t IDENTIFIER[2] = {0xD8, 0x00};

// Where the ICMP message of a datagram begins; -1 when it has none.
long MessageAt(bool raw, std::span<const std::uint8_t> datagram)
{
    if (!raw)
        return 0;
    if (datagram.size() < 20 || (datagram[0] >> 4) != 4)
        return -1;
    const std::size_t ip = static_cast<std::size_t>(datagram[0] & 0x0F) * 4;
    return ip >= 20 && ip <= datagram.size() ? static_cast<long>(ip) : -1;
}

bool CarriesSequence(std::span<const std::uint8_t> message, std::uint16_t sequence)
{
    return message[6] == (sequence & 0xFF) && message[7] == sequence >> 8;
}

bool CarriesIdentifier(std::span<const std::uint8_t> message)
{
    return message[4] == IDENTIFIER[0] && message[5] == IDENTIFIER[1];
}

// A report's quoted datagram: an IP header to the target, then our echo request.
bool QuotesRequest(std::span<const std::uint8_t> message, std::uint16_t sequence)
{
    const auto quoted = message.subspan(8);
    const long ip = MessageAt(true, quoted);
    if (ip < 0 || quoted.size() - static_cast<std::size_t>(ip) < 8 ||
        !std::equal(TARGET, TARGET + 4, quoted.begin() + 16))
        return false;
    const auto request = quoted.subspan(static_cast<std::size_t>(ip));
    return request[0] == 8 && CarriesIdentifier(request) && CarriesSequence(request, sequence);
}

IcmpReceived Expected(bool raw, bool fromTarget, std::uint16_t sequence,
                      std::span<const std::uint8_t> datagram)
{
    IcmpReceived out;
    const long at = MessageAt(raw, datagram);
    if (at < 0)
        return out;
    if (raw)
        out.ttl = datagram[8];
    const auto message = datagram.subspan(static_cast<std::size_t>(at));
    if (message.size() < 8)
        return out;
    switch (message[0]) {
    case 0:
        if (fromTarget && message.size() >= 13 && CarriesSequence(message, sequence) &&
            (!raw || CarriesIdentifier(message))) {
            out.verdict = IcmpVerdict::Reply;
            out.sentMs = message[9] | message[10] << 8 | message[11] << 16 |
                         static_cast<std::uint32_t>(message[12]) << 24;
        }
        break;
    case 3:
        if (QuotesRequest(message, sequence))
            out.verdict = IcmpVerdict::Unreachable;
        break;
    case 11:
        if (QuotesRequest(message, sequence))
            out.verdict = IcmpVerdict::TimeExceeded;
        break;
    default:
        break;
    }
    return out;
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
    const IcmpReceived expected = Expected(x.raw, source == x.target, x.sequence, datagram);
    if (r.verdict != expected.verdict || r.sentMs != expected.sentMs || r.ttl != expected.ttl)
        __builtin_trap();
    CheckOwnReply(x, size > 6 ? data[3] | data[4] << 8 | data[5] << 16 | data[6] << 24 : 1234);
    return 0;
}
