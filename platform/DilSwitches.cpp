#include "platform/DilSwitches.h"

#include "platform/DeviceProfile.h"
#include "platform/files/DevicePath.h"
#include "platform/files/File.h"

#include <system_error>

bool ReadDilSwitches(std::uint8_t& first, std::uint8_t& second, std::string& error)
{
    std::filesystem::path file;
    std::error_code ec;
    if (DevicePath::Map("\\DIO1", file) && std::filesystem::exists(file, ec)) {
        File dio;
        std::uint8_t bytes[2] = {};
        if (!dio.Open(file, File::Mode::Read) || !dio.ReadAt(1, bytes)) {
            error = dio.LastError();
            return false;
        }
        first = bytes[0];
        second = bytes[1];
        return true;
    }
    auto& profile = DeviceProfile::Instance();
    if (profile.GetString("device", "dil_switches", "") == "unreadable") {
        error = "DIL switches: the profile marks them unreadable";
        return false;
    }
    long value = profile.GetInt("device", "dil_switches", 0xFF);
    first = static_cast<std::uint8_t>(value & 0xFF);
    second = 0xFF;
    return true;
}
