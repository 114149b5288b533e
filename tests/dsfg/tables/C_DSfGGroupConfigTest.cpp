/*
 * Checks the answers of the group configuration in two ways. Some tests compare them with numbers
 * written out here for the device's table. Others build a plain walk over the same rows and ask
 * both the same questions, including for groups and channels that do not exist. Small tables made
 * in the tests bring in orders and numbers that are awkward for an index. Two orders of search run
 * through all of this: value ids and letters prefer rows with a capacity, addresses go strictly by
 * table order.
 */
#include "dsfg/tables/C_DSfGGroupConfig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

// The questions answered by walking every row of a table in order, as plainly as they are
// defined, to hold the indexed answers against.
class ReferenceWalk {
public:
    // A negative capacity ends the table, and rows behind it are never seen. Only pointers are
    // kept, so the caller's rows must outlive the walk.
    explicit ReferenceWalk(std::span<const DsfgGroupRow> rows)
    {
        for (const DsfgGroupRow& r : rows) {
            if (r.capacity < 0)
                break;
            m_rows.push_back(&r);
        }
    }

    // The first row with a capacity of at least 1 speaks for the group. Rows with capacity 0 are
    // passed over even if they come earlier, and a group without any other row has capacity 0.
    int Capacity(int group) const
    {
        const DsfgGroupRow* r = FirstWithCapacity(group);
        return r ? r->capacity : 0;
    }
    // Taken from the same row as the capacity, so the mask of a row without capacity has no
    // effect.
    std::uint32_t TriggerMask(int group) const
    {
        const DsfgGroupRow* r = FirstWithCapacity(group);
        return r ? r->triggerMask : 0;
    }
    // One more than the highest group with a capacity, not the number of such groups: gaps below
    // it count too.
    int GroupCount() const
    {
        int highest = -1;
        for (const DsfgGroupRow* r : m_rows)
            if (r->capacity > 0)
                highest = std::max(highest, r->group);
        return highest + 1;
    }
    // Unlike the group count this includes rows without a capacity. A channel number of -1 does
    // not raise the result, so a group with nothing else has 0 channels.
    int ChannelCount(int group) const
    {
        int highest = -1;
        for (const DsfgGroupRow* r : m_rows)
            if (r->group == group)
                for (const DsfgGroupChannel& c : Channels(*r))
                    highest = std::max(highest, c.channel);
        return highest + 1;
    }
    // Counts by position, not by channel number, and looks only at rows whose first channel has
    // the letter. In such a row the count stops at the first channel with another letter, so a G
    // channel at the end of a Q row adds nothing to either letter.
    int ChannelCountOf(int group, char letter) const
    {
        int highest = -1;
        bool found = false;
        for (const DsfgGroupRow* r : m_rows) {
            const auto channels = Channels(*r);
            if (r->group != group || channels.empty() || channels[0].letter != letter)
                continue;
            found = true;
            for (std::size_t i = 0; i < channels.size() && channels[i].letter == letter; ++i)
                highest = std::max(highest, channels[i].position);
        }
        // A matching row settles the answer even if its positions are all -1, which gives 0. The
        // fallback below is for groups with no matching row at all.
        if (found)
            return highest + 1;
        // The fallback takes the first row that starts with neither G nor Q and counts all its
        // channels, whatever letter was asked. That is how group 14 answers 4 for 'G' from its W
        // row.
        for (const DsfgGroupRow* r : m_rows) {
            const auto channels = Channels(*r);
            if (r->group == group && !channels.empty() && channels[0].letter != 'G' &&
                channels[0].letter != 'Q') {
                for (const DsfgGroupChannel& c : channels)
                    highest = std::max(highest, c.position);
                break;
            }
        }
        return highest + 1;
    }
    // The rows with a capacity first, then all rows.
    template <typename Match> const DsfgGroupChannel* Search(int group, Match match) const
    {
        // The second pass sees the rows with a capacity again, which changes nothing because none
        // of their channels matched in the first.
        for (const bool withCapacityOnly : {true, false})
            for (const DsfgGroupRow* r : m_rows)
                if (r->group == group && (!withCapacityOnly || r->capacity > 0))
                    for (const DsfgGroupChannel& c : Channels(*r))
                        if (match(c))
                            return &c;
        return nullptr;
    }
    // A single pass in table order that ignores capacity, so for the same channel it may pick
    // another row than Search does. Letter 0 accepts any letter.
    std::string_view AddressOfLetter(int group, int channel, char letter) const
    {
        for (const DsfgGroupRow* r : m_rows)
            if (r->group == group)
                for (const DsfgGroupChannel& c : Channels(*r))
                    if (c.channel == channel && (letter == 0 || c.letter == letter))
                        return std::string_view(c.address, strnlen(c.address, sizeof c.address));
        return {};
    }
    // A group with rows of both entities, or of neither, has no restriction and gives 0. Capacity
    // plays no part.
    char EntityRestriction(int group) const
    {
        bool hasG = false, hasQ = false;
        for (const DsfgGroupRow* r : m_rows) {
            hasG = hasG || (r->group == group && r->entity == 'G');
            hasQ = hasQ || (r->group == group && r->entity == 'Q');
        }
        return hasG == hasQ ? 0 : hasG ? 'G' : 'Q';
    }
    // The event channel is recognised by value id 170, and only in rows with a capacity. A
    // list-only row with that id is not taken.
    DsfgGroupPlace EventPlace() const
    {
        for (const DsfgGroupRow* r : m_rows)
            if (r->capacity >= 1)
                for (const DsfgGroupChannel& c : Channels(*r))
                    if (c.valueId == 170)
                        return {r->group, c.channel};
        return {};
    }
    // Rows may have an empty address, so an empty question is turned away rather than matched with
    // one of them. If two rows share an address, the first wins.
    const DsfgGroupRow* RowOf(std::string_view address) const
    {
        for (const DsfgGroupRow* r : m_rows)
            if (!address.empty() &&
                address == std::string_view(r->address, strnlen(r->address, sizeof r->address)))
                return r;
        return nullptr;
    }
    const std::vector<const DsfgGroupRow*>& Rows() const { return m_rows; }

private:
    // The list ends at the channel whose letter is 0. A row with a null channel pointer gives an
    // empty span, so callers need no check of their own.
    static std::span<const DsfgGroupChannel> Channels(const DsfgGroupRow& r)
    {
        std::size_t n = 0;
        while (r.channels && r.channels[n].letter != 0)
            ++n;
        return {r.channels, n};
    }
    const DsfgGroupRow* FirstWithCapacity(int group) const
    {
        for (const DsfgGroupRow* r : m_rows)
            if (r->group == group && r->capacity >= 1)
                return r;
        return nullptr;
    }

