#include "ui/pages/MultilevelImport.h"

#include "core/links/ServiceLinks.h"
#include "core/links/VarLinks.h"
#include "core/status/StatusCodes.h"
#include "core/status/StatusNames.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

class FakeParamLog : public ParamLogLink {
public:
    bool IsFull() const override { return full; }
    bool Add(std::uint16_t, std::string_view, std::string_view) override
    {
        ++entries;
        return !full;
    }
    bool Clear() override { return true; }
    bool full = false;
    int entries = 0;
};

// Counts the saves of the class-E block by the checksum each one hands to the board.
class FakeBoard : public IoBoardParamLink {
public:
    void CanIoRequestParameter(std::uint8_t) override {}
    void CanIoWriteParameter(std::uint8_t number, std::uint32_t) override
    {
        if (number == IO_PARAM_E_BLOCK_CRC)
            ++eBlockWrites;
    }
    int eBlockWrites = 0;
};

constexpr const char* HEADER = "# Multilevel-RU6100 Koeffizienten\nVersion:,1\n";

// Every coefficient the import may write, by variable name, with its current value.
std::map<std::string, float> AllCoefficients()
{
    std::map<std::string, float> values;
    for (int j = 0; j < 20; ++j) {
        for (VarF32Id id : {VarFamily::MultiLevel_A[j], VarFamily::MultiLevel_B[j],
                            VarFamily::MultiLevel_C[j], VarFamily::MultiLevel_D[j]})
            values[Desc(id).GetName()] = GetF32(id);
    }
    for (VarF32Id id : VarFamily::Viscosity)
        values[Desc(id).GetName()] = GetF32(id);
    return values;
}

