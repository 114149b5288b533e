#include "net/sntp/SntpPacket.h"

#include "core/ByteReader.h"
#include "core/ByteWriter.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double TWO_POW_32 = 4294967296.0;

} // namespace

double GetTimeOfDay()
{
    return static_cast<double>(GetClock().UtcMicros()) / 1e6 + NTP_UNIX_OFFSET_SECONDS;
}

double NtpNow()
{
    return GetTimeOfDay();
}

std::uint64_t NtpToTimestamp(double ntpSeconds)
{
    if (!(ntpSeconds > 0) || !std::isfinite(ntpSeconds))
        return 0;
    double whole = std::floor(ntpSeconds);
    auto seconds = static_cast<std::uint64_t>(std::fmod(whole, TWO_POW_32));
    auto fraction = static_cast<std::uint64_t>((ntpSeconds - whole) * TWO_POW_32);
    return (seconds << 32) | (fraction & 0xFFFFFFFFu);
}

double NtpFromTimestamp(std::uint64_t timestamp)
{
    if (timestamp == 0)
        return 0;
    auto seconds = static_cast<double>(timestamp >> 32);
    double fraction = static_cast<double>(timestamp & 0xFFFFFFFFu) / TWO_POW_32;
    bool eraZero = (timestamp >> 63) != 0;
    return (eraZero ? seconds : seconds + TWO_POW_32) + fraction;
}

void SntpPacket::InitRequest(double now)
{
    *this = SntpPacket{};
    version = 3;
    mode = 3;
    stratum = 15;
    poll = 8;
    transmit = now;
    sent = now;
}

std::array<std::uint8_t, SNTP_PACKET_SIZE> SntpPacket::Pack() const
{
    ByteWriter out(SNTP_PACKET_SIZE);
    out.WriteU8(static_cast<std::uint8_t>((leap & 3) << 6 | (version & 7) << 3 | (mode & 7)));
    out.WriteU8(stratum);
    out.WriteU8(static_cast<std::uint8_t>(poll));
    out.WriteU8(static_cast<std::uint8_t>(precision));
    out.WriteU32Be(0); // root delay
    out.WriteU32Be(
        static_cast<std::uint32_t>(std::clamp(rootDispersion * 65536, 0.0, 4294967295.0)));
    out.WriteU32Be(0); // reference identifier
    out.WriteU64Be(NtpToTimestamp(reference));
    out.WriteU64Be(NtpToTimestamp(originate));
    out.WriteU64Be(NtpToTimestamp(receive));
    out.WriteU64Be(NtpToTimestamp(transmit));
    std::array<std::uint8_t, SNTP_PACKET_SIZE> bytes{};
    std::copy(out.Bytes().begin(), out.Bytes().end(), bytes.begin());
    return bytes;
}

bool SntpPacket::Unpack(std::span<const std::uint8_t> bytes, double arrivalTime)
{
    if (bytes.size() < SNTP_PACKET_SIZE)
        return false;
    ByteReader in(bytes.first(SNTP_PACKET_SIZE));
    std::uint8_t first = in.ReadU8();
    leap = static_cast<std::uint8_t>(first >> 6);
    version = static_cast<std::uint8_t>((first >> 3) & 7);
    mode = static_cast<std::uint8_t>(first & 7);
    stratum = in.ReadU8();
    poll = static_cast<std::int8_t>(in.ReadU8());
    precision = static_cast<std::int8_t>(in.ReadU8());
    (void)in.ReadU32Be(); // root delay: not used
    rootDispersion = in.ReadU32Be() / 65536.0;
    (void)in.ReadU32Be(); // reference identifier: not used
    reference = NtpFromTimestamp(in.ReadU64Be());
    originate = NtpFromTimestamp(in.ReadU64Be());
    receive = NtpFromTimestamp(in.ReadU64Be());
    transmit = NtpFromTimestamp(in.ReadU64Be());
    arrival = arrivalTime;
    return in.Ok();
}
