#include "dsfg/values/DsfgValueMaps.h"

#include "core/vars/VarHandles.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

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
