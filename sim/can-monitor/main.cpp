// can-monitor --can-hub PATH [--send ID:HEX]...: joins the virtual CAN bus at PATH (hosting its
// hub when nobody else does), sends the given frames, then prints every frame it receives as
// "rx <identifier hex> <data hex>" until SIGINT or SIGTERM.
#include "platform/StopSignals.h"
#include "platform/can/VirtualCanPort.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool ParseFrame(const std::string& text, CanMessage& msg)
{
    auto colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    std::string hex = text.substr(colon + 1);
    if (hex.size() % 2 != 0 || hex.size() > 16)
        return false;
    char* end = nullptr;
    msg.id = static_cast<std::uint32_t>(std::strtoul(text.substr(0, colon).c_str(), &end, 16));
    msg.length = static_cast<std::uint8_t>(hex.size() / 2);
    for (std::size_t i = 0; i < msg.length; ++i)
        msg.data[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return true;
}

int Usage()
{
    std::fprintf(stderr, "usage: can-monitor --can-hub PATH [--send ID:HEX]...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    BlockStopSignals();
    std::string hub;
    std::vector<CanMessage> toSend;
    for (int i = 1; i < argc; ++i) {
        CanMessage msg;
        if (std::strcmp(argv[i], "--can-hub") == 0 && i + 1 < argc)
            hub = argv[++i];
        else if (std::strcmp(argv[i], "--send") == 0 && i + 1 < argc && ParseFrame(argv[++i], msg))
            toSend.push_back(msg);
        else
            return Usage();
    }
    if (hub.empty())
        return Usage();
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
