#pragma once

#include "dsfg/bus/DsfgBusArchive.h"
#include "dsfg/bus/DsfgTelegram.h"

#include <cstdint>
#include <string>
#include <string_view>

// An archive of ordinals 5..9 in every group, a record every 100 s from 500 s on; each element
// answers "v<ordinal>" (in mode 1 followed by US and "t"), every address is channel 1 of group 3,
// and the CRC start value is 1234.
class FakeBusArchive : public DsfgBusArchive {
public:
    std::int64_t firstOrdinal(int) override { return 5; }
    std::int64_t lastOrdinal(int) override { return 9; }
    std::int64_t findOrdinalByTime(std::uint32_t time, int, int direction) override
    {
        std::int64_t ordinal = direction == 0 ? (time + 99) / 100 : time / 100;
        return ordinal < 5 || ordinal > 9 ? -1 : ordinal;
    }
    int answerElement(int mode, std::string& out, std::string_view element, std::int64_t ordinal,
                      char separator, std::string_view) override
    {
        out += std::string(element) + DSFG_US + "v" + std::to_string(ordinal);
        if (mode == 1)
            out += std::string(1, DSFG_US) + "t";
        if (separator)
            out += separator;
        return 1;
    }
    DsfgGroupPlace findChannel(std::string_view, std::string_view) const override { return {3, 1}; }
    std::uint16_t crcStart() const override { return 1234; }
};
