// The registry file is read from the device folder at every start: whatever it holds, opening
// must not crash, and a file that opened writes back and opens again to the same keys and values.
#include "platform/files/Registry.h"
#include "tests/support/fuzz/FuzzTempFolder.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Every key below `key` with its values, as text.
void Dump(const Registry& reg, const std::string& key, std::string& out)
{
    for (const auto& sub : reg.SubKeys(key)) {
        std::string path = key.empty() ? sub : key + "\\" + sub;
        out += "[" + path + "]\n";
        for (const auto& name : reg.ValueNames(path)) {
            out += name + "=" + std::to_string(static_cast<int>(*reg.GetType(path, name)));
            if (auto n = reg.GetQword(path, name))
                out += ":" + std::to_string(*n);
            if (auto n = reg.GetDword(path, name))
                out += ":" + std::to_string(*n);
            if (auto s = reg.GetString(path, name))
                out += ":" + *s;
            if (auto list = reg.GetMultiString(path, name))
                for (const auto& s : *list)
                    out += ":" + s;
            if (auto bytes = reg.GetBinary(path, name))
                out.append(bytes->begin(), bytes->end());
            out += "\n";
        }
        Dump(reg, path, out);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FuzzTempFolder dir("registry");
    auto file = dir.Path() / "registry.json";
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    Registry reg;
    if (!reg.Open(file))
        return 0;
    // A change, so that the flush writes the file back.
    if (!reg.SetDword("Fuzz", "Probe", 1))
        return 0;
    std::string before;
    Dump(reg, "", before);
    if (!reg.Flush())
        return 0;
    Registry again;
    std::string after;
    if (again.Open(file))
        Dump(again, "", after);
    if (after != before)
        __builtin_trap();
    return 0;
}
