#include "net/rc/Des.h"

namespace {

// The standard's tables, bit positions counted from 1 at the most significant end.
constexpr std::uint8_t IP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                 62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                 57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                 61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr std::uint8_t FP[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                 38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                 36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                 34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

constexpr std::uint8_t PC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                  10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                  63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                  14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr std::uint8_t PC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                  26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                  51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr std::uint8_t ROTATIONS[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr std::uint8_t P[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr std::uint8_t S[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Substitution box i combined with P: the 4 output bits placed at their standard position
// (box i feeds bits 4i+1..4i+4 before P), then permuted.
struct SpTables {
    std::uint32_t box[8][64];
};

constexpr SpTables MakeSpTables()
{
    SpTables t{};
    for (int i = 0; i < 8; ++i) {
        for (int v = 0; v < 64; ++v) {
            const int row = ((v >> 4) & 2) | (v & 1);
            const int column = (v >> 1) & 15;
            const std::uint32_t raw = static_cast<std::uint32_t>(S[i][row * 16 + column])
                                      << (28 - 4 * i);
            std::uint32_t permuted = 0;
            for (int bit = 0; bit < 32; ++bit)
                if (raw & (0x80000000u >> (P[bit] - 1)))
                    permuted |= 0x80000000u >> bit;
            t.box[i][v] = permuted;
        }
    }
    return t;
}

constexpr SpTables SP = MakeSpTables();

// A permutation of 64 bits by a table of source positions counted from 1 at the top.
std::uint64_t Permute64(std::uint64_t in, const std::uint8_t (&table)[64])
{
    std::uint64_t out = 0;
    for (int bit = 0; bit < 64; ++bit)
        if (in & (std::uint64_t{1} << (64 - table[bit])))
            out |= std::uint64_t{1} << (63 - bit);
    return out;
}

std::uint32_t RotateRight(std::uint32_t v, int n)
{
    n &= 31;
    return n == 0 ? v : (v >> n) | (v << (32 - n));
}

// The 6-bit group of round key for box i (0..7) out of the compact form.
std::uint32_t KeyGroup(const DesKeySchedule& schedule, int round, int box)
{
    const std::uint32_t word = schedule.words[2 * round + (box & 1)];
    return (word >> (24 - 8 * (box / 2))) & 0x3F;
}

std::uint32_t Feistel(std::uint32_t r, const DesKeySchedule& schedule, int round)
{
    std::uint32_t out = 0;
    for (int box = 0; box < 8; ++box) {
        // The expansion gives box i the six bits 4i..4i+5 of r (counted from 1 at the top,
        // cyclically): r turned right until the last of them is the lowest bit.
        const std::uint32_t input = RotateRight(r, 27 - 4 * box) & 0x3F;
        out |= SP.box[box][input ^ KeyGroup(schedule, round, box)];
    }
    return out;
}

} // namespace

void DesSetKey(DesKeySchedule& schedule, std::span<const std::uint8_t, 8> key,
               DesDirection direction)
{
    // The 56-bit key register, bit j (0..55) counted from the start of C.
    bool reg[56];
    for (int j = 0; j < 56; ++j) {
        const int l = PC1[j] - 1;
        reg[j] = (key[static_cast<std::size_t>(l / 8)] >> (l % 8)) & 1;
    }
    int shift = 0;
    for (int round = 0; round < 16; ++round) {
        shift += ROTATIONS[round];
        bool rotated[56];
        for (int j = 0; j < 28; ++j) {
            rotated[j] = reg[(j + shift) % 28];
            rotated[28 + j] = reg[28 + (j + shift) % 28];
        }
        const int slot = direction == DesDirection::Encrypt ? round : 15 - round;
        std::uint32_t odd = 0, even = 0;
        for (int box = 0; box < 8; ++box) {
            std::uint32_t group = 0;
            for (int k = 0; k < 6; ++k)
                group = group << 1 | (rotated[PC2[6 * box + k] - 1] ? 1u : 0u);
            std::uint32_t& word = (box & 1) ? even : odd;
            word |= group << (24 - 8 * (box / 2));
        }
        schedule.words[static_cast<std::size_t>(2 * slot)] = odd;
        schedule.words[static_cast<std::size_t>(2 * slot + 1)] = even;
    }
}

void DesEncryptBlock(const DesKeySchedule& schedule, std::span<const std::uint8_t, 8> in,
                     std::span<std::uint8_t, 8> out)
{
    std::uint64_t block = 0;
    for (std::uint8_t b : in)
        block = block << 8 | b;
    block = Permute64(block, IP);
    auto l = static_cast<std::uint32_t>(block >> 32);
    auto r = static_cast<std::uint32_t>(block);
    for (int round = 0; round < 16; ++round) {
        const std::uint32_t next = l ^ Feistel(r, schedule, round);
        l = r;
        r = next;
    }
    // The halves swap once more before the final permutation.
    block = Permute64(static_cast<std::uint64_t>(r) << 32 | l, FP);
    for (int i = 7; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(block);
        block >>= 8;
    }
}
