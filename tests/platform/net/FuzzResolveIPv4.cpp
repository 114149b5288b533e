// A peer's address comes as a setting text (the Modbus master's slave address). Input: the text,
// up to a NUL as the settings hold their texts. Before any lookup, a text is an address exactly
// when it is four decimal numbers 0..255 without leading zeros joined by dots, and the address is
// their value in the byte order sent. The resolution itself gives that address, and refuses what
// is refused before any lookup. Texts left for the resolver are not resolved here: the lookup could
// leave the host.
#include "platform/net/TcpSocket.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// The bytes of text when it is four numbers 0..255 in plain decimal joined by single dots.
std::optional<std::array<std::uint8_t, 4>> PlainDotted(const std::string& text)
{
    std::array<std::uint8_t, 4> bytes{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0 && (at >= text.size() || text[at++] != '.'))
            return std::nullopt;
        const std::size_t start = at;
        unsigned value = 0;
        while (at < text.size() && at - start < 4 && text[at] >= '0' && text[at] <= '9')
            value = value * 10 + static_cast<unsigned>(text[at++] - '0');
        const std::size_t digits = at - start;
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[start] == '0'))
            return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(value);
    }
    if (at != text.size())
        return std::nullopt;
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string text = input.substr(0, input.find('\0'));

    std::uint32_t address = 0xDEADBEEF;
    const TcpSocket::Literal kind = TcpSocket::ReadIPv4Literal(text, address);
    const auto plain = PlainDotted(text);
    Check((kind == TcpSocket::Literal::Address) == plain.has_value());
    if (plain)
        Check(std::memcmp(&address, plain->data(), 4) == 0);
    if (kind == TcpSocket::Literal::Name)
        return 0;

    std::uint32_t resolved = 0xDEADBEEF;
    Check(TcpSocket::ResolveIPv4(text, resolved) == plain.has_value());
    if (plain)
        Check(resolved == address);
    return 0;
}
