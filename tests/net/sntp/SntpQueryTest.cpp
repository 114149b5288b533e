#include "net/sntp/SntpQuery.h"

#include "platform/Clock.h"
#include "platform/WakeFd.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

// A small SNTP server on loopback that plays what its options say.
struct SntpServer {
    explicit SntpServer(const std::vector<std::string>& options)
        : peer([&] {
            std::vector<std::string> argv{
                "/usr/bin/python3", (SourceDir() / "tests/net/sntp/sntp_test_server.py").string()};
            argv.insert(argv.end(), options.begin(), options.end());
            return argv;
        }())
        , port(static_cast<std::uint16_t>(WaitForPort(peer)))
    {
    }
    PeerProcess peer;
    std::uint16_t port;
};

// Seconds from now to 2037-06-01 00:00:00 UTC.
double SecondsTo2037()
{
    return 2127600000.0 - static_cast<double>(GetClock().UtcMicros()) / 1e6;
}

struct Case {
    const char* name;
    std::vector<std::string> options;
    int code;
    std::optional<double> offset;   // expected offset, within 50 ms and half the round trip
    std::int64_t clientClockMs = 0; // a fixed program clock; 0: the real one
};

} // namespace

TEST(SntpQuery, RepliesGiveTheirResultCodes)
{
    const std::string in2037 = std::to_string(SecondsTo2037());
    const Case cases[] = {
        {"no answer", {"--silent"}, 11, 0.0},
        {"47 bytes", {"--length", "47"}, 2, 0.0},
        {"68 bytes accepted", {"--length", "68", "--ahead", "0.5"}, 0, 0.5},
        // Longer replies (NTPv4 with a longer MAC, or extension fields) are refused whole, not
        // cut to the length taken.
        {"69 bytes", {"--length", "69", "--ahead", "0.5"}, 2, 0.0},
        {"72 bytes (a 20-byte MAC)", {"--length", "72", "--ahead", "0.5"}, 2, 0.0},
        {"1000 bytes", {"--length", "1000", "--ahead", "0.5"}, 2, 0.0},
        {"wrong originate skipped", {"--stray-first", "--ahead", "0.5"}, 0, 0.5},
        {"answered twice", {"--replies", "2", "--ahead", "-0.5"}, 0, -0.5},
        {"leap 3", {"--leap", "3"}, 4, 0.0},
        {"kiss-o'-death stratum 0", {"--stratum", "0"}, 4, 0.0},
        {"stratum 15", {"--stratum", "15", "--ahead", "0.5"}, 0, 0.5},
        {"unsynchronised stratum 16", {"--stratum", "16", "--ahead", "0.5"}, 3, 0.0},
        {"no reference time", {"--no-reference"}, 4, 0.0},
        {"broadcast mode 5", {"--mode", "5"}, 3, 0.0},
        {"version 5", {"--version", "5"}, 3, 0.0},
        {"0.2 s ahead, 20 ms round trip", {"--ahead", "0.2", "--rtt", "0.02"}, 0, 0.2},
        {"5 ms ahead, 40 ms round trip", {"--ahead", "0.005", "--rtt", "0.04"}, 9, std::nullopt},
        {"server dated 2037", {"--ahead", in2037}, 0, SecondsTo2037()},
        // 2037-06-01 00:00:00 UTC on the program clock; the server answers from the request.
        {"client in 2037", {"--clock", "request", "--ahead", "0.2"}, 0, 0.2, 2127600000000},
        {"late answer", {"--late", "2.5"}, 11, 0.0},
    };
    WakeFd stop;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SntpServer server(c.options);
        ASSERT_NE(server.port, 0);
        std::optional<FakeClock> fixed;
        std::optional<ScopedClock> lend;
        if (c.clientClockMs != 0) {
            fixed.emplace(c.clientClockMs);
            lend.emplace(*fixed);
        }
        std::string address = "127.0.0.1";
        double offset = 1234;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(SntpQuery(address, offset, server.port, stop), c.code);
        // One exchange knows the offset only to half its round trip, which on a busy machine (the
        // server is a Python process) can be more than the 50 ms allowed otherwise; a failed
        // query gives exactly 0.
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        const double tolerance = c.code == 0 ? 0.05 + took.count() / 2 : 0.05;
        if (c.offset) {
            EXPECT_NEAR(offset, *c.offset, tolerance);
        } else {
            EXPECT_EQ(offset, 1234) << "no offset is returned";
        }
        if (c.code == 11) {
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1990));
        }
    }
}

