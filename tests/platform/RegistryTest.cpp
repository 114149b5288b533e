/*
 * Checks that registry values outlast the memory they were set in: through a flush and reopen,
 * against unusable files, and when a writing process is killed. The tests share
 * Registry::Instance() but each works on registry.json in its own TempDevice folder.
 */
#include "platform/Registry.h"

#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

TEST(Registry, ValuesSurviveFlushAndReopenWithoutRegardToCase)
{
    TempDevice dev;
    auto& reg = Registry::Instance();
    const std::string key = "Time Zones\\W. Europe Standard Time";
    EXPECT_TRUE(reg.SetBinary(key, "TZI", {0xC4, 0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(reg.SetString(key, "Std", "W. Europe Standard Time"));
    EXPECT_TRUE(reg.SetDword("Comm\\ETHNETA1\\Parms\\TcpIp", "EnableDHCP", 1));
    EXPECT_TRUE(reg.SetMultiString("Comm\\ETHNETA1\\Parms\\TcpIp", "IpAddress", {"10.0.0.2"}));
    // The offset is stored unsigned: -1500 becomes 2^64 - 1500, and the cast on reading turns it
    // back.
    EXPECT_TRUE(reg.SetQword("GC\\Clock", "ClockOffsetMs", static_cast<std::uint64_t>(-1500)));
    ASSERT_TRUE(reg.Flush());

    // Without the reset, the reads below could be answered from memory and would not prove the
    // file.
    reg.Reset();
    ASSERT_TRUE(reg.Open(dev.Root() / "registry.json"));
    EXPECT_EQ(reg.GetBinary("TIME ZONES\\w. europe standard time", "tzi"),
              (std::vector<std::uint8_t>{0xC4, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(reg.GetString(key, "Std"), "W. Europe Standard Time");
    EXPECT_EQ(reg.GetDword("comm\\ethneta1\\parms\\tcpip", "EnableDHCP"), 1u);
    EXPECT_EQ(reg.GetMultiString("Comm\\ETHNETA1\\Parms\\TcpIp", "IpAddress"),
              (std::vector<std::string>{"10.0.0.2"}));
    EXPECT_EQ(static_cast<std::int64_t>(*reg.GetQword("GC\\Clock", "ClockOffsetMs")), -1500);
    EXPECT_EQ(reg.GetDword(key, "Std"), std::nullopt); // a string is not a number
    EXPECT_EQ(reg.SubKeys("Comm"), (std::vector<std::string>{"ETHNETA1"}));

    // Deleting a key takes its whole subtree along; the second delete finds nothing and returns
    // false.
    EXPECT_TRUE(reg.DeleteKey("Comm"));
    EXPECT_FALSE(reg.KeyExists("Comm\\ETHNETA1\\Parms"));
    EXPECT_FALSE(reg.DeleteKey("Comm"));
}

TEST(Registry, DamagedFileIsKeptAsBakAndStartsEmpty)
{
    TempDevice dev;
    auto file = dev.Root() / "registry.json";
    // Cut-off JSON, valid JSON that is an array instead of an object, and bytes that are not
    // UTF-8.
    for (const char* content : {"{\"keys\": {", "[1,2]", "\xff\xfe"}) {
        SCOPED_TRACE(content);
        std::ofstream(file, std::ios::binary) << content;
        auto& reg = Registry::Instance();
        EXPECT_FALSE(reg.Open(file));
        EXPECT_FALSE(reg.LastError().empty());
        EXPECT_TRUE(reg.SubKeys("").empty());
        EXPECT_TRUE(std::filesystem::exists(dev.Root() / "registry.json.bak"));
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

TEST(Registry, FileSurvivesAKillDuringWrites)
{
    TempDevice dev;
    auto file = dev.Root() / "registry.json";
    std::mt19937 rng(42);
    for (int round = 0; round < 30; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child never leaves this block: it writes until killed, or exits with 3 when a flush
        // fails, which the WIFSIGNALED check below reports.
        if (child == 0) {
            auto& reg = Registry::Instance();
            (void)reg.Open(file);
            for (std::uint32_t i = 0;; ++i) {
                // Fifty values of 200 characters make over 10000 bytes per flush, so a kill can
                // land inside a write.
                for (int k = 0; k < 50; ++k)
                    reg.SetString("Big\\Key" + std::to_string(k), "Value", std::string(200, 'x'));
                reg.SetDword("Counter", "N", i);
                if (!reg.Flush())
                    _exit(3);
            }
        }
        usleep(2000 + rng() % 20000);
        kill(child, SIGKILL);
        int status = 0;
        // The child must be gone before the parent opens the file it was writing.
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        auto& reg = Registry::Instance();
        // An early kill can come before the first flush, so a missing file is allowed. Counter is
        // set before each flush, so a file that exists must hold it.
        if (std::filesystem::exists(file)) {
            ASSERT_TRUE(reg.Open(file)) << reg.LastError();
            EXPECT_TRUE(reg.GetDword("Counter", "N").has_value());
        }
    }
}
