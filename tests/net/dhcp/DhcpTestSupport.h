#pragma once

#include "net/dhcp/CDhcpServer.h"
#include "platform/net/IcmpPing.h"

#include <arpa/inet.h>
#include <cstring>
#include <map>
#include <vector>

// A probe that answers from tables: ARP holders by address, ICMP results by address (a time-out
// for any other), and counts the echo requests.
class FakeProbe : public DhcpAddressProbe {
public:
    bool Arp(std::uint32_t address, std::uint8_t* hw, std::size_t& length) override
    {
        auto it = arp.find(address);
        if (it == arp.end() || length < it->second.size()) {
            length = 0;
            return false;
        }
        std::memcpy(hw, it->second.data(), it->second.size());
        length = it->second.size();
        return true;
    }
    int Ping(std::uint32_t address, int) override
    {
        if (answerLimit >= 0 && pings >= answerLimit)
            return ICMP_TIMEOUT;
        ++pings;
        if (pingAll)
            return pingAll;
        auto it = ping.find(address);
        return it == ping.end() ? ICMP_TIMEOUT : it->second;
    }

    std::map<std::uint32_t, std::vector<std::uint8_t>> arp;
    std::map<std::uint32_t, int> ping;
    int pingAll = 0; // the result of every echo request when not 0
    int pings = 0;
    // Once this many echoes were counted every further one times out (-1: no limit), so that an
    // allocation that would probe without end comes back and shows what it did.
    int answerLimit = -1;
};

inline std::uint32_t Ip(const char* text)
{
    return ::inet_addr(text);
}
