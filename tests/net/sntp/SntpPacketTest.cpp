/*
 * Checks the 48-byte message against hand-computed bytes and times, then the NTP clock reading and
 * the handling of server address texts. Packing is compared with literal bytes, so the test that
 * unpacks Pack's own output does not rest on the two merely agreeing. The times are binary
 * fractions a double holds exactly, which lets EXPECT_EQ compare them without a tolerance.
 */
#include "net/sntp/SntpPacket.h"

#include "net/sntp/SntpQuery.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

// 2036-02-07 06:28:16 UTC, where the NTP seconds pass 2^32.
constexpr double ERA_ONE = 4294967296.0;

} // namespace

TEST(SntpPacket, RequestCarriesVersionThreeClientModeAndItsSendingTime)
{
    SntpPacket p;
    p.InitRequest(3900000000.5);
    auto bytes = p.Pack();
    // Leap 0 in the top two bits, version 3 and mode 3: 3 << 3 | 3 = 0x1B.
    EXPECT_EQ(bytes[0], 0x1B);
    EXPECT_EQ(bytes[1], 15);
    EXPECT_EQ(bytes[2], 8);
    EXPECT_EQ(bytes[3], 0);
    for (int i = 4; i < 40; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
    // 3900000000 = 0xE8754700, and half a second.
    const std::uint8_t transmit[8] = {0xE8, 0x75, 0x47, 0x00, 0x80, 0x00, 0x00, 0x00};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(bytes[40 + i], transmit[i]) << i;
    EXPECT_EQ(p.sent, p.transmit);
}

TEST(SntpPacket, TimestampsRoundTripAcrossTheEraOf2036)
{
    struct Case {
        const char* name;
        double ntp;
        std::uint64_t wire;
    } cases[] = {
        {"2026", 3974515200.25, (std::uint64_t{3974515200} << 32) | 0x40000000},
        {"last second of era 0", ERA_ONE - 1, std::uint64_t{0xFFFFFFFF} << 32},
        {"second second of era 1", ERA_ONE + 1, std::uint64_t{1} << 32},
        {"2037", ERA_ONE + 30000000.75, (std::uint64_t{30000000} << 32) | 0xC0000000},
        {"not set", 0, 0},
    };
    // A wire time with the top bit of its seconds clear belongs to era 1, so 1 << 32 reads back as
    // 2^32 + 1. The exact start of era 1 has no row: its stamp would be 0, which means not set.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NtpToTimestamp(c.ntp), c.wire);
        EXPECT_EQ(NtpFromTimestamp(c.wire), c.ntp);
        if (c.ntp != 0) {
            EXPECT_EQ(NtpFromTimestamp(NtpToTimestamp(c.ntp + 0.5)), c.ntp + 0.5);
        }
    }
}

TEST(SntpPacket, UnpackReadsEveryFieldAndRefusesAShortMessage)
{
    SntpPacket sent;
    sent.InitRequest(ERA_ONE + 100.5);
    sent.leap = 3;
    sent.mode = 4;
    sent.stratum = 2;
    // Negative values show that both bytes are read back as signed: -6 travels as 0xFA and -20 as
    // 0xEC.
    sent.poll = -6;
    sent.precision = -20;
    sent.rootDispersion = 1.5;
    // Reference and originate lie in era 0, receive and transmit in era 1, so each stamp must find
    // its era by itself.
    sent.reference = 3900000000.0;
    sent.originate = 3900000001.0;
    sent.receive = ERA_ONE + 99.25;
    auto bytes = sent.Pack();
    SntpPacket got;
    ASSERT_TRUE(got.Unpack(bytes, 42.0));
    EXPECT_EQ(got.leap, 3);
    EXPECT_EQ(got.version, 3);
    EXPECT_EQ(got.mode, 4);
    EXPECT_EQ(got.stratum, 2);
    EXPECT_EQ(got.poll, -6);
    EXPECT_EQ(got.precision, -20);
    EXPECT_EQ(got.rootDispersion, 1.5);
    EXPECT_EQ(got.reference, sent.reference);
    EXPECT_EQ(got.originate, sent.originate);
    EXPECT_EQ(got.receive, sent.receive);
    EXPECT_EQ(got.transmit, sent.transmit);
    EXPECT_EQ(got.arrival, 42.0);
    // One byte short of the 48 a message needs.
    EXPECT_FALSE(got.Unpack(std::span(bytes).first(47), 0));
}

TEST(SntpPacket, NtpNowReadsTheProgramClock)
{
    // 2037-01-01 00:00:00 UTC.
    FakeClock clock(2114380800000);
    ScopedClock lend(clock);
    // The sum is 4323369600, past 2^32: the time must not wrap at the era's end.
    EXPECT_EQ(NtpNow(), 2114380800.0 + NTP_UNIX_OFFSET_SECONDS);
    ASSERT_TRUE(clock.Shift(1500));
    EXPECT_EQ(GetTimeOfDay(), 2114380801.5 + NTP_UNIX_OFFSET_SECONDS);
}

TEST(SntpServerAddress, LeadingZerosAreRemovedAndOctetsReadAsDecimal)
{
    struct Case {
        std::string text;
        std::string cleaned;
        std::optional<std::uint32_t> bytes; // a.b.c.d as 0xAABBCCDD
    } cases[] = {
        {"192.168.001.053", "192.168.1.53", 0xC0A80135},
        {"10.008.00.0", "10.8.0.0", 0x0A080000},
        {"010.1.2.3", "010.1.2.3", 0x0A010203},
        {"127.0.0.1", "127.0.0.1", 0x7F000001},
        {"1.0009.2.3", "1.09.2.3", 0x01090203},
        {"10.0.0.0 ", "10.0.0.0 ", 0x0A000000},
        {" 10. 0.+0.00 ", " 10. 0.+0.0 ", 0x0A000000},
        {"1.2.3", "1.2.3", std::nullopt},
        {"", "", std::nullopt},
        {"time.example", "time.example", std::nullopt},
    };
    // At most two zeros go from an octet after the first, so 0009 becomes 09; the first stays, and
    // 010 reads as ten, not octal eight.
    for (Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        CleanSntpServerAddress(text);
        EXPECT_EQ(text, c.cleaned);
        auto address = SntpServerAddress(text);
        ASSERT_EQ(address.has_value(), c.bytes.has_value());
        if (address) {
            // The address is in network byte order, so its bytes are read from memory, first octet
            // first, whatever the host's order.
            auto* b = reinterpret_cast<const std::uint8_t*>(&*address);
            std::uint32_t value = std::uint32_t{b[0]} << 24 | b[1] << 16 | b[2] << 8 | b[3];
            EXPECT_EQ(value, *c.bytes);
        }
    }
}
