// One libmodbus client reads 125 registers from 21184 over and over: against the Modbus TCP
// slave with the real variable database, and against a libmodbus server on the same machine.
// Both rates are printed side by side (items per second); ours should be at least libmodbus's.
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/CModbusSlaveTcp.h"
#include "platform/DeviceProfile.h"
#include "tests/support/TempDevice.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <fstream>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int START = 21184;
constexpr int COUNT = 125;

void ReadLoop(benchmark::State& state, int port)
{
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    modbus_set_slave(ctx, 1);
    if (modbus_connect(ctx) != 0) {
        state.SkipWithError("connect failed");
        modbus_free(ctx);
        return;
    }
    std::uint16_t regs[COUNT];
    for (auto _ : state) {
        if (modbus_read_registers(ctx, START, COUNT, regs) != COUNT) {
            state.SkipWithError(modbus_strerror(errno));
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    modbus_close(ctx);
    modbus_free(ctx);
}

void BM_OurTcpSlave(benchmark::State& state)
{
    TempDevice device;
    ResetAllVarsToDefault();
    auto ini = device.Root() / "device.ini";
    std::ofstream(ini) << "[ports]\nmodbus_tcp = 0\n";
    (void)DeviceProfile::Instance().Load(ini);
    SetU16(Var::InterfaceModbusTcpIp, 1);
    CModbusSlaveTcp slave(502, "Modbus (TCP/IP)");
    if (!slave.Start()) {
        state.SkipWithError("slave did not start");
        return;
    }
    while (!slave.IsListening())
        std::this_thread::yield();
    ReadLoop(state, slave.ListeningPort());
    slave.Stop();
    DeviceProfile::Instance().Clear();
}
BENCHMARK(BM_OurTcpSlave)->UseRealTime();

void BM_LibmodbusServer(benchmark::State& state)
{
    modbus_t* server = modbus_new_tcp("127.0.0.1", 0);
    modbus_mapping_t* map = modbus_mapping_new_start_address(0, 0, 0, 0, START, COUNT, 0, 0);
    int listener = modbus_tcp_listen(server, 1);
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    const int port = ntohs(sa.sin_port);
    std::thread serve([&] {
        int s = listener;
        if (modbus_tcp_accept(server, &s) < 0)
            return;
        std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        for (;;) {
            int n = modbus_receive(server, query);
            if (n > 0)
                modbus_reply(server, query, n, map);
            else if (n == -1)
                break;
        }
    });
    ReadLoop(state, port);
    serve.join();
    close(listener);
    modbus_mapping_free(map);
    modbus_free(server);
}
BENCHMARK(BM_LibmodbusServer)->UseRealTime();

} // namespace
