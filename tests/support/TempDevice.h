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
    // Writes the analyser address 127.0.0.1 into the folder's settings file, as a commissioning
    // would, so that a controller started on the folder dials this host and never the factory
    // address 192.168.20.10. Loads every variable (defaults, then the folder's files) first;
    // false when the file could not be saved.
    [[nodiscard]] bool PointAnalyserAtLoopback() const;

private:
    std::filesystem::path m_root;
};

// The source and build folders (GC_SOURCE_DIR / GC_BINARY_DIR override them).
std::filesystem::path SourceDir();
std::filesystem::path BinaryDir();
