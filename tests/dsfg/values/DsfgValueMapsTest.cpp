#include "dsfg/values/DsfgValueMaps.h"

#include "core/text/LangText.h"
#include "core/vars/VarHandles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>

TEST(DsfgValueMaps, EveryValueIdIsServedExactlyOnce)
{
    EXPECT_EQ(DsfgVariableMap().size(), 332u);
    EXPECT_EQ(DsfgMeanSourceMap().size(), 133u);
    EXPECT_EQ(DsfgMeanCellMap().size(), 133u);
    std::multiset<int> ids;
    for (const auto& row : DsfgVariableMap())
        ids.insert(row.valueId);
    for (const auto& row : DsfgMeanCellMap()) {
        ids.insert(row.valueId);
        EXPECT_NE(FindDsfgMeanSourceRow(row.valueId), nullptr) << row.valueId;
    }
    for (int id = 0; id < DSFG_VALUE_ID_COUNT; ++id)
        EXPECT_EQ(ids.count(id), 1u) << id;
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(DSFG_VALUE_ID_COUNT));

    // 478 cells: one per id and stream, one for all streams where the family has no variable;
    // the four status words are integer cells.
    std::set<std::uint16_t> cells;
    std::set<int> shared;
    std::set<int> integer;
    for (const auto& row : DsfgMeanCellMap()) {
        for (std::uint16_t c : row.cells)
            cells.insert(c);
        if (row.cells[0] == row.cells[3])
            shared.insert(row.valueId);
        if (row.kind == DsfgCellKind::Integer)
            integer.insert(row.valueId);
    }
    EXPECT_EQ(cells.size(), static_cast<std::size_t>(DSFG_VALUE_CELL_COUNT));
    EXPECT_EQ(*cells.rbegin(), DSFG_VALUE_CELL_COUNT - 1);
    EXPECT_EQ(shared, (std::set<int>{147, 148, 149, 165, 166, 167, 313, 314, 315, 331, 332, 333,
                                     356, 357, 358, 374, 375, 376}));
    EXPECT_EQ(integer, (std::set<int>{18, 19, 22, 24}));
}

TEST(DsfgValueMaps, LookupsFindTheVariableOfTheStream)
{
    struct Case {
        int valueId;
        int stream;
        const char* variable; // of the variable map, else of the mean source map
    } cases[] = {
        {0, 0, "Area_S1_0"},
        {0, 3, "Area_S4_0"},
        {0, 7, "Area_S1_0"}, // another stream index reads column 0
        {11, 1, "Area_S2_15"},
        {117, 2, "Concentration_S3_2"},
        {171, 3, "DSfGNameForAG_0"},
        {206, 1, "Ho_S2"},
        {292, 0, "QualFact_2"},
        {427, 2, "DSfGTevent_S3"},
        {464, 0, "DigitalInput_19"},
        // Means take type and unit from the analysis value they average.
        {209, 1, "Ho_S2"},
        {45, 0, "Concentration_S1_2"},
        {98, 3, "Concentration_S4_18"},
        {19, 2, "BitsMeas_S3"},
        {12, 3, "Concentration_S4_CO"},
        {147, 3, "Concentration_S1_CO"},
        {376, 2, "Concentration_S1_Propene"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.valueId) + " stream " + std::to_string(c.stream));
        const VarDescriptor* var = DsfgVariableOf(c.valueId, c.stream);
        if (var == nullptr)
            var = DsfgMeanSourceOf(c.valueId, c.stream);
        ASSERT_NE(var, nullptr);
        EXPECT_STREQ(var->GetName(), c.variable);
    }
    EXPECT_EQ(DsfgVariableOf(465, 0), nullptr);
    EXPECT_EQ(DsfgVariableOf(-1, 0), nullptr);
    EXPECT_EQ(DsfgCellOf(206, 0), nullptr);
    EXPECT_EQ(DsfgCellOf(147, 0), DsfgCellOf(147, 3));
    EXPECT_NE(DsfgCellOf(209, 0), DsfgCellOf(209, 1));
}

// The stream a variable belongs to by the naming of the catalogue: its data-set part "S1" to
// "S4" between underscores (Ho_S2, Concentration_S3_4, DSfGEvent_S1), 0 for a variable that all
// streams share. quantity gets the name with that part written "S#".
int StreamOfName(std::string_view name, std::string& quantity)
{
    int stream = 0;
    quantity.clear();
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('_', start), name.size());
        const std::string_view part = name.substr(start, end - start);
        const bool isSet = part.size() == 2 && part[0] == 'S' && part[1] >= '1' && part[1] <= '4';
        if (isSet && stream == 0)
            stream = part[1] - '0';
        quantity += isSet ? std::string_view("S#") : part;
        if (end < name.size())
            quantity += '_';
        start = end + 1;
    }
    return stream;
}

