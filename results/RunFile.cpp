#include "results/RunFile.h"

#include "platform/DevicePath.h"

#include <filesystem>

bool OpenRunFile(std::string_view devicePath, File& file, std::string& cause)
{
    if (devicePath.empty()) {
        cause = "no path";
        return false;
    }
    std::filesystem::path hostPath;
    if (!DevicePath::Map(devicePath, hostPath)) {
        cause = "path refused";
        return false;
    }
    if (!file.Open(hostPath, File::Mode::Read)) {
        cause = file.LastError();
        return false;
    }
    return true;
}
