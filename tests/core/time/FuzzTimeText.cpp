// Date texts arrive from outside (web export ranges, operator input), zone records from the
// registry file: parsing must never crash, a parsed time formats back to a text that parses to
// the same time, and a decoded zone record encodes to the same bytes and evaluates anywhere.
#include "core/time/TimeConversion.h"
#include "core/time/TimeZone.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    for (auto parse : {ParseDateTime, ParseTimeDate}) {
        std::int64_t t = parse(text);
        if (t == -1)
            continue;
        std::string dateFirst = FormatDateTime(t, FORMAT_DATE_ONLY, false) + " " +
                                FormatDateTime(t, FORMAT_TIME_ONLY, false);
        if (t < 0 || ParseDateTime(dateFirst) != t || ParseTimeDate(FormatTime(t)) != t)
            __builtin_trap();
    }
    if (size >= TZI_SIZE) {
        std::span<const std::uint8_t> bytes(data, TZI_SIZE);
        if (auto zone = DecodeTzi(bytes)) {
            if (EncodeTzi(*zone) != std::vector<std::uint8_t>(bytes.begin(), bytes.end()))
                __builtin_trap();
            std::int64_t t = 0;
            for (std::size_t i = TZI_SIZE; i < size && i < TZI_SIZE + 8; ++i)
                t = (t << 8) | data[i];
            t %= std::int64_t{1} << 40; // within ±35000 years
            bool daylight = false;
            std::int32_t offset = ZoneOffsetAt(*zone, t, &daylight);
            if (offset < -2 * 86400 || offset > 2 * 86400)
                __builtin_trap();
            (void)ZoneLocalToUtc(*zone, t);
        }
    }
    return 0;
}