    // In table order, which every "first match" above relies on; the rows themselves belong to the
    // caller.
    std::vector<const DsfgGroupRow*> m_rows;
};

// Every question for every group -2..26 and channel -2..22 (and numbers far outside, which some
// table may still use) with the letters the bus and the pages ask, answered by config as by a
// walk over rows.
void ExpectSameAnswersAsAWalk(const C_DSfGGroupConfig& config, std::span<const DsfgGroupRow> rows)
{
    const ReferenceWalk walk(rows);
    EXPECT_EQ(config.groupCount(), walk.GroupCount());
    EXPECT_EQ(config.eventGroup(), walk.EventPlace().group);
    EXPECT_EQ(config.eventChannel(), walk.EventPlace().channel);
    // Letter 0 asks for any letter, so it is tested beside the real ones.
    const char letters[] = {0, 'G', 'Q', 'W', 'R'};
    // "GQ" and "QG" must give the same answer, since a set only says which letters are allowed and
    // the table order decides. The empty set and "X" must find nothing.
    const std::string_view letterSets[] = {"GQW", "GQ", "QG", "G", "Q", "W", "", "X"};
    std::vector<int> groups = {-1000, -7, 62, 63, 64, 200, 1 << 30};
    std::vector<int> channelNumbers = {-1000, -7, 62, 63, 64, 99};
    for (int n = -2; n <= 26; ++n)
        groups.push_back(n);
    for (int n = -2; n <= 22; ++n)
        channelNumbers.push_back(n);
    for (int g : groups) {
        SCOPED_TRACE("group " + std::to_string(g));
        EXPECT_EQ(config.capacity(g), walk.Capacity(g));
        EXPECT_EQ(config.triggerMask(g), walk.TriggerMask(g));
        EXPECT_EQ(config.channelCount(g), walk.ChannelCount(g));
        EXPECT_EQ(config.entityRestriction(g), walk.EntityRestriction(g));
        for (char letter : letters)
            EXPECT_EQ(config.channelCountOf(g, letter), walk.ChannelCountOf(g, letter)) << letter;
        for (std::string_view set : letterSets) {
            // Search returns the first fitting channel, so the letter expected is that channel's
            // and not the first one named in the set.
            const DsfgGroupChannel* c = walk.Search(
                g, [&](const DsfgGroupChannel& c) { return set.find(c.letter) != set.npos; });
            EXPECT_EQ(config.firstLetterOf(g, set), c ? c->letter : 0) << set;
        }
        for (int channel : channelNumbers) {
            SCOPED_TRACE("channel " + std::to_string(channel));
            for (char letter : letters) {
                const DsfgGroupChannel* c = walk.Search(g, [&](const DsfgGroupChannel& c) {
                    return c.channel == channel && (letter == 0 || c.letter == letter);
                });
                EXPECT_EQ(config.valueIdOf(g, channel, letter), c ? c->valueId : -1) << letter;
                EXPECT_EQ(config.addressOfLetter(g, channel, letter),
                          walk.AddressOfLetter(g, channel, letter))
                    << letter;
            }
            EXPECT_EQ(config.addressOf(g, channel), walk.AddressOfLetter(g, channel, 0));
            for (std::string_view set : letterSets) {
                const DsfgGroupChannel* c = walk.Search(g, [&](const DsfgGroupChannel& c) {
                    return c.channel == channel && set.find(c.letter) != set.npos;
                });
                EXPECT_EQ(config.letterOf(g, channel, set), c ? c->letter : 0) << set;
            }
        }
    }
    for (const DsfgGroupRow* r : walk.Rows()) {
        const std::string_view address(r->address, strnlen(r->address, sizeof r->address));
        // Compares pointers, so the configuration must return the very row of the table it was
        // given, not an equal one. Rows with an empty address take part as well and must give
        // null.
        EXPECT_EQ(config.rowOf(address), walk.RowOf(address)) << address;
    }
}

