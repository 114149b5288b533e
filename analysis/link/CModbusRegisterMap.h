#pragma once

#include "analysis/link/CModbusRegister.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The analyser's registers by name, as the register-map file in "\SDCard\config\" lists them.
// Filled once before the controller's worker runs and only read afterwards, so Find takes no
// lock. Registers keep their addresses for the map's lifetime (poll groups point at them).
class CModbusRegisterMap {
public:
    // Reads "\SDCard\config\" + fileName: lines starting with '#' are comments; every other line
    // is a register line (ParseLine) of ';'-separated fields, of which every one before the last
    // separator is trimmed. Loading stops at the first line that is neither, an empty line
    // included, and logs one line on "Gc" naming the file, the line number and the cause; the
    // registers read before it stay. True when the end of the file was reached; false when the
    // file cannot be opened or read (logged too) or a line was rejected.
    [[nodiscard]] bool Load(const std::string& fileName);
    // Appends one register from the fields name, address, count, type, access (further fields
    // are ignored). False, nothing appended and `why` set when given, for fewer than five
    // fields, an empty name, an address or count that is not a decimal number, a count outside
    // 0..20 or not the type's, a type other than "Float", "Double", "UInt16", "Int16", "Int32",
    // "Text", an access other than "R" or "W", or registers outside 0..65535.
    [[nodiscard]] bool ParseLine(std::span<const std::string> fields, std::string* why = nullptr);
    // The first register of exactly this name (case-sensitive), or null.
    const CModbusRegister* Find(std::string_view name) const;

    const std::string& Path() const { return m_path; }
    const std::vector<std::unique_ptr<CModbusRegister>>& Registers() const { return m_registers; }

private:
    std::string m_path;
    std::vector<std::unique_ptr<CModbusRegister>> m_registers;
};
