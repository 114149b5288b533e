#include "core/ByteReader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Reads `count` fields of T at `offset` in bytes of `size`, at once and one at a time: the values
// and what the reader says afterwards.
template <typename T, typename One>
void ExpectArrayReadsAsSingles(std::size_t size, std::size_t offset, std::size_t count, One one)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(0x11 * i + 3);
    ByteReader atOnce(bytes);
    ByteReader single(bytes);
    atOnce.Skip(offset);
    single.Skip(offset);
    std::vector<T> got(count, T{1});
    atOnce.ReadLeArray(std::span(got));
    for (std::size_t i = 0; i < count; ++i) {
        const T expected = one(single);
        EXPECT_EQ(std::memcmp(&got[i], &expected, sizeof(T)), 0)
            << "size " << size << " offset " << offset << " field " << i;
    }
    EXPECT_EQ(atOnce.Ok(), single.Ok()) << size << " " << offset;
    EXPECT_EQ(atOnce.Position(), single.Position()) << size << " " << offset;
    EXPECT_EQ(atOnce.ReadU8(), single.ReadU8()) << size << " " << offset;
}

} // namespace

// Whole, cut short by the end, and after a failed read (offset past the end).
TEST(ByteReader, ArraysReadAsTheirFieldsOneAtATime)
{
    const struct {
        std::size_t size, offset, count;
    } cases[] = {{40, 3, 5}, {40, 1, 9}, {40, 30, 4}, {40, 41, 2}, {8, 0, 0}};
    for (const auto& c : cases) {
        ExpectArrayReadsAsSingles<std::uint16_t>(c.size, c.offset, c.count,
                                                 [](ByteReader& in) { return in.ReadU16Le(); });
        ExpectArrayReadsAsSingles<std::uint32_t>(c.size, c.offset, c.count,
                                                 [](ByteReader& in) { return in.ReadU32Le(); });
        ExpectArrayReadsAsSingles<std::int64_t>(c.size, c.offset, c.count,
                                                [](ByteReader& in) { return in.ReadI64Le(); });
        ExpectArrayReadsAsSingles<float>(c.size, c.offset, c.count,
                                         [](ByteReader& in) { return in.ReadF32Le(); });
    }
}
