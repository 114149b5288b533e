/*
 * Turns adapter numbers into driver names, registry keys and profile entries, and answers for
 * simulated adapters from the device profile alone. TheAdapterBackend() picks the simulated or the
 * Linux backend at each call. The simulated one keeps no state, so each query reads the profile
 * again and follows a newly loaded one; for a number other than 1 or 2 it answers false or empty.
 * The free functions bring MAC addresses and operational states into one common form.
 */
#include "platform/net/AdapterBackend.h"

#include "platform/DeviceProfile.h"
#include "platform/net/LinuxAdapterBackend.h"

#include <cctype>
#include <mutex>

namespace {

// Joins the number and the entry: adapter 2 with "mac" reads "lan2_mac".
std::string ProfileKey(int adapter, const char* what)
{
    return "lan" + std::to_string(adapter) + "_" + what;
}

bool KnownAdapter(int adapter)
{
    return adapter == 1 || adapter == 2;
}

} // namespace

std::string AdapterDriverName(int adapter)
{
    if (adapter == 1)
        return "ETHNETA1";
    if (adapter == 2)
        return "EXTLAN1";
    return {};
}

// Needs adapter 1 or 2: for any other number the driver part is empty and the key names no
// adapter.
std::string AdapterKey(int adapter, const std::string& subkey)
{
    return "Comm\\" + AdapterDriverName(adapter) + "\\" + subkey;
}

std::optional<std::string> NormalizeMacAddress(const std::string& text)
{
    static const char* const HEX = "0123456789ABCDEF";
    // Six pairs and five separators make 17 characters; an empty text ends here too.
    if (text.size() != 17)
        return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Indices 2, 5, 8, 11 and 14 hold the separators. Each is checked alone, so ":" and "-"
        // may be mixed in one address.
        if (i % 3 == 2) {
            if (c != ':' && c != '-')
                return std::nullopt;
            out.push_back('-');
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        // A digit is its own index; for a letter, 'b' becomes 'B' - 'A' + 10 = 11, which picks
        // "B".
        out.push_back(HEX[std::isdigit(static_cast<unsigned char>(c))
                              ? c - '0'
                              : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10]);
    }
    return out;
}

int EthStatusOfOperState(const std::string& operstate, bool carrier)
{
    if (operstate == "up")
        return 5;
    if (operstate == "dormant")
        return 3;
    if (operstate == "down" || operstate == "lowerlayerdown")
        return 2;
    // Some Linux interfaces, loopback among them, report "unknown" while working, so here the
    // carrier decides.
    if (operstate == "unknown")
        return carrier ? 5 : 2;
    return 0; // notpresent, testing
}

bool SimulatedAdapterBackend::Apply(int adapter)
{
    // The stored values are all there is to a simulated adapter.
    return KnownAdapter(adapter);
}

std::optional<int> SimulatedAdapterBackend::OperationalState(int adapter)
{
    if (!KnownAdapter(adapter))
        return std::nullopt;
    std::string link =
        DeviceProfile::Instance().GetString("net", ProfileKey(adapter, "link"), "up");
    // Tested before the mapping, which would turn "absent" into 0: absent means no interface is
    // found, while "notpresent" is a found one in state 0.
    if (link == "absent")
        return std::nullopt;
    return EthStatusOfOperState(link, true);
}

std::optional<std::string> SimulatedAdapterBackend::MacAddress(int adapter)
{
    if (!KnownAdapter(adapter))
        return std::nullopt;
    return NormalizeMacAddress(
        DeviceProfile::Instance().GetString("net", ProfileKey(adapter, "mac"), ""));
}

std::optional<std::string> SimulatedAdapterBackend::PresentAddress(int adapter)
{
    if (!KnownAdapter(adapter))
        return std::nullopt;
    return HostAddress(adapter);
}

std::string SimulatedAdapterBackend::HostAddress(int adapter)
{
    if (adapter == 1)
        return DeviceProfile::Instance().GetString("net", "lan1_address", "127.0.0.1");
    if (adapter == 2)
        return DeviceProfile::Instance().GetString("net", "lan2_address", "127.0.0.2");
    return {};
}

AdapterBackend& TheAdapterBackend()
{
    // Both backends are built at the first call, whichever is chosen, and last until the program
    // ends, so a reference stays valid after the profile changes.
    static SimulatedAdapterBackend simulated;
    static LinuxAdapterBackend onLinux;
    return DeviceProfile::Instance().GetString("net", "backend", "simulated") == "linux"
               ? static_cast<AdapterBackend&>(onLinux)
               : simulated;
}
