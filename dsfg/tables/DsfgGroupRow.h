#pragma once

#include <cstdint>

// One channel of a row of the archive group table.
struct DsfgGroupChannel {
    std::uint8_t listed;   // 1: in the row's address list; 0: only archived
    char letter;           // entity letter of the address ('Q', 'G' or 'W'); 0 ends the list
    char address[6];       // data-element address, NUL-padded
    std::int32_t valueId;  // the value archived in the channel
    std::int32_t position; // place in the row's own numbering, -1 when not archived
    std::int32_t channel;  // channel of the record (0..21), -1 when not archived
};

// One row of the archive group table.
struct DsfgGroupRow {
    std::int32_t capacity; // records of the group; 0 in a row that only adds an address list; -1
                           // ends the table
    std::int32_t entity;   // 'Q', 'G' or 0
    std::int32_t group;    // group index 0..24, -1 for a row that is only an address list
    char address[8];       // the data-element address that names the row; may be empty
    std::uint32_t triggerMask;        // kind bits that write a record into the group
    const DsfgGroupChannel* channels; // ended by a channel whose letter is 0
};

// The device's archive groups (generated from data/DsfgGroups.tsv): DSFG_GROUP_ROW_COUNT rows and
// the row of capacity -1 that ends them. The order of the rows is significant: every lookup
// takes the first match.
inline constexpr int DSFG_GROUP_ROW_COUNT = 36;
extern const DsfgGroupRow DSFG_GROUP_ROWS[DSFG_GROUP_ROW_COUNT + 1];
