#pragma once

#include "dsfg/tables/C_DSfGGroupConfig.h"

#include <cstdint>
#include <string>
#include <string_view>

// What a bus asks of the archive of one stream when it answers queries. The archive object of the
// stream implements it (through a thin adapter); tests give a fake. Manager thread.
class DsfgBusArchive {
public:
    virtual ~DsfgBusArchive() = default;
    // The ordinal range of a group: first is newest - count + 1; both 0 for a missing group.
    virtual std::int64_t firstOrdinal(int group) = 0;
    virtual std::int64_t lastOrdinal(int group) = 0;
    // Direction 0: the first record at or after time, else the last at or before it; -1 for none.
    virtual std::int64_t findOrdinalByTime(std::uint32_t time, int group, int direction) = 0;
    // Appends address, US and value of one archive element of ordinal (negative: the newest),
    // then separator (none when 0); in mode 1 also its time stamp, ordinal and status. 1 when
    // something was appended, else 0 and out unchanged.
    virtual int answerElement(int mode, std::string& out, std::string_view element,
                              std::int64_t ordinal, char separator,
                              std::string_view rowAddress) = 0;
    // The group and channel of an archive element, or -1 and -1.
    virtual DsfgGroupPlace findChannel(std::string_view rowAddress,
                                       std::string_view element) const = 0;
    // The CRC-12 start value of the stream's records; 0 for none.
    virtual std::uint16_t crcStart() const = 0;
};
