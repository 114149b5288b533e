// Budgets: GetLangText and FindVarByNumber under 50 ns without allocation; FindVarByName under
// 20 us; building all defaults under 1 ms. "allocs" reports heap allocations per iteration.

#include "bench/AllocationCounter.h"
#include "core/text/LangText.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

void BM_GetLangText(benchmark::State& state)
{
    ResetAllVarsToDefault();
    // The benchmark argument, 0 or 2, becomes the Language value, so each language is timed as a
    // run of its own.
    SetU16(Var::Language, static_cast<std::uint16_t>(state.range(0)));
    std::uint32_t n = 0;
    // Read after the set-up, so that the allocations of the reset and the setter stay out of the
    // count.
    const long before = g_allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(GetLangText(n));
        // Steps of 97 spread the lookups over the table; the remainder runs up to LANG_TEXT_COUNT
        // + 9, so ten numbers from LANG_TEXT_COUNT on are asked for too.
        n = (n + 97) % (LANG_TEXT_COUNT + 10);
    }
    ReportAllocations(state, before);
}
BENCHMARK(BM_GetLangText)->Arg(0)->Arg(2);

void BM_FindVarByNumber(benchmark::State& state)
{
    std::vector<std::uint16_t> numbers;
    for (const VarIndexEntry& e : GetVarIndex())
        numbers.push_back(e.number);
    numbers.push_back(199);
    numbers.push_back(65535);
    std::size_t i = 0;
    const long before = g_allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(FindVarByNumber(numbers[i]));
        // 613 is prime, so the walk reaches every entry unless the size is a multiple of 613.
        i = (i + 613) % numbers.size();
    }
    ReportAllocations(state, before);
}
BENCHMARK(BM_FindVarByNumber);

void BM_FindVarByName(benchmark::State& state)
{
    // The last record and a miss both walk the whole list.
    const char* names[] = {"Inbetriebnahme", "NoSuchVariable"};
    std::size_t i = 0;
    const long before = g_allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(FindVarByName(names[i]));
        // Flips between 0 and 1, so the reported time is the mean of both names.
        i ^= 1;
    }
    ReportAllocations(state, before);
}
BENCHMARK(BM_FindVarByName);

void BM_ResetAllVarsToDefault(benchmark::State& state)
{
    for (auto _ : state)
        ResetAllVarsToDefault();
}
BENCHMARK(BM_ResetAllVarsToDefault)->Unit(benchmark::kMicrosecond);

void BM_FormatValue(benchmark::State& state)
{
    ResetAllVarsToDefault();
    // Looked up once outside the loop, so that only the formatting is timed.
    const VarDescriptor& ho = Desc(Var::Ho_ALL);
    for (auto _ : state)
        benchmark::DoNotOptimize(ho.FormatValue());
}
BENCHMARK(BM_FormatValue);

} // namespace

BENCHMARK_MAIN();
