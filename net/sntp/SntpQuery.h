#pragma once

#include "net/sntp/SntpPacket.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

class UdpSocket;
class WakeFd;

constexpr std::uint16_t SNTP_PORT = 123;
// The longest reply taken: the packet, a key identifier and a 16-byte digest.
constexpr std::size_t SNTP_MAX_REPLY = 68;
// How long a query waits for its reply after sending the request.
constexpr int SNTP_REPLY_WAIT_MS = 2000;

// Result codes of SntpQuery and SntpReceive.
enum SntpResult : int {
    SNTP_OK = 0,
    SNTP_RECEIVE_FAILED = 1,
    SNTP_BAD_LENGTH = 2,
    SNTP_IMPLAUSIBLE = 3,
    SNTP_NOT_SYNCHRONISED = 4,
    SNTP_NO_SOCKET = 5,
    SNTP_CONNECT_FAILED = 6,
    SNTP_NETWORK_UNREACHABLE = 7,
    SNTP_SEND_FAILED = 8,
    SNTP_OFFSET_UNCERTAIN = 9,
    SNTP_NO_REPLY = 11,
};

// Removes the leading zeros of the second, third and fourth octet of a dotted address text, at
// most two each and never an octet's last digit ("192.168.001.053" becomes "192.168.1.53";
// "10.0.0.0 " stays as it is).
void CleanSntpServerAddress(std::string& text);
// The address (network byte order) of a dotted text read as decimal octets, the first one
// included (no octal reading of "010"); empty for any other text.
std::optional<std::uint32_t> SntpServerAddress(const std::string& text);

// Reads one datagram that arrived (NTP time) on the socket of the request in packet (its sent
// time), and checks it: code 2 for a length no reply has, empty when it answers no request of
// ours (the wait goes on), else code 0, 3 or 4. With 0 the offset (positive when the server is
// ahead) and the delay in seconds; they are left as they were otherwise. The packet holds what
// was unpacked, its sent time kept.
std::optional<int> SntpReadReply(std::span<const std::uint8_t> datagram, double arrival,
                                 SntpPacket& packet, double& offsetSeconds, double& delaySeconds);

// Waits for the reply to the request in packet (its sent time) on a socket connected to the
// server, and checks it. Replies that answer no request of ours are skipped; the whole wait ends
// SNTP_REPLY_WAIT_MS after it began, so a server that sends a stream of stray replies cannot hold
// the caller longer. Codes 0, 1, 2, 3, 4 and 11; with 0 the offset (positive when the server is
// ahead) and the delay in seconds. A set stop descriptor ends the wait with 1.
int SntpReceive(UdpSocket& socket, SntpPacket& packet, double& offsetSeconds, double& delaySeconds,
                const WakeFd& stop);

// One SNTP request to server (cleaned in place) on port; the result code of SntpResult. The
// offset is set to 0 for codes 1..4 and 11, and left as it was for 5..9. Returns within about
// SNTP_REPLY_WAIT_MS, or at once when stop is set.
int SntpQuery(std::string& server, double& offsetSeconds, std::uint16_t port, const WakeFd& stop);
