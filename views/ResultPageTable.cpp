/*
 * Derives the variable number and the expected name of a result row from its set and row, and
 * resolves the numbers to descriptors in a static table on first use. The lookups by set, result
 * or component read that table and differ in how they treat an index outside the range. The
 * start-up check sets the two derivations against each other: the variable found by number must
 * carry the derived name.
 */
#include "views/ResultPageTable.h"

#include "core/log/DiagnosticLog.h"
#include "core/vars/VarDescriptor.h"

namespace {

// Indexed by set, so the order must match ResultSet; the stems below likewise follow the order of
// the value rows.
constexpr const char* SET_SUFFIX[RESULT_SET_COUNT] = {"ALL", "S1", "S2", "S3", "S4", "Ref", "Cal"};
constexpr const char* RESULT_STEM[RESULT_VALUE_COUNT] = {"Ho", "Wo", "Rhon", "DV",       "Hu",
                                                         "Wu", "Zn", "Mz",   "UnNormSum"};

using SetTable = std::array<const VarDescriptor*, RESULT_TABLE_ROWS>;

std::array<SetTable, RESULT_SET_COUNT> BuildTables()
{
    std::array<SetTable, RESULT_SET_COUNT> tables{};
    for (int p = 0; p < RESULT_SET_COUNT; ++p)
        for (int row = 0; row < RESULT_TABLE_ROWS; ++row)
            tables[p][row] = FindVarByNumber(ResultPageNumber(p, row));
    return tables;
}

const std::array<SetTable, RESULT_SET_COUNT>& Tables()
{
    // Filled by the first caller and constant from then on: a number that does not resolve at that
    // moment stays null, so the variables must be findable before.
    static const std::array<SetTable, RESULT_SET_COUNT> tables = BuildTables();
    return tables;
}

} // namespace

std::uint16_t ResultPageNumber(int set, int row)
{
    if (set < 0 || set >= RESULT_SET_COUNT || row < 0 || row >= RESULT_TABLE_ROWS)
        return 0;
    // The time and stream rows go first, since the test for value rows further down checks only
    // the upper bound.
    if (row == RESULT_ROW_TIME)
        return static_cast<std::uint16_t>(3236 + 2 * set);
    if (row == RESULT_ROW_STREAM)
        return static_cast<std::uint16_t>(1031 + 6 * set);
    if (row < RESULT_ROW_FIRST_COMPONENT)
        return static_cast<std::uint16_t>(7000 + 20 * set + 2 * (row - RESULT_ROW_FIRST_VALUE));
    // Set 3, component 5 gives 8000 + 750 + 10 = 8760, the number of Concentration_S3_5. The
    // largest, set 6 component 19, is 9538.
    return static_cast<std::uint16_t>(8000 + 250 * set + 2 * (row - RESULT_ROW_FIRST_COMPONENT));
}

std::string ResultPageName(int set, int row)
{
    if (set < 0 || set >= RESULT_SET_COUNT || row < 0 || row >= RESULT_TABLE_ROWS)
        return {};
    const std::string suffix = SET_SUFFIX[set];
    if (row == RESULT_ROW_TIME)
        return "Messzeit_" + suffix;
    if (row == RESULT_ROW_STREAM)
        return "StreamNo_" + suffix;
    if (row < RESULT_ROW_FIRST_COMPONENT)
        return std::string(RESULT_STEM[row - RESULT_ROW_FIRST_VALUE]) + "_" + suffix;
    return "Concentration_" + suffix + "_" + std::to_string(row - RESULT_ROW_FIRST_COMPONENT);
}

const std::array<const VarDescriptor*, RESULT_TABLE_ROWS>& ResultPageVariables(int set)
{
    if (set < 0 || set >= RESULT_SET_COUNT)
        set = static_cast<int>(ResultSet::All);
    return Tables()[set];
}

const VarDescriptor* ResultVariable(int set, int k)
{
    if (k < 0 || k >= RESULT_VALUE_COUNT)
        return nullptr;
    return ResultPageVariables(set)[RESULT_ROW_FIRST_VALUE + k];
}

const VarDescriptor* ComponentVariable(int set, int c)
{
    // Without this check c = -1 would land on row 10, the UnNormSum result, instead of yielding
    // null.
    if (c < 0 || c >= RESULT_COMPONENT_COUNT)
        return nullptr;
    return ResultPageVariables(set)[RESULT_ROW_FIRST_COMPONENT + c];
}

bool CheckResultPageTable(std::string* errorText)
{
    std::string faults;
    int count = 0;
    for (int p = 0; p < RESULT_SET_COUNT; ++p) {
        for (int row = 0; row < RESULT_TABLE_ROWS; ++row) {
            const VarDescriptor* var = ResultPageVariables(p)[row];
            const std::string name = ResultPageName(p, row);
            if (var != nullptr && name == var->GetName())
                continue;
            // Every fault is counted, but only the first five are spelled out, which bounds the
            // log line.
            if (++count <= 5) {
                faults += (faults.empty() ? "" : "; ") + name + " " +
                          std::to_string(ResultPageNumber(p, row)) + ": " +
                          (var == nullptr ? std::string("no such number")
                                          : std::string("number names ") + var->GetName());
            }
        }
    }
    if (count == 0)
        return true;
    const std::string text =
        "result page table: " + std::to_string(count) + " rows do not resolve (" + faults + ")";
    LogText(LogChannel("Gui"), text);
    if (errorText != nullptr)
        *errorText = text;
    return false;
}
