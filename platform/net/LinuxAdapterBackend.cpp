#include "platform/net/LinuxAdapterBackend.h"

#include "platform/DeviceProfile.h"
#include "platform/UniqueFd.h"
#include "platform/files/Registry.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int CLIENT_STOP_WAIT_MS = 5000;
constexpr int NETLINK_WAIT_MS = 2000;

std::string Interface(int adapter)
{
    if (adapter != 1 && adapter != 2)
        return {};
    return DeviceProfile::Instance().GetString("net",
                                               "lan" + std::to_string(adapter) + "_interface", "");
}

// What the kernel says of one interface (rtnetlink, so that it is the caller's network
// namespace whatever /sys shows).
struct LinkInfo {
    std::string operstate; // as /sys/class/net/<name>/operstate spells it
    bool carrier = false;
    std::string mac; // "XX-XX-XX-XX-XX-XX" or empty
};

const char* OperStateName(unsigned state)
{
    static const char* const NAMES[] = {"unknown", "notpresent", "down", "lowerlayerdown",
                                        "testing", "dormant",    "up"};
    return state < std::size(NAMES) ? NAMES[state] : "unknown";
}

std::optional<LinkInfo> QueryLink(const std::string& interface)
{
    if (interface.empty())
        return std::nullopt;
    const unsigned index = if_nametoindex(interface.c_str());
    if (index == 0)
        return std::nullopt;
    UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd)
        return std::nullopt;
    struct {
        nlmsghdr header;
        ifinfomsg info;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.info.ifi_family = AF_UNSPEC;
    request.info.ifi_index = static_cast<int>(index);
    if (::send(fd.Get(), &request, sizeof request, 0) != static_cast<ssize_t>(sizeof request))
        return std::nullopt;
    alignas(nlmsghdr) char buffer[16384];
    pollfd p{fd.Get(), POLLIN, 0};
    if (::poll(&p, 1, NETLINK_WAIT_MS) != 1)
        return std::nullopt;
    ssize_t n = ::recv(fd.Get(), buffer, sizeof buffer, 0);
    if (n <= 0)
        return std::nullopt;
    auto* header = reinterpret_cast<nlmsghdr*>(buffer);
    std::size_t left = static_cast<std::size_t>(n);
    if (!NLMSG_OK(header, left) || header->nlmsg_type != RTM_NEWLINK)
        return std::nullopt;
    auto* info = static_cast<ifinfomsg*>(NLMSG_DATA(header));
    LinkInfo link;
    link.operstate = "unknown";
    int length = static_cast<int>(IFLA_PAYLOAD(header));
    for (auto* a = IFLA_RTA(info); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
        const auto* data = static_cast<const std::uint8_t*>(RTA_DATA(a));
        const std::size_t size = RTA_PAYLOAD(a);
        if (a->rta_type == IFLA_OPERSTATE && size >= 1)
            link.operstate = OperStateName(data[0]);
        else if (a->rta_type == IFLA_CARRIER && size >= 1)
            link.carrier = data[0] != 0;
        else if (a->rta_type == IFLA_ADDRESS && size == 6) {
            char text[18];
            std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", data[0], data[1],
                          data[2], data[3], data[4], data[5]);
            link.mac = text;
        }
    }
    return link;
}

// Four decimal octets 0..255 between optional blanks, as the address settings hold them
// (leading zeros are decimal); the bytes in network order, or empty.
std::optional<std::uint32_t> ParseDotted(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    std::uint8_t bytes[4];
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (p == end || *p != '.')
                return std::nullopt;
            ++p;
        }
        unsigned value = 256;
        auto [next, ec] = std::from_chars(p, end, value);
        if (ec != std::errc() || value > 255 || next - p > 3)
            return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(value);
        p = next;
    }
    if (p != end)
        return std::nullopt;
    std::uint32_t address = 0;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

std::string Dotted(std::uint32_t networkOrder)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = networkOrder;
    return inet_ntop(AF_INET, &a, text, sizeof text) ? text : "";
}

