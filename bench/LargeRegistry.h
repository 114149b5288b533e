#pragma once

#include "platform/files/Registry.h"

#include <filesystem>
#include <string>

// Writes a registry file of `keys` keys with two values each, as a device that collected many keys
// has, spread over 100 parents.
inline bool WriteLargeRegistry(const std::filesystem::path& file, int keys)
{
    Registry reg;
    if (!reg.Open(file))
        return false;
    for (int i = 0; i < keys; ++i) {
        std::string key =
            "Comm\\Adapter" + std::to_string(i % 100) + "\\Parms\\Key" + std::to_string(i);
        if (!reg.SetDword(key, "Index", static_cast<std::uint32_t>(i)) ||
            !reg.SetString(key, "Name", "value " + std::to_string(i)))
            return false;
    }
    return reg.Flush();
}
