// Requests come from any host on the served link: whatever a datagram holds, handling it must not
// crash or read outside the buffer, and every reply it makes is a whole BOOTREPLY whose options
// end inside the reply. A request whose server-name field names another server is never answered;
// one that names this device (its host name without the domain) is answered exactly as the same
// request without a name, apart from the name field itself: a twin server, kept in step, gets
// that request. Input: the datagram; a server-name field starting with "*" has the device's name
// written in place of the "*", before what follows it, as the corpus cannot know the name.
#include "net/dhcp/CDhcpServer.h"
#include "platform/net/NetInterfaces.h"
#include "tests/net/dhcp/DhcpTestSupport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t SNAME = 44, SNAME_SIZE = 64;

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// A server of the served link's settings with a probe of its own.
struct ConfiguredServer {
    FakeProbe probe;
    CDhcpServer server{&probe};

    ConfiguredServer()
    {
        probe.ping[Ip("192.168.20.101")] = 5; // one address of the pool is in use
        server.SetOwnAddress(Ip("192.168.20.2"));
        server.SetSubnetMask(Ip("255.255.255.0"));
        server.SetPoolStart(Ip("192.168.20.100"));
        server.SetPoolSize(10);
        server.SetDomain("abc");
        server.SetDnsServer(Ip("192.168.20.53"));
    }
};

CDhcpServer& Server()
{
    static ConfiguredServer s;
    return s.server;
}

// The server that sees every request Server() answers, without its server name.
CDhcpServer& Twin()
{
    static ConfiguredServer s;
    return s.server;
}

// The device's name as a client names its server: the host name up to its first dot, as far as
// the field holds it.
const std::string& OwnName()
{
    static const std::string name = [] {
        const std::string host = HostName();
        return host.substr(0, host.find('.')).substr(0, SNAME_SIZE - 1);
    }();
    return name;
}

// The server-name field up to its first NUL (the last byte of the field counts as one).
std::string NameField(const DhcpBuffer& b)
{
    const char* field = reinterpret_cast<const char*>(b.data() + SNAME);
    return std::string(field, strnlen(field, SNAME_SIZE - 1));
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
    if (buffer[SNAME] == '*') {
        const std::string named =
            (OwnName() + NameField(buffer).substr(1)).substr(0, SNAME_SIZE - 1);
        std::fill_n(buffer.begin() + SNAME, SNAME_SIZE, 0);
        std::memcpy(buffer.data() + SNAME, named.data(), named.size());
    }
    const std::string name = NameField(buffer);
    const bool ours = name.empty() || name == OwnName();
    DhcpBuffer twin = buffer;
    std::fill_n(twin.begin() + SNAME, SNAME_SIZE, 0);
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
    if (!ours) {
        Check(replies == 0);
        return 0;
    }
    std::size_t twinLength = 0;
    DhcpDestination twinTo[2];
    Check(Twin().HandleDatagram(twin, received, {0, 68}, twinLength, twinTo) == replies);
    Check(twinLength == replyLength);
    for (int i = 0; i < replies; ++i)
        Check(twinTo[i].address == to[i].address && twinTo[i].port == to[i].port);
    std::fill_n(buffer.begin() + SNAME, SNAME_SIZE, 0);
    std::fill_n(twin.begin() + SNAME, SNAME_SIZE, 0);
    Check(std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(replyLength),
                     twin.begin()));
    return 0;
}
