#include "dsfg/tables/DsfgAddressList.h"

#include <algorithm>

DsfgAddressList::DsfgAddressList(std::string_view rowAddress, const C_DSfGGroupConfig& config)
{
    const DsfgGroupRow* row = config.rowOf(rowAddress);
    for (const DsfgGroupChannel* c = row ? row->channels : nullptr; c && c->letter != 0; ++c) {
        if (c->listed)
            m_channels.push_back(c);
    }
}

std::string_view DsfgAddressList::address(std::size_t i) const
{
    const char* chars = m_channels[i]->address;
    const char* end = std::find(chars, chars + sizeof m_channels[i]->address, '\0');
    return std::string_view(chars, static_cast<std::size_t>(end - chars));
}
