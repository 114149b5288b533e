#include "dsfg/tables/C_DSfGGroupConfig.h"

#include <algorithm>
#include <array>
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

// Places by number: a direct look-up for the numbers groups and channels take in the tables
// (-1..62), a search for any other a table may hold.
class NumberSlots {
public:
    NumberSlots() { m_direct.fill(-1); }
    // numbers: sorted, without repetitions; the slot of each is its index.
    void Assign(std::vector<int> numbers)
    {
        m_direct.fill(-1);
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            const std::int64_t at = std::int64_t(numbers[i]) - DIRECT_LOWEST;
            if (at >= 0 && at < std::int64_t(m_direct.size()))
                m_direct[static_cast<std::size_t>(at)] = static_cast<int>(i);
        }
        m_numbers = std::move(numbers);
    }
    int Count() const { return static_cast<int>(m_numbers.size()); }
    // The slot of number, or -1.
    int SlotOf(int number) const
    {
        const std::int64_t at = std::int64_t(number) - DIRECT_LOWEST;
        if (at >= 0 && at < std::int64_t(m_direct.size()))
            return m_direct[static_cast<std::size_t>(at)];
        const auto it = std::lower_bound(m_numbers.begin(), m_numbers.end(), number);
        return it != m_numbers.end() && *it == number ? static_cast<int>(it - m_numbers.begin())
                                                      : -1;
    }

private:
    static constexpr int DIRECT_LOWEST = -1;
    std::array<int, 64> m_direct{};
    std::vector<int> m_numbers;
};

// The first of channels (none when it is nullptr) that match accepts, or nullptr.
template <typename Match>
const DsfgGroupChannel* FirstOf(const std::vector<const DsfgGroupChannel*>* channels, Match match)
{
    if (!channels)
        return nullptr;
    const auto it = std::find_if(channels->begin(), channels->end(),
                                 [&match](const DsfgGroupChannel* c) { return match(*c); });
    return it != channels->end() ? *it : nullptr;
}

// Accepts the channels of letter, or every channel when letter is 0.
auto OfLetter(char letter)
{
    return [letter](const DsfgGroupChannel& c) { return letter == 0 || c.letter == letter; };
}

// Accepts the channels whose letter is one of letters.
auto OfOneOf(std::string_view letters)
{
    return [letters](const DsfgGroupChannel& c) { return OneOf(c.letter, letters); };
}

// The numbers in values, sorted, each once.
std::vector<int> Distinct(std::vector<int> values)
{
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

} // namespace

// The channels of one number in a group.
struct C_DSfGGroupConfig::ChannelIndex {
    std::vector<const DsfgGroupChannel*> searchOrder; // as in GroupIndex
    std::vector<const DsfgGroupChannel*> tableOrder;  // in table order
};

// The rows and channels of one group, in the orders the searches take, so that a question about
// a group looks at nothing else.
struct C_DSfGGroupConfig::GroupIndex {
    const DsfgGroupRow* firstWithCapacity = nullptr;
    std::vector<const DsfgGroupRow*> rows; // in table order
    // The channels of the rows with a capacity, then those of the other rows, each in table
    // order: a search of the rows with a capacity first and then of all rows meets the channels
    // it can accept in this order, since the second pass only finds again what the first refused.
    std::vector<const DsfgGroupChannel*> searchOrder;
    std::vector<ChannelIndex> channels; // in the slots of their numbers
    NumberSlots channelSlots;
    int channelCount = 0;
    char restriction = 0;

    const ChannelIndex* channel(int number) const
    {
        const int slot = channelSlots.SlotOf(number);
        return slot < 0 ? nullptr : &channels[static_cast<std::size_t>(slot)];
    }
};

struct C_DSfGGroupConfig::Index {
    explicit Index(std::span<const DsfgGroupRow> rows);

    // (address as a number, index of the row) of every row, sorted.
    std::vector<std::pair<std::uint64_t, std::size_t>> byAddress;
    // The first and second characters of the rows' addresses: a range query asks for every row
    // of a table, and most of them cannot be a row's address.
    std::array<bool, 256> firstCharacters{};
    std::array<bool, 256> secondCharacters{};
    std::vector<GroupIndex> groups; // in the slots of their numbers
    NumberSlots groupSlots;
    int groupCount = 0;
    DsfgGroupPlace eventPlace;

private:
    void IndexGroups(std::span<const DsfgGroupRow> rows);
    static void IndexChannels(GroupIndex& g);
};

