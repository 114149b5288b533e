#include "dsfg/tables/C_DSfGDirectory.h"

#include <algorithm>

namespace {

std::string_view AddressOf(const DsfgElementRow& row)
{
    const char* end = std::find(row.address, row.address + sizeof row.address, '\0');
    return std::string_view(row.address, static_cast<std::size_t>(end - row.address));
}

// strcmp of the key with a row's address (both compared as unsigned characters).
int CompareWhole(std::string_view key, const DsfgElementRow& row)
{
    return key.compare(AddressOf(row));
}

// strncmp over the length of the prefix, a match counting as greater: the search moves past
// every row that begins with the prefix.
int ComparePrefixPast(std::string_view prefix, const DsfgElementRow& row)
{
    const int c = prefix.compare(AddressOf(row).substr(0, prefix.size()));
    return c == 0 ? 1 : c;
}

bool Served(const DsfgElementRow& row)
{
    return row.valueId != -1;
}

// The bisection all lookups share: the matching row or a neighbour of the key's place, as an
// index; -1 for a table of fewer than two rows.
template <typename Compare>
long Search(const DsfgElementTable& table, std::string_view key, Compare compare)
{
    if (table.count < 2)
        return -1;
    std::size_t lo = 0;
    std::size_t hi = table.count - 1;
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const int c = compare(key, table.rows[mid]);
        if (c == 0)
            return static_cast<long>(mid);
        if (c < 0)
            hi = mid;
        else
            lo = mid;
    }
    return static_cast<long>(compare(key, table.rows[lo]) <= 0 ? lo : hi);
}

} // namespace

const DsfgElementRow* DsfgFindIn(const DsfgElementTable& table, std::string_view address)
{
    const long i = Search(table, address, CompareWhole);
    if (i < 0)
        return nullptr;
    const DsfgElementRow& row = table.rows[i];
    return CompareWhole(address, row) == 0 && Served(row) ? &row : nullptr;
}

const DsfgElementRow* DsfgRangeFirstIn(const DsfgElementTable& table, std::string_view address)
{
    long i = Search(table, address, CompareWhole);
    if (i < 0)
        return nullptr;
    if (CompareWhole(address, table.rows[i]) > 0)
        ++i;
    while (static_cast<std::size_t>(i) < table.count && !Served(table.rows[i]))
        ++i;
    return static_cast<std::size_t>(i) < table.count ? &table.rows[i] : nullptr;
}

const DsfgElementRow* DsfgRangeLastIn(const DsfgElementTable& table, std::string_view prefix)
{
    long i = Search(table, prefix, ComparePrefixPast);
    if (i < 0)
        return nullptr;
    if (ComparePrefixPast(prefix, table.rows[i]) < 0)
        --i;
    while (i >= 0 && !Served(table.rows[i]))
        --i;
    return i >= 0 ? &table.rows[i] : nullptr;
}

const DsfgElementTable* C_DSfGDirectory::table(char letter)
{
    if (letter == 'd')
        letter = 'D';
    for (const DsfgElementTable& t : DSFG_ELEMENT_TABLES) {
        if (t.letter == letter)
            return &t;
    }
    return nullptr;
}

const DsfgElementRow* C_DSfGDirectory::find(std::string_view address, char letter)
{
    const DsfgElementTable* t = table(letter);
    return t ? DsfgFindIn(*t, address) : nullptr;
}

const DsfgElementRow* C_DSfGDirectory::rangeFirst(std::string_view address, char letter)
{
    const DsfgElementTable* t = table(letter);
    return t ? DsfgRangeFirstIn(*t, address) : nullptr;
}

const DsfgElementRow* C_DSfGDirectory::rangeLast(std::string_view prefix, char letter)
{
    const DsfgElementTable* t = table(letter);
    return t ? DsfgRangeLastIn(*t, prefix) : nullptr;
}

const DsfgElementRow* C_DSfGDirectory::next(const DsfgElementRow* row)
{
    if (!row || !row->address[0])
        return nullptr;
    do
        ++row;
    while (row->address[0] && !Served(*row));
    return row->address[0] ? row : nullptr;
}

char C_DSfGDirectory::entityOf(std::string_view address)
{
    if (address.empty())
        return 0;
    switch (address[0]) {
    case 'a':
        return 'D';
    case 'c':
        return 'R';
    case 'd':
        return 'G';
    case 'q':
        return 'Q';
    case 'w':
        return 'W';
    default:
        return 0;
    }
}

DsfgRepresentation C_DSfGDirectory::representationOf(std::string_view address)
{
    const DsfgElementRow* row = find(address, entityOf(address));
    return row ? row->representation : DsfgRepresentation::ByType;
}
