#pragma once

// Counts heap allocations for the "no allocation" budgets. Include it in exactly one source file
// of a benchmark program: it replaces the global operator new and delete of that program.

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <new>

inline std::atomic<long> g_allocations{0};

void* operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

// Reports the allocations since `before` as the counter "allocs", per iteration.
inline void ReportAllocations(benchmark::State& state, long before)
{
    state.counters["allocs"] = benchmark::Counter(
        static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}
