/*
 * Tests the default register map against the lists of names built here. The poll lists stand in
 * address order, and each entry pairs a register name with the kind of value expected of it. The
 * fixture installs the map file and loads it before each of its tests, which then look the names
 * up, so a renamed, moved or retyped register shows as a failure. The unit test reads the map's
 * text instead, and the last test covers installing when a map file is already there.
 */
#include "analysis/link/DefaultRegisterMap.h"

#include "analysis/link/AnalyserClock.h"
#include "analysis/link/CModbusRegisterMap.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Coarser than RegisterType: Accepts says which register types may carry each kind, so the lists
// don't pin an exact width.
enum class Kind { Integer, Real, Text };

struct Use {
    std::string name;
    Kind kind;
};

using Group = std::vector<Use>;

// Formats that use one number or none simply ignore the surplus arguments, so one helper serves
// all the name patterns. A result longer than 39 characters would be cut off to fit the buffer.
std::string Name(const char* format, int a, int b = 0)
{
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

// The order is part of the test, since each entry must start where the one before it ends. The
// entries come to 7 + 6 + 2 + 6 = 21, the size the poll test expects.
Group StatusGroup()
{
    Group g{{"InstrumentState", Kind::Integer},   {"SerialNumber", Kind::Integer},
            {"MPUFirmware", Kind::Real},          {"CabinetTemperatur", Kind::Integer},
            {"AmbientPressure", Kind::Real},      {"CurrentSequenceState", Kind::Integer},
            {"CurrentRunningTime", Kind::Integer}};
    for (const char* f : {"Year", "Mon", "Day", "Hour", "Min", "Sec"})
        g.push_back({std::string("Clock") + f, Kind::Integer});
    g.push_back({"NoOfRuns", Kind::Integer});
    g.push_back({"DataAvailable", Kind::Integer});
    for (const char* f : {"Year", "Mon", "Day", "Hour", "Min", "Sec"})
        g.push_back({std::string("Injection") + f, Kind::Integer});
    return g;
}

// Three states and then six reals for channel c, nine entries in all. The order matters here as
// well.
Group ChannelGroup(int c)
{
    Group g;
    for (const char* f : {"Ch%dTempState", "Ch%dInjTempState", "Ch%dPressureState"})
        g.push_back({Name(f, c), Kind::Integer});
    for (const char* f : {"SetColumn%dTemp", "SetColumn%dPressure", "SetInjector%dTemp",
                          "Column%dTemp", "Column%dPressure", "Injector%dTemp"})
        g.push_back({Name(f, c), Kind::Real});
    return g;
}

// In the order the peaks are polled.
Group PeakGroup()
{
    Group g;
    // The channel is the inner loop here, so the three NumberPeak registers come first, then the
    // three NumberNamedPeak ones. The loops below nest the other way and keep the fields of one
    // peak together: NamedPeak1_1, PeakArea1_1, PeakRT1_1, NamedPeak1_2. Together they give 9 + 3
    // * 30 * 3 + 3 * 20 * 3 = 459 entries.
    for (const char* f : {"NumberPeak%d", "NumberNamedPeak%d", "NumberUnnamedPeak%d"})
        for (int c = 1; c <= 3; ++c)
            g.push_back({Name(f, c), Kind::Integer});
    for (int c = 1; c <= 3; ++c) {
        for (int n = 1; n <= 30; ++n) {
            g.push_back({Name("NamedPeak%d_%d", c, n), Kind::Integer});
            g.push_back({Name("PeakArea%d_%d", c, n), Kind::Real});
            g.push_back({Name("PeakRT%d_%d", c, n), Kind::Real});
        }
    }
    for (int c = 1; c <= 3; ++c) {
        for (int s = 1; s <= 20; ++s) {
            g.push_back({Name("PeakStart%d_%d", c, s), Kind::Real});
            g.push_back({Name("PeakEnd%d_%d", c, s), Kind::Real});
            g.push_back({Name("PeakName%d_%d", c, s), Kind::Text});
        }
    }
    return g;
}

// Order doesn't matter in this list. The SetColumn entries also stand in ChannelGroup, so those
// registers must satisfy both the poll test and the write test.
Group WrittenRegisters()
{
    Group g{{"StartGC", Kind::Integer}, {"StopGC", Kind::Integer}, {"ResetGC", Kind::Integer}};
    for (int c = 1; c <= 3; ++c) {
        g.push_back({Name("SetTCDPowerColumn%d", c), Kind::Integer});
        g.push_back({Name("SetColumn%dTemp", c), Kind::Real});
        g.push_back({Name("SetColumn%dPressure", c), Kind::Real});
    }
    return g;
}

bool Accepts(Kind kind, RegisterType type)
{
    switch (kind) {
    case Kind::Integer:
        return type == RegisterType::UInt16 || type == RegisterType::Int16 ||
               type == RegisterType::Int32;
    case Kind::Real:
        return type == RegisterType::Float || type == RegisterType::Double;
    case Kind::Text:
        return type == RegisterType::Text;
    }
    // Reached only by a value outside the enum, as every Kind returns from the switch.
    return false;
}

// The unit field after the access letter, per register name.
std::string UnitOf(const std::string& text, const std::string& name)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The semicolon makes the match cover the whole name; without it PeakRT1_1 would also
        // match the line of PeakRT1_10.
        if (line.rfind(name + ";", 0) != 0)
            continue;
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string f; std::getline(split, f, ';');)
            fields.push_back(f);
        // A line with no sixth field gives an empty unit, while a name that is not found gives
        // "?", so the two failures can be told apart.
        return fields.size() > 5 ? fields[5] : "";
    }
    return "?";
}

