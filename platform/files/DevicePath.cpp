#include "platform/files/DevicePath.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <vector>

namespace {

std::filesystem::path g_root = ".";

bool EqualNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The existing entry of dir whose name equals name without regard to case, else name itself.
std::string ResolveComponent(const std::filesystem::path& dir, const std::string& name)
{
    std::error_code ec;
    if (std::filesystem::exists(dir / name, ec))
        return name;
    std::string found;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (EqualNoCase(entry, name)) {
            // Several entries can differ only in case; take the smallest for a stable answer.
            if (found.empty() || entry < found)
                found = entry;
        }
    }
    return found.empty() ? name : found;
}

} // namespace

namespace DevicePath {

void SetRoot(const std::filesystem::path& root)
{
    g_root = root;
}

const std::filesystem::path& Root()
{
    return g_root;
}

bool Map(std::string_view devicePath, std::filesystem::path& out)
{
    std::vector<std::string> parts;
    std::string current;
    auto flush = [&]() -> bool {
        if (current.empty())
            return true;
        if (current == "." || current == "..")
            return false;
        parts.push_back(current);
        current.clear();
        return true;
    };
    for (char c : devicePath) {
        if (c == '\0')
            return false;
        if (c == '\\' || c == '/') {
            if (!flush())
                return false;
        } else {
            current.push_back(c);
        }
    }
    if (!flush())
        return false;
    // A drive prefix ("C:") has no place on the device.
    if (!parts.empty() && parts.front().find(':') != std::string::npos)
        return false;
    std::filesystem::path result = g_root;
    for (const auto& part : parts)
        result /= ResolveComponent(result, part);
    out = result;
    return true;
}

std::filesystem::path MapOrEmpty(std::string_view devicePath)
{
    std::filesystem::path out;
    if (!Map(devicePath, out))
        return {};
    return out;
}

bool IsSafeFileName(std::string_view name)
{
    if (name.empty() || name.size() > 255 || name == "." || name == "..")
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
}

} // namespace DevicePath
