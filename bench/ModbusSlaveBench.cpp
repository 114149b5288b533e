// Budget: the slave engine's share of a Modbus TCP read of 125 registers, one ProcessPdu of a
// 125-register read of numeric variables, under 10 us without allocation, from the built-in table
// and from the user register list. "allocs" reports heap allocations per iteration.

#include "bench/AllocationCounter.h"
#include "core/vars/VarDescriptor.h"
#include "fieldio/modbus/CModbusSlave.h"
#include "fieldio/modbus/ModbusUserRegisterList.h"
#include "tests/support/TempDevice.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

namespace {

constexpr int QUANTITY = 125;

// A list of 125 registers from 0: the first 62 floats and the first 16-bit value of VarIndex.
std::string NumericList()
{
    std::string list;
    int reg = 0;
    for (const VarIndexEntry& row : GetVarIndex()) {
        if (row.type == 'f' && reg < QUANTITY - 1) {
            list += std::to_string(reg) + " ; " + row.descriptor->GetName() + " ; f\n";
            reg += 2;
        }
    }
    for (const VarIndexEntry& row : GetVarIndex()) {
        if (row.type == 'i') {
            list += std::to_string(reg) + " ; " + row.descriptor->GetName() + " ; i\n";
            break;
        }
    }
    return list;
}

void BM_ReadRegisters(benchmark::State& state)
{
    const bool userList = state.range(0) != 0;
    TempDevice device;
    ResetAllVarsToDefault();
    ResetUserRegisterList();
    const auto path = device.Map("\\SDCARD\\config\\usrmbl.csv");
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << NumericList();
    if (!LoadUserRegisterList()) {
        state.SkipWithError("user list refused");
        return;
    }
    CModbusSlave slave;
    slave.SetFramingMode(ModbusFramingMode::Tcp);
    slave.SetUserList(userList);
    // The built-in table's floats from register 8000 on; the list from register 0.
    const std::uint8_t start = userList ? 0x00 : 0x1F;
    const std::uint8_t request[] = {
        1, 3, start, static_cast<std::uint8_t>(userList ? 0 : 0x40), 0, QUANTITY};
    const long before = g_allocations.load();
    for (auto _ : state) {
        slave.ProcessPdu(request);
        benchmark::DoNotOptimize(slave.Reply().data());
    }
    ReportAllocations(state, before);
    if (slave.Reply().size() != 6 + 3 + 2 * QUANTITY)
        state.SkipWithError("the read was not answered in full");
    ResetUserRegisterList();
}
BENCHMARK(BM_ReadRegisters)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