TEST(C_DSfGGroupConfig, RowsMakeTheDevicesGroups)
{
    const C_DSfGGroupConfig config;
    // Each trigger is one bit, except that EVENTS joins three: 1 + 2 + 4 = 7.
    constexpr std::uint32_t HOUR = 256, ANALYSIS = 16, DAY = 512, MONTH = 1024, QUARTER = 128;
    constexpr std::uint32_t CALIBRATION = 32, REFERENCE = 64, EVENTS = 7;
    // group -> records, channels, trigger
    const std::map<int, std::tuple<int, int, std::uint32_t>> groups = {
        {0, {2280, 12, HOUR}},      {2, {960, 21, ANALYSIS}},   {4, {2280, 21, HOUR}},
        {5, {960, 4, 8}},           {6, {95, 21, DAY}},         {7, {960, 16, ANALYSIS}},
        {8, {24, 21, MONTH}},       {9, {2280, 16, HOUR}},      {10, {200, 21, CALIBRATION}},
        {11, {700, 11, REFERENCE}}, {12, {700, 22, REFERENCE}}, {13, {700, 15, REFERENCE}},
        {14, {70848, 4, QUARTER}},  {16, {2280, 18, HOUR}},     {17, {200, 21, CALIBRATION}},
        {18, {2280, 21, HOUR}},     {19, {960, 12, ANALYSIS}},  {20, {700, 20, REFERENCE}},
        {22, {2280, 21, EVENTS}},
    };
    for (int g = -1; g <= 25; ++g) {
        SCOPED_TRACE(g);
        const auto it = groups.find(g);
        // Groups not in the map must answer 0 to all three questions, which covers the gaps such
        // as 1 and 3 as well as both sides of the range.
        const auto [records, channels, trigger] =
            it == groups.end() ? std::tuple<int, int, std::uint32_t>{0, 0, 0} : it->second;
        EXPECT_EQ(config.capacity(g), records);
        EXPECT_EQ(config.triggerMask(g), trigger);
        EXPECT_EQ(config.channelCount(g), channels);
    }
    // The highest group with records is 22, so the count is 23 although only 19 groups are in the
    // map.
    EXPECT_EQ(config.groupCount(), 23);
    // Any shared bit is enough: 7 contains 2 but not 16. Group 1 has the mask 0, so even 0xFFFF
    // finds nothing in it.
    EXPECT_TRUE(config.hasTrigger(22, 2));
    EXPECT_FALSE(config.hasTrigger(22, 16));
    EXPECT_TRUE(config.hasTrigger(5, 8));
    EXPECT_FALSE(config.hasTrigger(1, 0xFFFF));
    EXPECT_EQ(config.eventGroup(), 22);
    EXPECT_EQ(config.eventChannel(), 0);
}

