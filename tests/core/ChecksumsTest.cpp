/*
 * Checks the Modbus CRC-16 and CRC-32 functions against standard check values, a framed message
 * and a Python process that computes the same sums. For the comparison with Python, random bytes
 * are written to a file in a TempDevice, so the in-memory functions, the file function and Python
 * all work on the same content.
 */
#include "core/Checksums.h"

#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> Bytes(const std::string& s)
{
    return {s.begin(), s.end()};
}

// Runs python3 with crcmod and zlib as an independent implementation over the same bytes.
std::string PythonCrcs(const std::filesystem::path& file)
{
    // Prints the Modbus CRC as four hex digits, then the CRC-32 from crcmod and again from zlib as
    // eight digits each. The comparing test builds its expected text in this layout, so both
    // formats must change together.
    std::string cmd = "/usr/bin/python3 -c \"import sys,zlib,crcmod.predefined as p;"
                      "d=open(sys.argv[1],'rb').read();"
                      "print('%04X %08X %08X'%(p.mkCrcFun('modbus')(d),"
                      "p.mkCrcFun('crc-32')(d),zlib.crc32(d)))\" " +
                      file.string();
    std::FILE* pipe = popen(cmd.c_str(), "r");
    // An empty result never equals the expected text, so a failed start fails the test instead of
    // passing unnoticed.
    if (!pipe)
        return {};
    char buf[128] = {};
    std::string out = std::fgets(buf, sizeof buf, pipe) ? buf : "";
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

} // namespace

TEST(Checksums, StandardCheckValues)
{
    auto check = Bytes("123456789");
    EXPECT_EQ(ModbusCrc16(check.data(), check.data() + check.size()), 0x4B37);
    EXPECT_EQ(Crc16Update(check.data(), static_cast<std::uint16_t>(check.size()), 0xFFFF), 0x4B37);
    EXPECT_EQ(Crc32(check), 0xCBF43926u);
    // An empty range gives the Modbus start value 0xFFFF, and a zero length hands back the CRC
    // passed in, here 1.
    std::uint8_t none = 0;
    EXPECT_EQ(ModbusCrc16(&none, &none), 0xFFFF);
    EXPECT_EQ(Crc16Update(&none, 0, 1), 1);
}

TEST(Checksums, AppendedCrcPassesAndSwappedBytesFail)
{
    // Read holding registers 0..9 of unit 17, as on the wire.
    std::array<std::uint8_t, 8> frame = {0x11, 0x03, 0x00, 0x00, 0x00, 0x0A, 0, 0};
    // The end pointer marks the end of the data, not of the array: the CRC goes into the two bytes
    // behind it, low byte first.
    std::uint16_t crc = ModbusCrc16Append(frame.data(), frame.data() + 6);
    EXPECT_EQ(frame[6], crc & 0xFF);
    EXPECT_EQ(frame[7], crc >> 8);
    EXPECT_EQ(ModbusCrc16Check(frame.data(), frame.data() + 6), 0);
    // With two equal bytes the swap would change nothing and the last check would prove nothing.
    ASSERT_NE(frame[6], frame[7]);
    std::swap(frame[6], frame[7]);
    EXPECT_NE(ModbusCrc16Check(frame.data(), frame.data() + 6), 0);
}

TEST(Checksums, AgreeWithIndependentImplementation)
{
    TempDevice dev;
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (std::size_t size : {1u, 2u, 255u, 4096u, 70001u}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> data(size);
        for (auto& b : data)
            b = static_cast<std::uint8_t>(rng());
        auto file = dev.Root() / "data.bin";
        // The temporary stream is closed at the end of this statement, so the data is in the file
        // before it is read back.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(size));
        char expect[64];
        std::uint32_t crc32 = Crc32OfFile(file);
        std::snprintf(expect, sizeof expect, "%04X %08X %08X",
                      ModbusCrc16(data.data(), data.data() + size), crc32, crc32);
        EXPECT_EQ(PythonCrcs(file), expect);
        EXPECT_EQ(Crc32(data), crc32);
        // The length parameter has 16 bits: 70001 would wrap to 4465 and cover only the start of
        // the data.
        if (size <= 65535) {
            EXPECT_EQ(Crc16Update(data.data(), static_cast<std::uint16_t>(size), 0xFFFF),
                      ModbusCrc16(data.data(), data.data() + size));
        }
    }
}

TEST(Checksums, MissingOrEmptyFileGivesZero)
{
    TempDevice dev;
    EXPECT_EQ(Crc32OfFile(dev.Map("\\SDCard\\Bin\\Dio.exe")), 0u);
    // Opening the stream creates the file, and nothing is written to it.
    std::ofstream(dev.Root() / "empty");
    EXPECT_EQ(Crc32OfFile(dev.Root() / "empty"), 0u);
    EXPECT_EQ(Crc32OfFile({}), 0u);
}