TEST(SntpQuery, AStreamOfStrayRepliesEndsWithTheWait)
{
    SntpServer server({"--stray-stream", "0.3"});
    ASSERT_NE(server.port, 0);
    WakeFd stop;
    std::string address = "127.0.0.1";
    double offset = 1;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SntpQuery(address, offset, server.port, stop), 11);
    // The server keeps sending for 20 s; the query ends with its own wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_GE(server.peer.CountLines("REQUEST"), 1);
}

TEST(SntpQuery, FailuresBeforeTheReply)
{
    SntpServer silent({"--silent"});
    WakeFd stop;
    stop.Set();
    struct Row {
        const char* name;
        std::string address;
        const WakeFd* stop;
        int code;
        double offset;
    } rows[] = {
        {"no address", "1.2.3", &stop, 6, 7.0},
        {"host name", "time.example", &stop, 6, 7.0},
        {"stopped while waiting", "127.000.000.001", &stop, 1, 0.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string address = r.address;
        double offset = 7;
        EXPECT_EQ(SntpQuery(address, offset, silent.port, *r.stop), r.code);
        EXPECT_EQ(offset, r.offset);
    }
    EXPECT_TRUE(silent.peer.WaitForLine("REQUEST", PEER_LINE_DEADLINE_MS).size() > 0)
        << "the cleaned address reached the server";
}

namespace {

// A program clock that stands still until it is first read (the request's time) and then stands
// the step further on (the reply's arrival): a round trip of a given length, however busy the
// machine is.
class SteppingClock : public Clock {
public:
    SteppingClock(std::int64_t startMicros, std::int64_t stepMicros)
        : m_start(startMicros)
        , m_step(stepMicros)
    {
    }
    std::int64_t UtcMillis() const override { return UtcMicros() / 1000; }
    std::int64_t UtcMicros() const override
    {
        return m_read.exchange(true) ? m_start + m_step : m_start;
    }
    std::int64_t SteadyMillis() const override { return 0; }
    [[nodiscard]] bool Shift(std::int64_t) override { return false; }

private:
    std::int64_t m_start;
    std::int64_t m_step;
    mutable std::atomic<bool> m_read{false};
};

} // namespace

// A reply is taken as long as its round trip is no longer than the offset it shows, either way
// (a round trip as long as the offset still tells which way the clock is off), and no longer than
// a second. The server answers from the request's time, so offset and round trip are exact.
TEST(SntpQuery, AReplyIsTakenWhileItsRoundTripIsNoLongerThanItsOffsetAndASecond)
{
    struct Row {
        const char* name;
        const char* ahead; // the server's clock ahead of the request's time
        std::int64_t roundTripMicros;
        int code;
        double offset; // as returned
    } rows[] = {
        {"no round trip, no offset", "0", 0, 0, 0.0},
        {"a round trip as long as the offset ahead", "0.375", 250000, 0, 0.25},
        {"a round trip just longer than the offset ahead", "0.37", 250000, 9, 1234},
        {"a round trip as long as the offset behind", "-0.125", 250000, 0, -0.25},
        {"a round trip just longer than the offset behind", "-0.12", 250000, 9, 1234},
        {"a round trip of a second", "1.5", 1000000, 0, 1.0},
        {"a round trip just over a second", "2", 1000001, 3, 0.0},
    };
    WakeFd stop;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SntpServer server({"--clock", "request", "--ahead", r.ahead});
        ASSERT_NE(server.port, 0);
        SteppingClock clock(1797465600000000, r.roundTripMicros); // 2026-12-17 00:00:00 UTC
        const ScopedClock lend(clock);
        std::string address = "127.0.0.1";
        double offset = 1234;
        EXPECT_EQ(SntpQuery(address, offset, server.port, stop), r.code);
        EXPECT_NEAR(offset, r.offset, 1e-6);
    }
}
