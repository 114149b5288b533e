// device.ini lies in the device folder, written by hand. Input: the file. Whatever it holds,
// loading does not crash; in a file that loaded, every plain "name=value" line gives a key that
// is found under its section, in any letter case of either; a number is taken only when its text
// is a decimal or "0x" hexadecimal number (with an optional '-') that fits, and then with its
// value; a yes/no value only as one of its words.
#include "platform/DeviceProfile.h"
#include "platform/PlatformLog.h"
#include "tests/support/fuzz/FuzzTempFolder.h"
#include "tests/support/fuzz/FuzzText.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string Fold(std::string text, bool upper)
{
    for (char& c : text) {
        if (upper && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (!upper && c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The sections and names of the plain "name=value" lines; none when the file has a line that
// could continue the one before (leading blank), a long line or a byte-order mark, where the
// plain reading below would not be the file's.
std::vector<std::pair<std::string, std::string>> PlainKeys(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> keys;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return {};
    std::string section;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.size() > 150 || (!line.empty() && IsSpace(line[0])))
            return {};
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            if (close == std::string::npos)
                return {};
            section = line.substr(1, close - 1);
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos || line.find_first_of(":;#") != std::string::npos)
            continue;
        // The reader keeps 49 bytes of a section or name; longer ones are not looked for.
        const std::string name = TrimmedBy(line.substr(0, equals), IsSpace);
        if (section.size() < 50 && name.size() < 50)
            keys.emplace_back(section, name);
    }
    return keys;
}

// The number a value writes: [-]digits or [-]0x hex digits, within long.
std::optional<long> Number(const std::string& text)
{
    std::size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    at += negative ? 1 : 0;
    int base = 10;
    if (text.size() - at > 2 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
        base = 16;
        at += 2;
    }
    if (at == text.size())
        return std::nullopt;
    long value = 0;
    for (; at < text.size(); ++at) {
        const int digit = HexDigitValue(text[at]);
        if (digit < 0 || digit >= base || value > (LONG_MAX - digit) / base)
            return std::nullopt;
        value = value * base + digit;
    }
    return negative ? -value : value;
}

std::optional<bool> YesNo(const std::string& text)
{
    const std::string word = Fold(text, false);
    for (const char* yes : {"1", "true", "yes", "on"})
        if (word == yes)
            return true;
    for (const char* no : {"0", "false", "no", "off"})
        if (word == no)
            return false;
    return std::nullopt;
}

void CheckKey(const DeviceProfile& profile, const std::string& section, const std::string& name)
{
    constexpr const char* ABSENT = "\n"; // no value holds a line end
    const std::string value = profile.GetString(section, name, ABSENT);
    if (value == ABSENT)
        __builtin_trap();
    for (bool upper : {false, true})
        if (profile.GetString(Fold(section, upper), Fold(name, !upper), ABSENT) != value)
            __builtin_trap();

    const long first = profile.GetInt(section, name, 12345);
    const long second = profile.GetInt(section, name, -54321);
    const std::optional<long> number = value.empty() ? std::nullopt : Number(value);
    if (number ? (first != *number || second != *number) : (first != 12345 || second != -54321))
        __builtin_trap();

    const bool yes = profile.GetBool(section, name, true);
    const bool no = profile.GetBool(section, name, false);
    const std::optional<bool> word = YesNo(value);
    if (word ? (yes != *word || no != *word) : (!yes || no))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FuzzTempFolder dir("profile", FuzzTempFolder::Place::Memory);
    // The lines about refused values would only slow the run down.
    SetPlatformLogSink([](const char*, const std::string&) {});
    const auto file = dir.Path() / "device.ini";
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    DeviceProfile profile;
    if (!profile.Load(file))
        return 0;
    // The file is read as a C string: a NUL ends it.
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (const auto& [section, name] : PlainKeys(input.substr(0, input.find('\0'))))
        CheckKey(profile, section, name);
    return 0;
}
