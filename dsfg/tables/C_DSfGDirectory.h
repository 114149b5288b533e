#pragma once

#include "dsfg/tables/DsfgElementRow.h"

#include <string_view>

// The data-element directory: for each entity kind (table letter 'D' or 'd', 'R', 'W', 'G', 'Q')
// which element addresses exist, how their values are represented on the bus and where each
// value comes from. The entity that received a query chooses the table, not the address.
//
// Every lookup is a bisection over a constant table, without allocation; any thread. A row with
// value id -1 counts as absent. nullptr means none.
class C_DSfGDirectory {
public:
    // The row of the address, or none when it is absent or the table letter is unknown.
    [[nodiscard]] static const DsfgElementRow* find(std::string_view address, char table);
    // The first row at or after the address, or none.
    [[nodiscard]] static const DsfgElementRow* rangeFirst(std::string_view address, char table);
    // The last row that begins with the prefix, or when none does, the last row before the place
    // where the prefix would stand; none when there is no such row.
    [[nodiscard]] static const DsfgElementRow* rangeLast(std::string_view prefix, char table);
    // The row after row in its table, or none at the end.
    [[nodiscard]] static const DsfgElementRow* next(const DsfgElementRow* row);

    // The entity letter by the first letter of the address: a 'D', c 'R', d 'G', q 'Q', w 'W';
    // 0 otherwise.
    [[nodiscard]] static char entityOf(std::string_view address);
    // The representation of the address in the table of its first letter (a in D, c in R, d in
    // G, q in Q, w in W), or ByType when it is not found there.
    [[nodiscard]] static DsfgRepresentation representationOf(std::string_view address);

    // The table of a letter, or nullptr.
    [[nodiscard]] static const DsfgElementTable* table(char letter);
};

// The searches of C_DSfGDirectory over one table.
[[nodiscard]] const DsfgElementRow* DsfgFindIn(const DsfgElementTable& table,
                                               std::string_view address);
[[nodiscard]] const DsfgElementRow* DsfgRangeFirstIn(const DsfgElementTable& table,
                                                     std::string_view address);
[[nodiscard]] const DsfgElementRow* DsfgRangeLastIn(const DsfgElementTable& table,
                                                    std::string_view prefix);
