/*
 * Checks the address lookups over the element tables, one table per entity letter, against fixed
 * expectations and against the group configuration. An exact search needs the whole address, a
 * range is found by its two ends, and a walk from one end to the other goes row by row with next.
 * The shipped tables are tested first. The last test runs the Dsfg...In functions on a small table
 * of its own, where rows without a value can be placed at will.
 */
#include "dsfg/tables/C_DSfGDirectory.h"

#include "dsfg/tables/C_DSfGGroupConfig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Rep = DsfgRepresentation;
using Kind = DsfgSourceKind;

// Gives a missing row a printable name, so that a comparison with an expected address fails with
// readable text instead of reading through a null pointer.
std::string Address(const DsfgElementRow* row)
{
    return row ? std::string(row->address) : std::string("(none)");
}

// The empty lower address starts at the first row and next passes over rows whose valueId is -1,
// so the result falls short of the table's count as soon as one row has no value.
std::size_t ValuedRows(char table)
{
    std::size_t n = 0;
    for (const DsfgElementRow* r = C_DSfGDirectory::rangeFirst("", table); r;
         r = C_DSfGDirectory::next(r))
        ++n;
    return n;
}

TEST(C_DSfGDirectory, EveryTableHoldsItsRowsWithAValueInOrder)
{
    // The R count follows from its address scheme: 36 general rows, 25 groups (third letter a to
    // y) of 131 rows each and 31 participants of 5 rows each, so 36 + 3275 + 155 = 3466.
    const struct {
        char table;
        std::size_t rows;
    } cases[] = {{'D', 49}, {'R', 3466}, {'W', 142}, {'G', 476}, {'Q', 218}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        const DsfgElementTable* t = C_DSfGDirectory::table(c.table);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->count, c.rows);
        EXPECT_EQ(ValuedRows(c.table), c.rows);
        // The array holds one entry more than count. Its empty address marks the end, which next
        // depends on because it is given a row pointer but no count.
        EXPECT_EQ(t->rows[t->count].address[0], '\0');
        // Strictly less, so a duplicate address fails here just as a wrong order does.
        for (std::size_t i = 1; i < t->count; ++i)
            ASSERT_LT(std::string(t->rows[i - 1].address), std::string(t->rows[i].address));
    }
}

TEST(C_DSfGDirectory, FindsRowsInTheTableOfTheEntityThatWasAsked)
{
    // The table letter decides which row an address means: "aba" has value 10 in D but 4 in R. In
    // the registration rows the letters count from a, and channels start at f, so "cayzf" is group
    // 24 (y), channel 20 (z).
    const struct {
        const char* address;
        char table;
        Kind kind;
        Rep rep;
        int value;
        int group;
        int channel;
    } cases[] = {
        {"aaa", 'D', Kind::Entity, Rep::Text, 0, -1, -1},
        {"aaa", 'd', Kind::Entity, Rep::Text, 0, -1, -1},
        {"aaa", 'R', Kind::Entity, Rep::Text, 0, -1, -1},
        {"aaa", 'W', Kind::Entity, Rep::Text, 0, -1, -1},
        {"aaa", 'G', Kind::Entity, Rep::Text, 0, -1, -1},
        {"aaa", 'Q', Kind::Entity, Rep::Text, 0, -1, -1},
        // The manufacturer's and the device type's fixed texts differ per entity.
        {"aba", 'D', Kind::FixedText, Rep::Text, 10, -1, -1},
        {"aba", 'R', Kind::FixedText, Rep::Text, 4, -1, -1},
        {"abb", 'W', Kind::FixedText, Rep::Text, 7, -1, -1},
        {"abb", 'Q', Kind::FixedText, Rep::Text, 1, -1, -1},
        {"aeb", 'G', Kind::Value, Rep::Time, 427, -1, -1},
        {"eeaa", 'D', Kind::Value, Rep::Integer, 432, -1, -1},
        {"qaaaa", 'Q', Kind::OtherValue, Rep::Exponent, 206, -1, -1},
        {"qeq", 'Q', Kind::ArchivedValue, Rep::Integer, 170, 22, 0},
        {"qiea", 'Q', Kind::Entity, Rep::Integer, 18, 22, -1},
        {"qjd", 'Q', Kind::ListName, Rep::Text, 43, -1, -1},
        {"dbbm", 'G', Kind::FixedText, Rep::Exponent, 30, -1, -1},
        {"daccf", 'G', Kind::Unanswered, Rep::Exponent, 197, -1, -1},
        {"dhacd", 'G', Kind::OtherValue, Rep::Exponent, 218, -1, -1},
        {"dhtcb", 'G', Kind::ArchivedValue, Rep::Exponent, 78, 4, 15},
        {"wcama", 'W', Kind::FixedText, Rep::Integer, 43, -1, -1},
        // The registration entity's rows by their rule.
        {"caaa", 'R', Kind::GroupInfo, Rep::Text, 7, 0, -1},
        {"caye", 'R', Kind::GroupInfo, Rep::Integer, 11, 24, -1},
        {"cagfd", 'R', Kind::GroupChannel, Rep::ByType, 15, 6, 0},
        {"cayzf", 'R', Kind::GroupChannel, Rep::Text, 17, 24, 20},
        {"cbaaa", 'R', Kind::Participant, Rep::Integer, 2, 0, 0},
        {"cbcje", 'R', Kind::Participant, Rep::Integer, 6, 2, 9},
        {"cbdaa", 'R', Kind::Participant, Rep::Integer, 2, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " in " + c.table);
        const DsfgElementRow* row = C_DSfGDirectory::find(c.address, c.table);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(std::string(row->address), c.address);
        EXPECT_EQ(row->sourceKind, c.kind);
        EXPECT_EQ(row->representation, c.rep);
        EXPECT_EQ(row->valueId, c.value);
        EXPECT_EQ(row->group, c.group);
        EXPECT_EQ(row->channel, c.channel);
    }
    // Absent rows, rows of another table, rows the registration rule does not make.
    const struct {
        const char* address;
        char table;
    } absent[] = {{"acc", 'D'},   {"acc", 'Q'},   {"aaa", 'X'},    {"aaa", 'q'},
                  {"eeaa", 'Q'},  {"qaaa", 'Q'},  {"qaaaaa", 'Q'}, {"", 'Q'},
                  {"cbdba", 'R'}, {"cbaka", 'R'}, {"cazaa", 'R'},  {"caaea", 'R'}};
    // "eeaa" exists in D but not in Q, and the lower-case 'q' finds no table although 'd' above
    // does. "cazaa" would be group 25 and "cbaka" an eleventh participant, one past the last of
    // each. The empty address matches nothing here, though a range may start with it.
    for (const auto& c : absent) {
        SCOPED_TRACE(std::string(c.address) + " in " + c.table);
        EXPECT_EQ(C_DSfGDirectory::find(c.address, c.table), nullptr);
    }
}

