#pragma once

#include "analysis/calc/StatusSink.h"

#include <cstdint>

// What a calculation step may know of the run under way: its kind (RUN_KIND_... bits, tested
// with the KIND_MASK_... masks) and the sink for the status codes the step raises and clears.
// The calculation job makes one for each run it calculates and hands it to the steps; it refers
// to the job's sink, so it must not outlive the job, and it carries no lock: the job decides
// which step runs under its lock.
struct RunContext {
    std::uint32_t kind;
    StatusSink& status;
};
