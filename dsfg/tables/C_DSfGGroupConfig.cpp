#include "dsfg/tables/C_DSfGGroupConfig.h"

#include <algorithm>
#include <bitset>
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

// The rows and channels of one group, in the orders the searches take, so that a question about
// a group looks at nothing else.
struct C_DSfGGroupConfig::GroupIndex {
    // The channels of one number.
    struct Channel {
        int channel = 0;
        std::vector<const DsfgGroupChannel*> searchOrder; // as in GroupIndex
        std::vector<const DsfgGroupChannel*> tableOrder;  // in table order
    };

    int group = 0;
    const DsfgGroupRow* firstWithCapacity = nullptr;
    std::vector<const DsfgGroupRow*> rows; // in table order
    // The channels of the rows with a capacity, then those of the other rows, each in table
    // order: a search of the rows with a capacity first and then of all rows meets the channels
    // it can accept in this order, since the second pass only finds again what the first refused.
    std::vector<const DsfgGroupChannel*> searchOrder;
    std::vector<Channel> channels; // by channel number
    int channelCount = 0;
    char restriction = 0;

    const Channel* channel(int number) const
    {
        const auto it = std::lower_bound(channels.begin(), channels.end(), number,
                                         [](const Channel& c, int n) { return c.channel < n; });
        return it != channels.end() && it->channel == number ? &*it : nullptr;
    }
};

struct C_DSfGGroupConfig::Index {
    explicit Index(std::span<const DsfgGroupRow> rows);

    // (address as a number, index of the row) of every row, sorted.
    std::vector<std::pair<std::uint64_t, std::size_t>> byAddress;
    // The first and second characters of the rows' addresses: a range query asks for every row
    // of a table, and most of them cannot be a row's address.
    std::bitset<256> firstCharacters;
    std::bitset<256> secondCharacters;
    std::vector<GroupIndex> groups; // by group number
    int groupCount = 0;
    DsfgGroupPlace eventPlace;

private:
    void IndexGroups(std::span<const DsfgGroupRow> rows);
};

C_DSfGGroupConfig::Index::Index(std::span<const DsfgGroupRow> rows)
{
    byAddress.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string_view address = AddressOf(rows[i]);
        byAddress.emplace_back(AddressKey(address), i);
        if (!address.empty())
            firstCharacters.set(static_cast<unsigned char>(address[0]));
        if (address.size() > 1)
            secondCharacters.set(static_cast<unsigned char>(address[1]));
    }
    // By address, and among equal addresses in table order, so the first of them comes first.
    std::sort(byAddress.begin(), byAddress.end());
    int highest = -1;
    for (const DsfgGroupRow& r : rows) {
        if (r.capacity > 0)
            highest = std::max(highest, r.group);
    }
    groupCount = highest + 1;
    for (const DsfgGroupRow& r : rows) {
        if (r.capacity < 1)
            continue;
        const auto channels = Channels(r);
        const auto c = std::find_if(channels.begin(), channels.end(), [](const auto& c) {
            return c.valueId == EVENT_NUMBER_VALUE_ID;
        });
        if (c != channels.end()) {
            eventPlace = {r.group, c->channel};
            break;
        }
    }
    IndexGroups(rows);
}

