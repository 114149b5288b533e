#include "dsfg/tables/C_DSfGGroupConfig.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>

namespace {

TEST(C_DSfGGroupConfig, RowsMakeTheDevicesGroups)
{
    const C_DSfGGroupConfig config;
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
        const auto [records, channels, trigger] =
            it == groups.end() ? std::tuple<int, int, std::uint32_t>{0, 0, 0} : it->second;
        EXPECT_EQ(config.capacity(g), records);
        EXPECT_EQ(config.triggerMask(g), trigger);
        EXPECT_EQ(config.channelCount(g), channels);
    }
    EXPECT_EQ(config.groupCount(), 23);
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
    EXPECT_TRUE(config.isGroupAddress("qic"));
    EXPECT_TRUE(config.isGroupAddress("dkd"));
    EXPECT_FALSE(config.isGroupAddress("qaaad"));
    EXPECT_FALSE(config.isGroupAddress(""));
    EXPECT_TRUE(config.isListOnly("qia"));
    EXPECT_FALSE(config.isListOnly("qic"));
    EXPECT_FALSE(config.isListOnly("nix"));
}

TEST(C_DSfGGroupConfig, EntityRestrictionAndListedGroups)
{
    const C_DSfGGroupConfig config;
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
    EXPECT_EQ(config.valueIdOf(3, 0, 0), 3);
    EXPECT_EQ(config.valueIdOf(3, 1, 0), 2);
    EXPECT_EQ(config.addressOf(3, 0), "gaa");
    EXPECT_EQ(config.entityRestriction(3), 0);
    EXPECT_EQ(config.eventGroup(), -1);
}

TEST(C_DSfGGroupConfig, CapacityLimitKeepsEverythingElse)
{
    C_DSfGGroupConfig copy;
    {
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
    EXPECT_EQ(copy.capacity(8), 24);
    EXPECT_EQ(copy.groupCount(), 23);
    EXPECT_EQ(copy.valueIdOf(0, 11, 0), 19);
}

} // namespace
