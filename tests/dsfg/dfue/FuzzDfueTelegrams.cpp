// The telegram mode after a login (see FuzzDfueHarness.h).
#include "tests/dsfg/dfue/FuzzDfueHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return RunDfueFuzz(data, size, true);
}
