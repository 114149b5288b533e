// The analyser's register contents come over the network: whatever words a register holds, each
// read gives the value its type codes, or refuses and leaves its destination alone. Input: the
// register's type (one byte, modulo the six types), the number of words delivered (one byte,
// modulo 21), then the words (two bytes each, most significant first; missing ones are 0).
// A Float holds its lowest 16 bits in the first word, a Double likewise, an Int32 its high word
// first; a text is the low bytes up to the first zero; and what a write encodes reads back.
#include "analysis/link/CModbusRegister.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// Equal to the bit, or both not a number (a conversion may quiet a signalling one, or not when
// the compiler folds it).
template <typename Real> bool SameValue(Real a, Real b)
{
    using Bits = std::conditional_t<sizeof(Real) == 8, std::uint64_t, std::uint32_t>;
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<Bits>(a) == std::bit_cast<Bits>(b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const auto type = static_cast<RegisterType>(data[0] % 6);
    const std::size_t given = data[1] % 21;
    std::vector<std::uint16_t> words(given, 0);
    for (std::size_t k = 0; k < given && 3 + 2 * k < size; ++k)
        words[k] = static_cast<std::uint16_t>(data[2 + 2 * k] << 8 | data[3 + 2 * k]);
    const CModbusRegister reg("R", 1000, type, RegisterAccess::Read);
    const std::size_t count = static_cast<std::size_t>(reg.Count());
    const bool whole = given >= count;
    const bool integer =
        type == RegisterType::UInt16 || type == RegisterType::Int16 || type == RegisterType::Int32;
    const bool real = type == RegisterType::Float || type == RegisterType::Double;
    const bool text = type == RegisterType::Text;
    auto word = [&](std::size_t k) -> std::uint64_t { return words[k]; };

    constexpr std::int32_t UNTOUCHED_INT = 0x5A5A5A5A;
    std::int32_t i = UNTOUCHED_INT;
    Check(reg.ReadInteger(words, i) == (integer && whole));
    if (integer && whole) {
        if (type == RegisterType::UInt16)
            Check(i == words[0]);
        else if (type == RegisterType::Int16)
            Check(i == (words[0] < 0x8000 ? words[0] : words[0] - 0x10000));
        else
            Check(static_cast<std::uint32_t>(i) == (word(0) << 16 | word(1)));
    } else {
        Check(i == UNTOUCHED_INT);
    }

    constexpr double UNTOUCHED_DOUBLE = 1234.5;
    double d = UNTOUCHED_DOUBLE;
    float f = 1234.5f;
    Check(reg.ReadDouble(words, d) == (real && whole));
    Check(reg.ReadFloat(words, f) == (real && whole));
    if (real && whole) {
        if (type == RegisterType::Float) {
            const float expected =
                std::bit_cast<float>(static_cast<std::uint32_t>(word(1) << 16 | word(0)));
            Check(SameValue(d, static_cast<double>(expected)) && SameValue(f, expected));
        } else {
            const double expected =
                std::bit_cast<double>(word(3) << 48 | word(2) << 32 | word(1) << 16 | word(0));
            Check(SameValue(d, expected) && SameValue(f, static_cast<float>(expected)));
        }
    } else {
        Check(d == UNTOUCHED_DOUBLE && f == 1234.5f);
    }

    RegisterText t;
    t.fill(u'?');
    Check(reg.ReadText(words, t) == (text && whole));
    if (text && whole) {
        std::size_t k = 0;
        for (; k < REGISTER_TEXT_CHARS && (words[k] & 0xFF) != 0; ++k)
            Check(t[k] == (words[k] & 0xFF));
        for (; k < REGISTER_TEXT_CHARS; ++k)
            Check(t[k] == 0);
    } else {
        for (char16_t c : t)
            Check(c == u'?');
    }

    // What a write encodes, a read of the same register gives back.
    std::vector<std::uint16_t> encoded;
    std::int32_t value = 0;
    if (given > 0)
        std::memcpy(&value, words.data(), std::min<std::size_t>(sizeof value, 2 * given));
    Check(reg.EncodeInteger(value, encoded) == integer);
    if (integer) {
        Check(encoded.size() == count && reg.ReadInteger(encoded, i));
        if (type == RegisterType::Int32)
            Check(i == value);
        else
            Check(static_cast<std::uint16_t>(i) == static_cast<std::uint16_t>(value));
    }
    Check(reg.EncodeReal(d, encoded) == real);
    if (real && whole) {
        double back = 0.0;
        Check(encoded.size() == count && reg.ReadDouble(encoded, back));
        Check(SameValue(
            back, type == RegisterType::Float ? static_cast<double>(static_cast<float>(d)) : d));
    }
    return 0;
}
