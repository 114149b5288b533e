#include "platform/net/NetInterfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

std::vector<NetInterface> ListIPv4Interfaces()
{
    std::vector<NetInterface> list;
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0)
        return list;
    for (const ifaddrs* a = all; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP))
            continue;
        NetInterface n;
        n.name = a->ifa_name;
        n.index = static_cast<int>(::if_nametoindex(a->ifa_name));
        n.address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
        if (a->ifa_netmask)
            n.mask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr;
        list.push_back(n);
    }
    ::freeifaddrs(all);
    return list;
}

std::optional<NetInterface> FindInterfaceByAddress(std::uint32_t addressNetworkOrder)
{
    for (const NetInterface& n : ListIPv4Interfaces())
        if (n.address == addressNetworkOrder)
            return n;
    return std::nullopt;
}

std::string HostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return std::string();
    return name;
}
