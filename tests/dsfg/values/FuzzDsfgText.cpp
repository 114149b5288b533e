// DSfG texts and the numbers in them arrive from bus partners and the central station: a text
// that converts must convert back to the same bytes, a number that parses must read again from
// its own text, and the number forms of any float must read back as that float.
#include "dsfg/values/DsfgAdapters.h"
#include "dsfg/values/DsfgNumberText.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

double ReadBack(const std::string& text)
{
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        __builtin_trap();
    return value;
}

void CheckNumberForms(float x)
{
    if (!std::isfinite(x))
        return;
    const double exponent = ReadBack(FormatDsfgExponent(x));
    const double decimal = ReadBack(FormatDsfgDecimal(x));
    const double magnitude = std::fabs(static_cast<double>(x));
    // Seven digits in the exponent form; six in "%G", and six decimals in "%f".
    if (std::fabs(exponent - x) > magnitude * 1e-6 ||
        std::fabs(decimal - x) > magnitude * 1e-5 + 1e-6)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string utf8;
    if (FromDsfgText(text.c_str(), utf8, text.size() + 1)) {
        std::string dsfg(text.size() + 1, '\0');
        if (!ToDsfgText(utf8, dsfg.data(), dsfg.size()) || std::strcmp(dsfg.c_str(), text.c_str()))
            __builtin_trap();
    }
    std::int32_t l = 0;
    if (ParseDsfgLong(text, l)) {
        std::int32_t again = 0;
        if (!ParseDsfgLong(std::to_string(l), again) || again != l)
            __builtin_trap();
    }
    std::uint32_t u = 0;
    if (ParseDsfgULong(text, u)) {
        std::uint32_t again = 0;
        if (!ParseDsfgULong(std::to_string(u), again) || again != u)
            __builtin_trap();
    }
    float f = 0;
    if (ParseDsfgFloat(text, f))
        CheckNumberForms(f);
    if (size >= 4) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, data, 4);
        CheckNumberForms(std::bit_cast<float>(bits));
    }
    return 0;
}
