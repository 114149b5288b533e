#include "platform/files/DevicePath.h"

#include "platform/files/FileStore.h"
#include "platform/files/FileSystem.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <string>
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

// How a component is mapped whose folder is there but cannot be read, so that its spelling on the
// card is not known.
enum class Unreadable { AsWritten, Refused };

// The existing entry of dir whose name equals name without regard to case, else name itself;
// where dir cannot be read, name itself or nothing, as unreadable says.
std::optional<std::string> ResolveComponent(const std::filesystem::path& dir,
                                            const std::string& name, Unreadable unreadable)
{
    std::error_code ec;
    if (PathExists(dir / name, ec))
        return name;
    std::string found;
    std::vector<FolderEntry> entries;
    if (const int err = Files().ListFolder(dir.native(), entries); err != 0) {
        if (unreadable == Unreadable::Refused && err != ENOENT && err != ENOTDIR)
            return std::nullopt;
        return name;
    }
    for (FolderEntry& e : entries) {
        std::string& entry = e.name;
        if (EqualNoCase(entry, name)) {
            // Several entries can differ only in case; take the smallest for a stable answer.
            if (found.empty() || entry < found)
                found = entry;
        }
    }
    return found.empty() ? name : found;
}

// Calls take(part) for each non-empty component of a device path; false for a refused path.
template <typename Take> bool ForEachPart(std::string_view devicePath, Take take)
{
    std::size_t start = 0;
    bool first = true;
    for (std::size_t i = 0; i <= devicePath.size(); ++i) {
        const char c = i < devicePath.size() ? devicePath[i] : '\\';
        if (c == '\0')
            return false;
        if (c != '\\' && c != '/')
            continue;
        const std::string_view part = devicePath.substr(start, i - start);
        start = i + 1;
        if (part.empty())
            continue;
        // A drive prefix ("C:") has no place on the device.
        if (part == "." || part == ".." || (first && part.find(':') != std::string_view::npos))
            return false;
        first = false;
        take(part);
    }
    return true;
}

// Map, with unreadable folders on the way mapped as unreadable says.
bool MapPath(std::string_view devicePath, std::filesystem::path& out, Unreadable unreadable)
{
    // A path that exists as written is its own answer: every folder on its way exists too, so
    // each component would resolve to itself. One look-up then, instead of one per component,
    // and the path is put together as one text (a path object parses itself at every append).
    std::string written = DevicePath::Root().native();
    written.reserve(written.size() + devicePath.size() + 1);
    bool any = false;
    const bool accepted = ForEachPart(devicePath, [&](std::string_view part) {
        if (!written.empty() && written.back() != '/')
            written += '/';
        written += part;
        any = true;
    });
    if (!accepted)
        return false;
    std::filesystem::path result(std::move(written));
    std::error_code ec;
    if (!any || PathExists(result, ec)) {
        out = std::move(result);
        return true;
    }
    result = DevicePath::Root();
    bool known = true;
    (void)ForEachPart(devicePath, [&](std::string_view part) {
        const std::optional<std::string> resolved =
            known ? ResolveComponent(result, std::string(part), unreadable) : std::nullopt;
        known = resolved.has_value();
        if (known)
            result /= *resolved;
    });
    if (!known)
        return false;
    out = std::move(result);
    return true;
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
    return MapPath(devicePath, out, Unreadable::AsWritten);
}

bool MapKnown(std::string_view devicePath, std::filesystem::path& out)
{
    return MapPath(devicePath, out, Unreadable::Refused);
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