class DefaultRegisterMap : public testing::Test {
protected:
    void SetUp() override
    {
        // The install must come first, because Load reads the file it provides.
        ASSERT_TRUE(InstallDefaultRegisterMap());
        ASSERT_TRUE(map.Load(REGISTER_MAP_FILE));
    }
    const CModbusRegister& Reg(const std::string& name)
    {
        const CModbusRegister* reg = map.Find(name);
        // A fatal ASSERT can't be used in a function that returns a value, so a missing name is
        // recorded as a failure and the placeholder is returned. The test then goes on to its
        // other names without following a null pointer.
        EXPECT_NE(reg, nullptr) << name;
        static const CModbusRegister none("none", 0, RegisterType::UInt16, RegisterAccess::Read);
        return reg != nullptr ? *reg : none;
    }

    TempDevice dev;
    CModbusRegisterMap map;
};

} // namespace

TEST_F(DefaultRegisterMap, EveryRegisterIsUniqueAndNoneOverlapsOrTouchesTheClockBlock)
{
    std::set<std::string> names;
    std::vector<std::pair<int, int>> spans;
    for (const auto& reg : map.Registers()) {
        EXPECT_TRUE(names.insert(reg->Name()).second) << reg->Name() << " twice";
        // Spans are half-open: a register at 100 with two words gives 100 to 102, and the next may
        // start at 102.
        spans.emplace_back(reg->Address(), reg->Address() + reg->Count());
    }
    // The clock block joins the list as one more span, so a register reaching into it is reported
    // like any other overlap.
    spans.emplace_back(ANALYSER_CLOCK_REGISTER,
                       ANALYSER_CLOCK_REGISTER + static_cast<int>(ANALYSER_CLOCK_WORDS));
    // Once sorted by start, comparing neighbours is enough to rule out an overlap between any two
    // spans.
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i)
        EXPECT_LE(spans[i - 1].second, spans[i].first) << "overlap at " << spans[i].first;
}