TEST(C_DSfGDirectory, RangesRunFromTheFirstRowAtTheLowerAddressToTheLastRowOfTheUpperPrefix)
{
    // A range starts at the first row not below the lower address and ends at the last row that
    // begins with the upper one or sorts before it. No row is called "qaaab", so that range starts
    // at "qaaad". No row begins with "qc", so that one ends at "qboah", the last of "qb".
    const struct {
        const char* name;
        const char* lower;
        const char* upper;
        char table;
        const char* first;
        const char* last;
        std::size_t rows;
    } cases[] = {
        {"one prefix", "qa", "qa", 'Q', "qaaaa", "qakah", 50},
        {"two prefixes", "qa", "qb", 'Q', "qaaaa", "qboah", 110},
        {"upper prefix without rows", "qa", "qc", 'Q', "qaaaa", "qboah", 110},
        {"whole table", "", "z", 'D', "aaa", "eebf", 49},
        {"general rows", "a", "a", 'R', "aaa", "afn", 36},
        {"lower address between rows", "qaaab", "qaaa", 'Q', "qaaad", "qaaaj", 5},
        {"group rows of one group", "caga", "cag", 'R', "caga", "cagzf", 5 + 21 * 6},
        {"last participant", "cbd", "cbd", 'R', "cbdaa", "cbdae", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DsfgElementRow* first = C_DSfGDirectory::rangeFirst(c.lower, c.table);
        const DsfgElementRow* last = C_DSfGDirectory::rangeLast(c.upper, c.table);
        EXPECT_EQ(Address(first), c.first);
        EXPECT_EQ(Address(last), c.last);
        std::size_t rows = 0;
        // Counts both ends. If next never met the last row, the loop would run to the end of the
        // table and the count would be too high.
        for (const DsfgElementRow* r = first; r; r = C_DSfGDirectory::next(r)) {
            ++rows;
            if (r == last)
                break;
        }
        EXPECT_EQ(rows, c.rows);
    }
}

TEST(C_DSfGDirectory, RangesBeyondTheTableFindNothing)
{
    // Nothing sorts at or after "qz", and "0" sorts before every letter, so both ends come back
    // null. An upper address beyond the table is no error: "zz" gives the last row. Since next
    // accepts null, a walk may start from a failed search.
    EXPECT_EQ(C_DSfGDirectory::rangeFirst("qz", 'Q'), nullptr);
    EXPECT_EQ(C_DSfGDirectory::rangeFirst("aaa", 'X'), nullptr);
    EXPECT_EQ(C_DSfGDirectory::rangeLast("0", 'Q'), nullptr);
    EXPECT_EQ(Address(C_DSfGDirectory::rangeLast("zz", 'Q')), "qlab");
    EXPECT_EQ(C_DSfGDirectory::next(C_DSfGDirectory::find("qlab", 'Q')), nullptr);
    EXPECT_EQ(C_DSfGDirectory::next(nullptr), nullptr);
}

TEST(C_DSfGDirectory, RepresentationIsLookedUpInTheTableOfTheFirstLetter)
{
    // No table is passed, so the first letter picks it: a means D, c means R. ByType is the answer
    // when no row is found, as for "qzz". It is also the answer for "eeaa", which has a row in D,
    // because the letter e leads to no entity.
    const struct {
        const char* address;
        Rep rep;
        char entity;
    } cases[] = {
        {"qaaaa", Rep::Exponent, 'Q'}, {"qzz", Rep::ByType, 'Q'}, {"xaa", Rep::ByType, 0},
        {"aca", Rep::Time, 'D'},       {"adb", Rep::Flag, 'D'},   {"cagfd", Rep::ByType, 'R'},
        {"caaa", Rep::Text, 'R'},      {"dei", Rep::Hex, 'G'},    {"weabb", Rep::Fraction, 'W'},
        {"eeaa", Rep::ByType, 0},      {"", Rep::ByType, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(C_DSfGDirectory::representationOf(c.address), c.rep);
        EXPECT_EQ(C_DSfGDirectory::entityOf(c.address), c.entity);
    }
}

// A live read of an archived element gives what its archive channel holds, so the day group
// gives day means; dcld alone reads the component whose hour mean group 4 archives.
TEST(C_DSfGDirectory, ArchivedElementsNameTheValueTheirArchiveChannelHolds)
{
    const C_DSfGGroupConfig groups;
    int placed = 0;
    for (const DsfgElementTable& t : DSFG_ELEMENT_TABLES) {
        for (std::size_t i = 0; i < t.count; ++i) {
            const DsfgElementRow& row = t.rows[i];
            // A negative channel names no place in a group, so there is nothing to look up for
            // such a row.
            if (row.sourceKind != Kind::ArchivedValue || row.channel < 0 ||
                std::string(row.address) == "dcld")
                continue;
            SCOPED_TRACE(row.address);
            ++placed;
            // The round trip must return the row's own address: the row names group and channel,
            // and the group configuration names the address stored there for the same letter.
            EXPECT_EQ(groups.addressOfLetter(row.group, row.channel, t.letter), row.address);
            EXPECT_EQ(groups.valueIdOf(row.group, row.channel, t.letter), row.valueId);
        }
    }
    // Without this the test would also pass if the filter above let no row through.
    EXPECT_GT(placed, 200);
    EXPECT_EQ(C_DSfGDirectory::find("wnaag", 'W')->valueId, 208);
    EXPECT_EQ(C_DSfGDirectory::find("wnayd", 'W')->valueId, 18);
}

// A table of -1 rows among served ones: they behave as absent rows in every search.
TEST(C_DSfGDirectory, RowsWithoutValueBehaveAsAbsent)
{
    // Only "b" (1) and "f" (3) have a value. The empty entry after the five counted rows ends the
    // table.
    const DsfgElementRow rows[] = {
        {"b", Rep::Text, Kind::Value, 1, -1, -1},  {"d", Rep::Text, Kind::Value, -1, -1, -1},
        {"f", Rep::Text, Kind::Value, 3, -1, -1},  {"fa", Rep::Text, Kind::Value, -1, -1, -1},
        {"h", Rep::Text, Kind::Value, -1, -1, -1}, {},
    };
    const DsfgElementTable table{'T', rows, 5};
    EXPECT_EQ(Address(DsfgFindIn(table, "b")), "b");
    EXPECT_EQ(Address(DsfgFindIn(table, "d")), "(none)");
    // The first row from "c" on is "d", which has no value, so the search moves forward to "f".
    // From "g" on there is only "h", hence no result.
    EXPECT_EQ(Address(DsfgRangeFirstIn(table, "c")), "f");
    EXPECT_EQ(Address(DsfgRangeFirstIn(table, "g")), "(none)");
    // Here the search moves backward: "d" is the last row up to "e" but has no value, which leaves
    // "b". For the prefix "f" it likewise passes over "fa".
    EXPECT_EQ(Address(DsfgRangeLastIn(table, "e")), "b");
    EXPECT_EQ(Address(DsfgRangeLastIn(table, "f")), "f");
    EXPECT_EQ(Address(DsfgRangeLastIn(table, "z")), "f");
    EXPECT_EQ(Address(DsfgRangeLastIn(table, "a")), "(none)");
    EXPECT_EQ(Address(C_DSfGDirectory::next(&rows[0])), "f");
    EXPECT_EQ(Address(C_DSfGDirectory::next(&rows[2])), "(none)");

    // With a count of 1 the search returns null even for the address of the one counted row.
    const DsfgElementTable oneRow{'T', rows, 1};
    EXPECT_EQ(DsfgFindIn(oneRow, "b"), nullptr);
}

} // namespace
