#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Value types of the analyser's registers, in the order of the register-map file's type list.
enum class RegisterType { Float, Double, UInt16, Int16, Int32, Text };

// Stored from the map file, never examined.
enum class RegisterAccess { Read, Write };

// Characters of a text register: one per register, in its low byte.
constexpr std::size_t REGISTER_TEXT_CHARS = 20;
using RegisterText = std::array<char16_t, REGISTER_TEXT_CHARS>;

// Modbus functions that carry a write of a register.
constexpr int MODBUS_WRITE_SINGLE_COIL = 5;
constexpr int MODBUS_WRITE_MULTIPLE_REGISTERS = 16;

// The number of 16-bit registers a type occupies (Float 2, Double 4, UInt16 1, Int16 1, Int32 2,
// Text 20).
int RegisterCount(RegisterType type);

// One named register of the analyser: where it lies, its size and how its value is coded. The
// words are the 16-bit register values in register order as the Modbus master delivers them (host
// order): a Float and a Double hold their lowest 16 bits in the first register, an Int32 its high
// 16 bits; a Float and an Int32 of the same two words therefore combine them the opposite way
// round. Immutable once made, so any thread may read it.
class CModbusRegister {
public:
    CModbusRegister(std::string name, int address, RegisterType type, RegisterAccess access);

    const std::string& Name() const { return m_name; }
    int Address() const { return m_address; }
    int Count() const { return m_count; }
    RegisterType Type() const { return m_type; }
    RegisterAccess Access() const { return m_access; }

    // Decoding from the register's words (Count() of them, the first at Address()). Each read
    // takes only the types its kind accepts (integer: UInt16, Int16, Int32; double and float:
    // Float, Double; text: Text) and is false at once for another; false too, with the
    // destination unchanged, when fewer words than Count() are given (a block not read).
    // UInt16 is zero-extended, Int16 sign-extended; a Double is narrowed for a float read.
    [[nodiscard]] bool ReadInteger(std::span<const std::uint16_t> words, std::int32_t& out) const;
    [[nodiscard]] bool ReadDouble(std::span<const std::uint16_t> words, double& out) const;
    [[nodiscard]] bool ReadFloat(std::span<const std::uint16_t> words, float& out) const;
    // The low byte of each register up to the first zero (the high bytes are ignored); the rest
    // of the destination is zero.
    [[nodiscard]] bool ReadText(std::span<const std::uint16_t> words, RegisterText& out) const;

    // Encoding of a write. An integer goes to UInt16 and Int16 as its low 16 bits, to Int32 as
    // high word then low word; a real goes to Float narrowed and to Double as it is, in the word
    // order above. False, words left empty, for any other type: nothing is to be sent.
    [[nodiscard]] bool EncodeInteger(std::int32_t value, std::vector<std::uint16_t>& words) const;
    [[nodiscard]] bool EncodeReal(double value, std::vector<std::uint16_t>& words) const;
    // The function a write of this register goes out as: a one-register register as a
    // write-single-coil request carrying its data word as given (the analyser takes its
    // commands so), any other as write-multiple-registers.
    int WriteFunction() const;

private:
    bool HasWords(std::span<const std::uint16_t> words) const;

    std::string m_name;
    int m_address;
    int m_count;
    RegisterType m_type;
    RegisterAccess m_access;
};
