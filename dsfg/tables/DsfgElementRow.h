#pragma once

#include "dsfg/tables/DsfgRepresentation.h"

#include <cstddef>
#include <cstdint>

// Where the value of a data element comes from; the value id of the row is a number in the space
// of its kind.
enum class DsfgSourceKind : std::uint32_t {
    Value = 0,         // program value of the value id; read and written with the access codes
    OtherValue = 1,    // the same as Value
    ArchivedValue = 2, // program value of the value id, read only; group and channel name its place
    ListName = 3,      // an archive group's address list; not answered by an element query
    GroupName = 4,     // an archive group; not answered by an element query
    GroupInfo = 5,     // information about the row's group by code 7..11
    GroupChannel = 6,  // the row's archive channel by code 12..17
    Entity = 7,        // entity and clock values by code
    Participant = 8,   // participant information of the bus by code 2..6
    Unanswered = 9,    // found, but never answered
    FixedText = 10,    // fixed text number of C_DSfGFix::Get_Text
};

// One row of the data-element directory.
struct DsfgElementRow {
    char address[8]; // lower-case letters, NUL-padded; empty in the row that ends a table
    DsfgRepresentation representation;
    DsfgSourceKind sourceKind;
    std::int32_t valueId; // -1: a row the device does not serve, handled as absent
    std::int32_t group;   // archive group of the row, or -1
    std::int32_t channel; // archive channel of the row, or -1
};

// One table of the directory: count rows sorted by strcmp of the address, followed by the row
// with an empty address that ends it (rows[count]).
struct DsfgElementTable {
    char letter;
    const DsfgElementRow* rows;
    std::size_t count;
};

// The tables of the entities D, R, W, G and Q (generated from data/DsfgDirectory.tsv, the rows of
// R by their rule).
inline constexpr int DSFG_ELEMENT_TABLE_COUNT = 5;
extern const DsfgElementTable DSFG_ELEMENT_TABLES[DSFG_ELEMENT_TABLE_COUNT];
