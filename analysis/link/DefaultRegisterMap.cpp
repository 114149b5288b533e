/*
 * Puts the built-in register map on the SD card if none is there yet, leaving an existing one
 * alone.
 */
#include "analysis/link/DefaultRegisterMap.h"

#include "core/SystemHelpers.h"
#include "core/log/DiagnosticLog.h"
#include "platform/files/DevicePath.h"
#include "platform/files/File.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

bool InstallDefaultRegisterMap()
{
    const std::string devicePath = std::string(REGISTER_MAP_FOLDER) + REGISTER_MAP_FILE;
    std::filesystem::path path = DevicePath::MapOrEmpty(devicePath);
    std::error_code ec;
    // A device path that cannot be mapped gives false, an existing file true. The error code
    // argument keeps exists from throwing.
    if (path.empty() || std::filesystem::exists(path, ec))
        return !path.empty();
    (void)CreateDirectoriesForFile(devicePath);
    std::string_view text = DefaultRegisterMapText();
    std::string error;
    std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // A folder that could not be made shows up here as a failed write, which is then logged.
    if (WriteFileAtomic(path, bytes, &error))
        return true;
    LogPrintf(LogChannel("Gc"), "install register map: %s", error.c_str());
    return false;
}