TEST(C_DSfGGroupConfig, ChannelQueriesTakeTheFirstMatchInTableOrder)
{
    const C_DSfGGroupConfig config;
    // Channel 21 of group 12 is a G channel although its address begins with q, so asking for 'Q'
    // there gives -1 and an empty address. Where a channel has several letters, the letter picks
    // between them: 14.0 is found under 'W' here and under 'Q' below.
    const struct {
        int group;
        int channel;
        char letter;
        int valueId;
        const char* address; // addressOfLetter, or addressOf for letter 0
    } cases[] = {
        {0, 11, 0, 19, "qei"},      {0, 11, 'G', 19, "dei"},     {0, 3, 'G', 63, "dadcb"},
        {0, 6, 'G', -1, ""},        {6, 0, 0, 208, "wnaag"},     {6, 20, 'W', 18, "wnayd"},
        {12, 21, 0, 215, "qagah"},  {12, 21, 'G', 215, "qagah"}, {12, 21, 'Q', -1, ""},
        {14, 0, 'W', 211, "wnaai"}, {14, 2, 0, 99, "qadai"},     {18, 19, 0, 80, "dhvcb"},
        {1, 0, 0, -1, ""},          {3, 0, 'Q', -1, ""},         {22, 0, 'G', 170, "deq"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.group) + "." + std::to_string(c.channel) + " " +
                     (c.letter ? c.letter : '0'));
        EXPECT_EQ(config.valueIdOf(c.group, c.channel, c.letter), c.valueId);
        EXPECT_EQ(c.letter ? config.addressOfLetter(c.group, c.channel, c.letter)
                           : config.addressOf(c.group, c.channel),
                  c.address);
    }
    EXPECT_EQ(config.letterOf(12, 21, "QG"), 'G');
    EXPECT_EQ(config.letterOf(14, 0, "GQ"), 'Q');
    EXPECT_EQ(config.letterOf(14, 0, "W"), 'W');
    EXPECT_EQ(config.letterOf(6, 0, "GQ"), 0);
    EXPECT_EQ(config.firstLetterOf(0, "G"), 'G');
    EXPECT_EQ(config.firstLetterOf(14, "GW"), 'W');
    EXPECT_EQ(config.firstLetterOf(6, "GQ"), 0);
}

