#include "platform/DeviceProfile.h"

#include "platform/PlatformLog.h"
#include "platform/files/File.h"

#include <cctype>
#include <charconv>
#include <ini.h>

namespace {

// A profile is a few lines; anything near this is not one.
constexpr std::uint64_t MAX_PROFILE_BYTES = 1024 * 1024;

std::string Lower(std::string s)
{
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The profile's text, empty for a missing file; false with the cause when the file is there but
// cannot be read.
bool ReadProfileText(const std::filesystem::path& file, std::string& text, std::string& cause)
{
    std::error_code ec;
    auto link = std::filesystem::symlink_status(file, ec);
    if (link.type() == std::filesystem::file_type::not_found)
        return true;
    if (std::filesystem::is_symlink(link) && !std::filesystem::exists(file, ec)) {
        cause = "\"" + file.string() + "\" is a symbolic link to \"" +
                std::filesystem::read_symlink(file, ec).string() + "\", which does not exist";
        return false;
    }
    std::vector<std::uint8_t> bytes;
    if (!ReadWholeFile(file, bytes, &cause, MAX_PROFILE_BYTES))
        return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
}

} // namespace

DeviceProfile& DeviceProfile::Instance()
{
    static DeviceProfile profile;
    return profile;
}

bool DeviceProfile::Load(const std::filesystem::path& file)
{
    std::scoped_lock guard(m_lock);
    m_values.clear();
    std::string text, cause;
    if (!ReadProfileText(file, text, cause)) {
        PlatformLog("Gc", "device profile: " + cause + "; every key keeps its default");
        return false;
    }
    auto handler = [](void* user, const char* section, const char* name, const char* value) {
        auto* values = static_cast<std::map<std::string, std::string>*>(user);
        (*values)[Lower(section) + "." + Lower(name)] = value;
        return 1;
    };
    int line = ini_parse_string(text.c_str(), handler, &m_values);
    if (line != 0) {
        PlatformLog("Gc", "device profile \"" + file.string() + "\": syntax error in line " +
                              std::to_string(line));
        return false;
    }
    return true;
}

void DeviceProfile::Clear()
{
    std::scoped_lock guard(m_lock);
    m_values.clear();
}

std::string DeviceProfile::GetString(const std::string& section, const std::string& key,
                                     const std::string& def) const
{
    std::scoped_lock guard(m_lock);
    auto it = m_values.find(Lower(section) + "." + Lower(key));
    return it == m_values.end() ? def : it->second;
}

long DeviceProfile::GetInt(const std::string& section, const std::string& key, long def) const
{
    std::string text = GetString(section, key, "");
    if (text.empty())
        return def;
    long value = 0;
    int base = 10;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    bool negative = false;
    if (*begin == '-') {
        negative = true;
        ++begin;
    }
    if (end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) {
        base = 16;
        begin += 2;
    }
    // The sign was taken above: from_chars would take a second one ("--5" as 5).
    std::from_chars_result read{begin, std::errc::invalid_argument};
    if (begin != end && *begin != '-')
        read = std::from_chars(begin, end, value, base);
    if (read.ec != std::errc() || read.ptr != end) {
        PlatformLog("Gc", "device profile: [" + section + "] " + key + " = \"" + text +
                              "\" is not a number; using " + std::to_string(def));
        return def;
    }
    return negative ? -value : value;
}

bool DeviceProfile::GetBool(const std::string& section, const std::string& key, bool def) const
{
    std::string text = Lower(GetString(section, key, ""));
    if (text.empty())
        return def;
    if (text == "1" || text == "true" || text == "yes" || text == "on")
        return true;
    if (text == "0" || text == "false" || text == "no" || text == "off")
        return false;
    PlatformLog("Gc", "device profile: [" + section + "] " + key + " = \"" + text +
                          "\" is not a yes/no value; using " + (def ? "yes" : "no"));
    return def;
}
