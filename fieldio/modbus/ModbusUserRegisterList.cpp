#include "fieldio/modbus/ModbusUserRegisterList.h"

#include "core/text/TextCodec.h"
#include "platform/files/DevicePath.h"
#include "platform/files/File.h"
#include "platform/files/FileStamp.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

namespace {

constexpr const char* USER_LIST_PATH = "\\SDCARD\\config\\usrmbl.csv";
// A longer line is read as several lines, as a fixed line buffer reads it.
constexpr std::size_t MAX_LINE = 299;
constexpr int MAX_LIST_REGISTER = 65534;
// Far above any list of real registers (65535 lines of 299 characters are under 20 MB).
constexpr std::uint64_t MAX_FILE_BYTES = 20u * 1024 * 1024;

// What the last load attempt saw, kept apart from the list so that the stamp test runs outside
// the user-list lock.
struct LoadState {
    std::mutex mutex;
    std::optional<FileStamp> stamp;
    bool lastResult = false;
};

LoadState& TheLoadState()
{
    static LoadState state;
    return state;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

void SkipBlanks(std::string_view line, std::size_t& pos)
{
    while (pos < line.size() && IsBlank(line[pos]))
        ++pos;
}

bool Expect(std::string_view line, std::size_t& pos, char c)
{
    SkipBlanks(line, pos);
    if (pos >= line.size() || line[pos] != c)
        return false;
    ++pos;
    return true;
}

std::optional<int> ParseRegister(std::string_view line, std::size_t& pos)
{
    SkipBlanks(line, pos);
    int value = 0;
    std::size_t digits = 0;
    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') {
        value = std::min(value * 10 + (line[pos] - '0'), MAX_LIST_REGISTER + 1);
        ++pos;
        ++digits;
    }
    if (digits == 0 || value > MAX_LIST_REGISTER)
        return std::nullopt;
    return value;
}

std::string_view ParseName(std::string_view line, std::size_t& pos)
{
    SkipBlanks(line, pos);
    const std::size_t begin = pos;
    while (pos < line.size() && line[pos] != ';' && !IsBlank(line[pos]))
        ++pos;
    return line.substr(begin, pos - begin);
}

bool IsRegisterType(char c)
{
    return std::string_view("flidMSZC").find(c) != std::string_view::npos;
}

bool IsListedClass(char c)
{
    return std::string_view("APBEN").find(c) != std::string_view::npos;
}

// One entry line "register ; name ; type"; nullopt refuses the file.
std::optional<ModbusRegisterEntry> ParseEntry(std::string_view line)
{
    std::size_t pos = 0;
    const auto number = ParseRegister(line, pos);
    if (!number || !Expect(line, pos, ';'))
        return std::nullopt;
    const std::string_view name = ParseName(line, pos);
    if (name.empty() || !Expect(line, pos, ';'))
        return std::nullopt;
    SkipBlanks(line, pos);
    if (pos >= line.size() || !IsRegisterType(line[pos]))
        return std::nullopt;
    char type = line[pos];
    const VarDescriptor* var = FindVarByName(AnsiToUtf8(name));
    if (var == nullptr || !IsListedClass(var->classLetter))
        return std::nullopt;
    // A code text listed as plain text is still served masked.
    if (type == 'S' && var->typeLetter == 'C')
        type = 'C';
    const bool readOnly = var->classLetter == 'A' || var->classLetter == 'P';
    return ModbusRegisterEntry{static_cast<std::uint16_t>(*number), readOnly ? 'R' : 'W', type, var,
                               var->Value()};
}

// Splits the text into lines as the list reads them: a final line end makes no empty line, one
// carriage return before a line feed is dropped, and a line longer than MAX_LINE continues as the
// next line. Returns false when a line refuses the file.
template <typename Visit> bool ForEachLine(std::string_view text, Visit visit)
{
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        do {
            const std::string_view part = line.substr(0, MAX_LINE);
            line.remove_prefix(part.size());
            if (!visit(part))
                return false;
        } while (!line.empty());
    }
    return true;
}

bool NoOverlap(std::span<const ModbusRegisterEntry> rows)
{
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const int previousEnd = int{rows[i - 1].number} + ModbusRegisterCount(rows[i - 1].type);
        if (int{rows[i].number} < previousEnd)
            return false;
    }
    return true;
}

void StoreLoadResult(const std::optional<FileStamp>& stamp, bool result)
{
    LoadState& state = TheLoadState();
    std::scoped_lock lock(state.mutex);
    state.stamp = stamp;
    state.lastResult = result;
}

} // namespace

ModbusUserRegisterList& TheModbusUserRegisterList()
{
    static ModbusUserRegisterList list;
    return list;
}

std::recursive_mutex& ModbusUserListMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

int ModbusRegisterCount(char type)
{
    switch (type) {
    case 'd':
        return 4;
    case 'f':
    case 'l':
    case 'Z':
        return 2;
    case 'S':
    case 'C':
        return 20;
    default:
        return 1;
    }
}

bool ParseUserRegisterList(std::string_view text, std::vector<ModbusRegisterEntry>& rows)
{
    rows.clear();
    const bool parsed = ForEachLine(text, [&rows](std::string_view line) {
        if (!line.empty() && line.front() == ';')
            return true;
        auto entry = ParseEntry(line);
        if (!entry)
            return false;
        rows.push_back(*entry);
        return true;
    });
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.number < b.number; });
    if (parsed && NoOverlap(rows))
        return true;
    rows.clear();
    return false;
}

bool LoadUserRegisterList()
{
    const std::filesystem::path path = DevicePath::MapOrEmpty(USER_LIST_PATH);
    FileStamp stamp;
    const bool present = !path.empty() && GetFileStamp(path, stamp);
    {
        LoadState& state = TheLoadState();
        std::scoped_lock lock(state.mutex);
        if (present && state.stamp == stamp)
            return state.lastResult;
    }
    // The stamp was taken before the read, so a change during the read is seen next time.
    std::vector<std::uint8_t> bytes;
    std::vector<ModbusRegisterEntry> rows;
    const bool loaded =
        present && ReadWholeFile(path, bytes, nullptr, MAX_FILE_BYTES) &&
        ParseUserRegisterList(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), rows);
    {
        CModbusUserListLock lock;
        TheModbusUserRegisterList().entries = std::move(rows);
    }
    StoreLoadResult(present ? std::optional<FileStamp>(stamp) : std::nullopt, loaded);
    return loaded;
}

void ResetUserRegisterList()
{
    {
        CModbusUserListLock lock;
        TheModbusUserRegisterList().entries.clear();
    }
    StoreLoadResult(std::nullopt, false);
}
