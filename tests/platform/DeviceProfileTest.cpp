#include "platform/DeviceProfile.h"

#include "platform/PlatformLog.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <unistd.h>

namespace {

std::vector<std::string> g_lines;

void CollectLine(const char*, const std::string& text)
{
    g_lines.push_back(text);
}

} // namespace

// Whatever stands at device.ini, every key falls back to its default; a file that is there but
// cannot be read says why in one line, while a missing or empty file is a valid device.
TEST(DeviceProfile, FileThatCannotBeReadGivesDefaultsAndOneLineWithTheCause)
{
    using std::filesystem::path;
    struct Case {
        const char* name;
        std::function<void(const path& file)> make;
        const char* cause; // nullptr: no line
        long dil;
    } cases[] = {
        {"missing", [](const path&) {}, nullptr, 0xff},
        {"empty", [](const path& f) { std::ofstream{f}; }, nullptr, 0xff},
        {"readable", [](const path& f) { std::ofstream{f} << "[device]\ndil_switches = 0x1f\n"; },
         nullptr, 0x1f},
        {"link to a readable file",
         [](const path& f) {
             std::ofstream{f.parent_path() / "real.ini"} << "[device]\ndil_switches = 7\n";
             std::filesystem::create_symlink("real.ini", f);
         },
         nullptr, 7},
        {"folder", [](const path& f) { std::filesystem::create_directory(f); }, "Is a directory",
         0xff},
        {"dangling link", [](const path& f) { std::filesystem::create_symlink("gone.ini", f); },
         "symbolic link to \"gone.ini\", which does not exist", 0xff},
        {"syntax error", [](const path& f) { std::ofstream{f} << "[device\n"; },
         "syntax error in line 1", 0xff},
        {"unreadable",
         [](const path& f) {
             std::ofstream{f} << "[device]\ndil_switches = 1\n";
             std::filesystem::permissions(f, std::filesystem::perms::none);
         },
         "Permission denied", 0xff},
    };
    SetPlatformLogSink(&CollectLine);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "unreadable" && ::geteuid() == 0)
            continue; // root reads it all the same
        TempDevice dev;
        path file = dev.Root() / "device.ini";
        c.make(file);
        g_lines.clear();
        auto& profile = DeviceProfile::Instance();
        EXPECT_EQ(profile.Load(file), c.cause == nullptr);
        EXPECT_EQ(profile.GetInt("device", "dil_switches", 0xff), c.dil);
        if (c.cause == nullptr) {
            EXPECT_TRUE(g_lines.empty()) << g_lines.front();
        } else {
            EXPECT_EQ(g_lines.size(), 1u);
            for (const auto& line : g_lines) {
                EXPECT_NE(line.find(c.cause), std::string::npos) << line;
                EXPECT_NE(line.find(file.string()), std::string::npos) << line;
            }
        }
        profile.Clear();
    }
    SetPlatformLogSink(nullptr);
}

TEST(DeviceProfile, AdapterHostAddressesComeFromTheNetSection)
{
    TempDevice dev;
    auto& profile = DeviceProfile::Instance();
    profile.Clear();
    EXPECT_EQ(profile.AdapterHostAddress(1), "127.0.0.1");
    EXPECT_EQ(profile.AdapterHostAddress(2), "127.0.0.2");
    const auto file = dev.Root() / "device.ini";
    std::ofstream(file) << "[net]\nlan2_address = 127.0.0.9\n";
    ASSERT_TRUE(profile.Load(file));
    EXPECT_EQ(profile.AdapterHostAddress(1), "127.0.0.1");
    EXPECT_EQ(profile.AdapterHostAddress(2), "127.0.0.9");
    for (int other : {0, 3, -1})
        EXPECT_EQ(profile.AdapterHostAddress(other), "") << other;
    profile.Clear();
}

// A number is a decimal or "0x" hexadecimal one with at most one '-' before it; anything else
// gives the default.
TEST(DeviceProfile, NumberIsTakenOnlyAsWritten)
{
    struct Case {
        const char* text;
        long value;
    } cases[] = {
        {"0x1f", 31}, {"0X1F", 31}, {"-12", -12},  {"-0x10", -16}, {"007", 7},
        {"--5", 99},  {"0x-5", 99}, {"-0x-5", 99}, {"-", 99},      {"12abc", 99},
        {"+7", 99},   {"0x", 99},   {"", 99},      {"1 2", 99},
    };
    TempDevice dev;
    const auto file = dev.Root() / "device.ini";
    auto& profile = DeviceProfile::Instance();
    SetPlatformLogSink([](const char*, const std::string&) {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(file) << "[ports]\nweb = " << c.text << "\n";
        ASSERT_TRUE(profile.Load(file));
        EXPECT_EQ(profile.GetInt("ports", "web", 99), c.value);
    }
    SetPlatformLogSink(nullptr);
    profile.Clear();
}
