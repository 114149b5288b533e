#include "net/web/WebAccess.h"

#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/files/File.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

TEST(WebAccess, EverySpellingOfTheProtectedAreaNeedsCredentials)
{
    struct Case {
        const char* method;
        const char* path;
        bool needs;
    } cases[] = {
        {"GET", "/protected/index.html", true},
        {"GET", "/PROTECTED/index.html", true},
        {"GET", "/Protected/getevtlog", true},
        {"GET", "/protected", true},
        {"GET", "/protected/", true},
        {"GET", "/protectedX.html", true}, // the library's alias covers it too
        {"GET", "//protected/index.html", true},
        {"GET", "/chrom/../protected/index.html", true},
        {"GET", "/x/..//protected/./index.html", true},
        {"GET", "/../../protected/index.html", true},
        {"GET", "/./protected", true},
        {"GET", "\\protected\\index.html", true},
        {"GET", "/x\\..\\protected", true},
        {"GET", "/index.html", false},
        {"GET", "/chrom/protected/a.dat", false},
        {"GET", "/protecte", false},
        {"GET", "", false},
        {"PUT", "/usrmbl.csv", true},
        {"DELETE", "/usrmbl.csv", true},
        {"PUT", "//usrmbl.csv", true},
        {"DELETE", "/a/../usrmbl.csv", true},
        {"GET", "/usrmbl.csv", false},
        {"POST", "/usrmbl.csv", false},
        {"PUT", "/Usrmbl.csv", false}, // not the program's URI: the library refuses it
        {"PUT", "/config/usrmbl.csv", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        EXPECT_EQ(NeedsCredentials(c.method, c.path), c.needs);
    }
}

TEST(WebAccess, CleaningResolvesDotsAndSlashesButNeverLeavesTheTop)
{
    struct Case {
        const char* path;
        const char* clean;
    } cases[] = {
        {"", "/"},
        {"/", "/"},
        {"//a///b", "/a/b"},
        {"/a/./b/", "/a/b/"},
        {"/a/../../b", "/b"},
        {"/a/..", "/"},
        {"a/b", "/a/b"},
        {"/a..b/c", "/a..b/c"},
        {"\\a\\..\\b\\", "/b/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CleanRequestPath(c.path), c.clean);
    }
}

// The expected digests were computed with Python's hashlib over the Windows-1252 bytes.
TEST(WebAccess, PasswordLineHoldsTheDigestOfUserRealmAndAnsiPassword)
{
    EXPECT_EQ(PasswordFileLine("s3cret"),
              "gcuser:gc-controller.local:2a0298def992c74af1c68de4d1b836a5\n");
    EXPECT_EQ(PasswordFileLine("G\xC3\xA4hn\xE2\x82\xAC"),
              "gcuser:gc-controller.local:06c49abe560c453810688babab95094a\n");
}

TEST(WebAccess, PasswordFileFollowsThePasswordAndOnlyItsOwnerReadsIt)
{
    TempDevice device;
    const std::filesystem::path file = device.Map(WEB_PASSWORD_FILE);

    SetText(Var::ArchivePassword, "s3cret");
    ASSERT_TRUE(WritePasswordFile());
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(ReadWholeFile(file, bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), PasswordFileLine("s3cret"));
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    SetText(Var::ArchivePassword, "");
    EXPECT_TRUE(WritePasswordFile());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(WritePasswordFile()); // no file to remove is no failure
}
