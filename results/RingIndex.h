#pragma once

#include <cstdint>

// The indexes of a ring file as its header keeps them: empty (1: no entry), maxentries (the
// capacity), oldest and newest (slots). Shared by the ring archives and the event log, whose
// headers hold these fields at different widths. Each function takes a header that passed the
// checks on open: oldest and newest below maxentries.
namespace RingIndex {

// The slot after slot in a ring of capacity slots.
template <typename T> constexpr T Next(T slot, T capacity)
{
    return slot + 1 >= capacity ? T{0} : static_cast<T>(slot + 1);
}

// The number of entries: 0 when empty, all once the ring wrapped.
template <typename H> constexpr auto Count(const H& h) -> decltype(h.maxentries)
{
    using T = decltype(h.maxentries);
    if (h.empty == 1)
        return T{0};
    if (h.oldest != 0)
        return h.maxentries;
    return static_cast<T>(h.newest + 1);
}

// The header after one more entry: the next slot becomes the newest, and in a full ring the
// oldest moves on past it.
template <typename H> constexpr H Advanced(H h)
{
    if (h.empty == 1) {
        h.empty = 0;
        h.oldest = 0;
        h.newest = 0;
        return h;
    }
    h.newest = Next(h.newest, h.maxentries);
    if (h.oldest == h.newest)
        h.oldest = Next(h.oldest, h.maxentries);
    return h;
}

// The slot of logical index (0 = oldest), or -1 when the ring is empty or index out of range.
template <typename H> constexpr std::int64_t Slot(const H& h, std::int64_t index)
{
    if (h.empty == 1 || index < 0 || index >= static_cast<std::int64_t>(Count(h)))
        return -1;
    if (h.oldest == 0)
        return index;
    return (h.oldest + index) % h.maxentries;
}

} // namespace RingIndex
