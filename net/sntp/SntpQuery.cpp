#include "net/sntp/SntpQuery.h"

#include "core/vars/IpAddressValidator.h"
#include "platform/net/UdpSocket.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

// One byte more than the longest reply taken, so that a longer one is seen.
constexpr std::size_t SNTP_RECEIVE_SIZE = SNTP_MAX_REPLY + 1;

bool Within(double value, double low, double high)
{
    return value >= low && value <= high;
}

// The checks of a reply that answers our request, in their order: 0, 3 or 4.
int CheckReply(const SntpPacket& p)
{
    if (p.mode != 4 && p.mode != 2)
        return SNTP_IMPLAUSIBLE;
    if (p.version < 1 || p.version > 4 || p.stratum > 15)
        return SNTP_IMPLAUSIBLE;
    if (p.transmit == 0 || p.originate == 0 || p.receive == 0)
        return SNTP_IMPLAUSIBLE;
    if (p.receive < p.reference || !Within(p.transmit - p.receive, 0, 1) ||
        !Within(p.arrival - p.originate, 0, 1))
        return SNTP_IMPLAUSIBLE;
    // Leap indicator 3 is an unsynchronised server; stratum 0 is a kiss-o'-death message, which
    // carries no time at all.
    if (p.leap == 3 || p.stratum == 0 || p.reference == 0)
        return SNTP_NOT_SYNCHRONISED;
    return SNTP_OK;
}

} // namespace

void CleanSntpServerAddress(std::string& text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (bool first = true;; first = false) {
        std::size_t dot = text.find('.', start);
        std::string octet = text.substr(start, dot == std::string::npos ? dot : dot - start);
        // Only a zero with a digit after it leads: "0 " at the end of a text is the octet 0.
        for (int removed = 0; !first && removed < 2 && octet.size() > 1 && octet[0] == '0' &&
                              std::isdigit(static_cast<unsigned char>(octet[1]));
             ++removed)
            octet.erase(0, 1);
        out += octet;
        if (dot == std::string::npos)
            break;
        out += '.';
        start = dot + 1;
    }
    text = out;
}

std::optional<std::uint32_t> SntpServerAddress(const std::string& text)
{
    auto bytes = ParseIPv4Text(text);
    if (!bytes)
        return std::nullopt;
    std::uint32_t address = 0;
    std::memcpy(&address, bytes->data(), sizeof address); // the bytes in the order sent
    return address;
}

std::optional<int> SntpReadReply(std::span<const std::uint8_t> datagram, double arrival,
                                 SntpPacket& packet, double& offsetSeconds, double& delaySeconds)
{
    if (datagram.size() < SNTP_PACKET_SIZE || datagram.size() > SNTP_MAX_REPLY)
        return SNTP_BAD_LENGTH;
    const double sent = packet.sent;
    if (!packet.Unpack(datagram, arrival))
        return SNTP_BAD_LENGTH;
    packet.sent = sent;
    if (NtpToTimestamp(packet.originate) != NtpToTimestamp(sent))
        return std::nullopt; // a late or stray reply: not the answer to this request
    if (int code = CheckReply(packet); code != SNTP_OK)
        return code;
    double a = packet.receive - packet.originate;
    double b = packet.transmit - packet.arrival;
    offsetSeconds = (a + b) / 2;
    delaySeconds = std::max(a - b, (packet.arrival - packet.originate) / 2);
    return SNTP_OK;
}

int SntpReceive(UdpSocket& socket, SntpPacket& packet, double& offsetSeconds, double& delaySeconds,
                const WakeFd& stop)
{
    using SteadyClock = std::chrono::steady_clock;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(SNTP_REPLY_WAIT_MS);
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        std::uint8_t buffer[SNTP_RECEIVE_SIZE];
        std::size_t received = 0;
        auto r = socket.Receive(buffer, sizeof buffer, received, stop,
                                static_cast<int>(std::max<long>(left.count(), 0)));
        if (r == UdpSocket::Result::Timeout)
            return SNTP_NO_REPLY;
        if (r != UdpSocket::Result::Ok)
            return SNTP_RECEIVE_FAILED;
        if (auto code =
                SntpReadReply({buffer, received}, NtpNow(), packet, offsetSeconds, delaySeconds))
            return *code;
    }
}

int SntpQuery(std::string& server, double& offsetSeconds, std::uint16_t port, const WakeFd& stop)
{
    UdpSocket socket;
    if (!socket.Create())
        return SNTP_NO_SOCKET;
    CleanSntpServerAddress(server);
    auto address = SntpServerAddress(server);
    if (!address || !socket.Connect(*address, port))
        return SNTP_CONNECT_FAILED;
    SntpPacket packet;
    packet.InitRequest(NtpNow());
    auto request = packet.Pack();
    if (!socket.Send(request.data(), request.size()))
        return socket.LastErrorCode() == ENETUNREACH ? SNTP_NETWORK_UNREACHABLE : SNTP_SEND_FAILED;
    double offset = 0;
    double delay = 0;
    int code = SntpReceive(socket, packet, offset, delay, stop);
    if (code != SNTP_OK) {
        offsetSeconds = 0;
        return code;
    }
    if (delay > std::fabs(offset))
        return SNTP_OFFSET_UNCERTAIN;
    offsetSeconds = offset;
    return SNTP_OK;
}
