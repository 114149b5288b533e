#include "platform/net/FtpClient.h"

#include "tests/support/EndsWithin.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TempDevice.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* PASSWORD = "s3cret-pw";

std::vector<std::uint8_t> Pattern(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 256) & 0xFF);
    return bytes;
}

void Put(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

struct FtpServer {
    FtpServer(const std::filesystem::path& root, const std::string& mode, bool noSize = false)
        : peer([&] {
            std::vector<std::string> argv{
                "/usr/bin/python3", (SourceDir() / "tests/support/ftp_test_server.py"),
                "--root",           root.string(),
                "--user",           "varian",
                "--password",       PASSWORD,
                "--mode",           mode};
            if (noSize)
                argv.push_back("--no-size");
            return argv;
        }())
        , port(WaitForPort(peer))
    {
    }
    PeerProcess peer;
    int port;
};

FtpDownload Download(int port)
{
    FtpDownload d;
    d.host = "127.0.0.1";
    d.port = port;
    d.user = "varian";
    d.password = PASSWORD;
    d.remoteFile = "CHROM.DAT";
    return d;
}

// A port on which nothing listens: one that was free a moment ago.
int ClosedPort(const std::filesystem::path& root)
{
    FtpServer gone(root, "serve");
    return gone.port;
}

} // namespace

TEST(FtpClient, FetchesWholeFilesAndSaysWhereAFailureStopped)
{
    TempDevice dev;
    const auto largest = Pattern(480432);
    Put(dev.Root() / "CHROM.DAT", largest);
    Put(dev.Root() / "BIG.DAT", Pattern(1024 * 1024 + 1));
    Put(dev.Root() / "EXACT.DAT", Pattern(1024 * 1024));
    struct Case {
        const char* name;
        const char* mode;
        bool noSize;
        const char* file;
        const char* password;
        FtpFailure failure;
        std::size_t size;
        const char* cause;
    } cases[] = {
        {"largest valid chromatogram", "serve", false, "CHROM.DAT", PASSWORD, FtpFailure::None,
         480432, ""},
        {"exactly at the cap", "serve", true, "EXACT.DAT", PASSWORD, FtpFailure::None, 1024 * 1024,
         ""},
        {"announced size over the cap", "serve", false, "BIG.DAT", PASSWORD, FtpFailure::Transfer,
         0, "larger than 1048576 bytes"},
        {"unannounced size over the cap", "serve", true, "BIG.DAT", PASSWORD, FtpFailure::Transfer,
         0, "larger than 1048576 bytes"},
        {"download refused", "refuse", false, "CHROM.DAT", PASSWORD, FtpFailure::Transfer, 0, ""},
        {"no such file", "serve", false, "NONE.DAT", PASSWORD, FtpFailure::Transfer, 0, ""},
        {"wrong password", "serve", false, "CHROM.DAT", "wrong", FtpFailure::Connect, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FtpServer server(dev.Root(), c.mode, c.noSize);
        ASSERT_NE(server.port, 0);
        FtpDownload d = Download(server.port);
        d.remoteFile = c.file;
        d.password = c.password;
        // Limits no machine comes near: each case ends by what the server says, never by a limit
        // that a busy machine reached first.
        d.connectTimeoutMs = 600000;
        d.lowSpeedTimeMs = 600000;
        d.totalTimeoutMs = 600000;
        Event stop;
        FtpClient client;
        std::vector<std::uint8_t> data{1, 2, 3};
        EXPECT_EQ(client.Get(d, data, stop), c.failure == FtpFailure::None);
        EXPECT_EQ(client.Failure(), c.failure);
        EXPECT_EQ(data.size(), c.size);
        if (c.failure == FtpFailure::None) {
            EXPECT_TRUE(std::equal(data.begin(), data.end(), Pattern(c.size).begin()));
            continue;
        }
        EXPECT_NE(client.LastError().find(std::string("\"") + c.file +
                                          "\" from 127.0.0.1:" + std::to_string(server.port)),
                  std::string::npos)
            << client.LastError();
        EXPECT_NE(client.LastError().find(c.cause), std::string::npos) << client.LastError();
        EXPECT_EQ(client.LastError().find(PASSWORD), std::string::npos);
    }
}

TEST(FtpClient, TimeOutsEndAFetchThatGetsNowhere)
{
    TempDevice dev;
    Put(dev.Root() / "CHROM.DAT", Pattern(1000));
    FtpServer silent(dev.Root(), "silent");
    FtpServer hang(dev.Root(), "hang");
    ASSERT_NE(silent.port, 0);
    ASSERT_NE(hang.port, 0);
    struct Case {
        const char* name;
        int port;
        int connectTimeoutMs; // also the limit on each answer of the server
        FtpFailure failure;
    } cases[] = {
        {"nothing listens", ClosedPort(dev.Root()), 1000, FtpFailure::Connect},
        {"never greeted", silent.port, 1000, FtpFailure::Connect},
        // The login's answers are not limited to a second: a busy server may take longer.
        {"transfer stalls", hang.port, 600000, FtpFailure::Transfer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FtpDownload d = Download(c.port);
        d.connectTimeoutMs = c.connectTimeoutMs;
        d.lowSpeedTimeMs = 1000;
        Event stop;
        FtpClient client;
        std::vector<std::uint8_t> data;
        auto begin = std::chrono::steady_clock::now();
        EXPECT_FALSE(client.Get(d, data, stop));
        // Far above the second a limit allows (a busy machine adds little to one wait) and
        // below the 60-s whole-fetch limit that would end it if the short limits were lost.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
        EXPECT_EQ(client.Failure(), c.failure);
    }
}

// A stop is no fault of the server or the link: whether it comes before the login or in the
// transfer, the fetch ends as stopped.
TEST(FtpClient, AStopEndsAFetchAtOnceAsStoppedAtAnyStage)
{
    TempDevice dev;
    Put(dev.Root() / "CHROM.DAT", Pattern(1000));
    struct Case {
        const char* name;
        const char* mode;
        const char* stage; // the server's line that shows the fetch has reached the stage
    } cases[] = {
        {"before the greeting", "silent", "CONNECT"},
        {"in a stalled transfer", "hang", "STALLED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FtpServer server(dev.Root(), c.mode);
        ASSERT_NE(server.port, 0);
        // Limits of two minutes, beyond the deadline of the join below: what ends the fetch is
        // the stop, also on a machine so busy that the stop takes seconds to be seen.
        FtpDownload d = Download(server.port);
        d.connectTimeoutMs = 120000;
        d.lowSpeedTimeMs = 120000;
        d.totalTimeoutMs = 120000;
        Event stop;
        FtpClient client;
        std::vector<std::uint8_t> data;
        bool ok = true;
        std::atomic<bool> done{false};
        std::thread fetch([&] {
            ok = client.Get(d, data, stop);
            done = true;
        });
        server.peer.WaitForLine(c.stage, PEER_LINE_DEADLINE_MS);
        const bool reached = server.peer.CountLines(c.stage) > 0;
        stop.Set();
        const bool ended = WaitUntil([&] { return done.load(); }, STOP_DEADLINE);
        // A fetch the stop did not end ends when its server goes.
        if (!ended)
            server.peer.Kill();
        fetch.join();
        ASSERT_TRUE(reached) << "the fetch never reached the stage";
        ASSERT_TRUE(ended) << "the stop did not end the fetch within " << STOP_DEADLINE.count()
                           << " ms";
        EXPECT_FALSE(ok);
        EXPECT_EQ(client.Failure(), FtpFailure::Stopped);
        EXPECT_NE(client.LastError().find("stopped"), std::string::npos) << client.LastError();
    }
}
