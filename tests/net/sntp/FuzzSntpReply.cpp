// Any host that answers on the time-server port reaches the reply checks of a query. Input: one
// byte whose low bit says whether the request was sent at the time the datagram's originate field
// names (else at a fixed time, so the datagram answers another request), two bytes of the arrival
// in milliseconds after the sending (signed, most significant first), then the datagram. A
// datagram of a length no reply has is refused; one that answers another request is skipped; an
// accepted reply answers ours and gives a finite offset and a delay of at least 0; the offset and
// the delay stay untouched otherwise, and the request's sent time is kept.
#include "net/sntp/SntpPacket.h"
#include "net/sntp/SntpQuery.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace {

// 2024-01-01 00:00:00 UTC as NTP time.
constexpr double FIXED_SENT = 3913056000.0;
constexpr double UNTOUCHED = -12345.0;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const bool answersOurs = data[0] & 1;
    const double afterMs = static_cast<std::int16_t>(data[1] << 8 | data[2]);
    const std::span<const std::uint8_t> datagram(data + 3, size - 3);

    SntpPacket packet;
    packet.sent = FIXED_SENT;
    if (SntpPacket own; answersOurs && own.Unpack(datagram, 0) && own.originate != 0)
        packet.sent = own.originate;
    const double sent = packet.sent;
    double offset = UNTOUCHED;
    double delay = UNTOUCHED;
    const auto code = SntpReadReply(datagram, sent + afterMs / 1000, packet, offset, delay);
    if (packet.sent != sent)
        __builtin_trap();
    const bool replyLength =
        datagram.size() >= SNTP_PACKET_SIZE && datagram.size() <= SNTP_MAX_REPLY;
    if (!replyLength && code != SNTP_BAD_LENGTH)
        __builtin_trap();
    if (code != SNTP_OK) {
        if (offset != UNTOUCHED || delay != UNTOUCHED)
            __builtin_trap();
        if (code && *code != SNTP_BAD_LENGTH && *code != SNTP_IMPLAUSIBLE &&
            *code != SNTP_NOT_SYNCHRONISED)
            __builtin_trap();
        return 0;
    }
    if (NtpToTimestamp(packet.originate) != NtpToTimestamp(sent) || !std::isfinite(offset) ||
        !std::isfinite(delay) || delay < 0)
        __builtin_trap();
    return 0;
}
