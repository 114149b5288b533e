#pragma once

#include "platform/UniqueFd.h"
#include "platform/WakeFd.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A TCP client socket (IPv4) for one worker thread. Every call that can block also watches a wake
// descriptor, so the owner's Stop ends it at once. No retries, no logging: after a failure
// LastErrorCode() holds the errno value of the cause (ETIMEDOUT after a time-out) and LastError()
// names the call and the cause. Not shared between threads.
class TcpSocket {
public:
    enum class Result { Ok, Closed, Timeout, Woken, Error };

    TcpSocket() = default;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Makes a new socket (closing any held one); false on failure.
    [[nodiscard]] bool Create();
    void Close();
    bool IsOpen() const { return m_fd.Valid(); }

    // Connects to the address (network byte order) and port without blocking the thread beyond
    // timeoutMs or the wake descriptor: Ok, Timeout, Woken, or Error (refused, unreachable...).
    // The socket stays non-blocking afterwards; Send and Receive wait with poll().
    [[nodiscard]] Result Connect(std::uint32_t addressNetworkOrder, std::uint16_t port,
                                 const WakeFd& wake, int timeoutMs);

    // One send call of the whole buffer, waiting at most timeoutMs for room. The number of bytes
    // sent (which may be fewer than size), or -1 on error or time-out.
    [[nodiscard]] long Send(const std::uint8_t* data, std::size_t size, int timeoutMs);

    // Waits up to timeoutMs (or the wake descriptor) for data, then makes one receive call of at
    // most size bytes. Ok with received > 0; Closed when the peer closed the connection.
    [[nodiscard]] Result Receive(std::uint8_t* data, std::size_t size, std::size_t& received,
                                 const WakeFd& wake, int timeoutMs);

    int LastErrorCode() const { return m_errorCode; }
    const std::string& LastError() const { return m_error; }

    // A dotted IPv4 address of four decimal numbers first, then a host name (its first IPv4
    // address); false when neither works. A number in any other form ("127.0.0.010" as octal,
    // "127.1", hexadecimal) is refused, never re-interpreted by the resolver.
    [[nodiscard]] static bool ResolveIPv4(const std::string& text,
                                          std::uint32_t& addressNetworkOrder);

    // What ResolveIPv4 makes of a text before any lookup: Address for four decimal numbers (their
    // value set), Refused for an empty text or a number in another form, Name for a text it hands
    // to the resolver. Touches no network.
    enum class Literal { Address, Refused, Name };
    [[nodiscard]] static Literal ReadIPv4Literal(const std::string& text,
                                                 std::uint32_t& addressNetworkOrder);

private:
    void Fail(const char* operation, int err);

    UniqueFd m_fd;
    int m_errorCode = 0;
    std::string m_error;
};
