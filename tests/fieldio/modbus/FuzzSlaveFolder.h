#pragma once

#include "core/vars/VarDescriptor.h"
#include "platform/files/DevicePath.h"
#include "tests/support/fuzz/FuzzTempFolder.h"

#include <filesystem>
#include <fstream>

// The device folder of a Modbus slave target, made once per process: list as the user's register
// list, every variable at its default.
inline void PrepareSlaveFolder(const char* name, const char* list)
{
    static const FuzzTempFolder folder(name);
    static const bool prepared = [list] {
        std::filesystem::create_directories(folder.Path() / "SDCARD" / "config");
        DevicePath::SetRoot(folder.Path());
        std::ofstream(folder.Path() / "SDCARD" / "config" / "usrmbl.csv") << list;
        ResetAllVarsToDefault();
        return true;
    }();
    (void)prepared;
}
