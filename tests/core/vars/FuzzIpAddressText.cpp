// Address texts arrive from every interface that writes a setting (keypad, Modbus, DSfG, web,
// gc-vars). What the address settings accept is stored in one form that every user of the
// setting reads as the same address: four decimal numbers 0..255 without blanks, signs or
// leading zeros, which parse back to the bytes the text was accepted as; and those bytes are the
// decimal values of the text's four digit runs, whatever zeros lead them.
#include "core/vars/IpAddressValidator.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The decimal values of the runs of digits in text; a value beyond 255 counts as 256.
std::vector<unsigned> DigitRuns(std::string_view text)
{
    std::vector<unsigned> runs;
    bool inRun = false;
    for (char c : text) {
        if (c < '0' || c > '9') {
            inRun = false;
            continue;
        }
        if (!inRun)
            runs.push_back(0);
        inRun = true;
        unsigned& v = runs.back();
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > 255)
            v = 256;
    }
    return runs;
}

// Whether text is four numbers 0..255 in plain decimal with single dots between them.
bool IsPlainDottedDecimal(std::string_view text)
{
    int parts = 0;
    std::size_t pos = 0;
    while (true) {
        const std::size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
            ++pos;
        const std::size_t digits = pos - start;
        if (digits == 0 || digits > 3 || (digits > 1 && text[start] == '0'))
            return false;
        if (std::stoi(std::string(text.substr(start, digits))) > 255)
            return false;
        ++parts;
        if (pos == text.size())
            return parts == 4;
        if (text[pos] != '.' || parts == 4)
            return false;
        ++pos;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto bytes = ParseIPv4Text(text);
    if (IsValidIPv4Text(text) != bytes.has_value())
        __builtin_trap();
    const std::string stored = CanonicalIPv4Text(text);
    if (!bytes) {
        if (stored != text)
            __builtin_trap();
        return 0;
    }
    const std::vector<unsigned> runs = DigitRuns(text);
    if (runs.size() != 4)
        __builtin_trap();
    for (std::size_t i = 0; i < 4; ++i)
        if (runs[i] != (*bytes)[i])
            __builtin_trap();
    if (!IsPlainDottedDecimal(stored) || ParseIPv4Text(stored) != bytes ||
        CanonicalIPv4Text(stored) != stored)
        __builtin_trap();
    return 0;
}
