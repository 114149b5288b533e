/*
 * Builds an address list from a row name and checks what it serves by index: the address, the
 * value id and whether the entry is the last. The order counts as much as the content, and a row
 * name without a match gives an empty list.
 */
#include "dsfg/tables/DsfgAddressList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DsfgAddressList, ListsTheListedChannelsOfTheRowInItsOrder)
{
    const struct {
        const char* row;
        std::vector<std::string> addresses;
        std::vector<int> valueIds;
    } cases[] = {
        {"qif", {"qaaaj", "qabaj", "qadaj", "qei"}, {206, 336, 117, 21}},
        {"qie", {"qeq"}, {170}}, // the other channels are only archived
        {"qkc", {}, {}},         // filled below: 21 of 22, the G channel is not listed
        {"dia",
         {"daaa", "daba", "daca", "dada", "daea", "dafa", "dei"},
         {206, 336, 196, 117, 118, 119, 21}},
        {"nix", {}, {}},
        {"", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        const DsfgAddressList list(c.row);
        // Only the end of this row is checked: index 20 is the last of 21 entries, so one channel
        // too many or too few fails the count.
        if (std::string(c.row) == "qkc") {
            ASSERT_EQ(list.count(), 21u);
            EXPECT_EQ(list.address(20), "qei");
            EXPECT_EQ(list.valueId(20), 25);
            EXPECT_TRUE(list.isLast(20));
            continue;
        }
        ASSERT_EQ(list.count(), c.addresses.size());
        for (std::size_t i = 0; i < list.count(); ++i) {
            EXPECT_EQ(list.address(i), c.addresses[i]);
            EXPECT_EQ(list.valueId(i), c.valueIds[i]);
            EXPECT_EQ(list.isLast(i), i + 1 == c.addresses.size());
        }
    }
}

} // namespace