C_DSfGGroupConfig::Index::Index(std::span<const DsfgGroupRow> rows)
{
    byAddress.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string_view address = AddressOf(rows[i]);
        byAddress.emplace_back(AddressKey(address), i);
        if (!address.empty())
            firstCharacters[static_cast<unsigned char>(address[0])] = true;
        if (address.size() > 1)
            secondCharacters[static_cast<unsigned char>(address[1])] = true;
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
    groupSlots.Assign(Distinct(std::move(numbers)));
    groups.resize(static_cast<std::size_t>(groupSlots.Count()));
    for (const DsfgGroupRow& r : rows) {
        GroupIndex& g = groups[static_cast<std::size_t>(groupSlots.SlotOf(r.group))];
        g.rows.push_back(&r);
        if (!g.firstWithCapacity && r.capacity >= 1)
            g.firstWithCapacity = &r;
    }
    for (GroupIndex& g : groups)
        IndexChannels(g);
}

void C_DSfGGroupConfig::Index::IndexChannels(GroupIndex& g)
{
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
    std::vector<int> numbers;
    int highest = -1;
    for (const DsfgGroupChannel* c : tableOrder) {
        numbers.push_back(c->channel);
        highest = std::max(highest, c->channel);
    }
    g.channelCount = highest + 1;
    g.channelSlots.Assign(Distinct(std::move(numbers)));
    g.channels.resize(static_cast<std::size_t>(g.channelSlots.Count()));
    for (const DsfgGroupChannel* c : g.searchOrder)
        g.channels[static_cast<std::size_t>(g.channelSlots.SlotOf(c->channel))]
            .searchOrder.push_back(c);
    for (const DsfgGroupChannel* c : tableOrder)
        g.channels[static_cast<std::size_t>(g.channelSlots.SlotOf(c->channel))]
            .tableOrder.push_back(c);
    const bool hasG = std::any_of(g.rows.begin(), g.rows.end(),
                                  [](const DsfgGroupRow* r) { return r->entity == 'G'; });
    const bool hasQ = std::any_of(g.rows.begin(), g.rows.end(),
                                  [](const DsfgGroupRow* r) { return r->entity == 'Q'; });
    if (hasG != hasQ)
        g.restriction = hasG ? 'G' : 'Q';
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
    const int slot = m_index->groupSlots.SlotOf(group);
    return slot < 0 ? nullptr : &m_index->groups[static_cast<std::size_t>(slot)];
}

const C_DSfGGroupConfig::ChannelIndex* C_DSfGGroupConfig::channelIndex(int group, int channel) const
{
    const GroupIndex* g = groupIndex(group);
    return g ? g->channel(channel) : nullptr;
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
    const ChannelIndex* numbered = channelIndex(group, channel);
    const DsfgGroupChannel* c =
        FirstOf(numbered ? &numbered->searchOrder : nullptr, OfLetter(letter));
    return c ? c->valueId : -1;
}

char C_DSfGGroupConfig::letterOf(int group, int channel, std::string_view letters) const
{
    const ChannelIndex* numbered = channelIndex(group, channel);
    const DsfgGroupChannel* c =
        FirstOf(numbered ? &numbered->searchOrder : nullptr, OfOneOf(letters));
    return c ? c->letter : 0;
}

char C_DSfGGroupConfig::firstLetterOf(int group, std::string_view letters) const
{
    const GroupIndex* g = groupIndex(group);
    const DsfgGroupChannel* c = FirstOf(g ? &g->searchOrder : nullptr, OfOneOf(letters));
    return c ? c->letter : 0;
}

std::string_view C_DSfGGroupConfig::addressOf(int group, int channel) const
{
    return addressOfLetter(group, channel, 0);
}

std::string_view C_DSfGGroupConfig::addressOfLetter(int group, int channel, char letter) const
{
    const ChannelIndex* numbered = channelIndex(group, channel);
    const DsfgGroupChannel* c =
        FirstOf(numbered ? &numbered->tableOrder : nullptr, OfLetter(letter));
    return c ? AddressOf(*c) : std::string_view();
}

const DsfgGroupRow* C_DSfGGroupConfig::rowOf(std::string_view address) const
{
    // Most addresses asked (every row of a range query) begin unlike any row's: that is looked
    // at first. A row's address ends at its first NUL within eight characters, so a key that is
    // longer or holds a NUL names none.
    const Index& index = *m_index;
    if (address.empty() || !index.firstCharacters[static_cast<unsigned char>(address[0])] ||
        (address.size() > 1 && !index.secondCharacters[static_cast<unsigned char>(address[1])]))
        return nullptr;
    if (address.size() > sizeof(DsfgGroupRow::address) ||
        address.find('\0') != std::string_view::npos)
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