void C_DSfGGroupConfig::Index::IndexGroups(std::span<const DsfgGroupRow> rows)
{
    std::vector<int> numbers;
    for (const DsfgGroupRow& r : rows)
        numbers.push_back(r.group);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    groups.resize(numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i)
        groups[i].group = numbers[i];
    for (const DsfgGroupRow& r : rows) {
        GroupIndex& g = groups[static_cast<std::size_t>(
            std::lower_bound(numbers.begin(), numbers.end(), r.group) - numbers.begin())];
        g.rows.push_back(&r);
        if (!g.firstWithCapacity && r.capacity >= 1)
            g.firstWithCapacity = &r;
    }
    for (GroupIndex& g : groups) {
        std::vector<const DsfgGroupChannel*> tableOrder;
        for (const DsfgGroupRow* r : g.rows) {
            for (const DsfgGroupChannel& c : Channels(*r))
                tableOrder.push_back(&c);
        }
        for (const bool withCapacity : {true, false}) {
            for (const DsfgGroupRow* r : g.rows) {
                if ((r->capacity > 0) != withCapacity)
                    continue;
                for (const DsfgGroupChannel& c : Channels(*r))
                    g.searchOrder.push_back(&c);
            }
        }
        int highestChannel = -1;
        for (const DsfgGroupChannel* c : tableOrder) {
            highestChannel = std::max(highestChannel, c->channel);
            g.channels.push_back({c->channel, {}, {}});
        }
        g.channelCount = highestChannel + 1;
        std::sort(g.channels.begin(), g.channels.end(),
                  [](const auto& a, const auto& b) { return a.channel < b.channel; });
        g.channels.erase(
            std::unique(g.channels.begin(), g.channels.end(),
                        [](const auto& a, const auto& b) { return a.channel == b.channel; }),
            g.channels.end());
        for (const DsfgGroupChannel* c : g.searchOrder)
            g.channels[static_cast<std::size_t>(g.channel(c->channel) - g.channels.data())]
                .searchOrder.push_back(c);
        for (const DsfgGroupChannel* c : tableOrder)
            g.channels[static_cast<std::size_t>(g.channel(c->channel) - g.channels.data())]
                .tableOrder.push_back(c);
        const bool hasG = std::any_of(g.rows.begin(), g.rows.end(),
                                      [](const DsfgGroupRow* r) { return r->entity == 'G'; });
        const bool hasQ = std::any_of(g.rows.begin(), g.rows.end(),
                                      [](const DsfgGroupRow* r) { return r->entity == 'Q'; });
        if (hasG != hasQ)
            g.restriction = hasG ? 'G' : 'Q';
    }
}

C_DSfGGroupConfig::C_DSfGGroupConfig()
    : C_DSfGGroupConfig(Trimmed(DSFG_GROUP_ROWS), [] {
        // Every bus and archive asks the device's table: its index is built once.
        static const auto index = std::make_shared<const Index>(Trimmed(DSFG_GROUP_ROWS));
        return index;
    }())
{
}

C_DSfGGroupConfig::C_DSfGGroupConfig(std::span<const DsfgGroupRow> rows)
    : m_rows(Trimmed(rows))
    , m_index(std::make_shared<const Index>(m_rows))
{
}