// Every row of both maps names one quantity: column n is the variable of stream n + 1, or one
// variable shared by all streams. A value that one cell holds for all streams takes its type and
// unit from one variable.
TEST(DsfgValueMaps, EveryRowNamesOneQuantityForTheFourStreamsInOrder)
{
    const auto check = [](int valueId, const VarId(&vars)[DSFG_STREAM_COUNT], bool oneCell) {
        std::string first;
        const int firstStream = StreamOfName(Desc(vars[0]).GetName(), first);
        for (int column = 0; column < DSFG_STREAM_COUNT; ++column) {
            const char* name = Desc(vars[column]).GetName();
            std::string quantity;
            const int stream = StreamOfName(name, quantity);
            SCOPED_TRACE("value " + std::to_string(valueId) + " stream " +
                         std::to_string(column + 1) + ": " + name);
            if (oneCell || firstStream == 0) {
                EXPECT_STREQ(name, Desc(vars[0]).GetName());
                continue;
            }
            EXPECT_EQ(stream, column + 1);
            EXPECT_EQ(quantity, first);
        }
    };
    for (const DsfgVariableRow& row : DsfgVariableMap())
        check(row.valueId, row.vars, false);
    for (const DsfgMeanSourceRow& row : DsfgMeanSourceMap()) {
        const DsfgMeanCellRow* cells = FindDsfgMeanCellRow(row.valueId);
        ASSERT_NE(cells, nullptr) << row.valueId;
        check(row.valueId, row.vars,
              std::all_of(std::begin(cells->cells), std::end(cells->cells),
                          [&](std::uint16_t c) { return c == cells->cells[0]; }));
    }
}