TEST(C_DSfGGroupConfig, ChannelCountOfALetterCountsItsLeadingChannels)
{
    const C_DSfGGroupConfig config;
    // Group 0 has a G channel numbered 11 and still counts 7 for 'G', because positions within the
    // letter are counted and not channel numbers.
    const struct {
        int group;
        char letter;
        int count;
    } cases[] = {
        {12, 'Q', 21}, // the G channel at the end of the Q row does not count
        {12, 'G', 20}, // position 19 of channel 21
        {0, 'Q', 12},  {0, 'G', 7},   {14, 'Q', 4},  {14, 'G', 4}, // no G row: the W row's channels
        {6, 'Q', 21},  {17, 'G', 21}, {18, 'G', 21}, {3, 'Q', 0},  {22, 'W', 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.group) + " " + c.letter);
        EXPECT_EQ(config.channelCountOf(c.group, c.letter), c.count);
    }
}

TEST(C_DSfGGroupConfig, AddressesNameRowsAndChannels)
{
    const C_DSfGGroupConfig config;
    // One channel address can occur in several groups, and the row address chooses: "dbbn" alone
    // is 12.21, the first match, but within "djb" it is 20.19. An empty row address leaves the row
    // open, while an unknown one such as "nix" finds nothing and does not fall back to the other
    // rows.
    const struct {
        const char* row;
        const char* channel;
        int group;
        int channelNumber;
    } places[] = {
        {"", "qei", 0, 11},       {"qib", "qei", 19, 11},  {"qia", "qaaaa", -1, -1},
        {"qic", "qaaag", -1, -1}, {"", "zzz", -1, -1},     {"", "wnaag", 6, 0},
        {"", "dbbn", 12, 21},     {"djb", "dbbn", 20, 19}, {"nix", "qei", -1, -1},
    };
    for (const auto& p : places) {
        SCOPED_TRACE(std::string(p.row) + " " + p.channel);
        const DsfgGroupPlace place = config.locate(p.row, p.channel);
        EXPECT_EQ(place.group, p.group);
        EXPECT_EQ(place.channel, p.channelNumber);
    }
    // Only addresses of rows count here; "qaaad" is an element's address and is refused.
    EXPECT_TRUE(config.isGroupAddress("qic"));
    EXPECT_TRUE(config.isGroupAddress("dkd"));
    EXPECT_FALSE(config.isGroupAddress("qaaad"));
    EXPECT_FALSE(config.isGroupAddress(""));
    EXPECT_TRUE(config.isListOnly("qia"));
    EXPECT_FALSE(config.isListOnly("qic"));
    // An unknown address is not list-only either, so false does not prove that the row exists.
    EXPECT_FALSE(config.isListOnly("nix"));
}

