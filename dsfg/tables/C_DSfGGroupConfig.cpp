#include "dsfg/tables/C_DSfGGroupConfig.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr std::int32_t EVENT_NUMBER_VALUE_ID = 170;

// The rows before the one of capacity -1 that ends the table.
std::span<const DsfgGroupRow> Trimmed(std::span<const DsfgGroupRow> rows)
{
    const auto end = std::find_if(rows.begin(), rows.end(),
                                  [](const DsfgGroupRow& r) { return r.capacity < 0; });
    return rows.first(static_cast<std::size_t>(end - rows.begin()));
}

std::string_view Text(const char* chars, std::size_t size)
{
    const char* end = std::find(chars, chars + size, '\0');
    return std::string_view(chars, static_cast<std::size_t>(end - chars));
}

std::string_view AddressOf(const DsfgGroupChannel& c)
{
    return Text(c.address, sizeof c.address);
}

std::string_view AddressOf(const DsfgGroupRow& r)
{
    return Text(r.address, sizeof r.address);
}

// The channels of a row, up to the one whose letter is 0.
std::span<const DsfgGroupChannel> Channels(const DsfgGroupRow& r)
{
    std::size_t n = 0;
    while (r.channels && r.channels[n].letter != 0)
        ++n;
    return {r.channels, n};
}

// An address of up to eight characters as one number: equal addresses give equal numbers.
std::uint64_t AddressKey(std::string_view address)
{
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < 8; ++i)
        key = key << 8 | (i < address.size() ? static_cast<unsigned char>(address[i]) : 0u);
    return key;
}

bool OneOf(char letter, std::string_view letters)
{
    return letter != 0 && letters.find(letter) != std::string_view::npos;
}

} // namespace

C_DSfGGroupConfig::C_DSfGGroupConfig()
    : C_DSfGGroupConfig(DSFG_GROUP_ROWS)
{
}

C_DSfGGroupConfig::C_DSfGGroupConfig(std::span<const DsfgGroupRow> rows)
    : m_rows(Trimmed(rows))
{
    auto index = std::make_shared<std::vector<std::pair<std::uint64_t, std::size_t>>>();
    index->reserve(m_rows.size());
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        index->emplace_back(AddressKey(AddressOf(m_rows[i])), i);
    // By address, and among equal addresses in table order, so the first of them comes first.
    std::sort(index->begin(), index->end());
    m_byAddress = std::move(index);
}

C_DSfGGroupConfig C_DSfGGroupConfig::WithCapacityLimit(int maxRecords)
{
    auto rows = std::make_shared<std::vector<DsfgGroupRow>>(std::begin(DSFG_GROUP_ROWS),
                                                            std::end(DSFG_GROUP_ROWS));
    for (DsfgGroupRow& r : *rows) {
        if (r.capacity > maxRecords)
            r.capacity = maxRecords;
    }
    C_DSfGGroupConfig config(*rows);
    config.m_own = std::move(rows);
    return config;
}

const DsfgGroupRow* C_DSfGGroupConfig::firstWithCapacity(int group) const
{
    for (const DsfgGroupRow& r : m_rows) {
        if (r.group == group && r.capacity >= 1)
            return &r;
    }
    return nullptr;
}

// The first channel of the group that match accepts: in the rows with a capacity first, then in
// all rows of the group.
template <typename Match>
const DsfgGroupChannel* C_DSfGGroupConfig::firstChannel(int group, Match match) const
{
    for (const bool withCapacityOnly : {true, false}) {
        for (const DsfgGroupRow& r : m_rows) {
            if (r.group != group || (withCapacityOnly && r.capacity <= 0))
                continue;
            // The channels up to the one whose letter is 0, in one pass.
            for (const DsfgGroupChannel* c = r.channels; c && c->letter != 0; ++c) {
                if (match(*c))
                    return c;
            }
        }
    }
    return nullptr;
}

int C_DSfGGroupConfig::capacity(int group) const
{
    const DsfgGroupRow* r = firstWithCapacity(group);
    return r ? r->capacity : 0;
}

std::uint32_t C_DSfGGroupConfig::triggerMask(int group) const
{
    const DsfgGroupRow* r = firstWithCapacity(group);
    return r ? r->triggerMask : 0;
}

bool C_DSfGGroupConfig::hasTrigger(int group, std::uint32_t mask) const
{
    return (triggerMask(group) & mask) != 0;
}

int C_DSfGGroupConfig::groupCount() const
{
    int highest = -1;
    for (const DsfgGroupRow& r : m_rows) {
        if (r.capacity > 0)
            highest = std::max(highest, r.group);
    }
    return highest + 1;
}

int C_DSfGGroupConfig::channelCount(int group) const
{
    int highest = -1;
    for (const DsfgGroupRow& r : m_rows) {
        if (r.group != group)
            continue;
        for (const DsfgGroupChannel& c : Channels(r))
            highest = std::max(highest, c.channel);
    }
    return highest + 1;
}

