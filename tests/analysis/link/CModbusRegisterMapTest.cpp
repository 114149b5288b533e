/*
 * Checks how a register map is read: first single lines handed over as split fields, then whole
 * files written to the SD card folder of a temporary device. A refused line shows in the return
 * value, in the registers that were kept and in the reason or log line, and the cases compare
 * these with each other. The loading tests count log lines, so they clear the log queue before
 * they call Load.
 */
#include "analysis/link/CModbusRegisterMap.h"

#include "core/log/DiagnosticLog.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Searches a snapshot of the whole log, so lines left by an earlier case count too unless the
// caller clears the queue first.
std::vector<std::string> LogLines(const std::string& needle)
{
    std::vector<std::string> out;
    for (const auto& e : LogSnapshot()) {
        if (e.text.find(needle) != std::string::npos)
            out.push_back(e.text);
    }
    return out;
}

void WriteMap(const TempDevice& dev, const std::string& name, const std::string& content)
{
    auto path = dev.Map("\\SDCard\\config\\" + name);
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps line ends as the case spells them, with CRLF or without a final line feed.
    // Opening truncates, so each case replaces the file of the one before.
    std::ofstream(path, std::ios::binary) << content;
}

} // namespace

TEST(CModbusRegisterMap, ParseLineChecksEveryField)
{
    // The register space ends at 65535. A Double at 65532 takes 65532 to 65535 and fits, while an
    // Int32 at 65535 would also need 65536 and is refused. The count field must be the type's own,
    // so UInt16 with a count of 2 is refused as well.
    struct Case {
        const char* name;
        std::vector<std::string> fields;
        bool ok;
        // Refused cases leave these three at their defaults, because the loop moves on before
        // comparing them.
        int address = 0;
        RegisterType type = RegisterType::UInt16;
        RegisterAccess access = RegisterAccess::Read;
    } cases[] = {
        {"command register",
         {"StartGC", "100", "1", "UInt16", "W"},
         true,
         100,
         RegisterType::UInt16,
         RegisterAccess::Write},
        {"further fields ignored",
         {"T", "7", "20", "Text", "R", "x", ""},
         true,
         7,
         RegisterType::Text,
         RegisterAccess::Read},
        {"last register of the space",
         {"D", "65532", "4", "Double", "R"},
         true,
         65532,
         RegisterType::Double,
         RegisterAccess::Read},
        {"count not the type's", {"StartGC", "100", "2", "UInt16", "W"}, false},
        {"four fields", {"StartGC", "100", "1", "UInt16"}, false},
        {"empty name", {"", "100", "1", "UInt16", "W"}, false},
        {"address not a number", {"A", "x100", "1", "UInt16", "W"}, false},
        {"count above 20", {"A", "100", "21", "Text", "R"}, false},
        {"type word is case-sensitive", {"A", "100", "2", "float", "R"}, false},
        {"access neither R nor W", {"A", "100", "2", "Float", "RW"}, false},
        {"negative address", {"A", "-1", "1", "UInt16", "R"}, false},
        {"past the register space", {"A", "65535", "2", "Int32", "R"}, false},
        {"address beyond int", {"A", "99999999999", "1", "UInt16", "R"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new map for each case, so the size checked below comes from this one line.
        CModbusRegisterMap map;
        std::string why;
        EXPECT_EQ(map.ParseLine(c.fields, &why), c.ok);
        EXPECT_EQ(why.empty(), c.ok);
        // A refused line must add no register. This has to be an assertion that ends the test,
        // because Registers()[0] is read below.
        ASSERT_EQ(map.Registers().size(), c.ok ? 1u : 0u);
        if (!c.ok)
            continue;
        const auto& reg = *map.Registers()[0];
        EXPECT_EQ(reg.Name(), c.fields[0]);
        EXPECT_EQ(reg.Address(), c.address);
        EXPECT_EQ(reg.Count(), RegisterCount(c.type));
        EXPECT_EQ(reg.Type(), c.type);
        EXPECT_EQ(reg.Access(), c.access);
    }
}

TEST(CModbusRegisterMap, LoadingStopsAtTheFirstBadLineAndNamesIt)
{
    struct Case {
        const char* name;
        std::string content;
        bool ok;
        // Registers expected after Load: those before the bad line stay, those after it are not
        // taken. In the third case A stays and B is missing although its line is valid; the
        // comment line counts, which makes the bad line number 3.
        std::vector<std::string> names;
        std::string logged; // part of the log line; empty: no line
    } cases[] = {
        {"comments, blanks around fields, CRLF, no final line feed",
         "# name;address\r\n#\nA ; 10 ;1; UInt16;W\r\nB;11;2;Float;R",
         true,
         {"A", "B"},
         ""},
        {"empty line in the middle",
         "A;10;1;UInt16;W\n\nB;11;2;Float;R\n",
         false,
         {"A"},
         "line 2 rejected: empty line"},
        {"count not the type's",
         "A;10;1;UInt16;W\n#\nStartGC;100;2;UInt16;W\nB;1;1;Int16;R\n",
         false,
         {"A"},
         "line 3 rejected: count 2 does not match type UInt16"},
        {"registers past the space",
         "A;65535;2;Float;R\n",
         false,
         {},
         "line 1 rejected: registers 65535 + 2 outside 0..65535"},
        {"trailing blank after the access letter",
         "A;10;1;UInt16;W \n",
         false,
         {},
         "line 1 rejected: access"},
    };
    TempDevice dev;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteMap(dev, "Map.csv", c.content);
        ClearLogQueue();
        CModbusRegisterMap map;
        EXPECT_EQ(map.Load("Map.csv"), c.ok);
        EXPECT_EQ(map.Path(), "\\SDCard\\config\\Map.csv");
        std::vector<std::string> names;
        for (const auto& reg : map.Registers())
            names.push_back(reg->Name());
        EXPECT_EQ(names, c.names);
        auto lines = LogLines("register map");
        if (c.logged.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            // One failed load gives one line, and the index below needs it to exist.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find("\"\\SDCard\\config\\Map.csv\""), std::string::npos);
            EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
        }
    }
}

TEST(CModbusRegisterMap, MissingFileLeavesTheMapEmptyAndIsLogged)
{
    TempDevice dev;
    ClearLogQueue();
    CModbusRegisterMap map;
    EXPECT_FALSE(map.Load("Varian.csv"));
    EXPECT_TRUE(map.Registers().empty());
    EXPECT_EQ(LogLines("register map").size(), 1u);
}

TEST(CModbusRegisterMap, FindReturnsTheFirstRegisterOfExactlyThatName)
{
    TempDevice dev;
    // A repeated name is no error when loading: both lines are accepted, and Find then gives the
    // one at address 10, not 20.
    WriteMap(dev, "Map.csv", "Twice;10;1;UInt16;W\nTwice;20;2;Int32;R\nOther;30;1;Int16;R\n");
    CModbusRegisterMap map;
    ASSERT_TRUE(map.Load("Map.csv"));
    ASSERT_NE(map.Find("Twice"), nullptr);
    EXPECT_EQ(map.Find("Twice")->Address(), 10);
    EXPECT_EQ(map.Find("Other")->Address(), 30);
    // Neither another case nor a prefix matches, and an empty name finds nothing.
    EXPECT_EQ(map.Find("twice"), nullptr);
    EXPECT_EQ(map.Find("Twic"), nullptr);
    EXPECT_EQ(map.Find(""), nullptr);
}
