// can-monitor --can-hub PATH [--send ID:HEX]...: joins the virtual CAN bus at PATH (hosting its
// hub when nobody else does), sends the given frames, then prints every frame it receives as
// "rx <identifier hex> <data hex>" until SIGINT or SIGTERM.
#include "platform/StopSignals.h"
#include "platform/can/VirtualCanPort.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// ID:HEX, both hexadecimal: an identifier of up to 8 digits and up to 8 data bytes.
bool ParseFrame(const std::string& text, CanMessage& msg)
{
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 8)
        return false;
    const std::string id = text.substr(0, colon);
    const std::string hex = text.substr(colon + 1);
    const auto isHex = [](const std::string& t) {
        return t.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    };
    if (!isHex(id) || !isHex(hex) || hex.size() % 2 != 0 || hex.size() > 16)
        return false;
    msg.id = static_cast<std::uint32_t>(std::strtoul(id.c_str(), nullptr, 16));
    msg.length = static_cast<std::uint8_t>(hex.size() / 2);
    for (std::size_t i = 0; i < msg.length; ++i)
        msg.data[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return true;
}

constexpr const char* USAGE = "usage: can-monitor --can-hub PATH [--send ID:HEX]...\n";

// A wrong command line: one line naming what is wrong, exit 2.
int Wrong(const std::string& what)
{
    std::fprintf(stderr, "can-monitor: %s (--help prints the usage)\n", what.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    BlockStopSignals();
    std::string hub;
    std::vector<CanMessage> toSend;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (arg != "--can-hub" && arg != "--send")
            return Wrong("unknown option " + arg);
        if (i + 1 >= argc)
            return Wrong(arg + " needs a value");
        const std::string value = argv[++i];
        CanMessage msg;
        if (arg == "--can-hub")
            hub = value;
        else if (ParseFrame(value, msg))
            toSend.push_back(msg);
        else
            return Wrong("--send needs ID:HEX (such as 100:0102), not \"" + value + "\"");
    }
    if (hub.empty())
        return Wrong("--can-hub PATH is missing");
    VirtualCanPort port(hub);
    if (!port.Open()) {
        std::fprintf(stderr, "can-monitor: %s\n", port.LastError().c_str());
        return 1;
    }
    for (const auto& msg : toSend)
        if (!port.Send(msg))
            std::fprintf(stderr, "can-monitor: %s\n", port.LastError().c_str());
    WakeFd stop;
    StopSignalWatcher watcher;
    if (!stop.Valid() || !watcher.Start([&stop](int) { stop.Set(); }))
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    while (!stop.IsSet()) {
        CanMessage msg;
        CanReceive r = port.Receive(msg, 1000, stop);
        if (r == CanReceive::Error) {
            std::fprintf(stderr, "can-monitor: %s\n", port.LastError().c_str());
            if (!stop.Wait(1000))
                (void)port.Open();
            continue;
        }
        if (r != CanReceive::Frame)
            continue;
        std::printf("rx %x ", msg.id);
        for (int i = 0; i < msg.length; ++i)
            std::printf("%02x", msg.data[i]);
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}
