#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "tests/support/TempDevice.h"

#include <benchmark/benchmark.h>

namespace {

// Budget: under 10 ms for the defaults and all five classes read from their files.
void BM_LoadAllVariables(benchmark::State& state)
{
    TempDevice dev;
    LoadAllVariables(); // writes every class once
    for (auto _ : state)
        LoadAllVariables();
}
BENCHMARK(BM_LoadAllVariables)->Unit(benchmark::kMillisecond);

// Budget: under 2 ms for one setter call, its block save (atomic file write) included.
void BM_SetterWithSave(benchmark::State& state)
{
    TempDevice dev;
    LoadAllVariables();
    // Without limits, so the alternating values always pass whatever the catalogue sets.
    VarDescriptor var = Desc(Var::ScreensaverTime);
    var.limitFlags = 0;
    std::uint16_t value = 0;
    for (auto _ : state) {
        if (!VarDescriptor::SetU16(var, value, true, nullptr)) {
            state.SkipWithError("setter refused the value");
            break;
        }
        value = value == 0 ? 1 : 0;
    }
}
BENCHMARK(BM_SetterWithSave)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
