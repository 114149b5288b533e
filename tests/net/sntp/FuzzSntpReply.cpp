// Any host that answers on the time-server port reaches the reply checks of a query. Input: one
// byte whose low bit says whether the request was sent at the time the datagram's originate field
// names (else at a fixed time, so the datagram answers another request), two bytes of the arrival
// in milliseconds after the sending (signed, most significant first), then the datagram. The
// fields are read here from the bytes, and the verdict must fit them: a datagram of a length no
// reply has is refused; one that answers another request is skipped; an accepted reply answers
// ours, comes from a synchronised server (leap indicator not 3, stratum 1..15, a reference time)
// in server or symmetric passive mode with version 1..4, has its times set and in order (receive
// not before reference, transmit within a second after receive, arrival within a second after
// the sending), and gives the offset and delay of its times; a reply refused as not synchronised
// has leap indicator 3, stratum 0 or no reference time, and one refused as implausible fails one
// of the other checks. The offset and the delay stay untouched unless the reply is accepted, and
// the request's sent time is kept.
#include "net/sntp/SntpPacket.h"
#include "net/sntp/SntpQuery.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace {

// 2024-01-01 00:00:00 UTC as NTP time.
constexpr std::uint32_t FIXED_SENT_SECONDS = 3913056000u;
constexpr double UNTOUCHED = -12345.0;
// Room for the rounding of times near 2^32 s held in a double: a comparison is only judged when
// it is off by more.
constexpr double SLACK = 1e-6;

std::uint64_t U64At(std::span<const std::uint8_t> bytes, std::size_t at)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i)
        v = v << 8 | bytes[at + i];
    return v;
}

// A wire timestamp in seconds since 1900: seconds with the top bit clear lie after 2036.
double Seconds(std::uint64_t stamp)
{
    if (stamp == 0)
        return 0;
    const std::uint64_t whole = stamp >> 32;
    const double era = whole >> 31 ? 0.0 : 4294967296.0;
    return era + static_cast<double>(whole) +
           static_cast<double>(stamp & 0xFFFFFFFFu) / 4294967296.0;
}

struct Fields {
    int leap;
    int version;
    int mode;
    int stratum;
    std::uint64_t originateStamp;
    double reference;
    double originate;
    double receive;
    double transmit;
};

Fields Read(std::span<const std::uint8_t> d)
{
    return {d[0] >> 6,
            (d[0] >> 3) & 7,
            d[0] & 7,
            d[1],
            U64At(d, 24),
            Seconds(U64At(d, 16)),
            Seconds(U64At(d, 24)),
            Seconds(U64At(d, 32)),
            Seconds(U64At(d, 40))};
}

// Whether value lies in [low, high]: Yes and No only when it is clear by more than SLACK.
enum class Clear { Yes, No, Unsure };

Clear InWindow(double value, double low, double high)
{
    if (value >= low + SLACK && value <= high - SLACK)
        return Clear::Yes;
    if (value < low - SLACK || value > high + SLACK)
        return Clear::No;
    return Clear::Unsure;
}

Clear Both(Clear a, Clear b)
{
    if (a == Clear::No || b == Clear::No)
        return Clear::No;
    return a == Clear::Yes && b == Clear::Yes ? Clear::Yes : Clear::Unsure;
}

// The plausibility checks (all but the synchronisation ones) of a reply arriving at arrival.
Clear Plausible(const Fields& f, double arrival)
{
    if ((f.mode != 4 && f.mode != 2) || f.version < 1 || f.version > 4 || f.stratum > 15 ||
        f.transmit == 0 || f.originate == 0 || f.receive == 0)
        return Clear::No;
    const double receiveAfterReference = f.receive - f.reference;
    const Clear order = receiveAfterReference >= SLACK   ? Clear::Yes
                        : receiveAfterReference < -SLACK ? Clear::No
                                                         : Clear::Unsure;
    return Both(
        order, Both(InWindow(f.transmit - f.receive, 0, 1), InWindow(arrival - f.originate, 0, 1)));
}

bool Synchronised(const Fields& f)
{
    return f.leap != 3 && f.stratum != 0 && f.reference != 0;
}

bool Near(double a, double b)
{
    return std::fabs(a - b) <= SLACK;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const bool answersOurs = data[0] & 1;
    const double afterMs = static_cast<std::int16_t>(data[1] << 8 | data[2]);
    const std::span<const std::uint8_t> datagram(data + 3, size - 3);

    SntpPacket packet;
    packet.sent = FIXED_SENT_SECONDS;
    if (SntpPacket own; answersOurs && own.Unpack(datagram, 0) && own.originate != 0)
        packet.sent = own.originate;
    const double sent = packet.sent;
    const double arrival = sent + afterMs / 1000;
    double offset = UNTOUCHED;
    double delay = UNTOUCHED;
    const auto code = SntpReadReply(datagram, arrival, packet, offset, delay);
    if (packet.sent != sent)
        __builtin_trap();
    if (code != SNTP_OK && (offset != UNTOUCHED || delay != UNTOUCHED))
        __builtin_trap();
    if (datagram.size() < SNTP_PACKET_SIZE || datagram.size() > SNTP_MAX_REPLY) {
        if (code != SNTP_BAD_LENGTH)
            __builtin_trap();
        return 0;
    }
    const Fields f = Read(datagram);
    // The request's own time on the wire, or a time the sending can be told from.
    const bool ours = answersOurs && f.originateStamp != 0
                          ? true
                          : f.originateStamp == std::uint64_t{FIXED_SENT_SECONDS} << 32;
    if (!ours && Near(f.originate, sent))
        return 0; // the two times are the same in a double
    if (!code) {
        if (ours)
            __builtin_trap();
        return 0;
    }
    if (!ours)
        __builtin_trap();
    const Clear plausible = Plausible(f, arrival);
    switch (*code) {
    case SNTP_OK: {
        if (plausible == Clear::No || !Synchronised(f))
            __builtin_trap();
        const double a = f.receive - f.originate;
        const double b = f.transmit - arrival;
        if (!Near(offset, (a + b) / 2) ||
            !Near(delay, std::max(a - b, (arrival - f.originate) / 2)))
            __builtin_trap();
        break;
    }
    case SNTP_NOT_SYNCHRONISED:
        if (plausible == Clear::No || Synchronised(f))
            __builtin_trap();
        break;
    case SNTP_IMPLAUSIBLE:
        if (plausible == Clear::Yes)
            __builtin_trap();
        break;
    default:
        __builtin_trap();
    }
    return 0;
}
