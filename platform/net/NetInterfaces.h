#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One IPv4 address of a network interface of the host.
struct NetInterface {
    std::string name;
    int index = 0;
    std::uint32_t address = 0; // network byte order
    std::uint32_t mask = 0;    // network byte order
};

// Every IPv4 address of the host's interfaces that are up, in the order the system lists them
// (getifaddrs); empty when they cannot be read.
std::vector<NetInterface> ListIPv4Interfaces();

// The interface that carries the address (network byte order), if any.
std::optional<NetInterface> FindInterfaceByAddress(std::uint32_t addressNetworkOrder);

// The host's name (gethostname); empty when it cannot be read.
std::string HostName();
