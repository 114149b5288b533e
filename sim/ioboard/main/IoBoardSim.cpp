// ioboard-sim --can-hub PATH [--log FILE] [--pty-dir DIR] [--ctl FIFO] [--memory FILE | --blank]
//             [--param N=V]...
// A simulated I/O board on the virtual CAN bus at PATH (hosting its hub when nobody else does).
// It logs the controller's frames to FILE, bridges its serial channels to DIR/ch0..ch3 and takes
// control lines from FIFO ("lock 0|1", "di W0 W1", "ai N RAW", "param N V", "send NUMBER HEX")
// until SIGINT or SIGTERM. Its parameters are kept in the memory file (default "ioboard-memory"
// beside the hub, so in the device folder's run/), as a board keeps them over a power cycle, and
// read again at the next start; --blank starts without any and keeps none. --param values are
// set after the memory is read.
#include "platform/StopSignals.h"
#include "platform/can/VirtualCanPort.h"
#include "platform/serial/Pty.h"
#include "sim/ioboard/IoBoard.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* USAGE = "usage: ioboard-sim --can-hub PATH [--log FILE] [--pty-dir DIR] "
                              "[--ctl FIFO] [--memory FILE | --blank] [--param N=V]...\n";

// A wrong command line: one line naming what is wrong, exit 2.
int Wrong(const std::string& what)
{
    std::fprintf(stderr, "ioboard-sim: %s (--help prints the usage)\n", what.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    BlockStopSignals();
    std::string hub, ctl;
    IoBoard::Options options;
    std::vector<std::pair<std::string, std::string>> params;
    bool blank = false;
    std::string memory;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (arg == "--blank") {
            blank = true;
            continue;
        }
        if (arg != "--can-hub" && arg != "--log" && arg != "--pty-dir" && arg != "--ctl" &&
            arg != "--memory" && arg != "--param")
            return Wrong("unknown option " + arg);
        if (i + 1 >= argc)
            return Wrong(arg + " needs a value");
        std::string value = argv[++i];
        if (arg == "--can-hub") {
            hub = value;
        } else if (arg == "--log") {
            options.logFile = value;
        } else if (arg == "--pty-dir") {
            options.ptyDir = value;
        } else if (arg == "--ctl") {
            ctl = value;
        } else if (arg == "--memory") {
            memory = value;
        } else if (arg == "--param") {
            auto eq = value.find('=');
            if (eq == std::string::npos)
                return Wrong("--param needs N=V, not \"" + value + "\"");
            params.emplace_back(value.substr(0, eq), value.substr(eq + 1));
        }
    }
    if (hub.empty())
        return Wrong("--can-hub PATH is missing");
    if (blank && !memory.empty())
        return Wrong("--blank and --memory exclude each other");
    if (!blank && memory.empty())
        options.memoryFile = std::filesystem::path(hub).parent_path() / "ioboard-memory";
    else if (!blank)
        options.memoryFile = memory;

    VirtualCanPort port(hub);
    IoBoard board(port, options);
    std::mutex printLock;
    board.SetNoteSink([&printLock](const std::string& text) {
        std::scoped_lock lock(printLock);
        std::fprintf(stderr, "ioboard-sim: %s\n", text.c_str());
    });
    std::string error;
    if (!board.LoadMemory(error)) {
        std::fprintf(stderr, "ioboard-sim: %s (--blank starts without it)\n", error.c_str());
        return 1;
    }
    for (const auto& [index, value] : params) {
        std::string error;
        if (!board.Command("param " + index + " " + value, error)) {
            std::fprintf(stderr, "ioboard-sim: --param %s=%s: not understood\n", index.c_str(),
                         value.c_str());
            return 2;
        }
    }
    LineFifo fifo;
    if (!ctl.empty() && !fifo.Open(ctl)) {
        std::fprintf(stderr, "ioboard-sim: %s\n", fifo.LastError().c_str());
        return 1;
    }
    if (!board.Start(error)) {
        std::fprintf(stderr, "ioboard-sim: %s\n", error.c_str());
        return 1;
    }
    WakeFd stop;
    StopSignalWatcher watcher;
    if (!stop.Valid() || !watcher.Start([&stop](int) { stop.Set(); }))
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    std::string pending;
    while (!stop.IsSet()) {
        if (ctl.empty()) {
            (void)stop.Wait(1000);
            continue;
        }
        if (PollReadable(fifo.Fd(), stop, 1000) != PollResult::Readable)
            continue;
        std::string lines;
        if (!fifo.ReadLines(pending, lines)) {
            std::fprintf(stderr, "ioboard-sim: %s\n", fifo.LastError().c_str());
            (void)stop.Wait(1000);
            continue;
        }
        std::size_t at = 0;
        while (at < lines.size()) {
            std::size_t end = lines.find('\n', at);
            std::string line = lines.substr(at, end - at);
            at = end + 1;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty())
                continue;
            if (!board.Command(line, error)) {
                std::scoped_lock lock(printLock);
                std::fprintf(stderr, "ioboard-sim: %s\n", error.c_str());
            }
        }
    }
    board.Stop();
    return 0;
}