TEST(C_DSfGGroupConfig, EntityRestrictionAndListedGroups)
{
    const C_DSfGGroupConfig config;
    // Being listed is independent of having records: group 17 has 200 and is not listed, group 24
    // has none and is. A restriction of 0 is also what groups without rows of either entity give.
    const struct {
        int group;
        char restriction;
        bool listed;
    } cases[] = {
        {0, 0, true},  {1, 0, false},    {2, 0, true},  {5, 'Q', false}, {6, 0, true},
        {10, 0, true}, {11, 'Q', false}, {14, 0, true}, {17, 0, false},  {20, 'G', true},
        {22, 0, true}, {23, 0, false},   {24, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        EXPECT_EQ(config.entityRestriction(c.group), c.restriction);
        EXPECT_EQ(C_DSfGGroupConfig::isListed(c.group), c.listed);
    }
}

// The two passes of valueIdOf against the one pass of addressOf, on a table of our own without
// an ending row.
TEST(C_DSfGGroupConfig, InjectedTableAnswersInItsOwnOrder)
{
    // The last three values of a channel are value id, position and channel number. Both rows
    // belong to group 3 and both have a channel 0, so the order of search shows in the answer.
    const DsfgGroupChannel listOnly[] = {{1, 'G', "gaa", 1, 0, 0}, {1, 'G', "gab", 2, 1, 1}, {}};
    const DsfgGroupChannel archived[] = {{1, 'Q', "qaa", 3, 0, 0}, {}};
    const DsfgGroupRow rows[] = {
        {0, 'G', 3, "gx", 16, listOnly},
        {5, 'Q', 3, "qx", 32, archived},
    };
    const C_DSfGGroupConfig config(rows);
    EXPECT_EQ(config.capacity(3), 5);
    EXPECT_EQ(config.triggerMask(3), 32u);
    EXPECT_EQ(config.groupCount(), 4);
    EXPECT_EQ(config.channelCount(3), 2);
    // Channel 0 comes from the second row, the one with a capacity, and gives 3. Channel 1 exists
    // only in the first row, so the second pass finds 2.
    EXPECT_EQ(config.valueIdOf(3, 0, 0), 3);
    EXPECT_EQ(config.valueIdOf(3, 1, 0), 2);
    // The address goes by table order and so comes from the first row, unlike the value id of the
    // same channel.
    EXPECT_EQ(config.addressOf(3, 0), "gaa");
    EXPECT_EQ(config.entityRestriction(3), 0);
    EXPECT_EQ(config.eventGroup(), -1);
}

TEST(C_DSfGGroupConfig, CapacityLimitKeepsEverythingElse)
{
    C_DSfGGroupConfig copy;
    {
        // The limited configuration is gone before its copy is asked, so the copy must not depend
        // on anything the first one owned.
        const C_DSfGGroupConfig limited = C_DSfGGroupConfig::WithCapacityLimit(30);
        copy = limited;
    }
    const C_DSfGGroupConfig device;
    for (int g = 0; g < 25; ++g) {
        SCOPED_TRACE(g);
        EXPECT_EQ(copy.capacity(g), std::min(device.capacity(g), 30));
        EXPECT_EQ(copy.triggerMask(g), device.triggerMask(g));
        EXPECT_EQ(copy.channelCount(g), device.channelCount(g));
    }
    // 24 is already below the limit of 30 and stays as it is.
    EXPECT_EQ(copy.capacity(8), 24);
    // Unchanged because a limit above 0 leaves every group with a capacity still having one.
    EXPECT_EQ(copy.groupCount(), 23);
    EXPECT_EQ(copy.valueIdOf(0, 11, 0), 19);
}

// A table whose order matters everywhere: a group whose rows without a capacity come first and
// repeat channel numbers of the later row with one, a group without any capacity, channels not
// archived (-1), a row without channels, address-list rows, numbers beyond any of the device's,
// and rows after the row that ends it.
TEST(C_DSfGGroupConfig, IndexedAnswersAreThoseOfAWalkInTableOrder)
{
    const DsfgGroupChannel first[] = {{1, 'G', "gaa", 11, 0, 0},
                                      {1, 'W', "gab", 12, 1, 1},
                                      {0, 'G', "gac", 13, 2, 1},
                                      {1, 'Q', "gad", 14, -1, -1},
                                      {}};
    // For 'Q' this row counts 4: positions 0 and 3 are taken, then the G channel stops the count.
    // Its channel 5 has value id 170 and a capacity, which makes 3.5 the event place.
    const DsfgGroupChannel archived[] = {{1, 'Q', "qaa", 21, 0, 1},
                                         {1, 'Q', "qab", 22, 3, 0},
                                         {1, 'G', "qac", 170, 1, 5},
                                         {1, 'G', "qad", 24, 2, 1},
                                         {}};
    const DsfgGroupChannel later[] = {{1, 'G', "gba", 31, 4, 1}, {1, 'Q', "gbb", 32, 0, 7}, {}};
    const DsfgGroupChannel noCapacity[] = {
        {1, 'W', "waa", 41, 0, 2}, {1, 'W', "wab", 42, 5, 2}, {}};
    const DsfgGroupChannel list[] = {{1, 'G', "laa", 51, -1, -1}, {}};
    const DsfgGroupChannel beyond[] = {{1, 'G', "zaa", 61, 0, 0}, {}};
    // Channel numbers 99, -7, 63 and 62 lie outside the device's own; the first alone makes the
    // channel count 100.
    const DsfgGroupChannel far[] = {{1, 'Q', "qfa", 71, 0, 99},
                                    {1, 'Q', "qfb", 72, 1, -7},
                                    {1, 'G', "qfc", 73, 2, 63},
                                    {1, 'G', "qfd", 74, 3, 62},
                                    {}};
    // Group 1 << 30 has a capacity, so the group count here is 2^30 + 1 and the answers must not
    // need storage for every number below it. The row with capacity -1 ends the table, so "zz"
    // behind it must leave no trace, not even in the capacity of group 2.
    const DsfgGroupRow rows[] = {
        {0, 'G', 3, "gx", 16, first},   {5, 'Q', 3, "qx", 32, archived},
        {0, 'G', 3, "gy", 16, later},   {7, 'Q', 3, "qy", 64, later},
        {0, 0, 9, "wx", 0, noCapacity}, {0, 'Q', 9, "wy", 0, nullptr},
        {0, 'G', -1, "lx", 0, list},    {4, 'G', 11, "", 8, noCapacity},
        {3, 'Q', 200, "qf", 2, far},    {2, 'G', 63, "qg", 2, far},
        {0, 'G', -7, "qh", 2, far},     {1, 'G', 1 << 30, "qi", 2, far},
        {-1, 0, 0, "", 0, nullptr},     {9, 'G', 2, "zz", 1, beyond},
    };
    const C_DSfGGroupConfig config(rows);
    ExpectSameAnswersAsAWalk(config, rows);
    EXPECT_EQ(config.valueIdOf(3, 1, 0), 21); // a row with a capacity before the earlier rows
    EXPECT_EQ(config.addressOf(3, 1), "gab"); // in table order
    EXPECT_EQ(config.capacity(2), 0);         // behind the end
    EXPECT_EQ(config.rowOf("zz"), nullptr);
}

TEST(C_DSfGGroupConfig, IndexedAnswersOfTheDevicesTableAreThoseOfAWalk)
{
    ExpectSameAnswersAsAWalk(C_DSfGGroupConfig(), DSFG_GROUP_ROWS);
    // With no capacity left the first pass never matches, so value ids and letters too must follow
    // plain table order.
    const C_DSfGGroupConfig limited = C_DSfGGroupConfig::WithCapacityLimit(0);
    std::vector<DsfgGroupRow> rows(std::begin(DSFG_GROUP_ROWS), std::end(DSFG_GROUP_ROWS));
    // Taking the minimum instead of setting 0 keeps a negative capacity negative, so a row that
    // ends the table still ends it.
    for (DsfgGroupRow& r : rows)
        r.capacity = std::min(r.capacity, 0);
    // Built on the local vector, so the rows have to stay in place until the last comparison.
    const C_DSfGGroupConfig same(rows);
    ExpectSameAnswersAsAWalk(same, rows);
    for (int g = -1; g <= 25; ++g) {
        SCOPED_TRACE(g);
        EXPECT_EQ(limited.capacity(g), 0);
        EXPECT_EQ(limited.valueIdOf(g, 0, 0), same.valueIdOf(g, 0, 0));
    }
}

// Addresses no row has, among them ones that share the first characters of a row's address.
TEST(C_DSfGGroupConfig, RowOfFindsOnlyWholeAddresses)
{
    const C_DSfGGroupConfig config;
    for (const char* address : {"qi", "qicc", "qicd", "q", "d", "caaa", "qaaad", "qzc", "zic",
                                "dkda", "qic\x01", "qicqicqic"}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(config.rowOf(address), nullptr);
    }
    // The length of 4 includes the zero character, so this is a different address from "dia", even
    // though a zero-filled address array would hold the same four bytes.
    EXPECT_EQ(config.rowOf(std::string_view("dia\0", 4)), nullptr);
    ASSERT_NE(config.rowOf("qic"), nullptr);
    EXPECT_EQ(config.rowOf("qic")->group, 0);
    ASSERT_NE(config.rowOf("dkd"), nullptr);
    EXPECT_EQ(config.rowOf("dkd")->group, 17);
}

} // namespace
