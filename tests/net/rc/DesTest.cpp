#include "net/rc/Des.h"

#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <vector>

namespace {

using Block = std::array<std::uint8_t, 8>;

Block Encrypt(const Block& key, const Block& plain)
{
    DesKeySchedule schedule;
    DesSetKey(schedule, key, DesDirection::Encrypt);
    Block out{};
    DesEncryptBlock(schedule, plain, out);
    return out;
}

std::uint8_t Reversed(std::uint8_t b)
{
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1 << i))
            r |= static_cast<std::uint8_t>(0x80 >> i);
    return r;
}

std::string Hex(const Block& b)
{
    std::string text;
    char part[3];
    for (std::uint8_t v : b) {
        std::snprintf(part, sizeof part, "%02X", v);
        text += part;
    }
    return text;
}

} // namespace

TEST(Des, StandardExampleHoldsWithTheBitReversedKey)
{
    // The standard's worked example (key 13 34 57 79 9B BC DF F1) with each key byte reversed.
    const Block key = {0xC8, 0x2C, 0xEA, 0x9E, 0xD9, 0x3D, 0xFB, 0x8F};
    const Block plain = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const Block cipher = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};
    EXPECT_EQ(Encrypt(key, plain), cipher);

    DesKeySchedule decrypt;
    DesSetKey(decrypt, key, DesDirection::Decrypt);
    Block back{};
    DesEncryptBlock(decrypt, cipher, back);
    EXPECT_EQ(back, plain);
}

TEST(Des, TopBitsOfKeyBytesDoNotMatterAndInPlaceEqualsSeparate)
{
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        Block key{}, plain{};
        for (auto& b : key)
            b = static_cast<std::uint8_t>(random());
        for (auto& b : plain)
            b = static_cast<std::uint8_t>(random());
        Block flipped = key;
        for (auto& b : flipped)
            b ^= static_cast<std::uint8_t>(random() & 0x80);
        const Block separate = Encrypt(key, plain);
        EXPECT_EQ(Encrypt(flipped, plain), separate);

        DesKeySchedule schedule;
        DesSetKey(schedule, key, DesDirection::Encrypt);
        Block inPlace = plain;
        DesEncryptBlock(schedule, inPlace, inPlace);
        EXPECT_EQ(inPlace, separate);
    }
}

// Random keys and blocks against the standard cipher of OpenSSL (its legacy provider) fed with
// the bit-reversed key bytes: one shell run of openssl for the whole batch.
TEST(Des, AgreesWithOpensslOnRandomKeysAndBlocks)
{
    if (std::system("openssl version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "openssl is not installed";
    TempDevice folder;
    const std::filesystem::path dir = folder.Root();
    constexpr int KEYS = 24, BLOCKS = 8;
    std::mt19937 random(20261215);
    std::vector<Block> keys(KEYS);
    std::vector<std::vector<std::uint8_t>> plains(KEYS);
    std::ostringstream script;
    for (int k = 0; k < KEYS; ++k) {
        for (auto& b : keys[k])
            b = static_cast<std::uint8_t>(random());
        Block reversed{};
        for (std::size_t i = 0; i < 8; ++i)
            reversed[i] = Reversed(keys[k][i]);
        plains[k].resize(8 * BLOCKS);
        for (auto& b : plains[k])
            b = static_cast<std::uint8_t>(random());
        const auto in = dir / ("p" + std::to_string(k));
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(plains[k].data()),
                   static_cast<std::streamsize>(plains[k].size()));
        script << "openssl enc -des-ecb -provider legacy -provider default -nopad -K "
               << Hex(reversed) << " -in '" << in.string() << "' -out '"
               << (dir / ("c" + std::to_string(k))).string() << "' || exit 1\n";
    }
    const auto scriptPath = dir / "batch.sh";
    std::ofstream(scriptPath) << script.str();
    ASSERT_EQ(std::system(("/bin/sh '" + scriptPath.string() + "'").c_str()), 0);

    for (int k = 0; k < KEYS; ++k) {
        std::ifstream in(dir / ("c" + std::to_string(k)), std::ios::binary);
        const std::vector<std::uint8_t> theirs{std::istreambuf_iterator<char>(in), {}};
        ASSERT_EQ(theirs.size(), plains[k].size()) << "key " << k;
        for (int b = 0; b < BLOCKS; ++b) {
            Block plain{}, expected{};
            std::copy_n(plains[k].begin() + 8 * b, 8, plain.begin());
            std::copy_n(theirs.begin() + 8 * b, 8, expected.begin());
            EXPECT_EQ(Encrypt(keys[k], plain), expected) << "key " << k << " block " << b;
        }
    }
}