class MultilevelImport : public testing::Test {
protected:
    void SetUp() override
    {
        ResetAllVarsToDefault();
        ResetStatusTables();
        SetU16(Var::LogParameter, 1);
        SetU16(Var::FrontkeyStatus, 1);
        SetU16(Var::CodewortStatus, 0);
    }
    void Write(const std::string& text)
    {
        const auto path = device.Map(MULTILEVEL_FILE);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    TempDevice device;
    FakeParamLog log;
    FakeBoard board;
    ScopedLinks links{[this](ServiceLinks& l) {
        l.paramLog = &log;
        l.ioBoardParam = &board;
    }};
};

// Rows are applied as they are read; the status tells whether all of the file was taken.
TEST_F(MultilevelImport, AppliesRowsAsItReadsThem)
{
    struct Case {
        const char* name;
        std::optional<std::string> file; // nullopt: no file
        int frontKey;
        bool logFull;
        int status;
        // Expected values by name; every other value keeps its default.
        std::map<std::string, float> values;
        int saves; // of the class-E block, one per accepted value
    };
    const std::map<std::string, float> methane = {{"MultiLevel_A_1", 1.0f},
                                                  {"MultiLevel_B_1", 2.0f},
                                                  {"MultiLevel_C_1", 3.0f},
                                                  {"MultiLevel_D_1", 4.0f}};
    const Case cases[] = {
        {"rows with blanks, commas, comments, other field counts; a later row wins",
         std::string(HEADER) + "n - Butan ; 1,5 ; 0 ; 0 ; 0\r\n"
                               "   # Stickstoff;9;9;9;9\n"
                               "Methan;1;2;3;4\n"
                               "Ethan;7;7;7\n"
                               "Propan;7;7;7;7;7\n"
                               "Methan;\t5;6;7;8e-1\n"
                               "Viskositaet;0.25;0,5;1;2\n"
                               "\n"
                               "Kohlendioxid;9;9;9;9\n",
         1,
         false,
         Status::MultilevelImportOk,
         {{"MultiLevel_A_6", 1.5f},
          {"MultiLevel_B_6", 0.0f},
          {"MultiLevel_C_6", 0.0f},
          {"MultiLevel_D_6", 0.0f},
          {"MultiLevel_A_1", 5.0f},
          {"MultiLevel_B_1", 6.0f},
          {"MultiLevel_C_1", 7.0f},
          {"MultiLevel_D_1", 0.8f},
          {"Viscosity_0", 0.25f},
          {"Viscosity_1", 0.5f},
          {"Viscosity_2", 1.0f},
          {"Viscosity_3", 2.0f}},
         16},
        // A wrong first line is noted; line 2 is then read as a row (and ignored).
        {"wrong first line: rows still applied",
         std::string("# Multilevel-RU6000\nVersion:,1\nMethan;1;2;3;4\n"), 1, false,
         Status::MultilevelImportFailed, methane, 4},
        {"line 2 of eight characters: rows still applied",
         std::string("# Multilevel-RU6100\nVersion:\nMethan;1;2;3;4\n"), 1, false,
         Status::MultilevelImportFailed, methane, 4},
        {"line 2 without separator: rows still applied",
         std::string("# Multilevel-RU6100\nVersion: 1\nMethan;1;2;3;4\n"), 1, false,
         Status::MultilevelImportFailed, methane, 4},
        {"line 2 shorter than eight characters: nothing, no status",
         std::string("# Multilevel-RU6100\nVer,1\nMethan;1;2;3;4\n"),
         1,
         false,
         MULTILEVEL_NO_STATUS,
         {},
         0},
        {"no line 2: nothing, no status",
         std::string("# Multilevel-RU6100\n"),
         1,
         false,
         MULTILEVEL_NO_STATUS,
         {},
         0},
        {"a name in lower case stops the import there",
         std::string(HEADER) + "Methan;1;2;3;4\nstickstoff;1;2;3;4\nEthan;5;5;5;5\n", 1, false,
         Status::MultilevelImportFailed, methane, 4},
        {"a bad value in row 3 keeps rows 1 and 2 and the values before it",
         std::string(HEADER) + "Methan;1;2;3;4\nEthan;5;6;7;8\nPropan;9;2x;3;4\nArgon;1;1;1;1\n",
         1,
         false,
         Status::MultilevelImportFailed,
         {{"MultiLevel_A_1", 1.0f},
          {"MultiLevel_B_1", 2.0f},
          {"MultiLevel_C_1", 3.0f},
          {"MultiLevel_D_1", 4.0f},
          {"MultiLevel_A_3", 5.0f},
          {"MultiLevel_B_3", 6.0f},
          {"MultiLevel_C_3", 7.0f},
          {"MultiLevel_D_3", 8.0f},
          {"MultiLevel_A_4", 9.0f}},
         9},
        {"beyond the float range",
         std::string(HEADER) + "Methan;1;2;3;1e39\n",
         1,
         false,
         Status::MultilevelImportFailed,
         {{"MultiLevel_A_1", 1.0f}, {"MultiLevel_B_1", 2.0f}, {"MultiLevel_C_1", 3.0f}},
         3},
        {"an empty field",
         std::string(HEADER) + "Methan;1;;3;4\n",
         1,
         false,
         Status::MultilevelImportFailed,
         {{"MultiLevel_A_1", 1.0f}},
         1},
        {"no file", std::nullopt, 1, false, Status::MultilevelImportFailed, {}, 0},
        {"calibration lock closed",
         std::string(HEADER) + "Methan;1;2;3;4\n",
         0,
         false,
         Status::MultilevelImportFailed,
         {},
         0},
        {"parameter log full",
         std::string(HEADER) + "Methan;1;2;3;4\n",
         1,
         true,
         Status::MultilevelImportFailed,
         {},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetAllVarsToDefault();
        ResetStatusTables();
        SetU16(Var::LogParameter, 1);
        SetU16(Var::FrontkeyStatus, static_cast<std::uint16_t>(c.frontKey));
        log.full = c.logFull;
        board.eBlockWrites = 0;
        std::filesystem::remove(device.Map(MULTILEVEL_FILE));
        if (c.file)
            Write(*c.file);
        std::map<std::string, float> expected = AllCoefficients();
        for (const auto& [name, value] : c.values)
            expected[name] = value;

        std::string error;
        EXPECT_EQ(LoadMultilevelFile(MULTILEVEL_FILE, &error), c.status);
        EXPECT_EQ(IsStatusActive(Status::MultilevelImportOk),
                  c.status == Status::MultilevelImportOk);
        EXPECT_EQ(IsStatusActive(Status::MultilevelImportFailed),
                  c.status == Status::MultilevelImportFailed);
        EXPECT_EQ(error.empty(), c.status == Status::MultilevelImportOk) << error;
        const std::map<std::string, float> actual = AllCoefficients();
        for (const auto& [name, value] : expected)
            EXPECT_FLOAT_EQ(actual.at(name), value) << name;
        EXPECT_EQ(board.eBlockWrites, c.saves);
    }
}

// A refusal of the access layer part-way (here a validate callback standing for a lock closed
// meanwhile) stops at once with 241; what was written before stays.
TEST_F(MultilevelImport, RefusalPartWayStopsWithFailure)
{
    Write(std::string(HEADER) + "Methan;1;2;3;4\nEthan;5;6;7;8\nPropan;9;9;9;9\n");
    int accepted = 0;
    static int* counter = nullptr;
    counter = &accepted;
    VarValidateCallback refuseFifth = [](const void*, std::string* errorText) {
        if (++*counter <= 4)
            return true;
        if (errorText)
            *errorText = "closed";
        return false;
    };
    std::map<std::string, float> before = AllCoefficients();
    struct Registered {
        std::vector<std::pair<VarId, VarChangeCallback>> ids;
        ~Registered()
        {
            for (auto [id, onChange] : ids)
                RegisterVarCallbacks(id, onChange, nullptr);
        }
    } callbacks;
    for (int j = 1; j <= 4; ++j) {
        for (VarF32Id id : {VarFamily::MultiLevel_A[j], VarFamily::MultiLevel_B[j],
                            VarFamily::MultiLevel_C[j], VarFamily::MultiLevel_D[j]}) {
            ASSERT_EQ(Desc(id).OnValidate(), nullptr);
            callbacks.ids.emplace_back(id, Desc(id).OnChange());
            RegisterVarCallbacks(id, Desc(id).OnChange(), refuseFifth);
        }
    }
    std::string error;
    EXPECT_EQ(LoadMultilevelFile(MULTILEVEL_FILE, &error), Status::MultilevelImportFailed);
    EXPECT_NE(error.find("MultiLevel_A_3"), std::string::npos) << error;
    EXPECT_FLOAT_EQ(GetF32(VarFamily::MultiLevel_D[1]), 4.0f);
    EXPECT_FLOAT_EQ(GetF32(VarFamily::MultiLevel_A[3]), before["MultiLevel_A_3"]);
    EXPECT_FLOAT_EQ(GetF32(VarFamily::MultiLevel_A[4]), before["MultiLevel_A_4"]);
}

} // namespace
