// The register-map file lies on the SD card and is read at every start: whatever it holds,
// loading must not crash, and the registers it gave, written back as a map file, load again to the
// same registers.
#include "analysis/link/CModbusRegisterMap.h"
#include "core/text/CAnsiFile.h"
#include "platform/files/DevicePath.h"
#include "tests/support/fuzz/FuzzTempFolder.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const char* const TYPE_WORDS[] = {"Float", "Double", "UInt16", "Int16", "Int32", "Text"};

std::string Line(const CModbusRegister& reg)
{
    // A line that begins with '#' is a comment; the fields are read without their blanks, so a
    // name that begins with '#' came from a line that began with a blank, and is written so.
    const std::string lead = reg.Name().starts_with('#') ? " " : "";
    return lead + reg.Name() + ";" + std::to_string(reg.Address()) + ";" +
           std::to_string(reg.Count()) + ";" + TYPE_WORDS[static_cast<int>(reg.Type())] + ";" +
           (reg.Access() == RegisterAccess::Write ? "W" : "R");
}

bool Same(const CModbusRegisterMap& a, const CModbusRegisterMap& b)
{
    if (a.Registers().size() != b.Registers().size())
        return false;
    for (std::size_t i = 0; i < a.Registers().size(); ++i) {
        if (Line(*a.Registers()[i]) != Line(*b.Registers()[i]))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FuzzTempFolder dir("registermap");
    DevicePath::SetRoot(dir.Path());
    auto config = dir.Path() / "SDCard" / "config";
    std::filesystem::create_directories(config);
    std::ofstream(config / "Map.csv", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    CModbusRegisterMap map;
    (void)map.Load("Map.csv");
    {
        CAnsiFile out;
        if (!out.Open(config / "Again.csv", CAnsiFile::Mode::Create))
            return 0;
        for (const auto& reg : map.Registers()) {
            if (!out.WriteString(Line(*reg)))
                return 0;
        }
    }
    CModbusRegisterMap again;
    if (!again.Load("Again.csv") || !Same(map, again))
        __builtin_trap();
    for (const auto& reg : map.Registers()) {
        if (reg->Address() < 0 || reg->Address() + reg->Count() > 65536 ||
            map.Find(reg->Name()) == nullptr)
            __builtin_trap();
    }
    return 0;
}
