#pragma once

#include <filesystem>
#include <string>

// A fresh temporary device folder for one test: the device-path mapper and the registry point at
// it while the object lives; the folder is removed afterwards.
class TempDevice {
public:
    TempDevice();
    ~TempDevice();
    TempDevice(const TempDevice&) = delete;
    TempDevice& operator=(const TempDevice&) = delete;

    const std::filesystem::path& Root() const { return m_root; }
    // The host path of a device path such as "\SDCard\config\BVars.bin".
    std::filesystem::path Map(const std::string& devicePath) const;

private:
    std::filesystem::path m_root;
};

// The source and build folders (GC_SOURCE_DIR / GC_BINARY_DIR override them).
std::filesystem::path SourceDir();
std::filesystem::path BinaryDir();