// The prefix length of a contiguous mask; -1 for any other.
int PrefixOf(std::uint32_t maskNetworkOrder)
{
    std::uint32_t mask = ntohl(maskNetworkOrder);
    int prefix = 0;
    while (prefix < 32 && (mask & (0x80000000u >> prefix)))
        ++prefix;
    return (prefix == 32 ? 0u : mask << prefix) == 0 ? prefix : -1;
}

std::string FirstString(int adapter, const char* name)
{
    auto& registry = Registry::Instance();
    const std::string key = AdapterKey(adapter, ADAPTER_TCPIP_SUBKEY);
    if (auto list = registry.GetMultiString(key, name); list && !list->empty())
        return list->front();
    return registry.GetString(key, name).value_or("");
}

// The interface's IPv4 addresses with their prefix lengths.
std::vector<std::pair<std::uint32_t, int>> InterfaceAddresses(const std::string& interface)
{
    std::vector<std::pair<std::uint32_t, int>> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return found;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || interface != a->ifa_name)
            continue;
        std::uint32_t mask =
            a->ifa_netmask ? reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr : 0;
        found.emplace_back(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr,
                           PrefixOf(mask));
    }
    freeifaddrs(list);
    return found;
}

// Starts argv with stdin, stdout and stderr on /dev/null; the pid, or -1 with error set.
pid_t Spawn(const std::vector<std::string>& args, std::string& error)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        error = "start \"" + args[0] + "\": " + std::strerror(rc);
        return -1;
    }
    return pid;
}

