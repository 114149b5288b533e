/*
 * Exercises the registry on real files in a fresh device folder: typed values under keys with
 * backslash-separated parts are changed in memory, written by Flush and loaded by Open. The tests
 * share the process-wide Registry::Instance(), so a check of what is on disk needs a new Open, or
 * a look at the file itself, before it. The cases cover damaged, replaced, unreadable and
 * half-written files, key spelling, the exact layout, needless rewrites and calls from several
 * threads. Steps that need another user or end in a kill run in a child process, which reports
 * back through its result and the file.
 */
#include "platform/files/Registry.h"

#include "tests/support/AsNobody.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

TEST(Registry, ValuesSurviveFlushAndReopenWithoutRegardToCase)
{
    TempDevice dev;
    auto& reg = Registry::Instance();
    const std::string key = "Time Zones\\W. Europe Standard Time";
    // No Open is called before these writes, yet the flush must put them into the device folder's
    // registry.json, since that is the file opened below.
    EXPECT_TRUE(reg.SetBinary(key, "TZI", {0xC4, 0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(reg.SetString(key, "Std", "W. Europe Standard Time"));
    EXPECT_TRUE(reg.SetDword("Comm\\ETHNETA1\\Parms\\TcpIp", "EnableDHCP", 1));
    EXPECT_TRUE(reg.SetMultiString("Comm\\ETHNETA1\\Parms\\TcpIp", "IpAddress", {"10.0.0.2"}));
    // The clock offset is signed but stored in an unsigned type: -1500 becomes 2^64 - 1500 =
    // 18446744073709550116, and the cast back after reading gives -1500 again.
    EXPECT_TRUE(reg.SetQword("GC\\Clock", "ClockOffsetMs", static_cast<std::uint64_t>(-1500)));
    ASSERT_TRUE(reg.Flush());

    // Drops what is in memory, so that the values checked from here on can only come from the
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

    // "Comm" was never written by itself, only as the parent of deeper keys. It still counts as a
    // key, and deleting it takes everything below; the second call finds nothing and says so.
    EXPECT_TRUE(reg.DeleteKey("Comm"));
    EXPECT_FALSE(reg.KeyExists("Comm\\ETHNETA1\\Parms"));
    EXPECT_FALSE(reg.DeleteKey("Comm"));
}

TEST(Registry, DamagedFileIsKeptAsBakAndStartsEmpty)
{
    TempDevice dev;
    auto file = dev.Root() / "registry.json";
    // Three kinds of damage: JSON that breaks off, sound JSON whose top level is an array instead
    // of an object, and bytes that are not UTF-8. From the second round on a ".bak" from the round
    // before is already there, and the damaged file must leave its name all the same.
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

// The file is rewritten in place of whatever stands at its name, so a link is not followed: it is
// kept as ".bak" as the link it is, like a folder with its content, and its target never changes.
TEST(Registry, ALinkOrAFolderInPlaceIsKeptAsBakAndNothingBehindALinkIsWritten)
{
    TempDevice dev;
    auto& reg = Registry::Instance();
    const auto file = dev.Root() / "registry.json";
    const auto bak = dev.Root() / "registry.json.bak";
    const auto target = dev.Root() / "elsewhere.json";
    const std::string good = "{\"keys\": {\"GC\": {\"N\": {\"type\": \"dword\", \"value\": 7}}}}";
    // The link round runs first and leaves a regular file at the name and a link at ".bak".
    // Removing that link does not touch its target, so the folder round starts with both names
    // free.
    for (bool link : {true, false}) {
        SCOPED_TRACE(link ? "link" : "folder");
        std::filesystem::remove_all(bak);
        std::filesystem::remove_all(file);
        if (link) {
            std::ofstream(target) << good;
            std::filesystem::create_symlink(target, file);
        } else {
            std::filesystem::create_directories(file / "inside");
        }
        EXPECT_FALSE(reg.Open(file));
        EXPECT_NE(reg.LastError().find("kept as registry.json.bak"), std::string::npos);
        // The target holds a sound registry with N = 7, so an empty result here shows that it was
        // not loaded through the link.
        EXPECT_FALSE(reg.GetDword("GC", "N"));
        ASSERT_TRUE(reg.SetDword("GC", "N", 8));
        ASSERT_TRUE(reg.Flush());
        // symlink_status looks at the entry itself. The plain status would follow a link and
        // accept one that leads to a regular file.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
        if (link) {
            EXPECT_EQ(std::filesystem::read_symlink(bak), target);
            std::ifstream in(target);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), good);
        } else {
            EXPECT_TRUE(std::filesystem::is_directory(bak / "inside"));
        }
    }
}

// A file without read permission is not proven damaged: it stays where it is and is not replaced
// during the run, so its content comes back once it can be read, at the next start or when read
// again. Root reads every file, so the
// opening runs in a child process as "nobody", which owns the folder.
TEST(Registry, AnUnreadableFileIsNeverReplacedAndReadsAgainOnceMended)
{
    TempDevice dev;
    auto& reg = Registry::Instance();
    const auto file = dev.Root() / "registry.json";
    ASSERT_TRUE(reg.SetDword("GC", "N", 7));
    ASSERT_TRUE(reg.Flush());
    // Each check in the child has a bit of its own, so the result tells which ones failed: 10, for
    // example, would mean a wrong error text (2) and a flush that claimed success (8). A negative
    // result means that the child could not run as the other user, and the test is skipped.
    const int faults = RunAsNobodyOnUnreadableFile(dev.Root(), file, [&] {
        int faults = 0;
        faults |= reg.Open(file) ? 1 : 0;
        faults |= reg.LastError().find("Permission denied") == std::string::npos ? 2 : 0;
        // Changes in memory are still accepted while the file cannot be read; it is the flush
        // after them that must refuse, or the unread content would be lost.
        faults |= reg.SetDword("GC", "N", 8) ? 0 : 4;
        faults |= reg.Flush() ? 8 : 0;
        faults |= std::filesystem::exists(dev.Root() / "registry.json.bak") ? 16 : 0;
        return faults;
    });
    if (faults < 0)
        GTEST_SKIP() << "cannot run as another user here";
    EXPECT_EQ(faults, 0) << "fault bits of the child";
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    // The 8 was set in the child's own memory and never written, so this process reads the 7 from
    // the first flush.
    EXPECT_TRUE(reg.Open(file));
    EXPECT_EQ(reg.GetDword("GC", "N"), 7u);
    // Read again during the run, once it can be: what the file holds, with the changes made
    // before (a start writes into the registry first) made again over it, and written again.
    const int again = RunAsNobodyOnUnreadableFile(dev.Root(), file, [&] {
        // Bits as in the first child, with different meanings: 1, 2, 64 and 4 cover the time
        // before the file can be read, 8, 16, 128 and 32 the time after.
        int faults = 0;
        faults |= reg.Open(file) ? 1 : 0;
        // One value that stays and one that is set and deleted again. After the file is read again
        // the first must be there and the second must not.
        faults |= reg.SetDword("Time", "Zone", 5) && reg.SetDword("GC", "Gone", 1) &&
                          reg.DeleteValue("GC", "Gone")
                      ? 0
                      : 64;
        // The file is still unreadable, so reading again fails and the registry keeps holding back
        // its writes, which Held() reports.
        faults |= reg.ReadAgain() || !reg.Held() ? 2 : 0;
        faults |= chmod(file.c_str(), 0600) == 0 ? 0 : 4;
        faults |= reg.ReadAgain() && !reg.Held() ? 0 : 8;
        // This child has not set N yet, so 7 can only come from the file just read.
        faults |= reg.GetDword("GC", "N") == 7u ? 0 : 16;
        faults |= reg.GetDword("Time", "Zone") == 5u && !reg.GetDword("GC", "Gone") ? 0 : 128;
        // Once the file has been read, flushing is allowed again. The 9 must reach the disk, where
        // the parent looks for it below.
        faults |= reg.SetDword("GC", "N", 9) && reg.Flush() ? 0 : 32;
        return faults;
    });
    // No skip here: the first child already showed that running as another user works.
    ASSERT_GE(again, 0);
    EXPECT_EQ(again, 0) << "fault bits of the child reading again";
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    EXPECT_TRUE(reg.Open(file));
    EXPECT_EQ(reg.GetDword("GC", "N"), 9u);
    EXPECT_EQ(reg.GetDword("Time", "Zone"), 5u);
}

// A child adds a key and flushes, again and again, so the file grows with every flush; the limit on
// the size of its files kills it inside the flush that would pass it. The file then opens with the
// keys of the last whole flush, and the counter says which one that was.
TEST(Registry, FileSurvivesAKillDuringWrites)
{
    TempDevice dev;
    auto file = dev.Root() / "registry.json";
    // Each round adds a value of 200 characters, so the limit of 1000 bytes is passed by the fifth
    // flush at the latest. The larger limits put the kill at later flushes of bigger files.
    for (std::uint64_t limit : {1000u, 4000u, 16000u}) {
        SCOPED_TRACE(limit);
        // The child has to start from no file, or keys of the round before would make the count of
        // keys and the counter disagree.
        std::filesystem::remove(file);
        const int ended = RunWithFileSizeLimit(limit, [&] {
            auto& reg = Registry::Instance();
            (void)reg.Open(file);
            // The loop has no end of its own. A call that reports failure returns 3, which tells a
            // refused write from a process killed in the middle of one.
            for (std::uint32_t i = 0;; ++i) {
                if (!reg.SetString("Big\\Key" + std::to_string(i), "Value",
                                   std::string(200, 'x')) ||
                    !reg.SetDword("Counter", "N", i) || !reg.Flush())
                    return 3;
            }
        });
        ASSERT_EQ(ended, KILLED_AT_THE_LIMIT);
        // The cut flush left its temporary file, which the next open removes.
        auto temporaries = [&] {
            return std::count_if(
                std::filesystem::directory_iterator(dev.Root()), {}, [](const auto& entry) {
                    return entry.path().filename().string().starts_with(".registry.json.tmp");
                });
        };
        // Exactly one, because the open at the end of the round before has removed that round's
        // leftover.
        EXPECT_EQ(temporaries(), 1);

        auto& reg = Registry::Instance();
        ASSERT_TRUE(reg.Open(file)) << reg.LastError();
        EXPECT_EQ(temporaries(), 0);
        const std::optional<std::uint32_t> last = reg.GetDword("Counter", "N");
        ASSERT_TRUE(last.has_value());
        // Above 0 means that at least two flushes were completed, so the cut one had a whole file
        // to replace.
        EXPECT_GT(*last, 0u);
        // Key and counter are set before the same flush and must appear together. The loop goes
        // one past the counter: with N = 2, Key0 to Key2 must exist and Key3, from the cut flush,
        // must not.
        for (std::uint32_t i = 0; i <= *last + 1; ++i)
            EXPECT_EQ(reg.GetString("Big\\Key" + std::to_string(i), "Value").has_value(),
                      i <= *last)
                << i;
    }
}

TEST(Registry, KeySpellingsNameOneKey)
{
    // The spellings differ in letter case, doubled or tripled separators, separators at both ends,
    // and forward slashes, alone or mixed with backslashes.
    const char* spellings[] = {
        "Comm\\ETHNETA1\\Parms",     "COMM\\ethneta1\\PARMS", "Comm\\\\ETHNETA1\\\\Parms",
        "\\Comm\\ETHNETA1\\Parms\\", "Comm/ETHNETA1/Parms",   "Comm\\\\\\ETHNETA1/\\Parms",
    };
    // Subkey names as the key was first written, compared without regard to case.
    auto subKeys = [](std::string_view key) {
        auto names = Registry::Instance().SubKeys(key);
        for (auto& name : names)
            for (auto& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return names;
    };
    for (const char* spelling : spellings) {
        SCOPED_TRACE(spelling);
        // A new device for each spelling, so that the key is created by the spelling under test
        // and not found from the round before.
        TempDevice dev;
        auto& reg = Registry::Instance();
        EXPECT_TRUE(reg.SetDword(spelling, "Speed", 100));
        EXPECT_EQ(reg.GetDword("Comm\\ETHNETA1\\Parms", "speed"), 100u);
        EXPECT_EQ(subKeys(""), (std::vector<std::string>{"comm"}));
        EXPECT_EQ(subKeys("Comm"), (std::vector<std::string>{"ethneta1"}));
        EXPECT_EQ(subKeys("Comm\\ETHNETA1"), (std::vector<std::string>{"parms"}));
        EXPECT_TRUE(reg.DeleteKey(spelling));
        EXPECT_FALSE(reg.KeyExists("Comm\\ETHNETA1\\Parms"));
        // Deleting a key leaves its parent in place, even one that came into being only along with
        // it.
        EXPECT_TRUE(reg.KeyExists("Comm\\ETHNETA1"));
    }
}

TEST(Registry, DeleteKeyTakesItsSubtreeAndNoNeighbour)
{
    TempDevice dev;
    auto& reg = Registry::Instance();
    // Names that sort right beside "A\..." in the key map.
    for (const char* key : {"A\\B\\C", "A\\b2", "AB", "A[", "A]", "A^", "A0\\X", "B"})
        ASSERT_TRUE(reg.CreateKey(key));
    // Only the direct children are listed: "A\B\C" counts as "B", and its "C" does not appear.
    EXPECT_EQ(reg.SubKeys("a"), (std::vector<std::string>{"B", "b2"}));
    EXPECT_TRUE(reg.DeleteKey("a"));
    // The order follows the lower-case names: '[' is 0x5B and 'b' is 0x62, so "A[" comes before
    // "AB", while a capital 'B', 0x42, would come first. The backslash, 0x5C, puts the subtree of
    // "A" between "A[" and "A]", so a deletion that ran too far in either direction would take one
    // of them.
    EXPECT_EQ(reg.SubKeys(""), (std::vector<std::string>{"A0", "A[", "A]", "A^", "AB", "B"}));
    EXPECT_EQ(reg.SubKeys("A0"), (std::vector<std::string>{"X"}));
}

// A file as the registry has always written it: it loads with its value order, and a change
// writes it back in the same layout.
TEST(Registry, FileInTheKeptLayoutLoadsAndIsWrittenTheSameWay)
{
    TempDevice dev;
    auto file = dev.Root() / "registry.json";
    // The text is compared byte for byte later, so everything in it counts: one space of indent
    // for each level, parent keys as empty objects, values in their written order and not sorted,
    // bytes as lower-case hex, UTF-8 left unescaped, and a newline at the end.
    const std::string layout = "{\n"
                               " \"keys\": {\n"
                               "  \"Comm\": {},\n"
                               "  \"Comm\\\\Rule\": {\n"
                               "   \"Mask\": {\n"
                               "    \"type\": \"dword\",\n"
                               "    \"value\": %MASK%\n"
                               "   },\n"
                               "   \"PrivateHost\": {\n"
                               "    \"type\": \"binary\",\n"
                               "    \"value\": \"02ab\"\n"
                               "   },\n"
                               "   \"Description\": {\n"
                               "    \"type\": \"sz\",\n"
                               "    \"value\": \"Tab\\t \\\"q\\\" \xc3\x9c\"\n"
                               "   },\n"
                               "   \"IpAddress\": {\n"
                               "    \"type\": \"multi_sz\",\n"
                               "    \"value\": [\n"
                               "     \"10.0.0.2\",\n"
                               "     \"x\"\n"
                               "    ]\n"
                               "   }\n"
                               "  },\n"
                               "  \"GC\": {},\n"
                               "  \"GC\\\\Clock\": {\n"
                               "   \"ClockOffsetMs\": {\n"
                               "    \"type\": \"qword\",\n"
                               "    \"value\": 18446744073709550116\n"
                               "   }\n"
                               "  }\n"
                               " }\n"
                               "}\n";
    // Gives the layout with the one number that changes filled in; 6 is the length of "%MASK%".
    auto withMask = [&](const char* mask) {
        std::string text = layout;
        return text.replace(text.find("%MASK%"), 6, mask);
    };
    std::ofstream(file, std::ios::binary) << withMask("36");
    auto& reg = Registry::Instance();
    ASSERT_TRUE(reg.Open(file)) << reg.LastError();
    EXPECT_EQ(reg.ValueNames("comm\\rule"),
              (std::vector<std::string>{"Mask", "PrivateHost", "Description", "IpAddress"}));
    EXPECT_EQ(reg.GetBinary("Comm\\Rule", "PrivateHost"), (std::vector<std::uint8_t>{2, 0xab}));
    EXPECT_EQ(reg.GetString("Comm\\Rule", "Description"), "Tab\t \"q\" \xc3\x9c");
    EXPECT_EQ(reg.GetMultiString("Comm\\Rule", "IpAddress"),
              (std::vector<std::string>{"10.0.0.2", "x"}));
    EXPECT_EQ(static_cast<std::int64_t>(*reg.GetQword("GC\\Clock", "ClockOffsetMs")), -1500);

    ASSERT_TRUE(reg.SetDword("Comm\\Rule", "Mask", 37));
    ASSERT_TRUE(reg.Flush());
    std::ifstream in(file, std::ios::binary);
    // Changing a value must also leave it at its place: Mask stays the first of its key, with the
    // rest of the file untouched.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), withMask("37"));
}

// The file is rewritten once per change, not at every flush: start-up flushes after steps that
// mostly find everything in place, and a large registry should not be rewritten each time.
TEST(Registry, FlushRewritesTheFileOnlyAfterAChange)
{
    TempDevice dev;
    auto file = dev.Root() / "registry.json";
    auto& reg = Registry::Instance();
    ASSERT_TRUE(reg.SetDword("Comm\\Rule", "Mask", 36));
    ASSERT_TRUE(reg.SetString("Comm\\Rule", "Description", "rule"));
    ASSERT_TRUE(reg.Flush());
    // The steps run in this order on one registry and build on each other: "same number, other
    // type" needs the 37 set just before it, and "key deleted" needs the subkey made by "new key".
    struct Case {
        const char* name;
        std::function<void(Registry&)> step;
        bool rewrites;
    } cases[] = {
        {"nothing", [](Registry&) {}, false},
        {"same dword", [](Registry& r) { EXPECT_TRUE(r.SetDword("comm\\rule", "MASK", 36)); },
         false},
        {"same string",
         [](Registry& r) { EXPECT_TRUE(r.SetString("Comm\\Rule", "Description", "rule")); }, false},
        {"existing key", [](Registry& r) { EXPECT_TRUE(r.CreateKey("Comm\\Rule")); }, false},
        {"missing key deleted", [](Registry& r) { EXPECT_FALSE(r.DeleteKey("Comm\\Other")); },
         false},
        {"missing value deleted",
         [](Registry& r) { EXPECT_FALSE(r.DeleteValue("Comm\\Rule", "Flags")); }, false},
        {"other dword", [](Registry& r) { EXPECT_TRUE(r.SetDword("Comm\\Rule", "Mask", 37)); },
         true},
        {"same number, other type",
         [](Registry& r) { EXPECT_TRUE(r.SetQword("Comm\\Rule", "Mask", 37)); }, true},
        {"new key", [](Registry& r) { EXPECT_TRUE(r.CreateKey("Comm\\Rule\\Sub")); }, true},
        {"value deleted",
         [](Registry& r) { EXPECT_TRUE(r.DeleteValue("Comm\\Rule", "Description")); }, true},
        {"key deleted", [](Registry& r) { EXPECT_TRUE(r.DeleteKey("Comm\\Rule\\Sub")); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The text is put there without the registry knowing. A flush that writes replaces it and
        // one that has nothing to write leaves it, so the content alone tells which happened.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << "untouched";
        c.step(reg);
        // A flush without anything to write is a success too, not an error.
        ASSERT_TRUE(reg.Flush());
        std::ifstream in(file, std::ios::binary);
        std::string text(std::istreambuf_iterator<char>(in), {});
        EXPECT_EQ(text != "untouched", c.rewrites);
    }
}

TEST(Registry, OpenRemovesWhatAKilledWriteLeftBehind)
{
    TempDevice dev;
    auto& reg = Registry::Instance();
    ASSERT_TRUE(reg.SetDword("GC", "N", 1));
    ASSERT_TRUE(reg.Flush());
    // Only a leading dot, the registry's own file name, ".tmp" and exactly six more characters
    // make a leftover: "A1b2C3" fits, while "A1b2C" with five and "A1b2C3x" with seven stay.
    // Temporary files of other files and the ".bak" are not touched either.
    struct Case {
        const char* name;
        bool removed;
    } cases[] = {
        {".registry.json.tmpA1b2C3", true},    {".registry.json.tmpzzzzzz", true},
        {".registry.json.tmpA1b2C", false},    {".registry.json.tmpA1b2C3x", false},
        {"registry.json.tmpA1b2C3", false},    {".BVars.bin.tmpA1b2C3", false},
        {".registry.json.bak.tmpA1b2", false}, {"registry.json.bak", false},
    };
    for (const auto& c : cases)
        std::ofstream(dev.Root() / c.name) << "{\"keys\": {";
    ASSERT_TRUE(reg.Open(dev.Root() / "registry.json"));
    // The leftovers hold broken JSON, so the value shows that the open read the real file and none
    // of them.
    EXPECT_EQ(reg.GetDword("GC", "N"), 1u);
    for (const auto& c : cases)
        EXPECT_EQ(std::filesystem::exists(dev.Root() / c.name), !c.removed) << c.name;
}

// The time zone, the adapters and the period marks use the registry from threads of their own.
// Here several threads call every accessor at once on shared keys, a shared value changing its
// type under the readers: the ThreadSanitizer build reports any call that skips the lock, and no
// thread's own value is lost or seen torn.
TEST(Registry, EveryCallHoldsAgainstOtherThreadsAtOnce)
{
    TempDevice dev;
    auto& reg = Registry::Instance();
    constexpr int THREADS = 4;
    constexpr std::uint32_t ROUNDS = 200;
    const std::string shared = "Comm\\Shared";
    // A key for each thread below the shared one. No other thread writes there, so its values can
    // be checked exactly.
    auto own = [&](int t) { return shared + "\\T" + std::to_string(t); };
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            const std::string key = own(t);
            for (std::uint32_t i = 0; i < ROUNDS; ++i) {
                bool set = false;
                // Each round writes the same value as the next of five types. Since another thread
                // may change it at once, the reads that follow can rightly find nothing, and their
                // results are ignored.
                switch (i % 5) {
                case 0:
                    set = reg.SetDword(shared, "V", i);
                    break;
                case 1:
                    set = reg.SetQword(shared, "V", i);
                    break;
                case 2:
                    set = reg.SetString(shared, "V", std::to_string(i));
                    break;
                case 3:
                    set = reg.SetMultiString(shared, "V", {"a", std::to_string(i)});
                    break;
                default:
                    set = reg.SetBinary(shared, "V", {1, 2, static_cast<std::uint8_t>(i)});
                    break;
                }
                (void)reg.GetType(shared, "V");
                (void)reg.GetDword(shared, "V");
                (void)reg.GetQword(shared, "V");
                (void)reg.GetString(shared, "V");
                (void)reg.GetMultiString(shared, "V");
                (void)reg.GetBinary(shared, "V");
                (void)reg.ValueNames(shared);
                (void)reg.SubKeys(shared);
                // The chain stops at the first call that fails, so a round adds at most one to the
                // count of wrong ones, whichever step it was.
                set = set && reg.CreateKey(key + "\\Sub") && reg.KeyExists(key + "\\Sub") &&
                      reg.DeleteKey(key + "\\Sub") && reg.SetDword(key, "Gone", i) &&
                      reg.DeleteValue(key, "Gone") && reg.SetString(key, "N", std::to_string(i));
                if (!set || reg.GetString(key, "N") != std::to_string(i))
                    ++wrong;
                // Rounds 0, 50, 100 and 150 flush, so the file is written while other threads may
                // be changing the registry.
                if (i % 50 == 0 && !reg.Flush())
                    ADD_FAILURE() << reg.LastError();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // One subkey for each thread: "V" is a value and not a key, and every "Sub" was made and
    // deleted below a thread's own key.
    EXPECT_EQ(reg.SubKeys(shared).size(), static_cast<std::size_t>(THREADS));
    ASSERT_TRUE(reg.Flush());
    reg.Reset();
    ASSERT_TRUE(reg.Open(dev.Root() / "registry.json"));
    // The last round is 199, and its text must have reached the file for each thread.
    for (int t = 0; t < THREADS; ++t)
        EXPECT_EQ(reg.GetString(own(t), "N"), std::to_string(ROUNDS - 1)) << t;
}
