#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class CModbusMaster;

// Value types of the analyser's registers, in the order of the register-map file's type list.
enum class RegisterType { Float, Double, UInt16, Int16, Int32, Text };

// Stored from the map file, never examined.
enum class RegisterAccess { Read, Write };

// Characters of a text register: one per register, in its low byte.
constexpr std::size_t REGISTER_TEXT_CHARS = 20;
using RegisterText = std::array<char16_t, REGISTER_TEXT_CHARS>;

// The longest a write waits for the Modbus master to complete it. The master ends every exchange
// within its own receive limits; this bound only keeps a writer from waiting on a master that no
// longer runs its queue.
inline constexpr int REGISTER_WRITE_WAIT_MS = 10000;

// Modbus functions that carry a write of a register.
constexpr int MODBUS_WRITE_SINGLE_COIL = 5;
constexpr int MODBUS_WRITE_MULTIPLE_REGISTERS = 16;

// Queues a write of words from address on master (function 5 for exactly one word, low byte
// first; else function 16) and waits at most waitMs for the master to complete it. True when it
// completed successfully within the wait. Any thread but the master's own.
[[nodiscard]] bool WriteRegistersAndWait(CModbusMaster& master, int address,
                                         std::span<const std::uint16_t> words,
                                         int waitMs = REGISTER_WRITE_WAIT_MS);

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

    // Writes value through master, encoded as EncodeInteger / EncodeReal do; false, nothing
    // sent, for a type that takes no such value. Block the caller (never the master's thread)
    // until the master has completed the write, at most waitMs.
    [[nodiscard]] bool WriteInteger(CModbusMaster& master, std::int32_t value,
                                    int waitMs = REGISTER_WRITE_WAIT_MS) const;
    [[nodiscard]] bool WriteReal(CModbusMaster& master, double value,
                                 int waitMs = REGISTER_WRITE_WAIT_MS) const;
    // The one write path: Count() words from Address() as WriteFunction() says (a one-register
    // write carries its word low byte first, so 1 goes out as 01 00). True when the master
    // completed it successfully within waitMs; false for another number of words than Count(),
    // a failed exchange, a master that does not run, or the wait running out (the master then
    // completes the request later on its own).
    [[nodiscard]] bool Request(CModbusMaster& master, std::span<const std::uint16_t> words,
                               int waitMs = REGISTER_WRITE_WAIT_MS) const;

private:
    bool HasWords(std::span<const std::uint16_t> words) const;

    std::string m_name;
    int m_address;
    int m_count;
    RegisterType m_type;
    RegisterAccess m_access;
};