C_DSfGGroupConfig::C_DSfGGroupConfig(std::span<const DsfgGroupRow> rows,
                                     std::shared_ptr<const Index> index)
    : m_rows(rows)
    , m_index(std::move(index))
{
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

const C_DSfGGroupConfig::GroupIndex* C_DSfGGroupConfig::groupIndex(int group) const
{
    const auto& groups = m_index->groups;
    const auto it = std::lower_bound(groups.begin(), groups.end(), group,
                                     [](const GroupIndex& g, int n) { return g.group < n; });
    return it != groups.end() && it->group == group ? &*it : nullptr;
}

int C_DSfGGroupConfig::capacity(int group) const
{
    const GroupIndex* g = groupIndex(group);
    return g && g->firstWithCapacity ? g->firstWithCapacity->capacity : 0;
}

std::uint32_t C_DSfGGroupConfig::triggerMask(int group) const
{
    const GroupIndex* g = groupIndex(group);
    return g && g->firstWithCapacity ? g->firstWithCapacity->triggerMask : 0;
}

bool C_DSfGGroupConfig::hasTrigger(int group, std::uint32_t mask) const
{
    return (triggerMask(group) & mask) != 0;
}

int C_DSfGGroupConfig::groupCount() const
{
    return m_index->groupCount;
}

int C_DSfGGroupConfig::channelCount(int group) const
{
    const GroupIndex* g = groupIndex(group);
    return g ? g->channelCount : 0;
}

int C_DSfGGroupConfig::channelCountOf(int group, char letter) const
{
    const GroupIndex* g = groupIndex(group);
    if (!g)
        return 0;
    int highest = -1;
    bool found = false;
    for (const DsfgGroupRow* r : g->rows) {
        const auto channels = Channels(*r);
        if (channels.empty() || channels[0].letter != letter)
            continue;
        found = true;
        for (std::size_t i = 0; i < channels.size() && channels[i].letter == letter; ++i)
            highest = std::max(highest, channels[i].position);
    }
    if (found)
        return highest + 1;
    for (const DsfgGroupRow* r : g->rows) {
        const auto channels = Channels(*r);
        if (channels.empty() || OneOf(channels[0].letter, "GQ"))
            continue;
        for (const DsfgGroupChannel& c : channels)
            highest = std::max(highest, c.position);
        break;
    }
    return highest + 1;
}

int C_DSfGGroupConfig::valueIdOf(int group, int channel, char letter) const
{
    const GroupIndex* g = groupIndex(group);
    const GroupIndex::Channel* numbered = g ? g->channel(channel) : nullptr;
    if (!numbered)
        return -1;
    for (const DsfgGroupChannel* c : numbered->searchOrder) {
        if (letter == 0 || c->letter == letter)
            return c->valueId;
    }
    return -1;
}

char C_DSfGGroupConfig::letterOf(int group, int channel, std::string_view letters) const
{
    const GroupIndex* g = groupIndex(group);
    const GroupIndex::Channel* numbered = g ? g->channel(channel) : nullptr;
    if (!numbered)
        return 0;
    for (const DsfgGroupChannel* c : numbered->searchOrder) {
        if (OneOf(c->letter, letters))
            return c->letter;
    }
    return 0;
}

char C_DSfGGroupConfig::firstLetterOf(int group, std::string_view letters) const
{
    const GroupIndex* g = groupIndex(group);
    if (!g)
        return 0;
    for (const DsfgGroupChannel* c : g->searchOrder) {
        if (OneOf(c->letter, letters))
            return c->letter;
    }
    return 0;
}

std::string_view C_DSfGGroupConfig::addressOf(int group, int channel) const
{
    return addressOfLetter(group, channel, 0);
}

std::string_view C_DSfGGroupConfig::addressOfLetter(int group, int channel, char letter) const
{
    const GroupIndex* g = groupIndex(group);
    const GroupIndex::Channel* numbered = g ? g->channel(channel) : nullptr;
    if (!numbered)
        return {};
    for (const DsfgGroupChannel* c : numbered->tableOrder) {
        if (letter == 0 || c->letter == letter)
            return AddressOf(*c);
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
    const Index& index = *m_index;
    if (!index.firstCharacters.test(static_cast<unsigned char>(address[0])) ||
        (address.size() > 1 &&
         !index.secondCharacters.test(static_cast<unsigned char>(address[1]))))
        return nullptr;
    // Asked for every row of a range query: a search of the sorted addresses, not a walk.
    const std::uint64_t key = AddressKey(address);
    const auto it = std::lower_bound(index.byAddress.begin(), index.byAddress.end(),
                                     std::pair<std::uint64_t, std::size_t>(key, 0));
    return it != index.byAddress.end() && it->first == key ? &m_rows[it->second] : nullptr;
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

int C_DSfGGroupConfig::eventGroup() const
{
    return m_index->eventPlace.group;
}

int C_DSfGGroupConfig::eventChannel() const
{
    return m_index->eventPlace.channel;
}

char C_DSfGGroupConfig::entityRestriction(int group) const
{
    const GroupIndex* g = groupIndex(group);
    return g ? g->restriction : 0;
}

bool C_DSfGGroupConfig::isListed(int group)
{
    return !(group >= 1 && group <= 23 && group % 2 == 1);
}
