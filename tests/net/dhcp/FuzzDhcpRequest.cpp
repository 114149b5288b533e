// Requests come from any host on the served link: whatever a datagram holds, handling it must not
// crash or read outside the buffer, and every reply it makes is a whole BOOTREPLY whose options
// end inside the reply.
#include "net/dhcp/CDhcpServer.h"
#include "tests/net/dhcp/DhcpTestSupport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

CDhcpServer& Server()
{
    static FakeProbe probe;
    static CDhcpServer server(&probe);
    static const bool configured = [] {
        probe.ping[Ip("192.168.20.101")] = 5; // one address of the pool is in use
        server.SetOwnAddress(Ip("192.168.20.2"));
        server.SetSubnetMask(Ip("255.255.255.0"));
        server.SetPoolStart(Ip("192.168.20.100"));
        server.SetPoolSize(10);
        server.SetDomain("abc");
        server.SetDnsServer(Ip("192.168.20.53"));
        return true;
    }();
    (void)configured;
    return server;
}

bool OptionsEndInside(const DhcpBuffer& b, std::size_t length)
{
    for (std::size_t at = 240; at < length;) {
        if (b[at] == 255)
            return true;
        if (at + 1 >= length)
            return false;
        at += 2 + b[at + 1];
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    DhcpBuffer buffer{};
    const std::size_t received = std::min(size, buffer.size());
    std::memcpy(buffer.data(), data, received);
    for (std::uint8_t code : {50, 53, 54, 255}) {
        std::size_t length = 0;
        const std::uint8_t* value = FindDhcpOption(buffer, code, length);
        if (value && (value < buffer.data() || value + length > buffer.data() + buffer.size()))
            __builtin_trap();
    }
    std::size_t replyLength = 0;
    DhcpDestination to[2];
    const int replies = Server().HandleDatagram(buffer, received, {0, 68}, replyLength, to);
    if (replies < 0 || replies > 2)
        __builtin_trap();
    if (replies > 0 && (buffer[0] != 2 || replyLength < DHCP_MIN_REPLY ||
                        replyLength > buffer.size() || !OptionsEndInside(buffer, replyLength)))
        __builtin_trap();
    return 0;
}