int C_DSfGGroupConfig::channelCountOf(int group, char letter) const
{
    int highest = -1;
    bool found = false;
    for (const DsfgGroupRow& r : m_rows) {
        const auto channels = Channels(r);
        if (r.group != group || channels.empty() || channels[0].letter != letter)
            continue;
        found = true;
        for (std::size_t i = 0; i < channels.size() && channels[i].letter == letter; ++i)
            highest = std::max(highest, channels[i].position);
    }
    if (found)
        return highest + 1;
    for (const DsfgGroupRow& r : m_rows) {
        const auto channels = Channels(r);
        if (r.group != group || channels.empty() || OneOf(channels[0].letter, "GQ"))
            continue;
        for (const DsfgGroupChannel& c : channels)
            highest = std::max(highest, c.position);
        break;
    }
    return highest + 1;
}

int C_DSfGGroupConfig::valueIdOf(int group, int channel, char letter) const
{
    const DsfgGroupChannel* c = firstChannel(group, [&](const DsfgGroupChannel& c) {
        return c.channel == channel && (letter == 0 || c.letter == letter);
    });
    return c ? c->valueId : -1;
}

char C_DSfGGroupConfig::letterOf(int group, int channel, std::string_view letters) const
{
    const DsfgGroupChannel* c = firstChannel(group, [&](const DsfgGroupChannel& c) {
        return c.channel == channel && OneOf(c.letter, letters);
    });
    return c ? c->letter : 0;
}

char C_DSfGGroupConfig::firstLetterOf(int group, std::string_view letters) const
{
    const DsfgGroupChannel* c =
        firstChannel(group, [&](const DsfgGroupChannel& c) { return OneOf(c.letter, letters); });
    return c ? c->letter : 0;
}

std::string_view C_DSfGGroupConfig::addressOf(int group, int channel) const
{
    return addressOfLetter(group, channel, 0);
}

std::string_view C_DSfGGroupConfig::addressOfLetter(int group, int channel, char letter) const
{
    for (const DsfgGroupRow& r : m_rows) {
        if (r.group != group)
            continue;
        for (const DsfgGroupChannel& c : Channels(r)) {
            if (c.channel == channel && (letter == 0 || c.letter == letter))
                return AddressOf(c);
        }
    }
    return {};
}

const DsfgGroupRow* C_DSfGGroupConfig::rowOf(std::string_view address) const
{
    // A row's address ends at its first NUL within eight characters, so a key that is empty,
    // longer or holds a NUL names none.
    if (address.empty() || address.size() > sizeof(DsfgGroupRow::address) ||
        address.find('\0') != std::string_view::npos)
        return nullptr;
    // Asked for every row of a range query: a search of the sorted addresses, not a walk.
    const std::uint64_t key = AddressKey(address);
    const auto it = std::lower_bound(m_byAddress->begin(), m_byAddress->end(),
                                     std::pair<std::uint64_t, std::size_t>(key, 0));
    return it != m_byAddress->end() && it->first == key ? &m_rows[it->second] : nullptr;
}

bool C_DSfGGroupConfig::isGroupAddress(std::string_view address) const
{
    return rowOf(address) != nullptr;
}

bool C_DSfGGroupConfig::isListOnly(std::string_view address) const
{
    const DsfgGroupRow* r = rowOf(address);
    return r && r->group == -1;
}

DsfgGroupPlace C_DSfGGroupConfig::locate(std::string_view rowAddress,
                                         std::string_view channelAddress) const
{
    for (const DsfgGroupRow& r : m_rows) {
        if (!rowAddress.empty() && AddressOf(r) != rowAddress)
            continue;
        for (const DsfgGroupChannel& c : Channels(r)) {
            if (AddressOf(c) == channelAddress)
                return {r.group, c.channel};
        }
    }
    return {};
}

DsfgGroupPlace C_DSfGGroupConfig::eventPlace() const
{
    for (const DsfgGroupRow& r : m_rows) {
        if (r.capacity < 1)
            continue;
        for (const DsfgGroupChannel& c : Channels(r)) {
            if (c.valueId == EVENT_NUMBER_VALUE_ID)
                return {r.group, c.channel};
        }
    }
    return {};
}

int C_DSfGGroupConfig::eventGroup() const
{
    return eventPlace().group;
}

int C_DSfGGroupConfig::eventChannel() const
{
    return eventPlace().channel;
}

char C_DSfGGroupConfig::entityRestriction(int group) const
{
    bool hasG = false;
    bool hasQ = false;
    for (const DsfgGroupRow& r : m_rows) {
        if (r.group == group) {
            hasG = hasG || r.entity == 'G';
            hasQ = hasQ || r.entity == 'Q';
        }
    }
    if (hasG != hasQ)
        return hasG ? 'G' : 'Q';
    return 0;
}

bool C_DSfGGroupConfig::isListed(int group)
{
    return !(group >= 1 && group <= 23 && group % 2 == 1);
}