// The mean values take type and unit from the analysis value of their stream that they average,
// and that value is the variable of the catalogue for the quantity: the means of every cycle of
// every quantity, the status words of the means, and the components no variable family has. The
// quantities are named here as the catalogue names its variables (Ho_<set>,
// Concentration_<set>_<component index>, the DSfG constants Concentration_S<n>_CO ...), not taken
// from the map.
TEST(DsfgValueMaps, EveryMeanTakesItsSourceFromTheQuantityOfItsStream)
{
    // The components in the order of their index in the catalogue's per-component families.
    static const char* const COMPONENTS[] = {
        "Nitrogen",   "Methane",  "Carbon Dioxide", "Ethane",      "Propane",
        "iso-Butane", "n-Butane", "neo-Pentane",    "iso-Pentane", "n-Pentane",
        "C6+",        "n-Hexane", "n-Heptane",      "n-Octane",    "n-Nonane",
        "Oxygen",     "Helium",   "Hydrogen",       "Argon"};
    // Bound to the catalogue by the English labels of its variables.
    for (std::size_t k = 0; k < std::size(COMPONENTS); ++k) {
        const VarDescriptor* var = FindVarByName("Concentration_S1_" + std::to_string(k));
        ASSERT_NE(var, nullptr) << k;
        EXPECT_STREQ(GetLangText(var->labelText, 1), COMPONENTS[k]) << k;
    }
    const auto component = [](std::string_view name) {
        const auto* it = std::find(std::begin(COMPONENTS), std::end(COMPONENTS), name);
        EXPECT_NE(it, std::end(COMPONENTS)) << name;
        return "Concentration_S#_" + std::to_string(it - std::begin(COMPONENTS));
    };
    const auto quality = [](std::string_view name) { return std::string(name) + "_S#"; };
    const auto constant = [](std::string_view name) {
        return "Concentration_S#_" + std::string(name);
    };
    const auto named = [](std::string pattern, int stream) {
        pattern.replace(pattern.find('#'), 1, std::to_string(stream));
        return pattern;
    };
    struct Averaged {
        std::string variable; // '#' for the stream 1..4
        int analysis;         // the value averaged
        int means[4];         // quarter hour, hour, day, month
    } averaged[] = {
        {quality("Ho"), 206, {211, 209, 208, 210}},
        {quality("Rhon"), 336, {341, 339, 338, 340}},
        {quality("DV"), 196, {201, 199, 198, 200}},
        {quality("Hu"), 214, {219, 217, 216, 218}},
        {quality("Mz"), 268, {273, 271, 270, 272}},
        {quality("Wu"), 408, {413, 411, 410, 412}},
        {quality("Wo"), 402, {407, 405, 404, 406}},
        {quality("Zn"), 414, {419, 417, 416, 418}},
        {quality("UnNormSum"), 379, {384, 382, 381, 383}},
        {component("Carbon Dioxide"), 117, {99, 63, 45, 81}},
        {component("Nitrogen"), 118, {116, 64, 46, 82}},
        {component("Hydrogen"), 119, {105, 65, 47, 83}},
        {component("Methane"), 121, {110, 67, 48, 84}},
        {component("Ethane"), 122, {106, 68, 49, 85}},
        {component("Propane"), 123, {114, 69, 50, 86}},
        {component("iso-Butane"), 124, {108, 70, 51, 87}},
        {component("n-Butane"), 125, {111, 71, 52, 88}},
        {component("neo-Pentane"), 126, {112, 72, 53, 89}},
        {component("iso-Pentane"), 127, {109, 73, 54, 90}},
        {component("n-Pentane"), 128, {113, 74, 55, 91}},
        {component("C6+"), 129, {107, 75, 56, 92}},
        {component("Oxygen"), 130, {115, 76, 57, 93}},
        {constant("CO"), 131, {103, 77, 58, 94}},
        {constant("Ethene"), 132, {101, 78, 59, 95}},
        {constant("Propene"), 133, {104, 79, 60, 96}},
        {component("Helium"), 134, {102, 80, 61, 97}},
        {component("Argon"), 120, {100, 66, 62, 98}},
        // The status words of the means (quarter hour, hour, day, month) collect the status word
        // of the analyses (value 21).
        {"BitsMeas_S#", 21, {24, 19, 18, 22}},
    };
    // The components that the area family has no variable for: a cell per stream.
    struct Unmeasured {
        std::string variable;
        int valueId;
    } unmeasured[] = {{constant("CO"), 12}, {constant("Ethene"), 13}, {constant("Propene"), 14}};
    // The same components of the families shared by all streams (calibration gas, reference gas,
    // RF, RFZ, RT_Cal, RTZ): one cell, typed by the variables of stream 1.
    const int sharedFirst[] = {147, 165, 313, 331, 356, 374};

    std::map<int, std::string> expected; // value id -> pattern, or the one name for all streams
    for (const Averaged& a : averaged) {
        for (int stream = 1; stream <= DSFG_STREAM_COUNT; ++stream) {
            const VarDescriptor* analysed = DsfgVariableOf(a.analysis, stream - 1);
            ASSERT_NE(analysed, nullptr) << a.analysis;
            EXPECT_EQ(analysed->GetName(), named(a.variable, stream))
                << "value " << a.analysis << " stream " << stream;
        }
        for (int id : a.means)
            EXPECT_TRUE(expected.emplace(id, a.variable).second) << id;
    }
    for (const Unmeasured& u : unmeasured)
        EXPECT_TRUE(expected.emplace(u.valueId, u.variable).second) << u.valueId;
    for (int first : sharedFirst)
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(expected.emplace(first + i, named(unmeasured[i].variable, 1)).second)
                << first + i;

    std::set<int> rows;
    for (const DsfgMeanSourceRow& row : DsfgMeanSourceMap())
        rows.insert(row.valueId);
    std::set<int> covered;
    for (const auto& [id, variable] : expected) {
        covered.insert(id);
        for (int stream = 1; stream <= DSFG_STREAM_COUNT; ++stream) {
            const VarDescriptor* source = DsfgMeanSourceOf(id, stream - 1);
            ASSERT_NE(source, nullptr) << id;
            const std::string want =
                variable.find('#') == std::string::npos ? variable : named(variable, stream);
            EXPECT_EQ(source->GetName(), want) << "value " << id << " stream " << stream;
        }
    }
    EXPECT_EQ(covered, rows);
}

TEST(DsfgValueMaps, EveryTimeVariableSaysHowItsSecondsCount)
{
    for (const auto& row : DsfgVariableMap()) {
        for (VarId id : row.vars) {
            SCOPED_TRACE(Desc(id).GetName());
            const bool isTime = Desc(id).typeLetter == 'Z';
            EXPECT_EQ(row.timeScale != DsfgTimeScale::None, isTime);
        }
    }
}

TEST(DsfgValueMaps, CellsStartValidWithStatusOne)
{
    ResetDsfgValueCells();
    DsfgValueCell* ho = DsfgCellOf(209, 0);
    DsfgValueCell* status = DsfgCellOf(19, 0);
    ASSERT_NE(ho, nullptr);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(ho->isFloat, 1);
    EXPECT_EQ(ho->isInteger, 0);
    EXPECT_EQ(status->isFloat, 0);
    EXPECT_EQ(status->isInteger, 1);
    EXPECT_EQ(ho->valid, 1);
    EXPECT_EQ(ho->status, 1);
    ho->floatValue = 3.5f;
    ho->status = 0;
    ResetDsfgValueCells();
    EXPECT_EQ(ho->floatValue, 0.0f);
    EXPECT_EQ(ho->status, 1);
}
