#include "platform/serial/Pty.h"

#include "platform/WakeFd.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::uint8_t> ReadAll(int fd, int timeoutMs)
{
    std::vector<std::uint8_t> out;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return out;
        std::uint8_t buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            return out;
        out.insert(out.end(), buf, buf + n);
    }
}

} // namespace

TEST(Pty, CarriesBytesRawBothWaysThroughItsLinkAndRemovesTheLink)
{
    TempDevice device;
    auto link = device.Root() / "ch0";
    Pty pty;
    ASSERT_TRUE(pty.Open(link)) << pty.LastError();
    ASSERT_TRUE(std::filesystem::is_symlink(link));
    int line = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(line, 0);

    // Raw: CR, LF, NUL, 0xFF and control characters pass unchanged and are not echoed.
    const std::vector<std::uint8_t> bytes = {0x01, '\r', '\n', 0x00, 0xFF, 0x03, 0x11, 0x7F};
    ASSERT_EQ(::write(line, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    WakeFd never;
    ASSERT_EQ(PollReadable(pty.Fd(), never, 2000), PollResult::Readable);
    std::uint8_t buf[64];
    long n = pty.Read(buf, sizeof buf);
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + std::max(n, 0L)), bytes);
    ASSERT_TRUE(pty.Write(bytes.data(), bytes.size()));
    EXPECT_EQ(ReadAll(line, 500), bytes);
    EXPECT_EQ(pty.Read(buf, sizeof buf), 0); // no echo of what the line side read
    ::close(line);

    pty.Close();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST(Pty, ALineNobodyReadsKeepsTheNewestBytes)
{
    TempDevice device;
    auto link = device.Root() / "ch1";
    Pty pty;
    ASSERT_TRUE(pty.Open(link)) << pty.LastError();
    // Far more than a terminal queue holds, each block marked with its number.
    std::vector<std::uint8_t> block(1000);
    for (int k = 0; k < 200; ++k) {
        std::fill(block.begin(), block.end(), static_cast<std::uint8_t>(k));
        ASSERT_TRUE(pty.Write(block.data(), block.size())) << k << ": " << pty.LastError();
    }
    int line = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(line, 0);
    auto got = ReadAll(line, 500);
    ::close(line);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), 199);
    EXPECT_GT(got.front(), 0);
}
