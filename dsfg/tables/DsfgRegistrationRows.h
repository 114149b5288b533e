#pragma once

#include "dsfg/tables/DsfgElementRow.h"

#include <array>
#include <cstddef>

// The registration entity's own rows follow one rule, so they are built here at compile time
// rather than listed: a group letter g (a..y for the archive groups 0..24) and a channel letter
// c (f..z for the channels 0..20) give
//   "ca" g a..e    information about group g by code 7..11,
//   "ca" g c a..f  channel c of group g by code 12..17,
// and "cb" x y a..e for the 31 participant pairs (x, y) = (a..c, a..j) and (d, a) give the
// participant information of bus x - 'a', participant y - 'a' by code 2..6.
inline constexpr std::size_t DSFG_REGISTRATION_RULE_ROWS = 3430;

namespace dsfg_detail {

constexpr DsfgElementRow RuleRow(const char* letters, std::size_t length, DsfgRepresentation rep,
                                 DsfgSourceKind kind, int code, int group, int channel)
{
    DsfgElementRow row{};
    for (std::size_t i = 0; i < length; ++i)
        row.address[i] = letters[i];
    row.representation = rep;
    row.sourceKind = kind;
    row.valueId = code;
    row.group = group;
    row.channel = channel;
    return row;
}

// Appends the rule rows in address order to out, from index i on; returns the index after them.
constexpr std::size_t AppendRuleRows(DsfgElementRow* out, std::size_t i)
{
    using R = DsfgRepresentation;
    constexpr R groupReps[5] = {R::Text, R::Integer, R::Integer, R::Integer, R::Integer};
    constexpr R channelReps[6] = {R::Text, R::Text, R::Text, R::ByType, R::Integer, R::Text};
    for (int g = 0; g < 25; ++g) {
        for (int k = 0; k < 5; ++k) {
            const char a[] = {'c', 'a', char('a' + g), char('a' + k)};
            out[i++] = RuleRow(a, 4, groupReps[k], DsfgSourceKind::GroupInfo, 7 + k, g, -1);
        }
        for (int c = 0; c < 21; ++c) {
            for (int k = 0; k < 6; ++k) {
                const char a[] = {'c', 'a', char('a' + g), char('f' + c), char('a' + k)};
                out[i++] =
                    RuleRow(a, 5, channelReps[k], DsfgSourceKind::GroupChannel, 12 + k, g, c);
            }
        }
    }
    for (int pair = 0; pair < 31; ++pair) {
        const int x = pair / 10;
        const int y = pair % 10;
        for (int k = 0; k < 5; ++k) {
            const char a[] = {'c', 'b', char('a' + x), char('a' + y), char('a' + k)};
            out[i++] = RuleRow(a, 5, R::Integer, DsfgSourceKind::Participant, 2 + k, x, y);
        }
    }
    return i;
}

constexpr bool AddressLess(const DsfgElementRow& a, const DsfgElementRow& b)
{
    for (std::size_t i = 0; i < sizeof a.address; ++i) {
        const auto ca = static_cast<unsigned char>(a.address[i]);
        const auto cb = static_cast<unsigned char>(b.address[i]);
        if (ca != cb)
            return ca < cb;
        if (ca == 0)
            return false;
    }
    return false;
}

} // namespace dsfg_detail

// The registration entity's table: its general rows (all before "c" in address order), the rule
// rows, and the row that ends the table.
template <std::size_t N>
constexpr std::array<DsfgElementRow, N + DSFG_REGISTRATION_RULE_ROWS + 1>
DsfgRegistrationTable(const DsfgElementRow (&general)[N])
{
    std::array<DsfgElementRow, N + DSFG_REGISTRATION_RULE_ROWS + 1> rows{};
    std::size_t i = 0;
    for (const DsfgElementRow& row : general)
        rows[i++] = row;
    i = dsfg_detail::AppendRuleRows(rows.data(), i);
    rows[i] = DsfgElementRow{};
    return rows;
}

// True when the rows before the ending row (the last) are strictly ascending by address.
template <typename Rows> constexpr bool DsfgRowsSorted(const Rows& rows)
{
    const std::size_t count = std::size(rows) - 1;
    for (std::size_t i = 1; i < count; ++i) {
        if (!dsfg_detail::AddressLess(rows[i - 1], rows[i]))
            return false;
    }
    return rows[count].address[0] == 0;
}
