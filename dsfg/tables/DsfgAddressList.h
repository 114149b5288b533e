#pragma once

#include "dsfg/tables/C_DSfGGroupConfig.h"

#include <cstddef>
#include <string_view>
#include <vector>

// The address list of a row of the archive group table: the address and value id of each of its
// listed channels, in the row's order. Empty when the address names no row or the row lists no
// channel.
class DsfgAddressList {
public:
    explicit DsfgAddressList(std::string_view rowAddress,
                             const C_DSfGGroupConfig& config = C_DSfGGroupConfig());

    [[nodiscard]] std::size_t count() const { return m_channels.size(); }
    // i < count().
    [[nodiscard]] std::string_view address(std::size_t i) const;
    [[nodiscard]] int valueId(std::size_t i) const { return m_channels[i]->valueId; }
    [[nodiscard]] bool isLast(std::size_t i) const { return i + 1 == m_channels.size(); }

private:
    std::vector<const DsfgGroupChannel*> m_channels;
};
