// The registry file is read from the device folder at every start: whatever it holds, opening
// must not crash, and a file that opened writes back and opens again to the same values.
#include "platform/Registry.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() /
                 ("gc-fuzz-registry-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    auto file = dir / "registry.json";
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    Registry reg;
    if (!reg.Open(file))
        return 0;
    auto names = reg.SubKeys("");
    if (!reg.Flush())
        return 0;
    Registry again;
    if (!again.Open(file) || again.SubKeys("") != names)
        __builtin_trap();
    return 0;
}
