// The user register list is uploaded through the web service, so its file may hold anything.
// Whatever it holds, loading it gives the same answer as parsing it, an accepted list is sorted,
// free of overlaps and names only listed classes, and a refused one leaves the list empty.
#include "fieldio/modbus/ModbusUserRegisterList.h"
#include "platform/files/DevicePath.h"
#include "tests/support/fuzz/FuzzTempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

namespace {

std::filesystem::path ListPath()
{
    static const FuzzTempFolder folder("user-list");
    static const std::filesystem::path path = [] {
        std::filesystem::create_directories(folder.Path() / "SDCARD" / "config");
        DevicePath::SetRoot(folder.Path());
        return folder.Path() / "SDCARD" / "config" / "usrmbl.csv";
    }();
    return path;
}

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<ModbusRegisterEntry> rows;
    const bool parsed = ParseUserRegisterList(text, rows);
    Check(parsed || rows.empty());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Check(rows[i].number <= 65534 && rows[i].descriptor != nullptr);
        Check(std::string_view("APBEN").find(rows[i].descriptor->classLetter) !=
              std::string_view::npos);
        if (i > 0)
            Check(int{rows[i].number} >=
                  int{rows[i - 1].number} + ModbusRegisterCount(rows[i - 1].type));
    }

    std::ofstream(ListPath(), std::ios::binary | std::ios::trunc)
        .write(text.data(), std::streamsize(size));
    // Forget the stamps: two inputs written within one clock tick may look unchanged.
    ResetUserRegisterList();
    Check(LoadUserRegisterList() == parsed);
    CModbusUserListLock lock;
    Check(TheModbusUserRegisterList().entries.size() == rows.size());
    return 0;
}
