#pragma once

// Peers and helpers for the Modbus master's tests: a libmodbus TCP server on a thread of the
// test, the analyser simulator as a child process with its control socket, and a follower of the
// diagnostic log's lines.

#include "core/log/DiagnosticLog.h"
#include "fieldio/modbus/CModbusMaster.h"
#include "tests/support/LogFollower.h"
#include "tests/support/TempDevice.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <modbus.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace mbtest {

using namespace std::chrono_literals;

constexpr const char* CHANNEL = "ModbusMaster(CP)";

// Short pauses and limits so that faults and reconnects run fast.
inline ModbusMasterTimings FastTimings()
{
    ModbusMasterTimings t;
    t.idleSleepMs = 10;
    t.replyPauseMs = 1;
    t.sendFailPauseMs = 10;
    t.receiveTimeoutMs = 1000;
    t.connectTimeoutMs = 2000;
    return t;
}

// FastTimings for a master that talks to the analyser simulator: a Python process on a loaded
// machine may take longer than a second to reply, so replies are awaited as long as the program
// awaits them.
inline ModbusMasterTimings SimTimings()
{
    ModbusMasterTimings t = FastTimings();
    t.receiveTimeoutMs = ModbusMasterTimings{}.receiveTimeoutMs;
    return t;
}

// Starts master as the program does (unit 1) towards address and port.
[[nodiscard]] inline bool StartAt(CModbusMaster& master, const std::string& address,
                                  std::uint32_t port)
{
    if (!master.Start(CHANNEL, "Varian"))
        return false;
    master.SetUnitId(1);
    master.SetTcpAddress(address, port);
    return true;
}

// A libmodbus TCP server on 127.0.0.1 (a free port): holding registers 0..19999 and input
// registers 20000..20999 in separate tables. It records the function, start and count of every
// request.
class LibModbusServer {
public:
    struct Request {
        int function;
        int start;
        int count;
    };

    LibModbusServer()
    {
        m_ctx = modbus_new_tcp("127.0.0.1", 0);
        m_map = modbus_mapping_new_start_address(0, 0, 0, 0, 0, 20000, 20000, 1000);
        m_listen = modbus_tcp_listen(m_ctx, 1);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        if (m_listen >= 0 && ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~LibModbusServer()
    {
        m_stop = true;
        m_thread.join();
        if (m_listen >= 0)
            ::close(m_listen);
        modbus_close(m_ctx);
        modbus_mapping_free(m_map);
        modbus_free(m_ctx);
    }

    int Port() const { return m_port; }

    void SetHolding(int reg, std::uint16_t v)
    {
        std::scoped_lock lock(m_lock);
        m_map->tab_registers[reg] = v;
    }
    void SetInput(int reg, std::uint16_t v)
    {
        std::scoped_lock lock(m_lock);
        m_map->tab_input_registers[reg - 20000] = v;
    }
    std::uint16_t Holding(int reg)
    {
        std::scoped_lock lock(m_lock);
        return m_map->tab_registers[reg];
    }
    std::vector<Request> Requests()
    {
        std::scoped_lock lock(m_lock);
        return m_requests;
    }
    void ClearRequests()
    {
        std::scoped_lock lock(m_lock);
        m_requests.clear();
    }

private:
    void Run()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            int listen = m_listen;
            int s = modbus_tcp_accept(m_ctx, &listen);
            if (s < 0)
                continue;
            Serve(s);
            ::close(s);
            modbus_set_socket(m_ctx, -1);
        }
    }
    void Serve(int s)
    {
        std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        const int h = modbus_get_header_length(m_ctx);
        while (!m_stop) {
            pollfd p{s, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            int rc = modbus_receive(m_ctx, query);
            if (rc < 0)
                return;
            if (rc == 0)
                continue;
            std::scoped_lock lock(m_lock);
            m_requests.push_back(
                {query[h], query[h + 1] << 8 | query[h + 2], query[h + 3] << 8 | query[h + 4]});
            modbus_reply(m_ctx, query, rc, m_map);
        }
    }

    modbus_t* m_ctx = nullptr;
    modbus_mapping_t* m_map = nullptr;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock; // guards m_map's tables and m_requests
    std::vector<Request> m_requests;
    std::thread m_thread;
};

// The analyser simulator as a child process (Debian's python3), with its control socket.
class AnalyserSim {
public:
    // extra: further options of the simulator (its register map, serial number, ...).
    explicit AnalyserSim(const std::vector<std::string>& extra = {})
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        std::string script = (SourceDir() / "sim" / "cp4900" / "cp4900sim.py").string();
        // Every server on a free port (the FTP server runs with a map): tests run side by side.
        std::vector<std::string> args = {"python3",   script, "--modbus-port", "0",
                                         "--control", "0",    "--ftp-port",    "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            ::execv("/usr/bin/python3", argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // The whole ready line, and the pipe kept open while the simulator runs: an unbuffered
        // Python (PYTHONUNBUFFERED) writes the line's end separately, and a pipe closed after the
        // numbers would end the simulator on that write.
        m_out = ::fdopen(out[0], "r");
        char line[256];
        int modbus = 0, control = 0;
        if (m_out && std::fgets(line, sizeof line, m_out) &&
            std::sscanf(line, "modbus-port %d control-port %d", &modbus, &control) == 2) {
            m_port = modbus;
            m_control = Connect(control);
        }
    }
    AnalyserSim(const AnalyserSim&) = delete;
    AnalyserSim& operator=(const AnalyserSim&) = delete;
    ~AnalyserSim()
    {
        if (m_control >= 0)
            ::close(m_control);
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out)
            std::fclose(m_out);
    }

    bool Ready() const { return m_port > 0 && m_control >= 0; }
    int Port() const { return m_port; }

    // One control command; its answer line without the line feed.
    std::string Command(const std::string& line)
    {
        std::string out = line + "\n";
        if (::send(m_control, out.data(), out.size(), MSG_NOSIGNAL) != (ssize_t)out.size())
            return "error send";
        std::string answer;
        char c;
        while (::recv(m_control, &c, 1, 0) == 1 && c != '\n')
            answer += c;
        return answer;
    }
    // The bodies (hex) of the requests the simulator received, in order.
    std::vector<std::string> RequestBodies()
    {
        std::vector<std::string> bodies;
        std::string answer = Command("requests");
        std::size_t pos = answer.find(' ');
        while (pos != std::string::npos) {
            std::size_t next = answer.find(' ', pos + 1);
            std::string item =
                answer.substr(pos + 1, next == std::string::npos ? next : next - pos - 1);
            bodies.push_back(item);
            pos = next;
        }
        return bodies;
    }
    int Stat(const std::string& name)
    {
        std::string answer = Command("stats");
        auto pos = answer.find(name + " ");
        return pos == std::string::npos ? -1 : std::stoi(answer.substr(pos + name.size() + 1));
    }

    static int Connect(int port)
    {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(s);
            return -1;
        }
        return s;
    }

private:
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
    int m_port = 0;
    int m_control = -1;
};

} // namespace mbtest
