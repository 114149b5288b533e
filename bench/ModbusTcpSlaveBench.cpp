// libmodbus clients read 125 registers from 21184 over and over, on one connection and on four at
// once: against the Modbus TCP slave with the real variable database and against a libmodbus
// server (modbus_tcp_listen, modbus_receive, modbus_reply), each in a process of its own as a
// user's master meets them, and against the running program. The rates are printed side by side
// at the end (reads per second; p50_us and p90_us: the median and 90th percentile of one read's
// time); ours should be at least libmodbus's.
#include "bench/ServerProcess.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/modbus/CModbusSlaveTcp.h"
#include "platform/DeviceProfile.h"
#include "tests/support/TempDevice.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <string>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int START = 21184;
constexpr int COUNT = 125;

// The server each benchmark reads from; set by thread 0 before the timed loop, whose start all
// threads pass together.
std::atomic<int> g_port{0};

// One client connection per benchmark thread, made in the first round of the loop (the port is
// known by then).
void ReadLoop(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    modbus_t* ctx = nullptr;
    std::uint16_t regs[COUNT];
    std::vector<float> micros;
    micros.reserve(1 << 16);
    for (auto _ : state) {
        if (!ctx) {
            ctx = modbus_new_tcp("127.0.0.1", g_port.load());
            modbus_set_slave(ctx, 1);
            if (modbus_connect(ctx) != 0) {
                state.SkipWithError("connect failed");
                break;
            }
        }
        const auto start = Clock::now();
        if (modbus_read_registers(ctx, START, COUNT, regs) != COUNT) {
            state.SkipWithError(modbus_strerror(errno));
            break;
        }
        micros.push_back(std::chrono::duration<float, std::micro>(Clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations());
    if (!micros.empty()) {
        // The median and the 90th percentile of the time of one read, connecting not counted.
        for (const auto& [percent, name] : {std::pair{50, "p50_us"}, std::pair{90, "p90_us"}}) {
            auto at = micros.begin() + static_cast<std::ptrdiff_t>(micros.size() * percent / 100);
            std::nth_element(micros.begin(), at, micros.end());
            state.counters[name] = benchmark::Counter(*at, benchmark::Counter::kAvgThreads);
        }
    }
    if (ctx) {
        modbus_close(ctx);
        modbus_free(ctx);
    }
}

int LocalPort(int fd)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return 0;
    return ntohs(sa.sin_port);
}

// ---- the servers, each in a process of its own ----

// Ours: the Modbus TCP slave with the real variable database, on a free port.
void ServeOurs(int toParent, int fromParent)
{
    TempDevice device;
    ResetAllVarsToDefault();
    auto ini = device.Root() / "device.ini";
    std::ofstream(ini) << "[ports]\nmodbus_tcp = 0\n";
    (void)DeviceProfile::Instance().Load(ini);
    SetU16(Var::InterfaceModbusTcpIp, 1);
    CModbusSlaveTcp slave(502, "Modbus (TCP/IP)");
    int port = 0;
    if (slave.Start()) {
        while (!slave.IsListening())
            std::this_thread::yield();
        port = slave.ListeningPort();
    }
    ServerProcess::Announce(toParent, ServerFacts{port, {}});
    ServerProcess::WaitForEnd(fromParent);
    slave.Stop();
    DeviceProfile::Instance().Clear();
}

// The usual libmodbus server for several clients: select over the listener and the clients,
// modbus_receive and modbus_reply on the one that is ready.
void ServeLibmodbus(int toParent, int fromParent)
{
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", 0);
    modbus_mapping_t* map = modbus_mapping_new_start_address(0, 0, 0, 0, START, COUNT, 0, 0);
    const int listener = modbus_tcp_listen(ctx, 8);
    ServerProcess::Announce(toParent, ServerFacts{LocalPort(listener), {}});
    std::vector<int> clients;
    std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fromParent, &set);
        FD_SET(listener, &set);
        int top = std::max(listener, fromParent);
        for (int fd : clients) {
            FD_SET(fd, &set);
            top = std::max(top, fd);
        }
        if (select(top + 1, &set, nullptr, nullptr, nullptr) <= 0)
            continue;
        if (FD_ISSET(fromParent, &set))
            break;
        if (FD_ISSET(listener, &set)) {
            int fd = accept(listener, nullptr, nullptr);
            if (fd >= 0)
                clients.push_back(fd);
        }
        for (std::size_t i = 0; i < clients.size();) {
            const int fd = clients[i];
            if (!FD_ISSET(fd, &set)) {
                ++i;
                continue;
            }
            modbus_set_socket(ctx, fd);
            int n = modbus_receive(ctx, query);
            if (n > 0) {
                modbus_reply(ctx, query, n, map);
            } else if (n == -1) {
                close(fd);
                clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            ++i;
        }
    }
    for (int fd : clients)
        close(fd);
    close(listener);
    modbus_mapping_free(map);
    modbus_free(ctx);
}

// Started by main before the benchmarks, ended after them.
std::unique_ptr<ServerProcess> g_ours;
std::unique_ptr<ServerProcess> g_libmodbus;

// Repeated, in a random interleaving with the others (see main): on a busy machine one run of
// each says little, the medians of several do.
constexpr int REPETITIONS = 9;

