#pragma once

#include "platform/UniqueFd.h"
#include "platform/WakeFd.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A UDP socket (IPv4) for one thread: a client connected to one peer, or a server bound to a
// port that sends to and receives from any peer. Every wait also watches a wake descriptor, so
// the owner's stop ends it at once. No retries, no logging: after a failure LastErrorCode() holds
// the errno value of the cause (ETIMEDOUT after a time-out) and LastError() names the call and
// the cause. Addresses are in network byte order, ports in host order. Not shared between
// threads.
class UdpSocket {
public:
    enum class Result { Ok, Timeout, Woken, Error };

    UdpSocket() = default;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Makes a new non-blocking socket (closing any held one); false on failure.
    [[nodiscard]] bool Create();
    void Close();
    bool IsOpen() const { return m_fd.Valid(); }
    int Fd() const { return m_fd.Get(); }

    // Binds to the address (0: any) and port (0: the system picks one), with SO_REUSEADDR.
    [[nodiscard]] bool Bind(std::uint32_t addressNetworkOrder, std::uint16_t port);
    // Receives only what arrives on the named interface (SO_BINDTODEVICE; needs CAP_NET_RAW).
    [[nodiscard]] bool BindToDevice(const std::string& interfaceName);
    // Allows sending to broadcast addresses.
    [[nodiscard]] bool EnableBroadcast();
    // The port the socket is bound to; 0 when unknown.
    std::uint16_t LocalPort() const;

    // Fixes the peer: Send goes there and only its datagrams are received.
    [[nodiscard]] bool Connect(std::uint32_t addressNetworkOrder, std::uint16_t port);
    // One datagram to the connected peer; false when it was not sent whole.
    [[nodiscard]] bool Send(const std::uint8_t* data, std::size_t size);
    // One datagram to the given peer.
    [[nodiscard]] bool SendTo(const std::uint8_t* data, std::size_t size,
                              std::uint32_t addressNetworkOrder, std::uint16_t port);

    // Waits up to timeoutMs (or the wake descriptor) for a datagram and receives it: Ok with
    // received set to the bytes stored (a longer datagram is cut to size), Timeout, Woken or
    // Error. The sender's address and port are set when the pointers are not null.
    [[nodiscard]] Result Receive(std::uint8_t* data, std::size_t size, std::size_t& received,
                                 const WakeFd& wake, int timeoutMs,
                                 std::uint32_t* fromAddress = nullptr,
                                 std::uint16_t* fromPort = nullptr);

    int LastErrorCode() const { return m_errorCode; }
    const std::string& LastError() const { return m_error; }

private:
    bool Fail(const char* operation, int err);
    // One sendto call; to is a sockaddr_in, or null for the connected peer.
    bool SendDatagram(const std::uint8_t* data, std::size_t size, const void* to,
                      unsigned toLength);

    UniqueFd m_fd;
    int m_errorCode = 0;
    std::string m_error;
};