TEST_F(DefaultRegisterMap, EachPollGroupIsOneGapFreeRunInPollOrder)
{
    struct Case {
        const char* name;
        Group group;
        std::size_t size;
        bool inputRegisters; // from 20000 up, read with function 4
    } cases[] = {
        {"status", StatusGroup(), 21, true},      {"channel 1", ChannelGroup(1), 9, false},
        {"channel 2", ChannelGroup(2), 9, false}, {"channel 3", ChannelGroup(3), 9, false},
        {"peaks", PeakGroup(), 459, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Guards the lists themselves, so an entry dropped from a group by mistake is noticed.
        ASSERT_EQ(c.group.size(), c.size);
        int next = Reg(c.group[0].name).Address();
        EXPECT_EQ(next >= 20000, c.inputRegisters);
        if (c.inputRegisters) {
            EXPECT_EQ(next, 20000);
        }
        for (const auto& use : c.group) {
            const CModbusRegister& reg = Reg(use.name);
            EXPECT_EQ(reg.Address(), next) << use.name;
            EXPECT_TRUE(Accepts(use.kind, reg.Type())) << use.name;
            // The next entry must start right after this register's last word, so a gap, an
            // overlap or a swapped pair fails at the name where the run breaks.
            next = reg.Address() + reg.Count();
        }
        // Here next is one past the end of the run, so this catches a group that starts below
        // 20000 but runs up to or across that limit.
        EXPECT_EQ(next >= 20000, c.inputRegisters);
    }
}

TEST_F(DefaultRegisterMap, WrittenRegistersAreWritableAndCommandsTakeOneRegister)
{
    for (const auto& use : WrittenRegisters()) {
        const CModbusRegister& reg = Reg(use.name);
        EXPECT_EQ(reg.Access(), RegisterAccess::Write) << use.name;
        EXPECT_TRUE(Accepts(use.kind, reg.Type())) << use.name;
        // Addresses from 20000 up are input registers, which Modbus can only read.
        EXPECT_LT(reg.Address(), 20000) << use.name;
    }
    for (const char* command : {"StartGC", "StopGC", "ResetGC"})
        EXPECT_EQ(Reg(command).WriteFunction(), MODBUS_WRITE_SINGLE_COIL) << command;
}

TEST_F(DefaultRegisterMap, UnitsAreTheOnesTheControllerScales)
{
    std::string text(DefaultRegisterMapText());
    struct Case {
        const char* format;
        int count;
        const char* unit;
    } cases[] = {
        {"SetColumn%dPressure", 3, "Pa"}, {"Column%dPressure", 3, "Pa"},
        {"PeakRT%d_%d", 30, "min"},       {"PeakStart%d_%d", 20, "s"},
        {"PeakEnd%d_%d", 20, "s"},        {"AmbientPressure", 1, "kPa"},
        {"CurrentRunningTime", 1, "s"},
    };
    // Each format is tried with every channel and number, so the PeakRT row covers 3 * 30 = 90
    // names. Rows whose format has fewer numbers look the same name up more than once.
    for (const auto& c : cases) {
        for (int ch = 1; ch <= 3; ++ch)
            for (int n = 1; n <= c.count; ++n)
                EXPECT_EQ(UnitOf(text, Name(c.format, ch, n)), c.unit) << Name(c.format, ch, n);
    }
}

// Has a suite name of its own because gtest doesn't let TEST and TEST_F share one, and the fixture
// would already have installed the map.
TEST(DefaultRegisterMapInstall, WritesTheMapOnceAndKeepsAnEditedOne)
{
    TempDevice dev;
    auto path = dev.Map("\\SDCard\\config\\Varian.csv");
    ASSERT_TRUE(InstallDefaultRegisterMap());
    // Both files are read in binary, so the comparison is byte for byte, line endings included.
    std::ifstream in(path, std::ios::binary);
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ifstream source(SourceDir() / "data" / "Varian.csv", std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, data);

    // The temporary stream closes at the end of this statement, so the edited line is on disk
    // before the second install runs.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "Mine;1;1;UInt16;W\n";
    ASSERT_TRUE(InstallDefaultRegisterMap());
    CModbusRegisterMap map;
    ASSERT_TRUE(map.Load(REGISTER_MAP_FILE));
    // A single register named Mine shows that the second install succeeded without replacing or
    // extending the edited file.
    ASSERT_EQ(map.Registers().size(), 1u);
    EXPECT_EQ(map.Registers()[0]->Name(), "Mine");
}
