// The time server's address is a setting text, which a variable file can hold in any spelling.
// Input: the text. The cleaning before the query keeps the dots and the first octet as they are
// and takes from each later octet only zeros at its front, at most two and never its last digit;
// an octet it leaves with a zero in front of more digits had more than two. A text that
// reads as an address is dialled as that address after the cleaning, in the byte order sent.
#include "core/vars/IpAddressValidator.h"
#include "net/sntp/SntpQuery.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

std::vector<std::string> Octets(const std::string& text)
{
    std::vector<std::string> octets(1);
    for (char c : text) {
        if (c == '.')
            octets.emplace_back();
        else
            octets.back() += c;
    }
    return octets;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string cleaned = text;
    CleanSntpServerAddress(cleaned);

    const std::vector<std::string> before = Octets(text);
    const std::vector<std::string> after = Octets(cleaned);
    Check(after.size() == before.size() && after[0] == before[0]);
    for (std::size_t i = 1; i < before.size(); ++i) {
        const std::string& was = before[i];
        const std::string& is = after[i];
        Check(is.size() <= was.size() && was.size() - is.size() <= 2);
        Check(was.compare(was.size() - is.size(), is.size(), is) == 0);
        Check(was.find_first_not_of('0') >= was.size() - is.size());
        Check(is.empty() == was.empty());
        if (is.size() > 1 && is[0] == '0' && is[1] >= '0' && is[1] <= '9')
            Check(was.size() - is.size() == 2);
    }

    const auto bytes = ParseIPv4Text(text);
    if (bytes) {
        const auto address = SntpServerAddress(cleaned);
        Check(address.has_value());
        Check(std::memcmp(&*address, bytes->data(), 4) == 0);
    }
    return 0;
}
