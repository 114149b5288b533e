#pragma once

#include "core/links/ServiceLinks.h"

#include <cstdint>

class C_DSfGApi;
struct DsfgGroupChannels;

// The application's DSfG stack as the pages use it, held for the life of this object (make one
// per handler, never keep it): the archive reads and the clear requests. Without a running stack
// every operation gives its failure value (ordinals -1, counts 0, false).
class DsfgPageApi {
public:
    DsfgPageApi();

    std::int64_t FirstOrdinal(int stream, int group) const;
    std::int64_t LastOrdinal(int stream, int group) const;
    std::uint32_t Count(int stream, int group) const;
    std::uint32_t Capacity(int stream, int group) const;
    bool IsGroupListed(int stream, int group) const;
    // 136 bytes of the record of ordinal into buffer.
    bool ReadRecord(int stream, int group, std::int64_t ordinal, std::uint8_t* buffer) const;
    bool GroupChannels(int stream, int group, DsfgGroupChannels& out) const;
    // The UTC instant of DSfG seconds (a local time; 0 without a stack).
    std::int64_t TimeFromSeconds(std::uint32_t dsfgSeconds) const;
    int ErrorCodeGroup() const;
    int ErrorCodeChannel() const;
    bool ClearArchiveGroup(int stream, int group) const;
    bool ClearAllArchives() const;

private:
    HeldDsfgStack m_held;
    C_DSfGApi* m_api;
};
