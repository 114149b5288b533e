#include "bench/LargeRegistry.h"
#include "platform/files/Registry.h"
#include "tests/support/TempDevice.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int KEYS = 20000;

// Budget: well under a second for opening a registry file of 20 000 keys.
void BM_RegistryOpen20000Keys(benchmark::State& state)
{
    TempDevice dev;
    auto file = dev.Root() / "large.json";
    if (!WriteLargeRegistry(file, KEYS)) {
        state.SkipWithError("cannot write the registry file");
        return;
    }
    for (auto _ : state) {
        Registry reg;
        if (!reg.Open(file)) {
            state.SkipWithError("the registry file did not open");
            break;
        }
    }
}
BENCHMARK(BM_RegistryOpen20000Keys)->Unit(benchmark::kMillisecond);

// Budget: well under a second for one change of a registry of 20 000 keys and its flush (atomic
// file write included).
void BM_RegistryChangeAndFlush20000Keys(benchmark::State& state)
{
    TempDevice dev;
    auto file = dev.Root() / "large.json";
    Registry reg;
    if (!WriteLargeRegistry(file, KEYS) || !reg.Open(file)) {
        state.SkipWithError("cannot write the registry file");
        return;
    }
    std::uint32_t n = 0;
    for (auto _ : state) {
        if (!reg.SetDword("GC\\Clock", "Counter", ++n) || !reg.Flush()) {
            state.SkipWithError("the registry file could not be written");
            break;
        }
    }
}
BENCHMARK(BM_RegistryChangeAndFlush20000Keys)->Unit(benchmark::kMillisecond);

} // namespace