void BM_OurTcpSlave(benchmark::State& state)
{
    if (state.thread_index() == 0)
        g_port = g_ours ? g_ours->Port() : 0;
    ReadLoop(state);
}
BENCHMARK(BM_OurTcpSlave)->UseRealTime()->Threads(1)->Threads(4)->Repetitions(REPETITIONS);

void BM_LibmodbusServer(benchmark::State& state)
{
    if (state.thread_index() == 0)
        g_port = g_libmodbus ? g_libmodbus->Port() : 0;
    ReadLoop(state);
}
BENCHMARK(BM_LibmodbusServer)->UseRealTime()->Threads(1)->Threads(4)->Repetitions(REPETITIONS);

// ---- the running program, from outside ----

// The program on a device folder of its own, its TCP slave on a free port of 127.0.0.1.
class RunningProgram {
public:
    RunningProgram()
    {
        const std::string bin = GC_BIN_DIR;
        if (!std::filesystem::exists(bin + "/gc") || !std::filesystem::exists(bin + "/gc-vars"))
            return;
        // Its analyser is a port on 127.0.0.1 where nothing listens: no packet leaves the host.
        const int port = FreePort();
        std::ofstream(m_device.Root() / "device.ini")
            << "[ports]\nmodbus_tcp = " << port << "\nanalyser_modbus = " << FreePort() << "\n";
        if (!Run({bin + "/gc-vars", "--root", m_device.Root().string(), "--set",
                  "InterfaceModbusTcpIp=1", "--set", "CpIPAddress=127.0.0.1"}))
            return;
        m_pid = fork();
        if (m_pid == 0) {
            const std::string root = m_device.Root().string();
            const int null = ::open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            execl((bin + "/gc").c_str(), "gc", "--root", root.c_str(), nullptr);
            _exit(127);
        }
        // Listening once a read is answered; the program may take a few seconds to start.
        for (int i = 0; i < 300 && m_pid > 0; ++i) {
            modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
            modbus_set_slave(ctx, 1);
            std::uint16_t reg;
            const bool up =
                modbus_connect(ctx) == 0 && modbus_read_registers(ctx, START, 1, &reg) == 1;
            modbus_close(ctx);
            modbus_free(ctx);
            if (up) {
                m_port = port;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ~RunningProgram()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    int Port() const { return m_port; }

private:
    static int FreePort()
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        const int port = LocalPort(fd);
        close(fd);
        return port;
    }
    static bool Run(const std::vector<std::string>& argv)
    {
        const pid_t pid = fork();
        if (pid == 0) {
            std::vector<char*> args;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            const int null = ::open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            execv(args[0], args.data());
            _exit(127);
        }
        int status = 0;
        return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }

    TempDevice m_device;
    pid_t m_pid = -1;
    int m_port = 0;
};

// Started once, for every repetition; stopped at the end of main.
std::unique_ptr<RunningProgram> g_program;

void BM_RunningProgram(benchmark::State& state)
{
    if (!g_program)
        g_program = std::make_unique<RunningProgram>();
    const RunningProgram& program = *g_program;
    if (program.Port() == 0) {
        state.SkipWithError("the program did not serve Modbus TCP (build bin/gc and bin/gc-vars)");
        return;
    }
    g_port = program.Port();
    ReadLoop(state);
}
BENCHMARK(BM_RunningProgram)->UseRealTime()->Repetitions(REPETITIONS);

// Prints every run as usual and keeps the median rate of each benchmark for the table at the end.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            auto rate = run.counters.find("items_per_second");
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // A single run stands for itself until a median comes.
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!run.error_occurred && rate != run.counters.end() && (median || single))
                m_rates[{run.run_name.function_name, run.threads}] = rate->second.value;
        }
    }
    void PrintTable() const
    {
        std::printf("\nreads of %d registers per second\n", COUNT);
        std::printf("%-28s %12s %12s %8s  (ours / libmodbus, medians; budget: at least 1.0)\n", "",
                    "ours", "libmodbus", "ratio");
        Row("one connection", Rate("BM_OurTcpSlave", 1), 1);
        Row("four connections", Rate("BM_OurTcpSlave", 4), 4);
        Row("the running program, outside", Rate("BM_RunningProgram", 1), 1);
    }

private:
    double Rate(const std::string& name, std::int64_t threads) const
    {
        auto it = m_rates.find({name, threads});
        return it == m_rates.end() ? 0.0 : it->second;
    }
    void Row(const char* what, double ours, std::int64_t threads) const
    {
        const double theirs = Rate("BM_LibmodbusServer", threads);
        std::printf("%-28s %12.0f %12.0f %8.2f\n", what, ours, theirs,
                    theirs > 0 ? ours / theirs : 0.0);
    }

    std::map<std::pair<std::string, std::int64_t>, double> m_rates;
};

} // namespace

int main(int argc, char** argv)
{
    // The servers first, while this process has no other thread.
    g_ours = std::make_unique<ServerProcess>(ServeOurs);
    g_libmodbus = std::make_unique<ServerProcess>(ServeLibmodbus);
    // Ours and libmodbus's runs take turns, so that a load coming and going on the machine falls
    // on both alike (a later flag on the command line wins).
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintTable();
    g_program.reset();
    g_libmodbus.reset(); // forked last, ended first

    g_ours.reset();
    benchmark::Shutdown();
    return 0;
}