// Waits up to timeoutMs (negative: no limit) for the child; its wait status, or -1.
int WaitChild(pid_t pid, int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
        if (done == pid)
            return status;
        if (done < 0 && errno != EINTR)
            return -1;
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() > end)
            return -1;
        if (done == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

LinuxAdapterBackend::~LinuxAdapterBackend()
{
    std::scoped_lock guard(m_lock);
    for (int adapter : {1, 2})
        StopDhcpClient(adapter);
}

bool LinuxAdapterBackend::Fail(const std::string& error)
{
    m_error = error;
    return false;
}

std::string LinuxAdapterBackend::LastError() const
{
    std::scoped_lock guard(m_lock);
    return m_error;
}

LinuxAdapterBackend::Stored LinuxAdapterBackend::ReadStored(int adapter)
{
    Stored s;
    if (auto a = ParseDotted(FirstString(adapter, "IpAddress")))
        s.address = Dotted(*a);
    if (auto m = ParseDotted(FirstString(adapter, "Subnetmask")))
        s.prefix = PrefixOf(*m);
    if (auto g = ParseDotted(FirstString(adapter, "DefaultGateway")); g && *g != 0)
        s.gateway = Dotted(*g);
    auto& registry = Registry::Instance();
    s.dhcp =
        registry.GetDword(AdapterKey(adapter, ADAPTER_TCPIP_SUBKEY), "EnableDHCP").value_or(0) == 1;
    if (auto mac = registry.GetString(AdapterKey(adapter, ADAPTER_PARMS_SUBKEY), "NetworkAddress"))
        s.mac = NormalizeMacAddress(*mac).value_or("");
    return s;
}

bool LinuxAdapterBackend::RunIp(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{
        DeviceProfile::Instance().GetString("net", "ip_command", "/usr/sbin/ip")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string error;
    pid_t pid = Spawn(argv, error);
    if (pid < 0)
        return Fail(error);
    int status = WaitChild(pid, -1);
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string line;
        for (const std::string& a : argv)
            line += (line.empty() ? "" : " ") + a;
        return Fail("\"" + line + "\" failed (status " + std::to_string(status) + ")");
    }
    return true;
}

bool LinuxAdapterBackend::ApplyMac(const std::string& interface, const std::string& mac)
{
    auto link = QueryLink(interface);
    if (mac.empty() || (link && link->mac == mac))
        return true;
    std::string colons = mac;
    for (char& c : colons)
        if (c == '-')
            c = ':';
    bool ok = RunIp({"link", "set", "dev", interface, "down"}) &&
              RunIp({"link", "set", "dev", interface, "address", colons});
    // The link comes up again also when the address was refused.
    return RunIp({"link", "set", "dev", interface, "up"}) && ok;
}

bool LinuxAdapterBackend::ApplyAddress(const std::string& interface, const Stored& stored)
{
    if (stored.address.empty() || stored.prefix < 0)
        return Fail("adapter address \"" + stored.address + "\" or its mask is no address");
    auto present = InterfaceAddresses(interface);
    auto wanted = std::make_pair(*ParseDotted(stored.address), stored.prefix);
    if (!(present.size() == 1 && present.front() == wanted)) {
        if (!RunIp({"-4", "addr", "flush", "dev", interface}) ||
            !RunIp({"-4", "addr", "add", stored.address + "/" + std::to_string(stored.prefix),
                    "dev", interface}))
            return false;
    }
    return true;
}

bool LinuxAdapterBackend::Apply(int adapter)
{
    std::scoped_lock guard(m_lock);
    const std::string interface = Interface(adapter);
    if (interface.empty())
        return Fail("adapter " + std::to_string(adapter) + ": no interface in device.ini");
    if (!QueryLink(interface))
        return Fail("adapter " + std::to_string(adapter) + ": no interface \"" + interface + "\"");
    const Stored stored = ReadStored(adapter);
    if (!ApplyMac(interface, stored.mac) || !RunIp({"link", "set", "dev", interface, "up"}))
        return false;
    if (stored.dhcp) {
        StartDhcpClient(adapter, interface);
        return true;
    }
    StopDhcpClient(adapter);
    if (!ApplyAddress(interface, stored))
        return false;
    // A gateway outside the adapter's network is refused by the kernel; the address stands.
    if (!stored.gateway.empty())
        (void)RunIp({"-4", "route", "replace", "default", "via", stored.gateway, "dev", interface,
                     "metric", std::to_string(100 + adapter)});
    return true;
}

void LinuxAdapterBackend::StartDhcpClient(int adapter, const std::string& interface)
{
    auto it = m_dhcpClient.find(adapter);
    if (it != m_dhcpClient.end() && waitpid(it->second, nullptr, WNOHANG) == 0)
        return; // still running
    m_dhcpClient.erase(adapter);
    auto& profile = DeviceProfile::Instance();
    std::vector<std::string> argv{
        profile.GetString("net", "dhcp_command", "/usr/sbin/udhcpc"),
        "-f",
        "-R",
        "-i",
        interface,
        "-s",
        profile.GetString("net", "dhcp_script", "/etc/udhcpc/default.script")};
    std::string error;
    pid_t pid = Spawn(argv, error);
    if (pid < 0) {
        m_error = error;
        return;
    }
    m_dhcpClient[adapter] = pid;
}

void LinuxAdapterBackend::StopDhcpClient(int adapter)
{
    auto it = m_dhcpClient.find(adapter);
    if (it == m_dhcpClient.end())
        return;
    pid_t pid = it->second;
    m_dhcpClient.erase(it);
    // -R: the client gives its lease back as it ends.
    kill(pid, SIGTERM);
    if (WaitChild(pid, CLIENT_STOP_WAIT_MS) < 0) {
        kill(pid, SIGKILL);
        (void)WaitChild(pid, -1);
    }
}

std::optional<int> LinuxAdapterBackend::OperationalState(int adapter)
{
    auto link = QueryLink(Interface(adapter));
    if (!link)
        return std::nullopt;
    return EthStatusOfOperState(link->operstate, link->carrier);
}

std::optional<std::string> LinuxAdapterBackend::MacAddress(int adapter)
{
    auto link = QueryLink(Interface(adapter));
    if (!link || link->mac.empty())
        return std::nullopt;
    return link->mac;
}

std::optional<std::string> LinuxAdapterBackend::PresentAddress(int adapter)
{
    const std::string interface = Interface(adapter);
    if (interface.empty())
        return std::nullopt;
    auto present = InterfaceAddresses(interface);
    if (present.empty())
        return std::nullopt;
    return Dotted(present.front().first);
}

std::string LinuxAdapterBackend::HostAddress(int adapter)
{
    if (adapter != 1 && adapter != 2)
        return {};
    Stored stored = ReadStored(adapter);
    if (stored.dhcp)
        return PresentAddress(adapter).value_or(stored.address);
    return stored.address;
}
