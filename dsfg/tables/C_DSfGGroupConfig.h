#pragma once

#include "dsfg/tables/DsfgGroupRow.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

// The group and channel of an archived data element; -1 and -1 when there is none.
struct DsfgGroupPlace {
    int group = -1;
    int channel = -1;
};

// Questions about an archive group table: which groups exist, their capacities and triggers, and
// which value and address belong to which channel. Every search walks the rows in table order up
// to the row that ends the table, so "first" means first in that order. Holds no state besides
// the table and an index of it, built once with the table; const, any thread.
class C_DSfGGroupConfig {
public:
    // The device's table.
    C_DSfGGroupConfig();
    // Another table: the rows up to the first one of capacity -1 (or all of them). The rows and
    // their channel lists must outlive the object and its copies.
    explicit C_DSfGGroupConfig(std::span<const DsfgGroupRow> rows);
    // The device's table with every capacity above maxRecords cut to it, so that tests keep
    // their archive files small.
    [[nodiscard]] static C_DSfGGroupConfig WithCapacityLimit(int maxRecords);

    // The capacity of the group's first row with a capacity, else 0.
    [[nodiscard]] int capacity(int group) const;
    // The trigger mask of that row, else 0.
    [[nodiscard]] std::uint32_t triggerMask(int group) const;
    // True when that row's trigger mask has a bit of mask.
    [[nodiscard]] bool hasTrigger(int group, std::uint32_t mask) const;
    // Highest group with a capacity, plus 1.
    [[nodiscard]] int groupCount() const;
    // Highest channel over all rows of the group, plus 1; 0 when none.
    [[nodiscard]] int channelCount(int group) const;
    // For the rows of the group whose first channel has the letter: the highest position over
    // their leading channels of that letter, plus 1. Without such a row: the highest position
    // over the channels of the group's first row whose letter is neither G nor Q, plus 1. 0 when
    // none.
    [[nodiscard]] int channelCountOf(int group, char letter) const;
    // The value id of the first channel with that number (and letter, unless 0), searched in the
    // group's rows with a capacity first, then in all its rows; -1 when none.
    [[nodiscard]] int valueIdOf(int group, int channel, char letter) const;
    // The letter of the first channel with that number whose letter is one of letters (the same
    // two passes); 0 when none.
    [[nodiscard]] char letterOf(int group, int channel, std::string_view letters) const;
    // The first channel letter of the group that is one of letters (the same two passes); 0 when
    // none.
    [[nodiscard]] char firstLetterOf(int group, std::string_view letters) const;
    // The address of the first channel with that number (and letter) in any row of the group;
    // empty when none.
    [[nodiscard]] std::string_view addressOf(int group, int channel) const;
    [[nodiscard]] std::string_view addressOfLetter(int group, int channel, char letter) const;
    // True when a row has that address.
    [[nodiscard]] bool isGroupAddress(std::string_view address) const;
    // True when the row of that address is only an address list (group -1).
    [[nodiscard]] bool isListOnly(std::string_view address) const;
    // The group of the row and the channel of the first channel with channelAddress; only in the
    // row of rowAddress unless that is empty.
    [[nodiscard]] DsfgGroupPlace locate(std::string_view rowAddress,
                                        std::string_view channelAddress) const;
    // Group and channel of the first channel with the event number (value id 170) in a row with
    // a capacity; -1 when none.
    [[nodiscard]] int eventGroup() const;
    [[nodiscard]] int eventChannel() const;
    // 'G' when the group has rows of entity G and none of Q, 'Q' in the opposite case, 0 when it
    // has both or neither.
    [[nodiscard]] char entityRestriction(int group) const;
    // False for the odd indices 1..23, whose groups the archive page does not show.
    [[nodiscard]] static bool isListed(int group);

    // The first row with that address, or nullptr.
    [[nodiscard]] const DsfgGroupRow* rowOf(std::string_view address) const;

private:
    struct Index;
    struct GroupIndex;
    struct ChannelIndex;

    explicit C_DSfGGroupConfig(std::span<const DsfgGroupRow> rows,
                               std::shared_ptr<const Index> index);
    const GroupIndex* groupIndex(int group) const;
    // The channels numbered channel of group; nullptr when it has none.
    const ChannelIndex* channelIndex(int group, int channel) const;

    std::shared_ptr<const std::vector<DsfgGroupRow>> m_own;
    std::span<const DsfgGroupRow> m_rows;
    // The answers that do not depend on a question's channel or letter, and the rows and channels
    // of each group and channel in the orders the searches take, pointing into m_rows.
    std::shared_ptr<const Index> m_index;
};
