/*
 * Turns the register-map file into a list of registers that poll groups look up by name. Load
 * takes one line at a time, skips comments, splits the rest at ';' and hands the fields to
 * ParseLine, which appends a register only after its checks have passed. The first failure comes
 * back as text through Reject, and Load logs it and stops. Registers are held by unique_ptr, so
 * pointers from Find stay valid while the list grows.
 */
#include "analysis/link/CModbusRegisterMap.h"

#include "core/SystemHelpers.h"
#include "core/log/DiagnosticLog.h"
#include "core/text/CAnsiFile.h"
#include "platform/files/DevicePath.h"

#include <cctype>
#include <charconv>
#include <optional>

namespace {

constexpr const char* CONFIG_FOLDER = "\\SDCard\\config\\";
constexpr int MAX_COUNT = 20;
// One past the highest register address, 65535.
constexpr long REGISTER_SPACE = 65536;
// In the order of RegisterType.
constexpr const char* const TYPE_WORDS[] = {"Float", "Double", "UInt16", "Int16",
                                            "Int32", "Text",   nullptr};

// A decimal integer read as "%d" reads it: leading white space and a sign are taken, the digits
// end it, anything after them is ignored. Empty when no digit follows or the value does not fit.
std::optional<int> ScanDecimal(std::string_view text)
{
    // from_chars skips neither white space nor a plus sign, so both are stepped over here, while a
    // minus is left to it: " +12x" gives 12 and "-3" gives -3.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0)
        ++i;
    if (i < text.size() && text[i] == '+')
        ++i;
    int value = 0;
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value);
    if (ec != std::errc())
        return std::nullopt;
    return value;
}

bool Reject(std::string* why, std::string text)
{
    if (why != nullptr)
        *why = std::move(text);
    return false;
}

} // namespace

bool CModbusRegisterMap::ParseLine(std::span<const std::string> fields, std::string* why)
{
    if (fields.size() < 5)
        return Reject(why, "fewer than five fields");
    const std::string& name = fields[0];
    if (name.empty())
        return Reject(why, "empty name");
    auto address = ScanDecimal(fields[1]);
    if (!address)
        return Reject(why, "address \"" + fields[1] + "\" is not a number");
    auto count = ScanDecimal(fields[2]);
    if (!count || *count < 0 || *count > MAX_COUNT)
        return Reject(why, "count \"" + fields[2] + "\" is not a number of 0..20");
    int typeIndex = IndexOfString(fields[3], TYPE_WORDS);
    if (typeIndex < 0)
        return Reject(why, "unknown type \"" + fields[3] + "\"");
    // The position in TYPE_WORDS becomes the enumeration value, so both lists must change
    // together.
    auto type = static_cast<RegisterType>(typeIndex);
    // A count of 0 passes the range check above but fails here, since each type takes at least one
    // register.
    if (*count != RegisterCount(type))
        return Reject(why, "count " + fields[2] + " does not match type " + fields[3]);
    if (fields[4] != "R" && fields[4] != "W")
        return Reject(why, "access \"" + fields[4] + "\" is neither R nor W");
    // The sum is the address just past the register: an Int32 at 65534 ends at 65536 and fits, one
    // at 65535 does not.
    if (*address < 0 || static_cast<long>(*address) + *count > REGISTER_SPACE)
        return Reject(why, "registers " + fields[1] + " + " + fields[2] + " outside 0..65535");
    auto access = fields[4] == "W" ? RegisterAccess::Write : RegisterAccess::Read;
    // A repeated name is appended too, but Find keeps returning the earlier register.
    m_registers.push_back(std::make_unique<CModbusRegister>(name, *address, type, access));
    return true;
}

bool CModbusRegisterMap::Load(const std::string& fileName)
{
    static const int channel = LogChannel("Gc");
    m_path = CONFIG_FOLDER + fileName;
    CAnsiFile file;
    if (!file.Open(DevicePath::MapOrEmpty(m_path), CAnsiFile::Mode::Read)) {
        LogPrintf(channel, "load register map \"%s\": %s", m_path.c_str(),
                  file.LastError().c_str());
        return false;
    }
    std::string line;
    std::vector<std::string> fields;
    for (int lineNumber = 1;; ++lineNumber) {
        // A false return stands for the end of the file, a read error or an empty line. AtEnd
        // picks out the first, and an empty error text marks the last.
        if (!file.ReadString(line)) {
            if (file.AtEnd())
                return true;
            const std::string& error = file.LastError();
            LogPrintf(channel, "load register map \"%s\": line %d rejected: %s", m_path.c_str(),
                      lineNumber, error.empty() ? "empty line" : error.c_str());
            return false;
        }
        if (line[0] == '#')
            continue;
        SplitString(line, ';', fields);
        std::string why;
        if (!ParseLine(fields, &why)) {
            LogPrintf(channel, "load register map \"%s\": line %d rejected: %s", m_path.c_str(),
                      lineNumber, why.c_str());
            return false;
        }
    }
}

const CModbusRegister* CModbusRegisterMap::Find(std::string_view name) const
{
    // A linear search is enough for polling, because groups look names up in Add and keep the
    // pointer.
    for (const auto& reg : m_registers) {
        if (reg->Name() == name)
            return reg.get();
    }
    return nullptr;
}
